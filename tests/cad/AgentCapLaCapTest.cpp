// The remote agent against the local service, the session keyring, fixture CAD programs and
// allowed folders. The agent runs on the test's thread; its sleeps go through the test clock.
#include "Afisare.h"
#include "Baza/Cheie.h"
#include "Baza/Config.h"
#include "Cad/Agent.h"
#include "Cad/DosarePermise.h"
#include "CeasProba.h"
#include "JurnalProba.h"
#include "PacheteProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/ArhiveLinux.h"
#include "Platforma/linux/EcranX11.h"
#include "Platforma/linux/FisiereRecenteXbel.h"
#include "Platforma/linux/ProceseLinux.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"
#include "ProgramProba.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// The path the agent polls. Tests use it to pick the polls out of the requests seen and to aim
// faults at them.
const QString caleAsteapta = QStringLiteral("/mobil/agent/asteapta");

// One call of the Agent::anuntaRaspuns hook as the fixture recorded it. conversatie is 0 when the
// command carried no usable number.
struct Anunt {
    QString titlu, text;
    int conversatie;
};

// Ties one agent to a service process. A test pairs the agent, starts it, queues commands at the
// service, then compares what arrived there, what the hooks recorded and what the log says. The
// agent's sleeps end when the test moves ceas, while asteaptaPana waits in real time.
class Agent_ : public RadaciniProba {
protected:
    // The steps build on each other: the service runs before this process is pointed at it, the
    // folder exists before the variable names it, and the platform parts are in place before the
    // stored token is erased.
    void SetUp() override {
        // optiuni() is virtual and is called here, not in a constructor, so that a derived
        // fixture's override takes effect. If this assertion fails, GoogleTest skips the test body
        // but still runs TearDown.
        ASSERT_TRUE(serviciu.porneste(optiuni()));
        serviciu.indreaptaAcestProces();
        QDir().mkpath(permis);
        qputenv("KOLVI_DOSARE_PROBA", permis.toUtf8());
        qputenv("KOLVI_PROBA_FERESTRE", "640x480");
        // The close test sets this variable and TearDown leaves it set, so it is cleared here
        // before another test starts a program.
        qunsetenv("KOLVI_PROBA_INCHIDERE");
        // The clock is the one part replaced by a test double; the other parts are the Linux
        // implementations. ceas is shared, so the test can move the same clock the agent sleeps
        // on.
        Platforma::instaleaza({.ceas = ceas,
                               .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                               .procese = std::make_shared<Platforma::Linux::ProceseLinux>(),
                               .recente = std::make_shared<Platforma::Linux::FisiereRecenteXbel>(),
                               .arhive = std::make_shared<Platforma::Linux::ArhiveLinux>(),
                               .aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>(),
                               .ecran = std::make_shared<Platforma::Linux::EcranX11>()});
        // A token left in the keyring would make the agent poll at once; the tests of an unpaired
        // agent need it gone.
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        // The hooks are static members of Agent and these lambdas hold this, so they must be
        // replaced before the fixture is destroyed.
        Agent::anunta = [this](const QString& text) { anunturi.append(text); };
        Agent::anuntaRaspuns = [this](const QString& titlu, const QString& text, int conversatie) {
            raspunsuriGata.append({titlu, text, conversatie});
        };
    }

    void TearDown() override {
        // Harmless for a test that stopped the agent itself or did not start it. The wait then
        // compares counts instead of looking for one line: a test that started twice has two lines
        // of each kind, one without a start has none.
        agent.opreste();
        EXPECT_TRUE(asteaptaPana([] {
            return jurnalScris().count(QStringLiteral("agent: pornit")) ==
                   jurnalScris().count(QStringLiteral("agent: oprit"));
        }));
        // The service may have an answer before its request has finished here: let the
        // commands' last steps run before the agent goes.
        asteaptaPana([] { return false; }, 300);
        // The token goes, and the hooks get lambdas that capture nothing, since the old ones point
        // into a fixture about to disappear.
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        Agent::anunta = [](const QString&) {};
        Agent::anuntaRaspuns = [](const QString&, const QString&, int) {};
        // A program launched through the agent has no ProgramProba object in the test to end it,
        // and one that asks about saving stays open after a polite close. Whatever still runs from
        // the installed fixture packages is therefore killed.
        for (const auto& p : Programe::gaseste())
            for (const auto& proces : Programe::procese(p))
                ::kill(static_cast<pid_t>(proces.pid), SIGKILL);
        qunsetenv("KOLVI_DOSARE_PROBA");
    }

    // The service holds a poll 25 s unless a command wakes it.
    virtual QStringList optiuni() const { return {}; }

    // The token is kept in jeton as well, so that tests can compare it with the Authorization
    // header. A failed assertion leaves just this helper, not the calling test.
    void conecteaza() {
        jeton = serviciu.jeton();
        ASSERT_TRUE(Cheie::scrieDispozitiv(jeton));
    }

    // Paired and polling.
    void porneste() {
        conecteaza();
        agent.porneste();
        // Returns with a poll already counted by the service, so ultimaStare() has something to
        // read and later counts start from at least 1.
        ASSERT_TRUE(asteaptaPana([&] { return polluri() >= 1; }));
    }

    // Polls that reached the service's handler (faults answer before it).
    qsizetype polluri() { return serviciu.raspunsuri()[QStringLiteral("stari")].toArray().size(); }
    // Needs a poll to have been counted first, as after porneste(): the last element is taken
    // without looking at the length.
    QJsonObject ultimaStare() {
        return serviciu.raspunsuri()[QStringLiteral("stari")].toArray().last().toObject();
    }

    // Every poll request the service saw, faulty ones included.
    QJsonArray cereriPe(const QString& cale) {
        QJsonArray rezultat;
        // Keeps the order of arrival, so index 0 is the first request on that path. For polls this
        // count can exceed polluri(), which leaves out those answered by a fault.
        for (const auto& c : serviciu.cereri())
            if (c[QStringLiteral("cale")].toString() == cale)
                rezultat.append(c);
        return rezultat;
    }

    // The "rezultat" of the answer to command `id`, once it arrived.
    std::optional<QJsonObject> raspunsLa(const QString& id, int ms = 15000) {
        // Stays empty when the time runs out, which is how callers see a missing answer. An answer
        // already there is returned at once, so each command of a test needs an id of its own;
        // with repeated ids the last match wins.
        std::optional<QJsonObject> gasit;
        asteaptaPana(
            [&] {
                for (const auto& r : serviciu.raspunsuri()[QStringLiteral("raspunsuri")].toArray())
                    if (r[QStringLiteral("id")].toString() == id)
                        gasit = r[QStringLiteral("rezultat")].toObject();
                return gasit.has_value();
            },
            ms);
        return gasit;
    }

    // Uploads are listed separately by incarcari(). Tests rely on that split when they count
    // answers to show that an upload was the sole reply to its command.
    QJsonArray raspunsuri() { return serviciu.raspunsuri()[QStringLiteral("raspunsuri")].toArray(); }

    // Suits waiting and counting, where the size and headers are enough. The screen test, which
    // needs the picture itself, takes the base64 field from serviciu.raspunsuri() instead.
    QJsonArray incarcari() {
        return serviciu.control(QStringLiteral("raspunsuri?octeti=0"))[QStringLiteral("incarcari")].toArray();
    }

