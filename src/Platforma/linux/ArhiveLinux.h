#pragma once

#include "Platforma/Arhive.h"

namespace Platforma::Linux {

// ZIP archives through libarchive, copies with POSIX calls, and the administrator's
// rights through polkit: `/usr/bin/pkexec /bin/sh -c <command>`.
class ArhiveLinux final : public Arhive {
public:
    // `pkexec`: the prompt's program, by its absolute path.
    explicit ArhiveLinux(QString pkexec = QStringLiteral("/usr/bin/pkexec")) : pkexec(std::move(pkexec)) {}

    bool dezarhiveaza(const QString& zip, const QString& dosar) override;
    bool copiaza(const QString& sursa, const QString& destinatie) override;
    std::optional<EsecAdministrator> caAdministrator(const QString& comanda) override;

private:
    QString pkexec;
};

} // namespace Platforma::Linux
