/*
 * Resolves the program's colours against the desktop appearance at each call, builds its fonts and
 * draws its two shared widgets. Code that stores a colour in a palette has to run again when the
 * appearance changes, so the palette helpers apply themselves once and then register the same
 * lambda for later changes. The button reads its colours while painting and needs only a repaint.
 * The shortened label handles no colours: it keeps the full text apart from the shown one and
 * recomputes the latter on each resize.
 */
#include "Ui/Tema.h"

#include "Platforma/Aspect.h"
#include "Platforma/Platforma.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace Tema {

namespace {

QColor dupaAspect(QRgb luminos, QRgb intunecat_) {
    // The literals carry no alpha byte; fromRgb ignores alpha and yields an opaque colour.
    return QColor::fromRgb(intunecat() ? intunecat_ : luminos);
}

} // namespace

bool intunecat() {
    const auto& aspect = Platforma::actuala().aspect;
    return aspect && aspect->intunecat();
}

QColor fundal() {
    return dupaAspect(0xF5F3EE, 0x1F1E1C);
}
QColor fundalNS() {
    return fundal();
}
QColor text() {
    return dupaAspect(0x24221E, 0xECEAE4);
}
QColor stins() {
    return dupaAspect(0x6B675F, 0xA29E95);
}
QColor linie() {
    return dupaAspect(0xE2DED5, 0x3A3833);
}
QColor accent() {
    return dupaAspect(0x2B4C8C, 0x8FB0FF);
}
QColor verde() {
    return dupaAspect(0x2E7D32, 0x81C784);
}
QColor rosu() {
    return dupaAspect(0xB3261E, 0xF2B8B5);
}

void laSchimbare(QObject* context, std::function<void()> f) {
    // With no appearance object nothing is connected and `f` is never called; `intunecat` then
    // stays false too.
    if (const auto& aspect = Platforma::actuala().aspect)
        QObject::connect(aspect.get(), &Platforma::Aspect::schimbat, context, std::move(f));
}

void aplica(QWidget* w) {
    // The captured pointer stays valid for every call, since `w` is also the connection's context
    // and Qt drops the connection when it is destroyed.
    const auto pune = [w] {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, fundalNS());
        p.setColor(QPalette::WindowText, text());
        p.setColor(QPalette::Text, text());
        // Fields, lists and scroll bars too: the style's light defaults would hold light text.
        p.setColor(QPalette::Base, fundal());
        p.setColor(QPalette::AlternateBase, fundal());
        p.setColor(QPalette::PlaceholderText, stins());
        p.setColor(QPalette::Button, fundal());
        p.setColor(QPalette::ButtonText, text());
        w->setPalette(p);
        w->setAutoFillBackground(true);
    };
    pune();
    laSchimbare(w, pune);
}

QFont font(qreal px, QFont::Weight greutate) {
    QFont f = QGuiApplication::font();
    const QScreen* ecran = QGuiApplication::primaryScreen();
    const qreal dpi = ecran ? ecran->logicalDotsPerInchY() : 96.0;
    // Points, because Qt's pixel size is an integer: 12.5 px at 96 dpi becomes 9.375 pt.
    f.setPointSizeF(px * 72.0 / dpi);
    f.setWeight(greutate);
    return f;
}

QFont fontSerif(qreal px) {
    QFont f = font(px);
    f.setFamilies({QStringLiteral("serif")});
    f.setStyleHint(QFont::Serif);
    return f;
}

// Shares two palette roles with `aplica`, so on a widget that gets both, the later call wins, at
// first and after each change.
void stinge(QWidget* w) {
    const auto pune = [w] {
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, stins());
        p.setColor(QPalette::ButtonText, stins());
        w->setPalette(p);
    };
    pune();
    laSchimbare(w, pune);
}

} // namespace Tema

ButonKolvi::ButonKolvi(const QString& text, bool principal, QWidget* parinte)
    : QPushButton(text, parinte), principal_(principal) {
    setFont(Tema::font(12.5, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Tema::laSchimbare(this, [this] { update(); });
}

void ButonKolvi::setPrincipal(bool principal) {
    if (principal == principal_)
        return;
    principal_ = principal;
    // The size does not depend on this flag, so a repaint is enough.
    update();
}

QSize ButonKolvi::sizeHint() const {
    const QFontMetrics m(font());
    const int simbol = icon().isNull() ? 0 : iconSize().width() + distantaSimbol;
    return {simbol + m.horizontalAdvance(text()) + 2 * 12, m.height() + 2 * 6};
}

void ButonKolvi::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool apasat = isDown();
    // Multiplies with the fill's own alpha: a disabled secondary button is filled at 0.45 × 0.6 =
    // 0.27.
    p.setOpacity(!isEnabled() ? 0.45 : apasat ? 0.85 : 1.0);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fond = principal_ ? Tema::accent() : Tema::linie();
    if (!principal_ && !apasat)
        fond.setAlphaF(0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(fond);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(principal_ ? QColor(Qt::white) : Tema::text());
    p.setFont(font());
    if (icon().isNull()) {
        p.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    // The symbol and the label, centred together.
    const QSize s = iconSize();
    const int latime = s.width() + distantaSimbol + QFontMetrics(font()).horizontalAdvance(text());
    // Matches `sizeHint`: a 16 px icon and a 50 px label give a width of 96, `latime` 72 and x =
    // 12, the inset.
    const int x = (width() - latime) / 2;
    icon().paint(&p, QRect(QPoint(x, (height() - s.height()) / 2), s));
    p.drawText(QRect(x + s.width() + distantaSimbol, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

EtichetaScurtata::EtichetaScurtata(Qt::TextElideMode m, QWidget* parinte) : QLabel(parinte), mod(m) {
    // Its texts come from the service, file names or the user: never read as markup.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void EtichetaScurtata::puneText(const QString& text) {
    if (text == complet)
        return;
    complet = text;
    setAccessibleName(text);
    // The hint follows the full text, so layouts must hear of a change even when the shortened
    // text looks the same.
    updateGeometry();
    scurteaza();
}

QSize EtichetaScurtata::sizeHint() const {
    const QMargins m = contentsMargins();
    // Measures the full text; measuring the shown one would keep a shortened label from asking for
    // its room back.
    return {fontMetrics().horizontalAdvance(complet) + m.left() + m.right(),
            fontMetrics().height() + m.top() + m.bottom()};
}

QSize EtichetaScurtata::minimumSizeHint() const {
    // Zero width lets a layout squeeze the label below its text, which is when shortening takes
    // over.
    return {0, sizeHint().height()};
}

void EtichetaScurtata::resizeEvent(QResizeEvent* eveniment) {
    QLabel::resizeEvent(eveniment);
    scurteaza();
}

void EtichetaScurtata::scurteaza() {
    const QString scurt = fontMetrics().elidedText(complet, mod, contentsRect().width());
    setText(scurt);
    setToolTip(scurt == complet ? QString() : complet);
}
