/*
 * Starts a bundle's program detached from this process and follows it afterwards by pid alone.
 * Since the program is not our child, its end cannot be waited for and is read from `/proc`
 * instead. Launch and quit go through the X11 window list when there is a display, with simpler
 * answers when there is none.
 */
#include "Platforma/linux/ProceseLinux.h"

#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/FerestreX11.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Platforma::Linux {

namespace {

// fork twice so the program belongs to init, not to us, in a new session; the exec
// error (if any) comes back through a pipe that closes on a successful exec.
QString lanseaza(const QByteArray& program, const QByteArray& argument) {
    int teava[2];
    if (::pipe2(teava, O_CLOEXEC) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // Built before the fork, because allocating memory in the child is not allowed. An empty
    // argument ends the list right after the program.
    const char* argv[] = {program.constData(), argument.isEmpty() ? nullptr : argument.constData(), nullptr};
    const pid_t copil = ::fork();
    if (copil < 0) {
        // Saved first, since the `close` calls may change `errno`.
        const int e = errno;
        ::close(teava[0]);
        ::close(teava[1]);
        return QString::fromLocal8Bit(std::strerror(e));
    }
    if (copil == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        // The middle process ends at once, so the parent's `waitpid` returns without waiting for
        // the program.
        if (::fork() != 0)
            ::_exit(0);
        const int nul = ::open("/dev/null", O_RDWR);
        if (nul >= 0) {
            ::dup2(nul, 0);
            ::dup2(nul, 1);
            ::dup2(nul, 2);
        }
        ::execv(argv[0], const_cast<char* const*>(argv));
        // Reached only when `execv` failed.
        const int e = errno;
        [[maybe_unused]] auto scris = ::write(teava[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(teava[1]);
    ::waitpid(copil, nullptr, 0);
    int eroare = 0;
    // Our own write end must be closed by now, or a successful start would never end this read.
    // Success gives 0 bytes; a missing program gives a whole int holding ENOENT, returned as text.
    const ssize_t citit = ::read(teava[0], &eroare, sizeof eroare);
    ::close(teava[0]);
    return citit == sizeof eroare ? QString::fromLocal8Bit(std::strerror(eroare)) : QString();
}

} // namespace

QString ProceseLinux::deschide(const QString& aplicatie, const QString& fisier) {
    const auto info = AplicatiiLinux::info(aplicatie);
    if (!info || info->executabil.isEmpty())
        return QStringLiteral("pachetul nu are un program de pornit (CFBundleExecutable)");
    const QString program = aplicatie + QStringLiteral("/Contents/MacOS/") + info->executabil;
    return lanseaza(QFile::encodeName(program), QFile::encodeName(fisier));
}

bool ProceseLinux::aLansat(qint64 pid) {
    if (!X11::disponibil())
        return true;
    const auto ferestre = X11::ferestre();
    return std::any_of(ferestre.begin(), ferestre.end(), [&](const auto& f) { return f.pid == pid; });
}

void ProceseLinux::cereInchiderea(qint64 pid) {
    if (!X11::disponibil()) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        return;
    }
    for (const auto& f : X11::ferestre())
        if (f.pid == pid && !f.tranzitorie)
            X11::inchidePolitcos(f.id);
}

bool ProceseLinux::sAIncheiat(qint64 pid) {
    // A zombie has ended too: it only waits for its parent to collect it.
    QFile stare(QStringLiteral("/proc/%1/stat").arg(pid));
    // No readable entry in `/proc` counts as ended.
    if (!stare.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stare.readAll();
    // The name in parentheses may itself hold spaces or `)`, so the last one is searched for: in
    // `42 (a) b) Z 1` the state is the character two places after it.
    const qsizetype dupa = text.lastIndexOf(')');
    return dupa < 0 || text.mid(dupa + 2, 1) == "Z";
}

} // namespace Platforma::Linux
