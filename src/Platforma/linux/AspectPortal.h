#pragma once

#include "Platforma/Aspect.h"

class QDBusMessage;

namespace Platforma::Linux {

// The appearance from the desktop portal's "org.freedesktop.appearance" "color-scheme"
// (0 no preference, 1 prefer dark, 2 prefer light) and its SettingChanged signal, on the
// session bus. Read without waiting: the portal may be started on demand. Where no portal
// answers, the application palette's lightness decides, and its changes are followed.
class AspectPortal final : public Aspect {
    Q_OBJECT
public:
    AspectPortal();
    bool intunecat() const override { return intunecat_; }

protected:
    bool eventFilter(QObject* obiect, QEvent* eveniment) override;

private slots:
    void setareSchimbata(const QDBusMessage& mesaj);

private:
    void dePortal();
    void pune(bool intunecat);
    static bool paletaIntunecata();

    bool intunecat_;
    bool dinPortal = false;
};

} // namespace Platforma::Linux
