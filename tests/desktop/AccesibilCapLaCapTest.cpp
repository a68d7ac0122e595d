// The real program against the local service, used from start to end only the way a screen
// reader user does: every button pressed through its accessibility action by its visible
// text, the window's menu walked with the keyboard while the focus names its items, the
// question typed on the keyboard. Pairing through the browser, the add-on installed
// from the programs window, an allowed folder removed there, a quick question sent with the
// screen, and leaving the account, each read back over the accessibility bus.
#include "../cad/PacheteProba.h"
#include "Accesibilitate.h"
#include "Baza/Cheie.h"
#include "Cad/DosarePermise.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString butonConectare = QStringLiteral("Conectează calculatorul");
const QString butonIesire = QStringLiteral("Ieși din cont");
const QString butonPrograme = QStringLiteral("Programe CAD");
const QString addonInstalat = QStringLiteral("Add-on-ul Kolvi-ai e instalat.");
const QString niciunDosar =
    QStringLiteral("Niciun dosar ales: Kolvi-ai nu vede fișierele de pe acest calculator.");
const QString butonEcran = QStringLiteral("Adaugă ecranul");

class AccesibilCapLaCap : public RadaciniProba {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        ASSERT_TRUE(Accesibilitate::activeaza(true));
        Accesibilitate::urmaresteFocalizarea();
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

    // The roots of KOLVI_APLICATII pass to the program with the rest of this process's
    // environment.
    void lanseaza() {
        QProcessEnvironment mediuProgram = QProcessEnvironment::systemEnvironment();
        serviciu.indreaptaSpre(mediuProgram);
        mediuProgram.insert(QStringLiteral("BROWSER"), browser);
        program.setProcessEnvironment(mediuProgram);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(KOLVI_BIN), {});
        ASSERT_TRUE(program.waitForStarted());
    }

    qint64 pid() const { return program.processId(); }
    std::optional<Accesibilitate::Control> asteapta(const QString& nume, const QString& rol = {},
                                                    int ms = 20000) {
        std::optional<Accesibilitate::Control> gasit;
        asteaptaPana([&] { return (gasit = Accesibilitate::gaseste(pid(), nume, rol)).has_value(); }, ms);
        return gasit;
    }
    bool arata(const QString& nume) { return Accesibilitate::gaseste(pid(), nume).has_value(); }
    std::string ecran() { return Accesibilitate::descriere(Accesibilitate::controale(pid())).toStdString(); }

    QString jurnal() const {
        return citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"));
    }
    QJsonArray primite() { return serviciu.raspunsuri().value(QStringLiteral("primite")).toArray(); }
    // The window's menu still on screen: its items beside the last focused control show.
    bool meniuDeschis() {
        const auto frati = Accesibilitate::fratiiFocalizatului(pid());
        return std::any_of(frati.begin(), frati.end(), [](const auto& c) {
            return c.vizibil && c.nume == QStringLiteral("Întrebare rapidă");
        });
    }
    static bool areJeton() {
        return Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value();
    }


    static void xdotool(const QStringList& argumente) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), argumente), 0)
            << argumente.join(u' ').toStdString();
    }
    static void tasta(const QString& t) {
        xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30"), t});
    }
    static void scrie(const QString& text) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    ProcesServiciu serviciu;
    QProcess program;
    const QString browser = mediu.radacina() + QStringLiteral("/browser");
    const QString proiecte = mediu.radacina() + QStringLiteral("/proiecte");
};

