// The account state against the local service and the session's real keyring: the account
// check, pairing, leaving the account, and refusals arriving while a check waits.
#include "Baza/Api.h"
#include "Baza/Cheie.h"
#include "Baza/Conectare.h"
#include "Cad/Agent.h"
#include "CeasProba.h"
#include "Falsuri.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"
#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/FisiereRecenteXbel.h"
#include "Platforma/linux/ProceseLinux.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"
#include "Ui/Fereastra.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Each test gets its own service process, a clock it moves by hand and a browser that only records
// addresses, while the keyring is the real one of the session. Members are destroyed in reverse
// order, so the service is stopped before the test environment goes away.
class VerificaContul : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste({QStringLiteral("--confirma-automat")}));
        // Must follow a successful start: the addresses written to the environment contain the
        // port, which is known only once the service has printed it.
        serviciu.indreaptaAcestProces();
        // What the agent reads for its status snapshot, as in the program.
        Platforma::instaleaza({.ceas = ceas,
                               .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                               .browser = browser,
                               .procese = std::make_shared<Platforma::Linux::ProceseLinux>(),
                               .recente = std::make_shared<Platforma::Linux::FisiereRecenteXbel>(),
                               .aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>()});
        // The keyring outlives the process, so keys left by an interrupted run would make a test
        // start with a token it did not write.
        stergeCheile();
    }

    // The agent ends while the service is still running and before the keys disappear, so it does
    // not carry over into the next test.
    void TearDown() override {
        Agent::incheie();
        stergeCheile();
    }

    static void stergeCheile() {
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        Cheie::sterge(Cheie::numeAddon(), Cheie::contAddon);
    }
    // Reads the keyring directly, so a test can tell whether the token is really gone and not just
    // whether the state says so.
    static bool areJeton() {
        return Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value();
    }
    static bool areCheiaAddon() { return Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon).has_value(); }

    // Runs the account check to its end on the event loop, then hands back the shared state for
    // the assertions.
    StareAplicatie& verifica() {
        QCoro::waitFor(StareAplicatie::shared().verificaContul());
        return StareAplicatie::shared();
    }

    // The path is inserted last and replaces any "cale" given by the caller. A failed ASSERT
    // returns only from this helper; the test is marked failed but goes on.
    void defectPeEu(const QJsonObject& defect) {
        QJsonObject d = defect;
        d.insert(QStringLiteral("cale"), QStringLiteral("/mobil/eu"));
        ASSERT_TRUE(serviciu.defect(d));
    }

    // The address the service's device page sends the browser back to, confirmed at once.
    QString intoarcere() {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. With an empty list, value(-1) below gives an empty address instead of
        // crashing.
        EXPECT_FALSE(browser->deschise.isEmpty());
        // The last page opened belongs to the newest pairing, which matters when one test pairs
        // several times.
        const QUrl pagina = browser->deschise.value(browser->deschise.size() - 1);
        // Only the path and query are passed on, since get() adds the service's own base.
        // FullyEncoded keeps the percent escapes as they were, and redirects are not followed, so
        // the "location" header can be read.
        return QString::fromUtf8(
            serviciu.get(pagina.path() + u'?' + pagina.query(QUrl::FullyEncoded)).antet("location"));
    }

    // Counts the status reports the service has received; tests use it as proof that the agent is
    // really polling.
    qsizetype polluri() { return serviciu.raspunsuri()[QStringLiteral("stari")].toArray().size(); }
    qsizetype cereriPe(const QString& cale) {
        qsizetype n = 0;
        for (const auto& c : serviciu.cereri())
            n += c[QStringLiteral("cale")].toString() == cale;
        return n;
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    std::shared_ptr<BrowserInregistrat> browser = std::make_shared<BrowserInregistrat>();
};

TEST_F(VerificaContul, FaraJetonNeconectatFaraNicioCerere) {
    const auto& s = verifica();
    EXPECT_FALSE(s.conectat());
    EXPECT_EQ(s.stare(), QStringLiteral("Neconectat"));
    // Without a token the check decides locally: the service must not have been asked at all.
    EXPECT_TRUE(serviciu.cereri().isEmpty());
}

