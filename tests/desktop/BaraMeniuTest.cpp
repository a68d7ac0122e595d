// The tray menu, start at login and the global shortcut in this process: the menu's items
// and switches with the real autostart entries of a throwaway home, the update item, a
// tray host that appears later, and Control+Alt+Space pressed with xdotool.
#include "App/BaraMeniu.h"
#include "App/PornireLaLogin.h"
#include "App/Scurtatura.h"
#include "Cad/Agent.h"
#include "Falsuri.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/Tava.h"
#include "Platforma/linux/AutostartXdg.h"
#include "Platforma/linux/SchemaApel.h"
#include "Platforma/linux/TastaX11.h"
#include "Ui/Fereastra.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A real BaraMeniu is built over an in-memory key store, a fake tray and the real autostart code,
// so switching an item can be checked against the file on disk. Building the bar already performs
// the first-run step of start at login, which is why many tests only construct it and look. Later
// suites leave the menu out and drive PornireLaLogin or AutostartXdg directly, with entries
// written by hand, by the program or by a system folder, and some have GLib launch them. The last
// fixture grabs the real shortcut on the X server and counts presses.
class BaraMeniu_ : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to run before a bar is built. The test keeps its own pointer to the fake tray so
        // that it can make a host appear later.
        Platforma::instaleaza({.seif = std::make_shared<SeifInMemorie>(),
                               .tava = tava,
                               .pornire = std::make_shared<Platforma::Linux::AutostartXdg>()});
    }

    // Each callback adds one word to apasate, so the list records which actions ran and in what
    // order. The callbacks hold this fixture's address, so the bar must not outlive the test.
    std::unique_ptr<BaraMeniu> bara(bool scurtatura = true) {
        return std::make_unique<BaraMeniu>([this] { apasate << QStringLiteral("deschide"); },
                                           [this] { apasate << QStringLiteral("programe"); },
                                           [this] { apasate << QStringLiteral("rapida"); }, scurtatura,
                                           [this] { apasate << QStringLiteral("iesi"); });
    }

    // Matches the whole visible text and gives null when no item has it. Most callers use the
    // result directly, so a label changed in the menu has to be changed here as well.
    static QAction* actiune(QMenu* m, const QString& text) {
        for (QAction* a : m->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    static QString intrare() { return Platforma::Linux::AutostartXdg::fisier(); }

    // Declared first, so it is set up before the other members and destroyed after them.
    MediuProba mediu;
    std::shared_ptr<TavaFalsa> tava = std::make_shared<TavaFalsa>();
    QStringList apasate;
};

// These labels are also the keys by which actiune finds the two switches, so they must match the
// menu letter for letter.
const QString login = QStringLiteral("Pornește la deschiderea sesiunii");
const QString comenzi = QStringLiteral("Permite comenzi din chat (pornește / închide programe)");

class Elemente : public BaraMeniu_, public ::testing::WithParamInterface<bool> {};

// The parameter says whether the shortcut could be taken. Either way the menu has eight entries,
// separators included; without the shortcut the quick question stays usable but says why it has no
// key.
TEST_P(Elemente, OptInOrdineCuScurtaturaSauFara) {
    const bool scurtatura = GetParam();
    auto b = bara(scurtatura);
    QStringList texte;
    for (QAction* a : b->meniu()->actions())
        texte << (a->isSeparator() ? QStringLiteral("—") : a->text());
    const QString intrebare = scurtatura ? QStringLiteral("Întrebare rapidă")
                                         : QStringLiteral("Întrebare rapidă (scurtătura ⌃⌥Space e ocupată)");
    EXPECT_EQ(texte, (QStringList{QStringLiteral("Deschide Kolvi-ai"), intrebare,
                                  QStringLiteral("Programe CAD"), QStringLiteral("—"), login, comenzi,
                                  QStringLiteral("—"), QStringLiteral("Ieși din Kolvi-ai")}));
    // An item that still showed the keys while another program holds them would promise something
    // that does not work, so the expected sequence is empty.
    EXPECT_EQ(actiune(b->meniu(), intrebare)->shortcut(),
              scurtatura ? QKeySequence(QStringLiteral("Ctrl+Alt+Space")) : QKeySequence());
    // The labels hold letters outside ASCII, so they are decoded as UTF-8 before the lookup.
    for (const char* t : {"Deschide Kolvi-ai", "Programe CAD", "Ieși din Kolvi-ai"})
        actiune(b->meniu(), QString::fromUtf8(t))->trigger();
    actiune(b->meniu(), intrebare)->trigger();
    // Quitting is at once; the windows come once the menu has closed, in the order chosen.
    EXPECT_EQ(apasate, QStringList{QStringLiteral("iesi")});
    EXPECT_TRUE(asteaptaPana([&] { return apasate.size() == 4; }));
    EXPECT_EQ(apasate, (QStringList{QStringLiteral("iesi"), QStringLiteral("deschide"), QStringLiteral("programe"),
                                    QStringLiteral("rapida")}));
}

INSTANTIATE_TEST_SUITE_P(Scurtatura, Elemente, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Luata" : "Ocupata"); });

TEST_F(BaraMeniu_, PrimaRulareActiveazaPornireaSiBifeazaElementul) {
    // Nothing else is called: constructing the bar is what writes the autostart entry.
    auto b = bara();
    EXPECT_TRUE(QFile::exists(intrare()));
    EXPECT_TRUE(actiune(b->meniu(), login)->isChecked());
    // This stored value marks the default as already applied, so later runs do not switch the
    // start on again.
    EXPECT_EQ(QSettings().value(QStringLiteral("pornireStabilita")).toString(), QStringLiteral("true"));
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("EROARE")));
}

