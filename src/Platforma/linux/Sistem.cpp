#include "Platforma/Sistem.h"

#include <QDir>
#include <QSysInfo>

namespace Platforma {

QString dosarJurnal() {
    // XDG base directories: a relative value is invalid and ignored.
    QString stare = qEnvironmentVariable("XDG_STATE_HOME");
    if (stare.isEmpty() || !QDir::isAbsolutePath(stare))
        stare = QDir::homePath() + QStringLiteral("/.local/state");
    return stare + QStringLiteral("/Kolvi-ai");
}

QString versiuneSistem() {
    return QSysInfo::prettyProductName();
}

bool pornitLaLogin(const QStringList& argumente) {
    return argumente.contains(QLatin1String(argumentLogin));
}

} // namespace Platforma
