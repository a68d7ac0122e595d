#pragma once

#include "Platforma/Instanta.h"

#include <QLocalServer>
#include <QLockFile>

#include <chrono>
#include <memory>

namespace Platforma::Linux {

// One instance per user: the first process holds a lock file and listens on a local
// socket in the user's runtime folder; a later start hands its request over and ends. The
// lock decides: while its owner lives, no later start takes the socket over, even when the
// owner is too busy to answer.
// The desktop's scheme handler starts the program with the callback address as argument.
class InstantaLocala final : public Instanta {
    Q_OBJECT
public:
    // `dosar`: where the lock and the socket live (the user's private runtime folder);
    // `rabdare`: how long a start waits for a running instance that does not answer.
    explicit InstantaLocala(QString dosar, std::chrono::milliseconds rabdare = std::chrono::seconds(10));

    Preluare preia(const QStringList& argumente) override;

private:
    bool predaPrimei(const QByteArray& mesaj);
    void primesteConexiune();
    void interpreteaza(const QByteArray& mesaj);

    QString dosar;
    std::chrono::milliseconds rabdare;
    std::unique_ptr<QLockFile> blocare;
    QLocalServer server;
};

// The runtime folder the desktop session gives each user.
QString dosarRulare();

} // namespace Platforma::Linux
