#include "Platforma/linux/NotificariDBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>

namespace Platforma::Linux {

namespace {
const QString serviciu = QStringLiteral("org.freedesktop.Notifications");
const QString cale = QStringLiteral("/org/freedesktop/Notifications");
const QString interfata = QStringLiteral("org.freedesktop.Notifications");
} // namespace

NotificariDBus::NotificariDBus(QDBusConnection c) : conexiune(std::move(c)) {
    conexiune.connect(serviciu, cale, interfata, QStringLiteral("ActionInvoked"), this,
                      SLOT(laActiune(uint, QString)));
    conexiune.connect(serviciu, cale, interfata, QStringLiteral("NotificationClosed"), this,
                      SLOT(laInchidere(uint, uint)));
}

void NotificariDBus::posteaza(const Notificare& notificare) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, notificare] { posteaza(notificare); }, Qt::QueuedConnection);
        return;
    }
    Afisata& afisata = dupaIdentificator[notificare.identificator];
    if (afisata.inAsteptare) {
        // Its number is not known yet: replace it as soon as the server answers.
        afisata.urmatoare = notificare;
        return;
    }
    trimite(notificare);
}

void NotificariDBus::trimite(const Notificare& notificare) {
    Afisata& afisata = dupaIdentificator[notificare.identificator];
    afisata.inAsteptare = true;

    QVariantMap indicii;
    indicii.insert(QStringLiteral("desktop-entry"), QStringLiteral("kolvi-ai"));
    QDBusMessage apel = QDBusMessage::createMethodCall(serviciu, cale, interfata, QStringLiteral("Notify"));
    apel << QStringLiteral("Kolvi-ai") << afisata.numar << QString() << notificare.titlu << notificare.corp
         << QStringList{QStringLiteral("default"), QStringLiteral("Deschide")} << indicii << -1;

    auto* asteptare = new QDBusPendingCallWatcher(conexiune.asyncCall(apel), this);
    const QString identificator = notificare.identificator;
    const int conversatie = notificare.conversatie.value_or(0);
    connect(asteptare, &QDBusPendingCallWatcher::finished, this,
            [this, identificator, conversatie](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                QDBusPendingReply<uint> raspuns = *w;
                const uint numar = raspuns.isValid() ? raspuns.value() : 0;
                if (numar != 0) {
                    identificatorDupaNumar.insert(numar, identificator);
                    conversatieDupaNumar.insert(numar, conversatie);
                }
                primitNumar(identificator, numar);
            });
}

void NotificariDBus::primitNumar(const QString& identificator, uint numar) {
    auto it = dupaIdentificator.find(identificator);
    if (it == dupaIdentificator.end())
        return;
    it->numar = numar;
    it->inAsteptare = false;
    if (it->urmatoare) {
        Notificare urmatoare = *std::exchange(it->urmatoare, std::nullopt);
        trimite(urmatoare);
    } else if (numar == 0) {
        dupaIdentificator.erase(it); // the server refused it: nothing to replace later
    }
}

void NotificariDBus::laActiune(uint numar, const QString& cheie) {
    if (cheie != QLatin1String("default") || !conversatieDupaNumar.contains(numar))
        return;
    emit apasata(conversatieDupaNumar.value(numar));
}

void NotificariDBus::laInchidere(uint numar, uint) {
    const auto identificator = identificatorDupaNumar.take(numar);
    conversatieDupaNumar.remove(numar);
    auto it = dupaIdentificator.find(identificator);
    if (it != dupaIdentificator.end() && it->numar == numar && !it->inAsteptare)
        dupaIdentificator.erase(it);
}

} // namespace Platforma::Linux
