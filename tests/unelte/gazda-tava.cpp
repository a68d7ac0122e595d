// A tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus, says a
// host is registered, and records the items that register. It prints "gata" once it owns
// the name. Tests read an item's menu themselves (MeniuDbus).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <cstdio>

// The watcher object as seen on the bus: QtDBus exports the properties, slots and signals under
// their C++ names, so renaming one changes the protocol. An item's registration is stored as text
// and its caller's bus name is watched; when that name leaves the bus, the matching entries are
// removed and announced.
class Paznic : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ elemente)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ gazda)
    Q_PROPERTY(int ProtocolVersion READ versiune)
public:
    Paznic() {
        connect(&plecari, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& serviciu) {
            // Walks a copy, because entries are removed from the list inside the loop. When
            // ":1.42" leaves, ":1.42/StatusNotifierItem" goes with it.
            for (const QString& e : QStringList(inregistrate))
                if (e.startsWith(serviciu)) {
                    inregistrate.removeAll(e);
                    emit StatusNotifierItemUnregistered(e);
                }
        });
        // The watcher is built without a connection and can notice nothing until it is given one.
        plecari.setConnection(QDBusConnection::sessionBus());
        plecari.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    }
    QStringList elemente() const { return inregistrate; }
    // Constantly true, so items find a host present from the start and
    // `RegisterStatusNotifierHost` has nothing to record.
    bool gazda() const { return true; }
    int versiune() const { return 0; }

public slots:
    // QtDBus fills in `mesaj` itself; callers pass only the string. It supplies the sender's
    // unique bus name, so path "/Item" from ":1.42" is stored as ":1.42/Item".
    void RegisterStatusNotifierItem(const QString& serviciuSauCale, const QDBusMessage& mesaj) {
        // A path alone means the caller's own service.
        const QString element =
            serviciuSauCale.startsWith(u'/') ? mesaj.service() + serviciuSauCale : serviciuSauCale;
        // Registering the same item again adds no second entry and sends no second signal.
        if (!inregistrate.contains(element)) {
            inregistrate << element;
            plecari.addWatchedService(mesaj.service());
            emit StatusNotifierItemRegistered(element);
        }
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& element);
    void StatusNotifierItemUnregistered(const QString& element);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QStringList inregistrate;
    QDBusServiceWatcher plecari;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Paznic paznic;
    auto magistrala = QDBusConnection::sessionBus();
    // The object is exported before the name is taken, so a client that sees the name appear can
    // call it immediately. Taking the name fails when another watcher already owns it, and the
    // program then exits with 1.
    if (!magistrala.registerObject(QStringLiteral("/StatusNotifierWatcher"), &paznic,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                       QDBusConnection::ExportAllProperties) ||
        !magistrala.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "gazda-tava: nu pot lua numele\n");
        return 1;
    }
    magistrala.registerService(QStringLiteral("org.kde.StatusNotifierHost-") +
                               QString::number(QCoreApplication::applicationPid()));
    // Tells items already waiting on the bus that a host now exists.
    emit paznic.StatusNotifierHostRegistered();
    std::printf("gata\n");
    // Output to a pipe is buffered, so without the flush a test waiting for "gata" would not see
    // it while the event loop runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "gazda-tava.moc"
