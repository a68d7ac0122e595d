/*
 * Posts notifications through the D-Bus backend to a recording server run as a separate process,
 * then asks that server what it holds. A post goes from `Delegat::notificare` to the installed
 * backend and over the session bus; a simulated click comes back the other way as the backend's
 * `apasata` signal. Since delivery is asynchronous, the tests poll the server's state until it
 * matches before they check details. The server has to report that it is ready before anything is
 * posted. One test puts the announcement pacing in front of the same path, driven by a test clock.
 */
#include "Platforma/linux/NotificariDBus.h"
#include "App/Delegat.h"
#include "App/RitmAnunturi.h"
#include "CeasProba.h"
#include "Falsuri.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// The recording notification server of the tests, on this session's bus.
class ServerNotificari : public ::testing::Test {
protected:
    // The server prints "gata" once it is ready; posting earlier could find nobody on the bus.
    // `argumenteServer` is read here, so a derived fixture has to fill it in its constructor.
    void SetUp() override {
        server.start(QStringLiteral(KOLVI_SERVER_NOTIFICARI), argumenteServer);
        ASSERT_TRUE(server.waitForReadyRead(5000)) << server.readAllStandardError().toStdString();
        ASSERT_EQ(server.readLine().trimmed(), QByteArray("gata"));
        Platforma::instaleaza(
            {.ceas = {}, .notificari = backend, .instanta = std::make_shared<InstantaFalsa>()});
    }

    void TearDown() override {
        server.kill();
        server.waitForFinished();
    }

    // The state travels as JSON text. A failed call gives an empty string and so an empty array,
    // which a polling caller sees as "not there yet".
    QJsonArray active() {
        QDBusInterface proba(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/proba"),
                             QStringLiteral("ro.kolvi.Proba"));
        QDBusReply<QString> r = proba.call(QStringLiteral("Stare"));
        return QJsonDocument::fromJson(r.value().toUtf8()).array();
    }

    // Notification ids are unsigned 32-bit numbers on the bus, hence the cast: the argument's type
    // is part of the call.
    void apasa(qint64 id) {
        QDBusInterface proba(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/proba"),
                             QStringLiteral("ro.kolvi.Proba"));
        proba.call(QStringLiteral("Apasa"), static_cast<uint>(id));
    }

    // Returns the first notification with exactly this body, or an empty object, so `isEmpty()` on
    // the result means that none is showing.
    QJsonObject cuCorpul(const QString& corp) {
        for (const auto& v : active())
            if (v.toObject().value(QStringLiteral("corp")).toString() == corp)
                return v.toObject();
        return {};
    }

    MediuProba mediu;
    QStringList argumenteServer;
    QProcess server;
    std::shared_ptr<Platforma::Linux::NotificariDBus> backend =
        std::make_shared<Platforma::Linux::NotificariDBus>();
};

// Five posts leave four notifications: the two for conversation 7 share one, the two with 0 stay
// apart although their texts are equal, and conversation 8 has its own.
TEST_F(ServerNotificari, AceeasiConversatieInlocuiesteIarZeroNiciodata) {
    Delegat::notificare(QStringLiteral("Răspunsul e gata"), QStringLiteral("primul"), 7);
    Delegat::notificare(QStringLiteral("Răspunsul e gata"), QStringLiteral("al doilea"), 7);
    Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("anunt"), 0);
    Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("anunt"), 0);
    Delegat::notificare(QStringLiteral("Răspunsul e gata"), QStringLiteral("alta"), 8);
    // The count alone is not enough: it could reach 4 while the first text of conversation 7 was
    // still showing, so the wait also asks for the replacement.
    ASSERT_TRUE(asteaptaPana([&] {
        return active().size() == 4 && !cuCorpul(QStringLiteral("al doilea")).isEmpty();
    })) << QJsonDocument(active()).toJson().toStdString();
    const QJsonObject r = cuCorpul(QStringLiteral("al doilea"));
    EXPECT_EQ(r.value(QStringLiteral("titlu")).toString(), QStringLiteral("Răspunsul e gata"));
    // Two posts under one id: the server saw a replacement, not a removal followed by a new
    // notification.
    EXPECT_EQ(r.value(QStringLiteral("postari")).toInt(), 2);
    EXPECT_EQ(r.value(QStringLiteral("aplicatie")).toString(), QStringLiteral("Kolvi-ai"));
    EXPECT_TRUE(cuCorpul(QStringLiteral("primul")).isEmpty());

    // Later, with the first answer long known, the conversation still replaces its own.
    Delegat::notificare(QStringLiteral("Răspunsul e gata"), QStringLiteral("al treilea"), 7);
    ASSERT_TRUE(asteaptaPana([&] { return !cuCorpul(QStringLiteral("al treilea")).isEmpty(); }));
    EXPECT_EQ(active().size(), 4);
}