TEST_F(VerificaContul, ConectatCuNumeleDispozitivului) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton(QStringLiteral("Linux · birou"))));
    // Attached before the check starts, so it also catches the intermediate state and not just the
    // final one.
    QSignalSpy schimbari(&StareAplicatie::shared(), &StareAplicatie::schimbata);
    const auto& s = verifica();
    EXPECT_TRUE(s.conectat());
    // The name contains the same separator as the state text and must come through whole.
    EXPECT_EQ(s.stare(), QStringLiteral("Conectat · Linux · birou"));
    EXPECT_EQ(schimbari.size(), 2) << "\"Se conectează…\" first";
}

// One answer forced on the account check, followed by the connection flag and the state text
// expected from it.
struct CazRaspuns {
    int status;
    const char* corp;
    bool conectat;
    const char* stare;
};

class RaspunsEu : public VerificaContul, public ::testing::WithParamInterface<CazRaspuns> {};

TEST_P(RaspunsEu, StareaDupaCod) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    defectPeEu({{QStringLiteral("status"), GetParam().status},
                {QStringLiteral("corp"), QString::fromUtf8(GetParam().corp)}});
    const auto& s = verifica();
    EXPECT_EQ(s.conectat(), GetParam().conectat);
    EXPECT_EQ(s.stare(), QString::fromUtf8(GetParam().stare));
    // Only 401 erases the stored token. After 403 or 500 it stays, so the computer remains paired.
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value(),
              GetParam().status != 401);
}

// A 200 with an unusable body still counts as connected, just without a name: an empty name, a
// string in place of the object, text that is not JSON and a top-level array all give "Conectat".
// A numeric name is turned into text, so 7 gives "Conectat · 7".
INSTANTIATE_TEST_SUITE_P(
    Tabel, RaspunsEu,
    ::testing::Values(CazRaspuns{200, R"({"dispozitiv": {"nume": ""}})", true, "Conectat"},
                      CazRaspuns{200, R"({"dispozitiv": "Linux"})", true, "Conectat"},
                      CazRaspuns{200, R"({"dispozitiv": {"nume": 7}})", true, "Conectat · 7"},
                      CazRaspuns{200, "nu e json", true, "Conectat"},
                      CazRaspuns{200, R"([{"dispozitiv": {"nume": "x"}}])", true, "Conectat"},
                      CazRaspuns{500, "{}", true, "Conectat"}, CazRaspuns{403, "{}", true, "Conectat"},
                      CazRaspuns{401, "{}", false, "Neconectat"}));

TEST_F(VerificaContul, FaraRaspunsRamaneConectatFaraInternet) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    // The connection is dropped without any HTTP status. Unlike the 500 row of the table above,
    // which shows a plain "Conectat", this must show the no-internet text.
    defectPeEu({{QStringLiteral("deconectare"), true}, {QStringLiteral("de"), -1}});
    const auto& s = verifica();
    EXPECT_TRUE(s.conectat());
    EXPECT_EQ(s.stare(), QStringLiteral("Fără internet — chatul revine singur când se reface legătura"));
}

// --- pairing from the button ---

struct CazConectare {
    const char* nume;
    int statusBilet; // 0: the service's own answer to the add-on key's ticket
    // Whether the add-on key is expected in the keyring once pairing has finished.
    bool cheieAddon;
};

class Conectare_ : public VerificaContul, public ::testing::WithParamInterface<CazConectare> {};

TEST_P(Conectare_, ConecteazaPornesteAgentulSiCereCheiaAddon) {
    if (GetParam().statusBilet) {
        ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/mobil/bilet-cheie")},
                                     {QStringLiteral("status"), GetParam().statusBilet}}));
    }
    auto& s = StareAplicatie::shared();
    // The task runs up to its first suspension before returning, so the busy flag, the message and
    // the opened page can be checked without turning the event loop.
    auto sarcina = s.conecteaza();
    EXPECT_TRUE(s.seConecteaza());
    EXPECT_EQ(s.mesajConectare(), QStringLiteral("Confirmă în browser, în contul Kolvi-ai. Te aștept aici."));
    EXPECT_FALSE(s.conectat());
    // Plays the part of the system handing the program its return address. It comes before the
    // wait because the pairing completes on this address.
    Conectare::adresaPrimita(QUrl(intoarcere()));
    QCoro::waitFor(std::move(sarcina));

    EXPECT_TRUE(s.conectat());
    EXPECT_FALSE(s.seConecteaza());
    EXPECT_EQ(s.mesajConectare(), QString());
    EXPECT_EQ(s.reincarca(), 1);
    EXPECT_EQ(s.stare(), QStringLiteral("Conectat · ") + Conectare::numeCalculator(Platforma::numeVizibil()));
    EXPECT_TRUE(asteaptaPana([&] { return polluri() >= 1; }, 10000)) << "the agent polls";
    // A refused add-on key does not undo the pairing. With a ticket status of 500 the account is
    // connected and the agent polls, but no key is stored and the log line appears; with 0 the key
    // is stored and the line is absent.
    EXPECT_EQ(areCheiaAddon(), GetParam().cheieAddon);
    EXPECT_EQ(jurnalScris().contains(QStringLiteral("] cheie-addon dupa conectare: ")),
              !GetParam().cheieAddon);
}

