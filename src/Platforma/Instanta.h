#pragma once

#include <QObject>
#include <QStringList>

namespace Platforma {

// What became of a start: the only instance goes on; a request handed to the running one,
// or a running one that holds the lock but does not answer, ends this process.
enum class Preluare { Singura, Predata, Ocupata };

// The requests the desktop makes of a running program: open it again, or open an
// address of its own scheme (the pairing callback).
class Instanta : public QObject {
    Q_OBJECT
public:
    // Called once at start with the command line.
    virtual Preluare preia(const QStringList& argumente) = 0;

signals:
    void redeschidere();
    void adresa(const QString& text);
};

} // namespace Platforma
