#include "MediuProba.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

MediuProba::MediuProba() {
    QDir().mkpath(casa());
    QDir().mkpath(rulare());
    QFile::setPermissions(rulare(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", casa().toUtf8());
    qputenv("XDG_CONFIG_HOME", (casa() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", date().toUtf8());
    qputenv("XDG_STATE_HOME", stare().toUtf8());
    qputenv("XDG_CACHE_HOME", (casa() + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", rulare().toUtf8());
    QStandardPaths::setTestModeEnabled(false);
}

MediuProba::~MediuProba() = default;

bool asteaptaPana(const std::function<bool()>& conditie, int ms) {
    QDeadlineTimer termen(ms);
    while (!conditie()) {
        if (termen.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

QString citesteText(const QString& cale) {
    QFile f(cale);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}
