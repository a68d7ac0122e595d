// The real program in the tray of the test session: its menu as the tray host reads it over
// D-Bus, the two switches, quitting, a host that starts after the program, the shortcut
// held by another client, no tray at all (the window's menu button), and the first run's
// autostart entry started by real autostart runners.
#include "Accesibilitate.h"
#include "MediuProba.h"
#include "MeniuDbus.h"
#include "Platforma/linux/TastaX11.h"

#include <QDBusArgument>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The full label the quick question item takes when another client holds the shortcut. The busy
// state is shown in the label itself, so the test compares the whole text.
const QString intrebareOcupata = QStringLiteral("Întrebare rapidă (scurtătura ⌃⌥Space e ocupată)");

class TavaCapLaCap : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so neither process outlives its test. A test need not start
    // both, so opresteProgramul has to accept a process that is not running.
    void TearDown() override {
        opresteProgramul(program);
        opresteProgramul(gazda);
    }

    // Returns only after the host has printed its ready line, so a program launched next finds a
    // tray from the start. A failed ASSERT here leaves this helper only, and the test goes on at
    // its next line.
    void pornesteGazda() {
        // Standard error stays out of the stream from which the ready line is read.
        gazda.setProcessChannelMode(QProcess::SeparateChannels);
        gazda.start(QStringLiteral(KOLVI_GAZDA_TAVA), {});
        ASSERT_TRUE(gazda.waitForReadyRead(10000));
        ASSERT_EQ(gazda.readLine().trimmed(), "gata");
    }

    // Starts the program hidden, with its output passed through to the test's own. waitForStarted
    // proves only that the process exists, so callers still wait for the tray item, the log or a
    // file before they check anything.
    void lanseaza(const QString& executabil = QStringLiteral(KOLVI_BIN)) {
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(executabil, {QStringLiteral("--ascuns")});
        ASSERT_TRUE(program.waitForStarted());
    }

    // The program's tray item, once registered.
    QString element() {
        QString gasit;
        // Registering the item and publishing its menu are separate steps, so both are awaited.
        // After 15 seconds the last value found is returned: empty if nothing registered, but
        // still the item's name if only its menu was missing.
        asteaptaPana(
            [&] {
                const QStringList e = MeniuDbus::elementeInregistrate();
                // value(0) gives an empty string for an empty list, which keeps the polling going.
                gasit = e.value(0);
                return !gasit.isEmpty() && !MeniuDbus::meniu(gasit).isEmpty();
            },
            15000);
        return gasit;
    }

    // Reads the menu again over D-Bus at each call, so the states it returns are current and it
    // can be polled. The first entry with exactly this label wins.
    MeniuDbus::Element intrare(const QString& element, const QString& eticheta) {
        for (const auto& e : MeniuDbus::meniu(element))
            if (e.eticheta() == eticheta)
                return e;
        // No such label gives a default element, so its properties read as missing instead of
        // failing here.
        return {};
    }

    // The whole log is read afresh each time, so it too can be polled. Tests match from the
    // closing bracket of a line's prefix, and a final newline in the pattern pins the end of the
    // line.
    QString jurnal() const {
        return citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"));
    }
    // The existence of this file is what the tests take as the real state of the start at login
    // switch.
    QString autostart() const { return mediu.casa() + QStringLiteral("/.config/autostart/kolvi-ai.desktop"); }

    // Declared before the processes, so it is constructed before them and destroyed after them.
    MediuProba mediu;
    QProcess gazda;
    QProcess program;
};

// "&" marks a mnemonic in Qt's labels; the host gets "_" or the plain text.
QStringList etichete(const QList<MeniuDbus::Element>& meniu) {
    QStringList e;
    // Separators become a dash in the list, so a comparison also fixes where the groups of the
    // menu are split.
    for (const auto& m : meniu)
        e << (m.separator() ? QStringLiteral("—") : m.eticheta());
    return e;
}