    // Success means that the service took the command, not that the agent ran it. Follow it with
    // raspunsLa() or a wait on the hooks, the uploads or the log.
    void comanda(const QString& id, const QString& fel, const QJsonObject& argumente) {
        ASSERT_TRUE(serviciu.comanda(QJsonObject{{QStringLiteral("id"), id},
                                                 {QStringLiteral("fel"), fel},
                                                 {QStringLiteral("argumente"), argumente}}));
    }

    // Arguments that name a program by kind and year. The year goes as a JSON number; the refusal
    // table covers other forms.
    static QJsonObject program(int an, const QString& fel = QStringLiteral("archicad")) {
        return {{QStringLiteral("fel"), fel}, {QStringLiteral("an"), an}};
    }

    // Waits for the loop to sleep and gives the length of that sleep.
    std::chrono::milliseconds somn() {
        // Requires exactly one sleeper, so it fits tests where the loop alone sleeps, not one
        // where a command waits on the clock too. EXPECT is used because ASSERT cannot appear in a
        // function that returns a value; 0 ms then makes the caller's comparison fail.
        EXPECT_TRUE(asteaptaPana([&] { return ceas->dorm() == 1; }));
        return ceas->somnuri().empty() ? 0ms : ceas->somnuri().back();
    }

    // The size is set with resize, so a 50 MB file needs no buffer of that size here. The path is
    // returned for tests that change the file later.
    QString fisier(const QString& nume, qint64 marime = 3) {
        const QString cale = permis + u'/' + nume;
        QFile f(cale);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(marime);
        return cale;
    }

    // The handle that a listing of the allowed folder gives `nume`.
    QString manerPentru(const QString& nume) {
        // Two listings are needed: the one with an empty id gives the allowed folders, and the id
        // of the first of them opens its content. The agent lives in this process, so it accepts
        // handles made here. Subfolders and pipes get handles the same way as files.
        const QString dosar =
            DosarePermise::listeaza({})[QStringLiteral("intrari")][0][QStringLiteral("id")].toString();
        for (const auto& f : DosarePermise::listeaza(dosar)[QStringLiteral("intrari")].toArray())
            if (f[QStringLiteral("nume")].toString() == nume)
                return f[QStringLiteral("id")].toString();
        // A non-fatal failure, because the function must return something. The empty handle lets
        // the test go on, already marked as failed.
        ADD_FAILURE() << "no handle for " << nume.toStdString();
        return {};
    }

    // Held here and by the installed platform, so the clock stays usable for the test while the
    // agent sleeps on it.
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    ProcesServiciu serviciu;
    // Built from mediu, which belongs to the base class and is therefore ready when this member is
    // initialized. SetUp creates the folder.
    const QString permis = mediu.radacina() + QStringLiteral("/Permis");
    QString jeton;
    QStringList anunturi;
    QList<Anunt> raspunsuriGata;
    // Declared last so that it is destroyed first, while the service, the clock and the lists
    // above still exist.
    Agent agent;
};

// Polls come back at once, so snapshots follow each other quickly.
class AgentRapid : public Agent_ {
protected:
    // Read by SetUp when it starts the service. With a 50 ms hold, a changed snapshot shows up
    // without a command to wake the poll.
    QStringList optiuni() const override { return {QStringLiteral("--asteptare-ms"), QStringLiteral("50")}; }
};

// --- The loop ---

TEST_F(Agent_, FaraJetonNuPleacaNicioCerereIarCuJetonPrimaCerereVineInCincisprezeceSecunde) {
    // Started twice on purpose: the single start line counted at the end shows that the second
    // call did nothing.
    agent.porneste();
    agent.porneste();
    EXPECT_EQ(somn(), 15s);
    ceas->avanseaza(15s);
    EXPECT_EQ(somn(), 15s);
    // Two rounds of 15 s have passed without a token, and the service has seen no poll at all, not
    // even a refused one.
    EXPECT_EQ(cereriPe(caleAsteapta).size(), 0);

    conecteaza();
    // The token was stored while the loop slept. It is looked up again after the sleep, so no
    // restart is needed for pairing to take effect.
    ceas->avanseaza(15s);
    ASSERT_TRUE(asteaptaPana([&] { return polluri() == 1; }));
    EXPECT_EQ(jurnalScris().count(QStringLiteral("] agent: pornit\n")), 1);
    EXPECT_EQ(cereriPe(caleAsteapta)[0][QStringLiteral("antete")][QStringLiteral("authorization")].toString(),
              QStringLiteral("Bearer ") + jeton);
}

TEST_F(AgentRapid, AsteptarileCrescDeLaCinciLaSaizeciSiRevinDupaUnRaspuns) {
    conecteaza();
    // de tells how many requests the fault applies to: -1 keeps it until it is replaced, 1 spends
    // it on the next request, and 0 ends it. The tests below use all three.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), caleAsteapta},
                                 {QStringLiteral("status"), 500},
                                 {QStringLiteral("de"), -1}}));
    agent.porneste();
    // The wait doubles from 5 s: 10, 20, 40, and then 60 instead of 80, where it stays. The fatal
    // assertion keeps a wrong wait from being followed by a clock step that no longer fits it.
    for (const auto durata : {5s, 10s, 20s, 40s, 60s, 60s}) {
        ASSERT_EQ(somn(), durata);
        ceas->avanseaza(durata);
    }
    // This is the seventh sleep, after the six of the loop. The fault is lifted during it, so that
    // the next request succeeds and the count of seven below must hold.
    ASSERT_EQ(somn(), 60s);
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), caleAsteapta}, {QStringLiteral("de"), 0}}));
    ceas->avanseaza(60s);
    ASSERT_TRUE(asteaptaPana([&] { return polluri() >= 2; }));
    EXPECT_EQ(ceas->somnuri().size(), 7u) << "a 200 answer is followed by the next poll at once";

    // A new failure after good answers must start again from 5 s. Another 60 s here would mean
    // that the success had not reset the wait.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), caleAsteapta},
                                 {QStringLiteral("status"), 502},
                                 {QStringLiteral("de"), -1}}));
    EXPECT_EQ(somn(), 5s);
}

TEST_F(Agent_, Un401StergeJetonulPuneOPauzaSiApoiAsteaptaUnJetonNou) {
    porneste();
    // Withdraws the token at the service while the agent still has it stored, so the refusal
    // reaches a loop that was polling normally.
    ASSERT_TRUE(serviciu.revoca(jeton));
    ASSERT_EQ(somn(), 60s);
    EXPECT_FALSE(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv));
    const QString jurnal = jurnalScris();
    // The two positions in the log prove the order: the api layer reports the lost pairing first,
    // then the agent announces its pause.
    const auto refuz = jurnal.indexOf(
        QStringLiteral("] api: 401 pe /mobil/agent/asteapta — calculatorul nu mai e conectat\n"));
    ASSERT_GE(refuz, 0);
    EXPECT_GT(jurnal.indexOf(QStringLiteral("] agent: 401, ma opresc un minut\n")), refuz);
    // Taken while the loop sleeps, so no request can be on its way and the later comparison is
    // exact.
    const auto inainte = cereriPe(caleAsteapta).size();

    // The pause of one minute is served once. After it the loop behaves as if it had not been
    // paired, looking for a token every 15 s and sending nothing.
    ceas->avanseaza(60s);
    EXPECT_EQ(somn(), 15s);
    ceas->avanseaza(15s);
    EXPECT_EQ(somn(), 15s);
    EXPECT_EQ(cereriPe(caleAsteapta).size(), inainte);

    conecteaza();
    ceas->avanseaza(15s);
    // Two polls in all: the one from porneste() and the first with the new token.
    EXPECT_TRUE(asteaptaPana([&] { return polluri() == 2; }));
}

