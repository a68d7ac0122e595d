#pragma once

#include <QString>

#include <functional>

// Control+Alt+Space (shown as ⌃⌥Space) for the whole desktop, whichever program is in
// front: it opens and hides the quick question panel.
namespace Scurtatura {

// Takes the combination; `apasat` runs on the main thread at each press (it replaces the
// action of an earlier call). True when the combination is held, false when another
// program has it or the desktop offers no such thing (logged).
bool inregistreaza(std::function<void()> apasat);

// The trigger the desktop gave in place of the combination, as it names it (a desktop that
// lets the user choose); empty when it is Control+Alt+Space itself or nothing was taken.
QString declansator();

} // namespace Scurtatura
