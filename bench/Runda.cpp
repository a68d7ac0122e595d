#include "Runda.h"

#include "Baza/Cheie.h"
#include "Baza/Jurnal.h"
#include "Cad/Agent.h"
#include "Cad/DosarePermise.h"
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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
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

namespace {

using Ceas = std::chrono::steady_clock;

// The service logs a request only after its answer went out, so this line means the
// agent's answer is recorded.
constexpr char liniaRaspuns[] = " POST /mobil/agent/raspuns 200";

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

struct RaspunsHttp {
    int status = 0; // 0: no HTTP answer
    QByteArray corp;
};

bool scrieTot(int fd, const QByteArray& octeti) {
    qsizetype scris = 0;
    while (scris < octeti.size()) {
        const ssize_t n = ::write(fd, octeti.constData() + scris, size_t(octeti.size() - scris));
        if (n <= 0)
            return false;
        scris += n;
    }
    return true;
}

// One blocking request on a fresh connection. Plain sockets, so the measuring side
// shares neither the agent's event loop nor Qt's HTTP client.
RaspunsHttp http(int port, const char* metoda, const QByteArray& cale, const QByteArray& corp = {}) {
    RaspunsHttp r;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return r;
    const int unu = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &unu, sizeof unu);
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
    r.status = primit.mid(9, 3).toInt();
    r.corp = primit.mid(capete + 4);
    return r;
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

// The local service as a child process. Its request log (standard error, one line per
// request) is read with blocking calls: the measuring thread sleeps in read() until the
// answer's line arrives, which costs the service nothing, unlike polling its control API.
class Serviciu {
public:
    Serviciu() = default;
    Serviciu(const Serviciu&) = delete;
    Serviciu& operator=(const Serviciu&) = delete;
    ~Serviciu() { opreste(); }

    bool porneste(const QString& program, const QStringList& optiuni) {
        int iesiri[2], erori[2];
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
        std::vector<char*> argv;
        for (std::string& t : texte)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        const int eroare = posix_spawn(&pid, argv[0], &actiuni, nullptr, argv.data(), environ);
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
            const auto ramas =
                std::chrono::duration_cast<std::chrono::milliseconds>(pana - Ceas::now()).count();
            if (ramas <= 0 || !citesteCu(iesire, linie, int(ramas)))
                return false;
        }
        linie.truncate(linie.indexOf('\n'));
        if (!linie.startsWith("port "))
            return false;
        port_ = linie.mid(5).toInt();
        return port_ > 0;
    }

    int port() const { return port_; }

    // Reads the request log up to the next line that holds `text`; false at the end of
    // the log or after `ms` without it.
    bool asteaptaLinie(const char* text, int ms) {
        const auto pana = Ceas::now() + std::chrono::milliseconds(ms);
        while (true) {
            qsizetype capat;
            while ((capat = tampon.indexOf('\n')) >= 0) {
                const bool gasita = tampon.left(capat).contains(text);
                tampon.remove(0, capat + 1);
                if (gasita)
                    return true;
            }
            const auto ramas =
                std::chrono::duration_cast<std::chrono::milliseconds>(pana - Ceas::now()).count();
            if (ramas <= 0 || !citesteCu(jurnal, tampon, int(ramas)))
                return false;
        }
    }

