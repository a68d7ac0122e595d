#pragma once

#include <QFuture>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A fresh home for one test: HOME and the XDG folders point into a temporary folder,
// so the program's files (settings, data, log, runtime socket) are the test's own.
class MediuProba {
public:
    MediuProba();
    ~MediuProba();

    QString radacina() const { return dosar.path(); }
    QString casa() const { return dosar.path() + QStringLiteral("/casa"); }
    QString date() const { return casa() + QStringLiteral("/.local/share"); }
    QString stare() const { return casa() + QStringLiteral("/.local/state"); }
    QString rulare() const { return dosar.path() + QStringLiteral("/rulare"); }

private:
    QTemporaryDir dosar;
};

// Waits, running the event loop, until `conditie` holds or `ms` pass.
bool asteaptaPana(const std::function<bool()>& conditie, int ms = 5000);

// The result of `viitor`, running the event loop until it is there (a default value after
// `ms` without it).
template <class T> T rezultat(QFuture<T> viitor, int ms = 30000) {
    asteaptaPana([&] { return viitor.isFinished(); }, ms);
    return viitor.isFinished() && viitor.resultCount() > 0 ? viitor.result() : T();
}

// Ends a program the way the desktop session does, with SIGTERM, and kills it when it has
// not ended within 10 s. Nothing when it is not running.
void opresteProgramul(QProcess& program);

// Reads a whole file as UTF-8 text (empty when missing).
QString citesteText(const QString& cale);

// The web engine's processes (QtWebEngineProcess) below process `stramos`; only those of
// Chromium's `--type=tip` when given (renderer, zygote, …).
int proceseMotorWeb(qint64 stramos, const QString& tip = {});

// The program `pid` and its child processes: its main window runs in one of them.
QList<qint64> proceseleProgramului(qint64 pid);

// The process of program `pid`'s main window; 0 while none runs.
qint64 procesulFerestrei(qint64 pid);

// Writes `continut` as the file `cale`, its folders made first (a failure fails the test).
void scrieFisier(const QString& cale, const QByteArray& continut);

// The seed of this build's throwaway update key, to sign test app folders; empty when a
// publisher's key is configured (such a build cannot sign).
QByteArray samantaActualizari();
