#pragma once

#include "Platforma/PornireSesiune.h"

// Start at login through the freedesktop autostart entries: kolvi-ai.desktop in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart), which overrides an entry of the same name
// in the system's folders ($XDG_CONFIG_DIRS/*/autostart).
namespace Platforma::Linux {

class AutostartXdg final : public PornireSesiune {
public:
    // `executabil`: the program the entry must start (this one by default).
    explicit AutostartXdg(QString executabil = {});

    bool activa() const override;
    QString scrie(bool activa) override;
    bool urmeazaMutarea() override;

    // The user's entry.
    static QString fisier();

private:
    QString executabil;
};

} // namespace Platforma::Linux
