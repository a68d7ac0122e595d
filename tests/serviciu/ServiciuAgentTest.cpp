// The agent's long poll, injected faults and the service process itself.
#include "ProcesServiciu.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// Runs the local service as a real child process and checks it from outside: the agent's long
// poll, planted faults, signals and command-line errors. A fixture test calls porneste first,
// which starts the process with a chosen poll wait and leaves a device token in jeton for the
// requests that follow. The tests then steer the service through its control calls (queued
// commands, revocations, faults) and read its side from raspunsuri and the log. The later tests
// skip this fixture because they need their own environment, arguments or a second process.
class ServiciuAgent : public ::testing::Test {
protected:
    // Called by each test instead of SetUp, since the poll wait differs from test to test. The
    // ASSERT macros compile only in a function returning void, so the token goes into a member
    // rather than being returned.
    void porneste(int asteptareMs) {
        ASSERT_TRUE(s.porneste({QStringLiteral("--asteptare-ms"), QString::number(asteptareMs)}));
        jeton = s.jeton();
        ASSERT_FALSE(jeton.isEmpty());
    }

    // Returns only once the answer is in, so with an empty queue it blocks for about the wait
    // given to porneste.
    RaspunsHttp interogheaza(const QJsonObject& stare = {}) {
        return s.post(QStringLiteral("/mobil/agent/asteapta"), stare, jeton);
    }

    // Leaves the poll open so the test can act while the service holds it. The reply moves on only
    // while Qt events are processed, and the caller has to release it with deleteLater.
    QNetworkReply* interogheazaAsincron(const QJsonObject& stare = {}) {
        QNetworkRequest r(s.adresa(QStringLiteral("/mobil/agent/asteapta")));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        r.setRawHeader("Authorization", "Bearer " + jeton.toUtf8());
        return s.retea().post(r, QJsonDocument(stare).toJson(QJsonDocument::Compact));
    }

    // The service holds `cate` polls (their snapshots are recorded as they arrive).
    bool interogariSosite(int cate = 1) {
        // Tests wait here before they queue a command, revoke or send a signal. Without it the
        // action could overtake the poll, which would then be answered on arrival and never be
        // woken while held.
        return asteaptaPana(
            [&] { return s.raspunsuri().value(QStringLiteral("stari")).toArray().size() >= cate; });
    }

    // A request written by hand on its own connection, which the test may cut at any moment.
    std::unique_ptr<QTcpSocket> trimiteBrut(const QByteArray& metoda, const QString& cale,
                                            const QByteArray& corp = {}, const QString& cuJeton = {}) {
        auto soclu = std::make_unique<QTcpSocket>();
        soclu->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(s.port()));
        // EXPECT and not ASSERT, because this function returns a value and ASSERT would not
        // compile in it.
        EXPECT_TRUE(soclu->waitForConnected(5000));
        // "Connection: close" asks the service to hang up after answering, and citesteTot relies
        // on that to know the answer is complete. Content-Length counts bytes and is 0 for the GET
        // requests sent without a body.
        QByteArray cerere = metoda + ' ' + cale.toUtf8() +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                            "Content-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(corp.size()) + "\r\n";
        // An empty token leaves the whole header out, so the request goes unauthenticated.
        if (!cuJeton.isEmpty())
            cerere += "Authorization: Bearer " + cuJeton.toUtf8() + "\r\n";
        // The extra line break is the blank line that ends the HTTP headers; the body follows it
        // directly.
        soclu->write(cerere + "\r\n" + corp);
        EXPECT_TRUE(soclu->waitForBytesWritten(5000));
        return soclu;
    }

    // Everything received until the service closes the connection, or `ms` pass.
    static QByteArray citesteTot(QTcpSocket& soclu, int ms = 5000) {
        // One limit for the whole read. The waits below last at most 20 ms each, so the limit is
        // checked often even when nothing arrives.
        QDeadlineTimer termen(ms);
        QByteArray primit;
        while (!termen.hasExpired() && soclu.state() == QAbstractSocket::ConnectedState) {
            soclu.waitForReadyRead(20);
            primit += soclu.readAll();
        }
        // The connection may close while bytes are still buffered, or before the loop first runs,
        // so what is left is collected once more.
        return primit + soclu.readAll();
    }

    ProcesServiciu s;
    QString jeton;
};