// Follows one session from first run to exit: both switches start on, each is turned off, start at
// login is turned on again, then the program quits from its own menu. Each step relies on the
// state left by the one before.
TEST_F(TavaCapLaCap, MeniulComutatoareleSiIesirea) {
    pornesteGazda();
    lanseaza();
    const QString e = element();
    ASSERT_FALSE(e.isEmpty()) << jurnal().toStdString();
    const auto meniu = MeniuDbus::meniu(e);
    EXPECT_EQ(etichete(meniu),
              (QStringList{QStringLiteral("Deschide Kolvi-ai"), QStringLiteral("Întrebare rapidă"),
                           QStringLiteral("Programe CAD"), QStringLiteral("—"),
                           QStringLiteral("Pornește la deschiderea sesiunii"),
                           QStringLiteral("Permite comenzi din chat (pornește / închide programe)"),
                           QStringLiteral("—"), QStringLiteral("Ieși din Kolvi-ai")}));
    // The property is a list of shortcuts, each a list of key names, and arrives as an undecoded
    // D-Bus argument, hence the cast. One shortcut of three keys gives one inner list of three
    // strings.
    const auto scurtatura = qdbus_cast<QList<QStringList>>(
        meniu.value(1).proprietati.value(QStringLiteral("shortcut")).value<QDBusArgument>());
    EXPECT_EQ(scurtatura, (QList<QStringList>{
                              {QStringLiteral("Control"), QStringLiteral("Alt"), QStringLiteral("Space")}}));

    // First run: start at login is on, and item 5 says so.
    EXPECT_TRUE(QFile::exists(autostart()));
    const QString login = QStringLiteral("Pornește la deschiderea sesiunii");
    const QString comenzi = QStringLiteral("Permite comenzi din chat (pornește / închide programe)");
    // In the D-Bus menu protocol 1 means checked and 0 unchecked, so this compares what the host
    // would draw with the file checked above.
    EXPECT_EQ(intrare(e, login).proprietati.value(QStringLiteral("toggle-state")).toInt(), 1);
    EXPECT_EQ(intrare(e, comenzi).proprietati.value(QStringLiteral("toggle-state")).toInt(), 1);

    // The id is looked up again right before each click, never kept from an earlier reading of the
    // menu.
    ASSERT_TRUE(MeniuDbus::apasa(e, intrare(e, login).id));
    // The file and the checkmark are two separate effects of the click, so each is polled on its
    // own.
    ASSERT_TRUE(asteaptaPana([&] { return !QFile::exists(autostart()); }));
    EXPECT_TRUE(asteaptaPana(
        [&] { return intrare(e, login).proprietati.value(QStringLiteral("toggle-state")) == 0; }));
    ASSERT_TRUE(MeniuDbus::apasa(e, intrare(e, comenzi).id));
    EXPECT_TRUE(asteaptaPana(
        [&] { return jurnal().contains(QStringLiteral("] agent: comenzile din chat oprite\n")); }));
    EXPECT_TRUE(asteaptaPana(
        [&] { return intrare(e, comenzi).proprietati.value(QStringLiteral("toggle-state")) == 0; }));
    // Opens the program's own settings file from the test. An INI file holds text, so the stored
    // value is compared as the word false.
    EXPECT_EQ(
        QSettings(mediu.casa() + QStringLiteral("/.config/Kolvi-ai/kolvi-ai.conf"), QSettings::IniFormat)
            .value(QStringLiteral("ComenziDeLaDistanta"))
            .toString(),
        QStringLiteral("false"));
    ASSERT_TRUE(MeniuDbus::apasa(e, intrare(e, login).id));
    EXPECT_TRUE(asteaptaPana([&] { return QFile::exists(autostart()); }));

    ASSERT_TRUE(MeniuDbus::apasa(e, intrare(e, QStringLiteral("Ieși din Kolvi-ai")).id));
    // The log is checked only after the process has ended, so the line found last really is the
    // final one.
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(jurnal().endsWith(QStringLiteral("] iesire\n"))) << jurnal().toStdString();
    EXPECT_FALSE(jurnal().contains(QStringLiteral("EROARE"))) << jurnal().toStdString();
}

