// The HTTP client against the local service and the session's real keyring.
#include "Baza/Api.h"
#include "Baza/Cheie.h"
#include "Baza/Config.h"
#include "Baza/Jurnal.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs the event loop until the task ends, so the request's network events and timers are handled
// on the test's own thread. The task is moved in and is spent afterwards.
Api::Raspuns asteapta(QCoro::Task<Api::Raspuns> sarcina) {
    return QCoro::waitFor(std::move(sarcina));
}

// A body that is not a JSON object gives an empty object, so later lookups read as missing and the
// comparison fails instead of the parsing.
QJsonObject json(const QByteArray& corp) {
    return QJsonDocument::fromJson(corp).object();
}

class Api_ : public ::testing::Test {
protected:
    // The keyring is real and outlives a test, so a token left by an earlier one is deleted here.
    // A failed ASSERT in SetUp makes gtest skip the test's body.
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        serviciu.indreaptaAcestProces();
        Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    // Takes a token the service itself issued and stores it where cuJeton will look for it. Tests
    // that need a refusal then revoke it or send another.
    QString jetonNou() {
        const QString jeton = serviciu.jeton();
        EXPECT_TRUE(Cheie::scrieDispozitiv(jeton));
        return jeton;
    }

    // Counts what the service recorded, so a test can prove that a request was never sent and not
    // merely that it failed. The path must match exactly; each comparison adds 0 or 1.
    qsizetype cereriPe(const QString& cale) {
        qsizetype n = 0;
        for (const auto& c : serviciu.cereri())
            n += c.toObject().value(QStringLiteral("cale")).toString() == cale;
        return n;
    }

    // Makes the service misbehave on one path. The "de" field says for how many requests: with 1,
    // the second request in StatusDeEroare gets its normal 200 again.
    void defect(const QJsonObject& d) { ASSERT_TRUE(serviciu.defect(d)); }

    // Joined as text, so a path may carry its own query string, as the redirect tests need.
    QUrl adresa(const QString& cale) const { return QUrl(serviciu.baza().toString() + cale); }

    MediuProba mediu;
    ProcesServiciu serviciu;
};

// The code -1 means there was no token and nothing was sent. It differs from 0, given when no
// usable answer came, and unlike most cases of 0 it writes nothing to the log.
TEST_F(Api_, FaraJetonNuSeTrimiteNimic) {
    const auto r =
        asteapta(Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30));
    EXPECT_EQ(r.cod, -1);
    EXPECT_TRUE(r.corp.isEmpty());
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/eu")), 0);
    EXPECT_EQ(jurnalScris(), QString());
}

// The blank token is stored without complaint, so it is the reading side that treats it as absent.
TEST_F(Api_, UnJetonDinSpatiiLipseste) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(QStringLiteral(" \n\t ")));
    EXPECT_EQ(
        asteapta(Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30)).cod, -1);
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/eu")), 0);
}

TEST_F(Api_, CuJetonAjungeLaServiciuCuAntetele) {
    const QString jeton = jetonNou();
    const auto r =
        asteapta(Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30));
    EXPECT_EQ(r.cod, 200);
    EXPECT_TRUE(json(r.corp).value(QStringLiteral("dispozitiv")).isObject());
    const auto cereri = serviciu.cereri();
    // The last recorded request is the one just made, and the service lists header names in lower
    // case.
    const QJsonObject antete = cereri.last().toObject().value(QStringLiteral("antete")).toObject();
    EXPECT_EQ(antete.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer ") + jeton);
    EXPECT_EQ(antete.value(QStringLiteral("user-agent")).toString(),
              QStringLiteral("KolviAi-Linux/") + Config::versiune());
}

