#include "MediuProba.h"

#include <csignal>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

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

void opresteProgramul(QProcess& program) {
    if (program.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(10000))
        program.kill();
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
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << cale.toStdString();
    f.write(continut);
}

QByteArray samantaActualizari() {
    QFile f(QStringLiteral(KOLVI_SAMANTA_ACTUALIZARI));
    return f.open(QIODevice::ReadOnly) ? QByteArray::fromHex(f.readAll().trimmed()) : QByteArray();
}
