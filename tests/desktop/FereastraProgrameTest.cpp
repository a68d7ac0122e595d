// The programs window's view under Xvfb: fixture Archicad bundles found through the Linux
// backend, a running copy of one, the add-on installed from the local service's catalog,
// the account key fetched from the service or pasted, and allowed folders chosen in the
// folder dialog, with the session keyring.
#include "Ui/FereastraPrograme.h"
#include "../cad/PacheteProba.h"
#include "AspectFals.h"
#include "Baza/Cheie.h"
#include "Baza/Setari.h"
#include "Cad/AddOnuri.h"
#include "Cad/Agent.h"
#include "Cad/DosarePermise.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/ArhiveLinux.h"
#include "Platforma/linux/FisiereRecenteXbel.h"
#include "Platforma/linux/ProceseLinux.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"
#include "ProgramProba.h"
#include "Ui/Tema.h"

#include <QAccessible>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Both the pasted samples and the expected sentences are built from this value, so the tests
// follow the constant when the prefix changes.
const QString prefix = QString::fromUtf8(Setari::prefixCheie);

// A test starts with its own service, an emptied keyring and no view. It lays out programs,
// folders or keys first, then calls deschide, because the view reads them when it loads.
class FereastraPrograme_ : public RadaciniProba {
protected:
    // A failed assertion here skips the test body, but TearDown still runs, so everything set up
    // has to bear being cleaned up half made.
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        serviciu.indreaptaAcestProces();
        // The aspect object is shared with the fixture, so a test can switch between dark and
        // light after the view is already open.
        Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                               .procese = std::make_shared<Platforma::Linux::ProceseLinux>(),
                               .recente = std::make_shared<Platforma::Linux::FisiereRecenteXbel>(),
                               .arhive = std::make_shared<Platforma::Linux::ArhiveLinux>(),
                               .aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>(),
                               .aspect = aspect});
        // A key left behind by a run that ended before its TearDown would change what the window
        // says, for example the sentence that asks for the account key.
        stergeCheile();
    }
    void TearDown() override {
        // The view goes while the service and the aspect, both members of the fixture, are still
        // alive. Deleting is harmless when a test never opened a view.
        delete vedere;
        stergeCheile();
    }
    // Two separate entries are cleared: the account key used by the add-ons and the token of this
    // device. The results are ignored, since having nothing to delete is the usual case.
    static void stergeCheile() {
        Cheie::sterge(Cheie::numeAddon(), Cheie::contAddon);
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    // "<Applications>/Archicad <an>/Archicad <an>.app", each with its own Add-Ons folder.
    QString archicad(int an, bool cuAddon, const QString& program = {}) {
        const QString dosar = prima + QStringLiteral("/Archicad %1").arg(an);
        // With an empty program the choice of executable is left to PacheteProba. The test that
        // needs a running Archicad passes the fixture program instead, so that the bundle can
        // really be started.
        const QString exe = PacheteProba::archicad(dosar, an, program);
        if (cuAddon)
            PacheteProba::addon(dosar + QStringLiteral("/Add-Ons/KOLVI/KOLVI.bundle"));
        return exe;
    }

    // A fresh view on screen, its programs found.
    void deschide() {
        // The view has no parent, so the fixture owns it and replaces it here. Rows may still be
        // missing when this method returns, which is why tests wait for a label or button before
        // checking the rest.
        delete vedere;
        vedere = new FereastraPrograme;
        vedere->resize(620, 560);
        vedere->show();
        // The view's own first load runs too; this one is awaited.
        QCoro::waitFor(vedere->incarca());
    }

    // Rows made while the view shows appear on the next turn of the event loop.
    static void laZi() { QCoreApplication::processEvents(); }

    // Visibility is judged relative to the view, so a label hidden inside it is left out whatever
    // the state of the window itself. Empty labels are dropped as well.
    QStringList texte() const {
        laZi();
        QStringList t;
        for (const QLabel* l : vedere->findChildren<QLabel*>())
            if (l->isVisibleTo(vedere) && !l->text().isEmpty())
                t << l->text();
        return t;
    }
    // The whole text has to match, and the first match wins. The pointer lasts only until the rows
    // are made again, so look it up anew after waiting.
    QLabel* eticheta(const QString& text) const {
        laZi();
        for (QLabel* l : vedere->findChildren<QLabel*>())
            if (l->isVisibleTo(vedere) && l->text() == text)
                return l;
        return nullptr;
    }
    // A disabled button is found too, so callers check isEnabled themselves where it matters.
    QPushButton* buton(const QString& text) const {
        laZi();
        for (QPushButton* b : vedere->findChildren<QPushButton*>())
            if (b->isVisibleTo(vedere) && b->text() == text)
                return b;
        return nullptr;
    }
    // This is list membership, so the message must equal a label's full text; part of a sentence
    // is not enough.
    bool arataMesajul(const QString& m) const { return texte().contains(m); }
    // Clicks the button once it shows: the view's rows are made again whenever its list
    // changes, and new ones show a turn of the event loop later.
    void apasa(const QString& text) const {
        // A fatal assertion in a helper leaves just the helper. The test that called it goes on
        // and fails again at its next check.
        ASSERT_TRUE(asteaptaPana([&] { return buton(text) != nullptr; })) << text.toStdString();
        // The button is looked up again because the rows may have been rebuilt since the wait.
        // Clicking a disabled button does nothing.
        buton(text)->click();
    }

    // The user picks a folder in the chooser and confirms with "Permite".
    void alege(const QString& cale) const {
        // Waiting for the button first keeps the 100 ms below from running out before the dialog
        // can be opened.
        ASSERT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Adaugă dosar…")) != nullptr; }));
        // The answer is queued before the click, so it runs from the event loop even if the click
        // does not return until the dialog closes. The path is captured by value because the
        // lambda runs later.
        QTimer::singleShot(100, [cale] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->labelText(QFileDialog::Accept), QStringLiteral("Permite"));
            EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
            // Inside the folder, "Permite" chooses it.
            d->setDirectory(cale);
            // The slot is protected in QFileDialog, so it is reached by name through the
            // meta-object.
            QMetaObject::invokeMethod(d, "accept");
        });
        apasa(QStringLiteral("Adaugă dosar…"));
        // Once no modal window is left, callers may check the outcome of the choice.
        ASSERT_TRUE(asteaptaPana([] { return QApplication::activeModalWidget() == nullptr; }));
    }

    // GoogleTest makes a new fixture object for each test, so delays set and reports recorded in
    // one service do not reach the next test.
    ProcesServiciu serviciu;
    std::shared_ptr<AspectFals> aspect = std::make_shared<AspectFals>();
    // Null until deschide runs. The lookup helpers dereference it without a check, so they may be
    // called only after that.
    FereastraPrograme* vedere = nullptr;
    const QString faraProgram =
        QStringLiteral("N-am găsit Archicad instalat. Chatul merge oricum: legea, normativele, dosarele.");
};

