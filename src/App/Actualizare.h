#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// The program keeps itself up to date: a newer version from the site's catalog is
// downloaded, its fingerprint checked, unpacked, and accepted only when the app folder
// carries the publisher's signature over exactly what it holds.
namespace Actualizare {

// The verified new app folder waiting to be installed, and its version.
inline std::optional<QString> pregatita;
inline QString versiunePregatita;
// A version whose installation failed in this run, or in the swap that started it: it is
// not downloaded or installed again until the program starts anew.
inline QString versiuneEsuata;
// Set by the launch sequence: a version has been prepared (once per version).
inline std::function<void(const QString& versiune)> anunta;
// Set by the launch sequence: the prepared version could not be put in place and is left
// alone for the rest of the run.
inline std::function<void()> retrasa;

// The app folder this program runs from (the parent of the bin/ that holds it), when it
// is one: a signed manifest inside, the folder's parent writable, not a system location.
// Otherwise none, and `motiv` says why.
std::optional<QString> dosarAplicatie(QString* motiv = nullptr);

// How this copy of the program was installed and which Qt it runs on, for the log:
// "dosar de aplicatie (…), Qt 6.4.2 din dosar", "pachet al sistemului (/usr), Qt … din …",
// "compilare de dezvoltare (…), Qt … din …" or, for a copy of none of these, "copie fara manifest …".
QString forma();

// A minute after the call, then every six hours, `verifica` and, when a version is
// prepared and the main window is not visible, `instaleaza(true)`. Off (one log line)
// when the program does not run from its own app folder.
void porneste(std::function<bool()> fereastraVizibila);

// The schedule alone: 60 s, then a check every six hours, never two at once; it ends at
// `opreste`.
QCoro::Task<> programeaza(std::function<bool()> fereastraVizibila);
// Ends the schedule: a sleep is cut short, a running check finishes first.
void opreste();

// Looks for a newer version in the catalog and prepares it: download, fingerprint,
// unpacking, signature. Every outcome goes to the log.
QCoro::Task<> verifica();

// Swaps the prepared version in, then quits. The verified folder is first copied beside the
// app folder, into a folder only this user can enter, and checked again there; a detached
// shell script then waits for this process to end, swaps the copy in by renames (the old
// folder back in place if anything fails) and starts the program again, hidden when
// `ascuns`. A copy that fails or no longer verifies is logged and not tried again in this
// run.
void instaleaza(bool ascuns);

// The copy of the verified folder `noua` beside the app folder `aplicatie`, checked there
// for version `versiune`: its path, or the reason it cannot be installed (nothing is left).
struct Copie {
    QString cale;
    QString motiv;
};
Copie copiazaLanga(const QString& aplicatie, const QString& noua, const QString& versiune);

// The script `instaleaza` runs: a pure function of its inputs. `copie` is what
// `copiazaLanga` made; a swap that fails writes `versiune` to `esec`.
QString script(const QString& aplicatie, const QString& copie, qint64 pid, bool ascuns,
               const QString& versiune, const QString& esec);

// Where the swap notes a version it could not put in place.
QString fisierEsec();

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