TEST_F(Api_, Un401StergeJetonulSiAnuntaODataPeCerere) {
    // The spy is attached before any request, so no broadcast can be missed.
    QSignalSpy deconectari(&Api::vestitor(), &Api::Vestitor::kolviDeconectat);
    const QString jeton = jetonNou();
    ASSERT_TRUE(serviciu.revoca(jeton));
    // Two requests in flight before the first answer deletes the token.
    defect({{QStringLiteral("cale"), QStringLiteral("/mobil/eu")},
            {QStringLiteral("intarziere_ms"), 300},
            {QStringLiteral("de"), 2}});
    // A QCoro task starts running when it is created, so both requests take the token before
    // either is awaited. The 300 ms delay keeps the first refusal from deleting it too early.
    auto prima = Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30);
    auto a_doua = Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30);
    EXPECT_EQ(asteapta(std::move(prima)).cod, 401);
    EXPECT_EQ(asteapta(std::move(a_doua)).cod, 401);
    // Two refused requests give two broadcasts and two log lines, even though the second finds the
    // token already deleted.
    EXPECT_EQ(deconectari.size(), 2);
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv), std::nullopt);
    EXPECT_EQ(
        jurnalScris().count(QStringLiteral("] api: 401 pe /mobil/eu — calculatorul nu mai e conectat\n")), 2);

    // With the token gone the third call ends at -1 before the network, so the broadcasts and the
    // requests seen by the service both stay at 2.
    EXPECT_EQ(
        asteapta(Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30)).cod, -1);
    EXPECT_EQ(deconectari.size(), 2);
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/eu")), 2);
}

// Notes at the moment cuJeton returns whether the broadcast had already been handled. The flag for
// done is set last, so whoever sees it can rely on the other result. The flags are references and
// must outlive the coroutine.
QCoro::Task<> cuJetonPeFir(std::atomic<bool>& anuntat, std::atomic<bool>& laIntoarcere,
                           std::atomic<bool>& gata) {
    const auto r =
        co_await Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30);
    laIntoarcere = anuntat.load() && r.cod == 401;
    gata = true;
}

// The agent's thread: the broadcast reaches the main thread before cuJeton returns there.
TEST_F(Api_, Un401DinAltFirAnuntaPeFirulPrincipalInainteDeIntoarcere) {
    const QString jeton = jetonNou();
    ASSERT_TRUE(serviciu.revoca(jeton));
    std::atomic<bool> anuntat = false, anuntatLaIntoarcere = false, gata = false;
    // The handler has the broadcaster as its context object, so it runs on that object's thread,
    // and the check inside confirms that this is the main one.
    QObject::connect(&Api::vestitor(), &Api::Vestitor::kolviDeconectat, &Api::vestitor(), [&] {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        anuntat = true;
    });
    QThread fir;
    QObject context;
    // A function invoked on this object runs on the thread the object belongs to, which is how the
    // coroutine gets started on the second thread.
    context.moveToThread(&fir);
    fir.start();
    std::optional<QCoro::Task<>> sarcina;
    QMetaObject::invokeMethod(&context,
                              [&] { sarcina.emplace(cuJetonPeFir(anuntat, anuntatLaIntoarcere, gata)); });
    // The main thread has to keep handling events while it waits, or the broadcast could not be
    // delivered to it and the request would not come back.
    EXPECT_TRUE(asteaptaPana([&] { return gata.load(); }, 10000));
    EXPECT_TRUE(anuntatLaIntoarcere);
    // The thread is ended and joined before the locals that its code refers to go out of scope.
    fir.quit();
    fir.wait();
}

// Only cuJeton owns the stored token. A 401 to a call without a token, or with one passed in by
// the caller, says nothing about the stored one, so it must not delete it, broadcast or log.
TEST_F(Api_, Un401FaraJetonSauPeTrimiteNuAreEfecte) {
    QSignalSpy deconectari(&Api::vestitor(), &Api::Vestitor::kolviDeconectat);
    jetonNou();
    EXPECT_EQ(
        asteapta(Api::faraJeton(QStringLiteral("GET"), adresa(QStringLiteral("/mobil/eu")), std::nullopt))
            .cod,
        401);
    EXPECT_EQ(asteapta(Api::trimite(QStringLiteral("GET"), adresa(QStringLiteral("/mobil/eu")), std::nullopt,
                                    QStringLiteral("necunoscut"), 30, std::nullopt, {}))
                  .cod,
              401);
    EXPECT_EQ(deconectari.size(), 0);
    EXPECT_TRUE(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value());
    EXPECT_EQ(jurnalScris(), QString());
}

