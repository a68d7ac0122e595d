#include "Platforma/linux/InstantaLocala.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace Platforma::Linux {

namespace {

// The request on the wire: "arata", "intrebare-rapida", or "adresa" + tab + the address, UTF-8.
const QByteArray cerereArata = "arata";
const QByteArray cerereIntrebare = "intrebare-rapida";
const QByteArray prefixAdresa = "adresa\t";
constexpr int asteptareConexiuneMs = 3000;
constexpr int mesajMaxim = 64 * 1024;

// The first argument that is not an option: what the scheme handler passes (%u).
QString adresaDinArgumente(const QStringList& argumente) {
    for (qsizetype i = 1; i < argumente.size(); ++i)
        if (!argumente[i].startsWith(QLatin1String("--")))
            return argumente[i];
    return {};
}

bool cereIntrebarea(const QStringList& argumente) {
    return argumente.contains(QLatin1String(optiuneIntrebareRapida));
}

QByteArray mesajPentru(const QStringList& argumente, const QString& adresa) {
    if (!adresa.isEmpty())
        return prefixAdresa + adresa.toUtf8();
    return cereIntrebarea(argumente) ? cerereIntrebare : cerereArata;
}

} // namespace

QString dosarRulare() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

InstantaLocala::InstantaLocala(QString d, std::chrono::milliseconds r) : dosar(std::move(d)), rabdare(r) {
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &InstantaLocala::primesteConexiune);
}

Preluare InstantaLocala::preia(const QStringList& argumente) {
    QDir().mkpath(dosar);
    const QString adresa = adresaDinArgumente(argumente);
    const QString soclu = dosar + QStringLiteral("/kolvi-ai.soclu");

    blocare = std::make_unique<QLockFile>(dosar + QStringLiteral("/kolvi-ai.blocare"));
    blocare->setStaleLockTime(0); // only a dead owner makes the lock stale
    // The owner may be starting, or busy for a moment: ask again until it answers, ends (its
    // lock is then free) or the patience runs out.
    QElapsedTimer asteptat;
    asteptat.start();
    while (!blocare->tryLock(0)) {
        if (predaPrimei(mesajPentru(argumente, adresa)))
            return Preluare::Predata;
        if (std::chrono::milliseconds(asteptat.elapsed()) >= rabdare) {
            blocare.reset();
            return Preluare::Ocupata;
        }
        QThread::msleep(100);
    }

    QLocalServer::removeServer(soclu);
    server.listen(soclu);
    if (!adresa.isEmpty()) {
        // Handled once the launch sequence is through, as the desktop's URL event would be.
        QTimer::singleShot(0, this, [this, adresa] { emit this->adresa(adresa); });
    } else if (cereIntrebarea(argumente)) {
        QTimer::singleShot(0, this, [this] { emit intrebareRapida(); });
    }
    return Preluare::Singura;
}

bool InstantaLocala::predaPrimei(const QByteArray& mesaj) {
    QLocalSocket s;
    s.connectToServer(dosar + QStringLiteral("/kolvi-ai.soclu"));
    if (!s.waitForConnected(asteptareConexiuneMs / 30))
        return false;
    s.write(mesaj);
    s.flush();
    s.disconnectFromServer();
    if (s.state() != QLocalSocket::UnconnectedState)
        s.waitForDisconnected(asteptareConexiuneMs);
    return true;
}

void InstantaLocala::primesteConexiune() {
    while (QLocalSocket* s = server.nextPendingConnection()) {
        s->setReadBufferSize(mesajMaxim + 1);
        connect(s, &QLocalSocket::disconnected, this, [this, s] {
            const QByteArray mesaj = s->readAll();
            if (mesaj.size() <= mesajMaxim)
                interpreteaza(mesaj);
            s->deleteLater();
        });
    }
}

void InstantaLocala::interpreteaza(const QByteArray& mesaj) {
    if (mesaj == cerereArata)
        emit redeschidere();
    else if (mesaj == cerereIntrebare)
        emit intrebareRapida();
    else if (mesaj.startsWith(prefixAdresa))
        emit adresa(QString::fromUtf8(mesaj.mid(prefixAdresa.size())));
}

} // namespace Platforma::Linux