// Unlike a 401, a 403 keeps the token, and the wait stays at 60 s instead of growing.
TEST_F(Agent_, Un403ReiaAceeasiCerereLaFiecareMinutCuAcelasiJeton) {
    conecteaza();
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), caleAsteapta},
                                 {QStringLiteral("status"), 403},
                                 {QStringLiteral("de"), -1}}));
    agent.porneste();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(somn(), 60s);
        ceas->avanseaza(60s);
    }
    EXPECT_EQ(somn(), 60s);
    const QJsonArray cereri = cereriPe(caleAsteapta);
    // The first request plus one after each of the three clock steps makes four; the log holds as
    // many refusals because each is written before its sleep.
    ASSERT_EQ(cereri.size(), 4);
    for (const auto& c : cereri)
        EXPECT_EQ(c[QStringLiteral("antete")][QStringLiteral("authorization")].toString(),
                  QStringLiteral("Bearer ") + jeton);
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv), jeton);
    EXPECT_EQ(jurnalScris().count(QStringLiteral("] agent: 403, ma opresc un minut\n")), 4);
}

TEST_F(Agent_, ServiciulOpritSiRepornitEsteRegasit) {
    porneste();
    // The agent goes on calling the address it was given, so the service has to come back on the
    // same port.
    const int port = serviciu.port();
    ASSERT_EQ(serviciu.opreste(), 0);
    ASSERT_EQ(somn(), 5s);
    ceas->avanseaza(5s);
    ASSERT_EQ(somn(), 10s);
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] api: fara retea spre 127.0.0.1 (")));

    ASSERT_TRUE(serviciu.porneste({QStringLiteral("--port"), QString::number(port)}));
    // The restarted process is told the old token, which the keyring still holds. Without this the
    // agent would be refused and would drop its pairing.
    ASSERT_EQ(serviciu.control(QStringLiteral("jeton"), QJsonObject{{QStringLiteral("jeton"), jeton}})
                  .value(QStringLiteral("jeton")),
              jeton);
    ceas->avanseaza(10s);
    // The count is 1, not 2: the new service process has its own record of polls.
    EXPECT_TRUE(asteaptaPana([&] { return polluri() == 1; }));
}

// A connection that breaks before the answer is complete counts as a failure, with the same first
// wait of 5 s as an error status.
TEST_F(Agent_, OConexiuneRuptaInRaspunsDuceLaAsteptare) {
    conecteaza();
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), caleAsteapta},
                                 {QStringLiteral("deconectare"), true},
                                 {QStringLiteral("de"), -1}}));
    agent.porneste();
    ASSERT_EQ(somn(), 5s);
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), caleAsteapta}, {QStringLiteral("de"), 0}}));
    ceas->avanseaza(5s);
    EXPECT_TRUE(asteaptaPana([&] { return polluri() == 1; }));
}

TEST_F(Agent_, OpritInTimpulUneiCereriNuMaiTrimiteNimicIarPornitDinNouReia) {
    porneste();
    agent.opreste();
    ASSERT_TRUE(asteaptaPana([] { return jurnalScris().contains(QStringLiteral("] agent: oprit\n")); }));
    // The condition cannot become true, so this is a plain pause of 300 ms. It gives a stray
    // request or sleep time to show itself before the checks that there is none.
    asteaptaPana([] { return false; }, 300);
    EXPECT_EQ(cereriPe(caleAsteapta).size(), 1);
    EXPECT_EQ(ceas->dorm(), 0);

    agent.opreste(); // nothing runs: nothing happens
    agent.porneste();
    EXPECT_TRUE(asteaptaPana([&] { return polluri() == 2; }));
    EXPECT_EQ(jurnalScris().count(QStringLiteral("] agent: pornit\n")), 2);
}

// The clock is not moved after the stop, so the end of the loop can come solely from opreste()
// waking the sleeper.
TEST_F(Agent_, OpritInTimpulAsteptariiSeIncheieFaraSaMaiCeara) {
    agent.porneste();
    EXPECT_EQ(somn(), 15s);
    agent.opreste();
    EXPECT_TRUE(asteaptaPana([] { return jurnalScris().contains(QStringLiteral("] agent: oprit\n")); }));
    EXPECT_EQ(ceas->dorm(), 0) << "the sleep was cut short";
}

// Body of a poll answer with status 200 that gives the agent nothing to run.
struct CazCorp {
    const char* corp;
};

// Built on the fast fixture, so the polls that must follow the odd body come within a short time.
class CorpFaraComenzi : public AgentRapid, public ::testing::WithParamInterface<CazCorp> {};

TEST_P(CorpFaraComenzi, NuRuleazaNimicSiCereDinNouImediat) {
    conecteaza();
    // The fault is spent on the first poll. The two polls awaited below are later ones that
    // reached the handler, so the agent has asked at least three times.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), caleAsteapta},
                                 {QStringLiteral("status"), 200},
                                 {QStringLiteral("corp"), QString::fromUtf8(GetParam().corp)},
                                 {QStringLiteral("de"), 1}}));
    agent.porneste();
    ASSERT_TRUE(asteaptaPana([&] { return polluri() >= 2; }));
    asteaptaPana([] { return false; }, 200);
    // The status alone decides about waiting: a 200 with an unusable body leads to the next poll
    // without a sleep.
    EXPECT_TRUE(ceas->somnuri().empty());
    EXPECT_TRUE(raspunsuri().isEmpty());
    EXPECT_TRUE(anunturi.isEmpty());
}

// In order: text that is not JSON, an empty list, a list with a number in it, an object in place
// of the list, and a bare list at the top. The third row shows that one bad element discards the
// whole list, including the valid command before it.
INSTANTIATE_TEST_SUITE_P(
    Tabel, CorpFaraComenzi,
    ::testing::Values(CazCorp{"nu e json"}, CazCorp{R"({"comenzi": []})"},
                      CazCorp{R"({"comenzi": [{"id": "a", "fel": "fisiere", "argumente": {}}, 5]})"},
                      CazCorp{R"({"comenzi": {"id": "a", "fel": "fisiere"}})"},
                      CazCorp{R"([{"id": "a", "fel": "fisiere"}])"}));

// --- Commands ---

