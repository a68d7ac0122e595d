/*
 * Turns the portal's two-step calls into one blocking function: the method is called first, then a
 * local event loop runs until the request's Response signal or a timer ends it. The subscription
 * is made before the call, on a path computed from the connection's name and a random token. Two
 * lookups beside it tell whether the portal exists and whether it has a given interface.
 */
#include "Platforma/linux/Portal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <mutex>

namespace Platforma::Linux::Portal {

namespace {

const QString interfataCerere = QStringLiteral("org.freedesktop.portal.Request");

// The answer of one request, delivered in the thread that waits for it.
class Primire final : public QObject {
    Q_OBJECT
public:
    // Still empty after the loop means the timer ended it, since both the answer and the timer
    // only quit `bucla`.
    std::optional<uint> cod;
    QVariantMap rezultate;
    QEventLoop bucla;

public slots:
    void primit(uint c, const QVariantMap& r) {
        cod = c;
        rezultate = r;
        bucla.quit();
    }
};

} // namespace

Raspuns cere(const QString& interfata, const QString& metoda, QVariantList argumente, QVariantMap optiuni,
             std::chrono::milliseconds rabdare) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {.cod = std::nullopt, .rezultate = {}, .eroare = QStringLiteral("nu e nicio magistrala D-Bus a sesiunii")};
    // The request's object is known before the call, so its answer cannot be missed.
    const QString jeton = QStringLiteral("kolvi") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    // The path follows the portal's convention: a connection named `:1.42` becomes `1_42`, giving
    // `/org/freedesktop/portal/desktop/request/1_42/<token>`.
    QString expeditor = bus.baseService().mid(1);
    expeditor.replace(u'.', u'_');
    QString cerere = obiect + QStringLiteral("/request/") + expeditor + u'/' + jeton;
    Primire p;
    const auto asculta = [&](const QString& cale, bool da) {
        if (da)
            bus.connect(serviciu, cale, interfataCerere, QStringLiteral("Response"), &p,
                        SLOT(primit(uint, QVariantMap)));
        else
            bus.disconnect(serviciu, cale, interfataCerere, QStringLiteral("Response"), &p,
                           SLOT(primit(uint, QVariantMap)));
    };
    asculta(cerere, true);

    optiuni.insert(QStringLiteral("handle_token"), jeton);
    QDBusMessage apel = QDBusMessage::createMethodCall(serviciu, obiect, interfata, metoda);
    apel.setArguments(argumente << optiuni);
    const QDBusMessage pornit = bus.call(apel, QDBus::Block, static_cast<int>(rabdare.count()));
    // Covers an error reply as well as a call that got no reply in time; no Response is awaited
    // then.
    if (pornit.type() != QDBusMessage::ReplyMessage) {
        asculta(cerere, false);
        return {.cod = std::nullopt,
                .rezultate = {},
                .eroare = pornit.errorName() + QStringLiteral(": ") + pornit.errorMessage()};
    }
    // A portal older than the handle tokens names its own request.
    if (const QString data = qvariant_cast<QDBusObjectPath>(pornit.arguments().value(0)).path();
        !data.isEmpty() && data != cerere) {
        asculta(cerere, false);
        cerere = data;
        asculta(cerere, true);
    }
    // The loop is the timer's context object, so a timer still pending when this function returns
    // dies with it instead of reaching a destroyed loop.
    QTimer::singleShot(rabdare, &p.bucla, &QEventLoop::quit);
    // A quit before `exec` has no effect: with the answer already in, the loop would sit there
    // until the timer.
    if (!p.cod)
        p.bucla.exec();
    asculta(cerere, false);
    if (!p.cod) {
        // Sent without waiting for a reply, as the caller has already waited its full time.
        bus.call(QDBusMessage::createMethodCall(serviciu, cerere, interfataCerere, QStringLiteral("Close")),
                 QDBus::NoBlock);
        return {.cod = std::nullopt,
                .rezultate = {},
                .eroare = QStringLiteral("portalul n-a raspuns in %1 s").arg(double(rabdare.count()) / 1000)};
    }
    // An empty `eroare` only means that an answer came; the caller still has to check `cod`, which
    // is not 0 when the user cancelled.
    return {.cod = p.cod, .rezultate = p.rezultate, .eroare = QString()};
}

bool prezent() {
    static std::once_flag o;
    static bool da = false;
    // Asked once per process and remembered, so a portal installed or removed later does not
    // change the answer.
    std::call_once(o, [] {
        const QDBusConnectionInterface* i = QDBusConnection::sessionBus().interface();
        // There is no interface object without a session bus, and the answer then stays false.
        if (i)
            da = i->isServiceRegistered(serviciu).value() || i->activatableServiceNames().value().contains(serviciu);
    });
    return da;
}

bool are(const QString& interfata) {
    if (!prezent())
        return false;
    QDBusMessage apel = QDBusMessage::createMethodCall(serviciu, obiect, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    apel << interfata << QStringLiteral("version");
    // The version itself is not read: an interface the portal lacks gives an error message instead
    // of a reply. The wait is at most 5 seconds.
    return QDBusConnection::sessionBus().call(apel, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace Platforma::Linux::Portal

#include "Portal.moc"
