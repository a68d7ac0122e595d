/*
 * Keeps one dark-or-light flag, fed by two sources. The constructor seeds it from the
 * application's palette and watches palette changes through an event filter, then subscribes to
 * the portal's signal and sends an asynchronous Read. The first usable message from the portal,
 * reply or signal, ends the palette's part for the life of the object. Both sources store through
 * pune, so schimbat is emitted only when the flag changes.
 */
#include "Platforma/linux/AspectPortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace Platforma::Linux {

namespace {

const QString serviciu = QStringLiteral("org.freedesktop.portal.Desktop");
const QString cale = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interfata = QStringLiteral("org.freedesktop.portal.Settings");
const QString spatiu = QStringLiteral("org.freedesktop.appearance");
const QString cheie = QStringLiteral("color-scheme");

// The portal wraps the value in a variant, and Read in one more.
QVariant despacheteaza(QVariant v) {
    // The exact type test ends the loop at the first value that is no QDBusVariant, whatever else
    // that value could be converted to.
    while (v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}

bool preferaIntunecat(const QVariant& valoare) {
    const QVariant v = despacheteaza(valoare);
    bool ok = false;
    const uint schema = v.toUInt(&ok);
    // Only 1 counts as dark: 0, 2 and a value that is no number give false.
    return ok && schema == 1;
}

} // namespace

AspectPortal::AspectPortal() : intunecat_(paletaIntunecata()) {
    // Installed before the bus is tried, so the early return below still leaves the palette
    // followed.
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the Read is sent, so a change between the two is not missed.
    bus.connect(serviciu, cale, interfata, QStringLiteral("SettingChanged"), this,
                SLOT(setareSchimbata(QDBusMessage)));
    QDBusMessage cerere = QDBusMessage::createMethodCall(serviciu, cale, interfata, QStringLiteral("Read"));
    cerere << spatiu << cheie;
    auto* asteptare = new QDBusPendingCallWatcher(bus.asyncCall(cerere), this);
    connect(asteptare, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> raspuns = *w;
        if (raspuns.isError())
            return; // no portal: the palette keeps deciding
        // Before pune, so that no later palette event can overwrite the portal's value.
        dePortal();
        pune(preferaIntunecat(QVariant::fromValue(raspuns.value())));
    });
}

void AspectPortal::setareSchimbata(const QDBusMessage& mesaj) {
    const QList<QVariant> a = mesaj.arguments();
    if (a.size() < 3 || a[0].toString() != spatiu || a[1].toString() != cheie)
        return;
    dePortal();
    pune(preferaIntunecat(a[2]));
}

// The portal answers: the palette no longer decides, and every event of the application
// stops passing through our filter.
void AspectPortal::dePortal() {
    if (dinPortal)
        return;
    dinPortal = true;
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool AspectPortal::eventFilter(QObject* obiect, QEvent* eveniment) {
    // A filter on the application object sees the events of other objects too, hence the test of
    // the receiver.
    if (eveniment->type() == QEvent::ApplicationPaletteChange && obiect == QCoreApplication::instance())
        pune(paletaIntunecata());
    return false;
}

void AspectPortal::pune(bool intunecat) {
    if (intunecat == intunecat_)
        return;
    intunecat_ = intunecat;
    emit schimbat();
}

bool AspectPortal::paletaIntunecata() {
    // The palette needs a QGuiApplication; under a plain QCoreApplication the answer is light.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    // A window colour of #202020 has lightness 32/255, about 0.13, and counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace Platforma::Linux
