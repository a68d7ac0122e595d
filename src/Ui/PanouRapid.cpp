/*
 * Shows the quick question panel and keeps it in step with one shared `StareRapida`. A setter that
 * changes the state emits `schimbata`, and `VedereRapida::actualizeaza` then sets the text box,
 * button, thumbnail, wheel and reason again from the whole state. User input goes the other way:
 * typed text is written into the state, while the screen button only calls the callback it was
 * given. `PanouRapid` is the window around that view and handles its outline, dragging and hiding.
 */
#include "Ui/PanouRapid.h"

#include "Ui/CasetaText.h"
#include "Ui/Tema.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>

namespace {

const QString eticheta = QStringLiteral("Adaugă ecranul");
const QString etichetaPornit = QStringLiteral("Cu ecranul");

// The panel's outline, also its shape on screen.
QPainterPath contur(const QRectF& r) {
    QPainterPath p;
    p.addRoundedRect(r, 16, 16);
    return p;
}

// `imagine` scaled to a `latura` square, cropped to a circle.
QPixmap cerc(const QPixmap& imagine, int latura, qreal dpr) {
    // The pixmap is sized in device pixels but painted in logical ones: a side of 22 at ratio 2
    // gives 44 x 44 pixels, still drawn as 0 to 22. The ratio must be set before the painter
    // opens.
    QPixmap rezultat(QSize(latura, latura) * dpr);
    rezultat.setDevicePixelRatio(dpr);
    rezultat.fill(Qt::transparent);
    QPainter p(&rezultat);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath rotund;
    rotund.addEllipse(QRectF(0, 0, latura, latura));
    p.setClipPath(rotund);
    p.drawPixmap(QRect(0, 0, latura, latura), imagine);
    return rezultat;
}

// The screen button's symbol: a rectangle with a tick while the screen goes along, a
// dashed one while it does not, drawn in the label's colour.
QIcon simbol(bool bifat, const QColor& culoare, qreal dpr) {
    const QSize marime(14, 11);
    QPixmap pm(marime * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen creion(culoare, 1.3);
    // Dash lengths count in pen widths, so at 1.3 wide this is 2.6 drawn and about 2.1 left open.
    if (!bifat)
        creion.setDashPattern({2.0, 1.6});
    p.setPen(creion);
    // Inset by half the pen's 1.3, so the stroke ends exactly at the icon's edge instead of being
    // cut.
    p.drawRoundedRect(QRectF(0.65, 0.65, marime.width() - 1.3, marime.height() - 1.3), 2, 2);
    if (bifat) {
        p.setPen(QPen(culoare, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4, 5.6), QPointF(6.2, 7.8), QPointF(10.2, 3.4)}));
    }
    return QIcon(pm);
}

} // namespace

// The capture's thumbnail: 34 high, its width by the picture's proportions, with rounded
// corners and an outline.
class Miniatura final : public QWidget {
public:
    using QWidget::QWidget;

    void puneImagine(const std::optional<QImage>& imagine) {
        // The cache key identifies the picture without comparing pixels, 0 standing for none.
        // Every state change, each typed letter included, comes through here, and only a new key
        // pays for the smooth rescaling.
        const qint64 cheie = imagine ? imagine->cacheKey() : 0;
        if (cheie == cheieImagine)
            return;
        cheieImagine = cheie;
        const qreal dpr = devicePixelRatioF();
        poza = imagine && !imagine->isNull() ? QPixmap::fromImage(imagine->scaledToHeight(
                                                   qRound(inaltime * dpr), Qt::SmoothTransformation))
                                             : QPixmap();
        poza.setDevicePixelRatio(dpr);
        updateGeometry();
        update();
    }

    QSize sizeHint() const override {
        if (poza.isNull())
            return {0, inaltime};
        // A 1920 x 1080 capture comes out about 60 wide. Anything wider than 136 is held there and
        // squeezed by `paintEvent`, which fills the whole widget with the picture.
        return {std::min(qRound(poza.deviceIndependentSize().width()), 4 * inaltime), inaltime};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath rotunjit;
        rotunjit.addRoundedRect(r, 4, 4);
        p.save();
        p.setClipPath(rotunjit);
        p.drawPixmap(rect(), poza);
        // Drops the clip before the outline is drawn, otherwise the outer half of the line would
        // be cut away.
        p.restore();
        p.setPen(QPen(Tema::linie(), 1));
        p.drawPath(rotunjit);
    }

private:
    static constexpr int inaltime = 34;
    QPixmap poza;
    qint64 cheieImagine = 0;
};

