#pragma once

#include <QObject>

namespace Platforma {

// The desktop's area for status icons (the system tray). The program's icon can be made
// only once a host for it runs: the protocol is chosen when the icon is first made.
class Tava : public QObject {
    Q_OBJECT
public:
    virtual bool gazdaPrezenta() const = 0;

signals:
    // A host appeared where there was none.
    void gazdaAparuta();
};

} // namespace Platforma
