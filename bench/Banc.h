#pragma once

// What the benchmarks that drive the agent share: plain HTTP to the local service, the
// service as a child process with its request log, and a throwaway environment in which
// the agent runs as in the program.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <initializer_list>

#include <sys/types.h>

namespace Banc {

using Ceas = std::chrono::steady_clock;

struct RaspunsHttp {
    int status = 0;    // 0: no HTTP answer
    QByteArray antete; // the status line and the headers, each line ending in CRLF
    QByteArray corp;
};

// One blocking request on a fresh connection. Plain sockets, so the measuring side
// shares neither the agent's event loop nor Qt's HTTP client.
RaspunsHttp http(int port, const char* metoda, const QByteArray& cale, const QByteArray& corp = {});

// The local service as a child process. Its request log (standard error, one line per
// request) is read with blocking calls: the measuring thread sleeps in read() until the
// answer's line arrives, which costs the service nothing, unlike polling its control API.
class Serviciu {
public:
    Serviciu() = default;
    Serviciu(const Serviciu&) = delete;
    Serviciu& operator=(const Serviciu&) = delete;
    ~Serviciu() { opreste(); }

    bool porneste(const QString& program, const QStringList& optiuni);
    int port() const { return port_; }

    // Reads the request log up to the next line that holds one of `texte`; false at the
    // end of the log or after `ms` without one.
    bool asteaptaLinie(std::initializer_list<const char*> texte, int ms);

    // SIGTERM, then the log is drained until the service closes it, so it never blocks
    // on a full pipe while releasing held polls.
    void opreste();

private:
    pid_t pid = -1;
    int iesire = -1;
    int jurnal = -1;
    int port_ = 0;
    QByteArray tampon;
};

// Settings, log and recent files of this process go to `lucru`, never the user's own, under
// the program's names (the agent reads its switch from those settings).
void mediuDeLucru(const QTemporaryDir& lucru);

// Starts the service, points this process at it, issues a device token into the secure
// store (in memory, or the Secret Service with `libsecret`), installs the real platform
// backends and starts the agent on its thread. Empty on success, else what failed.
QString pornesteAgentul(Serviciu& serviciu, const QString& program, bool libsecret);

} // namespace Banc