TEST_F(BaraMeniu_, ComutatoareleScriuSiBifaUrmeazaStareaReala) {
    auto b = bara();
    // The constructor has already switched the start on, so the first trigger turns it off and the
    // second turns it on again.
    QAction* l = actiune(b->meniu(), login);
    l->trigger(); // Qt flips the mark, then reports it
    EXPECT_FALSE(QFile::exists(intrare()));
    EXPECT_FALSE(l->isChecked());
    l->trigger();
    EXPECT_TRUE(QFile::exists(intrare()));
    EXPECT_TRUE(l->isChecked());

    QAction* c = actiune(b->meniu(), comenzi);
    // In a fresh home the chat commands start out allowed, so here too the first trigger switches
    // off.
    ASSERT_TRUE(c->isChecked());
    c->trigger();
    EXPECT_FALSE(Agent::permise());
    EXPECT_FALSE(c->isChecked());
    c->trigger();
    EXPECT_TRUE(Agent::permise());
    EXPECT_TRUE(c->isChecked());
    const QString jurnal = jurnalScris();
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] agent: comenzile din chat oprite\n")));
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] agent: comenzile din chat permise\n")));
}

TEST_F(BaraMeniu_, ScriereRefuzataLasaElementulNebifatSiOScrieInJurnal) {
    // The autostart folder's place is taken by a file.
    const QString dosar = QFileInfo(intrare()).path();
    // Only the parent is created. The file opened next takes the very name the autostart folder
    // needs, which stops the write even for root, where removed permissions would not.
    QDir().mkpath(QFileInfo(dosar).path());
    QFile ocupat(dosar);
    ASSERT_TRUE(ocupat.open(QIODevice::WriteOnly));
    ocupat.close();
    auto b = bara();
    // The constructor's attempt fails first and leaves one error in the log. The trigger below is
    // the second attempt, hence the count of two at the end.
    EXPECT_FALSE(actiune(b->meniu(), login)->isChecked());
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] EROARE pornire-la-login: ")));
    actiune(b->meniu(), login)->trigger();
    // Qt had already ticked the item when the write failed, so this shows that the bar takes the
    // tick back.
    EXPECT_FALSE(actiune(b->meniu(), login)->isChecked());
    EXPECT_EQ(jurnalScris().count(QStringLiteral("] EROARE pornire-la-login: ")), 2);
}

