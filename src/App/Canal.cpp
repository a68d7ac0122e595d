/*
 * Carries JSON objects over a connected local socket, one per line. Incoming bytes go through
 * citeste, which emits primit for a complete line that holds an object; trimite writes the other
 * way. A malformed line, an oversized remainder, a socket error or a disconnect ends in inchide,
 * whose flag stops both directions.
 */
#include "App/Canal.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>

Canal::Canal(qintptr descriptor, QObject* parinte) : QObject(parinte), soclu(new QLocalSocket(this)) {
    connect(soclu, &QLocalSocket::readyRead, this, &Canal::citeste);
    // What the other end wrote before it went is still read.
    connect(soclu, &QLocalSocket::disconnected, this, [this] {
        citeste();
        inchide();
    });
    connect(soclu, &QLocalSocket::errorOccurred, this, &Canal::inchide);
    soclu->setReadBufferSize(0);
    if (!soclu->setSocketDescriptor(descriptor))
        QMetaObject::invokeMethod(this, &Canal::inchide, Qt::QueuedConnection);
}

QJsonObject Canal::mesaj(const char* fel, QJsonObject campuri) {
    campuri.insert(QStringLiteral("fel"), QLatin1String(fel));
    return campuri;
}

bool Canal::deschis() const {
    return !terminat;
}

void Canal::trimite(const QJsonObject& mesaj) {
    if (terminat)
        return;
    soclu->write(QJsonDocument(mesaj).toJson(QJsonDocument::Compact) + '\n');
    // Out now when the socket takes it: the program may be quitting.
    soclu->flush();
}

void Canal::citeste() {
    // A slot of primit may delete or close this channel, so both are tested before another line is
    // read and again after the loop.
    const QPointer<Canal> eu(this);
    while (eu && !terminat && soclu->canReadLine()) {
        const QByteArray linie = soclu->readLine();
        const QJsonDocument d = QJsonDocument::fromJson(linie);
        if (!d.isObject()) {
            inchide();
            return;
        }
        emit primit(d.object());
    }
    if (eu && !terminat && soclu->bytesAvailable() > lungimeMaxima)
        inchide();
}

void Canal::inchide() {
    if (terminat)
        return;
    // Set before abort, which can emit disconnected and so lead back here.
    terminat = true;
    soclu->abort();
    emit inchis();
}