TEST_F(ServerNotificari, ClicDaConversatia) {
    QSignalSpy apasate(backend.get(), &Platforma::Notificari::apasata);
    Delegat::notificare(QStringLiteral("Răspunsul e gata"), QStringLiteral("r"), 12);
    Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("a"), 0);
    // Both have to be on the server before their ids can be looked up by body.
    ASSERT_TRUE(asteaptaPana([&] { return active().size() == 2; }));
    apasa(cuCorpul(QStringLiteral("r")).value(QStringLiteral("id")).toInteger());
    ASSERT_TRUE(asteaptaPana([&] { return apasate.size() == 1; }));
    EXPECT_EQ(apasate[0][0].toInt(), 12);
    apasa(cuCorpul(QStringLiteral("a")).value(QStringLiteral("id")).toInteger());
    ASSERT_TRUE(asteaptaPana([&] { return apasate.size() == 2; }));
    // A click on an announcement without a conversation is still reported, with 0.
    EXPECT_EQ(apasate[1][0].toInt(), 0);
    apasa(9999); // somebody else's notification
    asteaptaPana([] { return false; }, 200);
    EXPECT_EQ(apasate.size(), 2);
}

// The posting thread runs no event loop and has ended before the wait begins, so delivery must not
// depend on it.
TEST_F(ServerNotificari, SePosteazaSiDinAltFir) {
    std::thread fir([] { Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("din fir"), 3); });
    fir.join();
    ASSERT_TRUE(asteaptaPana([&] { return !cuCorpul(QStringLiteral("din fir")).isEmpty(); }));
}

// Announcements faster than the pace reach the screen merged, none lost, each conversation's
// answer in its own notification.
TEST_F(ServerNotificari, AnunturileDeseAjungToatePeEcran) {
    // Installed again with a clock the test moves by hand, keeping the same backend, so the pacing
    // can be tested without real waiting.
    auto ceas = std::make_shared<CeasProba>();
    Platforma::instaleaza(
        {.ceas = ceas, .notificari = backend, .instanta = std::make_shared<InstantaFalsa>()});
    RitmAnunturi ritm{
        [](const RitmAnunturi::Anunt& a) { Delegat::notificare(a.titlu, a.corp, a.conversatie); }};
    const auto citit = [](int i) {
        return QStringLiteral("La cererea ta din chat, Kolvi-ai a citit „plan%1.dwg”.").arg(i);
    };
    // Odd rounds answer in conversation 6 and even ones in 5, so the last answers to stand are r7
    // in 6 and r8 in 5.
    for (int i = 1; i <= 8; ++i) {
        ritm.anunta({QStringLiteral("Kolvi-ai"), citit(i), 0});
        ritm.anunta({QStringLiteral("Răspunsul e gata"), QStringLiteral("r%1").arg(i), 5 + i % 2});
    }
    // Releases what the pacing has held back since the first announcements.
    ceas->avanseaza(4s);
    QStringList adunate;
    for (int i = 2; i <= 6; ++i)
        adunate << citit(i);
    // Of the eight reading announcements the first is shown alone, 2 to 6 are listed line by line,
    // and 7 and 8 become the "2" at the end: 1 + 5 + 2 = 8. With r7 and r8 that makes four
    // notifications.
    const QString corpAdunat = adunate.join(u'\n') + QStringLiteral("\n… și încă 2");
    ASSERT_TRUE(asteaptaPana([&] { return active().size() == 4 && !cuCorpul(corpAdunat).isEmpty(); }))
        << QJsonDocument(active()).toJson().toStdString();
    EXPECT_FALSE(cuCorpul(citit(1)).isEmpty());
    EXPECT_FALSE(cuCorpul(QStringLiteral("r7")).isEmpty());
    EXPECT_FALSE(cuCorpul(QStringLiteral("r8")).isEmpty());
}

// The body is plain text: a server that reads markup in it gets it escaped, one that does not
// gets it as it is; the title is never markup.
struct CazMarkup {
    const char* nume;
    QStringList argumente;
    const char* corp;
};

class Markup : public ServerNotificari, public ::testing::WithParamInterface<CazMarkup> {
protected:
    // Set in the constructor because the base `SetUp` starts the server with these arguments;
    // later would have no effect.
    Markup() { argumenteServer = GetParam().argumente; }
};

TEST_P(Markup, CorpulAjungeCaText) {
    Delegat::notificare(QStringLiteral("<i>t</i> & s"), QStringLiteral("<b>x</b> & y"), 3);
    ASSERT_TRUE(asteaptaPana([&] { return active().size() == 1; }));
    const QJsonObject n = active().first().toObject();
    EXPECT_EQ(n.value(QStringLiteral("corp")).toString(), QString::fromUtf8(GetParam().corp));
    EXPECT_EQ(n.value(QStringLiteral("titlu")).toString(), QStringLiteral("<i>t</i> & s"));
}

// In the escaped case every sign is escaped exactly once: had `&` been replaced after `<`, the
// body would read `&amp;lt;b`.
INSTANTIATE_TEST_SUITE_P(Tabel, Markup,
                         ::testing::Values(CazMarkup{"CitesteMarkup",
                                                     {QStringLiteral("--markup")},
                                                     "&lt;b&gt;x&lt;/b&gt; &amp; y"},
                                           CazMarkup{"FaraMarkup", {}, "<b>x</b> & y"}),
                         [](const auto& info) { return std::string(info.param.nume); });

} // namespace
