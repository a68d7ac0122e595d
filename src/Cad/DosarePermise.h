#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The folders the user allowed the assistant to read, and listing, search and reading
// inside them. Entries are named by short handles valid only in this process. This is
// the boundary between the service and the user's disk: only what lies inside an
// allowed folder is ever listed, found or resolved. Nothing here writes to the disk.
namespace DosarePermise {

// The allowed folders, in the order they were added (or KOLVI_DOSARE_PROBA's).
QStringList radacini();

// Empty when the folder may be allowed, otherwise the sentence that says why not.
QString verifica(const QString& cale);

// Adds the folder in canonical form: empty on success, otherwise the sentence.
QString adauga(const QString& cale);

// Removes every entry equal to `cale` as text.
void scoate(const QString& cale);

// One level of an allowed folder (empty handle: the allowed folders themselves).
QJsonObject listeaza(const QString& id);

// The ceilings of a search.
struct Plafoane {
    std::chrono::milliseconds timp{12'000};
    qint64 intrari = 60'000;
};

// Entries under every allowed folder whose names hold every word of `text`.
QJsonObject cauta(const QString& text, const QStringList& extensii, const Plafoane& plafoane = {});

// The real path of the file a handle names, when it is still inside an allowed folder.
std::optional<QString> caleFisier(const QString& id);

} // namespace DosarePermise
