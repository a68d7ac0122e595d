#pragma once

#include "Platforma/TastaGlobala.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include <vector>

// Control+Alt+Space as a passive key grab on the root window, on Qt's own X connection, so
// presses arrive with Qt's events on the main thread. Every lock-key variant (CapsLock,
// NumLock, ScrollLock) is grabbed too; any other modifier makes it another combination.
namespace Platforma::Linux {

class TastaX11 final : public TastaGlobala, public QAbstractNativeEventFilter {
public:
    TastaX11();
    ~TastaX11() override;

    Rezultat ia() override;
    bool nativeEventFilter(const QByteArray& tip, void* mesaj, qintptr* rezultat) override;

private:
    // Releases every grab this object made.
    void elibereaza();

    xcb_connection_t* x = nullptr;
    xcb_window_t radacina = XCB_WINDOW_NONE;
    xcb_keycode_t spatiu = 0;
    uint16_t baza = 0;           // Control and the modifier that holds Alt
    uint16_t ignorate = 0;       // the lock modifiers
    std::vector<uint16_t> luate; // modifier sets grabbed
    xcb_timestamp_t ultimaEliberare = 0;
};

} // namespace Platforma::Linux