TEST_F(BaraMeniu_, DouaActualizariUnSingurElementSiUnSeparator) {
    auto b = bara();
    QSignalSpy cerute(b.get(), &BaraMeniu::actualizeazaCerut);
    b->anuntaActualizarea(QStringLiteral("1.2.0"));
    b->anuntaActualizarea(QStringLiteral("1.3.0"));
    const auto actiuni = b->meniu()->actions();
    // The usual eight entries plus the update item and its separator. A second announcement
    // changes the existing item's text instead of adding another pair.
    ASSERT_EQ(actiuni.size(), 10);
    EXPECT_EQ(actiuni[0]->text(), QStringLiteral("Actualizează la 1.3.0 acum"));
    EXPECT_TRUE(actiuni[1]->isSeparator());
    EXPECT_EQ(actiuni[2]->text(), QStringLiteral("Deschide Kolvi-ai"));
    actiuni[0]->trigger();
    EXPECT_EQ(cerute.size(), 1);
    // A version that could not be put in place leaves the menu as it was.
    const auto texte = [](const QMenu* m) {
        QStringList t;
        for (const QAction* a : m->actions())
            t << (a->isSeparator() ? QStringLiteral("—") : a->text());
        return t;
    };
    // A second bar, never told of an update, supplies the expected texts. The temporary lives
    // until the end of this statement, so its menu is still there while texte reads it.
    const QStringList initial = texte(bara()->meniu());
    // Withdrawing must remove the separator together with the item, or the menu would begin with a
    // stray line.
    b->retrageActualizarea();
    EXPECT_EQ(texte(b->meniu()), initial);
}

TEST_F(BaraMeniu_, IconitaApareCandApareOGazda) {
    auto b = bara();
    // Without a tray host no icon object exists; the menu does, and the bar logs the situation
    // once.
    EXPECT_EQ(b->element(), nullptr);
    EXPECT_EQ(jurnalScris().count(QStringLiteral("] bara: nicio zona de notificare")), 1);
    // Stands in for a desktop whose notification area starts after the program. The bar has to
    // react by itself, since the test does not call it again.
    tava->apare();
    ASSERT_NE(b->element(), nullptr);
    EXPECT_EQ(b->element()->toolTip(), QStringLiteral("Kolvi-ai"));
    EXPECT_EQ(b->element()->contextMenu(), b->meniu());
    EXPECT_FALSE(b->element()->icon().isNull());
    EXPECT_EQ(b->element()->icon().pixmap(22).toImage().pixelColor(5, 14), QColor(0x2B, 0x4C, 0x8C))
        << "the icon in its own colours";
}

// The window's "Meniu" button opens the same menu.
TEST_F(BaraMeniu_, ButonulMeniuDinFereastraDeschideMeniul) {
    auto b = bara();
    // The window gets a pointer to the bar's menu. The bar is declared first and so destroyed
    // last, which keeps that pointer valid for the window's whole life.
    FereastraPrincipala vedere(
        StareAplicatie::shared(), [] {}, b->meniu());
    vedere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&vedere));
    QAbstractButton* meniu = nullptr;
    for (auto* buton : vedere.findChildren<QAbstractButton*>())
        if (buton->text() == QStringLiteral("Meniu"))
            meniu = buton;
    ASSERT_NE(meniu, nullptr);
    QTest::mouseClick(meniu, Qt::LeftButton);
    EXPECT_TRUE(asteaptaPana([&] { return b->meniu()->isVisible(); }));
    // An open popup holds the mouse and keyboard, so it is closed before the window goes away.
    b->meniu()->hide();
}

// --- start at login: the entry across runs ---

struct CazStabilita {
    const char* nume;
    std::optional<QVariant> valoare; // none: the key is absent
    // True when the stored value does not count as settled, so the first-run step is expected to
    // switch the start on.
    bool aplicaImplicitul;
};

class Stabilita : public BaraMeniu_, public ::testing::WithParamInterface<CazStabilita> {};

// The home holds no entry beforehand, so whether the start is active afterwards shows directly if
// the default was applied.
TEST_P(Stabilita, OricareValoareStocataEsteCititaFaraCadere) {
    if (GetParam().valoare)
        QSettings().setValue(QStringLiteral("pornireStabilita"), *GetParam().valoare);
    PornireLaLogin::primaRulare();
    EXPECT_EQ(PornireLaLogin::activa(), GetParam().aplicaImplicitul);
    // Applying the default overwrites whatever was stored with true; otherwise the old value must
    // be untouched. The stored value is read only in that second case, so a row without a value
    // has to expect the default.
    EXPECT_EQ(QSettings().value(QStringLiteral("pornireStabilita")).toString(),
              GetParam().aplicaImplicitul ? QStringLiteral("true") : GetParam().valoare->toString());
}