TEST_F(FereastraPrograme_, FaraProgrameSiFaraDosare) {
    deschide();
    // This sentence is the sign that the search for programs has ended with nothing found; the
    // checks after it do not wait.
    ASSERT_TRUE(asteaptaPana([&] { return eticheta(faraProgram) != nullptr; }));
    EXPECT_EQ(buton(QStringLiteral("Instalează")), nullptr);
    EXPECT_TRUE(arataMesajul(
        QStringLiteral("Niciun dosar ales: Kolvi-ai nu vede fișierele de pe acest calculator.")));
    EXPECT_TRUE(arataMesajul(QStringLiteral("Programele CAD de pe acest calculator")));
    EXPECT_TRUE(
        arataMesajul(QStringLiteral("Add-on-urile au nevoie de cheia contului: apasă „Ia cheia din cont”.")));
    // The placeholder names the host of the local service, because SetUp pointed this process at
    // it.
    const auto* camp = vedere->findChild<QLineEdit*>();
    EXPECT_EQ(camp->placeholderText(), QStringLiteral("sau lipește cheia (") + prefix +
                                           QStringLiteral("…) din 127.0.0.1 › Conectare"));
    // With the field empty there is nothing to save. The pasted key tests show that text enables
    // the button.
    EXPECT_FALSE(buton(QStringLiteral("Salvează"))->isEnabled());
    // The view was opened 620 wide, so its own minimum has to be asked for separately.
    EXPECT_GE(vedere->minimumWidth(), 560);
}

