#pragma once

#include <QString>

#include <optional>

// The program keeps itself up to date: a newer version from the site's catalog is
// downloaded, its fingerprint checked, unpacked, and accepted only when the app folder
// carries the publisher's signature over exactly what it holds.
namespace Actualizare {

// True when version `a` is newer than `b` ("1.10" is newer than "1.9"; "1.2" and "1.2.0"
// are the same).
bool maiNoua(const QString& a, const QString& decit);

// Why the app folder `aplicatie` must not be installed, or none when it is the publisher's
// and unchanged: its manifest is signed with the publisher's key for this program's id,
// and the folder holds exactly what the manifest lists.
std::optional<QString> semnaturaGresita(const QString& aplicatie);

// The publisher's "team": the first ten hex digits of the update key, as the log names it.
QString echipa();

} // namespace Actualizare
