#include "Platforma/linux/ArhiveLinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <archive.h>
#include <archive_entry.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace Platforma::Linux {

namespace {

using Arhiva = std::unique_ptr<archive, decltype(&archive_read_free)>;

// What an archive may hold: a bundle is a few levels and a few thousand files deep, and an
// archive that unpacks to many times its size is a bomb.
constexpr int adancimeMaxima = 64;
constexpr qint64 intrariMaxime = 100'000;
constexpr qint64 totalMaxim = qint64(1) << 30;
constexpr qint64 rataMaxima = 20;

Arhiva deschide(const QString& zip) {
    Arhiva a(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(zip).constData(), 64 * 1024) != ARCHIVE_OK)
        return Arhiva(nullptr, archive_read_free);
    return a;
}

// A relative path that stays inside its folder once "." and ".." are applied, and goes at
// most `adancimeMaxima` folders down.
bool ramaneInauntru(const QString& cale) {
    if (cale.isEmpty() || cale.startsWith(u'/'))
        return false;
    int adancime = 0;
    for (const QString& parte : cale.split(u'/', Qt::SkipEmptyParts)) {
        if (parte == QLatin1String(".."))
            --adancime;
        else if (parte != QLatin1String("."))
            ++adancime;
        if (adancime < 0 || adancime > adancimeMaxima)
            return false;
    }
    return true;
}

// Every entry lands inside the folder, and every link points inside it.
bool sigura(const QString& zip) {
    Arhiva a = deschide(zip);
    if (!a)
        return false;
    archive_entry* e = nullptr;
    int r;
    qint64 intrari = 0;
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
        if (++intrari > intrariMaxime)
            return false;
        const QString cale = QString::fromUtf8(archive_entry_pathname_utf8(e) ? archive_entry_pathname_utf8(e)
                                                                              : archive_entry_pathname(e));
        if (!ramaneInauntru(cale))
            return false;
        if (archive_entry_hardlink(e) && !ramaneInauntru(QString::fromUtf8(archive_entry_hardlink(e))))
            return false;
        if (archive_entry_filetype(e) == AE_IFLNK) {
            const QString tinta = QString::fromUtf8(archive_entry_symlink(e));
            const QString dosar = cale.contains(u'/') ? cale.left(cale.lastIndexOf(u'/') + 1) : QString();
            if (tinta.startsWith(u'/') || !ramaneInauntru(dosar + tinta))
                return false;
        }
    }
    return r == ARCHIVE_EOF;
}

// The mode the program gives what it unpacks or copies, whatever the archive or the source
// says: folders and executables u=rwx,go=rx, other files u=rw,go=r. Nobody else may write,
// and nothing is setuid, setgid or sticky.
mode_t modAles(mode_t mod) {
    if (S_ISDIR(mod) || (mod & S_IXUSR))
        return 0755;
    return 0644;
}

