// A notification server for tests: owns org.freedesktop.Notifications on the session
// bus, keeps the notifications that are on screen (honouring replaces_id), and offers
// the test interface ro.kolvi.Proba on /proba: Stare() lists them as JSON, Apasa(id)
// clicks one (ActionInvoked "default"), Inchide(id) closes one. With "--markup" it says it
// reads markup in bodies ("body-markup"); it keeps what it gets either way.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <cstdio>

namespace {

// Plays the desktop's side of notifications so that a test can see and click what a program shows.
// Server answers the program and Proba answers the test, and both work on the same map `active`;
// their slots run in main's event loop, so nothing locks it. Closings and clicks go out through
// semnal as signals of the standard interface, even when the order came over /proba. A test can
// use the bus name once the line "gata" is on stdout.
const QString cale = QStringLiteral("/org/freedesktop/Notifications");
const QString interfata = QStringLiteral("org.freedesktop.Notifications");

struct Afisata {
    QString aplicatie, titlu, corp;
    QStringList actiuni;
    // How many times Notify has filled this entry: 1 for a new notification, 2 after one
    // replacement.
    int postari = 0;
};

QMap<uint, Afisata> active;
uint ultimul = 0;
bool markup = false;

void semnal(const QString& nume, const QVariantList& argumente) {
    QDBusMessage s = QDBusMessage::createSignal(cale, interfata, nume);
    s.setArguments(argumente);
    QDBusConnection::sessionBus().send(s);
}

} // namespace

class Server : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    uint Notify(const QString& aplicatie, uint inlocuieste, const QString&, const QString& titlu,
                const QString& corp, const QStringList& actiuni, const QVariantMap&, int) {
        uint id = inlocuieste;
        // An id that is no longer on screen is not revived: with 3 closed and ultimul at 5, a
        // request to replace 3 gets 6.
        if (id == 0 || !active.contains(id))
            id = ++ultimul;
        Afisata& a = active[id];
        // The right side is built before the assignment, so a.postari is still the old count, or 0
        // for an entry active[id] has just created.
        a = {aplicatie, titlu, corp, actiuni, a.postari + 1};
        return id;
    }
    void CloseNotification(uint id) {
        // Nothing is sent for an unknown id. The u suffix keeps the reason unsigned on the bus,
        // like the id.
        if (active.remove(id))
            semnal(QStringLiteral("NotificationClosed"), {id, 3u});
    }
    QStringList GetCapabilities() {
        QStringList c{QStringLiteral("actions"), QStringLiteral("body")};
        if (markup)
            c << QStringLiteral("body-markup");
        return c;
    }
    // The returned name is the first value of the reply; the reference parameters follow it in
    // order.
    QString GetServerInformation(QString& producator, QString& versiune, QString& specificatie) {
        producator = QStringLiteral("kolvi-proba");
        versiune = QStringLiteral("1");
        specificatie = QStringLiteral("1.2");
        return QStringLiteral("server-notificari");
    }
};

class Proba : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ro.kolvi.Proba")
public slots:
    QString Stare() {
        QJsonArray lista;
        for (auto it = active.cbegin(); it != active.cend(); ++it)
            lista.append(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(it.key())},
                                     {QStringLiteral("aplicatie"), it->aplicatie},
                                     {QStringLiteral("titlu"), it->titlu},
                                     {QStringLiteral("corp"), it->corp},
                                     {QStringLiteral("actiuni"), QJsonArray::fromStringList(it->actiuni)},
                                     {QStringLiteral("postari"), it->postari}});
        return QString::fromUtf8(QJsonDocument(lista).toJson(QJsonDocument::Compact));
    }
    // The map is neither checked nor changed: the signal goes out for whatever id is given, and
    // the notification stays listed until it is closed.
    void Apasa(uint id) { semnal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")}); }
    void Inchide(uint id) {
        if (active.remove(id))
            semnal(QStringLiteral("NotificationClosed"), {id, 2u});
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    markup = app.arguments().contains(QStringLiteral("--markup"));
    auto bus = QDBusConnection::sessionBus();
    Server server;
    Proba proba;
    bus.registerObject(cale, &server, QDBusConnection::ExportAllSlots);
    bus.registerObject(QStringLiteral("/proba"), &proba, QDBusConnection::ExportAllSlots);
    // The objects are registered before the name, so a client that sees the name appear finds both
    // in place.
    if (!bus.registerService(interfata)) {
        std::fputs("server-notificari: numele e deja luat\n", stderr);
        return 1;
    }
    std::puts("gata");
    // Into a pipe stdout is buffered, and exec() does not return: without the flush a waiting test
    // would not see the line.
    std::fflush(stdout);
    return app.exec();
}

#include "server-notificari.moc"
