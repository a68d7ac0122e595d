#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

// The signed inventory of an app folder: every file with its SHA-256 and executable bit,
// every folder, every symbolic link with its target, signed with the publisher's Ed25519
// key. The folder `semnatura/` holds the manifest ("manifest.json") and its signature
// ("manifest.sig", base64) and is not part of the inventory.
namespace Manifest {

struct Intrare {
    enum Fel { Fisier, Dosar, Legatura } fel = Fisier;
    QByteArray sha256; // lower-case hex, files
    bool executabil = false;
    QByteArray tinta; // links

    bool operator==(const Intrare&) const = default;
};

// Relative path (UTF-8, "/"-separated) → entry.
using Inventar = std::map<QByteArray, Intrare>;

struct Continut {
    QString id;
    QString versiune;
    Inventar inventar;
};

inline const QString dosarSemnatura = QStringLiteral("semnatura");
inline const QString fisierManifest = QStringLiteral("semnatura/manifest.json");
inline const QString fisierSemnatura = QStringLiteral("semnatura/manifest.sig");

// What `dosar` holds, walked without following any link. None when something cannot be
// read or is neither a regular file, a folder nor a link (a pipe, a device), or when a
// name is not valid UTF-8.
std::optional<Inventar> inventar(const QString& dosar);

// The manifest's bytes (what is signed) and their reading; none when they are not a
// manifest.
QByteArray json(const Continut& c);
std::optional<Continut> citeste(const QByteArray& json);

// Ed25519 detached signatures (libsodium): from a 32-byte seed, and checked against a
// 32-byte public key. `semneaza` gives nothing when the library cannot start.
QByteArray semneaza(const QByteArray& octeti, const QByteArray& samanta);
// The public key of a 32-byte seed; empty when it is not one.
QByteArray cheiePublica(const QByteArray& samanta);
bool verifica(const QByteArray& octeti, const QByteArray& semnatura, const QByteArray& cheiePublica);

// Writes `semnatura/` into `dosar` for `id` and `versiune`: empty when done, else what failed.
QString semneazaDosarul(const QString& dosar, const QString& id, const QString& versiune,
                        const QByteArray& samanta);

} // namespace Manifest
