#pragma once

#include "Platforma/Seif.h"

#include <QDBusConnection>
#include <QMutex>
#include <QObject>

#include <map>
#include <utility>

namespace Platforma::Linux {

// The freedesktop Secret Service through libsecret, with the generic schema and the
// attributes "service" and "account" (what `secret-tool` uses), in the default
// collection. The Secret Service has no per-application read rights: any program of
// the user's session can read every item.
//
// Each read costs a few synchronous D-Bus calls, so what a read found is remembered
// until the store changes: our own writes and deletions, and the service's signals for
// any item or collection changed, created or deleted by another program (or a collection
// locked), or the service itself replaced. Those signals reach the object's thread.
class SeifLibsecret final : public QObject, public Seif {
    Q_OBJECT
public:
    explicit SeifLibsecret(QDBusConnection conexiune = QDBusConnection::sessionBus());

    std::optional<QByteArray> citeste(const QString& serviciu, const QString& cont) override;
    void sterge(const QString& serviciu, const QString& cont) override;
    bool scrie(const QString& serviciu, const QString& cont, const QString& eticheta,
               const QByteArray& secret, int* stare) override;

private slots:
    // Forgets every answer: the next read asks the service.
    void uita();

private:
    using Item = std::pair<QString, QString>; // (service, account)

    QMutex mutex;
    std::map<Item, std::optional<QByteArray>> citite; // what the service answered, found or not
    quint64 generatie = 0; // raised by every change, so a read that overlapped one is not kept
};

} // namespace Platforma::Linux
