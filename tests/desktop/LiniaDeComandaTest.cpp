// The real program's command line, run with no display and no session bus: what it prints,
// and that nothing of the desktop starts (no log file, no single-instance socket).
#include "Baza/Setari.h"
#include "MediuProba.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The two texts are prefixes of what the program prints; an empty one matches any output.
struct CazLinie {
    const char* nume;
    QStringList argumente;
    int cod;
    const char* iesireIncepeCu; // standard output
    const char* eroareIncepeCu; // standard error
};

class LiniaDeComanda_ : public ::testing::TestWithParam<CazLinie> {};

TEST_P(LiniaDeComanda_, RaspundeSiIeseFaraDesktop) {
    // Built before the environment is copied, so that what it sets in this process reaches the
    // program as well. Each case gets its own, which keeps the directory check at the end
    // independent of the other cases.
    MediuProba mediu;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KOLVI_BIN), GetParam().argumente);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), GetParam().cod);
    const QString iesire = QString::fromUtf8(p.readAllStandardOutput());
    const QString eroare = QString::fromUtf8(p.readAllStandardError());
    // Cutting the output to the length of the expected text compares prefixes and, on a failure,
    // prints only the part that differs.
    const QString iesireAsteptata = QString::fromUtf8(GetParam().iesireIncepeCu);
    const QString eroareAsteptata = QString::fromUtf8(GetParam().eroareIncepeCu);
    EXPECT_EQ(iesire.left(iesireAsteptata.size()), iesireAsteptata);
    EXPECT_EQ(eroare.left(eroareAsteptata.size()), eroareAsteptata);
    // For `--x` the first newline is at index 34 and the usage must start at 35. If both were
    // missing, the comparison would be 0 with -1 and still fail.
    if (GetParam().cod == 2) {
        // One line of error, then the usage.
        EXPECT_EQ(eroare.indexOf(u'\n') + 1, eroare.indexOf(QStringLiteral("Utilizare: kolvi-ai")));
    }
    // The log lives in this directory, so its absence shows that the run ended before any logging
    // began.
    EXPECT_FALSE(QDir(mediu.stare() + QStringLiteral("/Kolvi-ai")).exists());
}

// The whole line with its newline, because the test below compares the complete output and not a
// prefix.
const QString versiune = QStringLiteral("kolvi-ai ") + QString::fromUtf8(Setari::versiune) + u'\n';

// The two-argument cases fix the precedence: `--help` is honoured after another valid option,
// while an unknown option wins over a `--version` that follows it.
INSTANTIATE_TEST_SUITE_P(
    Tabel, LiniaDeComanda_,
    ::testing::Values(
        CazLinie{"Versiunea", {QStringLiteral("--version")}, 0, "kolvi-ai 0.", ""},
        CazLinie{"Ajutor", {QStringLiteral("--help")}, 0, "Utilizare: kolvi-ai [--ascuns] [--intrebare-rapida] [ADRESĂ]\n", ""},
        CazLinie{"AjutorScurt", {QStringLiteral("-h")}, 0, "Utilizare: kolvi-ai", ""},
        CazLinie{
            "AjutorDupaAscuns", {QStringLiteral("--ascuns"), QStringLiteral("--help")}, 0, "Utilizare:", ""},
        CazLinie{"OptiuneNecunoscuta",
                 {QStringLiteral("--fara-fereastra")},
                 2,
                 "",
                 "kolvi-ai: opțiune necunoscută: --fara-fereastra\nUtilizare: kolvi-ai"},
        CazLinie{"NecunoscutaInainteaVersiunii",
                 {QStringLiteral("--x"), QStringLiteral("--version")},
                 2,
                 "",
                 "kolvi-ai: opțiune necunoscută: --x\n"}),
    [](const auto& i) { return std::string(i.param.nume); });

TEST(LiniaDeComanda, VersiuneaEChiarAProgramului) {
    QProcess p;
    p.start(QStringLiteral(KOLVI_BIN), {QStringLiteral("--version")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), versiune);
}

} // namespace
