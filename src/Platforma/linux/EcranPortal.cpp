/*
 * Answers capture requests where only the desktop may picture the screen. afisaj hides this
 * program's windows if asked, takes the portal's full picture, shows the windows again and cuts
 * out the wanted display; listing and capturing single windows is passed to `x11`, or fails with a
 * text when there is none. A display's id is its index in QGuiApplication::screens(), so it holds
 * only while that list stays the same.
 */
#include "Platforma/linux/EcranPortal.h"

#include "Platforma/linux/Portal.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <QWindow>

#include <optional>

namespace Platforma::Linux {

namespace {

// How long the compositor gets to take hidden windows off the screen before the picture.
constexpr unsigned long pauzaAscunderiiMs = 200;

// Runs `f` on the user-interface thread and waits for its value.
template <typename F> auto peFirulInterfetei(F f) {
    // On the interface thread itself a blocking queued call would wait for itself for ever, so `f`
    // runs directly. From another thread the call returns only once the interface's event loop has
    // run `f`.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        return f();
    decltype(f()) valoare{};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { valoare = f(); }, Qt::BlockingQueuedConnection);
    return valoare;
}

template <typename T> Incercare<T> eroare(const QString& text) {
    return {.valoare = std::nullopt, .eroare = text};
}

// The desktop's picture of the whole screen, the file it wrote removed.
Incercare<QImage> capturaPortal(std::chrono::milliseconds rabdare) {
    const Portal::Raspuns r = Portal::cere(QStringLiteral("org.freedesktop.portal.Screenshot"),
                                           QStringLiteral("Screenshot"), {QString()},
                                           {{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}},
                                           rabdare);
    if (!r.cod)
        return eroare<QImage>(QStringLiteral("portalul de captura: ") + r.eroare);
    if (*r.cod == 1)
        return eroare<QImage>(QStringLiteral("captura refuzata de utilizator (portal)"));
    if (*r.cod != 0)
        return eroare<QImage>(QStringLiteral("captura refuzata de desktop (portal, raspuns %1)").arg(*r.cod));
    // toLocalFile is empty for an address that is not a local file, so such an answer fails just
    // below.
    const QString fisier = QUrl(r.rezultate.value(QStringLiteral("uri")).toString()).toLocalFile();
    if (fisier.isEmpty())
        return eroare<QImage>(QStringLiteral("portalul de captura n-a dat un fisier"));
    // The constructor reads and decodes the whole file, so it can be removed at once. The null
    // test waits until after the removal, so that an undecodable file is removed too.
    QImage imagine(fisier);
    // The picture was taken for this program alone; the desktop's copy is not the user's.
    QFile::remove(fisier);
    if (imagine.isNull())
        return eroare<QImage>(QStringLiteral("portalul de captura a dat un fisier care nu e imagine"));
    return {.valoare = imagine, .eroare = QString()};
}

// Hides this program's windows that show; `arataDinNou` brings them back.
QList<QPointer<QWindow>> ascundeProprii() {
    return peFirulInterfetei([] {
        QList<QPointer<QWindow>> ascunse;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->type() != Qt::ToolTip) {
                // The QPointer turns null if the window is destroyed while hidden, and arataDinNou
                // then skips it.
                ascunse << w;
                w->hide();
            }
        return ascunse;
    });
}

void arataDinNou(const QList<QPointer<QWindow>>& ferestre) {
    peFirulInterfetei([&] {
        for (const auto& w : ferestre)
            if (w)
                w->show();
        // peFirulInterfetei stores what the callable returns, so it needs a value; nobody reads
        // this one.
        return true;
    });
}

struct Geometrie {
    QRect afisaj; // the display, in points
    QRect tot;    // every display together
};

