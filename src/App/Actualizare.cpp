#include "App/Actualizare.h"

#include "Baza/Api.h"
#include "Baza/Config.h"
#include "Baza/Dosare.h"
#include "Baza/Json.h"
#include "Baza/Jurnal.h"
#include "Baza/Manifest.h"
#include "Baza/Setari.h"
#include "Cad/AddOnuri.h"
#include "Platforma/Arhive.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QtConcurrent>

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

// The schedule's stop: a flag and the wake-up of its sleep (main thread).
bool oprit = false;
Platforma::Trezire& trezire() {
    static auto* t = new Platforma::Trezire;
    return *t;
}

// A version from the catalog names files and a menu item: one with a path separator, a
// control character, or "." or "..", counts as missing.
bool versiuneSigura(const QString& v) {
    return !v.isEmpty() && v != QLatin1String(".") && v != QLatin1String("..") &&
           std::none_of(v.begin(), v.end(), [](QChar c) {
               return c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f;
           });
}

// The update entry of the catalog: version, path on the site, fingerprint.
struct Intrare {
    QString versiune, cale, sha256;
};

std::optional<Intrare> intrare(const QJsonObject& catalog) {
    const auto aplicatii = Json::obiect(catalog, QStringLiteral("aplicatii"));
    const auto a = aplicatii ? Json::obiect(*aplicatii, QString::fromLatin1(Platforma::nume)) : std::nullopt;
    if (!a)
        return std::nullopt;
    const auto v = Json::text(*a, QStringLiteral("versiune"));
    const auto c = Json::text(*a, QStringLiteral("cale"));
    const auto s = Json::text(*a, QStringLiteral("sha256"));
    if (!v || !c || !s || v->isEmpty() || c->isEmpty() || s->isEmpty() || !versiuneSigura(*v))
        return std::nullopt;
    return Intrare{*v, *c, *s};
}

void golesteDosarul(const QString& dosar) {
    const QDir d(dosar);
    for (const QFileInfo& i :
         d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (i.isDir() && !i.isSymLink())
            QDir(i.filePath()).removeRecursively();
        else
            QFile::remove(i.filePath());
    }
}

