// The real program's main window against the local service and the session keyring, read
// and driven the way a screen reader user does it: over the accessibility bus, by the
// controls' visible texts. The browser is a script that notes the address it was given;
// the test then does what the user does on the service's device page.
#include "Accesibilitate.h"
#include "Baza/Cheie.h"
#include "Baza/Conectare.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString neconectat = QStringLiteral("Neconectat");
const QString butonConectare = QStringLiteral("Conectează calculatorul");
const QString butonIesire = QStringLiteral("Ieși din cont");

class FereastraCapLaCap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        ASSERT_TRUE(Accesibilitate::activeaza(true));
        Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
        stergeCheile();
        ASSERT_TRUE(ProcesServiciu::scrieBrowser(browser));
    }

    void TearDown() override {
        opresteProgramul(program);
        Accesibilitate::activeaza(false);
        stergeCheile();
    }

    static void stergeCheile() {
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        Cheie::sterge(Cheie::numeAddon(), Cheie::contAddon);
    }

    QProcessEnvironment mediuProgram() const {
        QProcessEnvironment m = QProcessEnvironment::systemEnvironment();
        serviciu.indreaptaSpre(m);
        m.insert(QStringLiteral("BROWSER"), browser);
        return m;
    }

    void lanseaza(const QStringList& argumente = {}) {
        program.setProcessEnvironment(mediuProgram());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(KOLVI_BIN), argumente);
        ASSERT_TRUE(program.waitForStarted());
    }

    // The showing control `nume` (of role `rol`), once the program shows it.
    std::optional<Accesibilitate::Control> asteapta(const QString& nume, const QString& rol = {},
                                                    int ms = 20000) {
        std::optional<Accesibilitate::Control> gasit;
        asteaptaPana(
            [&] { return (gasit = Accesibilitate::gaseste(program.processId(), nume, rol)).has_value(); },
            ms);
        return gasit;
    }
    bool arata(const QString& nume) { return Accesibilitate::gaseste(program.processId(), nume).has_value(); }
    std::string ecran() {
        return Accesibilitate::descriere(Accesibilitate::controale(program.processId())).toStdString();
    }

    QString jurnal() const {
        return citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"));
    }
    qsizetype cereriPe(const QString& cale) {
        qsizetype n = 0;
        for (const auto& c : serviciu.cereri())
            n += c[QStringLiteral("cale")].toString() == cale;
        return n;
    }
    static bool areJeton() {
        return Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value();
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
    QProcess program;
    const QString browser = mediu.radacina() + QStringLiteral("/browser");
};

TEST_F(FereastraCapLaCap, ConectareaDinButonSiIesireaDinContCuServiciulOprit) {
    lanseaza();
    ASSERT_TRUE(asteapta(butonConectare, QStringLiteral("push button"))) << ecran();
    EXPECT_TRUE(arata(neconectat)) << ecran();
    EXPECT_TRUE(arata(QStringLiteral("Kolvi-ai pe Linux")));
    EXPECT_TRUE(arata(QStringLiteral("Nu ai cont? Îl faci pe kolvi-ai.example.")));
    EXPECT_TRUE(arata(QStringLiteral("Programe CAD")));
    EXPECT_FALSE(arata(butonIesire));
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/eu")), 0);

    ASSERT_TRUE(Accesibilitate::apasa(program.processId(), butonConectare));
    const auto asteptare = asteapta(QStringLiteral("Aștept confirmarea…"));
    ASSERT_TRUE(asteptare) << ecran();
    EXPECT_FALSE(asteptare->activ);
    EXPECT_TRUE(arata(QStringLiteral("Confirmă în browser, în contul Kolvi-ai. Te aștept aici.")));
    QString adrese;
    ASSERT_TRUE(asteaptaPana(
        [&] { return !(adrese = citesteText(browser + QStringLiteral(".adrese"))).isEmpty(); }, 10000));
    EXPECT_EQ(adrese.count(u'\n'), 1);
    const QString intoarcere = serviciu.confirmaInBrowser(adrese.trimmed());
    ASSERT_FALSE(intoarcere.isEmpty());

    // The browser hands the program's own address to the desktop, which starts the program
    // registered for it; that start passes it on to the running one.
    EXPECT_EQ(QProcess::execute(QStringLiteral("xdg-open"), {intoarcere}), 0);
    ASSERT_TRUE(asteapta(butonIesire, QStringLiteral("push button"))) << ecran();
    EXPECT_TRUE(asteapta(QStringLiteral("Conectat · ") + Conectare::numeCalculator(Platforma::numeVizibil())))
        << ecran();
    EXPECT_FALSE(arata(butonConectare));
    EXPECT_TRUE(areJeton());
    ASSERT_TRUE(asteaptaPana([&] { return cereriPe(QStringLiteral("/asistent")) == 1; }, 20000))
        << "the chat page loads once after pairing";
    ASSERT_TRUE(
        asteaptaPana([] { return Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon).has_value(); }, 10000));
    ASSERT_TRUE(serviciu.comanda(QJsonObject{{QStringLiteral("id"), QStringLiteral("c1")},
                                             {QStringLiteral("fel"), QStringLiteral("fisiere")},
                                             {QStringLiteral("argumente"), QJsonObject()}}));
    EXPECT_TRUE(asteaptaPana(
        [&] { return serviciu.raspunsuri()[QStringLiteral("raspunsuri")].toArray().size() == 1; }, 15000))
        << "the agent runs and answers";

    // Leaving the account with the service gone: nothing to wait for, all local.
    serviciu.opreste();
    ASSERT_TRUE(Accesibilitate::apasa(program.processId(), butonIesire));
    ASSERT_TRUE(asteapta(butonConectare, QStringLiteral("push button"))) << ecran();
    EXPECT_TRUE(arata(neconectat));
    EXPECT_FALSE(arata(butonIesire));
    EXPECT_FALSE(areJeton());
    EXPECT_TRUE(Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon).has_value()) << "the add-on key stays";
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("] agent: oprit\n")); }));
    EXPECT_TRUE(jurnal().contains(QStringLiteral("] conectare: calculatorul a iesit din cont\n")));
}

