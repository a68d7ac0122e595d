#include "Platforma/linux/InstantaLocala.h"
#include "MediuProba.h"

#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Platforma::Linux::InstantaLocala;

class Instanta_ : public ::testing::Test {
protected:
    MediuProba mediu;
    InstantaLocala prima{mediu.rulare()};
};

TEST_F(Instanta_, ADouaPornireCereRedeschidereaPrimei) {
    QSignalSpy redeschideri(&prima, &InstantaLocala::redeschidere);
    ASSERT_TRUE(prima.preia({QStringLiteral("kolvi-ai"), QStringLiteral("--ascuns")}));
    InstantaLocala a_doua(mediu.rulare());
    EXPECT_FALSE(a_doua.preia({QStringLiteral("kolvi-ai")}));
    ASSERT_TRUE(asteaptaPana([&] { return redeschideri.size() == 1; }));
}

TEST_F(Instanta_, ADouaPornireCuAdresaOPredaPrimei) {
    QSignalSpy adrese(&prima, &InstantaLocala::adresa);
    ASSERT_TRUE(prima.preia({QStringLiteral("kolvi-ai")}));
    const QString adresa = QStringLiteral("example.kolvi-ai.app://conectare?cod=ăî%20x&stare=s");
    InstantaLocala a_doua(mediu.rulare());
    EXPECT_FALSE(a_doua.preia({QStringLiteral("kolvi-ai"), adresa}));
    ASSERT_TRUE(asteaptaPana([&] { return adrese.size() == 1; }));
    EXPECT_EQ(adrese[0][0].toString(), adresa);
}

TEST_F(Instanta_, PrimaPornitaCuAdresaOPrimesteDupaLansare) {
    QSignalSpy adrese(&prima, &InstantaLocala::adresa);
    ASSERT_TRUE(prima.preia({QStringLiteral("kolvi-ai"), QStringLiteral("x.app://a")}));
    EXPECT_EQ(adrese.size(), 0) << "not before the launch sequence has run";
    ASSERT_TRUE(asteaptaPana([&] { return adrese.size() == 1; }));
    EXPECT_EQ(adrese[0][0].toString(), QStringLiteral("x.app://a"));
}

TEST_F(Instanta_, OBlocareRamasaDeLaUnProcesMortNuOpresteProgramul) {
    QFile blocare(mediu.rulare() + QStringLiteral("/kolvi-ai.blocare"));
    ASSERT_TRUE(blocare.open(QIODevice::WriteOnly));
    blocare.write("999999\nkolvi-ai\n" + QSysInfo::machineHostName().toUtf8() + "\n"); // no such process
    blocare.close();
    QFile soclu(mediu.rulare() + QStringLiteral("/kolvi-ai.soclu"));
    ASSERT_TRUE(soclu.open(QIODevice::WriteOnly)); // a stale socket file
    soclu.close();
    EXPECT_TRUE(prima.preia({QStringLiteral("kolvi-ai")}));
    InstantaLocala a_doua(mediu.rulare());
    EXPECT_FALSE(a_doua.preia({QStringLiteral("kolvi-ai")}));
}

} // namespace
