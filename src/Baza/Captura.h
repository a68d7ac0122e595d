#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Pictures of a program's window and of the screen under the pointer, as JPEG bytes in
// memory, through the platform's capture service. Nothing is written to disk.
namespace Captura {

// The JPEG bytes, or nothing and the sentence that says why, ready for the user.
struct Rezultat {
    std::optional<QByteArray> jpeg;
    QString mesaj;
};

// Empty when windows can be captured in this session, else the sentence that says why.
QString cerintaFereastra();

// The largest ordinary window of the processes `pids` (of the program named `numeProgram`),
// at 2 pixels per point and at most 1600 pixels wide. A minimised or hidden window is
// reported, never restored, moved or raised. The work runs off the calling thread.
QCoro::Task<Rezultat> fereastraProgramului(QList<qint64> pids, QString numeProgram);

// The display under the mouse pointer without this program's windows, at the screen's
// scale and at most 2560 pixels on its longer side. Reads the screen on the user-interface
// thread, then works off it.
QCoro::Task<Rezultat> ecranulDeSubCursor();

// The file name of a screen capture taken at `moment`: "ecran-yyyyMMdd-HHmm.jpg", local time.
QString nume(const QDateTime& moment);

} // namespace Captura
