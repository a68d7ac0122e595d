/*
 * Posts notifications over D-Bus and turns the server's signals back into the conversation that
 * was clicked. A post waits in a queue until the server has said whether it reads markup, then
 * goes out as an asynchronous call whose answer brings the server's number. Three hashes tie
 * identifier, number and conversation together; they have no lock, so they are touched only in the
 * object's thread. Each identifier has at most one call on its way, and a post arriving meanwhile
 * waits in its record.
 */
#include "Platforma/linux/NotificariDBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QThread>

namespace Platforma::Linux {

namespace {
const QString serviciu = QStringLiteral("org.freedesktop.Notifications");
const QString cale = QStringLiteral("/org/freedesktop/Notifications");
const QString interfata = QStringLiteral("org.freedesktop.Notifications");

// The body's text as body markup shows it: only these three are markup's own.
QString faraMarkup(QString text) {
    // The ampersand goes first: done last, it would turn the `&lt;` made from `<` into `&amp;lt;`.
    return text.replace(u'&', QLatin1String("&amp;"))
        .replace(u'<', QLatin1String("&lt;"))
        .replace(u'>', QLatin1String("&gt;"));
}
} // namespace

NotificariDBus::NotificariDBus(QDBusConnection c) : conexiune(std::move(c)) {
    conexiune.connect(serviciu, cale, interfata, QStringLiteral("ActionInvoked"), this,
                      SLOT(laActiune(uint, QString)));
    conexiune.connect(serviciu, cale, interfata, QStringLiteral("NotificationClosed"), this,
                      SLOT(laInchidere(uint, uint)));
    // Another server may read bodies otherwise.
    auto* paznic =
        new QDBusServiceWatcher(serviciu, conexiune, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(paznic, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        // A query already on its way is left to settle the state itself, so a second one is not
        // started beside it.
        if (capabilitati == Capabilitati::Stiute)
            capabilitati = Capabilitati::Necunoscute;
    });
}

void NotificariDBus::posteaza(const Notificare& notificare) {
    // Another thread hands over a copy, which is posted once this object's event loop runs.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, notificare] { posteaza(notificare); }, Qt::QueuedConnection);
        return;
    }
    if (capabilitati != Capabilitati::Stiute) {
        inainteDeCapabilitati.append(notificare);
        // Only the first waiting notification sends the query; those arriving in the Cerute state
        // just join the queue.
        if (capabilitati == Capabilitati::Necunoscute)
            intreabaCapabilitatile();
        return;
    }
    posteazaAcum(notificare);
}

void NotificariDBus::intreabaCapabilitatile() {
    capabilitati = Capabilitati::Cerute;
    QDBusMessage apel =
        QDBusMessage::createMethodCall(serviciu, cale, interfata, QStringLiteral("GetCapabilities"));
    auto* asteptare = new QDBusPendingCallWatcher(conexiune.asyncCall(apel), this);
    connect(asteptare, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> raspuns = *w;
        // Without an answer the server is asked again at the next notification.
        capabilitati = raspuns.isValid() ? Capabilitati::Stiute : Capabilitati::Necunoscute;
        if (raspuns.isValid())
            citesteMarkup = raspuns.value().contains(QLatin1String("body-markup"));
        // The queue is emptied on a failed answer too, so nothing is held back: the bodies then
        // follow the last known `citesteMarkup`, false at the start.
        for (const Notificare& n : std::exchange(inainteDeCapabilitati, {}))
            posteazaAcum(n);
    });
}

void NotificariDBus::posteazaAcum(const Notificare& notificare) {
    // A new identifier gets a record here with number 0.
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
    // The second argument is the number to replace, where 0 asks for a new notification; the final
    // -1 leaves the display time to the server.
    apel << QStringLiteral("Kolvi-ai") << afisata.numar << QString() << notificare.titlu
         << (citesteMarkup ? faraMarkup(notificare.corp) : notificare.corp)
         << QStringList{QStringLiteral("default"), QStringLiteral("Deschide")} << indicii << -1;

    auto* asteptare = new QDBusPendingCallWatcher(conexiune.asyncCall(apel), this);
    // Copied out because the answer comes after this method has returned, when the reference may
    // no longer be valid.
    const QString identificator = notificare.identificator;
    const int conversatie = notificare.conversatie.value_or(0);
    connect(asteptare, &QDBusPendingCallWatcher::finished, this,
            [this, identificator, conversatie](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                QDBusPendingReply<uint> raspuns = *w;
                const uint numar = raspuns.isValid() ? raspuns.value() : 0;
                if (numar != 0) {
                    // A replacement usually comes back under the same number, so the insert
                    // overwrites: if 7 stood for conversation 3 and now shows 5, a click on it
                    // opens 5.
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
        // Taken out of the record before sending; left there, each answer would send it again. The
        // number stored above makes this call replace the one just shown.
        Notificare urmatoare = *std::exchange(it->urmatoare, std::nullopt);
        trimite(urmatoare);
    } else if (numar == 0) {
        dupaIdentificator.erase(it); // the server refused it: nothing to replace later
    }
}

void NotificariDBus::laActiune(uint numar, const QString& cheie) {
    // The server's signals may concern other programs' notifications, so a number not recorded
    // here is ignored.
    if (cheie != QLatin1String("default") || !conversatieDupaNumar.contains(numar))
        return;
    emit apasata(conversatieDupaNumar.value(numar));
}

void NotificariDBus::laInchidere(uint numar, uint) {
    const auto identificator = identificatorDupaNumar.take(numar);
    conversatieDupaNumar.remove(numar);
    auto it = dupaIdentificator.find(identificator);
    // The record must outlive a closing that overlaps a replacement: if 7 closes while its
    // successor is on its way, `primitNumar` still needs the record to store the new number and
    // send what waits.
    if (it != dupaIdentificator.end() && it->numar == numar && !it->inAsteptare)
        dupaIdentificator.erase(it);
}

} // namespace Platforma::Linux
