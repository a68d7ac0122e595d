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

TEST_F(RitmAnunturi_, OMieIntrOSecundaDauDouaAnunturi) {
    for (int i = 1; i <= 1000; ++i)
        ritm.anunta(anunt(i));
    // The first at once; the rest wait, the latest replacing the earlier.
    EXPECT_EQ(corpuri(), QStringList{QStringLiteral("Răspunsul 1")});
    ceas->avanseaza(999ms);
    EXPECT_EQ(aratate.size(), 1);
    ceas->avanseaza(1ms);
    EXPECT_EQ(corpuri(), (QStringList{QStringLiteral("Răspunsul 1"), QStringLiteral("Răspunsul 1000")}));
    EXPECT_EQ(aratate.last().conversatie, 1000);
    // Nothing waits any more: the pause ends after one more second, and the next shows at once.
    ceas->avanseaza(1s);
    EXPECT_EQ(aratate.size(), 2);
    ritm.anunta(anunt(1001));
    EXPECT_EQ(aratate.size(), 3);
    ceas->avanseaza(1s);
}

TEST_F(RitmAnunturi_, AnunturiRareAjungToateLaTimp) {
    for (int i = 1; i <= 3; ++i) {
        ritm.anunta(anunt(i));
        EXPECT_EQ(aratate.size(), i);
        ceas->avanseaza(2s);
    }
}

} // namespace
