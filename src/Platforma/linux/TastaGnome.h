#pragma once

#include "Platforma/TastaGlobala.h"

#include <QString>

// Control+Alt+Space on a GNOME desktop whose portal has no global shortcuts (before GNOME 48):
// one of the desktop's own custom keyboard shortcuts (GNOME Settings › Keyboard › Custom
// Shortcuts) runs `<program> --intrebare-rapida`, which hands the request to the running
// program. The entry is made once, only while the combination is free among the desktop's
// shortcuts, kept pointing at the current program, and never duplicated; a trigger the user
// changed there is what the result reports. Presses therefore arrive as the instance's
// request, not through `apasata`.
namespace Platforma::Linux {

class TastaGnome final : public TastaGlobala {
public:
    // `program`: the executable the shortcut runs (this one).
    explicit TastaGnome(QString program);

    // The desktop's settings hold GNOME's custom shortcuts.
    static bool disponibila();

    Rezultat ia() override;

    // The settings path of the entry this program owns.
    static const char cale[];
    // The code of a combination another shortcut of the desktop holds (`motiv` names it).
    static constexpr int ocupataInDesktop = 1;

private:
    QString program;
};

} // namespace Platforma::Linux
