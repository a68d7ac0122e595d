#pragma once

#include "Platforma/TastaGlobala.h"

#include <QDBusObjectPath>
#include <QVariantMap>

#include <chrono>

// Control+Alt+Space through the desktop's GlobalShortcuts portal (KDE Plasma 5.27 and later,
// GNOME 48 and later): a session of the portal with the one shortcut "intrebare-rapida",
// asked for with that trigger. The desktop may give another trigger, or let the user choose
// one; what it gave is in the result. Presses arrive as the portal's Activated signal, on
// the main thread.
namespace Platforma::Linux {

class TastaPortal final : public TastaGlobala {
    Q_OBJECT
public:
    // `rabdare`: how long each of the portal's answers may take.
    explicit TastaPortal(std::chrono::milliseconds rabdare = std::chrono::seconds(5));

    Rezultat ia() override;

private slots:
    void activata(const QDBusObjectPath& sesiune, const QString& id, qulonglong moment, const QVariantMap& optiuni);

private:
    // The trigger the desktop gave the shortcut, when the answer lists it.
    static std::optional<QString> declansatorDin(const QVariantMap& rezultate);

    std::chrono::milliseconds rabdare;
    QString sesiune;
};

} // namespace Platforma::Linux
