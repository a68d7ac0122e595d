#pragma once

#include "Platforma/Seif.h"

namespace Platforma::Linux {

// The freedesktop Secret Service through libsecret, with the generic schema and the
// attributes "service" and "account" (what `secret-tool` uses), in the default
// collection. The Secret Service has no per-application read rights: any program of
// the user's session can read every item.
class SeifLibsecret final : public Seif {
public:
    std::optional<QByteArray> citeste(const QString& serviciu, const QString& cont) override;
    void sterge(const QString& serviciu, const QString& cont) override;
    bool scrie(const QString& serviciu, const QString& cont, const QString& eticheta,
               const QByteArray& secret, int* stare) override;
};

} // namespace Platforma::Linux
