/*
 * Gives a test process its own home folders and offers helpers to wait on conditions, stop
 * programs, handle files and look through the process tree. The constructor changes environment
 * variables, so programs started afterwards inherit the temporary folders. The process queries
 * each take a fresh snapshot of /proc and search it by parent id, so an answer describes the
 * moment of the call and is usually polled through `asteaptaPana`.
 */
#include "MediuProba.h"

#include <csignal>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

MediuProba::MediuProba() {
    QDir().mkpath(casa());
    QDir().mkpath(rulare());
    // The XDG rules want the runtime folder open to its owner alone (mode 0700), and Qt checks
    // this.
    QFile::setPermissions(rulare(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", casa().toUtf8());
    qputenv("XDG_CONFIG_HOME", (casa() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", date().toUtf8());
    qputenv("XDG_STATE_HOME", stare().toUtf8());
    qputenv("XDG_CACHE_HOME", (casa() + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", rulare().toUtf8());
    // In test mode QStandardPaths would use its own test folders and ignore the XDG variables set
    // above.
    QStandardPaths::setTestModeEnabled(false);
}

MediuProba::~MediuProba() = default;

bool asteaptaPana(const std::function<bool()>& conditie, int ms) {
    QDeadlineTimer termen(ms);
    // The condition comes before the deadline, so one that already holds succeeds even with `ms`
    // 0, and it is tried once more after the last sleep.
    while (!conditie()) {
        if (termen.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

void opresteProgramul(QProcess& program) {
    if (program.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(10000))
        program.kill();
    // Collects the process after a kill; it returns at once when the first wait already saw the
    // end.
    program.waitForFinished();
}

QString citesteText(const QString& cale) {
    QFile f(cale);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

void scrieFisier(const QString& cale, const QByteArray& continut) {
    QDir().mkpath(QFileInfo(cale).path());
    QFile f(cale);
    // ASSERT_TRUE leaves only this function: the test is marked failed, but the caller carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << cale.toStdString();
    f.write(continut);
}

QByteArray samantaActualizari() {
    QFile f(QStringLiteral(KOLVI_SAMANTA_ACTUALIZARI));
    return f.open(QIODevice::ReadOnly) ? QByteArray::fromHex(f.readAll().trimmed()) : QByteArray();
}

namespace {

// Every process's parent, and its command line.
struct Proces {
    qint64 parinte;
    QString linie;
};
QHash<qint64, Proces> procese() {
    QHash<qint64, Proces> toate;
    for (const QString& p : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Fields after the name's closing parenthesis: state, then the parent's id.
        const QString stat = citesteText(QStringLiteral("/proc/") + p + QStringLiteral("/stat"));
        // The name may itself hold spaces and parentheses, hence the last one: "42 (a) b) S 7 …"
        // gives "S", "7", …, so the parent is 7. A process that ended meanwhile reads as empty
        // text, yields one field and is skipped.
        const QStringList campuri = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
        if (campuri.size() < 2)
            continue;
        toate.insert(p.toLongLong(),
                     {campuri[1].toLongLong(), citesteText(QStringLiteral("/proc/") + p + QStringLiteral("/cmdline"))});
    }
    return toate;
}

} // namespace

QList<qint64> proceseleProgramului(qint64 pid) {
    QList<qint64> ale{pid};
    const auto toate = procese();
    for (auto i = toate.cbegin(); i != toate.cend(); ++i)
        if (i.value().parinte == pid)
            ale.append(i.key());
    return ale;
}

qint64 procesulFerestrei(qint64 pid) {
    const auto toate = procese();
    // Arguments in cmdline are separated by NUL, so the split demands a whole argument equal to
    // the flag.
    for (auto i = toate.cbegin(); i != toate.cend(); ++i)
        if (i.value().parinte == pid && i.value().linie.split(QChar(0)).contains(QStringLiteral("--fereastra")))
            return i.key();
    return 0;
}

int proceseMotorWeb(qint64 stramos, const QString& tip) {
    const auto toate = procese();
    int n = 0;
    for (auto i = toate.cbegin(); i != toate.cend(); ++i) {
        if (!i.value().linie.contains(QLatin1String("QtWebEngineProcess")))
            continue;
        if (!tip.isEmpty() && !i.value().linie.contains(QStringLiteral("--type=") + tip))
            continue;
        // Climbs through all ancestors, since Chromium's renderers can be children of a zygote and
        // not of the program. An id missing from the snapshot yields parent 0, which ends the
        // climb.
        for (qint64 p = i.value().parinte; p > 1; p = toate.value(p).parinte)
            if (p == stramos) {
                ++n;
                break;
            }
    }
    return n;
}
