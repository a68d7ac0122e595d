/*
 * Turns start at login on and off by writing one desktop entry, and reads the state back from disk
 * at each question instead of keeping a flag. activa looks at the user's entry first, and at the
 * system's only when the user has no such file. scrie returns an empty string on success and the
 * error's text otherwise; urmeazaMutarea uses it to repair an entry whose program has gone.
 */
#include "Platforma/linux/AutostartXdg.h"

#include "Platforma/Sistem.h"
#include "Platforma/linux/IntrareDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Platforma::Linux {

namespace {

const QString numeIntrare = QStringLiteral("kolvi-ai.desktop");

// The first system folder's entry of our name, if any.
QString intrareSistem() {
    QString dosare = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dosare.isEmpty())
        dosare = QStringLiteral("/etc/xdg");
    // Folders are tried in the order listed, and empty parts are dropped: "/a::/b" gives /a, then
    // /b.
    for (const QString& dosar : dosare.split(u':', Qt::SkipEmptyParts)) {
        const QString cale = dosar + QStringLiteral("/autostart/") + numeIntrare;
        if (QFileInfo::exists(cale))
            return cale;
    }
    return {};
}

// The program an enabled entry starts (its command's first word); empty when the entry is
// missing, unreadable, hidden or switched off.
QString programulPornit(const QString& cale) {
    const auto intrare = IntrareDesktop::citeste(cale);
    if (!intrare || intrare->value(QStringLiteral("Hidden")) == QLatin1String("true") ||
        intrare->value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return {};
    return IntrareDesktop::programul(intrare->value(QStringLiteral("Exec")));
}

// Writes `continut` as the user's entry, through a temporary file renamed into place.
QString scrieIntrarea(const QByteArray& continut) {
    const QString cale = AutostartXdg::fisier();
    const QString dosar = QFileInfo(cale).path();
    if (!QDir().mkpath(dosar))
        return QStringLiteral("nu pot face dosarul ") + dosar;
    QSaveFile f(cale);
    // QSaveFile replaces the target only in commit, so a failed open or a short write leaves the
    // previous entry as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(continut) != continut.size() || !f.commit())
        return f.errorString();
    return {};
}

} // namespace

// applicationFilePath needs the application object, so with an empty `e` this must be constructed
// after it.
AutostartXdg::AutostartXdg(QString e)
    : executabil(e.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(e)) {}

QString AutostartXdg::fisier() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + numeIntrare;
}

bool AutostartXdg::activa() const {
    // A user's entry that is hidden or switched off still wins over the system's, and the answer
    // is then false.
    const QString cale = QFileInfo::exists(fisier()) ? fisier() : intrareSistem();
    return !cale.isEmpty() && programulPornit(cale) == executabil;
}

bool AutostartXdg::urmeazaMutarea() {
    const QString vechi = programulPornit(fisier());
    // Rewrites only an enabled entry that names another path which no longer exists. A copy of the
    // program still on disk keeps its entry, and a start the user switched off stays off.
    if (vechi.isEmpty() || vechi == executabil || QFileInfo::exists(vechi))
        return false;
    return scrie(true).isEmpty();
}

QString AutostartXdg::scrie(bool activa) {
    if (activa) {
        // The three-argument arg fills the markers in one pass, so a "%2" inside the program's
        // path is not replaced again.
        return scrieIntrarea(QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Kolvi-ai\n"
                                            "Comment=Asistentul Kolvi-ai pe calculator\n"
                                            "Exec=%1 %2\n"
                                            "TryExec=%3\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(IntrareDesktop::exec(executabil), QLatin1String(argumentLogin),
                                      IntrareDesktop::valoare(executabil))
                                 .toUtf8());
    }
    // A system entry of the same name can only be masked by a hidden user entry.
    if (!intrareSistem().isEmpty())
        return scrieIntrarea("[Desktop Entry]\nType=Application\nName=Kolvi-ai\nHidden=true\n");
    // With nothing in the system's folders, removing the user's file is enough; a file already
    // absent counts as success.
    QFile f(fisier());
    if (f.exists() && !f.remove())
        return f.errorString();
    return {};
}

} // namespace Platforma::Linux