// The order matters: the key is taken before the program starts, and the host starts only after
// the program has logged that there is no tray.
TEST_F(TavaCapLaCap, GazdaPornitaDupaProgramPrimesteIconitaIarScurtaturaOcupataSeVedeInMeniu) {
    Platforma::Linux::TastaX11 altProgram; // this test holds ⌃⌥Space first
    ASSERT_TRUE(altProgram.ia().luata);
    lanseaza();
    ASSERT_TRUE(asteaptaPana(
        [&] { return jurnal().contains(QStringLiteral("] bara: nicio zona de notificare")); }, 15000))
        << jurnal().toStdString();
    // Checked once, without polling, so the shortcut line must already be in the log when the tray
    // line appears.
    EXPECT_TRUE(
        jurnal().contains(QStringLiteral("] scurtatura: ⌃⌥Space ocupata (10); Întrebarea rapidă rămâne în "
                                         "meniul iconiței\n")));
    pornesteGazda();
    const QString e = element();
    ASSERT_FALSE(e.isEmpty()) << jurnal().toStdString();
    // The quick question keeps its place as second item; only its label changes, and the shortcut
    // property is gone.
    const auto intrebare = MeniuDbus::meniu(e).value(1);
    EXPECT_EQ(intrebare.eticheta(), intrebareOcupata);
    EXPECT_FALSE(intrebare.proprietati.contains(QStringLiteral("shortcut")));
}

// An XEmbed tray (trayer) started after the program: the icon docks, and a left click on it
// opens the menu.
TEST_F(TavaCapLaCap, TavaXEmbedPornitaDupaProgram) {
    lanseaza();
    ASSERT_TRUE(asteaptaPana(
        [&] { return jurnal().contains(QStringLiteral("] bara: nicio zona de notificare")); }, 15000));
    // Kept in the host's QProcess so that TearDown stops it like the test host.
    gazda.start(QStringLiteral("trayer"),
                {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                 QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                 QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                 QStringLiteral("false")});
    ASSERT_TRUE(gazda.waitForStarted());
    ASSERT_TRUE(asteaptaPana(
        [&] { return jurnal().contains(QStringLiteral("] bara: iconita e in zona de notificare")); }, 15000));
    // Lists window ids, one per line. With no window the output is empty, and splitting it still
    // gives one empty element, so a size of 1 alone does not prove that a window exists.
    const auto ferestreVizibile = [&] {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(program.processId())});
        p.waitForFinished();
        return p.readAllStandardOutput().trimmed().split('\n');
    };
    // The docked icon is the program's only visible window, at the tray's place.
    QByteArray iconita;
    ASSERT_TRUE(asteaptaPana([&] {
        const auto f = ferestreVizibile();
        // Cleared whenever the count is not 1, so an id from an earlier poll cannot be used for
        // the click.
        iconita = f.size() == 1 ? f[0] : QByteArray();
        return !iconita.isEmpty();
    }));
    // The coordinates are relative to the icon's window, so the click lands on it wherever the
    // tray has put it.
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::fromLatin1(iconita),
                       QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("click"),
                       QStringLiteral("1")});
    // Two windows are the docked icon and the menu it opened.
    EXPECT_TRUE(asteaptaPana([&] { return ferestreVizibile().size() == 2; })) << "the menu opened";
}

// Without any tray, the header's "Meniu" button carries the same menu.
// Its windows on screen, by title.
QStringList ferestreVizibile(qint64 program) {
    QStringList ferestre;
    for (const qint64 pid : proceseleProgramului(program)) {
        QProcess xdotool;
        // With --all a window must match both the process and the name; without it either would
        // do. The pattern "." needs at least one character, so untitled windows are left out.
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), QStringLiteral(".")});
        xdotool.waitForFinished();
        // Empty parts are dropped, so a process without windows adds nothing and the list can be
        // tested with isEmpty.
        ferestre << QString::fromLatin1(xdotool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList titluri;
    for (const QString& id : ferestre) {
        QProcess nume;
        nume.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
        nume.waitForFinished();
        titluri << QString::fromUtf8(nume.readAllStandardOutput()).trimmed();
    }
    return titluri;
}