// The four versions stand for four states: installed, missing, missing while the program runs, and
// no add-on offered on Linux. They are created out of order, while the buttons are expected newest
// first.
TEST_F(FereastraPrograme_, RandurileCuStareaAddonuluiSiProgramulPornit) {
    archicad(28, true);
    archicad(27, false);
    archicad(24, false);
    // The process has to live until the end of the test, since the row of Archicad 26 depends on
    // it running. It is started from inside the bundle, so that it can be matched to that program.
    ProgramProba pornit;
    ASSERT_TRUE(pornit.porneste(archicad(26, false, ProgramProba::executabil()), {}));
    deschide();
    ASSERT_TRUE(asteaptaPana([&] { return eticheta(QStringLiteral("Archicad 24")) != nullptr; }, 10000));

    struct Rand {
        QString nume, stare;
        QColor culoare;
    };
    const QList<Rand> randuri{
        {QStringLiteral("Archicad 28"), QStringLiteral("Add-on-ul Kolvi-ai e instalat."), Tema::verde()},
        {QStringLiteral("Archicad 27"), QStringLiteral("Add-on-ul Kolvi-ai lipsește."), Tema::stins()},
        {QStringLiteral("Archicad 26"), QStringLiteral("Add-on-ul Kolvi-ai lipsește."), Tema::stins()},
        {QStringLiteral("Archicad 24"), QStringLiteral("Pe Linux, versiunea asta nu are add-on Kolvi-ai."),
         Tema::stins()}};
    for (const Rand& r : randuri) {
        QLabel* nume = eticheta(r.nume);
        ASSERT_NE(nume, nullptr) << r.nume.toStdString();
        // Labels under one parent come in the order they were added: the name at 0, the state at
        // 1. Using value(1) gives null instead of reading past the end when a row has a single
        // label.
        const auto* stare = nume->parentWidget()->findChildren<QLabel*>().value(1);
        ASSERT_NE(stare, nullptr);
        EXPECT_EQ(stare->text(), r.stare) << r.nume.toStdString();
        EXPECT_EQ(stare->palette().color(QPalette::WindowText), r.culoare) << r.nume.toStdString();
    }
    // Two install buttons: Archicad 27's, and the running Archicad 26's, which is disabled.
    QList<QPushButton*> instaleaza;
    // The buton helper would return just the first match, so the buttons are gathered by hand.
    // Archicad 28 has its add-on and 24 is not supported, so neither adds one.
    for (QPushButton* b : vedere->findChildren<QPushButton*>())
        if (b->isVisibleTo(vedere) && b->text() == QStringLiteral("Instalează"))
            instaleaza << b;
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(instaleaza.size(), 2);
    EXPECT_TRUE(instaleaza[0]->isEnabled());
    EXPECT_TRUE(instaleaza[0]->toolTip().isEmpty());
    EXPECT_FALSE(instaleaza[1]->isEnabled());
    // The tooltip tells the user why the button is off; the enabled one has none.
    EXPECT_EQ(instaleaza[1]->toolTip(), QStringLiteral("Închide întâi Archicad 26."));
}