TEST_F(Agent_, AnuntaAjungeLaCarligFaraRaspunsSiFaraJurnal) {
    porneste();
    // The conversation number may come as text: "12" is read as 12.
    comanda(QStringLiteral("a1"), QStringLiteral("anunta"),
            {{QStringLiteral("titlu"), QStringLiteral("Gata")},
             {QStringLiteral("text"), QStringLiteral("Planul e verificat.")},
             {QStringLiteral("conversatie"), QStringLiteral("12")}});
    // Neither a title nor a readable number: the hook is still called, with an empty title and
    // conversation 0.
    comanda(QStringLiteral("a2"), QStringLiteral("anunta"),
            {{QStringLiteral("conversatie"), QStringLiteral("x")}});
    // 3,000,000,000 does not fit in an int, whose largest value is 2,147,483,647. It must become
    // 0, not a wrapped number that could name another conversation.
    comanda(QStringLiteral("a3"), QStringLiteral("anunta"),
            {{QStringLiteral("conversatie"), 3'000'000'000LL}});
    // A command that does get an answer, sent last. Once that answer is in, the single entry in
    // the list shows that the three announcements produced none.
    comanda(QStringLiteral("dupa"), QStringLiteral("fisiere"), {});
    ASSERT_TRUE(raspunsLa(QStringLiteral("dupa")));
    // Waited for separately, since commands run side by side and the answer to the last one does
    // not prove that the others have finished.
    ASSERT_TRUE(asteaptaPana([&] { return raspunsuriGata.size() >= 3; }));
    ASSERT_EQ(raspunsuriGata.size(), 3);
    EXPECT_EQ(raspunsuriGata[0].titlu, QStringLiteral("Gata"));
    EXPECT_EQ(raspunsuriGata[0].text, QStringLiteral("Planul e verificat."));
    EXPECT_EQ(raspunsuriGata[0].conversatie, 12);
    EXPECT_EQ(raspunsuriGata[1].titlu, QString());
    EXPECT_EQ(raspunsuriGata[1].conversatie, 0);
    EXPECT_EQ(raspunsuriGata[2].conversatie, 0) << "no conversation of ours has that number";
    EXPECT_EQ(raspunsuri().size(), 1);
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/agent/raspuns")).size(), 1);
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("agent: anunta")));
}

// A long list of commands runs a few at a time, in its order; stopped, the agent drops those
// that have not started.
TEST_F(Agent_, ComenziMulteRuleazaCateCatevaSiCeleNeinceputeSeLasa) {
    conecteaza();
    // Holds back every answer by 400 ms, which keeps the workers busy long enough for the stop to
    // find commands still waiting.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/mobil/agent/raspuns")},
                                 {QStringLiteral("intarziere_ms"), 400},
                                 {QStringLiteral("de"), -1}}));
    constexpr int multe = 60;
    // Queued before the agent starts, so a long list is ready for it as soon as it polls.
    for (int i = 0; i < multe; ++i)
        comanda(QStringLiteral("c%1").arg(i), QStringLiteral("fisiere"), {});
    agent.porneste();
    ASSERT_TRUE(asteaptaPana([&] { return !raspunsuri().isEmpty(); }, 15000));
    agent.opreste();
    // A full two seconds, so that commands already running can deliver their delayed answers and a
    // wrongly started one would be noticed.
    asteaptaPana([] { return false; }, 2000);
    QStringList primite;
    for (const auto& r : raspunsuri())
        primite << r[QStringLiteral("id")].toString();
    // One full set of workers may have been running when the first answer came, and a second set
    // may have taken their places before the stop. Anything beyond twice the maximum was started
    // after it.
    EXPECT_LE(primite.size(), 2 * Agent::lucratoriMaxim) << primite.join(u' ').toStdString();
    // mid(1) drops the letter, so c7 gives 7. With commands taken in order, no number at or above
    // the bound can have been answered.
    for (const QString& id : primite)
        EXPECT_LT(id.mid(1).toInt(), 2 * Agent::lucratoriMaxim)
            << "started out of order: " << id.toStdString();
}

// comanda is the raw JSON of a command, mesaj the text of the refusal, and jurnal the log line
// without its prefix.
struct CazRefuz {
    const char* comanda;
    const char* mesaj;
    const char* jurnal;
};

class Refuz : public Agent_, public ::testing::WithParamInterface<CazRefuz> {};

// Only Archicad 26 is installed. The program is looked up before the command's name.
TEST_P(Refuz, RaspunsulSiRandulDinJurnal) {
    PacheteProba::archicad(prima, 26);
    porneste();
    // Sent as parsed from the table, not through the comanda() helper, which could not leave out a
    // field or give the id another type.
    QJsonObject c = QJsonDocument::fromJson(GetParam().comanda).object();
    ASSERT_TRUE(serviciu.comanda(c));
    // The answer is looked up by its id as text: the number 5 becomes "5", and a command without
    // an id gives an empty string, which matches an answer whose id is empty or absent.
    const QJsonValue v = c.value(QStringLiteral("id"));
    const QString id = v.isDouble() ? QString::number(v.toInteger()) : v.toString();
    const auto r = raspunsLa(id);
    ASSERT_TRUE(r) << GetParam().comanda;
    EXPECT_EQ(*r, (QJsonObject{{QStringLiteral("ok"), false},
                               {QStringLiteral("mesaj"), QString::fromUtf8(GetParam().mesaj)}}));
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] ") + QString::fromUtf8(GetParam().jurnal) + u'\n'))
        << GetParam().jurnal;
    EXPECT_TRUE(anunturi.isEmpty());
}

// The log shows what was resolved: a question mark when no installed program matched, its name
// otherwise. The year as the text "26" is accepted, while a missing year, 1e300, an array of
// arguments and the kind spelled with a capital match nothing. Without fel the command's name is
// logged as empty, hence the two spaces.
INSTANTIATE_TEST_SUITE_P(
    Tabel, Refuz,
    ::testing::Values(
        CazRefuz{R"({"id": "1", "fel": "porneste", "argumente": {"fel": "archicad", "an": 27}})",
                 "Programul cerut nu e pe acest calculator.", "agent: porneste ? -> nu"},
        CazRefuz{R"({"id": "2", "fel": "zboara", "argumente": {"fel": "archicad", "an": 26}})",
                 "Comandă necunoscută.", "agent: zboara Archicad 26 -> nu"},
        CazRefuz{R"({"id": "3", "fel": "zboara", "argumente": {"fel": "archicad", "an": 27}})",
                 "Programul cerut nu e pe acest calculator.", "agent: zboara ? -> nu"},
        CazRefuz{R"({"fel": "zboara", "argumente": {"fel": "archicad", "an": "26"}})", "Comandă necunoscută.",
                 "agent: zboara Archicad 26 -> nu"},
        CazRefuz{R"({"id": 5, "fel": "porneste", "argumente": {"fel": "archicad"}})",
                 "Programul cerut nu e pe acest calculator.", "agent: porneste ? -> nu"},
        CazRefuz{R"({"id": "6", "fel": "porneste", "argumente": [{"fel": "archicad", "an": 26}]})",
                 "Programul cerut nu e pe acest calculator.", "agent: porneste ? -> nu"},
        CazRefuz{R"({"id": "7", "fel": "porneste", "argumente": {"fel": "archicad", "an": 1e300}})",
                 "Programul cerut nu e pe acest calculator.", "agent: porneste ? -> nu"},
        CazRefuz{R"({"id": "8", "fel": "porneste", "argumente": {"fel": "Archicad", "an": 26}})",
                 "Programul cerut nu e pe acest calculator.", "agent: porneste ? -> nu"},
        CazRefuz{R"({"id": "9", "argumente": {"fel": "archicad", "an": 26}})", "Comandă necunoscută.",
                 "agent:  Archicad 26 -> nu"}));