    // SIGTERM, then the log is drained until the service closes it, so it never blocks
    // on a full pipe while releasing held polls.
    void opreste() {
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

private:
    pid_t pid = -1;
    int iesire = -1;
    int jurnal = -1;
    int port_ = 0;
    QByteArray tampon;
};

QByteArray comanda(int id, const QString& dosar) {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("id"), QString::number(id)},
                           {QStringLiteral("fel"), QStringLiteral("fisiere")},
                           {QStringLiteral("argumente"), QJsonObject{{QStringLiteral("dosar"), dosar}}}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject inregistrate(int port) {
    return QJsonDocument::fromJson(http(port, "GET", "/control/raspunsuri?octeti=0").corp).object();
}

struct Masuratori {
    std::vector<double> runde;   // queue to answer recorded, ms
    std::vector<double> coada;   // the queuing request alone, ms
    std::vector<double> listare; // the listing alone, in this process, ms
    std::vector<double> jeton;   // one read of the device token from the store, ms
    QString eroare;
};

double ms(Ceas::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs on a thread of its own while the main thread's event loop stays free, as in the
// program. The agent runs on its own thread too (Agent::shared).
Masuratori masoara(Serviciu& serviciu, int numar, int pauzaMs) {
    Masuratori m;
    const int port = serviciu.port();
    // The top level lists the allowed folder with its handle; this first command also
    // waits for the agent's first poll, so it is not measured.
    if (http(port, "POST", "/control/comanda", comanda(0, QString())).status != 200 ||
        !serviciu.asteaptaLinie(liniaRaspuns, 30000)) {
        m.eroare = QStringLiteral("agentul nu a raspuns la prima listare");
        return m;
    }
    const QJsonArray primul = inregistrate(port).value(QStringLiteral("raspunsuri")).toArray();
    const QString dosar = primul.first()
                              .toObject()
                              .value(QStringLiteral("rezultat"))
                              .toObject()
                              .value(QStringLiteral("intrari"))
                              .toArray()
                              .first()
                              .toObject()
                              .value(QStringLiteral("id"))
                              .toString();
    if (dosar.isEmpty()) {
        m.eroare = QStringLiteral("prima listare nu are dosarul permis: ") +
                   QString::fromUtf8(QJsonDocument(primul).toJson(QJsonDocument::Compact));
        return m;
    }

    for (int n = 1; n <= numar; ++n) {
        // Lets the agent's next poll reach the service and be held, as when a command
        // comes from the chat while the computer is idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(pauzaMs));
        const QByteArray corp = comanda(n, dosar);
        const auto inceput = Ceas::now();
        const int status = http(port, "POST", "/control/comanda", corp).status;
        const auto pusa = Ceas::now();
        if (status != 200) {
            m.eroare = QStringLiteral("comanda %1 nu a intrat in coada (%2)").arg(n).arg(status);
            return m;
        }
        if (!serviciu.asteaptaLinie(liniaRaspuns, 10000)) {
            m.eroare = QStringLiteral("niciun raspuns la comanda %1 in 10 s").arg(n);
            return m;
        }
        const auto gata = Ceas::now();
        m.runde.push_back(ms(gata - inceput));
        m.coada.push_back(ms(pusa - inceput));
    }
    // The agent's own share of a round: the same listing with no network around it
    // (handles are valid in the whole process).
    for (int n = 0; n < numar; ++n) {
        const auto inceput = Ceas::now();
        const QJsonObject lista = DosarePermise::listeaza(dosar);
        m.listare.push_back(ms(Ceas::now() - inceput));
        if (lista.value(QStringLiteral("intrari")).toArray().isEmpty()) {
            m.eroare = QStringLiteral("listarea in proces nu a dat nimic");
            return m;
        }
    }
    // The agent reads the token from the store before each request it sends.
    for (int n = 0; n < numar; ++n) {
        const auto inceput = Ceas::now();
        const bool are = Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value();
        m.jeton.push_back(ms(Ceas::now() - inceput));
        if (!are) {
            m.eroare = QStringLiteral("jetonul nu se mai citeste din seif");
            return m;
        }
    }
    return m;
}

struct Statistici {
    double mediana, p90, min, max, medie;
};

Statistici statistici(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double mediana = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    // Nearest rank.
    const double p90 = v[size_t(std::ceil(0.9 * double(n))) - 1];
    return {mediana, p90, v.front(), v.back(), std::accumulate(v.begin(), v.end(), 0.0) / double(n)};
}

void tipareste(const char* eticheta, const std::vector<double>& v) {
    const Statistici s = statistici(v);
    std::printf("%-22s mediana %7.3f ms   p90 %7.3f ms   min %7.3f ms   max %7.3f ms   medie %7.3f ms\n",
                eticheta, s.mediana, s.p90, s.min, s.max, s.medie);
}

int utilizare() {
    std::fputs("utilizare: kolvi-bench runda [--numar N] [--pauza-ms M] [--libsecret] [--serviciu PROGRAM]\n",
               stderr);
    return 2;
}

} // namespace

int runda(const QStringList& argumente) {
    int numar = 200;
    int pauzaMs = 20;
    bool libsecret = false;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/serviciu-local");
    for (qsizetype i = 0; i < argumente.size(); ++i) {
        const QString& a = argumente[i];
        const bool areValoare = i + 1 < argumente.size();
        bool ok = true;
        if (a == QLatin1String("--numar") && areValoare)
            numar = argumente[++i].toInt(&ok);
        else if (a == QLatin1String("--pauza-ms") && areValoare)
            pauzaMs = argumente[++i].toInt(&ok);
        else if (a == QLatin1String("--serviciu") && areValoare)
            program = argumente[++i];
        else if (a == QLatin1String("--libsecret"))
            libsecret = true;
        else
            return utilizare();
        if (!ok || numar < 1 || pauzaMs < 0)
            return utilizare();
    }

    // Settings, log and recent files go to a throwaway folder, never the user's own.
    QTemporaryDir lucru(QDir::tempPath() + QStringLiteral("/kolvi-bench-runda-XXXXXX"));
    if (!lucru.isValid()) {
        std::fprintf(stderr, "nu pot face un dosar temporar\n");
        return 1;
    }
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString cale = lucru.filePath(QString::fromLatin1(v).toLower());
        QDir().mkpath(cale);
        qputenv(v, QFile::encodeName(cale));
    }
    // The program's names: the agent reads its switch from these settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvi-ai"));
    QCoreApplication::setApplicationName(QStringLiteral("kolvi-ai"));