TEST_F(FereastraPrograme_, InstalareaSiODouaCerereInTimpulEi) {
    archicad(27, false);
    deschide();
    ASSERT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Instalează")) != nullptr; }, 10000));
    // The package's download waits a little, so the installation is seen running.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/desktop/catalog.json")},
                                 {QStringLiteral("intarziere_ms"), 800}}));
    apasa(QStringLiteral("Instalează"));
    // The 800 ms delay sits on the catalog request. What follows, up to the refused second
    // request, has to run while that installation is still under way.
    ASSERT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Instalez…")) != nullptr; }));
    EXPECT_FALSE(buton(QStringLiteral("Instalez…"))->isEnabled());
    EXPECT_TRUE(arataMesajul(QStringLiteral("Descarc add-on-ul pentru Archicad 27…")));

    // Opened again meanwhile: the new view knows the installation runs.
    auto* doua = new FereastraPrograme;
    // Made by hand and not through deschide, which would delete the view that started the
    // installation.
    doua->show();
    // The helpers look into vedere, so swapping aims them at the second view. Swapping back makes
    // doua name the second view again, and that is the one deleted.
    std::swap(vedere, doua);
    ASSERT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Instalez…")) != nullptr; }, 10000));
    std::swap(vedere, doua);
    delete doua;
    // And a second caller (the chat's "instaleaza") is refused.
    ProgramCad p{.fel = QStringLiteral("archicad"),
                 .an = 27,
                 .nume = QStringLiteral("Archicad 27"),
                 .aplicatie = prima + QStringLiteral("/Archicad 27/Archicad 27.app"),
                 .idPachet = QStringLiteral("com.graphisoft.archicad27"),
                 .suportat = true};
    // This call goes past the window, so the refusal has to come from AddOnuri itself and not from
    // the disabled button.
    EXPECT_EQ(
        QCoro::waitFor(AddOnuri::instaleaza(p)),
        std::pair(false, QStringLiteral("Add-on-ul Kolvi-ai pentru Archicad 27 se instalează deja; cere din "
                                        "nou după ce se termină.")));

    // The long limit covers the delayed catalog, the download and the second reading of the list.
    // On failure the visible texts are printed.
    ASSERT_TRUE(asteaptaPana(
        [&] { return eticheta(QStringLiteral("Add-on-ul Kolvi-ai e instalat.")) != nullptr; }, 20000))
        << texte().join(u'|').toStdString();
    EXPECT_TRUE(arataMesajul(QStringLiteral(
        "KOLVI e instalat pentru Archicad 27. La pornire, Archicad îl încarcă singur (Options › KOLVI).")));
    // The only program now has its add-on, so no row offers to install.
    EXPECT_EQ(buton(QStringLiteral("Instalează")), nullptr);
}

// The agent keeps its list of programs for minutes; an add-on installed from this window is in
// its next report all the same.
TEST_F(FereastraPrograme_, AgentulVedeAddonulInstalatDinFereastra) {
    archicad(27, false);
    // The token is stored before the agent starts, so it is there from the agent's first request.
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    Agent& agent = Agent::shared();
    // Each call asks the service again for the reports it has recorded, so the result is a fresh
    // snapshot and the newest report is the last.
    const auto stari = [&] { return serviciu.raspunsuri()[QStringLiteral("stari")].toArray(); };
    // Needs at least one report, hence the wait below. Index 0 is Archicad 27, the one program
    // this test creates.
    const auto addonInUltima = [&] {
        return stari().last()[QStringLiteral("programe")][0][QStringLiteral("addon")];
    };
    agent.porneste();
    // A first report without the add-on proves that the agent had already read its list. Otherwise
    // the later true could come from a first reading made after the installation.
    ASSERT_TRUE(asteaptaPana([&] { return !stari().isEmpty(); }, 10000));
    EXPECT_EQ(addonInUltima(), false);

    deschide();
    ASSERT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Instalează")) != nullptr; }, 10000));
    apasa(QStringLiteral("Instalează"));
    ASSERT_TRUE(asteaptaPana(
        [&] { return eticheta(QStringLiteral("Add-on-ul Kolvi-ai e instalat.")) != nullptr; }, 20000));
    // The poll held now carries the report made before; each command wakes the next one.
    for (int i = 0; i < 3 && addonInUltima() != true; ++i) {
        // The count is taken before the command, so the wait ends on a newer report and not on one
        // already there. At most three commands are sent, and the loop stops once a report shows
        // the add-on.
        const auto inainte = stari().size();
        ASSERT_TRUE(serviciu.comanda(QJsonObject{{QStringLiteral("id"), QString::number(i)},
                                                 {QStringLiteral("fel"), QStringLiteral("fisiere")},
                                                 {QStringLiteral("argumente"), QJsonObject()}}));
        ASSERT_TRUE(asteaptaPana([&] { return stari().size() > inainte; }, 10000));
    }
    EXPECT_EQ(addonInUltima(), true);
    // The agent is a shared object that outlives this test. Waiting for its last log line keeps it
    // from polling on after this service is gone.
    agent.opreste();
    EXPECT_TRUE(asteaptaPana([] { return jurnalScris().contains(QStringLiteral("] agent: oprit\n")); }));
}

