// The agent's pure pieces: the poll answer's command list, the file-name header and the
// remote-commands switch as the settings file keeps it.
#include "Cad/Agent.h"
#include "JurnalProba.h"
#include "MediuProba.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Checks how Agent reads the commands in a server's answer, how it writes a file name into a
// header, and how it stores the switch for commands from chat. The first two are tables over
// static functions that need no setup. The switch tests work on a settings file under MediuProba:
// one changes it through setPermise, the others write the file themselves before asking permise.
struct CazLista {
    const char* corp;
    int comenzi;
};

class ListaComenzi : public ::testing::TestWithParam<CazLista> {};

TEST_P(ListaComenzi, CitesteDoarUnTablouDeObiecte) {
    EXPECT_EQ(Agent::comenzi(GetParam().corp).size(), GetParam().comenzi) << GetParam().corp;
}

// The list is all or nothing: one element that is not an object empties it, so [{"fel": "anunta"},
// 7] gives 0 and not 1. Empty objects do count, and text after the JSON voids the whole answer.
INSTANTIATE_TEST_SUITE_P(
    Tabel, ListaComenzi,
    ::testing::Values(CazLista{R"({"comenzi": []})", 0}, CazLista{R"({"comenzi": [{}, {"fel": "x"}, {}]})", 3},
                      CazLista{R"({"comenzi": [{"fel": "anunta"}, 7]})", 0},
                      CazLista{R"({"comenzi": [{"a": 1}, null]})", 0}, CazLista{R"({"comenzi": {"fel": "x"}})", 0},
                      CazLista{R"({"comenzi": "[{}]"})", 0}, CazLista{R"({"alta": [{}]})", 0},
                      CazLista{R"([{"comenzi": [{}]}])", 0}, CazLista{"nu e json", 0}, CazLista{"", 0},
                      CazLista{R"({"comenzi": [{}]} junk)", 0}, CazLista{"\xff\xfe{", 0}));

struct CazNume {
    const char* nume;
    const char* antet;
};

class NumeInAntet : public ::testing::TestWithParam<CazNume> {};

TEST_P(NumeInAntet, LitereleSemneleSiCifreleRaman) {
    EXPECT_EQ(Agent::numeInAntet(QString::fromUtf8(GetParam().nume)), QString::fromUtf8(GetParam().antet));
}

// What is not a letter, mark or number is written as % and two hex digits for each UTF-8 byte, so
// „ becomes %E2%80%9E. That includes the dot, hyphen and underscore, which ordinary URL encoding
// leaves alone.
INSTANTIATE_TEST_SUITE_P(
    Tabel, NumeInAntet,
    ::testing::Values(CazNume{"Plan etaj 1.pdf", "Plan%20etaj%201%2Epdf"}, CazNume{"ș", "ș"},
                      CazNume{"Fațadă_nord-vest.dwg", "Fațadă%5Fnord%2Dvest%2Edwg"},
                      // A combining mark stays; so do digits of other scripts and letter numbers.
                      CazNume{"a\xcc\x86", "a\xcc\x86"}, CazNume{"\xd9\xa3\xe2\x85\xa2", "\xd9\xa3\xe2\x85\xa2"},
                      CazNume{"日本語.pln", "日本語%2Epln"}, CazNume{"„x”", "%E2%80%9Ex%E2%80%9D"},
                      CazNume{"\xf0\x9f\x8f\xa0.txt", "%F0%9F%8F%A0%2Etxt"}, CazNume{"%", "%25"},
                      CazNume{"a\tb\r\n", "a%09b%0D%0A"}, CazNume{"", ""}));

TEST(NumeInAntet_, UnSurogatSingurDaFisier) {
    // Half of a surrogate pair has no UTF-8 form, so the whole name is given up for "fisier", not
    // just the bad character.
    EXPECT_EQ(Agent::numeInAntet(QStringLiteral("plan") + QChar(0xD83C) + QStringLiteral(".pdf")),
              QStringLiteral("fisier"));
    EXPECT_EQ(Agent::numeInAntet(QString(QChar(0xDC00))), QStringLiteral("fisier"));
}

class Permise : public ::testing::Test {
protected:
    QString setari() const { return mediu.casa() + QStringLiteral("/.config/Kolvi-ai/kolvi-ai.conf"); }
    MediuProba mediu;
};

TEST_F(Permise, ImplicitPermiseIarSchimbareaSeScrieSiSeJurnalizeaza) {
    EXPECT_TRUE(Agent::permise());
    Agent::setPermise(false);
    EXPECT_FALSE(Agent::permise());
    // The line breaks on both sides pin the whole line, and the file is read right after the call,
    // so setPermise must have written it by the time it returns.
    EXPECT_TRUE(citesteText(setari()).contains(QStringLiteral("\nComenziDeLaDistanta=false\n")));
    Agent::setPermise(true);
    EXPECT_TRUE(Agent::permise());
    const QString jurnal = jurnalScris();
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] agent: comenzile din chat oprite\n")));
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] agent: comenzile din chat permise\n")));
}

struct CazSetare {
    const char* rand;
    bool permise;
};

// Permise is already a gtest Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class PermiseDupaRepornire : public Permise, public ::testing::WithParamInterface<CazSetare> {};

// What the next run finds in the settings file: a stored boolean comes back as its text.
TEST_P(PermiseDupaRepornire, SeCitesteCaBoolean) {
    QDir().mkpath(QFileInfo(setari()).path());
    QFile f(setari());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[General]\n") + GetParam().rand + "\n");
    f.close();
    // Most rows expect true, which is also the default, so they would pass unnoticed if QSettings
    // read some other file.
    ASSERT_EQ(QSettings().fileName(), setari());
    EXPECT_EQ(Agent::permise(), GetParam().permise) << GetParam().rand;
}

// Only the exact word false turns the switch off. "nu", "0", a list such as "false, false" and a
// missing key all leave it on.
INSTANTIATE_TEST_SUITE_P(Tabel, PermiseDupaRepornire,
                         ::testing::Values(CazSetare{"ComenziDeLaDistanta=false", false},
                                           CazSetare{"ComenziDeLaDistanta=true", true},
                                           CazSetare{"ComenziDeLaDistanta=nu", true},
                                           CazSetare{"ComenziDeLaDistanta=0", true},
                                           CazSetare{"ComenziDeLaDistanta=false, false", true},
                                           CazSetare{"Altceva=false", true}));

} // namespace
