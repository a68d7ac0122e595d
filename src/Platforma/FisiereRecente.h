#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace Platforma {

struct FisierFolosit {
    QString cale;
    QDateTime folosit; // when it was last used
};

struct Folosite {
    QList<FisierFolosit> fisiere;
    QString eroare; // why the index could not be read; empty when it was, or when there is none
};

// The desktop's index of recently used files.
class FisiereRecente {
public:
    virtual ~FisiereRecente() = default;

    // Existing files under `acasa` whose names end in "." + one of `extensii` (any
    // case), last used on or after `deLa`, in the index's order. No files when the index
    // is missing, or cannot be read or understood (then with the reason).
    virtual Folosite folosite(const QString& acasa, const QStringList& extensii, const QDateTime& deLa) = 0;
};

} // namespace Platforma