// Only the boolean true and the text "true" count as settled. False, 7, "da" and a list are
// treated like a missing key and replaced.
INSTANTIATE_TEST_SUITE_P(
    Tabel, Stabilita,
    ::testing::Values(CazStabilita{"Absenta", std::nullopt, true},
                      CazStabilita{"Adevarat", QVariant(true), false},
                      CazStabilita{"TextAdevarat", QVariant(QStringLiteral("true")), false},
                      CazStabilita{"Fals", QVariant(false), true}, CazStabilita{"Numar", QVariant(7), true},
                      CazStabilita{"Text", QVariant(QStringLiteral("da")), true},
                      CazStabilita{"Lista", QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}),
                                   true}),
    [](const auto& info) { return std::string(info.param.nume); });

TEST_F(BaraMeniu_, OpritaRamaneOpritaIarFaraSteguletSePornesteDinNou) {
    PornireLaLogin::primaRulare();
    PornireLaLogin::setActiva(false);
    // The flag from the first call is still stored, so this call leaves the user's choice alone.
    PornireLaLogin::primaRulare(); // the next run
    EXPECT_FALSE(PornireLaLogin::activa());
    EXPECT_FALSE(QFile::exists(intrare()));
    // With the flag gone the program cannot tell this from a first run and applies the default
    // again.
    QSettings().remove(QStringLiteral("pornireStabilita"));
    PornireLaLogin::primaRulare();
    EXPECT_TRUE(PornireLaLogin::activa());
}

// An app folder moved after its first run: the entry follows it, unless the old program is
// still there (another copy the user keeps) or the user turned the start off.
TEST_F(BaraMeniu_, IntrareaUrmeazaProgramulMutat) {
    const QString vechi = mediu.casa() + QStringLiteral("/vechi/Kolvi-ai/bin/kolvi-ai");
    // The first run, long ago, from the old place.
    QSettings().setValue(QStringLiteral("pornireStabilita"), true);
    ASSERT_EQ(Platforma::Linux::AutostartXdg(vechi).scrie(true), QString());
    // An entry exists, but it starts the old path and not this executable, so it does not count as
    // active.
    ASSERT_FALSE(PornireLaLogin::activa());

    ASSERT_TRUE(QDir().mkpath(QFileInfo(vechi).path()));
    // The temporary file object creates an empty file and closes it at once. That the path exists
    // is enough for the old copy to keep its entry.
    ASSERT_TRUE(QFile(vechi).open(QIODevice::WriteOnly));
    PornireLaLogin::primaRulare();
    EXPECT_FALSE(PornireLaLogin::activa()) << "the other copy keeps its entry";

    ASSERT_TRUE(QFile::remove(vechi));
    // Nothing is left at the old path now, so the same call rewrites the entry for this
    // executable.
    PornireLaLogin::primaRulare();
    EXPECT_TRUE(PornireLaLogin::activa()) << citesteText(intrare()).toStdString();

    PornireLaLogin::setActiva(false);
    // Once the user has turned the start off, the moved-program rule has no entry to follow and
    // must not bring one back.
    PornireLaLogin::primaRulare();
    EXPECT_FALSE(PornireLaLogin::activa());
}

struct CazIntrare {
    const char* nume;
    const char* continut; // %1: this executable, quoted for Exec
    bool activa;
};

class IntrareEditata : public BaraMeniu_, public ::testing::WithParamInterface<CazIntrare> {};

// The entry is written by hand, as a user or another tool might leave it, and only its reading is
// tested.
TEST_P(IntrareEditata, ActivaDoarCandIntrareaPornesteAcestProgram) {
    QDir().mkpath(QFileInfo(intrare()).path());
    QFile f(intrare());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Rows with %1 receive the path of the running test; a row without it is written as it stands.
    f.write(QString::fromUtf8(GetParam().continut).arg(QCoreApplication::applicationFilePath()).toUtf8());
    f.close();
    EXPECT_EQ(PornireLaLogin::activa(), GetParam().activa);
}

