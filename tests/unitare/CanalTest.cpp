// The channel between the program and its main window's process, on a real socket pair: the
// messages both ways and in order, what the other end wrote before it went, and an end that
// does not speak the channel's language.
#include "App/Canal.h"
#include "MediuProba.h"
#include "Platforma/Sistem.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// What a channel said.
struct Ascultator {
    explicit Ascultator(Canal& c) {
        QObject::connect(&c, &Canal::primit, [this](const QJsonObject& m) { primite.append(m); });
        QObject::connect(&c, &Canal::inchis, [this] { ++inchideri; });
    }
    QList<QJsonObject> primite;
    int inchideri = 0;
};

// One end as a channel, the other as a bare descriptor the test writes to.
struct CuCapatBrut {
    CuCapatBrut() {
        const auto capete = Platforma::perecheCanal();
        EXPECT_TRUE(capete.has_value());
        canal = std::make_unique<Canal>(capete->first);
        brut = static_cast<int>(capete->second);
    }
    ~CuCapatBrut() {
        if (brut >= 0)
            ::close(brut);
    }
    void scrie(const QByteArray& octeti) const {
        for (qsizetype scris = 0; scris < octeti.size();) {
            const auto n = ::send(brut, octeti.constData() + scris, octeti.size() - scris, MSG_NOSIGNAL);
            if (n <= 0)
                return; // the channel closed its end
            scris += n;
        }
    }

    std::unique_ptr<Canal> canal;
    int brut = -1;
};

TEST(Canal_, MesajeleTrecInAmbeleSensuriInOrdine) {
    const auto capete = Platforma::perecheCanal();
    ASSERT_TRUE(capete.has_value());
    Canal program(capete->first), fereastra(capete->second);
    Ascultator laFereastra(fereastra), laProgram(program);
    // A screen's picture is a long line; text keeps its diacritics and line breaks.
    const QString poza(3'000'000, u'A');
    program.trimite(Canal::mesaj("stare", {{QStringLiteral("stare"), QStringLiteral("Conectat · birou")}}));
    program.trimite(Canal::mesaj("primeste", {{QStringLiteral("nr"), 1}, {QStringLiteral("poza"), poza}}));
    program.trimite(Canal::mesaj("arata", {{QStringLiteral("text"), QStringLiteral("rând 1\nrând 2")}}));
    fereastra.trimite(Canal::mesaj("primit", {{QStringLiteral("nr"), 1}, {QStringLiteral("ok"), true}}));
    ASSERT_TRUE(asteaptaPana([&] { return laFereastra.primite.size() == 3 && laProgram.primite.size() == 1; }));
    const auto m = [&](int i) { return laFereastra.primite[i]; };
    EXPECT_EQ(m(0).value(QStringLiteral("fel")), QStringLiteral("stare"));
    EXPECT_EQ(m(0).value(QStringLiteral("stare")), QStringLiteral("Conectat · birou"));
    EXPECT_EQ(m(1).value(QStringLiteral("poza")).toString().size(), poza.size());
    EXPECT_EQ(m(2).value(QStringLiteral("text")), QStringLiteral("rând 1\nrând 2"));
    EXPECT_EQ(laProgram.primite[0],
              (QJsonObject{{QStringLiteral("fel"), QStringLiteral("primit")},
                           {QStringLiteral("nr"), 1},
                           {QStringLiteral("ok"), true}}));
    EXPECT_TRUE(program.deschis());
    EXPECT_TRUE(fereastra.deschis());
}

// The other end wrote and went (its process ended): its lines are read, then the end is said.
TEST(Canal_, CeAScrisCelaltCapatInainteSaPleceSeCiteste) {
    CuCapatBrut c;
    Ascultator a(*c.canal);
    c.scrie("{\"fel\":\"jurnal\",\"text\":\"unu\"}\n{\"fel\":\"jurnal\",");
    c.scrie("\"text\":\"doi\"}\n");
    ::close(std::exchange(c.brut, -1));
    ASSERT_TRUE(asteaptaPana([&] { return a.inchideri == 1; }));
    ASSERT_EQ(a.primite.size(), 2);
    EXPECT_EQ(a.primite[1].value(QStringLiteral("text")), QStringLiteral("doi"));
    EXPECT_FALSE(c.canal->deschis());
    c.canal->trimite(Canal::mesaj("arata")); // nothing, and no crash
    asteaptaPana([] { return false; }, 100);
    EXPECT_EQ(a.inchideri, 1);
}

struct CazStrain {
    const char* nume;
    QByteArray octeti;
};

class Strain : public ::testing::TestWithParam<CazStrain> {};

// An end that speaks something else: what came before is taken, the channel closes at the
// first line that is not a JSON object, or once a line passes the limit without ending.
TEST_P(Strain, CanalulSeInchide) {
    CuCapatBrut c;
    Ascultator a(*c.canal);
    std::thread scriitor([&c] { c.scrie("{\"fel\":\"arata\"}\n" + GetParam().octeti); });
    const bool gata = asteaptaPana([&] { return a.inchideri == 1; }, 20000);
    ::shutdown(c.brut, SHUT_RDWR);
    scriitor.join();
    ASSERT_TRUE(gata);
    ASSERT_EQ(a.primite.size(), 1);
    EXPECT_EQ(a.primite[0].value(QStringLiteral("fel")), QStringLiteral("arata"));
    EXPECT_FALSE(c.canal->deschis());
}

INSTANTIATE_TEST_SUITE_P(Tabel, Strain,
                         ::testing::Values(CazStrain{"Tablou", "[1,2]\n{\"fel\":\"inchide\"}\n"},
                                           CazStrain{"Text", "salut\n{\"fel\":\"inchide\"}\n"},
                                           CazStrain{"JsonRupt", "{\"fel\":\n{\"fel\":\"inchide\"}\n"},
                                           // Never a line's end: the writer would go on for ever.
                                           CazStrain{"FaraSfarsit", QByteArray(Canal::lungimeMaxima + 4096, 'x')}),
                         [](const auto& info) { return std::string(info.param.nume); });

} // namespace