TEST_F(Agent_, CuComenzileOpriteRefuzaTotInafaraDeAnunta) {
    PacheteProba::archicad(prima, 26);
    Agent::setPermise(false);
    // The file and its handle are valid, so the refusal of the fetch can come from the switch
    // alone.
    fisier(QStringLiteral("a.txt"));
    const QString maner = manerPentru(QStringLiteral("a.txt"));
    porneste();
    EXPECT_EQ(ultimaStare()[QStringLiteral("comenzi_permise")], false);
    comanda(QStringLiteral("p"), QStringLiteral("porneste"), program(26));
    comanda(QStringLiteral("f"), QStringLiteral("fisiere"), {});
    comanda(QStringLiteral("i"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), maner}});
    comanda(QStringLiteral("a"), QStringLiteral("anunta"), {{QStringLiteral("text"), QStringLiteral("x")}});
    const QJsonObject oprite{
        {QStringLiteral("ok"), false},
        {QStringLiteral("mesaj"), QStringLiteral("Comenzile din chat sunt oprite pe acest calculator.")}};
    for (const char* id : {"p", "f", "i"})
        EXPECT_EQ(raspunsLa(QString::fromLatin1(id)), oprite) << id;
    // Commands run side by side: the announcement has no answer to wait for.
    EXPECT_TRUE(asteaptaPana([&] { return raspunsuriGata.size() == 1; }));
    EXPECT_TRUE(anunturi.isEmpty());
    EXPECT_TRUE(incarcari().isEmpty());
    const QString jurnal = jurnalScris();
    // Archicad 26 is installed, yet the log has a question mark: with commands switched off, the
    // refusal comes before the program is looked up.
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] agent: porneste ? -> nu\n")));
    // The shortened text covers both the listing lines, which begin with fisiere, and the transfer
    // lines, which begin with fisier.
    EXPECT_FALSE(jurnal.contains(QStringLiteral("agent: fisier")));
}

TEST_F(Agent_, PornesteSiInchideUnProgramCareIntreabaDacaSalveaza) {
    // Set before the launch, so that the fixture program finds it when it starts and holds its
    // closing with a question.
    qputenv("KOLVI_PROBA_INCHIDERE", "intreaba");
    PacheteProba::archicad(prima, 27, ProgramProba::executabil());
    porneste();
    comanda(QStringLiteral("p"), QStringLiteral("porneste"), program(27));
    EXPECT_EQ(raspunsLa(QStringLiteral("p")),
              (QJsonObject{
                  {QStringLiteral("ok"), true},
                  {QStringLiteral("mesaj"), QStringLiteral("Archicad 27 pornește. Durează de obicei între 20 "
                                                           "de secunde și două minute.")}}));
    // Used by the test itself to see when the launched program is ready. The close must not be
    // sent to a process that is still starting.
    Platforma::Linux::ProceseLinux procese;
    ASSERT_TRUE(asteaptaPana(
        [&] {
            // value(0) yields a default record if no program is found, so the condition is simply
            // false on that round and is tried again.
            const auto p = Programe::procese(Programe::gaseste().value(0));
            return p.size() == 1 && procese.aLansat(p[0].pid);
        },
        15000));

    // The close waits on the test clock; meanwhile the next poll and other commands go on.
    const auto inainte = polluri();
    comanda(QStringLiteral("i"), QStringLiteral("inchide"), program(27));
    // One sleeper is the close itself: the loop is waiting on the service at this point, not on
    // the clock.
    ASSERT_TRUE(asteaptaPana([&] { return ceas->dorm() == 1; }, 10000));
    comanda(QStringLiteral("f"), QStringLiteral("fisiere"), {});
    EXPECT_TRUE(raspunsLa(QStringLiteral("f")));
    // Each of the two commands ends the poll that was being held and the loop opens another, so
    // the count grows by two even though the close has not finished.
    EXPECT_GE(polluri(), inainte + 2);
    // Stopping the loop leaves a running command alone.
    agent.opreste();
    ASSERT_TRUE(asteaptaPana([] { return jurnalScris().contains(QStringLiteral("] agent: oprit\n")); }));
    // Thirty steps of 500 ms make 15 s on the test clock. Each step first waits for the close to
    // sleep again, otherwise a step could pass while nobody was sleeping.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(asteaptaPana([&] { return ceas->dorm() == 1; }));
        ceas->avanseaza(500ms);
    }
    const auto r = raspunsLa(QStringLiteral("i"));
    ASSERT_TRUE(r);
    // The program is still open with its question, so the result is not a success, and
    // asteapta_raspuns tells the chat why.
    EXPECT_EQ((*r)[QStringLiteral("ok")], false);
    EXPECT_EQ((*r)[QStringLiteral("asteapta_raspuns")], true);
    EXPECT_EQ(anunturi,
              (QStringList{QStringLiteral("La cererea ta din chat: pornesc Archicad 27."),
                           QStringLiteral("La cererea ta din chat: închid Archicad 27 (fără să forțez).")}));
    const QString jurnal = jurnalScris();
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] agent: porneste Archicad 27 -> ok\n")));
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] agent: inchide Archicad 27 -> nu\n")));
}

TEST_F(Agent_, EcranTrimiteJpegulCuComandaSiNuRaspunde) {
    const QString exe = PacheteProba::archicad(prima, 27, ProgramProba::executabil());
    // Runs the installed fixture executable directly, so that the program is up without any
    // command and the announcements hold the capture alone.
    ProgramProba copie;
    ASSERT_TRUE(copie.porneste(exe, {}));
    porneste();
    comanda(QStringLiteral("e"), QStringLiteral("ecran"), program(27));
    ASSERT_TRUE(asteaptaPana([&] { return !incarcari().isEmpty(); }, 15000));
    // Read from the full record, because the picture is needed below.
    const QJsonObject u = serviciu.raspunsuri()[QStringLiteral("incarcari")][0].toObject();
    EXPECT_EQ(u[QStringLiteral("cale")], QStringLiteral("/mobil/agent/ecran"));
    EXPECT_EQ(u[QStringLiteral("antete")][QStringLiteral("x-comanda")], QStringLiteral("e"));
    EXPECT_EQ(u[QStringLiteral("antete")][QStringLiteral("content-type")], QStringLiteral("image/jpeg"));
    EXPECT_EQ(u[QStringLiteral("antete")][QStringLiteral("authorization")],
              QStringLiteral("Bearer ") + jeton);
    const QByteArray jpeg = QByteArray::fromBase64(u[QStringLiteral("base64")].toString().toLatin1());
    // The first three bytes of a JPEG file.
    EXPECT_TRUE(jpeg.startsWith("\xff\xd8\xff"));
    EXPECT_EQ(anunturi,
              QStringList{QStringLiteral("La cererea ta din chat: captura ferestrei Archicad 27.")});
    EXPECT_TRUE(asteaptaPana([&] {
        // The log gives whole kilobytes, rounded down, so the expected line is computed from the
        // received picture with the same integer division.
        return jurnalScris().contains(QStringLiteral("] agent: captura Archicad 27 ") +
                                      QString::number(jpeg.size() / 1024) + QStringLiteral(" KB -> 200\n"));
    }));
    // The answer to a later command marks the point at which the total can be checked.
    comanda(QStringLiteral("dupa"), QStringLiteral("fisiere"), {});
    ASSERT_TRUE(raspunsLa(QStringLiteral("dupa")));
    EXPECT_EQ(raspunsuri().size(), 1) << "the upload answers the command";
}

