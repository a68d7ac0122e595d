#include "Serviciu.h"

#include "AnteteBrute.h"
#include "Criptare.h"
#include "Pachete.h"
#include "Pagini.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using httplib::Request;
using httplib::Response;
using namespace std::chrono_literals;

// The key prefix and the URL scheme are string macros fixed at compile time; the other options
// keep the values of a default-constructed OptiuniServiciu.
OptiuniServiciu OptiuniServiciu::implicite() {
    OptiuniServiciu o;
    o.prefixCheie = QStringLiteral(KOLVI_PREFIX_IMPLICIT);
    o.schema = QStringLiteral(KOLVI_SCHEMA_IMPLICITA);
    return o;
}

namespace {

const char tipJson[] = "application/json; charset=utf-8";
const char tipHtml[] = "text/html; charset=utf-8";

// Held polls and delays wake this often to notice a client that went away.
constexpr auto pasVerificare = 100ms;

// Fills the response without touching shared state, so callers may hold `m` or not. "no-store"
// matters because two identical requests can rightly get different answers here, and a cached one
// would hide the change.
void raspundeJson(Response& res, int status, const QJsonObject& o) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), tipJson);
}

// A refusal is an object with the single key "mesaj"; the status carries the kind of failure. It
// fills the response and nothing more, so the caller has to return afterwards or later code
// overwrites the answer.
void refuza(Response& res, int status, const QString& mesaj) {
    raspundeJson(res, status, {{QStringLiteral("mesaj"), mesaj}});
}

// Pages are kept out of caches too: the device page carries the values of one pairing attempt.
void raspundeHtml(Response& res, int status, const QString& html) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(html.toStdString(), tipHtml);
}

