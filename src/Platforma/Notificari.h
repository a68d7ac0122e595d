#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace Platforma {

// One desktop notification. A later one with the same identifier replaces the earlier.
// Title and body are plain text, shown as they are.
struct Notificare {
    QString identificator;
    QString titlu;
    QString corp;
    std::optional<int> conversatie; // the payload a click gives back
};

// The desktop's notification service.
class Notificari : public QObject {
    Q_OBJECT
public:
    // Hands the notification over and returns at once; callable from any thread.
    virtual void posteaza(const Notificare& notificare) = 0;

signals:
    // The user clicked a notification that carried a conversation.
    void apasata(int conversatie);
};

} // namespace Platforma
