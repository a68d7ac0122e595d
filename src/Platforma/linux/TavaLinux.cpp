/*
 * Keeps track of whether the desktop has a place for a tray icon, from two independent sources.
 * D-Bus signals and a property query set `sni`, while XFixes events about an X selection set
 * `xembed`. After construction, changes go through pune(), which emits `gazdaAparuta` when the
 * first host appears. The constructor sets up the watches and reads the starting state, so its
 * creator should ask gazdaPrezenta() once, since no one can be connected to the signal yet.
 */
#include "Platforma/linux/TavaLinux.h"

#include "Platforma/linux/Xcb.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>

#include <xcb/xfixes.h>

namespace Platforma::Linux {

namespace {

const QString serviciuSni = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString caleSni = QStringLiteral("/StatusNotifierWatcher");

} // namespace

TavaLinux::TavaLinux() {
    auto magistrala = QDBusConnection::sessionBus();
    auto* paznic = new QDBusServiceWatcher(
        serviciuSni, magistrala,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    // A watcher that has just started may or may not have a host, so its property is read again;
    // one that has gone cannot have any.
    connect(paznic, &QDBusServiceWatcher::serviceRegistered, this, &TavaLinux::citesteSni);
    connect(paznic, &QDBusServiceWatcher::serviceUnregistered, this, [this] { pune(sni, false); });
    // A watcher can be running before its host registers; this signal covers that later moment.
    magistrala.connect(serviciuSni, caleSni, serviciuSni, QStringLiteral("StatusNotifierHostRegistered"),
                       this, SLOT(gazdaSni()));
    citesteSni();

    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* nativ = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Without X11 the D-Bus side alone decides, and `evenimentXfixes` stays 0, which makes
    // nativeEventFilter() return at once.
    if (!nativ)
        return;
    x = nativ->connection();
    const xcb_screen_t* ecran = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    // The tray of screen 0: monitors joined by RandR are one X screen.
    const QByteArray nume = "_NET_SYSTEM_TRAY_S0";
    const Xcb::Ptr<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, nume.size(), nume.constData()), nullptr));
    // This data belongs to the connection and must not be freed, unlike the replies held in Ptr.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(x, &xcb_xfixes_id);
    if (!atom || !xfixes || !xfixes->present)
        return;
    selectie = atom->atom;
    evenimentXfixes = xfixes->first_event;
    // XFixes requires the client to state its version before other requests; the answer itself is
    // not needed and is freed at once.
    Xcb::Ptr<xcb_xfixes_query_version_reply_t>(
        xcb_xfixes_query_version_reply(x, xcb_xfixes_query_version(x, 5, 0), nullptr));
    // Subscribed before the owner is read, so a tray that starts between the two steps still
    // produces an event. The three masks cover a new owner, a destroyed owner window and a closed
    // owner client.
    xcb_xfixes_select_selection_input(x, ecran->root, selectie,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    const Xcb::Ptr<xcb_get_selection_owner_reply_t> proprietar(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selectie), nullptr));
    xembed = proprietar && proprietar->owner != XCB_WINDOW_NONE;
    app->installNativeEventFilter(this);
}

TavaLinux::~TavaLinux() {
    if (auto* app = QCoreApplication::instance(); app && x)
        app->removeNativeEventFilter(this);
}

void TavaLinux::citesteSni() {
    auto magistrala = QDBusConnection::sessionBus();
    // The property is asked for only when the watcher has an owner on the bus; otherwise there is
    // no host to ask about.
    if (!magistrala.interface() || !magistrala.interface()->isServiceRegistered(serviciuSni)) {
        pune(sni, false);
        return;
    }
    QDBusInterface proprietati(serviciuSni, caleSni, QStringLiteral("org.freedesktop.DBus.Properties"),
                               magistrala);
    // The call below blocks this thread, so the wait is limited to two seconds.
    proprietati.setTimeout(2000);
    const QDBusMessage r = proprietati.call(QStringLiteral("Get"), serviciuSni,
                                            QStringLiteral("IsStatusNotifierHostRegistered"));
    // An error or a timeout counts as no host. Properties.Get wraps its value in a variant, hence
    // the two steps to reach the boolean.
    pune(sni, r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() &&
                  r.arguments().constFirst().value<QDBusVariant>().variant().toBool());
}

void TavaLinux::gazdaSni() {
    pune(sni, true);
}

// `camp` is `sni` or `xembed`. The combined state is taken before and after the change, so if
// `sni` is already true, `xembed` turning true emits nothing; the signal comes again only after
// both were false.
void TavaLinux::pune(bool& camp, bool valoare) {
    const bool inainte = gazdaPrezenta();
    camp = valoare;
    if (!inainte && gazdaPrezenta())
        emit gazdaAparuta();
}

bool TavaLinux::nativeEventFilter(const QByteArray& tip, void* mesaj, qintptr*) {
    if (tip != "xcb_generic_event_t" || !evenimentXfixes)
        return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(mesaj);
    // Extension events are numbered from a base the server assigns, so the type is that base plus
    // the event's offset.
    if ((e->response_type & ~0x80) != evenimentXfixes + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* s = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
    // When the owner's window or client disappears, the event carries no owner and the field
    // becomes false.
    if (s->selection == selectie)
        pune(xembed, s->owner != XCB_WINDOW_NONE);
    return false;
}

} // namespace Platforma::Linux