INSTANTIATE_TEST_SUITE_P(Tabel, Conectare_,
                         ::testing::Values(CazConectare{"CheiaLuata", 0, true},
                                           CazConectare{"CheiaRefuzata", 500, false}),
                         [](const auto& info) { return std::string(info.param.nume); });

TEST_F(VerificaContul, ConectareaExpirataReactiveazaButonulSiOANouaReuseste) {
    auto& s = StareAplicatie::shared();
    auto prima = s.conecteaza();
    // Taken while the first pairing is still open, because intoarcere() would pick a newer page
    // later.
    const QString intoarcereVeche = intoarcere();
    // Moves the test clock past the pairing's time limit without really waiting; the task then
    // ends by itself.
    ceas->avanseaza(600s);
    QCoro::waitFor(std::move(prima));
    EXPECT_FALSE(s.seConecteaza());
    EXPECT_FALSE(s.conectat());
    EXPECT_EQ(s.mesajConectare(), QStringLiteral("Conectarea a expirat. Pornește-o din nou."));
    EXPECT_EQ(s.reincarca(), 0);

    // The first pairing's page, confirmed late, does not complete the second one.
    auto aDoua = s.conecteaza();
    // The old address ends the second attempt with a message instead of being accepted, and no
    // token is stored.
    Conectare::adresaPrimita(QUrl(intoarcereVeche));
    QCoro::waitFor(std::move(aDoua));
    EXPECT_FALSE(s.conectat());
    EXPECT_FALSE(areJeton());
    EXPECT_NE(s.mesajConectare(), QString());

    // A failed attempt leaves nothing behind that blocks the next: this one uses its own fresh
    // page and succeeds.
    auto aTreia = s.conecteaza();
    Conectare::adresaPrimita(QUrl(intoarcere()));
    QCoro::waitFor(std::move(aTreia));
    EXPECT_TRUE(s.conectat());
    EXPECT_EQ(s.reincarca(), 1);
}

TEST_F(VerificaContul, AdresaDeIntoarcereFaraConectareNuSchimbaNimic) {
    auto& s = StareAplicatie::shared();
    // Settles the state before the spy is attached, so the signals of this check are not counted.
    QCoro::waitFor(s.verificaContul());
    QSignalSpy schimbari(&s, &StareAplicatie::schimbata);
    Conectare::adresaPrimita(QUrl(QStringLiteral("ro.example.kolvi-ai.app://conectat?cod=x&stare=y")));
    // The condition is never true, so this simply runs the event loop for 100 ms and gives a late
    // signal the chance to show up.
    asteaptaPana([] { return false; }, 100);
    EXPECT_TRUE(schimbari.isEmpty());
    EXPECT_FALSE(s.conectat());
    EXPECT_FALSE(areJeton());
}

// --- leaving the account ---

class Iesire : public VerificaContul, public ::testing::WithParamInterface<bool> {};