// The "argumente" key is present even when no arguments are given, as an empty object, so the
// comparisons below also require the service to hand that empty object back.
QJsonObject comanda(const QString& id, const QString& fel, const QJsonObject& argumente = {}) {
    return {
        {QStringLiteral("id"), id}, {QStringLiteral("fel"), fel}, {QStringLiteral("argumente"), argumente}};
}

// --- the long poll ---

TEST_F(ServiciuAgent, InterogareaFaraComenziAsteaptaApoiDaListaGoala) {
    porneste(300);
    const QJsonObject stare{{QStringLiteral("versiune"), QStringLiteral("0.1.0")},
                            {QStringLiteral("permise"), true},
                            {QStringLiteral("programe"), QJsonArray()}};
    // Started before the request, so the measured time covers the full wait. The lower bound is
    // 280 and not 300 to leave room for timer rounding; the upper one only catches a poll that
    // hangs.
    QElapsedTimer ceas;
    ceas.start();
    const RaspunsHttp r = interogheaza(stare);
    EXPECT_GE(ceas.elapsed(), 280);
    EXPECT_LT(ceas.elapsed(), 5000);
    ASSERT_EQ(r.status, 200);
    // Compares whole objects: an extra key beside the empty list would fail here.
    EXPECT_EQ(r.json(), (QJsonObject{{QStringLiteral("comenzi"), QJsonArray()}}));
    // One poll leaves exactly one snapshot, stored with the same keys and values it was sent with.
    EXPECT_EQ(s.raspunsuri().value(QStringLiteral("stari")).toArray(), QJsonArray{stare});
}

TEST_F(ServiciuAgent, ComenzileDinCoadaVinToateLaPrimaInterogareInOrdine) {
    // The wait is four times the 5000 ms limit below, so an answer within the limit can only mean
    // that the poll did not wait for its own timeout.
    porneste(20000);
    const QJsonObject c1 =
        comanda(QStringLiteral("1"), QStringLiteral("porneste"),
                {{QStringLiteral("fel"), QStringLiteral("archicad")}, {QStringLiteral("an"), 27}});
    const QJsonObject c2 = comanda(QStringLiteral("2"), QStringLiteral("ecran"));
    // Passed through as given, even what the program must tolerate.
    const QJsonObject c3{{QStringLiteral("id"), 3},
                         {QStringLiteral("argumente"), QStringLiteral("nu e obiect")}};
    // The control call takes an array or a single object. Two commands and then one make the count
    // of 3 checked below, and c1, c2, c3 is the order expected in the answer.
    ASSERT_TRUE(s.comanda(QJsonArray{c1, c2}));
    ASSERT_TRUE(s.comanda(c3));
    EXPECT_EQ(s.raspunsuri().value(QStringLiteral("comenzi_in_coada")).toInt(), 3);

    QElapsedTimer ceas;
    ceas.start();
    const RaspunsHttp r = interogheaza();
    EXPECT_LT(ceas.elapsed(), 5000);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().value(QStringLiteral("comenzi")).toArray(), (QJsonArray{c1, c2, c3}));
    // Delivery takes the commands out of the queue, so a later poll would not receive them again.
    EXPECT_EQ(s.raspunsuri().value(QStringLiteral("comenzi_in_coada")).toInt(), 0);
}