TEST_F(FereastraPrograme_, ProgramStersCatTimpIiArataRandul) {
    archicad(27, false);
    deschide();
    ASSERT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Instalează")) != nullptr; }, 10000));
    const QString dosar = prima + QStringLiteral("/Archicad 27");
    // The folder goes after the row is on screen, so the view still offers an installation for a
    // program that no longer exists.
    ASSERT_TRUE(QDir(dosar).removeRecursively());

    apasa(QStringLiteral("Instalează"));
    ASSERT_TRUE(asteaptaPana(
        [&] { return arataMesajul(QStringLiteral("Archicad 27 nu mai e pe calculator.")); }, 10000))
        << texte().join(u'|').toStdString();
    // The list is read again: the row goes, and no folder of the removed program is made.
    ASSERT_TRUE(asteaptaPana([&] { return eticheta(QStringLiteral("Archicad 27")) == nullptr; }, 10000));
    EXPECT_TRUE(arataMesajul(faraProgram));
    EXPECT_FALSE(QFileInfo::exists(dosar));
}

TEST_F(FereastraPrograme_, CheiaLuataDinCont) {
    // Only the device token is stored here, not an account key, so the key read at the end must
    // have come through the button.
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    deschide();
    apasa(QStringLiteral("Ia cheia din cont"));
    ASSERT_TRUE(
        asteaptaPana([&] { return arataMesajul(QStringLiteral("Cheia contului e pe calculator.")); }, 10000));
    // The row's sentence is longer than the message awaited above. As texts are matched whole, the
    // two cannot be confused.
    QLabel* rand =
        eticheta(QStringLiteral("Cheia contului e pe calculator: add-on-urile se conectează singure."));
    ASSERT_NE(rand, nullptr);
    EXPECT_EQ(rand->palette().color(QPalette::WindowText), Tema::verde());
    // The service chooses the key, so the test asks only that one was stored.
    EXPECT_TRUE(Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon).has_value());
}

struct CazLipire {
    // Becomes part of the test's name, so it may hold only characters GoogleTest accepts there.
    const char* nume;
    QString lipit;
    std::optional<QString> pastrata; // the key stored, or none when refused
};

class CheieLipita : public FereastraPrograme_, public ::testing::WithParamInterface<CazLipire> {};

TEST_P(CheieLipita, SePastreazaDoarCheiaDinText) {
    deschide();
    auto* camp = vedere->findChild<QLineEdit*>();
    camp->setText(GetParam().lipit);
    // Even text made of spaces enables the button, so a refusal has to come from saving and be
    // explained to the user.
    ASSERT_TRUE(buton(QStringLiteral("Salvează"))->isEnabled());
    apasa(QStringLiteral("Salvează"));
    const auto cheie = Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon);
    // One comparison serves both outcomes: the stored key equals the expected one, or nothing was
    // stored. The second holds because SetUp emptied the keyring.
    EXPECT_EQ(cheie, GetParam().pastrata);
    if (GetParam().pastrata) {
        EXPECT_TRUE(arataMesajul(QStringLiteral("Cheia e salvată.")));
        // After a successful save the key no longer stands in the field.
        EXPECT_TRUE(camp->text().isEmpty());
        EXPECT_TRUE(arataMesajul(
            QStringLiteral("Cheia contului e pe calculator: add-on-urile se conectează singure.")));
    } else {
        EXPECT_TRUE(arataMesajul(QStringLiteral("Nu văd o cheie Kolvi-ai (începe cu ") + prefix +
                                 QStringLiteral(") în textul lipit.")));
    }
}

