// The first account check against the local service and the session's real keyring.
#include "Baza/Cheie.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"
#include "Ui/Fereastra.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class VerificaContul : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        serviciu.indreaptaAcestProces();
        Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    void TearDown() override { Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv); }

    StareAplicatie& verifica() {
        QCoro::waitFor(StareAplicatie::shared().verificaContul());
        return StareAplicatie::shared();
    }

    void defectPeEu(const QJsonObject& defect) {
        QJsonObject d = defect;
        d.insert(QStringLiteral("cale"), QStringLiteral("/mobil/eu"));
        ASSERT_TRUE(serviciu.defect(d));
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
};

TEST_F(VerificaContul, FaraJetonNeconectatFaraNicioCerere) {
    const auto& s = verifica();
    EXPECT_FALSE(s.conectat());
    EXPECT_EQ(s.stare(), QStringLiteral("Neconectat"));
    EXPECT_TRUE(serviciu.cereri().isEmpty());
}

TEST_F(VerificaContul, ConectatCuNumeleDispozitivului) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton(QStringLiteral("Linux · birou"))));
    QSignalSpy schimbari(&StareAplicatie::shared(), &StareAplicatie::schimbata);
    const auto& s = verifica();
    EXPECT_TRUE(s.conectat());
    EXPECT_EQ(s.stare(), QStringLiteral("Conectat · Linux · birou"));
    EXPECT_EQ(schimbari.size(), 2) << "\"Se conectează…\" first";
}

struct CazRaspuns {
    int status;
    const char* corp;
    bool conectat;
    const char* stare;
};

class RaspunsEu : public VerificaContul, public ::testing::WithParamInterface<CazRaspuns> {};

TEST_P(RaspunsEu, StareaDupaCod) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    defectPeEu({{QStringLiteral("status"), GetParam().status}, {QStringLiteral("corp"), QString::fromUtf8(GetParam().corp)}});
    const auto& s = verifica();
    EXPECT_EQ(s.conectat(), GetParam().conectat);
    EXPECT_EQ(s.stare(), QString::fromUtf8(GetParam().stare));
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value(), GetParam().status != 401);
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, RaspunsEu,
    ::testing::Values(CazRaspuns{200, R"({"dispozitiv": {"nume": ""}})", true, "Conectat"},
                      CazRaspuns{200, R"({"dispozitiv": "Linux"})", true, "Conectat"},
                      CazRaspuns{200, R"({"dispozitiv": {"nume": 7}})", true, "Conectat · 7"},
                      CazRaspuns{200, "nu e json", true, "Conectat"},
                      CazRaspuns{200, R"([{"dispozitiv": {"nume": "x"}}])", true, "Conectat"},
                      CazRaspuns{500, "{}", true, "Conectat"}, CazRaspuns{403, "{}", true, "Conectat"},
                      CazRaspuns{401, "{}", false, "Neconectat"}));

TEST_F(VerificaContul, FaraRaspunsRamaneConectatFaraInternet) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    defectPeEu({{QStringLiteral("deconectare"), true}, {QStringLiteral("de"), -1}});
    const auto& s = verifica();
    EXPECT_TRUE(s.conectat());
    EXPECT_EQ(s.stare(), QStringLiteral("Fără internet — chatul revine singur când se reface legătura"));
}

} // namespace
