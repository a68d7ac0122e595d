#pragma once

#include "Platforma/Notificari.h"

#include <QDBusConnection>
#include <QHash>

namespace Platforma::Linux {

// org.freedesktop.Notifications. The server numbers notifications itself, so the
// identifier of the program is mapped onto the server's number to replace an earlier one.
// Bodies are plain text: a server that reads markup in them gets them escaped.
class NotificariDBus final : public Notificari {
    Q_OBJECT
public:
    explicit NotificariDBus(QDBusConnection conexiune = QDBusConnection::sessionBus());

    void posteaza(const Notificare& notificare) override;

private:
    enum class Capabilitati { Necunoscute, Cerute, Stiute };

    struct Afisata {
        uint numar = 0;                      // the server's id, 0 until it answered
        bool inAsteptare = false;            // a Notify call is on its way
        std::optional<Notificare> urmatoare; // posted while the call was on its way
    };

    void intreabaCapabilitatile();
    void posteazaAcum(const Notificare& notificare);
    void trimite(const Notificare& notificare);
    void primitNumar(const QString& identificator, uint numar);

private slots:
    void laActiune(uint numar, const QString& cheie);
    void laInchidere(uint numar, uint motiv);

private:
    QDBusConnection conexiune;
    Capabilitati capabilitati = Capabilitati::Necunoscute;
    bool citesteMarkup = false;              // the server reads markup in bodies, as it last said
    QList<Notificare> inainteDeCapabilitati; // posted while the capabilities were asked for
    QHash<QString, Afisata> dupaIdentificator;
    QHash<uint, QString> identificatorDupaNumar;
    QHash<uint, int> conversatieDupaNumar;
};

} // namespace Platforma::Linux
