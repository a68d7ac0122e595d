#include "Platforma/linux/NotificariDBus.h"
#include "App/Delegat.h"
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

namespace {

// The recording notification server of the tests, on this session's bus.
class ServerNotificari : public ::testing::Test {
protected:
    void SetUp() override {
        server.start(QStringLiteral(KOLVI_SERVER_NOTIFICARI), {});
        ASSERT_TRUE(server.waitForReadyRead(5000)) << server.readAllStandardError().toStdString();
        ASSERT_EQ(server.readLine().trimmed(), QByteArray("gata"));
        Platforma::instaleaza(
            {.ceas = {}, .notificari = backend, .instanta = std::make_shared<InstantaFalsa>()});
    }

    void TearDown() override {
        server.kill();
        server.waitForFinished();
    }

    QJsonArray active() {
        QDBusInterface proba(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/proba"),
                             QStringLiteral("ro.kolvi.Proba"));
        QDBusReply<QString> r = proba.call(QStringLiteral("Stare"));
        return QJsonDocument::fromJson(r.value().toUtf8()).array();
    }

    void apasa(qint64 id) {
        QDBusInterface proba(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/proba"),
                             QStringLiteral("ro.kolvi.Proba"));
        proba.call(QStringLiteral("Apasa"), static_cast<uint>(id));
    }

    QJsonObject cuCorpul(const QString& corp) {
        for (const auto& v : active())
            if (v.toObject().value(QStringLiteral("corp")).toString() == corp)
                return v.toObject();
        return {};
    }

    MediuProba mediu;
    QProcess server;
    std::shared_ptr<Platforma::Linux::NotificariDBus> backend =
        std::make_shared<Platforma::Linux::NotificariDBus>();
};

TEST_F(ServerNotificari, AceeasiConversatieInlocuiesteIarZeroNiciodata) {
    Delegat::notificare(QStringLiteral("Răspunsul e gata"), QStringLiteral("primul"), 7);
    Delegat::notificare(QStringLiteral("Răspunsul e gata"), QStringLiteral("al doilea"), 7);
    Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("anunt"), 0);
    Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("anunt"), 0);
    Delegat::notificare(QStringLiteral("Răspunsul e gata"), QStringLiteral("alta"), 8);
    ASSERT_TRUE(asteaptaPana([&] {
        return active().size() == 4 && !cuCorpul(QStringLiteral("al doilea")).isEmpty();
    })) << QJsonDocument(active()).toJson().toStdString();
    const QJsonObject r = cuCorpul(QStringLiteral("al doilea"));
    EXPECT_EQ(r.value(QStringLiteral("titlu")).toString(), QStringLiteral("Răspunsul e gata"));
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
    ASSERT_TRUE(asteaptaPana([&] { return active().size() == 2; }));
    apasa(cuCorpul(QStringLiteral("r")).value(QStringLiteral("id")).toInteger());
    ASSERT_TRUE(asteaptaPana([&] { return apasate.size() == 1; }));
    EXPECT_EQ(apasate[0][0].toInt(), 12);
    apasa(cuCorpul(QStringLiteral("a")).value(QStringLiteral("id")).toInteger());
    ASSERT_TRUE(asteaptaPana([&] { return apasate.size() == 2; }));
    EXPECT_EQ(apasate[1][0].toInt(), 0);
    apasa(9999); // somebody else's notification
    asteaptaPana([] { return false; }, 200);
    EXPECT_EQ(apasate.size(), 2);
}

TEST_F(ServerNotificari, SePosteazaSiDinAltFir) {
    std::thread fir([] { Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("din fir"), 3); });
    fir.join();
    ASSERT_TRUE(asteaptaPana([&] { return !cuCorpul(QStringLiteral("din fir")).isEmpty(); }));
}

} // namespace
