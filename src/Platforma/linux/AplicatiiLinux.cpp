#include "Platforma/linux/AplicatiiLinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <plist/plist.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace Platforma::Linux {

namespace {

// How far below a root bundles are looked for: "Vendor/Program 27/Program 27.app".
constexpr int adancimeMaxima = 3;

// Anything bigger is no Info.plist, and libplist takes 32-bit lengths.
constexpr qint64 marimeMaximaInfo = 16 * 1024 * 1024;

bool estePachet(const QString& cale) {
    return QFileInfo(cale + QStringLiteral("/Contents/Info.plist")).isFile();
}

void cautaPachete(const QString& dosar, int nivel, QStringList& gasite) {
    const auto intrari = QDir(dosar).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& nume : intrari) {
        const QString cale = dosar + QLatin1Char('/') + nume;
        if (nume.endsWith(QStringLiteral(".app"))) {
            // Whatever lies inside a bundle belongs to it: helpers, plug-ins, other .apps.
            if (estePachet(cale))
                gasite.append(cale);
        } else if (nivel < adancimeMaxima) {
            cautaPachete(cale, nivel + 1, gasite);
        }
    }
}

// Every bundle under the roots: roots in order, each root's bundles by path.
QStringList toatePachetele() {
    QStringList toate;
    for (const QString& radacina : AplicatiiLinux::radacini()) {
        QStringList gasite;
        cautaPachete(radacina, 1, gasite);
        std::sort(gasite.begin(), gasite.end());
        toate.append(gasite);
    }
    // Nested roots would list a bundle twice.
    toate.removeDuplicates();
    return toate;
}

using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, decltype(&plist_free)>;

QString textDin(plist_t dictionar, const char* cheie) {
    const plist_t nod = plist_dict_get_item(dictionar, cheie);
    if (!nod || plist_get_node_type(nod) != PLIST_STRING)
        return {};
    char* valoare = nullptr;
    plist_get_string_val(nod, &valoare);
    const QString text = QString::fromUtf8(valoare);
    std::free(valoare);
    return text;
}

// The file a process runs, as the kernel resolved it; empty when it is not ours to see.
QString executabilProces(const QString& pid) {
    char tinta[PATH_MAX];
    const QByteArray legatura = QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid));
    const ssize_t n = ::readlink(legatura.constData(), tinta, sizeof tinta);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof tinta))
        return {};
    return QFile::decodeName(QByteArray(tinta, static_cast<qsizetype>(n)));
}

} // namespace

QStringList AplicatiiLinux::radacini() {
    QStringList radacini;
    const QString lista = qEnvironmentVariable("KOLVI_APLICATII");
    for (const QString& parte : lista.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        radacini.append(QDir::cleanPath(parte));
    if (radacini.isEmpty())
        radacini = {QStringLiteral("/Applications"), QDir::homePath() + QStringLiteral("/Applications")};
    radacini.removeDuplicates();
    return radacini;
}

std::optional<InfoPachet> AplicatiiLinux::info(const QString& cale) {
    QFile f(cale + QStringLiteral("/Contents/Info.plist"));
    if (f.size() > marimeMaximaInfo || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray date = f.readAll();
    if (date.isEmpty())
        return std::nullopt;
    plist_t citit = nullptr;
    // Both forms a Mac writes: XML and binary ("bplist00").
    plist_from_memory(date.constData(), static_cast<uint32_t>(date.size()), &citit);
    const Plist radacina(citit, plist_free);
    if (!radacina || plist_get_node_type(radacina.get()) != PLIST_DICT)
        return std::nullopt;
    return InfoPachet{.idPachet = textDin(radacina.get(), "CFBundleIdentifier"),
                      .executabil = textDin(radacina.get(), "CFBundleExecutable")};
}

QStringList AplicatiiLinux::pachete(const QString& id) {
    QStringList gasite;
    for (const QString& cale : toatePachetele()) {
        const auto i = info(cale);
        if (i && !i->idPachet.isEmpty() && i->idPachet == id)
            gasite.append(cale);
    }
    return gasite;
}

std::optional<QString> AplicatiiLinux::idPachet(const QString& cale) {
    const auto i = info(cale);
    if (!i || i->idPachet.isEmpty())
        return std::nullopt;
    return i->idPachet;
}

QList<ProcesRulat> AplicatiiLinux::procese(const QString& id) {
    // /proc gives resolved paths; compare against each bundle's real folder but report
    // the bundle as it was found, which is how the caller knows it.
    QList<QPair<QString, QString>> pachete;
    for (const QString& cale : this->pachete(id)) {
        const QString real = QFileInfo(cale).canonicalFilePath();
        if (!real.isEmpty())
            pachete.append({real + QLatin1Char('/'), cale});
    }
    if (pachete.isEmpty())
        return {};

    QList<qint64> pids;
    for (const QString& nume : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numar = false;
        const qint64 pid = nume.toLongLong(&numar);
        if (numar && pid > 0)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());

    QList<ProcesRulat> rulate;
    for (const qint64 pid : pids) {
        const QString exe = executabilProces(QString::number(pid));
        if (exe.isEmpty())
            continue;
        for (const auto& [real, cale] : pachete) {
            if (exe.startsWith(real)) {
                rulate.append({.pid = pid, .pachet = cale});
                break;
            }
        }
    }
    return rulate;
}

QString AplicatiiLinux::radacina() {
    return radacini().constFirst();
}

QString AplicatiiLinux::documente() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace Platforma::Linux