// The rows fix what counts as active. An Exec in a later group does not replace the main one, and
// a path that merely begins like this program, such as %1-vechi, is another program. Hidden, the
// GNOME switch, a line that is not a key, a missing group or an unclosed quote each make the entry
// inactive.
INSTANTIATE_TEST_SUITE_P(
    Tabel, IntrareEditata,
    ::testing::Values(
        CazIntrare{"Buna", "[Desktop Entry]\nType=Application\nName=K\nExec=%1 --la-login\n", true},
        CazIntrare{
            "ComentariiSiAltGrup",
            "# x\n[Desktop Entry]\nName=K\n\nExec=%1 --la-login\n[Desktop Action a]\nExec=/bin/false\n",
            true},
        CazIntrare{"AltProgram", "[Desktop Entry]\nName=K\nExec=/usr/bin/xterm --la-login\n", false},
        CazIntrare{"PrefixAlProgramului", "[Desktop Entry]\nName=K\nExec=%1-vechi --la-login\n", false},
        CazIntrare{"Ascunsa", "[Desktop Entry]\nName=K\nExec=%1\nHidden=true\n", false},
        CazIntrare{"DezactivataInGnome",
                   "[Desktop Entry]\nName=K\nExec=%1\nX-GNOME-Autostart-enabled=false\n", false},
        CazIntrare{"LinieFaraSens", "[Desktop Entry]\nName=K\nExec=%1\nasta nu e o cheie\n", false},
        CazIntrare{"FaraGrup", "Exec=%1\n", false}, CazIntrare{"Goala", "", false},
        CazIntrare{"GhilimeaNeinchisa", "[Desktop Entry]\nExec=\"%1 --la-login\n", false}),
    [](const auto& info) { return std::string(info.param.nume); });

// The parameter is the path of a program that need not exist, since only writing the entry and
// reading it back are involved.
class CaleCitata : public BaraMeniu_, public ::testing::WithParamInterface<const char*> {};

// The entry written for a program at an awkward path starts exactly that program.
TEST_P(CaleCitata, IntrareaScrisaSeCitesteInapoiLaAcelasiProgram) {
    const QString cale = QString::fromUtf8(GetParam());
    Platforma::Linux::AutostartXdg pornire(cale);
    ASSERT_EQ(pornire.scrie(true), QString());
    EXPECT_TRUE(pornire.activa()) << citesteText(intrare()).toStdString();
    // One added letter must already count as another program, so the comparison covers the whole
    // path and not its beginning.
    EXPECT_FALSE(Platforma::Linux::AutostartXdg(cale + QStringLiteral("x")).activa());
    // The second condition exempts the first row, whose path is this very one and is therefore
    // rightly active.
    EXPECT_FALSE(Platforma::Linux::AutostartXdg(QStringLiteral("/opt/kolvi/kolvi-ai")).activa() &&
                 cale != QLatin1String("/opt/kolvi/kolvi-ai"));
}

// The paths hold characters with a meaning in a desktop entry: space, quotes, percent, dollar,
// backslash, backtick, tab and line breaks. Written raw, the row with a line break would put a
// second Exec line into the file.
INSTANTIATE_TEST_SUITE_P(Tabel, CaleCitata,
                         ::testing::Values("/opt/kolvi/kolvi-ai", "/opt/Kolvi ai/kolvi-ai",
                                           "/tmp/O'Neil dir/kolvi-ai", "/opt/100%/kolvi-ai",
                                           "/tmp/a\"b$c\\d`e/kolvi-ai", "/tmp/ş ă/kolvi-ai",
                                           "/tmp/x\ty/kolvi-ai", "/tmp/a\nExec=/bin/rau\nb/kolvi-ai",
                                           "/tmp/r\rs/kolvi-ai"));

// What the desktop itself makes of the entries: GLib's launcher starts exactly the program at
// a path with a line break or a "%", with exactly its arguments, and nothing else.
class IntrareaInGLib : public BaraMeniu_, public ::testing::WithParamInterface<const char*> {};