// The verification, off the main thread: none, or the reason to log.
std::optional<QString> verificare(const QString& zip, const QString& sha256, const QString& nou,
                                  const QString& aplicatie, const QString& versiune) {
    const auto amprenta = Json::amprenta(zip);
    if (!amprenta || amprenta->toLower() != sha256.toLower()) {
        QFile::remove(zip);
        return QStringLiteral("amprenta gresita, arhiva stearsa");
    }
    if (!Platforma::actuala().arhive || !Platforma::actuala().arhive->dezarhiveaza(zip, nou))
        return QStringLiteral("arhiva nu s-a desfacut");
    auto motiv = semnaturaGresita(aplicatie);
    // The catalog is not signed: it must not offer an older signed release under a newer number.
    if (!motiv) {
        QFile f(aplicatie + u'/' + Manifest::fisierManifest);
        const auto c = f.open(QIODevice::ReadOnly) ? Manifest::citeste(f.readAll()) : std::nullopt;
        if (!c || c->versiune != versiune)
            motiv = QStringLiteral("versiunea semnata (") + (c ? c->versiune : QString()) +
                    QStringLiteral(") nu e cea din catalog (") + versiune + u')';
    }
    if (motiv) {
        QDir(nou).removeRecursively();
        return QStringLiteral("REFUZATA, ") + *motiv;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<> programeaza(std::function<bool()> fereastraVizibila) {
    using namespace std::chrono_literals;
    oprit = false;
    auto somn = Platforma::ceas().dormi(60s, &trezire());
    co_await somn;
    while (!oprit) {
        auto v = verifica();
        co_await v;
        if (pregatita && !fereastraVizibila())
            instaleaza(true);
        auto urmatorul = Platforma::ceas().dormi(std::chrono::hours(6), &trezire());
        co_await urmatorul;
    }
}

void opreste() {
    oprit = true;
    trezire().trezeste();
}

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

std::optional<QString> dosarAplicatie(QString* motiv) {
    const QString a = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    QString de;
    if (Platforma::instalatDeSistem(a))
        de = QStringLiteral("programul e instalat de sistem (") + a +
             QStringLiteral("); actualizarile vin prin pachete");
    else if (!QFileInfo(a + u'/' + Manifest::fisierManifest).isFile())
        de = QStringLiteral("programul nu ruleaza dintr-un dosar de aplicatie semnat (") + a + u')';
    else if (!QFileInfo(QFileInfo(a).path()).isWritable())
        de = QStringLiteral("dosarul ") + QFileInfo(a).path() + QStringLiteral(" nu se poate scrie");
    if (motiv)
        *motiv = de;
    return de.isEmpty() ? std::optional(a) : std::nullopt;
}

void porneste(std::function<bool()> fereastraVizibila) {
    QString motiv;
    if (!dosarAplicatie(&motiv)) {
        Jurnal::scrie(QStringLiteral("actualizare: oprita, ") + motiv);
        return;
    }
    auto sarcina = programeaza(std::move(fereastraVizibila));
}

QCoro::Task<> verifica() {
    if (pregatita)
        co_return;
    auto citire = AddOnuri::catalogul();
    const AddOnuri::Catalog catalog = co_await citire;
    const auto e = catalog.obiect ? intrare(*catalog.obiect) : std::nullopt;
    if (!e || !maiNoua(e->versiune, Config::versiune()))
        co_return;
    const QString d = Dosare::sub(QStringLiteral("actualizare"));
    golesteDosarul(d);
    const QString zip = d + QStringLiteral("/Kolvi-ai-") + e->versiune + QStringLiteral(".zip");
    Jurnal::scrie(QStringLiteral("actualizare: descarc ") + e->versiune);
    const auto sursa = Config::peSite(e->cale);
    if (!sursa)
        co_return;
    auto descarcare = Api::descarca(*sursa, zip);
    const QString mesaj = co_await descarcare;
    if (!mesaj.isEmpty()) {
        Jurnal::scrie(QStringLiteral("actualizare: ") + mesaj);
        co_return;
    }
    const QString nou = d + QStringLiteral("/nou");
    const QString aplicatie = nou + QStringLiteral("/Kolvi-ai");
    QFuture<std::optional<QString>> lucru = QtConcurrent::run(
        [=, sha = e->sha256, v = e->versiune] { return verificare(zip, sha, nou, aplicatie, v); });
    const std::optional<QString> motiv = co_await lucru;
    if (motiv) {
        Jurnal::scrie(QStringLiteral("actualizare: ") + *motiv);
        co_return;
    }
    pregatita = aplicatie;
    versiunePregatita = e->versiune;
    Jurnal::scrie(QStringLiteral("actualizare: ") + e->versiune + QStringLiteral(" verificata, gata de pus"));
    if (anunta)
        anunta(e->versiune);
}

QString script(const QString& a, const QString& n, qint64 pid, bool ascuns) {
    const QString vechi = Dosare::cuvantShell(a + QStringLiteral(".vechi"));
    const QString q = Dosare::cuvantShell(a);
    return QStringLiteral("while kill -0 ") + QString::number(pid) +
           QStringLiteral(" 2>/dev/null; do /bin/sleep 0.5; done\n/bin/rm -rf ") + vechi +
           QStringLiteral("\n/bin/mv -T ") + q + u' ' + vechi + QStringLiteral(" && { /bin/cp -a -T ") +
           Dosare::cuvantShell(n) + u' ' + q + QStringLiteral(" && { /bin/rm -rf ") + vechi +
           QStringLiteral("; true; } || { /bin/rm -rf ") + q + QStringLiteral("; /bin/mv -T ") + vechi +
           u' ' + q + QStringLiteral("; }; }\nexec ") +
           Dosare::cuvantShell(a + QStringLiteral("/bin/kolvi-ai")) +
           (ascuns ? QStringLiteral(" --ascuns") : QString());
}

void instaleaza(bool ascuns) {
    if (!pregatita || !QFileInfo::exists(*pregatita))
        return;
    Jurnal::scrie(QStringLiteral("actualizare: pun ") + versiunePregatita +
                  (ascuns ? QStringLiteral(" (in bara de meniu)") : QString()));
    QString motiv;
    const auto aplicatie = dosarAplicatie(&motiv);
    if (!aplicatie) {
        Jurnal::scrie(QStringLiteral("EROARE actualizare.instaleaza: ") + motiv);
        return;
    }
    QProcess sh;
    sh.setProgram(QStringLiteral("/bin/sh"));
    sh.setArguments(
        {QStringLiteral("-c"), script(*aplicatie, *pregatita, QCoreApplication::applicationPid(), ascuns)});
    // The relaunched program must not inherit a working folder inside the old copy.
    sh.setWorkingDirectory(QStringLiteral("/"));
    if (!sh.startDetached()) {
        Jurnal::scrie(QStringLiteral("EROARE actualizare.instaleaza: ") + sh.errorString());
        return;
    }
    pregatita.reset();
    // The swap waits for this process to end: nothing may keep it.
    QCoreApplication::exit(0);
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
