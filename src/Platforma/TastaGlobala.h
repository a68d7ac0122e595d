#pragma once

#include <QObject>
#include <QString>

namespace Platforma {

// Control+Alt+Space held for this program system-wide, whichever application is in front.
class TastaGlobala : public QObject {
    Q_OBJECT
public:
    // What taking the combination gave: held, or the system's error code (`cod` one of the
    // negative values below: the session cannot offer the combination).
    struct Rezultat {
        bool luata;
        int cod;
        // Why it could not be taken, in the desktop's terms, when the code does not say it.
        QString motiv{};
        // The trigger the desktop gave, as it describes it, when it handed the choice to
        // itself or the user (a portal); empty for the combination itself.
        QString declansator{};
    };
    static constexpr int faraSesiune = -1; // no such facility
    static constexpr int faraSpace = -2;   // the keyboard has no Space key
    static constexpr int faraAlt = -3;     // no modifier holds an Alt key

    // Takes the combination (once is enough; a further call tries again).
    virtual Rezultat ia() = 0;

signals:
    // One per press, on the main thread; a key held down is one press.
    void apasata();
};

} // namespace Platforma
