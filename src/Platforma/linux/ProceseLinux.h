#pragma once

#include "Platforma/Procese.h"

namespace Platforma::Linux {

// A bundle's program runs as `<bundle>/Contents/MacOS/<CFBundleExecutable>`, in a session
// of its own with its output not tied to ours. Under X11 a process has finished launching
// when the window manager lists a window of its (mapped or minimised), and a polite quit
// is WM_DELETE_WINDOW to each of its windows that is not a dialog (a dialog would take it
// as "cancel"). Without an X display every process counts as launched and the polite quit
// is SIGTERM. Nothing here ever kills a program.
class ProceseLinux final : public Procese {
public:
    QString deschide(const QString& aplicatie, const QString& fisier) override;
    bool aLansat(qint64 pid) override;
    void cereInchiderea(qint64 pid) override;
    bool sAIncheiat(qint64 pid) override;
};

} // namespace Platforma::Linux
