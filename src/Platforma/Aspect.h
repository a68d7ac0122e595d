#pragma once

#include <QObject>

namespace Platforma {

// The desktop's light or dark appearance, as the user chose it.
class Aspect : public QObject {
    Q_OBJECT
public:
    // True exactly when the desktop prefers dark; no preference or not known is light.
    virtual bool intunecat() const = 0;

signals:
    // The appearance changed; surfaces that follow it repaint.
    void schimbat();
};

} // namespace Platforma
