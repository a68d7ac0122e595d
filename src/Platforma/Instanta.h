#pragma once

#include <QObject>
#include <QStringList>

namespace Platforma {

// What became of a start: the only instance goes on; a request handed to the running one,
// or a running one that holds the lock but does not answer, ends this process.
enum class Preluare { Singura, Predata, Ocupata };

// The option that asks for the quick question, in the running program or in one it starts.
inline constexpr char optiuneIntrebareRapida[] = "--intrebare-rapida";

// The requests the desktop makes of a running program: open it again, open an address of
// its own scheme (the pairing callback), or open the quick question (a launcher's action or
// a desktop shortcut running `kolvi-ai --intrebare-rapida`).
class Instanta : public QObject {
    Q_OBJECT
public:
    // Called once at start with the command line.
    virtual Preluare preia(const QStringList& argumente) = 0;

signals:
    void redeschidere();
    void adresa(const QString& text);
    void intrebareRapida();
};

} // namespace Platforma
