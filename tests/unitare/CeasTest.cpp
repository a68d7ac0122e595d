/*
 * Checks that a coroutine sleeping on the test clock wakes only when the test advances time, and
 * that a sleep on the real clock completes while QCoro::waitFor runs the event loop.
 */
#include "CeasProba.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<> doiPasi(Platforma::Ceas& ceas, std::vector<QDateTime>& treziri) {
    co_await ceas.dormi(5s);
    treziri.push_back(ceas.acum());
    co_await ceas.dormi(10s);
    treziri.push_back(ceas.acum());
}

TEST(CeasProba, SomnurileSeTreziseDoarCandTimpulTrece) {
    CeasProba ceas;
    const QDateTime start = ceas.acum();
    std::vector<QDateTime> treziri;
    auto sarcina = doiPasi(ceas, treziri);
    EXPECT_EQ(ceas.dorm(), 1);
    ceas.avanseaza(4999ms);
    EXPECT_TRUE(treziri.empty());
    // 4999 ms + 1 ms lands exactly on the 5 s deadline, which must already wake the coroutine; it
    // then starts its 10 s sleep, due at 15 s.
    ceas.avanseaza(1ms);
    ASSERT_EQ(treziri.size(), 1u);
    EXPECT_EQ(treziri[0], start.addSecs(5));
    ceas.avanseaza(10s);
    ASSERT_EQ(treziri.size(), 2u);
    EXPECT_EQ(ceas.somnuri(), (std::vector<std::chrono::milliseconds>{5s, 10s}));
    EXPECT_EQ(ceas.dorm(), 0);
}

QCoro::Task<> dormiSiMarcheaza(Platforma::Ceas& ceas, bool& gata) {
    co_await ceas.dormi(1ms);
    gata = true;
}

TEST(CeasReal, DormiTrecePrinBuclaDeEvenimente) {
    auto ceas = Platforma::ceasReal();
    bool gata = false;
    QCoro::waitFor(dormiSiMarcheaza(*ceas, gata));
    EXPECT_TRUE(gata);
}

} // namespace
