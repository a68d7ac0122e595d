#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platforma {

// A running process of an application.
struct ProcesRulat {
    qint64 pid = 0;
    std::optional<QString> pachet{}; // its application bundle, when the platform can tell

    bool operator==(const ProcesRulat&) const = default;
};

// The installed applications (bundles named by a reverse-DNS bundle identifier), the
// processes they run, and the user folders the CAD code looks in. Calls are synchronous,
// keep nothing between calls and may come from any thread.
class Aplicatii {
public:
    virtual ~Aplicatii() = default;

    // Every application bundle that carries this identifier, in the platform's stable order.
    virtual QStringList pachete(const QString& idPachet) = 0;

    // The bundle identifier of the bundle at `cale`; none when it is no readable bundle
    // or names no identifier.
    virtual std::optional<QString> idPachet(const QString& cale) = 0;

    // The running processes of the applications with this identifier, by pid.
    virtual QList<ProcesRulat> procese(const QString& idPachet) = 0;

    // The system's main application folder (a Mac's "/Applications"), without a trailing "/".
    virtual QString radacina() = 0;

    // The user's Documents folder.
    virtual QString documente() = 0;
};

} // namespace Platforma
