#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// A tray item's menu as the desktop's tray host sees it over D-Bus (com.canonical.dbusmenu).
namespace MeniuDbus {

struct Element {
    int id = 0;
    QVariantMap proprietati; // "label", "type" ("separator"), "toggle-state", "shortcut", …
    QList<Element> copii;

    QString eticheta() const { return proprietati.value(QStringLiteral("label")).toString(); }
    bool separator() const {
        return proprietati.value(QStringLiteral("type")).toString() == QLatin1String("separator");
    }
};

// The items registered with the session's watcher ("<service><path>" or "<service>").
QStringList elementeInregistrate();

// The menu of the item `element` (as registered): its top-level entries, in order.
QList<Element> meniu(const QString& element);

// Clicks the entry `id` of that menu, as a host does.
bool apasa(const QString& element, int id);

} // namespace MeniuDbus