// The upload is the command's only answer: a refused one is written to the log, and nothing
// else is sent for that command.
TEST_F(Agent_, EcranRefuzatDeServiciuLasaDoarRandulDinJurnal) {
    const QString exe = PacheteProba::archicad(prima, 27, ProgramProba::executabil());
    ProgramProba copie;
    ASSERT_TRUE(copie.porneste(exe, {}));
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/mobil/agent/ecran")},
                                 {QStringLiteral("status"), 500},
                                 {QStringLiteral("de"), 1}}));
    porneste();
    comanda(QStringLiteral("e"), QStringLiteral("ecran"), program(27));
    ASSERT_TRUE(asteaptaPana(
        [&] {
            // The size is matched as any number, since the test has no picture to measure here.
            // Being static, the expression is compiled once although the condition runs many
            // times.
            static const QRegularExpression rand(
                QStringLiteral("\\] agent: captura Archicad 27 \\d+ KB -> 500\n"));
            return rand.match(jurnalScris()).hasMatch();
        },
        15000))
        << jurnalScris().toStdString();
    comanda(QStringLiteral("dupa"), QStringLiteral("fisiere"), {});
    ASSERT_TRUE(raspunsLa(QStringLiteral("dupa")));
    EXPECT_EQ(raspunsuri().size(), 1) << "only the command after it is answered";
    // Counts requests, not just stored answers, so an attempt to report the failed capture would
    // show up too.
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/agent/raspuns")).size(), 1);
}

// With no window to capture there is no upload to carry the reply, so the reason goes back as an
// ordinary answer.
TEST_F(Agent_, EcranFaraProgramPornitRaspundeCuMotivul) {
    PacheteProba::archicad(prima, 27);
    porneste();
    comanda(QStringLiteral("e"), QStringLiteral("ecran"), program(27));
    EXPECT_EQ(raspunsLa(QStringLiteral("e")),
              (QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("mesaj"), QStringLiteral("Archicad 27 nu rulează.")}}));
    EXPECT_TRUE(incarcari().isEmpty());
}

TEST_F(Agent_, InstaleazaAnuntaDeDouaOriSiStareaUrmatoareVedeAddOnul) {
    PacheteProba::archicad(prima, 27);
    porneste();
    // The state before the installation, which gives the later true its meaning.
    EXPECT_EQ(ultimaStare()[QStringLiteral("programe")][0][QStringLiteral("addon")], false);
    comanda(QStringLiteral("i"), QStringLiteral("instaleaza"), program(27));
    const auto r = raspunsLa(QStringLiteral("i"), 30000);
    ASSERT_TRUE(r);
    // The same text must appear twice: as the answer to the chat and as the second announcement on
    // this computer.
    const QString mesaj = QStringLiteral(
        "KOLVI e instalat pentru Archicad 27. La pornire, Archicad îl încarcă singur (Options › KOLVI).");
    EXPECT_EQ(*r, (QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("mesaj"), mesaj}}));
    EXPECT_EQ(anunturi,
              (QStringList{
                  QStringLiteral("La cererea ta din chat: instalez add-on-ul Kolvi-ai pentru Archicad 27."),
                  mesaj}));
    // The poll outstanding now was built before the installation; the one after it detects anew.
    const auto inainte = polluri();
    // Its own result does not matter; it ends the poll being held so that a new snapshot is sent.
    // The test clock has not moved, so the new value shows that the installation itself made the
    // kept program list be read again.
    comanda(QStringLiteral("trezeste"), QStringLiteral("fisiere"), {});
    ASSERT_TRUE(asteaptaPana([&] { return polluri() >= inainte + 1; }));
    EXPECT_EQ(ultimaStare()[QStringLiteral("programe")][0][QStringLiteral("addon")], true);
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] agent: instaleaza Archicad 27 -> ok\n")));
}

// --- The status snapshot ---

