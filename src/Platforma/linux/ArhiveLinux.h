#pragma once

#include "Platforma/Arhive.h"

namespace Platforma::Linux {

// ZIP archives through libarchive, copies with POSIX calls, and the administrator's
// rights through polkit: `pkexec /bin/sh -c <command>`.
class ArhiveLinux final : public Arhive {
public:
    bool dezarhiveaza(const QString& zip, const QString& dosar) override;
    bool copiaza(const QString& sursa, const QString& destinatie) override;
    std::optional<int> caAdministrator(const QString& comanda) override;
};

} // namespace Platforma::Linux