    constexpr int fisiere = 100;
    const QString dosar = lucru.filePath(QStringLiteral("Casa Popescu"));
    QDir().mkpath(dosar);
    const QByteArray continut(4096, 'x');
    for (int i = 1; i <= fisiere; ++i) {
        QFile f(dosar + QStringLiteral("/Plansa %1.pln").arg(i, 3, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(continut) != continut.size()) {
            std::fprintf(stderr, "nu pot scrie %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    qputenv("KOLVI_DOSARE_PROBA", QFile::encodeName(dosar));

    Serviciu serviciu;
    if (!serviciu.porneste(program, {})) {
        std::fprintf(stderr, "serviciul local (%s) nu a pornit\n", qPrintable(program));
        return 1;
    }
    const QByteArray baza = "http://127.0.0.1:" + QByteArray::number(serviciu.port());
    for (const char* v : {"KOLVI_PORTAL", "KOLVI_MCP", "KOLVI_SITE"})
        qputenv(v, baza);

    const QString jeton = QJsonDocument::fromJson(http(serviciu.port(), "POST", "/control/jeton", "{}").corp)
                              .object()
                              .value(QStringLiteral("jeton"))
                              .toString();
    if (jeton.isEmpty()) {
        std::fprintf(stderr, "serviciul nu a dat un jeton\n");
        return 1;
    }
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
    if (!Cheie::scrieDispozitiv(jeton)) {
        std::fprintf(stderr, "seiful a refuzat jetonul\n");
        return 1;
    }

    Agent::shared().porneste();
    Masuratori m;
    std::thread masurare([&] {
        m = masoara(serviciu, numar, pauzaMs);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    masurare.join();
    Agent::incheie();

    const QJsonObject final = inregistrate(serviciu.port());
    if (libsecret)
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    Jurnal::goleste();
    serviciu.opreste();
    if (!m.eroare.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(m.eroare));
        return 1;
    }

    // Checked after the rounds, so that no parsing falls inside one: every answer is
    // there, in order, with the whole listing.
    const QJsonArray raspunsuri = final.value(QStringLiteral("raspunsuri")).toArray();
    int bune = 0;
    for (int n = 1; n <= numar && n < raspunsuri.size(); ++n) {
        const QJsonObject r = raspunsuri[n].toObject();
        const QJsonObject rezultat = r.value(QStringLiteral("rezultat")).toObject();
        if (r.value(QStringLiteral("id")).toString() == QString::number(n) &&
            rezultat.value(QStringLiteral("ok")).toBool() &&
            rezultat.value(QStringLiteral("intrari")).toArray().size() == fisiere)
            ++bune;
    }

    std::printf("runda: %d comenzi \"fisiere\" (%d intrari), seif %s, pauza %d ms intre comenzi\n", numar,
                fisiere, libsecret ? "libsecret" : "in memorie", pauzaMs);
    tipareste("coada -> raspuns", m.runde);
    tipareste("  din care punerea", m.coada);
    tipareste("listarea in proces", m.listare);
    tipareste("citirea jetonului", m.jeton);
    std::printf("raspunsuri verificate: %d din %d; interogari vazute de serviciu: %lld\n", bune, numar,
                static_cast<long long>(final.value(QStringLiteral("stari")).toArray().size()));
    return bune == numar ? 0 : 1;
}