// Copies the regular file `nume` of `dinFd` as `numeNou` into `inFd` with the mode `mod`.
// Apart from the folders' recursion, so that its buffer is not on every level's stack.
bool copiazaFisier(int dinFd, const char* nume, int inFd, const char* numeNou, mode_t mod) {
    const int sursa = ::openat(dinFd, nume, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int tinta = ::openat(inFd, numeNou, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mod);
    bool bun = sursa >= 0 && tinta >= 0;
    char tampon[64 * 1024];
    while (bun) {
        const ssize_t n = ::read(sursa, tampon, sizeof tampon);
        if (n <= 0) {
            bun = n == 0;
            break;
        }
        bun = ::write(tinta, tampon, size_t(n)) == n;
    }
    bun = bun && ::fchmod(tinta, mod) == 0;
    if (sursa >= 0)
        ::close(sursa);
    if (tinta >= 0)
        bun = ::close(tinta) == 0 && bun;
    return bun;
}

// Copies the entry `nume` of the folder `dinFd` as `numeNou` into the folder `inFd`.
bool copiazaIntrare(int dinFd, const char* nume, int inFd, const char* numeNou) {
    struct stat st {};
    if (::fstatat(dinFd, nume, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        char tinta[4096];
        const ssize_t n = ::readlinkat(dinFd, nume, tinta, sizeof tinta - 1);
        if (n < 0)
            return false;
        tinta[n] = '\0';
        return ::symlinkat(tinta, inFd, numeNou) == 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(inFd, numeNou, 0700) != 0 && errno != EEXIST)
            return false;
        const int sursa = ::openat(dinFd, nume, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int tinta = ::openat(inFd, numeNou, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool bun = sursa >= 0 && tinta >= 0;
        if (bun) {
            DIR* d = ::fdopendir(::dup(sursa));
            bun = d != nullptr;
            while (bun) {
                const dirent* e = ::readdir(d);
                if (!e)
                    break;
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    bun = copiazaIntrare(sursa, e->d_name, tinta, e->d_name);
            }
            if (d)
                ::closedir(d);
            bun = bun && ::fchmod(tinta, modAles(st.st_mode)) == 0;
        }
        if (sursa >= 0)
            ::close(sursa);
        if (tinta >= 0)
            ::close(tinta);
        return bun;
    }
    if (!S_ISREG(st.st_mode))
        return true; // sockets, devices: nothing a bundle needs
    return copiazaFisier(dinFd, nume, inFd, numeNou, modAles(st.st_mode));
}

// The entries written into `dosar`, at most 20 times the archive's size and 1 GiB of them.
bool despacheteaza(const QString& zip, const QString& dosar) {
    Arhiva a = deschide(zip);
    if (!a)
        return false;
    const qint64 limita = std::min(totalMaxim, rataMaxima * QFileInfo(zip).size());
    qint64 scris = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> disc(archive_write_disk_new(),
                                                                 archive_write_free);
    // Entries were checked above and get the folder as an absolute prefix here; libarchive
    // still refuses ".." and writing through links on its own (anywhere on the path, which
    // is why the folder is given by its real path).
    archive_write_disk_set_options(disc.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    const QByteArray radacina = QFile::encodeName(dosar) + '/';
    archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
        archive_entry_set_pathname(e, (radacina + archive_entry_pathname(e)).constData());
        if (archive_entry_filetype(e) != AE_IFLNK)
            archive_entry_set_perm(e, modAles(archive_entry_mode(e)));
        if (const char* legatura = archive_entry_hardlink(e))
            archive_entry_set_hardlink(e, (radacina + legatura).constData());
        if (archive_write_header(disc.get(), e) != ARCHIVE_OK)
            return false;
        const void* bucata;
        size_t marime;
        la_int64_t pozitie;
        int c;
        while ((c = archive_read_data_block(a.get(), &bucata, &marime, &pozitie)) == ARCHIVE_OK) {
            scris += qint64(marime);
            if (scris > limita || archive_write_data_block(disc.get(), bucata, marime, pozitie) != ARCHIVE_OK)
                return false;
        }
        if (c != ARCHIVE_EOF || archive_write_finish_entry(disc.get()) != ARCHIVE_OK)
            return false;
    }
    return r == ARCHIVE_EOF && archive_write_close(disc.get()) == ARCHIVE_OK;
}

} // namespace

bool ArhiveLinux::dezarhiveaza(const QString& zip, const QString& dosar) {
    if (!sigura(zip) || !QDir().mkpath(dosar))
        return false;
    // A linked folder above (/home on image-based systems, a linked ~/.local) is the user's
    // own choice, not the archive's.
    const QString real = QFileInfo(dosar).canonicalFilePath();
    if (real.isEmpty() || !despacheteaza(zip, real)) {
        QDir(dosar).removeRecursively(); // a bomb stopped half-way leaves nothing
        return false;
    }
    return true;
}

bool ArhiveLinux::copiaza(const QString& sursa, const QString& destinatie) {
    const QFileInfo s(sursa), d(destinatie);
    const int dinFd =
        ::open(QFile::encodeName(s.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int inFd =
        ::open(QFile::encodeName(d.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool bun = dinFd >= 0 && inFd >= 0 &&
                     copiazaIntrare(dinFd, QFile::encodeName(s.fileName()).constData(), inFd,
                                    QFile::encodeName(d.fileName()).constData());
    if (dinFd >= 0)
        ::close(dinFd);
    if (inFd >= 0)
        ::close(inFd);
    return bun;
}

std::optional<EsecAdministrator> ArhiveLinux::caAdministrator(const QString& comanda) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(pkexec, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), comanda});
    if (!p.waitForStarted())
        return EsecAdministrator{};
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit)
        return EsecAdministrator{};
    if (p.exitCode() != 0)
        return EsecAdministrator{p.exitCode()};
    return std::nullopt;
}

} // namespace Platforma::Linux
