// The real program as a process in the test session: start hidden, hand-off between
// instances, and the last log line on quit.
#include "Baza/Cheie.h"
#include "Baza/Setari.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class Program : public ::testing::Test {
protected:
    // Not paired: the program asks the service nothing.
    void SetUp() override {
        Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    void TearDown() override {
        // Reached with the program still running only when a test stopped before `oprește`; a
        // program left alive would disturb the next test.
        for (auto* p : {&prima})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
    }

    QString jurnal() const {
        return citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"));
    }

    void porneste(QProcess& p, const QStringList& argumente) {
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(KOLVI_BIN), argumente);
        ASSERT_TRUE(p.waitForStarted());
    }

    // The program's visible top-level windows named `titlu`, as the window manager sees them.
    QStringList ferestreVizibile(const QString& titlu) {
        QStringList ferestre;
        // The window may belong to another process than the one started, so every process of the
        // program is searched.
        for (const qint64 pid : proceseleProgramului(prima.processId())) {
            QProcess x;
            // `--all` makes xdotool require all the criteria together; by default one match is
            // enough. The name is a regular expression, and `^` and `$` keep longer titles out.
            x.start(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                     QLatin1Char('^') + titlu + QLatin1Char('$')});
            x.waitForFinished();
            ferestre << QString::fromUtf8(x.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        }
        return ferestre;
    }

    // Returns the exit code for the caller to compare with 0; a program that ignores the signal
    // fails here after 10 s.
    int oprește() {
        ::kill(static_cast<pid_t>(prima.processId()), SIGTERM);
        EXPECT_TRUE(prima.waitForFinished(10000));
        return prima.exitCode();
    }

    // Declared before the process, so it is destroyed after it.
    MediuProba mediu;
    QProcess prima;
};

TEST_F(Program, PornitAscunsScrieLiniaDePornireSiIesireaLaSemnal) {
    porneste(prima, {QStringLiteral("--ascuns")});
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("pornire:")); }, 10000));
    // Without the multiline option `^` matches only at the start of the log, so this has to be its
    // first line. The version fills both `%1` places and is escaped, since its dots would
    // otherwise match any character.
    const QRegularExpression pornire(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[%1\\] pornire: "
                       "Kolvi-ai %1, Linux %2\n")
            .arg(QRegularExpression::escape(QString::fromUtf8(Setari::versiune)),
                 QRegularExpression::escape(QSysInfo::prettyProductName())));
    EXPECT_TRUE(pornire.match(jurnal()).hasMatch()) << "the first line: " << jurnal().toStdString();
    // The development build cannot replace itself: no update is ever looked for.
    EXPECT_TRUE(asteaptaPana([&] {
        return jurnal().contains(QStringLiteral(
            "] actualizare: oprita, programul nu ruleaza dintr-un dosar de aplicatie semnat ("));
    }));
    // Gives a window that should not appear half a second to do so; checking at once could pass
    // too early.
    asteaptaPana([] { return false; }, 500);
    EXPECT_TRUE(ferestreVizibile(QStringLiteral("Kolvi-ai")).isEmpty());

    EXPECT_EQ(oprește(), 0);
    EXPECT_EQ(prima.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(jurnal().endsWith(QStringLiteral("] iesire\n"))) << jurnal().toStdString();
}

TEST_F(Program, SeInregistreazaCaDeschizatorAlSchemeiSale) {
    porneste(prima, {QStringLiteral("--ascuns")});
    const QString schema = QStringLiteral("x-scheme-handler/") + QString::fromUtf8(Setari::schemaApel);
    // Asks the desktop afresh on each call, since the registration happens some time after the
    // start.
    const auto implicit = [&] {
        QProcess x;
        x.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), schema});
        x.waitForFinished();
        return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
    };
    EXPECT_TRUE(asteaptaPana([&] { return implicit() == QStringLiteral("kolvi-ai.desktop"); }, 10000))
        << implicit().toStdString();
    const QString intrare = citesteText(mediu.date() + QStringLiteral("/applications/kolvi-ai.desktop"));
    // The newlines on both sides make this a whole-line match. `%u` is where the desktop puts the
    // opened address, so without it the program would start but never receive the address.
    EXPECT_TRUE(
        intrare.contains(QStringLiteral("\nExec=") + QStringLiteral(KOLVI_BIN) + QStringLiteral(" %u\n")))
        << intrare.toStdString();
    EXPECT_EQ(oprește(), 0);
}

TEST_F(Program, PornitNormalArataFereastraPrincipala) {
    porneste(prima, {});
    // Exactly one window: a second one with the same title would fail the wait as well.
    ASSERT_TRUE(
        asteaptaPana([&] { return ferestreVizibile(QStringLiteral("Kolvi-ai")).size() == 1; }, 10000));
    EXPECT_EQ(oprește(), 0);
}

// The parameter chooses whether the second start carries an address or has no arguments at all.
class Predare : public Program, public ::testing::WithParamInterface<bool> {};

TEST_P(Predare, ADouaPornireAduceFereastraPrimeiSiIese) {
    porneste(prima, {QStringLiteral("--ascuns")});
    // The first program has to be up before the second starts, or the two could race for the role
    // of the running instance.
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("pornire:")); }, 10000));

    QProcess a_doua;
    QStringList argumente;
    if (GetParam())
        argumente << QString::fromUtf8(Setari::schemaApel) + QStringLiteral("://conectare?cod=c&stare=s");
    porneste(a_doua, argumente);
    // The second process has to end by itself, with 0, once it has handed over its request.
    ASSERT_TRUE(a_doua.waitForFinished(10000));
    EXPECT_EQ(a_doua.exitCode(), 0);
    // The search covers only the first program's processes, so the window found is the one it had
    // kept hidden.
    EXPECT_TRUE(
        asteaptaPana([&] { return ferestreVizibile(QStringLiteral("Kolvi-ai")).size() == 1; }, 10000));
    EXPECT_EQ(jurnal().count(QStringLiteral("pornire:")), 1) << "the second start writes nothing";
    EXPECT_EQ(oprește(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cereri, Predare, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "CuAdresa" : "Redeschidere");
});

} // namespace