TEST_F(AccesibilCapLaCap, ConectareAddonDosarIntrebareSiIesireDoarPrinCititorulDeEcran) {
    // Archicad 27 without the add-on, and one folder already allowed from an earlier run:
    // written by the program's own code into this home's settings, which the program reads.
    const QString dosarArchicad = prima + QStringLiteral("/Archicad 27");
    PacheteProba::archicad(dosarArchicad, 27);
    ASSERT_TRUE(QDir().mkpath(proiecte));
    ASSERT_TRUE(DosarePermise::adauga(proiecte).isEmpty());
    ASSERT_EQ(DosarePermise::radacini(), QStringList{proiecte});
    lanseaza();

    // 1. Pairing from the window's button, confirmed in the browser.
    ASSERT_TRUE(asteapta(butonConectare, QStringLiteral("push button"))) << ecran();
    EXPECT_FALSE(arata(butonIesire));
    ASSERT_TRUE(Accesibilitate::apasa(pid(), butonConectare));
    QString adrese;
    ASSERT_TRUE(asteaptaPana(
        [&] { return !(adrese = citesteText(browser + QStringLiteral(".adrese"))).isEmpty(); }, 10000));
    EXPECT_EQ(adrese.count(u'\n'), 1);
    const QString intoarcere = serviciu.confirmaInBrowser(adrese.trimmed());
    ASSERT_FALSE(intoarcere.isEmpty());
    EXPECT_EQ(QProcess::execute(QStringLiteral("xdg-open"), {intoarcere}), 0);
    ASSERT_TRUE(asteapta(butonIesire, QStringLiteral("push button"))) << ecran();
    EXPECT_FALSE(arata(butonConectare));
    EXPECT_TRUE(areJeton());

    // 2. The programs window: the fixture Archicad, its add-on installed from the button.
    ASSERT_TRUE(Accesibilitate::apasa(pid(), butonPrograme));
    ASSERT_TRUE(asteapta(QStringLiteral("Archicad 27"), QStringLiteral("label"))) << ecran();
    ASSERT_TRUE(asteapta(QStringLiteral("Add-on-ul Kolvi-ai lipsește."), QStringLiteral("label"))) << ecran();
    const auto instaleaza = asteapta(QStringLiteral("Instalează"), QStringLiteral("push button"));
    ASSERT_TRUE(instaleaza) << ecran();
    ASSERT_TRUE(instaleaza->activ) << ecran();
    EXPECT_FALSE(arata(addonInstalat));
    ASSERT_TRUE(Accesibilitate::apasa(pid(), QStringLiteral("Instalează")));
    ASSERT_TRUE(asteapta(addonInstalat, QStringLiteral("label"), 30000))
        << ecran() << "service running: " << serviciu.ruleaza() << '\n'
        << jurnal().toStdString();
    EXPECT_TRUE(asteaptaPana([&] { return !arata(QStringLiteral("Instalează")); })) << ecran();
    EXPECT_TRUE(arata(QStringLiteral(
        "KOLVI e instalat pentru Archicad 27. La pornire, Archicad îl încarcă singur (Options › KOLVI).")))
        << ecran();
    EXPECT_TRUE(QFileInfo(dosarArchicad + QStringLiteral("/Add-Ons/KOLVI/KOLVI.bundle")).isDir());

    // 3. The allowed folder shows with its button, and goes.
    const auto rand = asteapta(proiecte, QStringLiteral("label"));
    ASSERT_TRUE(rand) << ecran();
    EXPECT_FALSE(arata(niciunDosar));
    ASSERT_TRUE(asteapta(QStringLiteral("Scoate"), QStringLiteral("push button"))) << ecran();
    ASSERT_TRUE(Accesibilitate::apasa(pid(), QStringLiteral("Scoate")));
    ASSERT_TRUE(asteapta(niciunDosar, QStringLiteral("label"))) << ecran();
    EXPECT_TRUE(asteaptaPana([&] { return !arata(proiecte); })) << ecran();
    EXPECT_FALSE(arata(QStringLiteral("Scoate"))) << ecran();
    EXPECT_TRUE(arata(QStringLiteral("Kolvi-ai nu mai citește din ") + proiecte + u'.')) << ecran();
    EXPECT_TRUE(DosarePermise::radacini().isEmpty()) << "the settings the program wrote";

    // 4. The quick question from the window's menu, its item chosen by the screen reader's
    // action; the menu closes and the panel has the keyboard.
    ASSERT_TRUE(asteapta(QStringLiteral("Meniu"), QStringLiteral("push button"))) << ecran();
    ASSERT_TRUE(Accesibilitate::apasa(pid(), QStringLiteral("Meniu")));
    QTest::qWait(500);
    tasta(QStringLiteral("Down"));
    ASSERT_TRUE(asteaptaPana([&] { return meniuDeschis(); }, 10000))
        << Accesibilitate::descriere(Accesibilitate::fratiiFocalizatului(pid())).toStdString();
    ASSERT_TRUE(Accesibilitate::apasaFrate(pid(), QStringLiteral("Întrebare rapidă")))
        << Accesibilitate::descriere(Accesibilitate::fratiiFocalizatului(pid())).toStdString();
    ASSERT_TRUE(asteapta(butonEcran, {}, 10000)) << ecran();
    ASSERT_TRUE(asteapta(QStringLiteral("Întreabă Kolvi-ai…"))) << ecran();
    ASSERT_TRUE(
        asteaptaPana([&] { return jurnal().contains(QStringLiteral("intrebare-rapida: deschisa")); }));
    EXPECT_TRUE(asteaptaPana([&] { return !meniuDeschis(); }));
    // The panel asks for the focus a moment after it shows.
    ASSERT_TRUE(asteaptaPana([&] {
        const auto caseta = Accesibilitate::gaseste(pid(), QStringLiteral("Întreabă Kolvi-ai…"));
        return caseta && caseta->focalizat;
    })) << ecran();

    ASSERT_TRUE(Accesibilitate::apasa(pid(), butonEcran));
    ASSERT_TRUE(asteaptaPana([&] {
        const auto b = Accesibilitate::gaseste(pid(), QStringLiteral("Cu ecranul"));
        return b && b->bifat;
    })) << ecran();
    scrie(QStringLiteral("Ce vezi aici?"));
    tasta(QStringLiteral("Return"));
    ASSERT_TRUE(asteaptaPana([&] { return !primite().isEmpty(); }, 30000)) << jurnal().toStdString();
    ASSERT_EQ(primite().size(), 1);
    const QJsonObject intrebare = primite().first().toObject();
    EXPECT_EQ(intrebare.value(QStringLiteral("text")).toString(), QStringLiteral("Ce vezi aici?"));
    EXPECT_EQ(intrebare.value(QStringLiteral("fisiere")).toArray().size(), 1);
    EXPECT_TRUE(jurnal().contains(QStringLiteral("intrebare-rapida: trimisa (13 caractere, cu ecranul)")))
        << jurnal().toStdString();
    EXPECT_TRUE(asteaptaPana([&] { return !arata(butonEcran); })) << ecran();

    // 5. Leaving the account from the main window.
    ASSERT_TRUE(asteapta(butonIesire, QStringLiteral("push button"))) << ecran();
    ASSERT_TRUE(Accesibilitate::apasa(pid(), butonIesire));
    ASSERT_TRUE(asteapta(butonConectare, QStringLiteral("push button"))) << ecran();
    EXPECT_FALSE(arata(butonIesire)) << ecran();
    EXPECT_TRUE(asteaptaPana([] { return !areJeton(); }));
    EXPECT_TRUE(asteaptaPana(
        [&] { return jurnal().contains(QStringLiteral("] conectare: calculatorul a iesit din cont\n")); }));
}

} // namespace