TEST_F(Api_, JsonulCastigaInFataOctetilorIarAnteteleSuprascriu) {
    const QJsonObject trimis{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("ș")}};
    // Both a JSON body and raw bytes are given. The echo returns the received body as base64 and
    // its headers, so the test sees what really went out.
    auto r = asteapta(Api::trimite(QStringLiteral("POST"), adresa(QStringLiteral("/control/ecou")), trimis,
                                   std::nullopt, 30, QByteArray("octeti"), {}));
    ASSERT_EQ(r.cod, 200);
    QJsonObject ecou = json(r.corp);
    EXPECT_EQ(QJsonDocument::fromJson(
                  QByteArray::fromBase64(ecou.value(QStringLiteral("base64")).toString().toLatin1()))
                  .object(),
              trimis);
    EXPECT_EQ(ecou[QStringLiteral("antete")][QStringLiteral("content-type")].toString(),
              QStringLiteral("application/json"));

    // The caller's header replaces the default that comes with a JSON body.
    r = asteapta(Api::trimite(QStringLiteral("POST"), adresa(QStringLiteral("/control/ecou")), trimis,
                              std::nullopt, 30, std::nullopt,
                              {{QStringLiteral("Content-Type"), QStringLiteral("text/plain")}}));
    ecou = json(r.corp);
    EXPECT_EQ(ecou[QStringLiteral("antete")][QStringLiteral("content-type")].toString(),
              QStringLiteral("text/plain"));

    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. It counts 7: the zero, 0xff, the space and four letters. All must come back unchanged.
    r = asteapta(Api::trimite(QStringLiteral("POST"), adresa(QStringLiteral("/control/ecou")), std::nullopt,
                              QStringLiteral("j"), 30, QByteArray("\x00\xff jpeg", 7),
                              {{QStringLiteral("Content-Type"), QStringLiteral("image/jpeg")},
                               {QStringLiteral("x-comanda"), QStringLiteral("c-1")}}));
    ecou = json(r.corp);
    EXPECT_EQ(QByteArray::fromBase64(ecou.value(QStringLiteral("base64")).toString().toLatin1()),
              QByteArray("\x00\xff jpeg", 7));
    EXPECT_EQ(ecou[QStringLiteral("antete")][QStringLiteral("content-type")].toString(),
              QStringLiteral("image/jpeg"));
    EXPECT_EQ(ecou[QStringLiteral("antete")][QStringLiteral("x-comanda")].toString(), QStringLiteral("c-1"));
    EXPECT_EQ(ecou[QStringLiteral("antete")][QStringLiteral("authorization")].toString(),
              QStringLiteral("Bearer j"));
}

// Qt copies every header onto a redirected request: a token follows a redirect only to the same origin.
TEST_F(Api_, JetonulNuUrmeazaORedirectionareSpreAltaGazda) {
    // A second service is a different origin, and its own record shows whether the redirected
    // request ever reached it.
    ProcesServiciu strain;
    ASSERT_TRUE(strain.porneste());
    // The target is itself a full address inside a query value, so it is percent-encoded to arrive
    // in one piece.
    const QUrl catreStrain = adresa(QStringLiteral("/control/redirectioneaza?spre=") +
                                    QString::fromLatin1(QUrl::toPercentEncoding(
                                        strain.adresa(QStringLiteral("/control/ecou")).toString())));
    auto r = asteapta(Api::trimite(QStringLiteral("GET"), catreStrain, std::nullopt, QStringLiteral("secret"),
                                   30, std::nullopt, {}));
    // Only the absence of success is fixed here; the proof that the token stayed home is the empty
    // record on the next line.
    EXPECT_NE(r.cod, 200);
    EXPECT_TRUE(strain.cereri().isEmpty());

    // Without a token the redirect is followed as usual.
    r = asteapta(Api::faraJeton(QStringLiteral("GET"), catreStrain, std::nullopt));
    EXPECT_EQ(r.cod, 200);
    ASSERT_EQ(strain.cereri().size(), 1);

    // To the same origin the token goes along.
    const QUrl acasa = adresa(QStringLiteral("/control/redirectioneaza?spre=%2Fcontrol%2Fecou"));
    r = asteapta(Api::trimite(QStringLiteral("GET"), acasa, std::nullopt, QStringLiteral("secret"), 30,
                              std::nullopt, {}));
    ASSERT_EQ(r.cod, 200);
    EXPECT_EQ(json(r.corp)[QStringLiteral("antete")][QStringLiteral("authorization")].toString(),
              QStringLiteral("Bearer secret"));
}

