#include "App/Actualizare.h"

#include "Baza/Manifest.h"
#include "Baza/Setari.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cctype>

namespace Actualizare {

namespace {

// A piece of a version: a decimal integer with an optional sign, anything else 0.
qint64 numar(const QString& bucata) {
    bool ok = false;
    const qint64 n = bucata.toLongLong(&ok, 10);
    return ok ? n : 0;
}

QByteArray cheiePublica() {
    const QByteArray hex(Setari::cheiePublicaActualizari);
    if (hex.size() != 64 ||
        !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(uchar(c)); }))
        return {};
    return QByteArray::fromHex(hex);
}

// A regular file, not a link, read whole; none otherwise.
std::optional<QByteArray> citesteFisier(const QString& cale) {
    const QFileInfo i(cale);
    QFile f(cale);
    if (i.isSymLink() || !i.isFile() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

const QString gatekeeper = QStringLiteral("Gatekeeper n-o accepta (nenotarizata)");

} // namespace

bool maiNoua(const QString& a, const QString& decit) {
    const QStringList x = a.split(u'.', Qt::SkipEmptyParts);
    const QStringList y = decit.split(u'.', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = numar(x.value(i)), q = numar(y.value(i));
        if (p != q)
            return p > q;
    }
    return false;
}

QString echipa() {
    return QString::fromLatin1(QByteArray(Setari::cheiePublicaActualizari).left(10).toUpper());
}

std::optional<QString> semnaturaGresita(const QString& aplicatie) {
    const auto manifest = citesteFisier(aplicatie + u'/' + Manifest::fisierManifest);
    const auto semnatura = citesteFisier(aplicatie + u'/' + Manifest::fisierSemnatura);
    const QByteArray::FromBase64Result sig = QByteArray::fromBase64Encoding(
        semnatura.value_or(QByteArray()).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!manifest || !semnatura || !sig || sig.decoded.size() != 64)
        return QStringLiteral("nu e o aplicatie semnata");

    const QByteArray cheie = cheiePublica();
    if (cheie.isEmpty() || QByteArray(Setari::idAplicatie).isEmpty())
        return QStringLiteral("cerinta de cod invalida");
    const QString refuz = QStringLiteral("semnatura nu e a echipei ") + echipa();
    if (!Manifest::verifica(*manifest, sig.decoded, cheie))
        return refuz + QStringLiteral(" (-1)");
    const auto continut = Manifest::citeste(*manifest);
    if (!continut || continut->id != QLatin1String(Setari::idAplicatie))
        return refuz + QStringLiteral(" (-2)");

    // Nothing may ride along beside the manifest and its signature.
    const QFileInfo dosarSemnatura(aplicatie + u'/' + Manifest::dosarSemnatura);
    const QStringList acolo =
        QDir(dosarSemnatura.filePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (dosarSemnatura.isSymLink() ||
        acolo != QStringList{QStringLiteral("manifest.json"), QStringLiteral("manifest.sig")})
        return gatekeeper;
    const auto inventar = Manifest::inventar(aplicatie);
    if (!inventar || *inventar != continut->inventar)
        return gatekeeper;
    return std::nullopt;
}

} // namespace Actualizare
