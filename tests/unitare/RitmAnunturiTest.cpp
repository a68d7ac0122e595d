// The pace of the chat's announcements on the desktop, on the test clock.
#include "App/RitmAnunturi.h"
#include "CeasProba.h"
#include "Platforma/Platforma.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class RitmAnunturi_ : public ::testing::Test {
protected:
    void SetUp() override { Platforma::instaleaza({.ceas = ceas}); }
    void TearDown() override { Platforma::instaleaza({}); }

    static RitmAnunturi::Anunt anunt(int i) {
        return {QStringLiteral("Gata"), QStringLiteral("Răspunsul %1").arg(i), i};
    }
    QStringList corpuri() const {
        QStringList c;
        for (const auto& a : aratate)
            c << a.corp;
        return c;
    }

    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    QList<RitmAnunturi::Anunt> aratate;
    RitmAnunturi ritm{[this](const RitmAnunturi::Anunt& a) { aratate.append(a); }};
};

TEST_F(RitmAnunturi_, OMieDeRaspunsuriAleAceleiasiConversatiiDauDoua) {
    for (int i = 1; i <= 1000; ++i)
        ritm.anunta({QStringLiteral("Gata"), QStringLiteral("Răspunsul %1").arg(i), 7});
    // The first at once; the rest wait, the latest replacing the earlier of its conversation.
    EXPECT_EQ(corpuri(), QStringList{QStringLiteral("Răspunsul 1")});
    ceas->avanseaza(999ms);
    EXPECT_EQ(aratate.size(), 1);
    ceas->avanseaza(1ms);
    EXPECT_EQ(corpuri(), (QStringList{QStringLiteral("Răspunsul 1"), QStringLiteral("Răspunsul 1000")}));
    EXPECT_EQ(aratate.last().conversatie, 7);
    // Nothing waits any more: the pause ends after one more second, and the next shows at once.
    ceas->avanseaza(1s);
    EXPECT_EQ(aratate.size(), 2);
    ritm.anunta(anunt(1001));
    EXPECT_EQ(aratate.size(), 3);
    ceas->avanseaza(1s);
}

TEST_F(RitmAnunturi_, RaspunsurileConversatiilorDiferiteVinCateUnulPeSecunda) {
    for (int i = 1; i <= 4; ++i)
        ritm.anunta(anunt(i));
    ritm.anunta({QStringLiteral("Gata"), QStringLiteral("Răspunsul 2 nou"), 2});
    EXPECT_EQ(aratate.size(), 1);
    for (int s = 1; s <= 3; ++s) {
        ceas->avanseaza(999ms);
        EXPECT_EQ(aratate.size(), s);
        ceas->avanseaza(1ms);
    }
    // In the order they began to wait, the replaced one keeping its place.
    EXPECT_EQ(corpuri(), (QStringList{QStringLiteral("Răspunsul 1"), QStringLiteral("Răspunsul 2 nou"),
                                      QStringLiteral("Răspunsul 3"), QStringLiteral("Răspunsul 4")}));
    QList<int> conversatii;
    for (const auto& a : aratate)
        conversatii << a.conversatie;
    EXPECT_EQ(conversatii, (QList<int>{1, 2, 3, 4}));
    ceas->avanseaza(1s);
    EXPECT_EQ(aratate.size(), 4);
}

// Notices that wait gather into one notification that names them, the first five, then a count.
struct CazAdunare {
    const char* nume;
    int anunturi;
    const char* corpAdunat; // the second notification's body; its lines are the files 2, 3, ...
};

class Adunare : public RitmAnunturi_, public ::testing::WithParamInterface<CazAdunare> {};

TEST_P(Adunare, AnunturileCareAsteaptaSeAdunaIntrUnul) {
    const auto citit = [](int i) { return QStringLiteral("Kolvi-ai a citit „plan%1.dwg”.").arg(i); };
    for (int i = 1; i <= GetParam().anunturi; ++i)
        ritm.anunta({QStringLiteral("Kolvi-ai"), citit(i), 0});
    EXPECT_EQ(corpuri(), QStringList{citit(1)});
    ceas->avanseaza(1s);
    ASSERT_EQ(aratate.size(), 2);
    EXPECT_EQ(aratate[1].titlu, QStringLiteral("Kolvi-ai"));
    EXPECT_EQ(aratate[1].conversatie, 0);
    EXPECT_EQ(aratate[1].corp, QString::fromUtf8(GetParam().corpAdunat));
    ceas->avanseaza(2s);
    EXPECT_EQ(aratate.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, Adunare,
    ::testing::Values(CazAdunare{"Doua", 2, "Kolvi-ai a citit „plan2.dwg”."},
                      CazAdunare{"Sase", 6,
                                 "Kolvi-ai a citit „plan2.dwg”.\nKolvi-ai a citit „plan3.dwg”.\n"
                                 "Kolvi-ai a citit „plan4.dwg”.\nKolvi-ai a citit „plan5.dwg”.\n"
                                 "Kolvi-ai a citit „plan6.dwg”."},
                      CazAdunare{"OMie", 1000,
                                 "Kolvi-ai a citit „plan2.dwg”.\nKolvi-ai a citit „plan3.dwg”.\n"
                                 "Kolvi-ai a citit „plan4.dwg”.\nKolvi-ai a citit „plan5.dwg”.\n"
                                 "Kolvi-ai a citit „plan6.dwg”.\n… și încă 994"}),
    [](const auto& info) { return std::string(info.param.nume); });

// Notices and answers that wait together: neither swallows the other, and notices of another
// title gather apart.
TEST_F(RitmAnunturi_, AnunturileSiRaspunsurileAsteaptaFiecareCuAlLui) {
    ritm.anunta({QStringLiteral("Kolvi-ai"), QStringLiteral("pornesc Archicad 27"), 0});
    ritm.anunta({QStringLiteral("Gata"), QStringLiteral("r1"), 4});
    ritm.anunta({QStringLiteral("Kolvi-ai"), QStringLiteral("a citit a.pln"), 0});
    ritm.anunta({QStringLiteral("Răspunsul e gata"), QStringLiteral("fără conversație"), 0});
    ritm.anunta({QStringLiteral("Gata"), QStringLiteral("r2"), 4});
    ritm.anunta({QStringLiteral("Kolvi-ai"), QStringLiteral("a citit b.pln"), 0});
    ceas->avanseaza(5s);
    EXPECT_EQ(corpuri(), (QStringList{QStringLiteral("pornesc Archicad 27"), QStringLiteral("r2"),
                                      QStringLiteral("a citit a.pln\na citit b.pln"),
                                      QStringLiteral("fără conversație")}));
    EXPECT_EQ(aratate[3].titlu, QStringLiteral("Răspunsul e gata"));
}

TEST_F(RitmAnunturi_, AnunturiRareAjungToateLaTimp) {
    for (int i = 1; i <= 3; ++i) {
        ritm.anunta(anunt(i));
        EXPECT_EQ(aratate.size(), i);
        ceas->avanseaza(2s);
    }
}

} // namespace