TEST_P(Iesire, UitaJetonulOpresteAgentulPastreazaCheiaAddon) {
    const bool serviciulMerge = GetParam();
    const QString jeton = serviciu.jeton();
    ASSERT_TRUE(Cheie::scrieDispozitiv(jeton));
    ASSERT_TRUE(Cheie::scrieAddon(QStringLiteral("ka_cheie")));
    auto& s = verifica();
    ASSERT_TRUE(s.conectat());
    Agent::shared().porneste();
    // The agent must have polled at least once, otherwise the later "oprit" line would not prove
    // that a working agent was stopped.
    ASSERT_TRUE(asteaptaPana([&] { return polluri() >= 1; }, 10000));
    // With the service down, leaving cannot be announced to it, yet the local token and state must
    // be cleared all the same.
    if (!serviciulMerge)
        serviciu.opreste();

    QCoro::waitFor(s.iesi());
    EXPECT_FALSE(s.conectat());
    EXPECT_EQ(s.stare(), QStringLiteral("Neconectat"));
    EXPECT_FALSE(areJeton());
    // The add-on key is a separate keyring entry and survives leaving the account.
    EXPECT_TRUE(areCheiaAddon());
    EXPECT_TRUE(asteaptaPana([] { return jurnalScris().contains(QStringLiteral("] agent: oprit\n")); }));
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] conectare: calculatorul a iesit din cont\n")));
    // The request list comes from the service itself, so it can be read only in the case where the
    // service still runs.
    if (serviciulMerge) {
        EXPECT_EQ(cereriPe(QStringLiteral("/mobil/deconectare")), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Serviciu, Iesire, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Pornit" : "Oprit"); });

// --- a disconnection while the account check waits ---

enum class Intrerupere { Iesire, Refuz401 };

class VerificareIntrerupta : public VerificaContul, public ::testing::WithParamInterface<Intrerupere> {};

TEST_P(VerificareIntrerupta, RaspunsulTarziuNuReconecteaza) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    // The check will get a good answer naming "birou", but 800 ms late, which leaves time to
    // disconnect while it waits.
    defectPeEu({{QStringLiteral("status"), 200},
                {QStringLiteral("corp"),
                 QJsonObject{{QStringLiteral("dispozitiv"),
                              QJsonObject{{QStringLiteral("nume"), QStringLiteral("birou")}}}}},
                {QStringLiteral("intarziere_ms"), 800}});
    auto& s = StareAplicatie::shared();
    // Started but not awaited; the state checked next shows that it is suspended with its answer
    // still on the way.
    auto verificare = s.verificaContul();
    ASSERT_EQ(s.stare(), QStringLiteral("Se conectează…"));
    if (GetParam() == Intrerupere::Iesire) {
        QCoro::waitFor(s.iesi());
    } else {
        // This fault is on another path, so the delayed answer to the account check is not
        // affected. A 401 on any such token request is enough to disconnect.
        ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/mobil/jeton-asistent")},
                                     {QStringLiteral("status"), 401}}));
        QCoro::waitFor(
            Api::cuJeton(QStringLiteral("POST"), QStringLiteral("/mobil/jeton-asistent"), QJsonObject(), 30));
    }
    EXPECT_FALSE(s.conectat());
    // The late 200 arrives here. Accepting it would turn "Neconectat" back into "Conectat · birou"
    // although the token is already gone.
    QCoro::waitFor(std::move(verificare));
    EXPECT_FALSE(s.conectat());
    EXPECT_EQ(s.stare(), QStringLiteral("Neconectat"));
    EXPECT_FALSE(areJeton());
}

INSTANTIATE_TEST_SUITE_P(Tabel, VerificareIntrerupta,
                         ::testing::Values(Intrerupere::Iesire, Intrerupere::Refuz401), [](const auto& info) {
                             return std::string(info.param == Intrerupere::Iesire ? "Iesire" : "Refuz401");
                         });

// A refusal heard while no window exists (a hidden start): the state follows at once and
// the agent, which got it, stops polling.
TEST_F(VerificaContul, RefuzulAgentuluiDeconecteazaSiOpresteAgentul) {
    const QString jeton = serviciu.jeton();
    ASSERT_TRUE(Cheie::scrieDispozitiv(jeton));
    auto& s = verifica();
    ASSERT_TRUE(s.conectat());
    // Revoked after the check has succeeded and before the agent starts, so the agent's own
    // request is the one that meets the refusal.
    ASSERT_TRUE(serviciu.revoca(jeton));
    Agent::shared().porneste();
    ASSERT_TRUE(asteaptaPana([&] { return !s.conectat(); }, 10000));
    EXPECT_EQ(s.stare(), QStringLiteral("Neconectat"));
    EXPECT_FALSE(areJeton());
    EXPECT_TRUE(asteaptaPana([] { return jurnalScris().contains(QStringLiteral("] agent: oprit\n")); }));
}

TEST_F(VerificaContul, NumeFoarteLungIntraIntreg) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    // Each letter takes two bytes in UTF-8, so the name alone is 400000 bytes in the answer; the
    // state must show it uncut.
    const QString nume(200000, u'ă');
    defectPeEu({{QStringLiteral("status"), 200},
                {QStringLiteral("corp"),
                 QJsonObject{{QStringLiteral("dispozitiv"), QJsonObject{{QStringLiteral("nume"), nume}}}}}});
    EXPECT_EQ(verifica().stare(), QStringLiteral("Conectat · ") + nume);
}

} // namespace
