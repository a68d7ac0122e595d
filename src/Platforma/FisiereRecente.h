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

// The desktop's index of recently used files.
class FisiereRecente {
public:
    virtual ~FisiereRecente() = default;

    // Existing files under `acasa` whose names end in "." + one of `extensii` (any
    // case), last used on or after `deLa`, in the index's order. Nothing when the index
    // is missing or unreadable.
    virtual QList<FisierFolosit> folosite(const QString& acasa, const QStringList& extensii, const QDateTime& deLa) = 0;
};

} // namespace Platforma
