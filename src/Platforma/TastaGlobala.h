#pragma once

#include <QObject>

namespace Platforma {

// Control+Alt+Space held for this program system-wide, whichever application is in front.
class TastaGlobala : public QObject {
    Q_OBJECT
public:
    // What taking the combination gave: held, or the system's error code (`cod` -1: the
    // session offers no such facility).
    struct Rezultat {
        bool luata;
        int cod;
    };

    // Takes the combination (once is enough; a further call tries again).
    virtual Rezultat ia() = 0;

signals:
    // One per press, on the main thread; a key held down is one press.
    void apasata();
};

} // namespace Platforma