struct CazLansare {
    const char* nume;
    bool jeton;
    bool serviciuOprit;
    bool revocat;
    const char* stare;
    bool conectat;
};

// What the program has mapped: its libraries, by path.
QString mapat(qint64 pid) {
    return citesteText(QStringLiteral("/proc/%1/maps").arg(pid));
}

// Started hidden, the program has no web engine. The window comes in a process of its own, the
// program's child, with the web engine, and its chat loads at the first showing; the program
// itself never maps the engine. The GL driver never comes: the chat is drawn in software.
TEST_F(FereastraCapLaCap, MotorulWebVineCuProcesulFerestreiIarDriverulGlNiciodata) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton(QStringLiteral("birou"))));
    lanseaza({QStringLiteral("--ascuns")});
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QLatin1String("agent: pornit")); }, 20000))
        << jurnal().toStdString();
    // The GL driver (Mesa's, on the test display), not the dispatch libraries Qt links.
    const QRegularExpression driverGl(QStringLiteral("libLLVM|/dri/|lib(GLX|EGL)_mesa"));
    const QString motor = QStringLiteral("libQt6WebEngineCore");
    const qint64 pid = program.processId();
    EXPECT_FALSE(mapat(pid).contains(driverGl)) << mapat(pid).toStdString();
    EXPECT_FALSE(mapat(pid).contains(motor));
    EXPECT_EQ(proceseMotorWeb(pid), 0);
    EXPECT_EQ(procesulFerestrei(pid), 0);

    // Started again from the desktop's menu: the running program shows its window.
    QProcess aDoua;
    aDoua.setProcessEnvironment(mediuProgram());
    aDoua.start(QStringLiteral(KOLVI_BIN), {});
    ASSERT_TRUE(aDoua.waitForFinished(20000));
    ASSERT_TRUE(
        asteaptaPana([&] { return jurnal().contains(QLatin1String("chat: pagina incarcata")); }, 30000))
        << jurnal().toStdString();
    const qint64 fereastra = procesulFerestrei(pid);
    ASSERT_NE(fereastra, 0);
    EXPECT_TRUE(mapat(fereastra).contains(motor));
    EXPECT_FALSE(mapat(fereastra).contains(driverGl)) << mapat(fereastra).toStdString();
    EXPECT_FALSE(mapat(pid).contains(motor));
    EXPECT_FALSE(mapat(pid).contains(driverGl));
    EXPECT_GT(proceseMotorWeb(fereastra, QStringLiteral("renderer")), 0);
    // The sandbox's zygote only: none for the engine's utility processes.
    EXPECT_EQ(proceseMotorWeb(fereastra, QStringLiteral("zygote")), 1);

    // The program ends: its window's process and the engine's go with it.
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_TRUE(asteaptaPana([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(fereastra)); }, 10000));
    EXPECT_TRUE(jurnal().endsWith(QStringLiteral("] iesire\n"))) << jurnal().toStdString();
}

// The program killed: its window's process, and the web engine's, do not stay behind.
TEST_F(FereastraCapLaCap, ProgramulOpritFortatIaFereastraCuEl) {
    lanseaza();
    ASSERT_TRUE(asteapta(butonConectare, QStringLiteral("push button"))) << ecran();
    const qint64 fereastra = procesulFerestrei(program.processId());
    ASSERT_NE(fereastra, 0);
    program.kill();
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_TRUE(asteaptaPana([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(fereastra)); }, 10000));
}

class StareLaLansare : public FereastraCapLaCap, public ::testing::WithParamInterface<CazLansare> {};

TEST_P(StareLaLansare, FereastraArataStareaContului) {
    const CazLansare& caz = GetParam();
    if (caz.jeton) {
        const QString jeton = serviciu.jeton(QStringLiteral("birou"));
        ASSERT_TRUE(Cheie::scrieDispozitiv(jeton));
        if (caz.revocat) {
            ASSERT_TRUE(serviciu.revoca(jeton));
        }
    }
    if (caz.serviciuOprit)
        serviciu.opreste();
    lanseaza();
    ASSERT_TRUE(asteapta(QString::fromUtf8(caz.stare))) << ecran();
    EXPECT_EQ(arata(butonIesire), caz.conectat) << ecran();
    EXPECT_EQ(arata(butonConectare), !caz.conectat) << ecran();
    EXPECT_EQ(areJeton(), caz.jeton && !caz.revocat);
    if (!caz.serviciuOprit) {
        EXPECT_EQ(cereriPe(QStringLiteral("/mobil/eu")), caz.jeton ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, StareLaLansare,
    ::testing::Values(CazLansare{"FaraJeton", false, false, false, "Neconectat", false},
                      CazLansare{"FaraInternet", true, true, false,
                                 "Fără internet — chatul revine singur când se reface legătura", true},
                      CazLansare{"JetonRefuzat", true, false, true, "Neconectat", false},
                      CazLansare{"CuNume", true, false, false, "Conectat · birou", true}),
    [](const auto& info) { return std::string(info.param.nume); });

} // namespace