TEST_F(AgentRapid, StareaPoartaProgrameleDosareleSiProiecteleRecente) {
    PacheteProba::archicad(prima, 27, ProgramProba::executabil());
    const QString plan = mediu.casa() + QStringLiteral("/Proiecte/Casa.pln");
    QDir().mkpath(QFileInfo(plan).path());
    ASSERT_TRUE(QFile(plan).open(QIODevice::WriteOnly));
    QDir().mkpath(mediu.date());
    // A local time, written to the index in UTC and expected back in local time without its
    // seconds: 09:05:41 becomes 09:05.
    const QDateTime folosit(QDate(2026, 3, 3), QTime(9, 5, 41));
    // Rewrites the whole index on each call, because of Truncate. The paths go in as encoded file
    // URLs, as the href attribute requires.
    auto scrieIndex = [&](QList<QString> fisiere) {
        QFile index(mediu.date() + QStringLiteral("/recently-used.xbel"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write("<?xml version=\"1.0\"?><xbel version=\"1.0\">");
        for (const auto& f : fisiere)
            index.write("<bookmark href=\"" + QUrl::fromLocalFile(f).toEncoded() + "\" visited=\"" +
                        folosit.toUTC().toString(Qt::ISODate).toUtf8() + "\"/>");
        index.write("</xbel>");
    };
    scrieIndex({plan});
    porneste();

    QJsonObject s = ultimaStare();
    // keys() returns the names sorted, so this comparison fixes the complete set of fields, and an
    // added one fails here.
    EXPECT_EQ(s.keys(), (QStringList{QStringLiteral("comenzi_permise"), QStringLiteral("dosare_permise"),
                                     QStringLiteral("poate"), QStringLiteral("programe"),
                                     QStringLiteral("proiecte"), QStringLiteral("versiune")}));
    EXPECT_EQ(s[QStringLiteral("versiune")], Config::versiune());
    EXPECT_EQ(s[QStringLiteral("comenzi_permise")], true);
    EXPECT_EQ(s[QStringLiteral("poate")], QJsonArray{QStringLiteral("anunta")});
    EXPECT_EQ(s[QStringLiteral("dosare_permise")], QJsonArray{QFileInfo(permis).canonicalFilePath()});
    EXPECT_EQ(s[QStringLiteral("programe")],
              (QJsonArray{QJsonObject{{QStringLiteral("fel"), QStringLiteral("archicad")},
                                      {QStringLiteral("an"), 27},
                                      {QStringLiteral("nume"), QStringLiteral("Archicad 27")},
                                      {QStringLiteral("ruleaza"), false},
                                      {QStringLiteral("addon"), false}}}));
    const QJsonArray proiecte = s[QStringLiteral("proiecte")].toArray();
    ASSERT_EQ(proiecte.size(), 1);
    EXPECT_EQ(proiecte[0][QStringLiteral("nume")], QStringLiteral("Casa.pln"));
    EXPECT_EQ(proiecte[0][QStringLiteral("fel")], QStringLiteral("archicad"));
    EXPECT_EQ(proiecte[0][QStringLiteral("deschis_la")], QStringLiteral("2026-03-03 09:05"));
    EXPECT_TRUE(proiecte[0][QStringLiteral("id")].toString().startsWith(u'p'));

    // Running state, switch and folders are read for every poll; the two lists are kept.
    const QString exe = prima + QStringLiteral("/Archicad 27.app/Contents/MacOS/Archicad 27");
    // From here everything changes at once: a program runs, another is installed, a second project
    // appears, commands are switched off and the folder is withdrawn. What shows up without moving
    // the clock is what is read for every poll.
    ProgramProba copie;
    ASSERT_TRUE(copie.porneste(exe, {}));
    PacheteProba::archicad(prima, 28);
    const QString vila = mediu.casa() + QStringLiteral("/Proiecte/Vila.pln");
    ASSERT_TRUE(QFile(vila).open(QIODevice::WriteOnly));
    scrieIndex({plan, vila});
    Agent::setPermise(false);
    qunsetenv("KOLVI_DOSARE_PROBA");
    // The poll after the current count may have been built before the change. With a count of 7, a
    // snapshot is accepted from the ninth on, which was surely built after this call.
    auto dupa = [&](const std::function<bool(const QJsonObject&)>& conditie) {
        const auto n = polluri();
        return asteaptaPana([&] { return polluri() > n + 1 && conditie(ultimaStare()); });
    };
    EXPECT_TRUE(dupa([](const QJsonObject& s) {
        return s[QStringLiteral("programe")][0][QStringLiteral("ruleaza")] == true &&
               s[QStringLiteral("comenzi_permise")] == false &&
               s[QStringLiteral("dosare_permise")] == QJsonArray();
    }));
    // The running state is new, yet both lists still have one entry, though a second program and a
    // second project exist by now.
    s = ultimaStare();
    EXPECT_EQ(s[QStringLiteral("programe")].toArray().size(), 1);
    EXPECT_EQ(s[QStringLiteral("proiecte")].toArray().size(), 1);

    // After 121 s the project list is read again while the program list is still the old one, so
    // the two have different lifetimes.
    ceas->avanseaza(121s);
    EXPECT_TRUE(
        dupa([](const QJsonObject& s) { return s[QStringLiteral("proiecte")].toArray().size() == 2; }));
    EXPECT_EQ(ultimaStare()[QStringLiteral("programe")].toArray().size(), 1);
    // Now 301 s have passed since the start, and the program list is renewed as well. The newer
    // year comes first in it.
    ceas->avanseaza(180s);
    EXPECT_TRUE(
        dupa([](const QJsonObject& s) { return s[QStringLiteral("programe")].toArray().size() == 2; }));
    EXPECT_EQ(ultimaStare()[QStringLiteral("programe")][0][QStringLiteral("an")], 28);

    // A clock set back an hour does not keep the old list for that hour.
    PacheteProba::archicad(prima, 29);
    // The list was read at 301 s and the clock now stands at -3299 s, so its age is negative. That
    // must count as expired; a plain comparison with the lifetime would keep it.
    ceas->avanseaza(-3600s);
    EXPECT_TRUE(
        dupa([](const QJsonObject& s) { return s[QStringLiteral("programe")].toArray().size() == 3; }));
}

// --- Files ---

TEST_F(Agent_, ListareaSiCautareaDauRaspunsulDosarelorNeschimbat) {
    fisier(QStringLiteral("Plan etaj 1.pdf"));
    fisier(QStringLiteral("Plan etaj 2.dwg"));
    porneste();
    // A search text made of blanks, including a no-break space and an em space, counts as no
    // search, and an empty folder id means the top level. The command is thus a listing of the
    // allowed folders.
    comanda(
        QStringLiteral("l"), QStringLiteral("fisiere"),
        {{QStringLiteral("cauta"), QStringLiteral(" \t\u00a0\u2003")}, {QStringLiteral("dosar"), QString()}});
    // Equality with a listing made here covers the handles too, so they must stay the same from
    // one listing to the next.
    EXPECT_EQ(raspunsLa(QStringLiteral("l")), DosarePermise::listeaza({}));
    // The search ignores case, and the extension filter leaves the PDF out of two matching names.
    comanda(QStringLiteral("c"), QStringLiteral("fisiere"),
            {{QStringLiteral("cauta"), QStringLiteral("plan etaj")},
             {QStringLiteral("extensii"), QJsonArray{QStringLiteral("pdf")}}});
    const auto gasite = raspunsLa(QStringLiteral("c"));
    ASSERT_TRUE(gasite);
    EXPECT_EQ(*gasite, DosarePermise::cauta(QStringLiteral("plan etaj"), {QStringLiteral("pdf")}));
    EXPECT_EQ((*gasite)[QStringLiteral("fisiere")].toArray().size(), 1);
    const QString jurnal = jurnalScris();
    const auto listare = jurnal.indexOf(QStringLiteral("] agent: fisiere listare\n"));
    EXPECT_GE(listare, 0);
    EXPECT_GT(jurnal.indexOf(QStringLiteral("] agent: fisiere cautare\n")), listare);
}

// The size is checked on the open file, then the file is read: one that grows past the
// limit in between is refused all the same, and nothing is uploaded.
TEST_F(Agent_, UnFisierCareCresteDupaMasurarePesteLimitaEsteRefuzat) {
    // 52,428,800 bytes is 50 × 1024 × 1024, exactly the limit, so the size check on the open file
    // lets it pass.
    const QString cale = fisier(QStringLiteral("creste.bin"), 52'428'800);
    const QString maner = manerPentru(QStringLiteral("creste.bin"));
    // The steps of one fetch; the last one is the read.
    std::atomic<int> pasi = 0;
    // A trial fetch, made with the calls below, counts how often the hook is called. The test thus
    // needs no fixed number of steps.
    DosarePermise::laFiecarePas([&] { ++pasi; });
    {
        auto f = DosarePermise::deschideFisier(maner);
        ASSERT_TRUE(f.has_value());
        f->citeste(0);
    }
    // Removes the hook when the test ends, also after a failed assertion further down, because the
    // lambda refers to local variables of this test.
    struct Curata {
        ~Curata() { DosarePermise::laFiecarePas({}); }
    } curata;
    std::atomic<int> pas = 0;
    // ultimul is a copy of the counted total, and this hook replaces the counting one. If the
    // trial had 4 steps, calls 1 to 3 return at once and the fourth appends a byte just before the
    // read; later calls no longer match, so the file grows once.
    DosarePermise::laFiecarePas([&, ultimul = pasi.load()] {
        if (++pas != ultimul)
            return;
        QFile f(cale);
        f.open(QIODevice::Append);
        f.write("x");
    });
    porneste();
    comanda(QStringLiteral("c"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), maner}});
    // One byte too many is refused, but the message still says 50 MB, because the size is shown in
    // whole megabytes.
    EXPECT_EQ(raspunsLa(QStringLiteral("c")),
              (QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("mesaj"),
                            QStringLiteral("creste.bin are 50 MB; se pot lua fișiere de cel mult 50 MB.")}}));
    EXPECT_EQ(QFileInfo(cale).size(), 52'428'801) << "the file grew at the read";
    EXPECT_TRUE(incarcari().isEmpty());
}

