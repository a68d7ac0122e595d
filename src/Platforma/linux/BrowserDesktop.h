#pragma once

#include "Platforma/Browser.h"

namespace Platforma::Linux {

// Opens addresses with the desktop's handler (xdg-open and its kin, through Qt).
class BrowserDesktop final : public Browser {
public:
    void deschide(const QUrl& adresa) override;
};

} // namespace Platforma::Linux
