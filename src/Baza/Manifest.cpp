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

bool utf8Valid(const QByteArray& nume) {
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = d(nume);
    return !d.hasError() && !s.contains(QChar(0xFFFD));
}

// One folder's entries, then each subfolder's, without recursion on the call stack.
bool parcurge(const QByteArray& radacina, Inventar& rezultat) {
    std::vector<QByteArray> deVazut{QByteArray()};
    while (!deVazut.empty()) {
        const QByteArray relativ = deVazut.back();
        deVazut.pop_back();
        const QByteArray cale = relativ.isEmpty() ? radacina : radacina + '/' + relativ;
        DIR* d = ::opendir(cale.constData());
        if (!d)
            return false;
        bool bun = true;
        while (dirent* e = ::readdir(d)) {
            const QByteArray nume(e->d_name);
            if (nume == "." || nume == "..")
                continue;
            const QByteArray rel = relativ.isEmpty() ? nume : relativ + '/' + nume;
            if (rel == dosarSemnatura.toUtf8())
                continue;
            struct stat st {};
            if (!utf8Valid(nume) || ::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                bun = false;
                break;
            }
            Intrare i;
            if (S_ISDIR(st.st_mode)) {
                i.fel = Intrare::Dosar;
                deVazut.push_back(rel);
            } else if (S_ISLNK(st.st_mode)) {
                i.fel = Intrare::Legatura;
                QByteArray tinta(st.st_size + 1, '\0');
                const ssize_t n = ::readlinkat(dirfd(d), e->d_name, tinta.data(), tinta.size());
                if (n < 0 || n > st.st_size) {
                    bun = false;
                    break;
                }
                i.tinta = tinta.left(n);
            } else if (S_ISREG(st.st_mode)) {
                const auto amprenta = Json::amprenta(QString::fromUtf8(radacina + '/' + rel));
                if (!amprenta) {
                    bun = false;
                    break;
                }
                i.sha256 = amprenta->toLatin1();
                i.executabil = (st.st_mode & S_IXUSR) != 0;
            } else {
                bun = false; // a pipe, a socket, a device
                break;
            }
            rezultat.emplace(rel, std::move(i));
        }
        ::closedir(d);
        if (!bun)
            return false;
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
    if (sodium_init() < 0 || samanta.size() != crypto_sign_SEEDBYTES)
        return {};
    unsigned char publica[crypto_sign_PUBLICKEYBYTES];
    unsigned char secreta[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publica, secreta, reinterpret_cast<const unsigned char*>(samanta.constData()));
    QByteArray semnatura(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(semnatura.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(octeti.constData()), octeti.size(), secreta);
    sodium_memzero(secreta, sizeof secreta);
    return semnatura;
}

bool verifica(const QByteArray& octeti, const QByteArray& semnatura, const QByteArray& cheiePublica) {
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
    for (const auto& [fisier, continut] :
         {std::pair{fisierManifest, manifest}, std::pair{fisierSemnatura, semnatura.toBase64() + '\n'}}) {
        QSaveFile f(dosar + u'/' + fisier);
        if (!f.open(QIODevice::WriteOnly) || f.write(continut) != continut.size() || !f.commit())
            return f.errorString();
    }
    return {};
}

} // namespace Manifest
