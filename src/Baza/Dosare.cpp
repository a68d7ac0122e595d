/*
 * Finds the program's data folder once per run and creates folders as they are asked for; a
 * returned path does not prove that the creation worked.
 */
#include "Baza/Dosare.h"

#include <QDir>
#include <QStandardPaths>

namespace Dosare {

const QString& suport() {
    static const QString dosar = [] {
        const QString d = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/Kolvi-ai");
        QDir().mkpath(d);
        return d;
    }();
    return dosar;
}

QString sub(const QString& nume) {
    const QString d = suport() + u'/' + nume;
    QDir().mkpath(d);
    return d;
}

// L'Aquila becomes 'L'\''Aquila': close the quotes, add an escaped quote, open them again.
QString cuvantShell(QString cale) {
    return u'\'' + cale.replace(QLatin1String("'"), QLatin1String("'\\''")) + u'\'';
}

} // namespace Dosare
