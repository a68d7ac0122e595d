#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "Ui/CasetaText.h"

class ButonKolvi;
class QLabel;
class Rotita;
class Miniatura;

// What the quick question panel shows: the question being typed, whether the screen goes
// with it and how its capture is doing. Main thread only; every change is announced.
class StareRapida final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& text() const { return text_; }
    bool cuEcran() const { return cuEcran_; }
    bool seCaptureaza() const { return seCaptureaza_; }
    const std::optional<QImage>& miniatura() const { return miniatura_; }
    const QString& motivCaptura() const { return motivCaptura_; }
    bool capturaPosibila() const { return capturaPosibila_; }
    int focus() const { return focus_; }

    void puneText(const QString& v) { pune(text_, v); }
    void puneCuEcran(bool v) { pune(cuEcran_, v); }
    void puneSeCaptureaza(bool v) { pune(seCaptureaza_, v); }
    void puneMiniatura(const std::optional<QImage>& v);
    void puneMotivCaptura(const QString& v) { pune(motivCaptura_, v); }
    void puneCapturaPosibila(bool v) { pune(capturaPosibila_, v); }
    // Asks the text box for the keyboard focus.
    void cereFocus() { pune(focus_, focus_ + 1); }

    // Empties the question and forgets the capture; the focus counter and whether a capture
    // is possible stay.
    void reset();

signals:
    void schimbata();

private:
    template <typename T> void pune(T& camp, const T& valoare) {
        if (camp == valoare)
            return;
        camp = valoare;
        emit schimbata();
    }

    QString text_;
    bool cuEcran_ = false;
    bool seCaptureaza_ = false;
    std::optional<QImage> miniatura_;
    QString motivCaptura_;
    bool capturaPosibila_ = true;
    int focus_ = 0;
};

// The panel's content: the brand image and the text box, then the screen button, the
// capture's thumbnail, progress or reason, and the keys' hint. Follows `s`.
class VedereRapida final : public QWidget {
    Q_OBJECT
public:
    VedereRapida(StareRapida& s, QPixmap bara, std::function<void()> trimite, std::function<void()> inchide,
                 std::function<void()> cuEcran, QWidget* parinte = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // The text box's value for the current state.
    CasetaText caseta();
    void actualizeaza();

    StareRapida& s;
    std::function<void()> trimite;
    std::function<void()> inchide;
    Coordonator* coordonator;
    ButonKolvi* ecran;
    Miniatura* miniatura;
    Rotita* rotita;
    QLabel* motiv;
};

// The floating panel: no frame, above other windows, takes the keyboard, hides when
// another window becomes active or on Escape, and moves by its background. Never closed,
// only hidden.
class PanouRapid final : public QWidget {
    Q_OBJECT
public:
    explicit PanouRapid(VedereRapida* vedere);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QPoint apucat{-1, -1}; // where a drag the window manager would not take started, relative to the panel
};
