#include "Platforma/Sistem.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QProcess>
#include <QSysInfo>

#include <dlfcn.h>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platforma {

QString dosarJurnal() {
    // XDG base directories: a relative value is invalid and ignored.
    QString stare = qEnvironmentVariable("XDG_STATE_HOME");
    if (stare.isEmpty() || !QDir::isAbsolutePath(stare))
        stare = QDir::homePath() + QStringLiteral("/.local/state");
    return stare + QStringLiteral("/Kolvi-ai");
}

QString versiuneSistem() {
    return QSysInfo::prettyProductName();
}

namespace {

// PRETTY_HOSTNAME= of systemd's /etc/machine-info (shell-style, possibly quoted).
QString numePrietenos() {
    QFile f(QStringLiteral("/etc/machine-info"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!f.atEnd()) {
        const QString linie = QString::fromUtf8(f.readLine()).trimmed();
        if (!linie.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
            continue;
        QString valoare = linie.mid(16);
        if (valoare.size() >= 2 && (valoare.front() == u'"' || valoare.front() == u'\'') &&
            valoare.back() == valoare.front())
            valoare = valoare.mid(1, valoare.size() - 2);
        return valoare.replace(QLatin1String("\\\\"), QLatin1String("\\")).trimmed();
    }
    return {};
}

} // namespace

QString numeVizibil() {
    const QString prietenos = numePrietenos();
    return prietenos.isEmpty() ? QSysInfo::machineHostName() : prietenos;
}

bool pornitLaLogin(const QStringList& argumente) {
    return argumente.contains(QLatin1String(argumentLogin));
}

bool instalatDeSistem(const QString& cale) {
    return cale == QLatin1String("/usr") || cale.startsWith(QLatin1String("/usr/"));
}

QString dosarQt() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&qVersion), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return QFileInfo(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath()).path();
}

bool qtPropriu() {
    // The application object may not exist yet: the program's path from the kernel.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString alaturi =
        QFileInfo(QFileInfo(program).path() + QStringLiteral("/../lib")).canonicalFilePath();
    return !alaturi.isEmpty() && dosarQt() == alaturi;
}

void pastreazaQtulPropriu() {
    if (!qtPropriu())
        return;
    for (const char* v : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QTWEBENGINEPROCESS_PATH",
                          "QTWEBENGINE_RESOURCES_PATH", "QTWEBENGINE_LOCALES_PATH",
                          "QTWEBENGINE_DICTIONARIES_PATH", "QML_IMPORT_PATH", "QML2_IMPORT_PATH"})
        qunsetenv(v);
}

namespace {

QLoggingCategory::CategoryFilter filtrulDeDinainte = nullptr;

// Wayland's platform warns that it has no GL support of that name: here that is the point.
// While it is being installed (the previous filter not known yet), the other categories keep
// their state.
void faraAvertismentWayland(QLoggingCategory* categorie) {
    if (filtrulDeDinainte)
        filtrulDeDinainte(categorie);
    if (qstrcmp(categorie->categoryName(), "qt.qpa.wayland") == 0)
        categorie->setEnabled(QtWarningMsg, false);
}

} // namespace

MediuTemporar::MediuTemporar(const char* nume, const QByteArray& valoare) : nume(nume) {
    if (qEnvironmentVariableIsSet(nume))
        vechi = qgetenv(nume);
    qputenv(nume, valoare);
}

MediuTemporar::~MediuTemporar() {
    if (vechi)
        qputenv(nume, *vechi);
    else
        qunsetenv(nume);
}

void faraGl() {
    // Qt's X11 and Wayland platforms read these once, the first time GL is asked about, and
    // keep the answer for the rest of the run.
    const MediuTemporar x11("QT_XCB_GL_INTEGRATION", "none");
    const MediuTemporar wayland("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
    filtrulDeDinainte = QLoggingCategory::installFilter(faraAvertismentWayland);
    QOpenGLContext::supportsThreadedOpenGL();
    QLoggingCategory::installFilter(std::exchange(filtrulDeDinainte, nullptr));
}

std::optional<std::pair<qintptr, qintptr>> perecheCanal() {
    int capete[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, capete) != 0)
        return std::nullopt;
    return std::pair<qintptr, qintptr>(capete[0], capete[1]);
}

void inchideCapat(qintptr capat) {
    ::close(static_cast<int>(capat));
}

void daCanalul(QProcess& proces, qintptr capat) {
    const int parinte = static_cast<int>(::getpid());
    // Between fork and exec: only async-signal-safe calls.
    proces.setChildProcessModifier([capat = static_cast<int>(capat), parinte] {
        if (capat == descriptorCanal)
            ::fcntl(capat, F_SETFD, 0);
        else
            ::dup2(capat, descriptorCanal); // the copy is not closed on exec
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The program may have ended before the line above.
        if (::getppid() != parinte)
            ::_exit(1);
    });
}

qintptr capatulMostenit() {
    ::fcntl(static_cast<int>(descriptorCanal), F_SETFD, FD_CLOEXEC);
    return descriptorCanal;
}

} // namespace Platforma