// The first answer would leave a cookie behind if the client had a jar; the echo then shows that
// the next request carries none.
TEST_F(Api_, CookiurileNuSePastreaza) {
    ASSERT_EQ(asteapta(Api::faraJeton(QStringLiteral("GET"), adresa(QStringLiteral("/control/prajitura")),
                                      std::nullopt))
                  .cod,
              200);
    const auto r = asteapta(
        Api::faraJeton(QStringLiteral("GET"), adresa(QStringLiteral("/control/ecou")), std::nullopt));
    EXPECT_FALSE(json(r.corp)[QStringLiteral("antete")].toObject().contains(QStringLiteral("cookie")));
}

struct CazStatus {
    int status;
    const char* mesaj;
};

// Joins the fixture to a parameter, so each status gets its own service, token and log.
class StatusDeEroare : public Api_, public ::testing::WithParamInterface<CazStatus> {};

// Qt names some statuses errors (400 is a "protocol" error): each is an answer like any other.
TEST_P(StatusDeEroare, TreceNeschimbatSiFaraJurnal) {
    // Without a token cuJeton would stop at -1 and the prepared status would never be asked for.
    jetonNou();
    // The message is pasted into the JSON unescaped, so those in the table must not contain quotes
    // or backslashes.
    const QString corp = QStringLiteral("{\"mesaj\":\"%1\"}").arg(QString::fromUtf8(GetParam().mesaj));
    defect({{QStringLiteral("cale"), QStringLiteral("/mobil/eu")},
            {QStringLiteral("status"), GetParam().status},
            {QStringLiteral("corp"), corp},
            {QStringLiteral("de"), 1}});
    const auto r =
        asteapta(Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30));
    EXPECT_EQ(r.cod, GetParam().status);
    EXPECT_EQ(json(r.corp).value(QStringLiteral("mesaj")).toString(), QString::fromUtf8(GetParam().mesaj));
    EXPECT_EQ(jurnalScris(), QString());
    // The following request succeeds, so the error status did not cost the stored token.
    EXPECT_EQ(
        asteapta(Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30)).cod,
        200);
}

// The status number becomes the end of the test's name, so each may appear only once in the table.
INSTANTIATE_TEST_SUITE_P(Tabel, StatusDeEroare,
                         ::testing::Values(CazStatus{503, "Revenim imediat."},
                                           CazStatus{400, "Cerere greșită."}, CazStatus{404, "Nu există."},
                                           CazStatus{500, "Eroare internă."}),
                         [](const auto& info) { return std::to_string(info.param.status); });

// One way of failing to get an answer: the test's name, which gtest limits to letters, digits and
// underscores, the fault to prepare, the time limit in seconds, and the text expected in the log's
// parentheses.
struct CazFaraRetea {
    const char* nume;
    QJsonObject defect;
    int timp;
    const char* descriere;
};

class FaraRetea : public Api_, public ::testing::WithParamInterface<CazFaraRetea> {};

// Whatever the cause, the caller sees 0 and an empty body, even when part of the answer had
// arrived. The log line names only the host, without port or path.
TEST_P(FaraRetea, DaZeroSiScrieGazdaInJurnal) {
    defect(GetParam().defect);
    const auto r = asteapta(Api::trimite(QStringLiteral("GET"), adresa(QStringLiteral("/control/ecou")),
                                         std::nullopt, std::nullopt, GetParam().timp, std::nullopt, {}));
    EXPECT_EQ(r.cod, 0);
    EXPECT_TRUE(r.corp.isEmpty()) << r.corp.size() << " " << r.corp.left(200).toStdString();
    EXPECT_TRUE(jurnalScris().endsWith(
        QStringLiteral("] api: fara retea spre 127.0.0.1 (%1)\n").arg(QLatin1String(GetParam().descriere))))
        << jurnalScris().toStdString();
}

