/*
 * Starts the local service as a child process, sends it plain HTTP over loopback and prepares this
 * process so that the agent works against it. In pornesteAgentul the service gives its port, the
 * port leads to the token, and the token has to be in the newly installed store before the agent
 * starts. A Serviciu holds the child's pid and the read ends of two pipes, one for the port line
 * and one for the request log. mediuDeLucru belongs before the service starts, because the child
 * inherits the environment as it is then.
 */
#include "Banc.h"

#include "Baza/Cheie.h"
#include "Cad/Agent.h"
#include "Platforma/Platforma.h"
#include "Platforma/Seif.h"
#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/FisiereRecenteXbel.h"
#include "Platforma/linux/ProceseLinux.h"
#include "Platforma/linux/SeifLibsecret.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Banc {

namespace {

// An in-memory secure store: the default run measures the agent and the network, not
// the desktop keyring. The agent reads it from its own thread.
class SeifMemorie final : public Platforma::Seif {
public:
    std::optional<QByteArray> citeste(const QString& s, const QString& c) override {
        std::lock_guard l(m);
        const auto it = iteme.constFind({s, c});
        return it == iteme.cend() ? std::nullopt : std::optional(*it);
    }
    void sterge(const QString& s, const QString& c) override {
        std::lock_guard l(m);
        iteme.remove({s, c});
    }
    bool scrie(const QString& s, const QString& c, const QString&, const QByteArray& secret, int*) override {
        std::lock_guard l(m);
        iteme.insert({s, c}, secret);
        return true;
    }

private:
    std::mutex m;
    QHash<QPair<QString, QString>, QByteArray> iteme;
};

bool scrieTot(int fd, const QByteArray& octeti) {
    qsizetype scris = 0;
    while (scris < octeti.size()) {
        // write may take only part of the bytes: if 10 of 25 go out, the next call starts at
        // offset 10 with 15 left. An empty array counts as written.
        const ssize_t n = ::write(fd, octeti.constData() + scris, size_t(octeti.size() - scris));
        if (n <= 0)
            return false;
        scris += n;
    }
    return true;
}

// One read from `fd` appended to `in`, waiting at most `ms`; false at the end or on time-out.
bool citesteCu(int fd, QByteArray& in, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    char bucata[16384];
    const ssize_t n = ::read(fd, bucata, sizeof bucata);
    if (n <= 0)
        return false;
    in.append(bucata, n);
    return true;
}

} // namespace

RaspunsHttp http(int port, const char* metoda, const QByteArray& cale, const QByteArray& corp) {
    RaspunsHttp r;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return r;
    const int unu = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &unu, sizeof unu);
    // The limit holds for each read, not for the whole request; a read that runs into it ends the
    // loop below as the end of the stream would.
    const timeval limita{30, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limita, sizeof limita);
    sockaddr_in adresa{};
    adresa.sin_family = AF_INET;
    adresa.sin_port = htons(quint16(port));
    adresa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&adresa), sizeof adresa) != 0) {
        ::close(s);
        return r;
    }
    // "Connection: close" makes the service end the stream after its answer, so the read loop can
    // run to the end without knowing the answer's length.
    const QByteArray cerere = QByteArray(metoda) + ' ' + cale +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(corp.size()) + "\r\n\r\n" + corp;
    QByteArray primit;
    if (scrieTot(s, cerere)) {
        char bucata[65536];
        ssize_t n;
        while ((n = ::read(s, bucata, sizeof bucata)) > 0)
            primit.append(bucata, n);
    }
    ::close(s);
    const qsizetype capete = primit.indexOf("\r\n\r\n");
    if (!primit.startsWith("HTTP/1.1 ") || capete < 0)
        return r;
    // For "HTTP/1.1 200 OK", CRLF, "A: b" and the blank line, capete is 21: the status is read at
    // 9 to 11, antete keeps 23 bytes with the last CRLF, and corp starts at 25.
    r.status = primit.mid(9, 3).toInt();
    r.antete = primit.left(capete + 2);
    r.corp = primit.mid(capete + 4);
    return r;
}

