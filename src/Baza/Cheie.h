#pragma once

#include <QString>

#include <optional>

// The program's two secrets in the user's secure store: the device token that proves
// this computer's pairing, and the account key that the CAD add-on reads.
namespace Cheie {

inline const QString serviciuDispozitiv = QStringLiteral("Kolvi-ai/dispozitiv");
inline const QString contDispozitiv = QStringLiteral("jeton");
inline const QString contAddon = QStringLiteral("kolvi");

// "KOLVI/" + the host of the build's site address (never of an override): the add-on
// finds its item by this name.
QString numeAddon();

// The item's secret without surrounding white space, line breaks and NULs; none when
// absent, unreadable, not UTF-8 or empty.
std::optional<QString> citeste(const QString& serviciu, const QString& cont);

// Deletes the item if present.
void sterge(const QString& serviciu, const QString& cont);

// Replace the device token / the add-on key; true when stored. A refused write keeps
// the previous secret.
bool scrieDispozitiv(const QString& jeton);
bool scrieAddon(const QString& cheie);

} // namespace Cheie