// Copies by length, so zero bytes inside an upload survive and the result does not depend on the
// string's lifetime.
QByteArray octeti(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// An empty body, broken JSON and a top-level array all give nullopt, while "{}" gives an empty
// object. Callers that need a field treat both cases as a missing field.
std::optional<QJsonObject> obiectDin(const std::string& corp) {
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(octeti(corp), &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// A JSON body as received: the parsed object or array, else the raw text.
QJsonValue valoareDin(const std::string& corp) {
    // For example {"a":1} stays an object, [1] stays an array and the plain word salut becomes a
    // string. An empty body is a parse error, so it is kept as an empty string.
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(octeti(corp), &e);
    if (e.error != QJsonParseError::NoError)
        return QString::fromUtf8(octeti(corp));
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

// A missing key and a value of another type both read as empty, so {"cod": 12} counts as having no
// code. Callers rely on this and test with isEmpty().
QString text(const QJsonObject& o, const QString& cheie) {
    return o.value(cheie).toString();
}

// Cut from the raw target instead of httplib's parsed parameters, so order, duplicates and escapes
// stay as sent: "/x?a=%2B&b" gives "a=%2B&b". No "?" gives an empty string.
std::string interogare(const Request& req) {
    const auto p = req.target.find('?');
    return p == std::string::npos ? std::string() : req.target.substr(p + 1);
}

// Query or form items in the order they were written; "+" is a space as in HTML forms.
QList<QPair<QString, QString>> elemente(const std::string& text) {
    // Traced: "a=1+2&&b=x%3Dy&c" gives a = "1 2", b = "x=y" and c with no value. The empty part
    // between the two "&" is skipped, which also makes an empty input give an empty list.
    QList<QPair<QString, QString>> rezultat;
    for (const QByteArray& parte : octeti(text).split('&')) {
        if (parte.isEmpty())
            continue;
        const qsizetype egal = parte.indexOf('=');
        // "+" is replaced before the percent-decoding; the other way round, a literal plus sent as
        // %2B would turn into a space.
        auto decodeaza = [](QByteArray b) { return QUrl::fromPercentEncoding(b.replace('+', ' ')); };
        rezultat.append({decodeaza(parte.left(egal < 0 ? parte.size() : egal)),
                         egal < 0 ? QString() : decodeaza(parte.mid(egal + 1))});
    }
    return rezultat;
}

// With duplicate keys the first one wins. A missing key gives a null string, which isEmpty() does
// not tell apart from an item sent without a value.
QString primul(const QList<QPair<QString, QString>>& lista, const QString& cheie) {
    for (const auto& [k, v] : lista)
        if (k == cheie)
            return v;
    return {};
}

// Per request, on the server thread that handles it.
thread_local bool conexiuneTaiata = false;
thread_local qsizetype cerereCurenta = -1; // its index in `cereri`, of generation `generatieCereri`
// The index alone is not enough: after a reset `cereri` counts from 0 again, and a request still
// in progress would write into the entry of another one.
thread_local quint64 generatieCereri = 0;
// Empty when the raw head was not found, in which case `antete` falls back to httplib's values.
thread_local std::optional<QJsonObject> anteteCerere;
thread_local bool numarata = false; // counted in `inLucru`

// The request's headers as the client sent them, by lower-case name; repeated headers joined
// with ", ". Only when the raw head was not found: httplib's decoded values, without the
// connection's addresses that httplib adds as pseudo headers.
QJsonObject antete(const Request& req) {
    if (anteteCerere)
        return *anteteCerere;
    static const QStringList adaugateDeServer{QStringLiteral("local_addr"), QStringLiteral("local_port"),
                                              QStringLiteral("remote_addr"), QStringLiteral("remote_port")};
    QJsonObject o;
    for (const auto& [nume, valoare] : req.headers) {
        const QString cheie = QString::fromStdString(nume).toLower();
        if (adaugateDeServer.contains(cheie))
            continue;
        const QString v = QString::fromUtf8(octeti(valoare));
        // httplib keeps repeated headers as separate entries, while inserting into a JSON object
        // replaces the value. Joining keeps both: "a" and then "b" become "a, b".
        o.insert(cheie, o.contains(cheie) ? o.value(cheie).toString() + QStringLiteral(", ") + v : v);
    }
    return o;
}

// The bearer token of the request; empty when there is none.
QString jetonDin(const Request& req) {
    // 7 is the length of "Bearer ", so "bearer abc" gives "abc". Another scheme gives an empty
    // token, which `jetonValid` refuses.
    const QString a = antete(req).value(QStringLiteral("authorization")).toString();
    return a.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive) ? a.mid(7) : QString();
}

// Ports are stored in network byte order, hence ntohs. -1 stands for sockets of other families,
// such as Unix ones, and cannot equal a real port.
int portDin(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// Calls `fn` with every connected socket of the process whose local port is `port` and
// whose peer's port is `portDistant` (any peer when 0); stops when `fn` returns true.
// httplib does not hand its sockets to handlers, so they are found among the descriptors.
void pentruSocluri(int port, int portDistant, const std::function<bool(int)>& fn) {
    // This relies on Linux's /proc. If the directory cannot be opened `fn` is not called, and
    // callers act as if no socket matched.
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return;
    while (const dirent* e = readdir(d)) {
        const int fd = std::atoi(e->d_name);
        // atoi gives 0 for "." and "..", so the first test drops those entries along with the
        // standard streams. The second drops the descriptor that this very scan has open.
        if (fd <= 2 || fd == dirfd(d))
            continue;
        sockaddr_storage local{}, distant{};
        socklen_t l1 = sizeof local, l2 = sizeof distant;
        // The listening socket has the same local port but no peer, so getpeername fails on it and
        // it is left out. A client living in the same process has the service's port as its peer
        // port, not as its local one, so its end is not picked either.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l1) == 0 && portDin(local) == port &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&distant), &l2) == 0 &&
            (portDistant == 0 || portDin(distant) == portDistant) && fn(fd))
            break;
    }
    closedir(d);
}

// The socket of this request's connection.
int socluCerere(const Request& req) {
    // Both ends are on the loopback address, so the pair of ports identifies the connection. The
    // descriptor still belongs to httplib: callers may query it or shut it down but must not close
    // it. -1 means it was not found.
    int gasit = -1;
    pentruSocluri(req.local_port, req.remote_port, [&](int fd) {
        gasit = fd;
        return true;
    });
    return gasit;
}

// At stop: connections idling between requests would keep their workers waiting for the
// keep-alive time-out. Ending their read side lets those workers go, while answers still
// being written (a released poll) go out whole.
void inchideLegaturileInactive(int port) {
    pentruSocluri(port, 0, [](int fd) {
        ::shutdown(fd, SHUT_RD);
        // False keeps the scan going, so it reaches the port's other connections instead of ending
        // at the first.
        return false;
    });
}

// The client closed its side (gave up on the request).
bool clientPlecat(int fd) {
    // An unknown socket counts as a client still there, so a poll then lasts its full time instead
    // of ending at once.
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // The zero time-out makes this a query that does not block, which matters because `asteapta`
    // calls it with `m` held. No event, or a failed poll, counts as still connected.
    if (poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char c;
    // Readable without a hang-up means either waiting bytes or the end of the stream. Peeking
    // leaves the bytes for httplib to read; a result of 0 is an orderly close, and an error (-1)
    // does not count as one.
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// An S256 challenge is a 32-byte hash in base64url without padding: 256 bits at 6 bits a character
// round up to 43 characters.
bool provocareValida(const QString& p) {
    static const QRegularExpression forma(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return forma.match(p).hasMatch();
}

// RFC 7636: 43 to 128 unreserved characters.
bool verificatorValid(const QString& v) {
    static const QRegularExpression forma(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return forma.match(v).hasMatch();
}

// Public routes go through the faults without a token check, and Jeton adds that check. Control
// skips both, so a test can still steer the service while faults are set. The choice does not
// follow from the path: a few /control/ routes are registered as Public because they stand for
// ordinary traffic.
enum class Acces { Public, Jeton, Control };

} // namespace

// Handlers run on several pool threads at once. What they change is guarded by `m`, apart from the
// two atomics; what `pregateste` fills in before the accept loop starts may be read without it.
struct Serviciu::Date {
    // A code stays in the map after use, so that a second attempt is recorded as "cod_folosit" and
    // not as "cod_necunoscut".
    struct Cod {
        QString provocare;
        // Becomes the device's name once the code has been exchanged for a token.
        QString nume;
        bool folosit = false;
    };
    // One planned fault for a path. The delay comes first and can stand alone; after it,
    // `aplicaDefect` looks at the disconnection, then the stream, then the fixed answer, and the
    // first one set wins.
    struct Defect {
        // 0 means no fixed answer: with nothing but a delay, the real route still replies. In a
        // stream, 0 becomes 200.
        int status = 0;
        QByteArray corp;
        QByteArray tip;
        int intarziereMs = 0;
        bool deconectare = false;
        // A streamed answer: `fluxMarime` bytes (-1: without end) of spaces, `fluxBucata` at a
        // time with `fluxPauzaMs` between them (a hostile or broken service).
        bool flux = false;
        long long fluxMarime = -1;
        int fluxBucata = 65536;
        int fluxPauzaMs = 0;
        int ramase = 0; // -1: until removed
    };
    // One upload, with its body held in memory until a reset. Entries are only appended between
    // resets, so the position in `incarcari` serves as a stable number for the control API.
    struct Incarcare {
        QString cale;
        QJsonObject antete;
        QByteArray octeti;
    };
    using Tratare = std::function<void(const Request&, Response&)>;

    explicit Date(const OptiuniServiciu& o) : o(o) {}

    OptiuniServiciu o;
    httplib::Server server;
    // Holds the files the packages are built in and is deleted with its contents when this object
    // is destroyed.
    QTemporaryDir dosar{QDir::tempPath() + QStringLiteral("/serviciu-local-XXXXXX")};
    // This list and `catalog` are written once by `pregateste`; handlers then read them without
    // the lock, so code that changes them while serving would have to add one.
    QList<Pachete::Pachet> pachete;
    QJsonObject catalog;
    // The program's own update: the catalog's "aplicatii" entries and the archive served.
    QJsonObject aplicatii;
    // Empty means that no update is published, and the archive route answers 404.
    QByteArray arhivaAplicatiei;

    // Not recursive: `jetonValid`, `emiteCod`, `publicata`, `reset` and others lock it themselves,
    // so calling them with it held would block for good.
    std::mutex m;
    // Notified when commands are queued, when tokens are revoked through the control API and when
    // the service stops. Waiters notice other changes at their next periodic wake-up.
    std::condition_variable cv;
    // Set once by `opreste` and not cleared afterwards, so a stopped object cannot listen again.
    bool oprit = false;
    // Tells `opreste` whether an accept loop was started and so has to be stopped.
    bool pornit = false;
    int port = -1;
    // The accept loop has returned, even if by failing. Without it, `opreste` could wait forever
    // for a loop that is not going to run.
    std::atomic<bool> terminat = false;
    std::atomic<int> inLucru = 0; // requests between their head and their log line
    quint64 generatie = 0;        // of `cereri`, which a reset empties

    // Made anew by `pregateste` and left alone by a reset, so it stays the same for the whole run.
    QString cheieCont;
    std::map<QString, QString> jetoane; // device token -> device name
    std::map<QString, Cod> coduri;      // one-time pairing codes
    std::map<QString, bool> bilete;     // one-time key tickets -> used
    QJsonArray coada;                   // agent commands not yet handed out
    // Histories for the control API: reading them back does not empty them, a reset does. Entries
    // of `cereri` are changed once after being added, when the real body size is known.
    QJsonArray raspunsuri, stari, conectari, paginiDispozitiv, cereri;
    std::vector<Incarcare> incarcari;
    // One fault for each exact path, whatever the method; the query plays no part.
    std::map<std::string, Defect> defecte; // by path
    QString ultimaRedirectare;
    struct Publicata {
        std::string tip, corp, spre; // `spre`: a 302 to that address instead of a page
    };
    std::map<std::string, Publicata> publicate; // by path
    QJsonArray primite;                         // what the chat page's kolviPrimeste received

    void rute();
    void ruta(const char* metoda, const char* model, Acces acces, Tratare t);
    bool aplicaDefect(const Request& req, Response& res);
    std::optional<QString> jetonValid(const Request& req);
    bool asteapta(std::unique_lock<std::mutex>& l, std::chrono::milliseconds cat, int soclu,
                  const std::function<bool()>& gata);
    void noteazaCerere(const Request& req);
    QString emiteCod(const QList<QPair<QString, QString>>& campuri);
    bool campuriDispozitiv(const QList<QPair<QString, QString>>& campuri, Response& res);

    void dispozitiv(const Request& req, Response& res);
    void confirma(const Request& req, Response& res);
    void conectare(const Request& req, Response& res);
    void cheieAddon(const Request& req, Response& res);
    void asteaptaComenzi(const Request& req, Response& res);
    void defect(const Request& req, Response& res);
    void raspunsuriControl(const Request& req, Response& res);
    void publica(const Request& req, Response& res);
    bool publicata(const Request& req, Response& res);
    void reset();
};

// Registers `t` behind the shared steps, whose order matters: body size, faults, token check, then
// the route's own code. A method name outside the six below registers nothing and reports no
// error.
void Serviciu::Date::ruta(const char* metoda, const char* model, Acces acces, Tratare t) {
    auto h = [this, acces, t = std::move(t)](const Request& req, Response& res) {
        if (acces != Acces::Control) {
            {
                std::lock_guard l(m);
                // The log entry was made before the body was read, so its size is corrected here.
                // The tests skip a request that was not logged (index -1, as for /control/primite)
                // and one whose entry a reset has since removed.
                if (cerereCurenta >= 0 && generatieCereri == generatie && cerereCurenta < cereri.size()) {
                    // A JSON array hands out copies, so the changed object has to be put back with
                    // replace().
                    QJsonObject c = cereri.at(cerereCurenta).toObject();
                    c.insert(QStringLiteral("marime"), static_cast<qint64>(req.body.size()));
                    cereri.replace(cerereCurenta, c);
                }
            }
            // Faults stand for the network and the server, so they come before the token check.
            if (aplicaDefect(req, res))
                return;
            if (acces == Acces::Jeton && !jetonValid(req)) {
                refuza(res, 401, QStringLiteral("Calculatorul nu e conectat la niciun cont Kolvi-ai."));
                return;
            }
        }
        t(req, res);
    };
    const std::string met = metoda;
    if (met == "GET")
        server.Get(model, h);
    else if (met == "POST")
        server.Post(model, h);
    else if (met == "PUT")
        server.Put(model, h);
    else if (met == "PATCH")
        server.Patch(model, h);
    else if (met == "DELETE")
        server.Delete(model, h);
    else if (met == "OPTIONS")
        server.Options(model, h);
}

// The answer holds just for the moment of the check: the token can be revoked before the handler
// takes the lock. That is why `asteaptaComenzi`, which waits for long, looks it up again.
std::optional<QString> Serviciu::Date::jetonValid(const Request& req) {
    const QString jeton = jetonDin(req);
    std::lock_guard l(m);
    if (jeton.isEmpty() || !jetoane.count(jeton))
        return std::nullopt;
    return jeton;
}

// Waits until `gata` holds, the service stops, the client leaves or `cat` passes.
// True when `gata` holds.
bool Serviciu::Date::asteapta(std::unique_lock<std::mutex>& l, std::chrono::milliseconds cat, int soclu,
                              const std::function<bool()>& gata) {
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto pana = std::chrono::steady_clock::now() + cat;
    while (true) {
        // Tested before the stop and the deadline, so a condition that already holds wins even
        // with a zero wait. It runs with `m` held and must not lock it again.
        if (gata())
            return true;
        const auto acum = std::chrono::steady_clock::now();
        if (oprit || acum >= pana || clientPlecat(soclu))
            return false;
        // Sleeps for the smaller of the time left and the check step: a 250 ms wait goes to sleep
        // for about 100, 100 and 50 ms. The mutex is released during the sleep, which is what lets
        // other handlers change the awaited state.
        cv.wait_for(l, std::min<std::chrono::steady_clock::duration>(pana - acum, pasVerificare));
    }
}

// True means that the response is settled and the route must not run. False means no fault, or one
// that merely delayed the request.
bool Serviciu::Date::aplicaDefect(const Request& req, Response& res) {
    Defect d;
    {
        std::lock_guard l(m);
        const auto it = defecte.find(req.path);
        if (it == defecte.end())
            return false;
        // Worked on as a copy, so the lock is not held through the delay or the stream, and the
        // entry may be erased meanwhile.
        d = it->second;
        // With "de" 2 the first request leaves 1 and the second reaches 0 and erases the entry,
        // though its copy still applies to that second request. -1 fails the first test and so
        // stays. Counting before the delay makes simultaneous requests use up one each.
        if (it->second.ramase > 0 && --it->second.ramase == 0)
            defecte.erase(it);
    }
    if (d.intarziereMs > 0) {
        std::unique_lock l(m);
        // The condition does not come true, so the full delay passes unless the client leaves or
        // the service stops. Other requests go on meanwhile, since the wait releases the mutex.
        asteapta(l, std::chrono::milliseconds(d.intarziereMs), socluCerere(req), [] { return false; });
    }
    if (d.deconectare) {
        // No HTTP answer at all: the connection ends before a single byte of it.
        const int soclu = socluCerere(req);
        // shutdown ends both directions but leaves the descriptor open: httplib owns it and closes
        // it itself.
        if (soclu >= 0)
            ::shutdown(soclu, SHUT_RDWR);
        // Makes the logger print "deconectat" in place of the status set below, which is there to
        // finish the handler.
        conexiuneTaiata = true;
        res.status = 500;
        return true;
    }
    if (d.flux) {
        res.status = d.status > 0 ? d.status : 200;
        // httplib calls the provider again and again after this function has returned, so the
        // count is shared and the fault is captured by value. A local counter would be gone by
        // then.
        auto trimis = std::make_shared<long long>(0);
        res.set_chunked_content_provider(d.tip.toStdString(), [this, d, trimis](size_t,
                                                                                httplib::DataSink& sink) {
            // The lock is confined to this small lambda, so it is free again before the write,
            // which can block on a slow client.
            const bool gata = [this] {
                std::lock_guard l(m);
                return oprit;
            }();
            // done() ends the body in the regular way, both at the planned size and when the
            // service stops, so an endless stream does not keep its worker after a stop.
            if (gata || (d.fluxMarime >= 0 && *trimis >= d.fluxMarime)) {
                sink.done();
                return true;
            }
            // The last piece is cut to fit: with a size of 100000 and pieces of 65536, it sends
            // 65536 and then 34464 bytes.
            const long long n =
                d.fluxMarime < 0 ? d.fluxBucata : std::min<long long>(d.fluxBucata, d.fluxMarime - *trimis);
            const std::string bucata(static_cast<size_t>(n), ' ');
            if (!sink.write(bucata.data(), bucata.size()))
                return false; // the client left
            *trimis += n;
            if (d.fluxPauzaMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(d.fluxPauzaMs));
            return true;
        });
        return true;
    }
    // A fault with just a delay passes this test by, and the real route then gives a late but
    // normal answer.
    if (d.status > 0) {
        res.status = d.status;
        res.set_content(d.corp.toStdString(), d.tip.toStdString());
        return true;
    }
    return false;
}

// Runs before routing and before the body is read, so it also logs requests that match no route or
// get a published page.
void Serviciu::Date::noteazaCerere(const Request& req) {
    // These values belong to the thread and still hold the previous request's data. They are
    // cleared ahead of the early return below, or an unlogged request would make `ruta` alter an
    // older entry.
    conexiuneTaiata = false;
    cerereCurenta = -1;
    anteteCerere.reset();
    if (const auto brute = AnteteBrute::iaCerereaCurenta(req.method, req.target)) {
        QJsonObject o;
        for (const auto& [nume, valoare] : *brute)
            o.insert(QString::fromStdString(nume), QString::fromUtf8(octeti(valoare)));
        anteteCerere = o;
    }
    // rfind with position 0 compares just the beginning of the path, which makes it a "starts
    // with" test.
    const bool control = req.path.rfind("/control/", 0) == 0;
    // The control API is the tests' own traffic; echo and cookie stand in for service paths.
    if (control && req.path != "/control/ecou" && req.path != "/control/prajitura" &&
        req.path != "/control/redirectioneaza")
        return;
    std::lock_guard l(m);
    // Read before the append, so the current size is the index the new entry gets.
    cerereCurenta = cereri.size();
    generatieCereri = generatie;
    // "marime" starts as the declared Content-Length, 0 when there is none, as in a chunked
    // upload. `ruta` replaces it with the received size; a request that does not reach a route
    // keeps the declared one.
    cereri.append(QJsonObject{
        {QStringLiteral("metoda"), QString::fromStdString(req.method)},
        {QStringLiteral("cale"), QString::fromStdString(req.path)},
        {QStringLiteral("interogare"), QString::fromUtf8(octeti(interogare(req)))},
        {QStringLiteral("antete"), antete(req)},
        {QStringLiteral("marime"),
         QString::fromStdString(req.get_header_value("Content-Length")).toLongLong()},
    });
}

// On failure the 400 page is already written and the caller just returns. The names are collected
// first, so a single answer lists everything that is missing.
bool Serviciu::Date::campuriDispozitiv(const QList<QPair<QString, QString>>& campuri, Response& res) {
    QStringList lipsa;
    // The challenge has to have the right form, since the verifier is later compared with it; the
    // other three items need only be non-empty.
    if (!provocareValida(primul(campuri, QStringLiteral("provocare"))))
        lipsa << QStringLiteral("provocare");
    for (const QString& cheie :
         {QStringLiteral("stare"), QStringLiteral("nume"), QStringLiteral("platforma")})
        if (primul(campuri, cheie).isEmpty())
            lipsa << cheie;
    if (lipsa.isEmpty())
        return true;
    raspundeHtml(res, 400,
                 Pagini::mesaj(QStringLiteral("Adresa de conectare nu e completă"),
                               QStringLiteral("Lipsesc sau nu sunt bune: %1. Pornește conectarea din nou din "
                                              "aplicație.")
                                   .arg(lipsa.join(QStringLiteral(", ")))));
    return false;
}

// Callers must have passed `campuriDispozitiv` first, as nothing is checked here. "stare" goes
// back unchanged, so the application can match the answer to the attempt it started.
QString Serviciu::Date::emiteCod(const QList<QPair<QString, QString>>& campuri) {
    const QString cod = Criptare::aleator(32);
    const QString adresa =
        o.schema + QStringLiteral("://conectare?cod=") + QString::fromLatin1(QUrl::toPercentEncoding(cod)) +
        QStringLiteral("&stare=") +
        QString::fromLatin1(QUrl::toPercentEncoding(primul(campuri, QStringLiteral("stare"))));
    std::lock_guard l(m);
    // Ties the code to the challenge: `conectare` gives a token for it only to a client that knows
    // the matching verifier.
    coduri[cod] = Cod{primul(campuri, QStringLiteral("provocare")), primul(campuri, QStringLiteral("nume"))};
    ultimaRedirectare = adresa;
    return adresa;
}

// The visit is recorded before the check, so a test can also see what an incomplete address
// contained.
void Serviciu::Date::dispozitiv(const Request& req, Response& res) {
    const auto campuri = elemente(interogare(req));
    QJsonArray chei;
    QJsonObject vizita;
    for (const auto& [k, v] : campuri) {
        chei.append(k);
        // Keeps the first value, the same one `primul` uses, while "chei" lists repeats too:
        // "a=1&a=2" gives a = "1" and the keys a, a.
        if (!vizita.contains(k))
            vizita.insert(k, v);
    }
    // Inserted last, so the list takes the place of a query item that happens to have this name.
    vizita.insert(QStringLiteral("chei"), chei);
    {
        std::lock_guard l(m);
        paginiDispozitiv.append(vizita);
    }
    if (!campuriDispozitiv(campuri, res))
        return;
    // Skips the page with the button and issues the code right away, so no one has to click.
    if (o.confirmaAutomat) {
        res.set_redirect(emiteCod(campuri).toStdString(), 302);
        return;
    }
    raspundeHtml(res, 200,
                 Pagini::dispozitiv(
                     primul(campuri, QStringLiteral("provocare")), primul(campuri, QStringLiteral("stare")),
                     primul(campuri, QStringLiteral("nume")), primul(campuri, QStringLiteral("platforma"))));
}

void Serviciu::Date::confirma(const Request& req, Response& res) {
    const auto campuri = elemente(req.body);
    // The fields are checked again because the form can be posted without the page having been
    // opened. 303 makes the browser follow the redirect with GET; after a POST, 302 leaves that
    // less certain.
    if (campuriDispozitiv(campuri, res))
        res.set_redirect(emiteCod(campuri).toStdString(), 303);
}

// Exchanges a one-time code and its verifier for a device token. The lock is held from the lookup
// until the code is marked as used, so of two simultaneous requests with the same code only one
// gets a token.
void Serviciu::Date::conectare(const Request& req, Response& res) {
    const auto corp = obiectDin(req.body);
    const QString cod = corp ? text(*corp, QStringLiteral("cod")) : QString();
    const QString verificator = corp ? text(*corp, QStringLiteral("verificator")) : QString();
    std::lock_guard l(m);
    // Must be called with `m` held. It stores fixed result words and the client's version, not the
    // code or the verifier themselves.
    auto noteaza = [&](const char* rezultat, const char* verificare, int status) {
        conectari.append(QJsonObject{
            {QStringLiteral("rezultat"), QString::fromLatin1(rezultat)},
            {QStringLiteral("verificator"), QString::fromLatin1(verificare)},
            {QStringLiteral("versiune"), corp ? corp->value(QStringLiteral("versiune")) : QJsonValue()},
            {QStringLiteral("status"), status},
        });
    };
    // Also catches a body that is not a JSON object, since both strings are then empty.
    if (cod.isEmpty() || verificator.isEmpty()) {
        noteaza("cerere_incompleta", "neverificat", 400);
        refuza(res, 400, QStringLiteral("Cererea de conectare e incompletă. Pornește conectarea din nou."));
        return;
    }
    const auto it = coduri.find(cod);
    // The client gets the same message for an unknown and for a used code; only the record tells
    // them apart.
    if (it == coduri.end() || it->second.folosit) {
        noteaza(it == coduri.end() ? "cod_necunoscut" : "cod_folosit", "neverificat", 400);
        refuza(res, 400, QStringLiteral("Codul de conectare nu mai e valabil. Pornește conectarea din nou."));
        return;
    }
    // A wrong verifier does not use the code up: only the computer that holds the right one can.
    if (!verificatorValid(verificator) || Criptare::provocareS256(verificator) != it->second.provocare) {
        noteaza("verificator_gresit", "refuzat", 400);
        refuza(res, 400, QStringLiteral("Conectarea nu a putut fi verificată. Pornește-o din nou."));
        return;
    }
    // Marked after the verification has passed, so a refused attempt leaves the code usable.
    it->second.folosit = true;
    const QString jeton = Criptare::aleator(32);
    // The name given on the device page moves over to the token; /mobil/eu reads it from here.
    jetoane[jeton] = it->second.nume;
    noteaza("acceptat", "ok", 200);
    raspundeJson(res, 200, {{QStringLiteral("jeton"), jeton}});
}

// Trades a ticket from /mobil/bilet-cheie for the account key, once. A missing or unknown ticket
// gives 400 and a used one gives 410.
void Serviciu::Date::cheieAddon(const Request& req, Response& res) {
    const auto corp = obiectDin(req.body);
    const QString bilet = corp ? text(*corp, QStringLiteral("bilet")) : QString();
    if (bilet.isEmpty()) {
        // A ticket in the address is refused even if it is valid, with a message that says why:
        // addresses tend to end up in logs and browser histories, bodies do not.
        refuza(res, 400,
               req.has_param("bilet") ? QStringLiteral("Biletul se trimite în corpul cererii, nu în adresă.")
                                      : QStringLiteral("Cererea nu conține biletul."));
        return;
    }
    std::lock_guard l(m);
    const auto it = bilete.find(bilet);
    if (it == bilete.end()) {
        refuza(res, 400, QStringLiteral("Biletul nu e cunoscut."));
        return;
    }
    if (it->second) {
        refuza(res, 410, QStringLiteral("Biletul a fost deja folosit. Cere cheia din nou din aplicație."));
        return;
    }
    // Set under the same lock as the check above, so two requests racing with one ticket cannot
    // both get the key.
    it->second = true;
    raspundeJson(res, 200, {{QStringLiteral("cheie"), cheieCont}});
}

// A long poll: the request is held until commands arrive, the token disappears, the client leaves,
// the service stops or `asteptareMs` passes. A wait that merely runs out answers 200 with an empty
// list.
void Serviciu::Date::asteaptaComenzi(const Request& req, Response& res) {
    const QString jeton = jetonDin(req);
    // Looked up once and before locking, because the search walks through all the descriptors of
    // the process.
    const int soclu = socluCerere(req);
    std::unique_lock l(m);
    // Recorded before the wait, so a test can read the device's state while the poll is still
    // held.
    stari.append(valoareDin(req.body));
    // A device disconnected meanwhile ends its poll at once.
    asteapta(l, std::chrono::milliseconds(o.asteptareMs), soclu,
             [&] { return !coada.isEmpty() || !jetoane.count(jeton); });
    // Checked before the queue is touched: a device revoked just as commands arrive gets 401 and
    // the commands stay queued.
    if (!jetoane.count(jeton)) {
        l.unlock();
        refuza(res, 401, QStringLiteral("Calculatorul nu e conectat la niciun cont Kolvi-ai."));
        return;
    }
    // A poll whose client gave up takes nothing: its commands wait for the next one.
    QJsonArray comenzi;
    if (!clientPlecat(soclu)) {
        // Takes the whole queue at once. With several polls held, the first to wake gets all the
        // commands and the others go on waiting.
        comenzi = coada;
        coada = QJsonArray();
    }
    l.unlock();
    raspundeJson(res, 200, {{QStringLiteral("comenzi"), comenzi}});
}

// For example, {"cale": "/mobil/eu", "status": 503} makes the next request to that path fail with
// an empty body, after which the path works again.
void Serviciu::Date::defect(const Request& req, Response& res) {
    const auto corp = obiectDin(req.body);
    const QString cale = corp ? text(*corp, QStringLiteral("cale")) : QString();
    if (!cale.startsWith(QLatin1Char('/'))) {
        refuza(res, 400, QStringLiteral("\"cale\" trebuie să înceapă cu /."));
        return;
    }
    Defect d;
    // A non-empty `cale` implies that the body was parsed, so `corp` can be dereferenced from here
    // on.
    d.status = corp->value(QStringLiteral("status")).toInt(0);
    d.intarziereMs = corp->value(QStringLiteral("intarziere_ms")).toInt(0);
    d.deconectare = corp->value(QStringLiteral("deconectare")).toBool(false);
    // A fault hits a single request unless told otherwise.
    d.ramase = corp->value(QStringLiteral("de")).toInt(1);
    if (const QJsonValue f = corp->value(QStringLiteral("flux")); f.isObject()) {
        d.flux = true;
        // Read as a double so that sizes beyond the int range fit; without the field the stream
        // has no end.
        d.fluxMarime = static_cast<long long>(f[QStringLiteral("marime")].toDouble(-1));
        // At least one byte: pieces of size 0 would not bring a stream of limited size any closer
        // to its end.
        d.fluxBucata = std::max(1, f[QStringLiteral("bucata")].toInt(65536));
        d.fluxPauzaMs = std::max(0, f[QStringLiteral("pauza_ms")].toInt(0));
    }
    // "corp_base64" goes first since it can carry bytes that are not text. A string is sent as it
    // is, an object or array as compact JSON, and a value of another type leaves the body empty.
    const QJsonValue c = corp->value(QStringLiteral("corp"));
    if (corp->contains(QStringLiteral("corp_base64")))
        d.corp = QByteArray::fromBase64(corp->value(QStringLiteral("corp_base64")).toString().toLatin1());
    else if (c.isString())
        d.corp = c.toString().toUtf8();
    else if (c.isObject())
        d.corp = QJsonDocument(c.toObject()).toJson(QJsonDocument::Compact);
    else if (c.isArray())
        d.corp = QJsonDocument(c.toArray()).toJson(QJsonDocument::Compact);
    // The parse serves just to pick a type when none is given: a body of {} is labelled JSON and
    // the word oops plain text.
    QJsonParseError e;
    QJsonDocument::fromJson(d.corp, &e);
    d.tip = corp->contains(QStringLiteral("tip")) ? text(*corp, QStringLiteral("tip")).toUtf8()
            : e.error == QJsonParseError::NoError ? QByteArray(tipJson)
                                                  : QByteArray("text/plain; charset=utf-8");
    // Refuses values out of range and faults without effect. {"cale": "/x"} alone does nothing and
    // is refused, while adding "de": 0 makes it a valid removal.
    if ((d.status != 0 && (d.status < 100 || d.status > 599)) || d.intarziereMs < 0 || d.ramase < -1 ||
        (d.status == 0 && d.intarziereMs == 0 && !d.deconectare && !d.flux && d.ramase != 0)) {
        refuza(res, 400,
               QStringLiteral(
                   "Un defect are \"status\" (100-599), \"intarziere_ms\", \"deconectare\" sau \"flux\", "
                   "și \"de\": un număr de cereri, 0 (șterge) sau -1 (până la ștergere)."));
        return;
    }
    std::lock_guard l(m);
    // Removing a fault that is not there is no error. Setting one replaces the path's earlier
    // fault together with its remaining count.
    if (d.ramase == 0)
        defecte.erase(cale.toStdString());
    else
        defecte[cale.toStdString()] = d;
    raspundeJson(res, 200, {});
}

// Everything is gathered under one lock, so the lists agree with each other. Nothing is emptied,
// so a repeated call shows the same entries plus any new ones.
void Serviciu::Date::raspunsuriControl(const Request& req, Response& res) {
    // A missing parameter reads as "" and therefore includes the bytes; "octeti=0" keeps the
    // answer small after large uploads.
    const bool cuOcteti = req.get_param_value("octeti") != "0";
    std::lock_guard l(m);
    QJsonObject ramase; // faults still pending, by path
    for (const auto& [cale, d] : defecte)
        ramase.insert(QString::fromStdString(cale), d.ramase);
    QJsonArray lista;
    for (size_t i = 0; i < incarcari.size(); ++i) {
        const Incarcare& u = incarcari[i];
        // "nr" is the number that /control/incarcari/ takes to return this upload as a file.
        QJsonObject o{{QStringLiteral("nr"), static_cast<qint64>(i)},
                      {QStringLiteral("cale"), u.cale},
                      {QStringLiteral("antete"), u.antete},
                      {QStringLiteral("marime"), u.octeti.size()}};
        if (cuOcteti)
            o.insert(QStringLiteral("base64"), QString::fromLatin1(u.octeti.toBase64()));
        lista.append(o);
    }
    raspundeJson(res, 200,
                 {{QStringLiteral("raspunsuri"), raspunsuri},
                  {QStringLiteral("incarcari"), lista},
                  {QStringLiteral("stari"), stari},
                  {QStringLiteral("conectari"), conectari},
                  {QStringLiteral("pagini_dispozitiv"), paginiDispozitiv},
                  {QStringLiteral("ultima_redirectare"), ultimaRedirectare},
                  {QStringLiteral("comenzi_in_coada"), coada.size()},
                  {QStringLiteral("defecte"), ramase},
                  {QStringLiteral("primite"), primite}});
}

// {"cale", "html", "tip"?} or {"cale", "spre"}: a page (or a 302 to "spre") served at that
// path from now on, before any other route; neither "html" nor "spre" removes it. Tests use
// it for frames, redirects and chat pages that behave in a given way.
void Serviciu::Date::publica(const Request& req, Response& res) {
    const auto corp = obiectDin(req.body);
    const QString cale = corp ? text(*corp, QStringLiteral("cale")) : QString();
    if (!cale.startsWith(u'/')) {
        refuza(res, 400, QStringLiteral("\"cale\" trebuie să înceapă cu /."));
        return;
    }
    // If both are given, `publicata` sends the redirect and the page text goes unused.
    const QString html = text(*corp, QStringLiteral("html"));
    const QString spre = text(*corp, QStringLiteral("spre"));
    const QString tip = corp->contains(QStringLiteral("tip")) ? text(*corp, QStringLiteral("tip"))
                                                              : QStringLiteral("text/html; charset=utf-8");
    std::lock_guard l(m);
    if (html.isEmpty() && spre.isEmpty())
        publicate.erase(cale.toStdString());
    else
        publicate[cale.toStdString()] = {tip.toStdString(), html.toStdString(), spre.toStdString()};
    raspundeJson(res, 200, {{QStringLiteral("cale"), cale}});
}

// Called from the pre-routing handler, so a published page hides a built-in route at the same path
// and skips its faults and token check. Other methods on that path still reach the normal routes.
bool Serviciu::Date::publicata(const Request& req, Response& res) {
    if (req.method != "GET")
        return false;
    std::lock_guard l(m);
    const auto it = publicate.find(req.path);
    if (it == publicate.end())
        return false;
    if (!it->second.spre.empty()) {
        res.status = 302;
        res.set_header("Location", it->second.spre);
        return true;
    }
    res.status = 200;
    res.set_content(it->second.corp, it->second.tip);
    return true;
}

// Clears what tests and clients have built up but keeps the packages, the account key and a
// published program update.
void Serviciu::Date::reset() {
    std::lock_guard l(m);
    // Polls still held for these tokens find them gone at their next wake-up and answer 401.
    jetoane.clear();
    coduri.clear();
    bilete.clear();
    coada = raspunsuri = stari = conectari = paginiDispozitiv = cereri = QJsonArray();
    incarcari.clear();
    defecte.clear();
    // Tells requests still in progress that their index in `cereri` no longer belongs to them.
    ++generatie;
    ultimaRedirectare.clear();
    publicate.clear();
    primite = QJsonArray();
}

// The paths are patterns for httplib: a group such as ([^/]+) matches one path segment and reaches
// the handler through req.matches.
void Serviciu::Date::rute() {
    // Portal: pages, pairing, the add-on key exchange.
    ruta("GET", "/", Acces::Public,
         [](const Request&, Response& res) { raspundeHtml(res, 200, Pagini::index()); });
    ruta("GET", "/dispozitiv", Acces::Public, [this](const Request& q, Response& r) { dispozitiv(q, r); });
    ruta("POST", "/dispozitiv/confirma", Acces::Public,
         [this](const Request& q, Response& r) { confirma(q, r); });
    ruta("POST", "/api/dispozitiv/cheie-addon", Acces::Public,
         [this](const Request& q, Response& r) { cheieAddon(q, r); });
    ruta("GET", "/asistent", Acces::Public, [](const Request& req, Response& res) {
        bool ok = false;
        // A missing or non-numeric "conv" leaves `ok` false and opens a new conversation, number
        // 0.
        const int conv = QString::fromStdString(req.get_param_value("conv")).toInt(&ok);
        raspundeHtml(res, 200,
                     Pagini::asistent(QString::fromUtf8(octeti(req.get_param_value("mod"))), ok ? conv : 0));
    });
    ruta("GET", "/telefon", Acces::Public,
         [](const Request&, Response& res) { raspundeHtml(res, 200, Pagini::telefon()); });

    // API (MCP): the device's own requests.
    ruta("POST", "/mobil/conectare", Acces::Public,
         [this](const Request& q, Response& r) { conectare(q, r); });
    ruta("POST", "/mobil/deconectare", Acces::Jeton, [this](const Request& req, Response& res) {
        std::lock_guard l(m);
        // A poll still held with this token ends with 401 at its next wake-up.
        jetoane.erase(jetonDin(req));
        raspundeJson(res, 200, {});
    });
    ruta("GET", "/mobil/eu", Acces::Jeton, [this](const Request& req, Response& res) {
        std::lock_guard l(m);
        const QString nume = jetoane[jetonDin(req)];
        raspundeJson(res, 200, {{QStringLiteral("dispozitiv"), QJsonObject{{QStringLiteral("nume"), nume}}}});
    });
    ruta("POST", "/mobil/bilet-cheie", Acces::Jeton, [this](const Request&, Response& res) {
        const QString bilet = Criptare::aleator(24);
        std::lock_guard l(m);
        // Stored as unused; `cheieAddon` turns it to true on the first exchange.
        bilete[bilet] = false;
        raspundeJson(res, 200, {{QStringLiteral("bilet"), bilet}});
    });
    ruta("POST", "/mobil/jeton-asistent", Acces::Jeton, [](const Request&, Response& res) {
        // The value is random and not stored, so it does not work as a device token on the /mobil/
        // routes.
        raspundeJson(res, 200, {{QStringLiteral("jeton"), Criptare::aleator(32)}});
    });
    ruta("POST", "/mobil/agent/asteapta", Acces::Jeton,
         [this](const Request& q, Response& r) { asteaptaComenzi(q, r); });
    ruta("POST", "/mobil/agent/raspuns", Acces::Jeton, [this](const Request& req, Response& res) {
        std::lock_guard l(m);
        raspunsuri.append(valoareDin(req.body));
        raspundeJson(res, 200, {});
    });
    for (const char* cale : {"/mobil/agent/ecran", "/mobil/agent/fisier"})
        ruta("POST", cale, Acces::Jeton, [this](const Request& req, Response& res) {
            std::lock_guard l(m);
            // Both upload routes share this handler, and the stored path later tells a screenshot
            // from a file.
            incarcari.push_back({QString::fromStdString(req.path), antete(req), octeti(req.body)});
            raspundeJson(res, 200, {});
        });

    // Site: the catalog and the packages it names.
    ruta("GET", "/desktop/catalog.json", Acces::Public, [this](const Request&, Response& res) {
        // The fixed part is copied without the lock; only "aplicatii", which the control API can
        // change, is added under it.
        QJsonObject c = catalog;
        {
            std::lock_guard l(m);
            c.insert(QStringLiteral("aplicatii"), aplicatii);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(QJsonDocument(c).toJson(QJsonDocument::Indented).toStdString(), tipJson);
    });
    // The name in the address is not compared with anything: whatever archive is currently
    // published is what gets served.
    ruta("GET", "/desktop/aplicatie/([^/]+)", Acces::Public, [this](const Request&, Response& res) {
        std::lock_guard l(m);
        if (arhivaAplicatiei.isEmpty()) {
            refuza(res, 404, QStringLiteral("Nu e nicio actualizare."));
            return;
        }
        res.set_content(arhivaAplicatiei.toStdString(), "application/zip");
    });
    ruta("GET", "/desktop/pachete/([^/]+)", Acces::Public, [this](const Request& req, Response& res) {
        // The name has to equal a package's name exactly; no file is opened from it, since the
        // bytes are already in memory.
        const QString nume = QString::fromStdString(req.matches[1]);
        for (const Pachete::Pachet& p : pachete)
            if (p.nume == nume) {
                res.set_content(p.octeti.toStdString(), "application/zip");
                return;
            }
        refuza(res, 404, QStringLiteral("Pachetul nu există."));
    });

    // Control API for tests and the phone page.
    // {"versiune", "zip_base64", "sha256"?, "platforma"?}: publishes an update of the program
    // (the fingerprint defaults to the archive's own); {} withdraws it.
    ruta("POST", "/control/aplicatie", Acces::Control, [this](const Request& req, Response& res) {
        // A body that is not a JSON object counts as {} and so withdraws the update as well.
        const QJsonObject corp = obiectDin(req.body).value_or(QJsonObject());
        std::lock_guard l(m);
        if (!corp.contains(QStringLiteral("versiune"))) {
            aplicatii = {};
            arhivaAplicatiei.clear();
            raspundeJson(res, 200, {});
            return;
        }
        const QString versiune = corp.value(QStringLiteral("versiune")).toString();
        arhivaAplicatiei =
            QByteArray::fromBase64(corp.value(QStringLiteral("zip_base64")).toString().toLatin1());
        // A given fingerprint goes into the catalog unchecked, which lets a test offer an archive
        // that does not match it.
        const QString sha =
            corp.contains(QStringLiteral("sha256"))
                ? corp.value(QStringLiteral("sha256")).toString()
                : QString::fromLatin1(
                      QCryptographicHash::hash(arhivaAplicatiei, QCryptographicHash::Sha256).toHex());
        const QString platforma = corp.contains(QStringLiteral("platforma"))
                                      ? text(corp, QStringLiteral("platforma"))
                                      : QStringLiteral("linux");
        // Replaces the previous entry, so one platform at a time has an update. The version is
        // percent-encoded to fit in a path: "1.0+2" becomes "1.0%2B2".
        aplicatii = {{platforma, QJsonObject{{QStringLiteral("versiune"), versiune},
                                             {QStringLiteral("cale"),
                                              QStringLiteral("/desktop/aplicatie/Kolvi-ai-") +
                                                  QString::fromUtf8(QUrl::toPercentEncoding(versiune)) +
                                                  QStringLiteral(".zip")},
                                             {QStringLiteral("sha256"), sha}}}};
        raspundeJson(res, 200, {{QStringLiteral("sha256"), sha}});
    });
    ruta("POST", "/control/jeton", Acces::Control, [this](const Request& req, Response& res) {
        const QJsonObject corp = obiectDin(req.body).value_or(QJsonObject());
        // The default name applies when the key is absent; an explicit empty name is kept.
        const QString nume = corp.contains(QStringLiteral("nume")) ? text(corp, QStringLiteral("nume"))
                                                                   : QStringLiteral("Calculator de probă");
        // A test that restarts the service may bring back the token it issued before.
        const QString dat = text(corp, QStringLiteral("jeton"));
        const QString jeton = dat.isEmpty() ? Criptare::aleator(32) : dat;
        std::lock_guard l(m);
        // Issuing a token that already exists just changes its device name.
        jetoane[jeton] = nume;
        raspundeJson(res, 200, {{QStringLiteral("jeton"), jeton}});
    });
    ruta("POST", "/control/revoca", Acces::Control, [this](const Request& req, Response& res) {
        const QJsonObject corp = obiectDin(req.body).value_or(QJsonObject());
        std::lock_guard l(m);
        qint64 revocate = 0;
        // Without "jeton", which includes an empty or unreadable body, all the tokens are revoked.
        if (corp.contains(QStringLiteral("jeton"))) {
            revocate = static_cast<qint64>(jetoane.erase(text(corp, QStringLiteral("jeton"))));
        } else {
            revocate = static_cast<qint64>(jetoane.size());
            jetoane.clear();
        }
        // Wakes the held polls so that a revoked device gets its 401 at once and not at the next
        // periodic check.
        cv.notify_all();
        raspundeJson(res, 200, {{QStringLiteral("revocate"), revocate}});
    });
    ruta("POST", "/control/comanda", Acces::Control, [this](const Request& req, Response& res) {
        const QJsonValue v = valoareDin(req.body);
        // Raw text, which is what `valoareDin` returns for broken JSON, is refused here, so it
        // does not reach a device as a command.
        if (!v.isObject() && !v.isArray()) {
            refuza(res, 400, QStringLiteral("Comanda e un obiect JSON (sau o listă de comenzi)."));
            return;
        }
        std::lock_guard l(m);
        // A list is queued item by item, so [a, b] counts as two commands and a poll receives one
        // flat list. The items themselves are not checked.
        if (v.isObject())
            coada.append(v);
        else
            for (const QJsonValue& c : v.toArray())
                coada.append(c);
        cv.notify_all();
        raspundeJson(res, 200, {{QStringLiteral("comenzi_in_coada"), coada.size()}});
    });
    ruta("POST", "/control/defect", Acces::Control, [this](const Request& q, Response& r) { defect(q, r); });
    ruta("GET", "/control/raspunsuri", Acces::Control,
         [this](const Request& q, Response& r) { raspunsuriControl(q, r); });
    ruta("GET", "/control/incarcari/(\\d+)", Acces::Control, [this](const Request& req, Response& res) {
        const size_t nr = std::stoul(req.matches[1]);
        std::lock_guard l(m);
        if (nr >= incarcari.size()) {
            refuza(res, 404, QStringLiteral("Încărcarea nu există."));
            return;
        }
        // The reference points into a vector that grows with new uploads; holding the lock until
        // the handler ends keeps it valid.
        const Incarcare& u = incarcari[nr];
        const QString tip = u.antete.value(QStringLiteral("content-type")).toString();
        if (u.cale.endsWith(QLatin1String("/fisier"))) {
            // Decoded here and encoded again below, so a name sent raw or already escaped ends in
            // the one form that filename* accepts: "a b.txt" and "a%20b.txt" both give
            // "a%20b.txt".
            const QString nume = QUrl::fromPercentEncoding(
                u.antete.value(QStringLiteral("x-nume-fisier")).toString().toUtf8());
            res.set_header("Content-Disposition",
                           "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(nume).toStdString());
        }
        res.set_content(u.octeti.toStdString(),
                        tip.isEmpty() ? std::string("application/octet-stream") : tip.toStdString());
    });
    ruta("GET", "/control/cereri", Acces::Control, [this](const Request&, Response& res) {
        std::lock_guard l(m);
        raspundeJson(res, 200, {{QStringLiteral("cereri"), cereri}});
    });
    // A redirect to any address, for clients that must not carry their token to another host.
    ruta("GET", "/control/redirectioneaza", Acces::Public,
         [](const Request& req, Response& res) { res.set_redirect(req.get_param_value("spre"), 302); });
    ruta("GET", "/control/prajitura", Acces::Public, [](const Request&, Response& res) {
        res.set_header("Set-Cookie", "kolvi_proba=1; Path=/; Max-Age=86400"); // kept across browser restarts
        raspundeJson(res, 200, {});
    });
    // Registered as Public, so these requests are logged and can be given faults like those to a
    // service path.
    for (const char* metoda : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
        ruta(metoda, "/control/ecou", Acces::Public, [](const Request& req, Response& res) {
            // The body goes back in base64 because JSON text cannot carry arbitrary bytes.
            raspundeJson(res, 200,
                         {{QStringLiteral("metoda"), QString::fromStdString(req.method)},
                          {QStringLiteral("cale"), QString::fromStdString(req.path)},
                          {QStringLiteral("interogare"), QString::fromUtf8(octeti(interogare(req)))},
                          {QStringLiteral("antete"), antete(req)},
                          {QStringLiteral("base64"), QString::fromLatin1(octeti(req.body).toBase64())}});
        });
    ruta("POST", "/control/pagina", Acces::Control, [this](const Request& q, Response& r) { publica(q, r); });
    // The chat page posts here what its kolviPrimeste received.
    ruta("POST", "/control/primite", Acces::Public, [this](const Request& req, Response& res) {
        const QJsonDocument d = QJsonDocument::fromJson(octeti(req.body));
        std::lock_guard l(m);
        // Something other than an object is recorded as null, so the number of entries still
        // equals the number of posts.
        primite.append(d.isObject() ? QJsonValue(d.object()) : QJsonValue());
        raspundeJson(res, 200, {});
    });
    ruta("POST", "/control/reset", Acces::Control, [this](const Request&, Response& res) {
        reset();
        raspundeJson(res, 200, {});
    });
}

// Creates the state and nothing more; no port is opened before `pregateste`.
Serviciu::Serviciu(const OptiuniServiciu& optiuni) : d(std::make_unique<Date>(optiuni)) {}

// Stopping does not join the thread that is inside `asculta`. That thread still uses `d`, so the
// owner has to wait for it before destroying the object.
Serviciu::~Serviciu() {
    opreste();
}

// Returns the bound port, or -1 with the reason in `*eroare`, which must not be null. Binding
// comes last, so a client that connects early finds the packages and routes in place, and the
// caller knows the port before it calls `asculta`.
int Serviciu::pregateste(QString* eroare) {
    if (!d->dosar.isValid()) {
        *eroare = QStringLiteral("nu pot face dosarul temporar: %1").arg(d->dosar.errorString());
        return -1;
    }
    d->pachete = Pachete::construieste(d->dosar.path(), eroare);
    if (d->pachete.isEmpty())
        return -1;
    d->catalog = Pachete::catalog(d->pachete);
    d->cheieCont = d->o.prefixCheie + Criptare::aleatorHex(24);

    httplib::Server& s = d->server;
    // Held polls each keep a thread; the default pool (8 on this machine) would starve.
    s.new_task_queue = [] { return new httplib::ThreadPool(64); };
    s.set_keep_alive_max_count(1000);
    // httplib's default adds SO_REUSEPORT, which would let a second service share the port.
    s.set_socket_options([](int soclu) {
        // Lets a restarted service take the same port while old connections are still in
        // TIME_WAIT.
        const int da = 1;
        setsockopt(soclu, SOL_SOCKET, SO_REUSEADDR, &da, sizeof da);
    });
    // 256 MiB. Bodies are kept in memory as a whole, so this also limits what one upload can take
    // up.
    s.set_payload_max_length(256u * 1024 * 1024);
    s.set_tcp_nodelay(true); // an answer's body must not wait for the client's delayed ACK of its headers
    s.set_pre_routing_handler([this](const Request& req, Response& res) {
        // Counted up here and down in the logger; `opreste` waits for the count to reach zero so
        // that answers in progress can finish.
        ++d->inLucru;
        numarata = true;
        d->noteazaCerere(req);
        // Handled makes httplib skip the routes, so the wrapper from `ruta` does not run for a
        // published page.
        return d->publicata(req, res) ? httplib::Server::HandlerResponse::Handled
                                      : httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
        // Restricted to a 404 without a body, so refusals written by the handlers keep their own
        // message. A planned 404 fault with an empty body gets this text too.
        if (res.body.empty() && res.status == 404)
            refuza(res, 404, QStringLiteral("Adresa nu există."));
        return httplib::Server::HandlerResponse::Unhandled;
    }));
    // An exception that escapes a handler becomes a JSON answer like the other refusals, and its
    // own text is not passed on.
    s.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        refuza(res, 500, QStringLiteral("Eroare în serviciul local."));
    });
    // One line per request; the path only: queries and bodies may hold codes and secrets.
    s.set_logger([this](const Request& req, const Response& res) {
        // httplib can log a request it rejected before the pre-routing handler ran. Lowering the
        // count for such a request would take it below zero, so the thread's flag decides.
        if (numarata)
            --d->inLucru;
        numarata = false;
        const std::string status = conexiuneTaiata ? std::string("deconectat") : std::to_string(res.status);
        std::fprintf(stderr, "serviciu-local: %s %s %s\n", req.method.c_str(), req.path.c_str(),
                     status.c_str());
    });
    d->rute();

    int port = d->o.port;
    // Port 0 lets the system choose a free one. Both branches bind to the loopback address, so
    // other machines cannot connect.
    if (port == 0)
        port = s.bind_to_any_port("127.0.0.1");
    else if (!s.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port < 0)
        *eroare = QStringLiteral("nu pot asculta pe 127.0.0.1:%1").arg(d->o.port);
    d->port = port;
    return port;
}

bool Serviciu::asculta() {
    {
        std::lock_guard l(d->m);
        // `oprit` is read and `pornit` set under one lock. Either `opreste` came first and the
        // loop does not start, or `opreste` sees `pornit` and knows it has a loop to stop.
        if (d->oprit)
            return true;
        d->pornit = true;
    }
    const bool ok = d->server.listen_after_bind();
    // Set after a failed start as well, which releases an `opreste` that is waiting for the loop.
    d->terminat = true;
    return ok;
}

// May be called repeatedly: calls after the first, such as the destructor's, return at once.
void Serviciu::opreste() {
    bool pornit = false;
    {
        std::lock_guard l(d->m);
        if (d->oprit)
            return;
        d->oprit = true;
        pornit = d->pornit;
    }
    // Held polls and delays wake now, see `oprit` and finish, so their workers do not sit out the
    // rest of the wait.
    d->cv.notify_all();
    if (!pornit)
        return;
    // stop() does nothing before the accept loop runs, so wait until it does.
    while (!d->server.is_running() && !d->terminat)
        std::this_thread::sleep_for(1ms);
    d->server.stop();
    // Answers being written (the released polls) go out whole before idle connections end.
    for (int i = 0; i < 400 && d->inLucru > 0; ++i)
        std::this_thread::sleep_for(5ms);
    // Reached after at most 400 pauses of 5 ms, about 2 seconds, even if some request is still
    // counted as running.
    inchideLegaturileInactive(d->port);
}