// In the first case the key stops at the full stop, so "Ab3_x-9. Păstreaz-o." gives "Ab3_x-9"
// after the prefix. The upper case prefix is refused, so matching is case sensitive. In the
// megabyte case the space after "z9" ends the key, and the 1048576 letters behind it are not
// stored.
INSTANTIATE_TEST_SUITE_P(
    Tabel, CheieLipita,
    ::testing::Values(
        CazLipire{"InPropozitieCuPunct",
                  QStringLiteral("Cheia ta este ") + prefix + QStringLiteral("Ab3_x-9. Păstreaz-o."),
                  prefix + QStringLiteral("Ab3_x-9")},
        CazLipire{"PeRandulEi", QStringLiteral("\n  ") + prefix + QStringLiteral("q7\n"),
                  prefix + QStringLiteral("q7")},
        CazLipire{"DoarSpatii", QStringLiteral("    "), std::nullopt},
        CazLipire{"PrefixCuMajuscule", prefix.toUpper() + QStringLiteral("Ab3"), std::nullopt},
        CazLipire{"FaraCheie", QStringLiteral("nu am nicio cheie"), std::nullopt},
        CazLipire{"UnMegaoctetCuCheiaLaInceput", prefix + QStringLiteral("z9 ") + QString(1024 * 1024, u'x'),
                  prefix + QStringLiteral("z9")}),
    [](const auto& i) { return std::string(i.param.nume); });

TEST_F(FereastraPrograme_, DosareAdaugateRefuzateSiScoase) {
    const QString proiecte = mediu.radacina() + QStringLiteral("/proiecte");
    ASSERT_TRUE(QDir().mkpath(proiecte));
    deschide();
    alege(proiecte);
    EXPECT_TRUE(arataMesajul(QStringLiteral("Kolvi-ai poate citi acum din ") + proiecte + u'.'))
        << texte().join(u'|').toStdString();
    EXPECT_EQ(DosarePermise::radacini(), QStringList{proiecte});
    EXPECT_FALSE(arataMesajul(
        QStringLiteral("Niciun dosar ales: Kolvi-ai nu vede fișierele de pe acest calculator.")));
    // This label may show the path shortened, so the full path is read from textComplet and not
    // looked up by visible text.
    auto* cale = vedere->findChild<EtichetaScurtata*>();
    ASSERT_NE(cale, nullptr);
    EXPECT_EQ(cale->textComplet(), proiecte);

    // A system folder is refused with its sentence, and nothing is added.
    alege(QStringLiteral("/etc"));
    EXPECT_EQ(DosarePermise::radacini(), QStringList{proiecte});
    // The sentence is taken from the same check the window relies on, so the test does not repeat
    // its wording. It must not be empty, since an empty answer means the folder is allowed.
    const QString refuz = DosarePermise::verifica(QStringLiteral("/etc"));
    EXPECT_FALSE(refuz.isEmpty());
    EXPECT_TRUE(arataMesajul(refuz)) << texte().join(u'|').toStdString();

    // Just one folder is allowed at this point, because the refused one was never added, so the
    // button can belong to no other row.
    apasa(QStringLiteral("Scoate"));
    QApplication::processEvents();
    EXPECT_TRUE(DosarePermise::radacini().isEmpty());
    EXPECT_TRUE(arataMesajul(QStringLiteral("Kolvi-ai nu mai citește din ") + proiecte + u'.'));
    EXPECT_TRUE(arataMesajul(
        QStringLiteral("Niciun dosar ales: Kolvi-ai nu vede fișierele de pe acest calculator.")));
    EXPECT_EQ(buton(QStringLiteral("Scoate")), nullptr);
}

