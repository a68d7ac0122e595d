#pragma once

#include "Platforma/Ecran.h"

namespace Platforma::Linux {

// Capture under X11. Windows are the window manager's clients; displays are the RandR
// monitors (the whole root without RandR 1.5); positions and sizes are X pixels, which
// count as points. Pixels come from each top-level window's own storage through the
// Composite extension, so windows lying on top of it or the edge of the screen change
// nothing. The screen without one process's windows is composed from the other
// top-level windows in stacking order, over what the root shows where no window lies.
//
// For that storage to exist and be current, every top-level window is redirected
// (automatically: the server still draws the screen) from construction on, by one
// connection kept for the life of the process. Construct on the user-interface thread.
class EcranX11 final : public Ecran {
public:
    EcranX11();

    bool disponibil() override;
    EcranSubCursor subCursor() override;
    Incercare<QList<FereastraCaptura>> ferestre() override;
    Incercare<QList<Afisaj>> afisaje() override;
    Incercare<QImage> fereastra(quint32 id, QSize marime) override;
    Incercare<QImage> afisaj(quint32 id, qint64 faraPid, QSize marime) override;

private:
    // The X resource range of this process's Qt connection: its windows, whatever their
    // properties say. Zero mask when Qt does not run on X here.
    quint32 bazaProprie = 0;
    quint32 mascaProprie = 0;
};

} // namespace Platforma::Linux
