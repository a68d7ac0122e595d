#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

// Another program's windows as a screen reader finds them over the accessibility bus
// (AT-SPI): the controls by name and role, and pressing them. Blocking D-Bus calls: never
// point it at the calling process itself.
namespace Accesibilitate {

// Tells the session's programs that an assistive technology runs (what a screen reader
// sets), so toolkits that start afterwards publish their controls.
bool activeaza(bool activa);

struct Control {
    QString nume;
    QString rol;        // AT-SPI role name: "push button", "label", "frame", …
    bool vizibil;       // showing on screen
    bool activ;         // enabled
    QRect cadru;        // on the screen
    bool bifat = false; // checked (a check box or a toggle button that is on)
    bool focalizat = false; // has the keyboard
};

// Every control of the program with process id `pid` (its own and those of its child
// processes: the main window runs in one), depth first, without the inside of web documents.
// Empty while the program has not published itself yet.
QList<Control> controale(qint64 pid);

// The first showing control named `nume` (and of role `rol`, when given).
std::optional<Control> gaseste(qint64 pid, const QString& nume, const QString& rol = {});

// Runs the first action ("press", "click") of the showing control named `nume`; false when
// there is no such control or it has no action.
bool apasa(qint64 pid, const QString& nume);

// Popup menus are not among an application's children: a screen reader finds them through
// the focus moving onto their items. After `urmaresteFocalizarea`, the items of the menu
// (or other container) holding the last control of `pid` that took the focus.
void urmaresteFocalizarea();
QList<Control> fratiiFocalizatului(qint64 pid);
// Runs the first action of the item named `nume` beside the focused one.
bool apasaFrate(qint64 pid, const QString& nume);

// One line per control, for a failed expectation's message.
QString descriere(const QList<Control>& controale);

} // namespace Accesibilitate
