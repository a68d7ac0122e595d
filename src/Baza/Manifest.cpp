/*
 * Records what a folder holds, signs that record and checks it. semneazaDosarul runs the whole
 * path: inventar walks the tree, json turns the inventory into bytes, semneaza signs exactly those
 * bytes, and both results are written under the folder. Going back, verifica tests raw bytes
 * against a signature and citeste parses them; neither calls the other, so a caller that relies on
 * the content has to do both on the same bytes. The signature's own folder stays out of the
 * inventory, so signing does not change what was signed.
 */
#include "Baza/Manifest.h"

#include "Baza/Json.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>

#include <sodium.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Manifest {

namespace {

// Paths become JSON keys, so a name must survive the trip through QString. U+FFFD is refused even
// when properly encoded, as it is what undecodable bytes turn into.
bool utf8Valid(const QByteArray& nume) {
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = d(nume);
    return !d.hasError() && !s.contains(QChar(0xFFFD));
}

// One entry of the folder `dosar`, read through its descriptor: nothing is followed.
std::optional<Intrare> intrare(int dosar, const char* nume) {
    struct stat st {};
    if (::fstatat(dosar, nume, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    Intrare i;
    if (S_ISDIR(st.st_mode)) {
        i.fel = Intrare::Dosar;
    } else if (S_ISLNK(st.st_mode)) {
        i.fel = Intrare::Legatura;
        // One byte more than the reported length: if 5 was reported and 6 come back, the target
        // changed in between and the entry is refused.
        QByteArray tinta(st.st_size + 1, '\0');
        const ssize_t n = ::readlinkat(dosar, nume, tinta.data(), tinta.size());
        if (n < 0 || n > st.st_size)
            return std::nullopt;
        i.tinta = tinta.left(n);
    } else if (S_ISREG(st.st_mode)) {
        // O_NONBLOCK keeps the open from hanging should the name have become a pipe since the
        // fstatat; O_NOFOLLOW makes it fail on a link.
        const int fd = ::openat(dosar, nume, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat deschis {};
        // The file hashed is the one whose mode was read.
        const bool acelasi = fd >= 0 && ::fstat(fd, &deschis) == 0 && deschis.st_ino == st.st_ino &&
                             deschis.st_dev == st.st_dev && S_ISREG(deschis.st_mode);
        if (acelasi)
            i.sha256 = Json::amprentaDescriptor(fd).toLatin1();
        if (fd >= 0)
            ::close(fd);
        if (!acelasi)
            return std::nullopt;
        i.executabil = (st.st_mode & S_IXUSR) != 0;
    } else {
        return std::nullopt; // a pipe, a socket, a device
    }
    return i;
}

// Depth first, each folder opened from its parent's descriptor without following a link,
// so what is walked is what lies under `radacina` and nothing a link points at.
bool parcurge(const QByteArray& radacina, Inventar& rezultat) {
    // d owns its descriptor, so closedir releases both. relativ is the path below radacina, empty
    // for the root itself.
    struct Nivel {
        DIR* d;
        QByteArray relativ;
    };
    std::vector<Nivel> stiva;
    const auto inchide = [&stiva] {
        for (const Nivel& n : stiva)
            ::closedir(n.d);
    };
    // O_NOFOLLOW holds for the root as well: a root that is itself a link is refused.
    const int fd = ::open(radacina.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        // fdopendir takes the descriptor over only when it succeeds.
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    stiva.push_back({d, QByteArray()});
    while (!stiva.empty()) {
        const dirent* e = ::readdir(stiva.back().d);
        if (!e) {
            ::closedir(stiva.back().d);
            stiva.pop_back();
            continue;
        }
        const QByteArray nume(e->d_name);
        if (nume == "." || nume == "..")
            continue;
        // A reference into stiva, which the push_back below may reallocate: it must not be used
        // after that.
        const QByteArray& parinte = stiva.back().relativ;
        const QByteArray rel = parinte.isEmpty() ? nume : parinte + '/' + nume;
        // Compares the whole relative path, so a folder of the same name deeper in the tree is
        // still recorded.
        if (rel == dosarSemnatura.toUtf8())
            continue;
        const int dosar = ::dirfd(stiva.back().d);
        auto i = utf8Valid(nume) ? intrare(dosar, e->d_name) : std::nullopt;
        if (!i) {
            inchide();
            return false;
        }
        if (i->fel == Intrare::Dosar) {
            const int sub = ::openat(dosar, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR* s = sub >= 0 ? ::fdopendir(sub) : nullptr;
            if (!s) {
                if (sub >= 0)
                    ::close(sub);
                inchide();
                return false;
            }
            // The subfolder is read next, while its parent's stream keeps its place and resumes
            // once the child is popped. For a folder a holding x, the inventory gets "a", then
            // "a/x".
            stiva.push_back({s, rel});
        }
        rezultat.emplace(rel, std::move(*i));
    }
    return true;
}

} // namespace

std::optional<Inventar> inventar(const QString& dosar) {
    Inventar i;
    if (!parcurge(QFile::encodeName(dosar), i))
        return std::nullopt;
    return i;
}

// QJsonObject keeps its keys sorted, so equal content gives equal bytes. Folders have entries of
// their own, so an empty one is recorded too.
QByteArray json(const Continut& c) {
    QJsonObject fisiere;
    for (const auto& [cale, i] : c.inventar) {
        QJsonObject o;
        if (i.fel == Intrare::Dosar)
            o.insert(QStringLiteral("dosar"), true);
        else if (i.fel == Intrare::Legatura)
            o.insert(QStringLiteral("legatura"), QString::fromUtf8(i.tinta));
        else
            o = {{QStringLiteral("sha256"), QString::fromLatin1(i.sha256)},
                 {QStringLiteral("executabil"), i.executabil}};
        fisiere.insert(QString::fromUtf8(cale), o);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), c.id},
                                     {QStringLiteral("versiune"), c.versiune},
                                     {QStringLiteral("fisiere"), fisiere}})
        .toJson(QJsonDocument::Indented);
}

std::optional<Continut> citeste(const QByteArray& octeti) {
    QJsonParseError eroare;
    const QJsonDocument d = QJsonDocument::fromJson(octeti, &eroare);
    if (eroare.error != QJsonParseError::NoError || !d.isObject())
        return std::nullopt;
    const QJsonObject o = d.object();
    const auto id = Json::text(o, QStringLiteral("id"));
    const auto versiune = Json::text(o, QStringLiteral("versiune"));
    const auto fisiere = Json::obiect(o, QStringLiteral("fisiere"));
    if (!id || !versiune || !fisiere)
        return std::nullopt;
    Continut c{*id, *versiune, {}};
    for (auto it = fisiere->begin(); it != fisiere->end(); ++it) {
        if (!it->isObject())
            return std::nullopt;
        const QJsonObject e = it->toObject();
        Intrare i;
        // Tried in this order: "dosar": false counts as absent and falls through to the other
        // kinds, and an entry that fits none of them rejects the whole manifest.
        if (e.value(QStringLiteral("dosar")).toBool()) {
            i.fel = Intrare::Dosar;
        } else if (const auto tinta = Json::text(e, QStringLiteral("legatura"))) {
            i.fel = Intrare::Legatura;
            i.tinta = tinta->toUtf8();
        } else if (const auto sha = Json::text(e, QStringLiteral("sha256"))) {
            i.sha256 = sha->toLatin1();
            i.executabil = e.value(QStringLiteral("executabil")).toBool();
        } else {
            return std::nullopt;
        }
        c.inventar.emplace(it.key().toUtf8(), std::move(i));
    }
    return c;
}

QByteArray semneaza(const QByteArray& octeti, const QByteArray& samanta) {
    // sodium_init returns 1 when it has already run, so only a negative result is a failure. The
    // seed's length is checked because libsodium reads a fixed 32 bytes from a bare pointer.
    if (sodium_init() < 0 || samanta.size() != crypto_sign_SEEDBYTES)
        return {};
    unsigned char publica[crypto_sign_PUBLICKEYBYTES];
    unsigned char secreta[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publica, secreta, reinterpret_cast<const unsigned char*>(samanta.constData()));
    QByteArray semnatura(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(semnatura.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(octeti.constData()), octeti.size(), secreta);
    // A plain memset on a buffer about to go out of scope may be optimised away; sodium_memzero is
    // not. The seed stays with the caller.
    sodium_memzero(secreta, sizeof secreta);
    return semnatura;
}

// The same seed gives the same pair as in semneaza, so what that signs verifies with this key.
QByteArray cheiePublica(const QByteArray& samanta) {
    if (sodium_init() < 0 || samanta.size() != crypto_sign_SEEDBYTES)
        return {};
    QByteArray publica(crypto_sign_PUBLICKEYBYTES, '\0');
    unsigned char secreta[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(publica.data()), secreta,
                             reinterpret_cast<const unsigned char*>(samanta.constData()));
    sodium_memzero(secreta, sizeof secreta);
    return publica;
}

bool verifica(const QByteArray& octeti, const QByteArray& semnatura, const QByteArray& cheiePublica) {
    // The lengths are tested first, since the call below reads 64 and 32 bytes from bare pointers.
    // The signature is expected raw, not in the base64 form that semneazaDosarul writes.
    return sodium_init() >= 0 && semnatura.size() == crypto_sign_BYTES &&
           cheiePublica.size() == crypto_sign_PUBLICKEYBYTES &&
           crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(semnatura.constData()),
                                       reinterpret_cast<const unsigned char*>(octeti.constData()),
                                       octeti.size(),
                                       reinterpret_cast<const unsigned char*>(cheiePublica.constData())) == 0;
}

QString semneazaDosarul(const QString& dosar, const QString& id, const QString& versiune,
                        const QByteArray& samanta) {
    const auto i = inventar(dosar);
    if (!i)
        return QStringLiteral(
            "dosarul are ceva ce nu se poate semna (un fisier special sau un nume ilizibil)");
    const QByteArray manifest = json({id, versiune, *i});
    const QByteArray semnatura = semneaza(manifest, samanta);
    if (semnatura.isEmpty())
        return QStringLiteral("cheia de semnare nu e buna");
    if (!QDir(dosar).mkpath(dosarSemnatura))
        return QStringLiteral("nu pot face ") + dosarSemnatura;
    // The signature file holds base64 and a line feed: 64 bytes become 88 characters, 89 with the
    // break. QSaveFile replaces a file only at commit, so a failed write leaves the old one in
    // place, but the two files are not replaced as one step.
    for (const auto& [fisier, continut] :
         {std::pair{fisierManifest, manifest}, std::pair{fisierSemnatura, semnatura.toBase64() + '\n'}}) {
        QSaveFile f(dosar + u'/' + fisier);
        if (!f.open(QIODevice::WriteOnly) || f.write(continut) != continut.size() || !f.commit())
            return f.errorString();
    }
    return {};
}

} // namespace Manifest
