#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPushButton>

#include <functional>

// The palette every surface of the program shares. Each colour is resolved when it is
// asked for, against the desktop's current light or dark appearance, so a surface that
// repaints on `laSchimbare` follows a switch at once.
namespace Tema {

// The desktop prefers dark (light when it says nothing, or no appearance service runs).
bool intunecat();

QColor fundal();   // windows and the quick question panel
QColor fundalNS(); // the same, for window-level backgrounds (main window, chat view)
QColor text();     // default text; the secondary button's label
QColor stins();    // muted text
QColor linie();    // outlines, dividers; list rows at 0.35; the secondary button at 0.6
QColor accent();   // the principal button
QColor verde();    // positive states
QColor rosu();     // error texts

// Calls `f` whenever the appearance changes, while `context` lives.
void laSchimbare(QObject* context, std::function<void()> f);

// The window background and text colours on `w`'s palette, fields and buttons of the style
// included, kept up to date.
void aplica(QWidget* w);

// The system font at `px` logical pixels (sizes may be fractional) and `greutate`.
QFont font(qreal px, QFont::Weight greutate = QFont::Normal);
// The system's serif design at `px` logical pixels, regular weight.
QFont fontSerif(qreal px);

// `w`'s text in the muted colour, kept up to date.
void stinge(QWidget* w);

} // namespace Tema

// The program's button: a capsule, label 12.5 medium, inset 12 left and right, 6 top and
// bottom. Principal: white on `Tema::accent`. Secondary: `Tema::text` on `Tema::linie` at
// 0.6, full while pressed. The whole button at 0.85 while pressed; at 0.45 when disabled.
// An icon, when set, is drawn before the label.
class ButonKolvi : public QPushButton {
    Q_OBJECT
public:
    explicit ButonKolvi(const QString& text, bool principal = false, QWidget* parinte = nullptr);

    bool principal() const { return principal_; }
    void setPrincipal(bool principal);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* eveniment) override;

private:
    static constexpr int distantaSimbol = 6;
    bool principal_;
};

// A one-line plain text that is shortened with an ellipsis where it does not fit; the whole
// text stays its accessible name and, when shortened, its tooltip.
class EtichetaScurtata : public QLabel {
    Q_OBJECT
public:
    explicit EtichetaScurtata(Qt::TextElideMode mod, QWidget* parinte = nullptr);

    void puneText(const QString& text);
    const QString& textComplet() const { return complet; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* eveniment) override;

private:
    void scurteaza();

    Qt::TextElideMode mod;
    QString complet;
};