std::optional<Geometrie> geometrie(quint32 id) {
    return peFirulInterfetei([id]() -> std::optional<Geometrie> {
        const QList<QScreen*> ecrane = QGuiApplication::screens();
        if (id >= static_cast<quint32>(ecrane.size()))
            return std::nullopt;
        // Uniting with an empty rectangle gives the other one. Screens of 1920x1080 at (0, 0) and
        // 2560x1440 at (1920, 0) make 4480x1440.
        QRect tot;
        for (const QScreen* s : ecrane)
            tot = tot.united(s->geometry());
        return Geometrie{ecrane[static_cast<qsizetype>(id)]->geometry(), tot};
    });
}

} // namespace

EcranPortal::EcranPortal(std::shared_ptr<Ecran> x, std::chrono::milliseconds r) : x11(std::move(x)), rabdare(r) {}

bool EcranPortal::disponibil() {
    return Portal::prezent();
}

EcranSubCursor EcranPortal::subCursor() {
    // No hop to the interface thread here, unlike in the methods that use peFirulInterfetei: the
    // caller must already be on it.
    QScreen* s = QGuiApplication::screenAt(QCursor::pos());
    if (!s)
        s = QGuiApplication::primaryScreen();
    if (!s)
        return {.numar = std::nullopt, .marime = QSizeF(), .scala = 1};
    return {.numar = static_cast<quint32>(QGuiApplication::screens().indexOf(s)),
            .marime = QSizeF(s->geometry().size()),
            .scala = s->devicePixelRatio()};
}

Incercare<QList<FereastraCaptura>> EcranPortal::ferestre() {
    if (!x11)
        return eroare<QList<FereastraCaptura>>(
            QStringLiteral("sesiunea Wayland nu are un afisaj X11; ferestrele altor programe nu se pot citi"));
    return x11->ferestre();
}

Incercare<QList<Afisaj>> EcranPortal::afisaje() {
    return {.valoare = peFirulInterfetei([] {
                QList<Afisaj> lista;
                const QList<QScreen*> ecrane = QGuiApplication::screens();
                for (qsizetype i = 0; i < ecrane.size(); ++i)
                    lista.append({.id = static_cast<quint32>(i), .marime = ecrane[i]->geometry().size()});
                return lista;
            }),
            .eroare = QString()};
}

Incercare<QImage> EcranPortal::fereastra(quint32 id, QSize marime) {
    if (!x11)
        return eroare<QImage>(
            QStringLiteral("sesiunea Wayland nu are un afisaj X11; fereastra nu se poate captura singura"));
    return x11->fereastra(id, marime);
}

Incercare<QImage> EcranPortal::afisaj(quint32 id, qint64 faraPid, QSize marime) {
    const auto g = geometrie(id);
    // An empty `tot` would also make the scales below divide by zero.
    if (!g || g->tot.isEmpty())
        return eroare<QImage>(QStringLiteral("afisajul %1 nu mai exista").arg(id));
    QList<QPointer<QWindow>> ascunse;
    // For another process's pid nothing is hidden, and its windows stay in the picture.
    if (faraPid == QCoreApplication::applicationPid()) {
        ascunse = ascundeProprii();
        // Also for a window hidden just before the call (the quick question's panel).
        QThread::msleep(pauzaAscunderiiMs);
    }
    const auto poza = capturaPortal(rabdare);
    // Before the result is looked at, so that a refused or failed capture brings the windows back
    // too.
    arataDinNou(ascunse);
    if (!poza.valoare)
        return poza;
    // The picture holds every display; this one is cut out at the picture's own scale.
    const double fx = double(poza.valoare->width()) / g->tot.width();
    const double fy = double(poza.valoare->height()) / g->tot.height();
    // With `tot` 3840x1080 and a picture of 7680x2160, both scales are 2: a 1920x1080 display at x
    // 1920 is cut from pixel 3840, 3840x2160 large. Subtracting the corner of `tot` keeps this
    // right for screens left of or above the origin.
    const QRect taiat(qRound((g->afisaj.x() - g->tot.x()) * fx), qRound((g->afisaj.y() - g->tot.y()) * fy),
                      qRound(g->afisaj.width() * fx), qRound(g->afisaj.height() * fy));
    return {.valoare = poza.valoare->copy(taiat).scaled(marime, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
            .eroare = QString()};
}

} // namespace Platforma::Linux
