/*
 * Turns each text into a stamped single line and hands it to a queue that one thread empties into
 * the file. The mutex covers the queue, the two counters and the stop flag; the paths are fixed
 * before the thread starts and are read without it. goleste compares the counters to learn when
 * the earlier lines are done. Once trimiteLa has set a destination, scrie bypasses all of this and
 * passes the raw text on.
 */
#include "Baza/Jurnal.h"

#include "Baza/Config.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Jurnal {

namespace {

// The serial writer: one thread, started on the first line, drained and joined at exit.
class Coada {
public:
    Coada() : dosar(Platforma::dosarJurnal()), curent(dosar + QStringLiteral("/kolvi-desktop.log")) {
        const QFileInfo info(curent);
        vechi = info.path() + u'/' + info.completeBaseName() + QStringLiteral(".old.log");
        // Started last, when the members the thread uses are ready.
        scriitor = std::thread([this] { lucreaza(); });
    }

    ~Coada() {
        {
            std::lock_guard blocare(mutex);
            // Set under the mutex, or the writer could test its condition, miss the notification
            // and sleep on. It leaves only once the queue is empty, so the join waits for pending
            // lines.
            oprire = true;
        }
        semnal.notify_all();
        scriitor.join();
    }

    void adauga(QByteArray linie) {
        {
            std::lock_guard blocare(mutex);
            linii.push_back(std::move(linie));
            ++predate;
        }
        semnal.notify_all();
    }

    void goleste() {
        std::unique_lock blocare(mutex);
        // A snapshot: lines added by others during the wait do not prolong it.
        const quint64 tinta = predate;
        golit.wait(blocare, [&] { return scrise >= tinta; });
    }

    const QString dosar;
    const QString curent;
    QString vechi;

private:
    void lucreaza() {
        QDir().mkpath(dosar);
        std::unique_lock blocare(mutex);
        for (;;) {
            semnal.wait(blocare, [&] { return oprire || !linii.empty(); });
            if (linii.empty())
                return; // stopping, and everything is written
            QByteArray linie = std::move(linii.front());
            linii.pop_front();
            blocare.unlock();
            scrieLinia(linie);
            blocare.lock();
            // Counts a line whose file could not be opened as well, or goleste would wait forever.
            ++scrise;
            golit.notify_all();
        }
    }

    void scrieLinia(const QByteArray& linie) const {
        const QFileInfo info(curent);
        // Tested before the line is added, so the file can pass the limit by one line.
        // QFile::rename does not overwrite, hence the removal first.
        if (info.exists() && info.size() > marimeMaxima) {
            QFile::remove(vechi);
            QFile::rename(curent, vechi);
        }
        QFile f(curent);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(linie);
    }

    std::mutex mutex;
    std::condition_variable semnal;
    std::condition_variable golit;
    std::deque<QByteArray> linii;
    quint64 predate = 0;
    quint64 scrise = 0;
    bool oprire = false;
    std::thread scriitor;
};

Coada& coada() {
    static Coada c;
    return c;
}

bool control(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// Texts come also from the service and the disk: one line each, of bounded length.
QString oLinie(const QString& text) {
    QString linie;
    linie.reserve(qMin(text.size(), lungimeMaxima));
    for (qsizetype i = 0; i < text.size() && i < lungimeMaxima; ++i) {
        const char16_t c = text[i].unicode();
        // A line feed becomes \x0A and U+2028 becomes \x2028. The limit counts characters of the
        // source, so escapes can make the written line longer.
        if (control(c))
            linie += QStringLiteral("\\x") +
                     QString::number(uint(c), 16).toUpper().rightJustified(c > 0xff ? 4 : 2, u'0');
        else
            linie += QChar(c);
    }
    if (text.size() > lungimeMaxima) {
        // A cut between the two halves of a surrogate pair would leave a lone half, which UTF-8
        // cannot carry.
        if (linie.back().isHighSurrogate())
            linie.chop(1);
        linie += QStringLiteral(" [taiat din %1 caractere]").arg(text.size());
    }
    return linie;
}

std::function<void(const QString&)> destinatia;

} // namespace

void trimiteLa(std::function<void(const QString& text)> destinatie) {
    destinatia = std::move(destinatie);
}

void scrie(const QString& text) {
    if (destinatia) {
        destinatia(text);
        return;
    }
    const QString ora =
        QLocale::c().toString(Platforma::ceas().acum().toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString linie =
        ora + QStringLiteral(" [") + Config::versiune() + QStringLiteral("] ") + oLinie(text) + u'\n';
    coada().adauga(linie.toUtf8());
}

void goleste() {
    coada().goleste();
}

QString fisier() {
    return coada().curent;
}

QString fisierVechi() {
    return coada().vechi;
}

} // namespace Jurnal
