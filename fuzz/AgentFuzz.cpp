// libFuzzer target for the remote agent's command handling. Each input is a poll answer body:
// Agent::comenzi reads it and every command goes through Agent::executa, against fake platform
// services, a small real folder tree as the allowed folders, and service addresses on a loopback
// port that refuses connections, so nothing leaves the machine. The secure store holds no device
// token, so answers end before any request; uploads of files and captures fail at that port.
//
// Handles depend on the tree's temporary path, so inputs name them by markers: "@d0".."@d9",
// "@f0".."@f9" and "@p0".."@p9" become the handles of the tree's folders, files and recent
// projects. A top-level "permise": false turns the remote-commands switch off for that input.
#include "AplicatiiFalse.h"
#include "Baza/Cheie.h"
#include "Cad/Agent.h"
#include "Cad/Comenzi.h"
#include "Cad/DosarePermise.h"
#include "CeasProba.h"
#include "Falsuri.h"
#include "Platforma/Arhive.h"
#include "Platforma/Ecran.h"
#include "Platforma/FisiereRecente.h"
#include "Platforma/Platforma.h"
#include "ProceseFalse.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Bounds one input's cost; well above what any real poll answer carries.
constexpr qsizetype limitaComenzi = 64;
// An input still running after this much wall time, or this much test-clock time, hangs.
constexpr auto termenIntrare = 30s;
constexpr qint64 termenCeasSecunde = 24 * 3600;

const QString archicad = QStringLiteral("com.graphisoft.archicad");
const QString autocad = QStringLiteral("com.autodesk.AutoCAD");

// Pictures for the running programs' windows. Read from pool threads: nothing changes after set-up.
class EcranFuzz final : public Platforma::Ecran {
public:
    template <typename T> using Incercare = Platforma::Incercare<T>;

    bool disponibil() override { return true; }
    Platforma::EcranSubCursor subCursor() override { return {}; }
    Incercare<QList<Platforma::FereastraCaptura>> ferestre() override { return {.valoare = lista}; }
    Incercare<QList<Platforma::Afisaj>> afisaje() override {
        return {.valoare = QList<Platforma::Afisaj>{{1, QSize(1920, 1080)}}};
    }
    Incercare<QImage> fereastra(quint32 id, QSize marime) override { return imagine(id, marime); }
    Incercare<QImage> afisaj(quint32 id, qint64, QSize marime) override { return imagine(id, marime); }

    // Archicad 26: one window to capture and one too small; Archicad 25: a window whose
    // pixels cannot be read; Archicad 24: a minimised one.
    const QList<Platforma::FereastraCaptura> lista{
        {.id = 1, .pid = 2601, .stratNormal = true, .peEcran = true, .cadru = QRect(10, 10, 320, 240)},
        {.id = 2, .pid = 2601, .stratNormal = true, .peEcran = true, .cadru = QRect(0, 0, 100, 100)},
        {.id = 3, .pid = 2501, .stratNormal = true, .peEcran = true, .cadru = QRect(0, 0, 400, 300)},
        {.id = 4, .pid = 2401, .stratNormal = true, .peEcran = false, .cadru = QRect(0, 0, 700, 500)},
    };

private:
    static Incercare<QImage> imagine(quint32 id, QSize marime) {
        if (id == 3)
            return {.valoare = std::nullopt, .eroare = QStringLiteral("BadDrawable")};
        QImage i(marime, QImage::Format_RGB32);
        i.fill(Qt::darkCyan);
        return {.valoare = i};
    }
};

// The project files of the tree, used on consecutive days.
class RecenteFuzz final : public Platforma::FisiereRecente {
public:
    Platforma::Folosite folosite(const QString&, const QStringList&, const QDateTime& deLa) override {
        Platforma::Folosite rezultat;
        for (qsizetype i = 0; i < cai.size(); ++i)
            rezultat.fisiere.append({cai[i], deLa.addDays(i + 1)});
        return rezultat;
    }
    QStringList cai;
};

