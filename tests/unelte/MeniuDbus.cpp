/*
 * Reads and clicks tray menus through blocking calls on the session bus. An item's registered
 * string is resolved to a service and a menu path again for every request, so nothing is cached
 * between calls. The layout reply is then unpacked recursively into a tree of `Element`. A failed
 * call shows up as an empty list or false.
 */
#include "MeniuDbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace MeniuDbus {

namespace {

// Serves both as the bus name and as the interface name of the watcher.
const QString paznic = QStringLiteral("org.kde.StatusNotifierWatcher");

QVariant proprietate(const QString& serviciu, const QString& cale, const QString& interfata,
                     const QString& nume) {
    QDBusInterface p(serviciu, cale, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QDBusConnection::sessionBus());
    const QDBusMessage r = p.call(QStringLiteral("Get"), interfata, nume);
    // Get wraps its value in a D-Bus variant, which is peeled off here; an error becomes an
    // invalid QVariant, which callers convert to an empty list or path.
    return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty()
               ? r.arguments().constFirst().value<QDBusVariant>().variant()
               : QVariant();
}

// The item's service and the object path of its menu.
std::pair<QString, QString> adresaMeniului(const QString& element) {
    // ":1.42/org/Item" splits into ":1.42" and "/org/Item", the slash staying with the path; a
    // bare service gets the default item path.
    const qsizetype bara = element.indexOf(u'/');
    const QString serviciu = bara < 0 ? element : element.left(bara);
    const QString cale = bara < 0 ? QStringLiteral("/StatusNotifierItem") : element.mid(bara);
    const QVariant meniu =
        proprietate(serviciu, cale, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu"));
    return {serviciu, meniu.value<QDBusObjectPath>().path()};
}

// Reads must follow the wire order: id, properties, children. D-Bus signatures cannot be
// recursive, so each child arrives as a variant holding the same structure.
Element citeste(const QDBusArgument& a) {
    Element e;
    a.beginStructure();
    a >> e.id >> e.proprietati;
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant copil;
        a >> copil;
        e.copii << citeste(copil.variant().value<QDBusArgument>());
    }
    a.endArray();
    a.endStructure();
    return e;
}

} // namespace

QStringList elementeInregistrate() {
    return proprietate(paznic, QStringLiteral("/StatusNotifierWatcher"), paznic,
                       QStringLiteral("RegisteredStatusNotifierItems"))
        .toStringList();
}

QList<Element> meniu(const QString& element) {
    const auto [serviciu, cale] = adresaMeniului(element);
    if (cale.isEmpty())
        return {};
    QDBusInterface m(serviciu, cale, QStringLiteral("com.canonical.dbusmenu"), QDBusConnection::sessionBus());
    // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
    // properties.
    const QDBusMessage r = m.call(QStringLiteral("GetLayout"), 0, -1, QStringList());
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 2)
        return {};
    // Argument 0 is the layout's revision and argument 1 the root entry, which is dropped in
    // favour of its children.
    return citeste(r.arguments().at(1).value<QDBusArgument>()).copii;
}

bool apasa(const QString& element, int id) {
    const auto [serviciu, cale] = adresaMeniului(element);
    QDBusInterface m(serviciu, cale, QStringLiteral("com.canonical.dbusmenu"), QDBusConnection::sessionBus());
    // The trailing 0u is the timestamp; it must stay unsigned to match the method's signature.
    const QDBusMessage r = m.call(QStringLiteral("Event"), id, QStringLiteral("clicked"),
                                  QVariant::fromValue(QDBusVariant(0)), 0u);
    return r.type() == QDBusMessage::ReplyMessage;
}

} // namespace MeniuDbus
