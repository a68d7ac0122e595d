#pragma once

#include <QString>

// Installs the Linux backends of every platform service and makes SIGTERM and SIGINT
// quit the application the way the session's logout does. Called by `main` once the
// application object exists. The backends follow the session Qt runs in (X11 or Wayland),
// decided once here.
namespace Platforma::Linux {

void instaleaza();

// The same for the process of the main window, which only draws the window, opens the
// browser and follows the desktop's appearance: the program's tray, keys, keyring and
// notifications stay in the program.
void instaleazaFereastra();

// What the session gave the program, for the log: "X11", or "Wayland" with how the screen is captured.
QString sesiune();

} // namespace Platforma::Linux