TEST_F(TavaCapLaCap, PornireAscunsaApoiFerestreleDinMeniulIconitei) {
    pornesteGazda();
    lanseaza();
    const QString e = element();
    ASSERT_FALSE(e.isEmpty()) << jurnal().toStdString();
    // Hidden: the tray item and the shortcut, and no window.
    EXPECT_TRUE(jurnal().contains(QStringLiteral("scurtatura: ⌃⌥Space inregistrata")));
    // Checked once, after the tray item is up, because polling for an absence would succeed at the
    // first look.
    EXPECT_TRUE(ferestreVizibile(program.processId()).isEmpty());

    ASSERT_TRUE(MeniuDbus::apasa(e, intrare(e, QStringLiteral("Deschide Kolvi-ai")).id));
    EXPECT_TRUE(asteaptaPana(
        [&] { return ferestreVizibile(program.processId()).contains(QStringLiteral("Kolvi-ai")); }, 10000));
    ASSERT_TRUE(MeniuDbus::apasa(e, intrare(e, QStringLiteral("Programe CAD")).id));
    EXPECT_TRUE(asteaptaPana(
        [&] {
            return ferestreVizibile(program.processId()).contains(QStringLiteral("Programe CAD — Kolvi-ai"));
        },
        10000));
}

TEST_F(TavaCapLaCap, FaraTavaMeniulEInFereastra) {
    // Accessibility is switched on and focus tracking begins before the program starts, since the
    // button and the menu items are found only through them.
    ASSERT_TRUE(Accesibilitate::activeaza(true));
    Accesibilitate::urmaresteFocalizarea();
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // Started without the hidden option, unlike in lanseaza, because the button under test is in
    // the window.
    program.start(QStringLiteral(KOLVI_BIN), {});
    ASSERT_TRUE(program.waitForStarted());
    const qint64 pid = program.processId();
    ASSERT_TRUE(asteaptaPana(
        [&] { return Accesibilitate::gaseste(pid, QStringLiteral("Meniu")).has_value(); }, 20000));
    ASSERT_TRUE(Accesibilitate::apasa(pid, QStringLiteral("Meniu")));
    // The keyboard walks into the open menu; the focus names its items.
    QStringList nume;
    ASSERT_TRUE(asteaptaPana(
        [&] {
            // Each poll presses Down once more and reads the neighbours of whatever has the focus,
            // until those are the menu's items. The list is cleared first so that polls do not add
            // up.
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down")});
            nume.clear();
            for (const auto& c : Accesibilitate::fratiiFocalizatului(pid))
                nume << c.nume;
            return nume.contains(QStringLiteral("Ieși din Kolvi-ai"));
        },
        15000));
    // The pattern keeps names of at least one character, dropping the nameless separators: the
    // tray menu's 8 entries become 6 here.
    EXPECT_EQ(nume.filter(QRegularExpression(QStringLiteral("."))),
              (QStringList{QStringLiteral("Deschide Kolvi-ai"), QStringLiteral("Întrebare rapidă"),
                           QStringLiteral("Programe CAD"), QStringLiteral("Pornește la deschiderea sesiunii"),
                           QStringLiteral("Permite comenzi din chat (pornește / închide programe)"),
                           QStringLiteral("Ieși din Kolvi-ai")}));
    ASSERT_TRUE(Accesibilitate::apasaFrate(pid, QStringLiteral("Ieși din Kolvi-ai")));
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(jurnal().endsWith(QStringLiteral("] iesire\n")));
    Accesibilitate::activeaza(false);
}