TEST_F(ServiciuAgent, OComandaPusaInTimpulAsteptariiTrezesteInterogarea) {
    porneste(20000);
    QNetworkReply* r = interogheazaAsincron();
    // The poll must already be held here. If the command came first, this would only repeat the
    // previous test.
    ASSERT_TRUE(interogariSosite());
    QElapsedTimer ceas;
    ceas.start();
    const QJsonObject c = comanda(QStringLiteral("a1"), QStringLiteral("anunta"));
    ASSERT_TRUE(s.comanda(c));
    ASSERT_TRUE(asteaptaPana([&] { return r->isFinished(); }, 5000));
    EXPECT_LT(ceas.elapsed(), 5000);
    EXPECT_EQ(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(QJsonDocument::fromJson(r->readAll()).object().value(QStringLiteral("comenzi")).toArray(),
              QJsonArray{c});
    r->deleteLater();
}

// A command must not be lost to a client that has gone. The first poll is cut while held, the
// command is queued afterwards, and the next poll has to receive it; had the dead one taken it,
// this poll would wait 20 seconds and come back empty.
TEST_F(ServiciuAgent, OInterogareAbandonataNuIaComenzile) {
    porneste(20000);
    auto abandonata = trimiteBrut("POST", QStringLiteral("/mobil/agent/asteapta"), "{}", jeton);
    ASSERT_TRUE(interogariSosite());
    // abort drops the connection at once, without an orderly close.
    abandonata->abort();
    const QJsonObject c = comanda(QStringLiteral("p1"), QStringLiteral("inchide"));
    ASSERT_TRUE(s.comanda(c));
    const RaspunsHttp r = interogheaza();
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().value(QStringLiteral("comenzi")).toArray(), QJsonArray{c});
}