TEST_F(Agent_, IaFisierTrimiteExactCincizeciDeMegaocteti) {
    // The two sides of the limit: the first size is accepted, one byte more is not.
    fisier(QStringLiteral("exact.bin"), 52'428'800);
    fisier(QStringLiteral("peste.bin"), 52'428'801);
    const QString exact = manerPentru(QStringLiteral("exact.bin"));
    const QString peste = manerPentru(QStringLiteral("peste.bin"));
    porneste();
    comanda(QStringLiteral("mare"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), peste}});
    EXPECT_EQ(raspunsLa(QStringLiteral("mare")),
              (QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("mesaj"),
                            QStringLiteral("peste.bin are 50 MB; se pot lua fișiere de cel mult 50 MB.")}}));
    comanda(QStringLiteral("ok"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), exact}});
    ASSERT_TRUE(asteaptaPana([&] { return !incarcari().isEmpty(); }, 30000));
    const QJsonObject u = incarcari()[0].toObject();
    EXPECT_EQ(u[QStringLiteral("cale")], QStringLiteral("/mobil/agent/fisier"));
    EXPECT_EQ(u[QStringLiteral("marime")], 52'428'800);
    EXPECT_EQ(u[QStringLiteral("antete")][QStringLiteral("x-comanda")], QStringLiteral("ok"));
    // The dot is percent-encoded as well, so the header holds %2E where the name has a dot.
    EXPECT_EQ(u[QStringLiteral("antete")][QStringLiteral("x-nume-fisier")], QStringLiteral("exact%2Ebin"));
    EXPECT_EQ(u[QStringLiteral("antete")][QStringLiteral("content-type")],
              QStringLiteral("application/octet-stream"));
    // 52,428,800 / 1024 = 51,200.
    EXPECT_TRUE(asteaptaPana(
        [] { return jurnalScris().contains(QStringLiteral("] agent: fisier 51200 KB trimis -> 200\n")); }));
    // One announcement for two commands: the refused file was not read, so nothing is said about
    // it.
    EXPECT_EQ(anunturi, QStringList{QStringLiteral("La cererea ta din chat, Kolvi-ai a citit „exact.bin”.")});
    comanda(QStringLiteral("dupa"), QStringLiteral("fisiere"), {});
    ASSERT_TRUE(raspunsLa(QStringLiteral("dupa")));
    // The refusal of the large file and the listing make two; the accepted file has no separate
    // answer.
    EXPECT_EQ(raspunsuri().size(), 2) << "the upload answered its command";
}

TEST_F(Agent_, NumeleFisieruluiSeCodificaInAntet) {
    fisier(QStringLiteral("Plan etaj 1.pdf"));
    fisier(QStringLiteral("Fațadă ș.dwg"));
    const QString plan = manerPentru(QStringLiteral("Plan etaj 1.pdf"));
    const QString fatada = manerPentru(QStringLiteral("Fațadă ș.dwg"));
    porneste();
    comanda(QStringLiteral("1"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), plan}});
    comanda(QStringLiteral("2"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), fatada}});
    ASSERT_TRUE(asteaptaPana([&] { return incarcari().size() == 2; }));
    // Keyed by command id, since the two uploads run side by side and may arrive in either order.
    QMap<QString, QString> nume;
    for (const auto& u : incarcari())
        nume.insert(u[QStringLiteral("antete")][QStringLiteral("x-comanda")].toString(),
                    u[QStringLiteral("antete")][QStringLiteral("x-nume-fisier")].toString());
    // The space becomes %20 and the dot %2E. In the second name the Romanian letters come through
    // unchanged while the space and the dot are encoded.
    EXPECT_EQ(nume.value(QStringLiteral("1")), QStringLiteral("Plan%20etaj%201%2Epdf"));
    EXPECT_EQ(nume.value(QStringLiteral("2")), QStringLiteral("Fațadă%20ș%2Edwg"));
}

// status is what the service returns for the upload, or 0 for a connection that ends without any
// answer; mesaj is what the chat is told.
struct CazIncarcare {
    int status;
    const char* mesaj;
};

class IncarcareRefuzata : public Agent_, public ::testing::WithParamInterface<CazIncarcare> {};

TEST_P(IncarcareRefuzata, RaspundeCuEsecul) {
    fisier(QStringLiteral("a.txt"), 3000);
    const QString maner = manerPentru(QStringLiteral("a.txt"));
    porneste();
    // Status 0: the connection ends without an answer, also for Qt's own second try.
    QJsonObject defect{{QStringLiteral("cale"), QStringLiteral("/mobil/agent/fisier")},
                       {QStringLiteral("de"), 1}};
    // insert replaces the value already there, so de changes from 1 to -1 and the repeated attempt
    // meets the same broken connection.
    if (GetParam().status == 0) {
        defect.insert(QStringLiteral("deconectare"), true);
        defect.insert(QStringLiteral("de"), -1);
    } else
        defect.insert(QStringLiteral("status"), GetParam().status);
    ASSERT_TRUE(serviciu.defect(defect));
    comanda(QStringLiteral("f"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), maner}});
    // A failed file upload is reported with an ordinary answer, unlike a refused screen capture,
    // which leaves just its log line.
    EXPECT_EQ(raspunsLa(QStringLiteral("f")),
              (QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("mesaj"), QString::fromUtf8(GetParam().mesaj)}}));
    // 3000 / 1024 is 2 in whole kilobytes. The line is written for a failed transfer too, with 0
    // where there was no status.
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] agent: fisier 2 KB trimis -> ") +
                                       QString::number(GetParam().status) + u'\n'))
        << jurnalScris().toStdString();
}

// 413 has a message of its own; the other results share one text with the number filled in.
INSTANTIATE_TEST_SUITE_P(Tabel, IncarcareRefuzata,
                         ::testing::Values(CazIncarcare{413, "Fișierul e prea mare pentru dosar."},
                                           CazIncarcare{500, "Fișierul n-a ajuns la server (500)."},
                                           CazIncarcare{401, "Fișierul n-a ajuns la server (401)."},
                                           CazIncarcare{0, "Fișierul n-a ajuns la server (0)."}));

TEST_F(Agent_, UnManerCareNuMaiDuceLaUnFisierPermisEsteRefuzat) {
    fisier(QStringLiteral("a.txt"));
    QDir().mkpath(permis + QStringLiteral("/sub"));
    // A named pipe with a project's extension: it is listed and has a handle, but opening one to
    // read can block until somebody writes, so it must be refused like anything else that is not a
    // regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(permis + QStringLiteral("/teava.pln")).constData(), 0600), 0);
    // All handles are taken while the folder is allowed, so each is genuine and the refusals come
    // from what it leads to now.
    const QString maner = manerPentru(QStringLiteral("a.txt"));
    const QString dosar = manerPentru(QStringLiteral("sub"));
    const QString teava = manerPentru(QStringLiteral("teava.pln"));
    porneste();
    const QString mutat =
        QStringLiteral("Fișierul nu mai e în dosarele permise (sau a fost mutat). Caută-l din nou.");
    // Four ways to miss a file: a folder, a handle that was not given out, no id at all, and a
    // pipe. All get the same text, so the answer does not reveal which case it was.
    comanda(QStringLiteral("dosar"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), dosar}});
    comanda(QStringLiteral("inventat"), QStringLiteral("ia_fisier"),
            {{QStringLiteral("id"), QStringLiteral("f0123456789abcd")}});
    comanda(QStringLiteral("lipsa"), QStringLiteral("ia_fisier"), {});
    comanda(QStringLiteral("teava"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), teava}});
    for (const char* id : {"dosar", "inventat", "lipsa", "teava"})
        EXPECT_EQ(raspunsLa(QString::fromLatin1(id)),
                  (QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("mesaj"), mutat}}))
            << id;

    // The folder is no longer allowed: its old handles lead nowhere.
    qputenv("KOLVI_DOSARE_PROBA", (mediu.radacina() + QStringLiteral("/altul")).toUtf8());
    // This handle was good until the variable changed, and the file is still in place. Permission
    // is therefore checked when the file is fetched, not just when it is listed.
    comanda(QStringLiteral("scos"), QStringLiteral("ia_fisier"), {{QStringLiteral("id"), maner}});
    EXPECT_EQ(raspunsLa(QStringLiteral("scos")),
              (QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("mesaj"), mutat}}));
    EXPECT_TRUE(incarcari().isEmpty());
    // A refused handle writes no transfer line, so the log mentions files that were actually sent
    // or tried.
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("agent: fisier")));
}

} // namespace