// Here the reader is not this program's own parser but GLib, so a mistake shared by the writer and
// that parser would still show.
TEST_P(IntrareaInGLib, GioPornesteProgramulCuArgumentele) {
    const QString dosar = mediu.radacina() + QString::fromUtf8(GetParam());
    const QString program = dosar + QStringLiteral("/kolvi-ai");
    const QString urma = mediu.radacina() + QStringLiteral("/urma");
    scrieFisier(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" >> '" + urma.toUtf8() + "'\n");
    ::chmod(QFile::encodeName(program).constData(), 0755);
    Platforma::Linux::AutostartXdg pornire(program);
    ASSERT_EQ(pornire.scrie(true), QString());
    EXPECT_TRUE(pornire.activa());
    Platforma::Linux::inregistreazaSchema(QStringLiteral("ro.proba.app"), program);
    // The %20 must arrive as it is, neither decoded nor taken for a field code of the entry.
    const QString adresa = QStringLiteral("ro.proba.app://a?b=%20");
    // The autostart entry brings its own --la-login, while the scheme's entry gets the address
    // from gio. Inside the loop intrare is the path of the current entry and hides the method of
    // that name.
    for (const auto& [intrare, argument] : {std::pair{intrare(), QStringLiteral("--la-login")},
                                            std::pair{Platforma::Linux::fisierDesktop(), adresa}}) {
        // The script appends and the wait below looks only for the file's existence, so the first
        // round's trace has to go before the second.
        QFile::remove(urma);
        QProcess gio;
        gio.setProcessChannelMode(QProcess::MergedChannels);
        QStringList lansare{QStringLiteral("launch"), intrare};
        if (argument == adresa)
            lansare << adresa;
        gio.start(QStringLiteral("gio"), lansare);
        ASSERT_TRUE(gio.waitForFinished(10000));
        EXPECT_EQ(gio.exitCode(), 0) << gio.readAll().toStdString() << citesteText(intrare).toStdString();
        // The launched program runs on its own, so gio may be finished before the trace is
        // written.
        EXPECT_TRUE(asteaptaPana([&] { return QFile::exists(urma); }, 5000))
            << citesteText(intrare).toStdString();
        const QStringList rulat = citesteText(urma).split(u'|', Qt::SkipEmptyParts);
        ASSERT_FALSE(rulat.isEmpty());
        EXPECT_EQ(rulat[0], program);
        // Comparing the whole remainder catches an argument split in two and an extra one as well
        // as a missing one.
        EXPECT_EQ(rulat.mid(1), QStringList{argument}) << citesteText(intrare).toStdString();
    }
}

// Each folder name imitates syntax: a percent sign, a complete Exec line after a line break, and a
// field code with a variable between quotes. All of it has to stay plain text in the path.
INSTANTIATE_TEST_SUITE_P(Tabel, IntrareaInGLib,
                         ::testing::Values("/100% sigur", "/rand\nExec=/bin/rau --la-login\nnou",
                                           "/O'Neil \"%u\" $HOME"));

TEST_F(BaraMeniu_, IntrareaSistemuluiEMascataCuHidden) {
    const QString sistem = mediu.radacina() + QStringLiteral("/xdg-sistem");
    QDir().mkpath(sistem + QStringLiteral("/autostart"));
    QFile f(sistem + QStringLiteral("/autostart/kolvi-ai.desktop"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=K\nExec=%1 --la-login\n")
                .arg(QCoreApplication::applicationFilePath())
                .toUtf8());
    f.close();
    // With no entry in the user's folder, the one in this system folder decides.
    qputenv("XDG_CONFIG_DIRS", sistem.toUtf8());
    EXPECT_TRUE(PornireLaLogin::activa()) << "the system's entry starts it";
    PornireLaLogin::setActiva(false);
    EXPECT_FALSE(PornireLaLogin::activa());
    // Deleting the user's file would only uncover the system's entry again, so switching off here
    // writes a user entry with Hidden=true that takes precedence over it.
    EXPECT_TRUE(citesteText(intrare()).contains(QStringLiteral("\nHidden=true\n")));
    PornireLaLogin::setActiva(true);
    EXPECT_TRUE(PornireLaLogin::activa());
    // The variable belongs to the whole process and would otherwise be seen by tests that run
    // later in it.
    qunsetenv("XDG_CONFIG_DIRS");
}

// --- the shortcut, pressed with xdotool ---

class Scurtatura_ : public ::testing::Test {
protected:
    // Installs the real X11 key grabbing, so these tests need a running X server as well as
    // xdotool.
    void SetUp() override {
        Platforma::instaleaza({.tasta = std::make_shared<Platforma::Linux::TastaX11>()});
    }

    static void xdotool(const QStringList& argumente) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), argumente);
        ASSERT_TRUE(p.waitForFinished(10000));
    }
    void apasa(const QString& taste) { xdotool({QStringLiteral("key"), taste}); }
    // Lets every press already sent arrive.
    void asteapta() {
        // The condition cannot become true, so the full 300 ms pass. Tests use this before
        // checking that a count has not grown.
        asteaptaPana([] { return false; }, 300);
    }

    MediuProba mediu;
    int apasari = 0;
};