// Each row passes one limit clearly. A delay of 2500 ms meets a limit of 1 second; 5 << 20 bytes
// is 5 MiB against 4 MiB; one byte every 100 ms brings about 20 bytes in 2 seconds, so only a
// limit on the total time can end it.
INSTANTIATE_TEST_SUITE_P(
    Tabel, FaraRetea,
    ::testing::Values(CazFaraRetea{"ConexiuneInchisa",
                                   {{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
                                    {QStringLiteral("deconectare"), true},
                                    {QStringLiteral("de"), -1}},
                                   30,
                                   "Connection closed"},
                      CazFaraRetea{"TimpDepasit",
                                   {{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
                                    {QStringLiteral("intarziere_ms"), 2500},
                                    {QStringLiteral("de"), 1}},
                                   1,
                                   "The request timed out"},
                      // A hostile or broken service: the answer never ends, is too large, or drips
                      // a byte at a time, so the transfer time-out never fires.
                      CazFaraRetea{"RaspunsFaraSfarsit",
                                   {{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
                                    {QStringLiteral("flux"), QJsonObject{{QStringLiteral("marime"), -1}}}},
                                   30,
                                   "raspunsul depaseste 4 MiB"},
                      CazFaraRetea{
                          "RaspunsPreaMare",
                          {{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
                           {QStringLiteral("flux"), QJsonObject{{QStringLiteral("marime"), 5 << 20}}}},
                          30,
                          "raspunsul depaseste 4 MiB"},
                      CazFaraRetea{"RaspunsCarePicura",
                                   {{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
                                    {QStringLiteral("flux"), QJsonObject{{QStringLiteral("marime"), -1},
                                                                         {QStringLiteral("bucata"), 1},
                                                                         {QStringLiteral("pauza_ms"), 100}}}},
                                   2,
                                   "The request timed out"}),
    [](const auto& info) { return std::string(info.param.nume); });

// Just under the bound, an answer still arrives whole.
TEST_F(Api_, UnRaspunsSubLimitaAjungeIntreg) {
    // One byte below the limit must pass. The size is checked as well as the code, because an
    // answer cut short could still carry a 200.
    defect(
        {{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
         {QStringLiteral("flux"), QJsonObject{{QStringLiteral("marime"), double(Api::limitaRaspuns - 1)}}}});
    const auto r = asteapta(Api::trimite(QStringLiteral("GET"), adresa(QStringLiteral("/control/ecou")),
                                         std::nullopt, std::nullopt, 30, std::nullopt, {}));
    EXPECT_EQ(r.cod, 200);
    EXPECT_EQ(r.corp.size(), Api::limitaRaspuns - 1);
}

// A download is written as it arrives and stops at its bound, leaving nothing behind.
TEST_F(Api_, ODescarcareFaraSfarsitSeOpresteLaLimita) {
    defect({{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
            {QStringLiteral("flux"), QJsonObject{{QStringLiteral("marime"), -1}}}});
    const QString dosar = mediu.radacina() + QStringLiteral("/pachete");
    ASSERT_TRUE(QDir().mkpath(dosar));
    // The bound of 1 << 20 bytes is the 1 MiB named in the message, so the text follows the
    // argument.
    EXPECT_EQ(QCoro::waitFor(Api::descarca(adresa(QStringLiteral("/control/ecou")),
                                           dosar + QStringLiteral("/p.zip"), qint64(1) << 20)),
              QStringLiteral("Pachetul nu s-a descărcat: e mai mare de 1 MiB."));
    // The download had this new folder to itself, and hidden entries are counted, so a leftover
    // temporary file would fail the test as surely as a partial package.
    EXPECT_TRUE(QDir(dosar).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A success status whose body is then cut short is no download: here a text answer that the
// service compresses so well that Qt stops decoding it (a compression bomb), which leaves the
// status at 200 but the body unfinished.
TEST_F(Api_, UnRaspunsTaiatDupaAntetNuEDescarcat) {
    defect({{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
            {QStringLiteral("flux"), QJsonObject{{QStringLiteral("marime"), 48 << 20}}}});
    const QString dosar = mediu.radacina() + QStringLiteral("/pachete");
    ASSERT_TRUE(QDir().mkpath(dosar));
    const QString mesaj = QCoro::waitFor(
        Api::descarca(adresa(QStringLiteral("/control/ecou")), dosar + QStringLiteral("/p.zip")));
    // Only the start of the sentence is compared, since the rest is the reason reported for the
    // broken transfer.
    EXPECT_TRUE(mesaj.startsWith(QStringLiteral("Pachetul nu s-a descărcat: "))) << mesaj.toStdString();
    EXPECT_TRUE(QDir(dosar).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A download that drips never ends by the transfer time-out: below the rate floor it stops,
// with the download's sentence and nothing left.
TEST_F(Api_, ODescarcareCarePicuraSeOpresteSubRitmulMinim) {
    defect({{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
            {QStringLiteral("flux"), QJsonObject{{QStringLiteral("marime"), -1},
                                                 {QStringLiteral("bucata"), 1},
                                                 {QStringLiteral("pauza_ms"), 50}}}});
    const QString dosar = mediu.radacina() + QStringLiteral("/pachete");
    ASSERT_TRUE(QDir().mkpath(dosar));
    QElapsedTimer timp;
    timp.start();
    // One byte every 50 ms makes about 10 bytes in the 500 ms given here, far below the floor of
    // 1024.
    EXPECT_EQ(QCoro::waitFor(Api::descarca(adresa(QStringLiteral("/control/ecou")),
                                           dosar + QStringLiteral("/p.zip"), Api::limitaPachet,
                                           Api::Ritm{std::chrono::milliseconds(500), 1024})),
              QStringLiteral("Pachetul nu s-a descărcat: The request timed out"));
    // The time is bounded too, so that stopping by some much longer limit would not count as
    // passing.
    EXPECT_LT(timp.elapsed(), 5000);
    EXPECT_TRUE(QDir(dosar).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Slow but steady is not a drip. A package is sent as it is (a text body would be compressed
// by the service, and its spaces would arrive all at the end).
TEST_F(Api_, ODescarcareLentaDarConstantaAjungeIntreaga) {
    // The counterpart of the drip: 1000 bytes every 50 ms is about 20000 a second, well over the
    // floor of 1024. The 60 pieces take about 3 seconds, so the transfer outlasts the 1000 ms
    // interval and is measured while under way.
    defect({{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
            {QStringLiteral("tip"), QStringLiteral("application/zip")},
            {QStringLiteral("flux"), QJsonObject{{QStringLiteral("marime"), 60000},
                                                 {QStringLiteral("bucata"), 1000},
                                                 {QStringLiteral("pauza_ms"), 50}}}});
    const QString destinatie = mediu.radacina() + QStringLiteral("/p.zip");
    EXPECT_EQ(
        QCoro::waitFor(Api::descarca(adresa(QStringLiteral("/control/ecou")), destinatie, Api::limitaPachet,
                                     Api::Ritm{std::chrono::milliseconds(1000), 1024})),
        QString());
    EXPECT_EQ(QFileInfo(destinatie).size(), 60000);
}

TEST_F(Api_, OConexiuneRefuzataDaZeroSiJurnal) {
    // Listening first lets the system pick a port that is free; closing it then gives an address
    // where a connection is refused at once.
    QTcpServer liber;
    ASSERT_TRUE(liber.listen(QHostAddress::LocalHost));
    const quint16 port = liber.serverPort();
    liber.close(); // nobody listens there now
    const auto r = asteapta(Api::faraJeton(
        QStringLiteral("GET"), QUrl(QStringLiteral("http://127.0.0.1:%1/mobil/eu").arg(port)), std::nullopt));
    EXPECT_EQ(r.cod, 0);
    EXPECT_TRUE(
        jurnalScris().endsWith(QStringLiteral("] api: fara retea spre 127.0.0.1 (Connection refused)\n")))
        << jurnalScris().toStdString();
}

// Cancelling looks to the caller like having no network, but it was asked for, so nothing is
// logged.
TEST_F(Api_, OCerereAnulataDaZeroFaraJurnal) {
    defect({{QStringLiteral("cale"), QStringLiteral("/control/ecou")},
            {QStringLiteral("intarziere_ms"), 5000},
            {QStringLiteral("de"), 1}});
    Api::Anulare anulare;
    // The request gets a pointer to the cancel object, which therefore has to live until the task
    // has ended.
    auto sarcina = Api::trimite(QStringLiteral("GET"), adresa(QStringLiteral("/control/ecou")), std::nullopt,
                                std::nullopt, 60, std::nullopt, {}, &anulare);
    // The condition is never true, so this is a plain wait of 200 ms in which the request can
    // leave. The answer is held for 5000 ms, so the cancel arrives first.
    asteaptaPana([] { return false; }, 200);
    anulare.anuleaza();
    const auto r = asteapta(std::move(sarcina));
    EXPECT_EQ(r.cod, 0);
    EXPECT_EQ(jurnalScris(), QString());
    // Already cancelled: not even sent.
    const auto inainte = cereriPe(QStringLiteral("/control/ecou"));
    // The same object stays cancelled, so a new request given it ends at 0 and the service's count
    // does not move.
    EXPECT_EQ(asteapta(Api::trimite(QStringLiteral("GET"), adresa(QStringLiteral("/control/ecou")),
                                    std::nullopt, std::nullopt, 60, std::nullopt, {}, &anulare))
                  .cod,
              0);
    EXPECT_EQ(cereriPe(QStringLiteral("/control/ecou")), inainte);
}

class Descarca : public Api_ {
protected:
    // Cuts the first package path out of the catalog as text, from the known prefix to the next
    // quote, so it does not depend on the catalog's structure. From "/desktop/pachete/a.zip", in
    // quotes, it takes /desktop/pachete/a.zip.
    QString pachet() {
        const auto catalog = asteapta(Api::faraJeton(
            QStringLiteral("GET"), adresa(QStringLiteral("/desktop/catalog.json")), std::nullopt));
        const QByteArray text = catalog.corp;
        const qsizetype i = text.indexOf("/desktop/pachete/");
        return QString::fromUtf8(text.mid(i, text.indexOf('"', i) - i));
    }
    QString destinatie() const { return mediu.radacina() + QStringLiteral("/pachet.zip"); }
};

TEST_F(Descarca, InlocuiesteFisierulExistent) {
    // An older file is in place first, so the test shows that a finished download replaces it
    // whole.
    QFile vechi(destinatie());
    ASSERT_TRUE(vechi.open(QIODevice::WriteOnly));
    vechi.write("vechi");
    vechi.close();
    const QString cale = pachet();
    ASSERT_FALSE(cale.isEmpty());
    EXPECT_EQ(QCoro::waitFor(Api::descarca(adresa(cale), destinatie())), QString());
    // The same package fetched directly is the reference for comparing bytes. It must also begin
    // with PK, the mark of a zip, so two equal error pages would not pass.
    const auto direct = asteapta(Api::faraJeton(QStringLiteral("GET"), adresa(cale), std::nullopt));
    QFile nou(destinatie());
    ASSERT_TRUE(nou.open(QIODevice::ReadOnly));
    EXPECT_EQ(nou.readAll(), direct.corp);
    EXPECT_TRUE(direct.corp.startsWith("PK"));
}

TEST_F(Descarca, Un404LasaDestinatiaNeatinsa) {
    QFile vechi(destinatie());
    ASSERT_TRUE(vechi.open(QIODevice::WriteOnly));
    vechi.write("vechi");
    vechi.close();
    // An answer with an error status is told by its code, unlike a broken transfer, which is told
    // by its reason. The old file must survive, so the destination may change only once a download
    // has succeeded.
    EXPECT_EQ(
        QCoro::waitFor(Api::descarca(adresa(QStringLiteral("/desktop/pachete/nu-exista.zip")), destinatie())),
        QStringLiteral("Pachetul nu s-a descărcat (404)."));
    EXPECT_EQ(citesteText(destinatie()), QStringLiteral("vechi"));
    EXPECT_EQ(jurnalScris(), QString());
}

TEST_F(Descarca, FaraRaspunsDaEroareaPlatformei) {
    // The package need not exist, because the service drops the connection on this path instead of
    // answering.
    defect({{QStringLiteral("cale"), QStringLiteral("/desktop/pachete/x.zip")},
            {QStringLiteral("deconectare"), true},
            {QStringLiteral("de"), -1}}); // Qt resends once on a reused connection
    const QString rezultat =
        QCoro::waitFor(Api::descarca(adresa(QStringLiteral("/desktop/pachete/x.zip")), destinatie()));
    EXPECT_TRUE(rezultat.startsWith(QStringLiteral("Pachetul nu s-a descărcat: "))) << rezultat.toStdString();
    // No file stood here before, so its absence shows that a failed download does not create the
    // destination, not even empty.
    EXPECT_FALSE(QFile::exists(destinatie()));
}

} // namespace
