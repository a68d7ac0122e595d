#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <optional>

// The desktop's portals (org.freedesktop.portal.*): a method whose answer comes later as
// the Response of a request object, awaited in the calling thread, which needs an event
// loop of its own or runs a local one.
namespace Platforma::Linux::Portal {

inline const QString serviciu = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString obiect = QStringLiteral("/org/freedesktop/portal/desktop");

struct Raspuns {
    // 0 done, 1 cancelled by the user, 2 ended otherwise; none when no answer came in time
    // or the call itself failed (then `eroare` says why).
    std::optional<uint> cod;
    QVariantMap rezultate;
    QString eroare;
};

// Calls `metoda` of `interfata` with `argumente` followed by `optiuni` (a handle token added)
// and waits at most `rabdare` for the answer; a request still open then is closed.
Raspuns cere(const QString& interfata, const QString& metoda, QVariantList argumente, QVariantMap optiuni,
             std::chrono::milliseconds rabdare);

// The portal service is running or can be started on the session bus (nothing is started).
bool prezent();

// The portal offers `interfata` (asks it, which starts it when it is not running).
bool are(const QString& interfata);

} // namespace Platforma::Linux::Portal
