#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Platforma {

// The user's secure store of secrets, items keyed by (service, account).
// Calls are synchronous, never prompt the user and may come from any thread.
class Seif {
public:
    virtual ~Seif() = default;

    // The item's secret bytes; none when absent, locked or the store is unavailable.
    virtual std::optional<QByteArray> citeste(const QString& serviciu, const QString& cont) = 0;

    // Deletes every item with this service and account.
    virtual void sterge(const QString& serviciu, const QString& cont) = 0;

    // Creates the item or replaces its secret in place, in one step, so a refused
    // write leaves the previous secret. On refusal returns false and sets `stare`
    // to the store's numeric error status.
    virtual bool scrie(const QString& serviciu, const QString& cont, const QString& eticheta,
                       const QByteArray& secret, int* stare) = 0;
};

} // namespace Platforma