// A copy of the program under a folder whose name needs quoting; its first run writes the
// entry, and the session's autostart runners start that copy hidden.
TEST_F(TavaCapLaCap, PrimaRulareScrieIntrareaPeCareOPornescRulatoarele) {
    // The apostrophe and the space are there to exercise quoting in the desktop entry and in the
    // systemd unit.
    const QString bin = mediu.radacina() + QStringLiteral("/O'Neil dir/Kolvi-ai/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString copie = bin + QStringLiteral("/kolvi-ai");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KOLVI_BIN), copie));
    ASSERT_TRUE(QFile::copy(QFileInfo(QStringLiteral(KOLVI_BIN)).path() + QStringLiteral("/libkolvi-chat.so"),
                            bin + QStringLiteral("/libkolvi-chat.so")));
    lanseaza(copie);
    ASSERT_TRUE(asteaptaPana([&] { return QFile::exists(autostart()); }, 15000)) << jurnal().toStdString();
    const QString intrare = citesteText(autostart());
    // The leading newline ties the match to the Exec key, since TryExec ends in the same letters.
    // Exec is a command line and needs the quotes; TryExec is a bare path and has none.
    EXPECT_TRUE(
        intrare.contains(QStringLiteral("\nExec=\"") + bin + QStringLiteral("/kolvi-ai\" --la-login\n")))
        << intrare.toStdString();
    EXPECT_TRUE(intrare.contains(QStringLiteral("\nTryExec=") + copie + u'\n'));
    EXPECT_FALSE(intrare.contains(QStringLiteral("NoDisplay")));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    // This run wrote the first of the two start lines counted below, and it must be over before
    // dex starts the next.
    ASSERT_TRUE(program.waitForFinished(10000));

    // systemd's generator makes a user unit of it that starts this copy at login.
    const QString unitati = mediu.radacina() + QStringLiteral("/unitati");
    QDir().mkpath(unitati);
    QProcess generator;
    // The generator takes three output folders, for normal, early and late units. All three are
    // the same here, so the unit is found whichever it uses.
    generator.start(QStringLiteral("/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator"),
                    {unitati, unitati, unitati});
    ASSERT_TRUE(generator.waitForFinished(10000));
    // systemd escapes the dash inside a name as \x2d, so kolvi-ai becomes kolvi\x2dai; the doubled
    // backslash is only C++ spelling.
    const QString unitate = citesteText(unitati + QStringLiteral("/app-kolvi\\x2dai@autostart.service"));
    // The colon before the command tells systemd not to substitute environment variables in it.
    EXPECT_TRUE(unitate.contains(QStringLiteral("ExecStart=:\"") + copie + QStringLiteral("\" --la-login")))
        << unitate.toStdString() << QDir(unitati).entryList().join(u' ').toStdString();

    // dex runs the entry as a session would: the copy starts hidden.
    QProcess dex;
    // What dex starts inherits its outputs, and a file stays writable after this QProcess is done
    // with dex.
    dex.setStandardOutputFile(mediu.radacina() + QStringLiteral("/dex.log"));
    dex.setStandardErrorFile(mediu.radacina() + QStringLiteral("/dex.log"));
    dex.start(QStringLiteral("dex"), {autostart()});
    ASSERT_TRUE(dex.waitForFinished(10000));
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().count(QStringLiteral("] pornire: ")) == 2; }, 15000))
        << jurnal().toStdString();
    QProcess cauta;
    // -f matches the whole command line, and the bare -- keeps the pattern from being read as an
    // option. The first run had --ascuns instead, so it could not match.
    cauta.start(QStringLiteral("pgrep"),
                {QStringLiteral("-f"), QStringLiteral("--"), QStringLiteral("--la-login")});
    ASSERT_TRUE(cauta.waitForFinished());
    const QByteArray pid = cauta.readAllStandardOutput().trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // The exe link names the binary that really runs, which shows that the copy was started and
    // not the built program. It also needs a single pid, as two would not form a valid path.
    EXPECT_EQ(
        QFile::symLinkTarget(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/exe")),
        copie);
    QProcess ferestre;
    ferestre.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--pid"), QString::fromLatin1(pid)});
    ferestre.waitForFinished();
    EXPECT_TRUE(ferestre.readAllStandardOutput().trimmed().isEmpty()) << "started hidden";
    ::kill(pid.toInt(), SIGTERM);
    // dex started this process, so TearDown does not know it. It is stopped here and awaited
    // through /proc, since it is not a child that a QProcess could wait for.
    asteaptaPana([&] { return !QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)); }, 10000);
}

} // namespace