// A link is allowed as the folder it points to, and judged as that folder.
TEST_F(FereastraPrograme_, DosarAlesPrinLegatura) {
    const QString proiecte = mediu.radacina() + QStringLiteral("/proiecte");
    const QString spreProiecte = mediu.radacina() + QStringLiteral("/scurtatura proiecte");
    const QString spreEtc = mediu.radacina() + QStringLiteral("/scurtatura etc");
    ASSERT_TRUE(QDir().mkpath(proiecte));
    // QFile::link takes the target first and the name of the link second.
    ASSERT_TRUE(QFile::link(proiecte, spreProiecte));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), spreEtc));
    deschide();

    // The refused link comes first, while the list is empty, so anything added by mistake shows at
    // once.
    alege(spreEtc);
    EXPECT_TRUE(DosarePermise::radacini().isEmpty());
    EXPECT_TRUE(arataMesajul(DosarePermise::verifica(QStringLiteral("/etc"))))
        << texte().join(u'|').toStdString();

    alege(spreProiecte);
    // The stored root is the target, while the message names the link as the user chose it. The
    // row then shows the target again.
    EXPECT_EQ(DosarePermise::radacini(), QStringList{proiecte});
    EXPECT_TRUE(arataMesajul(QStringLiteral("Kolvi-ai poate citi acum din ") + spreProiecte + u'.'))
        << texte().join(u'|').toStdString();
    auto* cale = vedere->findChild<EtichetaScurtata*>();
    ASSERT_NE(cale, nullptr);
    EXPECT_EQ(cale->textComplet(), proiecte);
}

TEST_F(FereastraPrograme_, DosarSteresPeDiscSeScoateLaFel) {
    const QString proiecte = mediu.radacina() + QStringLiteral("/proiecte");
    ASSERT_TRUE(QDir().mkpath(proiecte));
    // Added directly and before the view opens, so the row comes from the stored list. An empty
    // result means the folder was accepted.
    ASSERT_TRUE(DosarePermise::adauga(proiecte).isEmpty());
    deschide();
    ASSERT_NE(buton(QStringLiteral("Scoate")), nullptr);
    // The folder disappears after its row was made, so taking it off the list must work from the
    // stored path without the folder existing.
    ASSERT_TRUE(QDir(proiecte).removeRecursively());
    apasa(QStringLiteral("Scoate"));
    EXPECT_TRUE(DosarePermise::radacini().isEmpty());
    EXPECT_TRUE(arataMesajul(QStringLiteral("Kolvi-ai nu mai citește din ") + proiecte + u'.'));
}

// WCAG contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each channel is made linear, then weighted. The weights add up to 1, so
    // white gives 1 and black 0. A channel at 0.5 becomes about 0.214.
    const auto luminanta = [](const QColor& c) {
        const auto canal = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * canal(c.redF()) + 0.7152 * canal(c.greenF()) + 0.0722 * canal(c.blueF());
    };
    const double la = luminanta(a), lb = luminanta(b);
    // The lighter colour goes on top, so the order of arguments does not matter. White on black
    // gives 1.05 / 0.05 = 21, and a colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(FereastraPrograme_, CampulSiLiniaDupaAspect) {
    deschide();
    auto* camp = vedere->findChild<QLineEdit*>();
    ASSERT_NE(camp, nullptr);
    // Upright strokes give the scan below pixels that are close to the full text colour.
    QTest::keyClicks(camp, QStringLiteral("lIlIlIlI"));
    QWidget* linie = nullptr;
    // The separator is recognised by its height of one pixel. Only direct children are searched,
    // so its geometry is already in the view's coordinates.
    for (auto* w : vedere->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible() && w->height() == 1)
            linie = w;
    ASSERT_NE(linie, nullptr);

    for (bool intunecat : {true, false}) {
        // The aspect changes while the view is open, so widgets that already exist have to take
        // the new colours, in both directions.
        aspect->pune(intunecat);
        laZi();
        // The field as drawn: its background beyond the text, and its most distinct text pixel.
        const QImage c = camp->grab().toImage();
        // Eight pixels in from the right edge at mid height is past the eight typed letters.
        const QColor fond = c.pixelColor(c.width() - 8, c.height() / 2);
        EXPECT_EQ(intunecat, fond.lightnessF() < 0.5) << fond.name().toStdString();
        // Starting from the background, whose contrast with itself is 1, lets any more distinct
        // pixel replace it.
        QColor scris = fond;
        for (int x = 0; x < c.width() / 2; ++x)
            for (int y = 0; y < c.height(); ++y)
                if (contrast(c.pixelColor(x, y), fond) > contrast(scris, fond))
                    scris = c.pixelColor(x, y);
        // 4.5 is the minimum WCAG asks for text of normal size at level AA.
        EXPECT_GE(contrast(scris, fond), 4.5)
            << scris.name().toStdString() << " on " << fond.name().toStdString();

        const QImage v = vedere->grab().toImage();
        // The expected colour is read after the switch, so it belongs to the current aspect.
        // Widget and image coordinates agree at a device pixel ratio of 1.
        EXPECT_EQ(v.pixelColor(linie->geometry().center()), Tema::linie()) << intunecat;
    }
}

