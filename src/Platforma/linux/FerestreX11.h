#pragma once

#include <QList>
#include <QRect>

// The X11 window manager's view of the top-level windows, through xcb. Every call opens
// its own connection to $DISPLAY, so calls may come from any thread at once.
namespace Platforma::Linux::X11 {

struct Fereastra {
    quint32 id = 0;
    qint64 pid = 0;           // _NET_WM_PID, 0 when absent
    bool normala = false;     // window type normal or unset, and not kept above others (the "layer 0" rule)
    bool tranzitorie = false; // WM_TRANSIENT_FOR set (a dialog of another window)
    bool minimizata = false;  // _NET_WM_STATE_HIDDEN, or not mapped (IsViewable false)
    QRect cadru{};            // client geometry in root coordinates

    bool operator==(const Fereastra&) const = default;
};

// An X display can be opened (DISPLAY set and reachable).
bool disponibil();

// The window manager's clients (_NET_CLIENT_LIST), in that order; empty without X.
QList<Fereastra> ferestre();

// Sends WM_DELETE_WINDOW; false when the window does not take that protocol (or is gone).
bool inchidePolitcos(quint32 fereastra);

} // namespace Platforma::Linux::X11
