#pragma once

#include <QObject>
#include <QStringList>

namespace Platforma {

// The requests the desktop makes of a running program: open it again, or open an
// address of its own scheme (the pairing callback).
class Instanta : public QObject {
    Q_OBJECT
public:
    // Called once at start with the command line. True: this process is the program's
    // only instance and goes on. False: another instance is running and took the
    // request over; this process ends.
    virtual bool preia(const QStringList& argumente) = 0;

signals:
    void redeschidere();
    void adresa(const QString& text);
};

} // namespace Platforma