TEST_F(Scurtatura_, ComutaDeDouaOriDoarCuModificatoriiExacti) {
    ASSERT_TRUE(Scurtatura::inregistreaza([this] { ++apasari; }));
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] scurtatura: ⌃⌥Space inregistrata\n")));
    // Each press is awaited before the next is sent, so the count shows one call per press and not
    // just a total.
    apasa(QStringLiteral("ctrl+alt+space"));
    ASSERT_TRUE(asteaptaPana([&] { return apasari == 1; }));
    apasa(QStringLiteral("ctrl+alt+space"));
    ASSERT_TRUE(asteaptaPana([&] { return apasari == 2; }));

    // One modifier too many, then one missing in two ways: none of the three may count, so the
    // total stays at 2.
    apasa(QStringLiteral("ctrl+alt+shift+space"));
    apasa(QStringLiteral("ctrl+space"));
    apasa(QStringLiteral("alt+space"));
    asteapta();
    EXPECT_EQ(apasari, 2);

    // X reports Num Lock and Caps Lock as modifiers too, so a grab for the bare combination alone
    // would miss presses made while either is on. The second press of the lock key restores its
    // state. One press counts in each round, which takes the total from 2 to 4.
    for (const char* blocare : {"Num_Lock", "Caps_Lock"}) {
        apasa(QString::fromLatin1(blocare));
        apasa(QStringLiteral("ctrl+alt+space"));
        apasa(QString::fromLatin1(blocare));
    }
    EXPECT_TRUE(asteaptaPana([&] { return apasari == 4; })) << apasari;
}

TEST_F(Scurtatura_, TinutaApasataEsteOSinguraApasare) {
    ASSERT_TRUE(Scurtatura::inregistreaza([this] { ++apasari; }));
    // One xdotool run does the pressing, the waiting and the release. During the 1.5 seconds the X
    // server repeats the held key, and those repeats must not be counted as new presses.
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+space"), QStringLiteral("sleep"),
             QStringLiteral("1.5"), QStringLiteral("keyup"), QStringLiteral("ctrl+alt+space")});
    asteapta();
    EXPECT_EQ(apasari, 1);
}

TEST_F(Scurtatura_, OcupataDeAltClientDaFalsSiCodulErorii) {
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // The real program takes the shortcut first, as another client of the same X server.
    program.start(QStringLiteral(KOLVI_BIN), {QStringLiteral("--ascuns")});
    ASSERT_TRUE(program.waitForStarted());
    const QString jurnalProgram = mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log");
    // Trying before the program has logged its registration would let this test win the shortcut
    // and turn the case around.
    ASSERT_TRUE(asteaptaPana(
        [&] { return citesteText(jurnalProgram).contains(QStringLiteral("inregistrata")); }, 15000));
    // Both write the same log file: this test's line is the second.
    EXPECT_FALSE(Scurtatura::inregistreaza([this] { ++apasari; }));
    EXPECT_TRUE(jurnalScris().contains(
        QStringLiteral("] scurtatura: ⌃⌥Space ocupata (10); Întrebarea rapidă rămâne în meniul iconiței\n")));
    apasa(QStringLiteral("ctrl+alt+space"));
    asteapta();
    // The press goes to the client that holds the shortcut, so the refused callback must not run.
    EXPECT_EQ(apasari, 0);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    // The X server releases a client's grabs when its connection closes, so registering can
    // succeed only after the wait above has seen the program end.
    EXPECT_TRUE(Scurtatura::inregistreaza([this] { ++apasari; }))
        << "free again once the other program ended";
}

} // namespace