TEST_F(ServiciuAgent, RevocareaInchideInterogareaCu401) {
    porneste(20000);
    QNetworkReply* r = interogheazaAsincron();
    ASSERT_TRUE(interogariSosite());
    ASSERT_TRUE(s.revoca(jeton));
    // The poll could stay open for 20 seconds, so finishing within 5 shows that the revocation
    // itself ended it.
    ASSERT_TRUE(asteaptaPana([&] { return r->isFinished(); }, 5000));
    EXPECT_EQ(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    r->deleteLater();
}

// A stop must not wait for held polls or cut them off. The client gets the ordinary empty list
// although its 60 seconds have not passed, and both the answer and the process exit have to fit in
// 3 seconds.
TEST_F(ServiciuAgent, OprireaElibereazaInterogareaSiIeseCu0) {
    porneste(60000);
    auto interogare = trimiteBrut("POST", QStringLiteral("/mobil/agent/asteapta"), "{}", jeton);
    ASSERT_TRUE(interogariSosite());
    QElapsedTimer ceas;
    ceas.start();
    ::kill(static_cast<pid_t>(s.proces().processId()), SIGTERM);
    const QByteArray raspuns = citesteTot(*interogare);
    EXPECT_TRUE(raspuns.startsWith("HTTP/1.1 200")) << raspuns.toStdString();
    EXPECT_TRUE(raspuns.endsWith("{\"comenzi\":[]}")) << raspuns.toStdString();
    EXPECT_EQ(s.opreste(), 0);
    EXPECT_LT(ceas.elapsed(), 3000);
}

// --- faults ---

TEST_F(ServiciuAgent, DefecteleCuStatusSeAplicaDeNOriApoiServiciulRevine) {
    porneste(0);
    // One planted fault, the request that meets it and the answer expected while it lasts. With
    // cuJeton false no token is sent, so in the last case a 500 followed by a 401 shows that the
    // fault is applied ahead of the token check.
    struct Caz {
        const char* nume;
        QJsonObject defect;
        QByteArray metoda;
        bool cuJeton;
        QByteArray corp;  // the fault's body
        QByteArray tip;   // its content type
        int statusNormal; // once the fault is spent
    };
    const Caz cazuri[] = {
        {"503 cu mesaj",
         {{QStringLiteral("cale"), QStringLiteral("/mobil/eu")},
          {QStringLiteral("status"), 503},
          {QStringLiteral("corp"), QJsonObject{{QStringLiteral("mesaj"), QStringLiteral("Mentenanță.")}}},
          {QStringLiteral("de"), 2}},
         "GET",
         true,
         QByteArray("{\"mesaj\":\"Mentenanță.\"}"),
         "application/json",
         200},
        {"200 cu un corp care nu e JSON",
         {{QStringLiteral("cale"), QStringLiteral("/desktop/catalog.json")},
          {QStringLiteral("status"), 200},
          {QStringLiteral("corp"), QStringLiteral("nu e json")}},
         "GET",
         false,
         "nu e json",
         "text/plain",
         200},
        {"401 inaintea verificarii jetonului",
         {{QStringLiteral("cale"), QStringLiteral("/mobil/agent/raspuns")},
          {QStringLiteral("status"), 401},
          {QStringLiteral("corp"), QJsonObject{{QStringLiteral("mesaj"), QStringLiteral("Refuzat.")}}},
          {QStringLiteral("de"), 1}},
         "POST",
         true,
         "{\"mesaj\":\"Refuzat.\"}",
         "application/json",
         200},
        {"500 fara corp, chiar si fara jeton",
         {{QStringLiteral("cale"), QStringLiteral("/mobil/bilet-cheie")},
          {QStringLiteral("status"), 500},
          {QStringLiteral("de"), 3}},
         "POST",
         false,
         "",
         "",
         401},
    };
    for (const Caz& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        ASSERT_TRUE(s.defect(caz.defect));
        const QString cale = caz.defect.value(QStringLiteral("cale")).toString();
        QList<QPair<QByteArray, QByteArray>> antete;
        if (caz.cuJeton)
            antete.append({"Authorization", "Bearer " + jeton.toUtf8()});
        // A fault without "de" counts as one use. With "de" 2, requests 0 and 1 get the fault and
        // the one after the loop gets the normal answer.
        const int de = caz.defect.value(QStringLiteral("de")).toInt(1);
        for (int i = 0; i < de; ++i) {
            const RaspunsHttp r =
                s.cerere(caz.metoda, cale, caz.metoda == "POST" ? "{}" : QByteArray(), antete);
            EXPECT_EQ(r.status, caz.defect.value(QStringLiteral("status")).toInt()) << i;
            EXPECT_EQ(r.corp, caz.corp) << i;
            // An empty type means the fault has no body, so there is no type to compare. The
            // prefix match allows parameters such as a charset after it.
            if (!caz.tip.isEmpty()) {
                EXPECT_TRUE(r.antet("Content-Type").startsWith(caz.tip))
                    << r.antet("Content-Type").toStdString();
            }
        }
        // Faults are listed under their path, and a spent one has to leave the list.
        EXPECT_FALSE(s.raspunsuri().value(QStringLiteral("defecte")).toObject().contains(cale));
        const RaspunsHttp dupa =
            s.cerere(caz.metoda, cale, caz.metoda == "POST" ? "{}" : QByteArray(), antete);
        EXPECT_EQ(dupa.status, caz.statusNormal);
        // The status alone is not enough: in the second case the fault and the normal answer are
        // both 200, and only the body tells them apart.
        EXPECT_NE(dupa.corp, caz.corp);
    }
}

TEST_F(ServiciuAgent, IntarziereaAmanaRaspunsulObisnuitSauPeCelDefect) {
    porneste(0);
    struct Caz {
        const char* nume;
        int status; // 0: the normal answer after the delay
        int asteptat;
    };
    const Caz cazuri[] = {{"raspunsul obisnuit", 0, 200}, {"impreuna cu un status", 504, 504}};
    for (const Caz& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        // No "de" is given, so the delay applies to a single request.
        QJsonObject defect{{QStringLiteral("cale"), QStringLiteral("/mobil/eu")},
                           {QStringLiteral("intarziere_ms"), 600}};
        // Leaving the key out, rather than sending 0, is what asks for the normal answer after the
        // delay.
        if (caz.status)
            defect.insert(QStringLiteral("status"), caz.status);
        ASSERT_TRUE(s.defect(defect));
        QElapsedTimer ceas;
        ceas.start();
        const RaspunsHttp intarziat = s.get(QStringLiteral("/mobil/eu"), jeton);
        EXPECT_GE(ceas.elapsed(), 580);
        EXPECT_EQ(intarziat.status, caz.asteptat);
        ceas.restart();
        const RaspunsHttp urmator = s.get(QStringLiteral("/mobil/eu"), jeton);
        // Below the 600 ms delay, so the second request cannot have been delayed as well.
        EXPECT_LT(ceas.elapsed(), 500);
        EXPECT_EQ(urmator.status, 200);
        EXPECT_TRUE(urmator.json().contains(QStringLiteral("dispozitiv")));
    }
}

TEST_F(ServiciuAgent, DeconectareaTaieLegaturaFaraRaspunsDeNOri) {
    porneste(0);
    ASSERT_TRUE(s.defect({{QStringLiteral("cale"), QStringLiteral("/mobil/eu")},
                          {QStringLiteral("deconectare"), true},
                          {QStringLiteral("de"), 2}}));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // One connection and one request per turn, so each turn uses up exactly one of the two
        // planned cuts.
        auto soclu = trimiteBrut("GET", QStringLiteral("/mobil/eu"), {}, jeton);
        QElapsedTimer ceas;
        ceas.start();
        // Not even a status line may arrive. citesteTot also returns nothing when its 5000 ms run
        // out, which is why the time is checked as well.
        EXPECT_EQ(citesteTot(*soclu), QByteArray());
        EXPECT_LT(ceas.elapsed(), 4000) << "closed, not timed out";
    }
    auto soclu = trimiteBrut("GET", QStringLiteral("/mobil/eu"), {}, jeton);
    EXPECT_TRUE(citesteTot(*soclu).startsWith("HTTP/1.1 200"));
    // The log reaches the test separately from the answers and may lag behind them. Waiting for
    // all three lines, two cut and one answered, makes the exact count below meaningful.
    ASSERT_TRUE(asteaptaPana([&] { return s.jurnal().count(QStringLiteral("GET /mobil/eu")) == 3; }));
    EXPECT_EQ(s.jurnal().count(QStringLiteral("serviciu-local: GET /mobil/eu deconectat\n")), 2);
}

