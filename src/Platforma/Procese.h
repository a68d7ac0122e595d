#pragma once

#include <QString>

namespace Platforma {

// Starting and politely closing programs, and their state.
class Procese {
public:
    virtual ~Procese() = default;

    // Starts the bundle's program on its own (not tied to this one), with `fisier` as
    // its argument when not empty. Empty when started, otherwise the system's reason.
    virtual QString deschide(const QString& aplicatie, const QString& fisier) = 0;

    // The process has finished launching: it shows a window the desktop knows.
    virtual bool aLansat(qint64 pid) = 0;

    // Asks the process to quit as the user would; never forces it.
    virtual void cereInchiderea(qint64 pid) = 0;

    // The process has ended.
    virtual bool sAIncheiat(qint64 pid) = 0;
};

} // namespace Platforma
