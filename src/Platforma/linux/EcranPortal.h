#pragma once

#include "Platforma/Ecran.h"

#include <chrono>
#include <memory>

namespace Platforma::Linux {

// Capture in a Wayland session. The desktop takes the picture of the whole screen through its
// Screenshot portal (never interactive); this program's own windows are hidden while it does
// and shown again afterwards. Programs that run through XWayland are X11 windows: they are
// listed and captured by `x11`, when the session has an X display; a display is cut out of
// the portal's picture by the geometry the compositor gave the program's screens.
class EcranPortal final : public Ecran {
public:
    // `x11`: the X11 service for XWayland's windows, or none. `rabdare`: how long the portal
    // may take to answer (a desktop may ask the user first and wait for ever).
    explicit EcranPortal(std::shared_ptr<Ecran> x11, std::chrono::milliseconds rabdare = std::chrono::seconds(30));

    bool disponibil() override;
    bool capturaDiscreta() override { return false; }
    EcranSubCursor subCursor() override;
    Incercare<QList<FereastraCaptura>> ferestre() override;
    Incercare<QList<Afisaj>> afisaje() override;
    Incercare<QImage> fereastra(quint32 id, QSize marime) override;
    Incercare<QImage> afisaj(quint32 id, qint64 faraPid, QSize marime) override;

private:
    std::shared_ptr<Ecran> x11;
    std::chrono::milliseconds rabdare;
};

} // namespace Platforma::Linux
