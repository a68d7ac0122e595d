// The real program at launch against the local service and the session keyring: the first
// account check decides whether the agent starts and whether the add-on key is fetched.
#include "Baza/Cheie.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The keyring outlives a single test, so both entries, the device token and the add-on key, are
// deleted before and after each one. The keyring backend installed here lets the test plant or
// read the entries that the launched program uses.
class Lansare : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        Cheie::sterge(Cheie::numeAddon(), Cheie::contAddon);
    }

    void TearDown() override {
        // Only a test that stopped at a failed ASSERT, before `inchide`, still has the program
        // running here.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        Cheie::sterge(Cheie::numeAddon(), Cheie::contAddon);
    }

    void lanseaza() {
        QProcessEnvironment mediuProgram = QProcessEnvironment::systemEnvironment();
        serviciu.indreaptaSpre(mediuProgram);
        program.setProcessEnvironment(mediuProgram);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(KOLVI_BIN), {QStringLiteral("--ascuns")});
        ASSERT_TRUE(program.waitForStarted());
    }

    // SIGTERM has to end in an orderly exit: code 0 within 10 s.
    void inchide() {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        EXPECT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitCode(), 0);
    }

    QString jurnal() const { return citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log")); }

    // The path is compared whole, and each match adds 1 through the bool. A path with something
    // appended would not count.
    qsizetype cereriPe(const QString& cale) {
        qsizetype n = 0;
        for (const auto& c : serviciu.cereri())
            n += c[QStringLiteral("cale")].toString() == cale;
        return n;
    }

    qsizetype polluri() { return serviciu.raspunsuri()[QStringLiteral("stari")].toArray().size(); }

    MediuProba mediu;
    ProcesServiciu serviciu;
    QProcess program;
};

// The token is in the keyring before the launch, since the account check happens at start-up. One
// poll recorded by the service shows the agent running; the add-on key is waited for separately,
// and the counts of 1 show that neither request was repeated.
TEST_F(Lansare, CuJetonPornesteAgentulSiIaCheiaAddonLipsa) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    lanseaza();
    ASSERT_TRUE(asteaptaPana([&] { return polluri() == 1; }, 15000)) << jurnal().toStdString();
    ASSERT_TRUE(asteaptaPana([&] { return Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon).has_value(); }));
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/eu")), 1);
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/bilet-cheie")), 1);
    EXPECT_EQ(jurnal().count(QStringLiteral("] agent: pornit\n")), 1);

    inchide();
    EXPECT_TRUE(jurnal().contains(QStringLiteral("] agent: oprit\n")));
    // Read after the process has ended, so nothing can be logged after this line.
    EXPECT_TRUE(jurnal().endsWith(QStringLiteral("] iesire\n"))) << jurnal().toStdString();
}

TEST_F(Lansare, CuCheiaAddonPrezentaNuOCereDinNou) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    ASSERT_TRUE(Cheie::scrieAddon(QStringLiteral("ka_deja")));
    lanseaza();
    ASSERT_TRUE(asteaptaPana([&] { return polluri() == 1; }, 15000));
    // The condition is never true, so this only lets 300 ms pass: time for an unwanted key request
    // to arrive before the count of 0 is checked.
    asteaptaPana([] { return false; }, 300);
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/bilet-cheie")), 0);
    EXPECT_EQ(Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon), QStringLiteral("ka_deja"));
    inchide();
}

// The service answers 401 to a token it does not know. The program must then neither poll nor ask
// for the add-on key, and must delete the refused token from the keyring.
TEST_F(Lansare, UnJetonRefuzatNuPornesteAgentul) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(QStringLiteral("necunoscut")));
    lanseaza();
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("] api: 401 pe /mobil/eu")); }, 15000));
    asteaptaPana([] { return false; }, 500);
    EXPECT_FALSE(jurnal().contains(QStringLiteral("agent: pornit")));
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/agent/asteapta")), 0);
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/bilet-cheie")), 0);
    EXPECT_FALSE(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv));
    inchide();
}

TEST_F(Lansare, FaraJetonNuTrimiteNimic) {
    lanseaza();
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("pornire:")); }, 10000));
    asteaptaPana([] { return false; }, 500);
    EXPECT_TRUE(serviciu.cereri().isEmpty());
    inchide();
    // Checked after the exit, so that it covers the shutdown too: an agent that never started logs
    // no stop either.
    EXPECT_FALSE(jurnal().contains(QStringLiteral("agent:")));
}

} // namespace