// Downloads never succeed here, so these are never reached; refusing keeps the disk as it is.
class ArhiveRefuzate final : public Platforma::Arhive {
public:
    bool dezarhiveaza(const QString&, const QString&) override { return false; }
    bool copiaza(const QString&, const QString&) override { return false; }
    std::optional<Platforma::EsecAdministrator> caAdministrator(const QString&) override {
        return Platforma::EsecAdministrator{1};
    }
};

struct Stare {
    std::string radacina;
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    std::shared_ptr<SeifInMemorie> seif = std::make_shared<SeifInMemorie>();
    std::shared_ptr<ProceseFalse> procese = std::make_shared<ProceseFalse>();
    std::shared_ptr<NotificariInregistrate> notificari = std::make_shared<NotificariInregistrate>();
    std::shared_ptr<AplicatiiFalse> aplicatii = std::make_shared<AplicatiiFalse>();
    std::shared_ptr<RecenteFuzz> recente = std::make_shared<RecenteFuzz>();
    Agent* agent = nullptr;
    QTimer* puls = nullptr;                // wakes the pump while it waits for events
    QStringList dosare, fisiere, proiecte; // what the markers stand for
    bool permise = true;
    quint64 anunturi = 0;
};
Stare* s = nullptr;

[[noreturn]] void esueaza(const char* motiv) {
    std::fprintf(stderr, "fuzz-agent: %s\n", motiv);
    std::abort();
}

void fisier(const QString& cale, const QByteArray& continut = "kolvi") {
    QDir().mkpath(QFileInfo(cale).path());
    QFile f(cale);
    if (!f.open(QIODevice::WriteOnly) || f.write(continut) != continut.size())
        esueaza("cannot write the folder tree");
}