TEST_F(ServiciuAgent, DefectulPermanentTinePanaLaStergereIarCelGresitEsteRefuzat) {
    porneste(0);
    // -1 marks a fault that is never used up; it stays listed as -1 however many requests meet it.
    ASSERT_TRUE(s.defect({{QStringLiteral("cale"), QStringLiteral("/mobil/eu")},
                          {QStringLiteral("status"), 503},
                          {QStringLiteral("de"), -1}}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.get(QStringLiteral("/mobil/eu"), jeton).status, 503) << i;
    EXPECT_EQ(s.raspunsuri().value(QStringLiteral("defecte")).toObject(),
              (QJsonObject{{QStringLiteral("/mobil/eu"), -1}}));
    // A count of 0 removes the fault on that path and needs no status or other effect beside it.
    ASSERT_TRUE(s.defect({{QStringLiteral("cale"), QStringLiteral("/mobil/eu")}, {QStringLiteral("de"), 0}}));
    EXPECT_EQ(s.get(QStringLiteral("/mobil/eu"), jeton).status, 200);
    EXPECT_TRUE(s.raspunsuri().value(QStringLiteral("defecte")).toObject().isEmpty());

    // Each entry breaks one rule: no path at all, a path without its leading slash, a status
    // outside the HTTP range, a path with no effect, a negative delay, and a count below -1.
    const QJsonObject gresite[] = {
        {},
        {{QStringLiteral("cale"), QStringLiteral("mobil/eu")}, {QStringLiteral("status"), 503}},
        {{QStringLiteral("cale"), QStringLiteral("/mobil/eu")}, {QStringLiteral("status"), 42}},
        {{QStringLiteral("cale"), QStringLiteral("/mobil/eu")}},
        {{QStringLiteral("cale"), QStringLiteral("/mobil/eu")}, {QStringLiteral("intarziere_ms"), -1}},
        {{QStringLiteral("cale"), QStringLiteral("/mobil/eu")},
         {QStringLiteral("status"), 503},
         {QStringLiteral("de"), -2}},
    };
    for (const QJsonObject& d : gresite) {
        SCOPED_TRACE(QJsonDocument(d).toJson(QJsonDocument::Compact).toStdString());
        // Posted directly instead of through s.defect, because the refusal's status and message
        // are what is being checked.
        const RaspunsHttp r = s.post(QStringLiteral("/control/defect"), d);
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.json().value(QStringLiteral("mesaj")).toString().isEmpty());
    }
    // The refused faults must leave the path working normally.
    EXPECT_EQ(s.get(QStringLiteral("/mobil/eu"), jeton).status, 200);
}

// --- the process ---