// When a child that did start fails to give its port, pid and both descriptors stay set, so
// opreste or the destructor still ends it.
bool Serviciu::porneste(const QString& program, const QStringList& optiuni) {
    int iesiri[2], erori[2];
    // Close-on-exec drops the original pipe ends in the child; the copies made by dup2 do not
    // carry the flag and stay as its standard output and error.
    if (::pipe2(iesiri, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(erori, O_CLOEXEC) != 0) {
        ::close(iesiri[0]);
        ::close(iesiri[1]);
        return false;
    }
    posix_spawn_file_actions_t actiuni;
    posix_spawn_file_actions_init(&actiuni);
    posix_spawn_file_actions_adddup2(&actiuni, iesiri[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actiuni, erori[1], STDERR_FILENO);
    std::vector<std::string> texte{QFile::encodeName(program).toStdString()};
    for (const QString& o : optiuni)
        texte.push_back(o.toStdString());
    // The pointers are taken only after texte is full: a later push_back could move the strings
    // and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& t : texte)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    const int eroare = posix_spawn(&pid, argv[0], &actiuni, nullptr, argv.data(), environ);
    // The parent's write ends are closed right after this, otherwise its reads would never reach
    // the end of the log once the child is gone; opreste relies on that end.
    posix_spawn_file_actions_destroy(&actiuni);
    ::close(iesiri[1]);
    ::close(erori[1]);
    iesire = iesiri[0];
    jurnal = erori[0];
    if (eroare != 0) {
        pid = -1;
        return false;
    }
    // The first line on standard output is "port N", once it accepts connections.
    QByteArray linie;
    const auto pana = Ceas::now() + std::chrono::seconds(30);
    while (!linie.contains('\n')) {
        // One deadline covers all the reads: after 12 s of waiting, the next read gets 18000 ms.
        const auto ramas = std::chrono::duration_cast<std::chrono::milliseconds>(pana - Ceas::now()).count();
        if (ramas <= 0 || !citesteCu(iesire, linie, int(ramas)))
            return false;
    }
    linie.truncate(linie.indexOf('\n'));
    if (!linie.startsWith("port "))
        return false;
    port_ = linie.mid(5).toInt();
    return port_ > 0;
}

bool Serviciu::asteaptaLinie(std::initializer_list<const char*> texte, int ms) {
    const auto pana = Ceas::now() + std::chrono::milliseconds(ms);
    while (true) {
        qsizetype capat;
        while ((capat = tampon.indexOf('\n')) >= 0) {
            const QByteArray linie = tampon.left(capat);
            const bool gasita =
                std::any_of(texte.begin(), texte.end(), [&](const char* t) { return linie.contains(t); });
            // A line is used up whether it matches or not, and what follows a match stays for the
            // next call. From "a\nb" this removes 2 bytes and leaves "b" until its line end
            // arrives.
            tampon.remove(0, capat + 1);
            if (gasita)
                return true;
        }
        const auto ramas = std::chrono::duration_cast<std::chrono::milliseconds>(pana - Ceas::now()).count();
        if (ramas <= 0 || !citesteCu(jurnal, tampon, int(ramas)))
            return false;
    }
}

// Can be called again, as the destructor does after an explicit stop: pid and both descriptors go
// back to -1, so nothing is signalled or closed twice.
void Serviciu::opreste() {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        QByteArray rest;
        while (citesteCu(jurnal, rest, 10000))
            rest.clear();
        int stare = 0;
        ::waitpid(pid, &stare, 0);
        pid = -1;
    }
    for (int* fd : {&iesire, &jurnal})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
}

void mediuDeLucru(const QTemporaryDir& lucru) {
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString cale = lucru.filePath(QString::fromLatin1(v).toLower());
        QDir().mkpath(cale);
        qputenv(v, QFile::encodeName(cale));
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvi-ai"));
    QCoreApplication::setApplicationName(QStringLiteral("kolvi-ai"));
}

QString pornesteAgentul(Serviciu& serviciu, const QString& program, bool libsecret) {
    if (!serviciu.porneste(program, {}))
        return QStringLiteral("serviciul local (%1) nu a pornit").arg(program);
    const QByteArray baza = "http://127.0.0.1:" + QByteArray::number(serviciu.port());
    for (const char* v : {"KOLVI_PORTAL", "KOLVI_MCP", "KOLVI_SITE"})
        qputenv(v, baza);

    // A failed request, a body that is not JSON and a missing key all end as an empty jeton, so
    // one check covers them.
    const QString jeton = QJsonDocument::fromJson(http(serviciu.port(), "POST", "/control/jeton", "{}").corp)
                              .object()
                              .value(QStringLiteral("jeton"))
                              .toString();
    if (jeton.isEmpty())
        return QStringLiteral("serviciul nu a dat un jeton");
    std::shared_ptr<Platforma::Seif> seif;
    if (libsecret)
        seif = std::make_shared<Platforma::Linux::SeifLibsecret>();
    else
        seif = std::make_shared<SeifMemorie>();
    // The real backends behind the status snapshot (programs, processes, recent files).
    Platforma::instaleaza({
        .seif = seif,
        .procese = std::make_shared<Platforma::Linux::ProceseLinux>(),
        .recente = std::make_shared<Platforma::Linux::FisiereRecenteXbel>(),
        .aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>(),
    });
    // The agent reads the token before each request it sends, so the token is stored before the
    // agent starts.
    if (!Cheie::scrieDispozitiv(jeton))
        return QStringLiteral("seiful a refuzat jetonul");
    Agent::shared().porneste();
    return {};
}

} // namespace Banc
