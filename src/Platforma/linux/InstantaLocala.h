#pragma once

#include "Platforma/Instanta.h"

#include <QLocalServer>
#include <QLockFile>

#include <memory>

namespace Platforma::Linux {

// One instance per user: the first process holds a lock file and listens on a local
// socket in the user's runtime folder; a later start hands its request over and ends.
// The desktop's scheme handler starts the program with the callback address as argument.
class InstantaLocala final : public Instanta {
    Q_OBJECT
public:
    // `dosar`: where the lock and the socket live (the user's private runtime folder).
    explicit InstantaLocala(QString dosar);

    bool preia(const QStringList& argumente) override;

private:
    bool predaPrimei(const QByteArray& mesaj);
    void primesteConexiune();
    void interpreteaza(const QByteArray& mesaj);

    QString dosar;
    std::unique_ptr<QLockFile> blocare;
    QLocalServer server;
};

// The runtime folder the desktop session gives each user.
QString dosarRulare();

} // namespace Platforma::Linux
