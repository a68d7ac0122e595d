#include "Platforma/linux/EcranPortal.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWindow>

#include <mutex>
#include <optional>

namespace Platforma::Linux {

namespace {

const QString serviciu = QStringLiteral("org.freedesktop.portal.Desktop");
const QString obiect = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interfataCerere = QStringLiteral("org.freedesktop.portal.Request");

// How long the compositor gets to take hidden windows off the screen before the picture.
constexpr unsigned long pauzaAscunderiiMs = 200;

// Runs `f` on the user-interface thread and waits for its value.
template <typename F> auto peFirulInterfetei(F f) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        return f();
    decltype(f()) valoare{};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { valoare = f(); }, Qt::BlockingQueuedConnection);
    return valoare;
}

// The answer of one portal request, awaited in the thread that made it.
class Raspuns final : public QObject {
    Q_OBJECT
public:
    std::optional<uint> cod;
    QVariantMap rezultate;
    QEventLoop bucla;

public slots:
    void primit(uint c, const QVariantMap& r) {
        cod = c;
        rezultate = r;
        bucla.quit();
    }
};

template <typename T> Incercare<T> eroare(const QString& text) {
    return {.valoare = std::nullopt, .eroare = text};
}

// The desktop's picture of the whole screen, the file it wrote removed.
Incercare<QImage> capturaPortal(std::chrono::milliseconds rabdare) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return eroare<QImage>(QStringLiteral("nu e nicio magistrala D-Bus a sesiunii"));
    // The request's object is known before the call, so its answer cannot be missed.
    const QString jeton = QStringLiteral("kolvi") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    QString expeditor = bus.baseService().mid(1);
    expeditor.replace(u'.', u'_');
    QString cerere = obiect + QStringLiteral("/request/") + expeditor + u'/' + jeton;
    Raspuns r;
    const auto asculta = [&](const QString& cale, bool da) {
        if (da)
            bus.connect(serviciu, cale, interfataCerere, QStringLiteral("Response"), &r,
                        SLOT(primit(uint, QVariantMap)));
        else
            bus.disconnect(serviciu, cale, interfataCerere, QStringLiteral("Response"), &r,
                           SLOT(primit(uint, QVariantMap)));
    };
    asculta(cerere, true);

    QDBusMessage apel = QDBusMessage::createMethodCall(serviciu, obiect, QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("Screenshot"));
    apel << QString()
         << QVariantMap{{QStringLiteral("handle_token"), jeton},
                        {QStringLiteral("interactive"), false},
                        {QStringLiteral("modal"), false}};
    const QDBusMessage pornit = bus.call(apel, QDBus::Block, static_cast<int>(rabdare.count()));
    if (pornit.type() != QDBusMessage::ReplyMessage) {
        asculta(cerere, false);
        return eroare<QImage>(QStringLiteral("portalul de captura: ") + pornit.errorName() + QStringLiteral(" ") +
                              pornit.errorMessage());
    }
    // A portal older than the handle tokens names its own request.
    if (const QString data = qvariant_cast<QDBusObjectPath>(pornit.arguments().value(0)).path();
        !data.isEmpty() && data != cerere) {
        asculta(cerere, false);
        cerere = data;
        asculta(cerere, true);
    }
    QTimer::singleShot(rabdare, &r.bucla, &QEventLoop::quit);
    if (!r.cod)
        r.bucla.exec();
    asculta(cerere, false);

    if (!r.cod) {
        bus.call(QDBusMessage::createMethodCall(serviciu, cerere, interfataCerere, QStringLiteral("Close")),
                 QDBus::NoBlock);
        return eroare<QImage>(QStringLiteral("portalul de captura n-a raspuns in %1 s").arg(rabdare.count() / 1000));
    }
    if (*r.cod == 1)
        return eroare<QImage>(QStringLiteral("captura refuzata de utilizator (portal)"));
    if (*r.cod != 0)
        return eroare<QImage>(QStringLiteral("captura refuzata de desktop (portal, raspuns %1)").arg(*r.cod));
    const QString fisier = QUrl(r.rezultate.value(QStringLiteral("uri")).toString()).toLocalFile();
    if (fisier.isEmpty())
        return eroare<QImage>(QStringLiteral("portalul de captura n-a dat un fisier"));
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
        QRect tot;
        for (const QScreen* s : ecrane)
            tot = tot.united(s->geometry());
        return Geometrie{ecrane[static_cast<qsizetype>(id)]->geometry(), tot};
    });
}

} // namespace

EcranPortal::EcranPortal(std::shared_ptr<Ecran> x, std::chrono::milliseconds r) : x11(std::move(x)), rabdare(r) {}

bool EcranPortal::portalPrezent() {
    static std::once_flag o;
    static bool prezent = false;
    std::call_once(o, [] {
        const QDBusConnectionInterface* i = QDBusConnection::sessionBus().interface();
        if (!i)
            return;
        prezent = i->isServiceRegistered(serviciu).value() ||
                  i->activatableServiceNames().value().contains(serviciu);
    });
    return prezent;
}

bool EcranPortal::disponibil() {
    return portalPrezent();
}

EcranSubCursor EcranPortal::subCursor() {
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
    if (!g || g->tot.isEmpty())
        return eroare<QImage>(QStringLiteral("afisajul %1 nu mai exista").arg(id));
    QList<QPointer<QWindow>> ascunse;
    if (faraPid == QCoreApplication::applicationPid()) {
        ascunse = ascundeProprii();
        if (!ascunse.isEmpty())
            QThread::msleep(pauzaAscunderiiMs);
    }
    const auto poza = capturaPortal(rabdare);
    arataDinNou(ascunse);
    if (!poza.valoare)
        return poza;
    // The picture holds every display; this one is cut out at the picture's own scale.
    const double fx = double(poza.valoare->width()) / g->tot.width();
    const double fy = double(poza.valoare->height()) / g->tot.height();
    const QRect taiat(qRound((g->afisaj.x() - g->tot.x()) * fx), qRound((g->afisaj.y() - g->tot.y()) * fy),
                      qRound(g->afisaj.width() * fx), qRound(g->afisaj.height() * fy));
    return {.valoare = poza.valoare->copy(taiat).scaled(marime, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
            .eroare = QString()};
}

} // namespace Platforma::Linux

#include "EcranPortal.moc"
