#pragma once

#include "Platforma/Tava.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

// A tray host is either a StatusNotifierItem host (org.kde.StatusNotifierWatcher on the
// session bus saying a host is registered) or an XEmbed system tray (an owner of the X
// selection _NET_SYSTEM_TRAY_S<screen>). Both are watched, so a host that starts after
// the program is seen.
namespace Platforma::Linux {

class TavaLinux final : public Tava, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    TavaLinux();
    ~TavaLinux() override;

    bool gazdaPrezenta() const override { return sni || xembed; }
    bool nativeEventFilter(const QByteArray& tip, void* mesaj, qintptr* rezultat) override;

private slots:
    void gazdaSni();

private:
    void citesteSni();
    void pune(bool& camp, bool valoare);

    bool sni = false;
    bool xembed = false;
    xcb_connection_t* x = nullptr;
    xcb_atom_t selectie = XCB_ATOM_NONE;
    uint8_t evenimentXfixes = 0;
};

} // namespace Platforma::Linux
