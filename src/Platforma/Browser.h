#pragma once

#include <QUrl>

namespace Platforma {

// The user's default web browser.
class Browser {
public:
    virtual ~Browser() = default;

    // Asks the desktop to open the address; whether it did is not known.
    virtual void deschide(const QUrl& adresa) = 0;
};

} // namespace Platforma
