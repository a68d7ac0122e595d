#pragma once

#include "Platforma/FisiereRecente.h"

namespace Platforma::Linux {

// The desktop's recent-files index, $XDG_DATA_HOME/recently-used.xbel: one `bookmark`
// element per file, with its file URL and ISO 8601 dates ("visited", else "modified").
class FisiereRecenteXbel final : public FisiereRecente {
public:
    Folosite folosite(const QString& acasa, const QStringList& extensii, const QDateTime& deLa) override;
};

} // namespace Platforma::Linux