// A small turning arc while the screen is being captured.
class Rotita final : public QWidget {
public:
    explicit Rotita(QWidget* parinte = nullptr) : QWidget(parinte) {
        setFixedSize(16, 16);
        ceas.setInterval(60);
        connect(&ceas, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees, 60 ms apart, make one turn in 720 ms.
            unghi = (unghi + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the wheel is shown, so a hidden panel causes no repaints.
    void showEvent(QShowEvent*) override { ceas.start(); }
    void hideEvent(QHideEvent*) override { ceas.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Tema::stins(), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, counterclockwise; the negated start makes the
        // wheel turn clockwise.
        p.drawArc(QRectF(2, 2, 12, 12), -unghi * 16, 270 * 16);
    }

private:
    QTimer ceas;
    int unghi = 0;
};

// Does not go through `pune`, whose `==` would compare two captures pixel by pixel. Only empty
// over empty stays silent; any picture is announced, even the same one again.
void StareRapida::puneMiniatura(const std::optional<QImage>& v) {
    if (!v && !miniatura_)
        return;
    miniatura_ = v;
    emit schimbata();
}

// Writes the fields directly, so listeners get a single signal and never see a half-cleared state.
void StareRapida::reset() {
    text_.clear();
    cuEcran_ = false;
    seCaptureaza_ = false;
    miniatura_.reset();
    motivCaptura_.clear();
    emit schimbata();
}

// `stare` is kept by reference and must outlive the view.
VedereRapida::VedereRapida(StareRapida& stare, QPixmap bara, std::function<void()> trimite_,
                           std::function<void()> inchide_, std::function<void()> cuEcran, QWidget* parinte)
    : QWidget(parinte), s(stare), trimite(std::move(trimite_)), inchide(std::move(inchide_)) {
    setFixedWidth(640);
    auto* stiva = new QVBoxLayout(this);
    stiva->setContentsMargins(14, 14, 14, 14);
    stiva->setSpacing(10);

    auto* rand1 = new QHBoxLayout;
    rand1->setSpacing(10);
    auto* imagine = new QLabel(this);
    imagine->setPixmap(cerc(bara, 22, devicePixelRatioF()));
    imagine->setContentsMargins(0, 3, 0, 0);
    imagine->setAccessibleName(QStringLiteral("Kolvi-ai"));
    rand1->addWidget(imagine, 0, Qt::AlignTop);
    // The method `caseta()` has to be called here, because the local variable declared next hides
    // its name.
    coordonator = new Coordonator(caseta(), this);
    TextRapid* caseta = coordonator->creeaza(this);
    caseta->setFixedHeight(72);
    rand1->addWidget(caseta, 1, Qt::AlignTop);
    stiva->addLayout(rand1);

    auto* rand2 = new QHBoxLayout;
    rand2->setSpacing(10);
    ecran = new ButonKolvi(eticheta, false, this);
    ecran->setCheckable(true);
    ecran->setIconSize(QSize(14, 11));
    // The keyboard stays with the question while the button is clicked.
    ecran->setFocusPolicy(Qt::NoFocus);
    // `toggled`, not `clicked`: a screen reader's toggle action changes only the checked state.
    // The update's own setChecked matches the state already and changes nothing.
    connect(ecran, &QPushButton::toggled, this, [this, cuEcran = std::move(cuEcran)](bool pornit) {
        // When `reset()` unchecks the button, `toggled(false)` arrives with the state already
        // false, so the callback stays quiet. A click arrives before the state has changed and
        // gets through.
        if (pornit != s.cuEcran())
            cuEcran();
    });
    rand2->addWidget(ecran, 0, Qt::AlignVCenter);
    miniatura = new Miniatura(this);
    rand2->addWidget(miniatura, 0, Qt::AlignVCenter);
    rotita = new Rotita(this);
    rand2->addWidget(rotita, 0, Qt::AlignVCenter);
    motiv = new QLabel(this);
    motiv->setFont(Tema::font(11.5));
    motiv->setWordWrap(true);
    motiv->setMaximumHeight(2 * QFontMetrics(motiv->font()).lineSpacing());
    rand2->addWidget(motiv, 1, Qt::AlignVCenter);
    // With the reason label hidden, this spacer takes the free width and keeps the hint at the
    // right.
    rand2->addStretch(0);
    auto* indiciu = new QLabel(QStringLiteral("↩ trimite · ⇧↩ rând nou · esc"), this);
    indiciu->setFont(Tema::font(11));
    Tema::stinge(indiciu);
    rand2->addWidget(indiciu, 0, Qt::AlignVCenter);
    stiva->addLayout(rand2);

    connect(&s, &StareRapida::schimbata, this, &VedereRapida::actualizeaza);
    Tema::laSchimbare(this, [this] {
        actualizeaza();
        update();
    });
    // The signal reports only later changes, so the first fill is done by hand, once every widget
    // exists.
    actualizeaza();
}

CasetaText VedereRapida::caseta() {
    return CasetaText{.text = s.text(),
                      .scrieText = [this](const QString& t) { s.puneText(t); },
                      .focus = s.focus(),
                      .placeholder = QStringLiteral("Întreabă Kolvi-ai…"),
                      .trimite = trimite,
                      .inchide = inchide};
}

void VedereRapida::actualizeaza() {
    coordonator->actualizeaza(caseta());

    const bool pornit = s.cuEcran();
    ecran->setText(pornit ? etichetaPornit : eticheta);
    ecran->setIcon(simbol(pornit, pornit ? QColor(Qt::white) : Tema::text(), devicePixelRatioF()));
    ecran->setPrincipal(pornit);
    ecran->setChecked(pornit);
    ecran->setEnabled(s.capturaPosibila());
    ecran->setToolTip(s.capturaPosibila()
                          ? QStringLiteral("Trimite și captura ecranului (fără ferestrele Kolvi-ai)")
                          : QStringLiteral("Captura ecranului cere o sesiune grafică X11."));
    ecran->updateGeometry();

    // Beside the button while it is on, the first that applies.
    const bool cuMiniatura = pornit && s.miniatura().has_value();
    // A thumbnail wins even while another capture runs, and the wheel hides an older reason. With
    // the button off, none of the three shows, whatever the state holds.
    const bool cuRotita = pornit && !cuMiniatura && s.seCaptureaza();
    const bool cuMotiv = pornit && !cuMiniatura && !cuRotita && !s.motivCaptura().isEmpty();
    miniatura->puneImagine(s.miniatura());
    miniatura->setVisible(cuMiniatura);
    rotita->setVisible(cuRotita);
    motiv->setText(s.motivCaptura());
    QPalette p = motiv->palette();
    p.setColor(QPalette::WindowText, Tema::rosu());
    motiv->setPalette(p);
    motiv->setVisible(cuMotiv);
}

void VedereRapida::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Tema::linie(), 1));
    p.setBrush(Tema::fundal());
    p.drawPath(contur(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
}

PanouRapid::PanouRapid(VedereRapida* vedere)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Kolvi-ai"));
    Tema::aplica(this);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(vedere);
    const QSize dorit = vedere->sizeHint();
    // The height is measured once, from the finished view: a hint of 100 gives 120, one of 160
    // stays, and an empty hint gives 150.
    setFixedSize(640, dorit.width() > 0 ? std::max(120, dorit.height()) : 150);
}

bool PanouRapid::event(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate && isVisible())
        hide();

    return QWidget::event(e);
}

void PanouRapid::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(e);
}

void PanouRapid::mousePressEvent(QMouseEvent* e) {
    // Forgets the previous grab, so a press that starts no manual drag cannot move the panel from
    // an old point.
    apucat = QPoint(-1, -1);
    if (e->button() != Qt::LeftButton)
        return;
    // The window manager is asked to do the move first; the grab point is kept only if it declines
    // or there is no native window yet.
    if (!windowHandle() || !windowHandle()->startSystemMove())
        apucat = e->position().toPoint();
}

void PanouRapid::mouseMoveEvent(QMouseEvent* e) {
    // Grabbed at (30, 10) with the pointer now at (500, 300), the panel's corner goes to (470,
    // 290).
    if ((e->buttons() & Qt::LeftButton) && apucat != QPoint(-1, -1))
        move(e->globalPosition().toPoint() - apucat);
}

// Without a compositor a translucent window paints its corners black: the window's own
// shape cuts them instead.
void PanouRapid::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    setMask(QRegion(contur(QRectF(rect())).toFillPolygon().toPolygon()));
}