// The allowed folders: projects, a lock file, hidden entries, links in and out, a package
// folder, a pipe, a name that is not UTF-8, a file too large to fetch and an empty folder.
QString arbore(const QString& r) {
    const QString p = r + QStringLiteral("/dosare/Proiecte");
    const QString a = r + QStringLiteral("/dosare/Arhiva");
    fisier(p + QStringLiteral("/Casa Popescu.pln"), QByteArray(3000, 'p'));
    fisier(p + QStringLiteral("/Birou Ionescu.dwg"));
    fisier(p + QStringLiteral("/plan-etaj.dxf"));
    fisier(p + QStringLiteral("/Proiect ședință.pln"));
    fisier(p + QStringLiteral("/note.txt"), QByteArray(200'000, 'n'));
    fisier(p + QStringLiteral("/~$Birou Ionescu.dwg"));
    fisier(p + QStringLiteral("/.ascuns.pln"));
    fisier(p + QStringLiteral("/Subdosar/fatada.pln"));
    fisier(p + QStringLiteral("/Subdosar/detalii.dwg"));
    fisier(p + QStringLiteral("/Subdosar/Adanc/ultim.pla"));
    fisier(p + QStringLiteral("/Biblioteca.bundle/interior.pln"));
    fisier(a + QStringLiteral("/vechi.pla"));
    QDir().mkpath(a + QStringLiteral("/gol"));
    fisier(a + QStringLiteral("/mare.pln"), QByteArray());
    const QByteArray pb = QFile::encodeName(p), ab = QFile::encodeName(a);
    const int strain = ::open((ab + "/nume-\xff\xfe.dwg").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool bune = strain >= 0 && ::close(strain) == 0 &&
                      ::symlink("../Arhiva", (pb + "/legatura").constData()) == 0 &&
                      ::symlink("Casa Popescu.pln", (pb + "/legatura.pln").constData()) == 0 &&
                      ::symlink("/etc", (ab + "/spre-sistem").constData()) == 0 &&
                      ::mkfifo((pb + "/teava.dwg").constData(), 0600) == 0 &&
                      // Sparse: 60 MB without the disk space, above the 50 MB a fetch may take.
                      ::truncate((ab + "/mare.pln").constData(), 60LL * 1024 * 1024) == 0;
    if (!bune)
        esueaza("cannot make the links, pipe or large file of the folder tree");
    s->recente->cai = {p + QStringLiteral("/Casa Popescu.pln"),
                       p + QStringLiteral("/Birou Ionescu.dwg"),
                       p + QStringLiteral("/Subdosar/fatada.pln"),
                       a + QStringLiteral("/vechi.pla"),
                       p + QStringLiteral("/note.txt"),
                       r + QStringLiteral("/nu-exista.pln")};
    return p + u':' + a;
}

// Archicad 24 to 27 and AutoCAD 2025 (and a folder that only looks like one). 27 and AutoCAD
// do not run; 26 runs and quits when asked; 25 runs and never quits; 24 is still starting.
void programe(const QString& r) {
    const QString radacina = r + QStringLiteral("/Applications");
    auto& a = *s->aplicatii;
    a.radacinaPrincipala = radacina;
    a.dosarDocumente = r + QStringLiteral("/casa/Documents");
    for (int an = 24; an <= 27; ++an) {
        const QString v = QString::number(an);
        const QString app = radacina + QStringLiteral("/GRAPHISOFT/Archicad ") + v +
                            QStringLiteral("/Archicad ") + v + QStringLiteral(".app");
        QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
        a.pacheteDupaId.insert(archicad + v, {app});
        if (an < 27)
            a.proceseDupaId.insert(archicad + v,
                                   {{an * 100 + 1, an == 25 ? std::nullopt : std::optional(app)}});
    }
    QDir().mkpath(radacina + QStringLiteral("/GRAPHISOFT/Archicad 27/Add-Ons/KOLVI/KOLVI.bundle"));
    const QString acad = radacina + QStringLiteral("/Autodesk/AutoCAD 2025/AutoCAD 2025.app");
    QDir().mkpath(acad);
    QDir().mkpath(radacina + QStringLiteral("/Autodesk/AutoCAD 20xy/AutoCAD 20xy.app"));
    a.idDupaCale.insert(acad, autocad);
    s->procese->cuFereastra = {2601, 2501};
    s->procese->seIncheieDupa.insert(2501, -1);
}

// Runs the event loop until `gata` holds. Sleeps on the test clock are walked through when
// nothing else is pending; the deadline turns a hang into a crash with the input saved.
void pompeaza(const std::function<bool()>& gata, const QByteArray& intrare) {
    const QDeadlineTimer termen(termenIntrare);
    const QDateTime inceput = s->ceas->acum();
    s->puls->start();
    for (;;) {
        QCoreApplication::sendPostedEvents();
        // Replies are deleted later; outside exec() only an explicit request does that.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (gata())
            break;
        if (termen.hasExpired() || inceput.secsTo(s->ceas->acum()) > termenCeasSecunde) {
            std::fprintf(stderr, "fuzz-agent: commands still running after the deadline; input:\n%s\n",
                         intrare.constData());
            std::abort();
        }
        if (s->ceas->dorm() > 0)
            s->ceas->avanseaza(500ms);
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    s->puls->stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QCoro::Task<> urmarita(Agent& agent, QJsonObject comanda, int& ramase) {
    auto executie = agent.executa(std::move(comanda));
    co_await executie;
    --ramase;
}

// The commands of one input: the poll shape first; a bare command object or an array of
// them too, so mutations that break the wrapper still reach the dispatcher.
QList<QJsonObject> comenzi(const QByteArray& corp, const QJsonDocument& d) {
    QList<QJsonObject> lista = Agent::comenzi(corp);
    if (d.isObject() && !d.object().contains(QStringLiteral("comenzi"))) {
        lista.append(d.object());
    } else if (d.isArray()) {
        for (const QJsonValue& v : d.array())
            if (v.isObject())
                lista.append(v.toObject());
    }
    return lista.mid(0, limitaComenzi);
}

void executa(const QByteArray& corp) {
    // Every input starts at the same moment on a fresh test clock, which also drops the old
    // one's record of sleeps. Nothing runs between inputs, so swapping the service is safe.
    s->ceas = std::make_shared<CeasProba>();
    Platforma::Servicii servicii = Platforma::actuala();
    servicii.ceas = s->ceas;
    Platforma::instaleaza(std::move(servicii));
    // The fakes' records would otherwise grow from input to input.
    s->procese->deschise.clear();
    s->procese->cereri.clear();
    s->procese->verificari.clear();
    s->notificari->postate.clear();
    const QJsonDocument d = QJsonDocument::fromJson(corp);
    const bool permise = !(d.isObject() && d.object().value(QStringLiteral("permise")) == QJsonValue(false));
    if (permise != s->permise) {
        Agent::setPermise(permise);
        s->permise = permise;
    }
    int ramase = 0;
    for (const QJsonObject& c : comenzi(corp, d)) {
        ++ramase;
        auto sarcina = urmarita(*s->agent, c, ramase); // runs on by itself, as the loop's do
    }
    pompeaza([&ramase] { return ramase == 0; }, corp);
}

QByteArray cuHandle(const QByteArray& intrare) {
    QByteArray iesire;
    iesire.reserve(intrare.size());
    for (qsizetype i = 0; i < intrare.size(); ++i) {
        if (intrare[i] == '@' && i + 2 < intrare.size() && intrare[i + 2] >= '0' && intrare[i + 2] <= '9') {
            const char fel = intrare[i + 1];
            const QStringList* lista = fel == 'd'   ? &s->dosare
                                       : fel == 'f' ? &s->fisiere
                                       : fel == 'p' ? &s->proiecte
                                                    : nullptr;
            const int n = intrare[i + 2] - '0';
            if (lista && n < lista->size()) {
                iesire += lista->at(n).toUtf8();
                i += 2;
                continue;
            }
        }
        iesire += intrare[i];
    }
    return iesire;
}

// Every folder and file handle of the tree, breadth first from the allowed folders.
void culegeHandle() {
    QStringList coada;
    const QJsonArray radacini = DosarePermise::listeaza(QString()).value(QStringLiteral("intrari")).toArray();
    for (const QJsonValue& v : radacini)
        coada.append(v[QStringLiteral("id")].toString());
    s->dosare = coada;
    for (qsizetype i = 0; i < coada.size(); ++i) {
        const QJsonObject l = DosarePermise::listeaza(coada[i]);
        for (const QJsonValue& v : l.value(QStringLiteral("intrari")).toArray()) {
            const QString id = v[QStringLiteral("id")].toString();
            if (v[QStringLiteral("tip")].toString() == QLatin1String("dosar")) {
                coada.append(id);
                s->dosare.append(id);
            } else {
                s->fisiere.append(id);
            }
        }
    }
    for (const Comenzi::Proiect& p : Comenzi::proiecteRecente())
        s->proiecte.append(p.id);
    if (s->dosare.size() < 4 || s->fisiere.size() < 6 || s->proiecte.size() < 3)
        esueaza("the folder tree did not list as expected");
}

// One poll with a token fills the agent's list of programs (only its status snapshot detects
// them); the token goes again before any input runs.
void detecteazaProgramele() {
    s->seif->iteme.insert({Cheie::serviciuDispozitiv, Cheie::contDispozitiv}, "jeton-fuzz");
    bool oprit = false;
    const auto legatura = QObject::connect(s->agent, &Agent::buclaIncheiata, [&oprit] { oprit = true; });
    s->agent->porneste();
    // The poll fails at once and the loop sleeps on the test clock: the snapshot was taken.
    pompeaza([] { return s->ceas->dorm() > 0; }, "(the agent's first poll)");
    s->agent->opreste();
    pompeaza([&oprit] { return oprit; }, "(the agent's loop stopping)");
    QObject::disconnect(legatura);
    s->seif->iteme.clear();

    // The check that the set-up reaches the programs at all.
    executa(R"({"comenzi":[{"id":"1","fel":"porneste","argumente":{"fel":"archicad","an":27}}]})");
    if (s->procese->deschise.isEmpty())
        esueaza("the agent did not find the fake programs");
}

// A loopback port bound but never listened on: every connection is refused at once, and no
// other program can take the port while this process holds it.
QByteArray adresaRefuzata() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        esueaza("cannot reserve a loopback port");
    return "http://127.0.0.1:" + QByteArray::number(ntohs(a.sin_port));
}

// KOLVI_FUZZ_PASTREAZA=1 keeps the folder (with the agent's log) to look at after a run.
void sterge() {
    if (qEnvironmentVariableIntValue("KOLVI_FUZZ_PASTREAZA") == 1) {
        std::fprintf(stderr, "fuzz-agent: kept %s\n", s->radacina.c_str());
        return;
    }
    std::error_code e;
    std::filesystem::remove_all(s->radacina, e);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s = new Stare;
    const char* tmp = std::getenv("TMPDIR");
    std::string sablon = std::string(tmp && *tmp ? tmp : "/tmp") + "/kolvi-fuzz.XXXXXX";
    if (!::mkdtemp(sablon.data()))
        esueaza("cannot make a temporary folder");
    s->radacina = sablon;
    std::atexit(sterge);
    const QString r = QString::fromStdString(sablon);

    // Before anything reads them: the addresses are read once, the folders on every use.
    const QString casa = r + QStringLiteral("/casa");
    QDir().mkpath(casa);
    QDir().mkpath(r + QStringLiteral("/rulare"));
    ::chmod((sablon + "/rulare").c_str(), 0700);
    qputenv("HOME", casa.toUtf8());
    qputenv("XDG_CONFIG_HOME", (casa + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (casa + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_STATE_HOME", (casa + QStringLiteral("/.local/state")).toUtf8());
    qputenv("XDG_CACHE_HOME", (casa + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (r + QStringLiteral("/rulare")).toUtf8());
    const QByteArray refuzata = adresaRefuzata();
    qputenv("KOLVI_MCP", refuzata);
    qputenv("KOLVI_SITE", refuzata);
    qputenv("KOLVI_PORTAL", refuzata);
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qunsetenv(v);
    qputenv("KOLVI_DOSARE_PROBA", arbore(r).toUtf8());
    programe(r);

    // Qt would take its own options out of libFuzzer's arguments.
    static char nume[] = "fuzz-agent";
    static char* argumente[] = {nume, nullptr};
    static int numar = 1;
    new QCoreApplication(numar, argumente);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvi-ai"));
    QCoreApplication::setApplicationName(QStringLiteral("kolvi-ai"));
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    Platforma::instaleaza({.ceas = s->ceas,
                           .notificari = s->notificari,
                           .seif = s->seif,
                           .procese = s->procese,
                           .recente = s->recente,
                           .arhive = std::make_shared<ArhiveRefuzate>(),
                           .aplicatii = s->aplicatii,
                           .ecran = std::make_shared<EcranFuzz>()});
    Agent::anunta = [](const QString&) { ++s->anunturi; };
    Agent::anuntaRaspuns = [](const QString&, const QString&, int) { ++s->anunturi; };
    Agent::setPermise(true);

    s->puls = new QTimer;
    s->puls->setInterval(10);
    s->agent = new Agent;
    detecteazaProgramele();
    culegeHandle();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* date, size_t marime) {
    executa(cuHandle(QByteArray(reinterpret_cast<const char*>(date), qsizetype(marime))));
    return 0;
}
