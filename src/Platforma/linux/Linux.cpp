#include "Platforma/linux/Linux.h"

#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/ArhiveLinux.h"
#include "Platforma/linux/AspectPortal.h"
#include "Platforma/linux/AutostartXdg.h"
#include "Platforma/linux/BrowserDesktop.h"
#include "Platforma/linux/EcranPortal.h"
#include "Platforma/linux/EcranX11.h"
#include "Platforma/linux/FisiereRecenteXbel.h"
#include "Platforma/linux/InstantaLocala.h"
#include "Platforma/linux/NotificariDBus.h"
#include "Platforma/linux/Portal.h"
#include "Platforma/linux/ProceseLinux.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "Platforma/linux/TastaGnome.h"
#include "Platforma/linux/TastaPortal.h"
#include "Platforma/linux/TastaX11.h"
#include "Platforma/linux/TavaLinux.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Platforma::Linux {

namespace {

int perecheSemnal[2] = {-1, -1};

extern "C" void laSemnal(int) {
    const char octet = 1;
    [[maybe_unused]] auto scris = ::write(perecheSemnal[0], &octet, 1);
}

// Signal handlers may only write to a descriptor; the event loop reads it and ends. A
// termination is not a request: exit() ends the loop even when a window cannot be closed,
// where quit() would ask every window first and give up.
void opresteLaSemnal() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, perecheSemnal) != 0)
        return;
    auto* notificator =
        new QSocketNotifier(perecheSemnal[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notificator, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char octet;
        [[maybe_unused]] auto citit = ::read(perecheSemnal[1], &octet, 1);
        QCoreApplication::exit(0);
    });
    struct sigaction actiune {};
    actiune.sa_handler = laSemnal;
    sigemptyset(&actiune.sa_mask);
    actiune.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &actiune, nullptr);
    sigaction(SIGINT, &actiune, nullptr);
}

bool peWayland() {
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

// A native Wayland client sees no other program's pixels: the desktop's portal takes the
// picture. XWayland's windows stay X11 windows when the session has an X display.
std::shared_ptr<Ecran> ecranulSesiunii() {
    if (!peWayland())
        return std::make_shared<EcranX11>();
    return std::make_shared<EcranPortal>(qEnvironmentVariableIsEmpty("DISPLAY") ? nullptr
                                                                                : std::make_shared<EcranX11>());
}

// How the session's shortcut is had, for the log.
QString scurtatura;

// A Wayland client cannot grab keys: the desktop hands out global shortcuts through its
// portal, or, on GNOME before the portal had them, runs a command from its own shortcuts.
std::shared_ptr<TastaGlobala> tastaSesiunii() {
    if (!peWayland()) {
        scurtatura = QStringLiteral("X11");
        return std::make_shared<TastaX11>();
    }
    if (Portal::are(QStringLiteral("org.freedesktop.portal.GlobalShortcuts"))) {
        scurtatura = QStringLiteral("portalul desktopului");
        return std::make_shared<TastaPortal>();
    }
    if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':').contains(QLatin1String("GNOME")) &&
        TastaGnome::disponibila()) {
        scurtatura = QStringLiteral("scurtaturile GNOME");
        return std::make_shared<TastaGnome>(QCoreApplication::applicationFilePath());
    }
    scurtatura = QStringLiteral("nimic (desktopul nu da scurtaturi globale)");
    return std::make_shared<TastaX11>();
}

} // namespace

QString sesiune() {
    if (!peWayland())
        return QStringLiteral("X11");
    return QStringLiteral("Wayland; ecranul prin ") +
           (Portal::prezent() ? QStringLiteral("portalul desktopului") : QStringLiteral("nimic (fara portal)")) +
           (qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral(", fara X11")
                                                   : QStringLiteral(", ferestrele X11 prin XWayland")) +
           QStringLiteral("; scurtatura prin ") + scurtatura;
}

void instaleaza() {
    Platforma::instaleaza({
        .ceas = ceasReal(),
        .notificari = std::make_shared<NotificariDBus>(),
        .instanta = std::make_shared<InstantaLocala>(dosarRulare()),
        .seif = std::make_shared<SeifLibsecret>(),
        .browser = std::make_shared<BrowserDesktop>(),
        .procese = std::make_shared<ProceseLinux>(),
        .recente = std::make_shared<FisiereRecenteXbel>(),
        .arhive = std::make_shared<ArhiveLinux>(),
        .aplicatii = std::make_shared<AplicatiiLinux>(),
        .ecran = ecranulSesiunii(),
        .aspect = std::make_shared<AspectPortal>(),
        .tasta = tastaSesiunii(),
        .tava = std::make_shared<TavaLinux>(),
        .pornire = std::make_shared<AutostartXdg>(),
    });
    opresteLaSemnal();
}

void instaleazaFereastra() {
    Platforma::instaleaza({
        .ceas = ceasReal(),
        .browser = std::make_shared<BrowserDesktop>(),
        .aspect = std::make_shared<AspectPortal>(),
    });
    opresteLaSemnal();
}

} // namespace Platforma::Linux
