/*
 * Settles the base addresses and the version, each on first use and then fixed for the run. An
 * override from the environment is trimmed, loses one trailing slash and must pass folosibila;
 * otherwise the build's default stands.
 */
#include "Baza/Config.h"

#include "Baza/Jurnal.h"
#include "Baza/Manifest.h"
#include "Baza/Setari.h"

#include <QCoreApplication>
#include <QFile>

namespace Config {

namespace {

QString fataSpatii(QString text) {
    const auto spatiu = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype inceput = 0, sfarsit = text.size();
    while (inceput < sfarsit && spatiu(text[inceput]))
        ++inceput;
    while (sfarsit > inceput && spatiu(text[sfarsit - 1]))
        --sfarsit;
    return text.mid(inceput, sfarsit - inceput);
}

// A base address must take a path appended to it: http(s), a host, no query or fragment.
bool folosibila(const QUrl& url) {
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty() &&
           !url.hasQuery() && !url.hasFragment();
}

QUrl din(const char* variabila, const char* implicit) {
    QString text = fataSpatii(qEnvironmentVariable(variabila));
    if (text.isEmpty())
        return QUrl(QString::fromUtf8(implicit));
    if (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (!folosibila(url)) {
        // Logged while the caller's static is still being set up, so the log must not ask for that
        // same address.
        Jurnal::scrie(QStringLiteral("config: %1 nu e o adresa http(s) folosibila, raman la %2")
                          .arg(QLatin1String(variabila), QLatin1String(implicit)));
        return QUrl(QString::fromUtf8(implicit));
    }
    return url;
}

} // namespace

const QUrl& portal() {
    static const QUrl url = din("KOLVI_PORTAL", Setari::portalImplicit);
    return url;
}

const QUrl& mcp() {
    static const QUrl url = din("KOLVI_MCP", Setari::mcpImplicit);
    return url;
}

const QUrl& site() {
    static const QUrl url = din("KOLVI_SITE", Setari::siteImplicit);
    return url;
}

std::optional<QUrl> peSite(const QString& cale) {
    const QUrl& baza = site();
    const QUrl adresa(baza.toString() + cale, QUrl::StrictMode);
    if (!cale.startsWith(u'/') || !adresa.isValid() || adresa.scheme() != baza.scheme() ||
        adresa.host() != baza.host() || adresa.port() != baza.port() || !adresa.userInfo().isEmpty())
        return std::nullopt;
    return adresa;
}

QString gazdaSite() {
    return QUrl(QString::fromUtf8(Setari::siteImplicit)).host();
}

// Jurnal::scrie calls this for the lines it queues, so nothing in the initialiser may log: that
// would re-enter a static still being initialised. The first call fixes the answer; made before
// the application object exists, it settles on the build's version.
QString versiune() {
    // Run from an app folder, the version is the one its signed manifest names.
    static const QString dinManifest = [] {
        if (!QCoreApplication::instance())
            return QString();
        QFile f(QCoreApplication::applicationDirPath() + QStringLiteral("/../") + Manifest::fisierManifest);
        const auto c = f.open(QIODevice::ReadOnly) ? Manifest::citeste(f.readAll()) : std::nullopt;
        return c ? c->versiune : QString();
    }();
    if (!dinManifest.isEmpty())
        return dinManifest;
    const QString v = QString::fromUtf8(Setari::versiune);
    return v.isEmpty() ? QStringLiteral("0.0.0") : v;
}

} // namespace Config
