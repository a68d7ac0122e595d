#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

// Pairing this computer with the user's account through the browser (PKCE and the
// program's callback scheme), and fetching the account key the CAD add-on uses.
// Main thread only.
namespace Conectare {

// Opens the portal's device page and waits for the pairing to end: empty when the
// computer is now paired, otherwise a sentence for the user. A new call, the callback or
// ten minutes end it.
QCoro::Task<QString> porneste();

// Every address of the program's scheme that the desktop delivers.
void adresaPrimita(const QUrl& adresa);

// Fetches the account key with a one-time ticket and stores it for the add-on: empty when
// stored, otherwise a sentence for the user.
QCoro::Task<QString> iaCheiaAddon();

// "Linux · " + the computer's name, or "Linux" alone when it has none.
QString numeCalculator(const QString& numeSistem);

} // namespace Conectare