class ServiciuProces : public ::testing::TestWithParam<int> {};

TEST_P(ServiciuProces, SemnalulOpresteCuratSiStergePachetele) {
    // Declared before the process object and therefore destroyed after it, so the folder outlives
    // the service that writes into it.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ProcesServiciu s;
    // Starts from the test's own environment so that only TMPDIR changes. It has to be set before
    // the start, since a running process keeps the environment it was given.
    QProcessEnvironment mediu = QProcessEnvironment::systemEnvironment();
    mediu.insert(QStringLiteral("TMPDIR"), temp.path());
    s.proces().setProcessEnvironment(mediu);
    ASSERT_TRUE(s.porneste());
    EXPECT_GT(s.port(), 0);
    const QStringList dosare = QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(dosare.size(), 1);
    EXPECT_TRUE(dosare.first().startsWith(QStringLiteral("serviciu-local-")));
    // Six packages: two years for each of three platforms, as the catalog test expects.
    EXPECT_EQ(QDir(temp.filePath(dosare.first())).entryList({QStringLiteral("*.zip")}).size(), 6);
    EXPECT_EQ(s.get(QStringLiteral("/desktop/catalog.json")).status, 200);

    ::kill(static_cast<pid_t>(s.proces().processId()), GetParam());
    // The process must end from the signal alone. Only then is opreste called, so the 0 it returns
    // is the exit code of the signal's path and not of a stop it made itself.
    ASSERT_TRUE(s.proces().waitForFinished(10000));
    EXPECT_EQ(s.opreste(), 0);
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

// Names the runs after their signals instead of 0 and 1. Such names must be unique and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Semnale, ServiciuProces, ::testing::Values(SIGTERM, SIGINT), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
});

TEST(ServiciuLinieDeComanda, ArgumenteleNepotriviteIesCu2) {
    // Among these are an option without its value, a port that is not a number, one above 65535, a
    // negative wait and an unknown option.
    const QStringList cazuri[] = {
        {QStringLiteral("--port")},
        {QStringLiteral("--port"), QStringLiteral("x")},
        {QStringLiteral("--port"), QStringLiteral("70000")},
        {QStringLiteral("--asteptare-ms"), QStringLiteral("-1")},
        {QStringLiteral("--prefix-cheie"), QString()},
        {QStringLiteral("--necunoscut")},
    };
    for (const QStringList& argumente : cazuri) {
        SCOPED_TRACE(argumente.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.start(QStringLiteral(KOLVI_SERVICIU), argumente);
        // A service that accepted the arguments would keep running, so this wait would run out and
        // fail the test.
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2);
        // The usage text belongs on standard error; standard output has to stay empty.
        EXPECT_TRUE(p.readAllStandardError().contains("utilizare:"));
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

TEST(ServiciuLinieDeComanda, PortulCerutEsteFolositIarUnulOcupatIeseCu1) {
    ProcesServiciu primul;
    ASSERT_TRUE(primul.porneste());
    // The first service chose this port itself, so the test needs no fixed number that might
    // already be taken.
    const QString port = QString::number(primul.port());

    ProcesServiciu alDoilea;
    EXPECT_FALSE(alDoilea.porneste({QStringLiteral("--port"), port}));
    // The second process must give up by itself. Its exit code 1 separates a port in use from the
    // 2 given for bad arguments.
    ASSERT_TRUE(asteaptaPana([&] { return !alDoilea.ruleaza(); }, 10000));
    EXPECT_EQ(alDoilea.opreste(), 1);
    EXPECT_TRUE(alDoilea.jurnal().contains(QStringLiteral("nu pot asculta")))
        << alDoilea.jurnal().toStdString();

    // The first service has to stop before the third can take the port; its 0 also shows that the
    // failed rival did not disturb it.
    EXPECT_EQ(primul.opreste(), 0);
    ProcesServiciu alTreilea;
    ASSERT_TRUE(alTreilea.porneste({QStringLiteral("--port"), port}));
    EXPECT_EQ(alTreilea.port(), primul.port());
    EXPECT_EQ(alTreilea.get(QStringLiteral("/")).status, 200);
}

} // namespace
