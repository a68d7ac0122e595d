/*
 * Hands the address to QDesktopServices::openUrl without reporting its result.
 */
#include "Platforma/linux/BrowserDesktop.h"

#include <QDesktopServices>

namespace Platforma::Linux {

void BrowserDesktop::deschide(const QUrl& adresa) {
    QDesktopServices::openUrl(adresa);
}

} // namespace Platforma::Linux
