#pragma once

#include <QString>

namespace Platforma {

// The session's start of this program when the user logs in.
class PornireSesiune {
public:
    virtual ~PornireSesiune() = default;

    // True exactly when the session will start this executable.
    virtual bool activa() const = 0;
    // Registers or removes the start: empty on success, otherwise the system's description
    // of what failed.
    virtual QString scrie(bool activa) = 0;
    // After the program was moved: a start still registered for the program's old place, which
    // no longer exists, is registered again for this executable. True when it was.
    virtual bool urmeazaMutarea() = 0;
};

} // namespace Platforma