// Texts from file names and the service are shown as written, never read as markup.
class DosarCuMarcaje : public FereastraPrograme_, public ::testing::WithParamInterface<const char*> {};

TEST_P(DosarCuMarcaje, SeArataCaText) {
    // The markup is a real folder name. It holds no closing tag, because the slash would split it
    // into two folders.
    const QString dosar = mediu.radacina() + u'/' + QString::fromUtf8(GetParam());
    ASSERT_TRUE(QDir().mkpath(dosar));
    deschide();
    alege(dosar);
    const QString mesaj = QStringLiteral("Kolvi-ai poate citi acum din ") + dosar + u'.';
    QLabel* l = eticheta(mesaj);
    ASSERT_NE(l, nullptr) << texte().join(u'|').toStdString();
    auto* cale = vedere->findChild<EtichetaScurtata*>();
    ASSERT_NE(cale, nullptr);
    EXPECT_EQ(cale->textComplet(), dosar);
    // Finding the label by its text proves nothing about how it is drawn, since text() returns the
    // raw string either way. The format has to be checked on both the message and the path.
    for (QLabel* e : {l, static_cast<QLabel*>(cale)}) {
        EXPECT_EQ(e->textFormat(), Qt::PlainText) << e->text().toStdString();
        const QString nume = QAccessible::queryAccessibleInterface(e)->text(QAccessible::Name);
        EXPECT_TRUE(nume.contains(QString::fromUtf8(GetParam()))) << nume.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, DosarCuMarcaje, ::testing::Values("<b>gros", "<a href=x>legatura", "<img src=y>imagine"),
    [](const auto& i) {
        // Test names cannot hold angle brackets, so the name is chosen by the second character of
        // the parameter: b, a, or otherwise the image.
        return std::string(i.param[1] == 'b' ? "Gros" : i.param[1] == 'a' ? "Legatura" : "Imagine");
    });

// The key runs from the prefix to the first character that cannot belong to it, here "!" or the
// emoji. U+1D400 takes two UTF-16 units, so testing one QChar at a time would cut the key there.
TEST(CheieDin, TaieCheiaDinText) {
    EXPECT_EQ(FereastraPrograme::cheieDin(QStringLiteral("  x ") + prefix + QStringLiteral("ăB1_-z!y")),
              prefix + QStringLiteral("ăB1_-z"));
    // Without the prefix the trimmed text comes back as it is, so this method does not refuse
    // anything; the refusal is made when saving.
    EXPECT_EQ(FereastraPrograme::cheieDin(QStringLiteral("  nimic \n")), QStringLiteral("nimic"));
    // A letter outside the Basic Multilingual Plane belongs to the key like any other.
    EXPECT_EQ(FereastraPrograme::cheieDin(prefix + QStringLiteral("a\U0001D400b\U0001F600")),
              prefix + QStringLiteral("a\U0001D400b"));
}

} // namespace
