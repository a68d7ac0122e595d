// Pairing and the add-on key against the local service and the session's real keyring.
#include "Baza/Conectare.h"
#include "Baza/Api.h"
#include "Baza/Cheie.h"
#include "Baza/Jurnal.h"
#include "Baza/Setari.h"
#include "CeasProba.h"
#include "Falsuri.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The address table below repeats this sentence as literals, because its field is a const char*. A
// change to the wording has to be made in both places.
const QString nepotrivire =
    QStringLiteral("Conectarea nu se potrivește cu cea pornită din aplicație. Pornește-o din nou.");

// Goes through Cheie, so it reads from whichever store was installed last.
std::optional<QString> jetonul() {
    return Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
}

// The address with item `cheie` set to `valoare` (removed when null).
QString cuElement(QString adresa, const QString& cheie, const QString& valoare) {
    QUrl url(adresa);
    QUrlQuery q(url);
    // Removing before adding leaves the item present once at most; a replaced item moves to the
    // end of the query.
    q.removeAllQueryItems(cheie);
    // Null and empty differ here: a null value drops the item altogether, while an empty one keeps
    // its name with nothing after it. Testing isEmpty() would merge the two cases.
    if (!valoare.isNull())
        q.addQueryItem(cheie, valoare);
    url.setQuery(q);
    return url.toString();
}

// Plays a whole pairing without a real browser. porneste() hands the device page to the recording
// browser, intoarcere() requests that page from the local service and takes the redirect address,
// and the test passes this address, intact or altered, to adresaPrimita(), which lets the waiting
// task finish. The clock is a test one, while the keyring is the real one unless a test installs
// another.
class Conectare_ : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste({QStringLiteral("--confirma-automat")}));
        // Has to happen before a pairing starts, because the page address and the requests are
        // built on the service this process points to.
        serviciu.indreaptaAcestProces();
        Platforma::instaleaza(
            {.ceas = ceas, .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(), .browser = browser});
        // Done after the installation above, so that the deletions reach the store the test will
        // read from.
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        Cheie::sterge(Cheie::numeAddon(), Cheie::contAddon);
    }

    // The address the service's device page sends the browser back to, once confirmed.
    QString intoarcere(const QUrl& pagina) {
        // get() is given a path, so the service's base is cut off the front, leaving
        // "/dispozitiv?...". The fully encoded form sends the computer's name as a browser would,
        // with its spaces and non-ASCII characters escaped.
        const auto r =
            serviciu.get(pagina.toString(QUrl::FullyEncoded).mid(serviciu.baza().toString().size()));
        // Integer division accepts the whole redirect class, for example 302 / 100 = 3. It is an
        // EXPECT because an ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(r.status / 100, 3) << r.corp.toStdString();
        return QString::fromUtf8(r.antet("location"));
    }
    // Takes the page opened most recently, and requests it from the service anew on each call.
    QString intoarcereUltima() { return intoarcere(browser->deschise.last()); }

    MediuProba mediu;
    ProcesServiciu serviciu;
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    std::shared_ptr<BrowserInregistrat> browser = std::make_shared<BrowserInregistrat>();
};

TEST_F(Conectare_, PaginaDispozitivuluiAreCelePatruElementeInOrdine) {
    auto sarcina = Conectare::porneste();
    // The task runs up to its first wait as soon as it is created, so the page is already open
    // here, before anything awaits the task.
    ASSERT_EQ(browser->deschise.size(), 1);
    const QUrl pagina = browser->deschise[0];
    EXPECT_EQ(pagina.toString(QUrl::RemoveQuery), serviciu.baza().toString() + QStringLiteral("/dispozitiv"));
    // The items come back in the order of the address, so indexing them checks the order as well
    // as the names. The size is asserted first to keep the indexes in range.
    const auto elemente = QUrlQuery(pagina).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(elemente.size(), 4);
    EXPECT_EQ(elemente[0].first, QStringLiteral("provocare"));
    EXPECT_EQ(elemente[0].second.size(), 43);
    EXPECT_EQ(elemente[1].first, QStringLiteral("stare"));
    EXPECT_EQ(elemente[1].second.size(), 32);
    EXPECT_EQ(elemente[2],
              qMakePair(QStringLiteral("nume"), Conectare::numeCalculator(Platforma::numeVizibil())));
    EXPECT_EQ(elemente[3], qMakePair(QStringLiteral("platforma"), QStringLiteral("linux")));
    // The comparisons above work on decoded text and cannot see the escaping. Here a space must be
    // %20 and not "+", and the middle dot must be its two UTF-8 bytes, C2 and B7.
    EXPECT_TRUE(pagina.toEncoded().contains("nume=Linux%20%C2%B7%20")) << pagina.toEncoded().toStdString();
    // An address that is not ours ends the pairing, so the task completes before the fixture it
    // uses is destroyed.
    Conectare::adresaPrimita(QUrl(QStringLiteral("https://altcineva/")));
    QCoro::waitFor(std::move(sarcina));
}

TEST_F(Conectare_, NumeleCalculatorului) {
    // With no visible name the platform stands alone, without a dangling separator.
    EXPECT_EQ(Conectare::numeCalculator(QString()), QStringLiteral("Linux"));
    EXPECT_EQ(Conectare::numeCalculator(QStringLiteral("Birou Ana")), QStringLiteral("Linux · Birou Ana"));
}

TEST_F(Conectare_, ReusitaPastreazaJetonulIarServiciulAVerificatPkce) {
    auto sarcina = Conectare::porneste();
    const QString adresa = intoarcereUltima();
    // Kept aside so that the log can be searched for it after the exchange.
    const QString cod = QUrlQuery(QUrl(adresa)).queryItemValue(QStringLiteral("cod"));
    Conectare::adresaPrimita(QUrl(adresa));
    // An empty string means success; a failure returns the sentence shown to the user.
    EXPECT_EQ(QCoro::waitFor(std::move(sarcina)), QString());
    ASSERT_TRUE(jetonul().has_value());
    // The token kept is the one the service issued: it opens the account.
    EXPECT_EQ(
        QCoro::waitFor(Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30))
            .cod,
        200);

    // This is the exchange as the service recorded it, so it shows what was really sent: one
    // attempt, a verifier the service agreed with, and the program's version.
    const QJsonArray conectari = serviciu.raspunsuri().value(QStringLiteral("conectari")).toArray();
    ASSERT_EQ(conectari.size(), 1);
    EXPECT_EQ(conectari[0][QStringLiteral("rezultat")].toString(), QStringLiteral("acceptat"));
    EXPECT_EQ(conectari[0][QStringLiteral("verificator")].toString(), QStringLiteral("ok"));
    EXPECT_EQ(conectari[0][QStringLiteral("versiune")].toString(), QString::fromUtf8(Setari::versiune));

    const QString text = jurnalScris();
    EXPECT_TRUE(text.endsWith(QStringLiteral("] conectare: calculatorul e conectat\n")))
        << text.toStdString();
    // The token and the one-time code are both secrets, and neither may reach the log, even on
    // success.
    EXPECT_FALSE(text.contains(*jetonul()));
    EXPECT_FALSE(text.contains(cod));

    // Replayed after success: only the log line, nothing changes.
    Conectare::adresaPrimita(QUrl(adresa));
    EXPECT_TRUE(
        jurnalScris().endsWith(QStringLiteral("] conectare: adresa primita fara o conectare pornita\n")));
    // Still one exchange on the service's side, so the replayed address caused no second request.
    EXPECT_EQ(serviciu.raspunsuri().value(QStringLiteral("conectari")).toArray().size(), 1);
}

// The service issued the token, the secure store refused it: the user is told, nothing is kept.
TEST_F(Conectare_, SeifulRefuzaJetonulDupaUnDouaSute) {
    auto seif = std::make_shared<SeifInMemorie>();
    seif->refuza = true;
    // Replaces the keyring installed by SetUp, while keeping the same clock and browser so that
    // the fixture's helpers still work.
    Platforma::instaleaza({.ceas = ceas, .seif = seif, .browser = browser});
    auto sarcina = Conectare::porneste();
    Conectare::adresaPrimita(QUrl(intoarcereUltima()));
    EXPECT_EQ(QCoro::waitFor(std::move(sarcina)),
              QStringLiteral("Sistemul n-a putut păstra conectarea (keyring)."));
    // The service accepted the exchange, which places the failure after it, at the moment the
    // token was to be stored.
    EXPECT_EQ(serviciu.raspunsuri()[QStringLiteral("conectari")][0][QStringLiteral("rezultat")].toString(),
              QStringLiteral("acceptat"));
    EXPECT_TRUE(seif->iteme.isEmpty());
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("calculatorul e conectat")));
}

TEST_F(Conectare_, SchemaCuMajusculeEsteAcceptata) {
    auto sarcina = Conectare::porneste();
    QString adresa = intoarcereUltima();
    const QString schema = QString::fromUtf8(Setari::schemaApel);
    // Makes sure the characters replaced below are the scheme and nothing else.
    ASSERT_TRUE(adresa.startsWith(schema + QStringLiteral("://")));
    // URL schemes are case-insensitive, so a callback whose scheme arrives in capitals has to be
    // treated as the same address.
    adresa.replace(0, schema.size(), schema.toUpper());
    Conectare::adresaPrimita(QUrl(adresa));
    EXPECT_EQ(QCoro::waitFor(std::move(sarcina)), QString());
    EXPECT_TRUE(jetonul().has_value());
}

// `schimba` receives the genuine return address of the pairing, so a row can spoil one element and
// leave the rest valid.
struct CazAdresa {
    const char* nume;
    std::function<QString(const QString&)> schimba;
    const char* asteptat;
};

class AdresaGresita : public Conectare_, public ::testing::WithParamInterface<CazAdresa> {};

TEST_P(AdresaGresita, EsteRefuzataFaraSchimbSiFaraJeton) {
    auto sarcina = Conectare::porneste();
    Conectare::adresaPrimita(QUrl(GetParam().schimba(intoarcereUltima())));
    // A bad address does not leave the pairing waiting for a better one: the task finishes with
    // the row's sentence.
    EXPECT_EQ(QCoro::waitFor(std::move(sarcina)), QString::fromUtf8(GetParam().asteptat));
    EXPECT_FALSE(jetonul().has_value());
    // No exchange reached the service, so the address is judged before anything is sent.
    EXPECT_TRUE(serviciu.raspunsuri().value(QStringLiteral("conectari")).toArray().isEmpty());
    // The waiter is gone: a second callback of this pairing is ignored.
    Conectare::adresaPrimita(QUrl(intoarcereUltima()));
    EXPECT_TRUE(
        jurnalScris().endsWith(QStringLiteral("] conectare: adresa primita fara o conectare pornita\n")));
}

// The scheme is judged first: the row without one also carries a foreign state, yet expects the
// sentence about the address. With the right scheme, a missing or empty code and a missing or
// different state all give the same mismatch sentence.
INSTANTIATE_TEST_SUITE_P(
    Tabel, AdresaGresita,
    ::testing::Values(
        CazAdresa{"AltaSchema",
                  [](const QString& a) {
                      return QStringLiteral("https") + a.mid(a.indexOf(QStringLiteral("://")));
                  },
                  "Adresa de conectare nu e a aplicației Kolvi-ai."},
        CazAdresa{"FaraSchema", [](const QString&) { return QStringLiteral("conectare?cod=x&stare=y"); },
                  "Adresa de conectare nu e a aplicației Kolvi-ai."},
        CazAdresa{"FaraCod", [](const QString& a) { return cuElement(a, QStringLiteral("cod"), {}); },
                  "Conectarea nu se potrivește cu cea pornită din aplicație. Pornește-o din nou."},
        CazAdresa{"CodGol",
                  [](const QString& a) { return cuElement(a, QStringLiteral("cod"), QStringLiteral("")); },
                  "Conectarea nu se potrivește cu cea pornită din aplicație. Pornește-o din nou."},
        CazAdresa{"AltaStare",
                  [](const QString& a) { return cuElement(a, QStringLiteral("stare"), QStringLiteral("x")); },
                  "Conectarea nu se potrivește cu cea pornită din aplicație. Pornește-o din nou."},
        CazAdresa{"FaraStare", [](const QString& a) { return cuElement(a, QStringLiteral("stare"), {}); },
                  "Conectarea nu se potrivește cu cea pornită din aplicație. Pornește-o din nou."}),
    [](const auto& info) { return std::string(info.param.nume); });

// `defect` is the answer the service is told to give in place of its own; the path is added by the
// test, as it is the same for the whole table.
struct CazSchimb {
    const char* nume;
    QJsonObject defect;
    const char* asteptat;
    const char* jurnal; // the exchange's log line, or nullptr
};

class SchimbRefuzat : public Conectare_, public ::testing::WithParamInterface<CazSchimb> {};

TEST_P(SchimbRefuzat, DaPropozitiaSiNuPastreazaNimic) {
    QJsonObject d = GetParam().defect;
    d.insert(QStringLiteral("cale"), QStringLiteral("/mobil/conectare"));
    // Put in place before the pairing starts, so that the exchange is certain to meet it. Without
    // the assertion, a rejected defect would look like a pairing that wrongly succeeded.
    ASSERT_TRUE(serviciu.defect(d));
    auto sarcina = Conectare::porneste();
    Conectare::adresaPrimita(QUrl(intoarcereUltima()));
    EXPECT_EQ(QCoro::waitFor(std::move(sarcina)), QString::fromUtf8(GetParam().asteptat));
    EXPECT_FALSE(jetonul().has_value());
    const QString text = jurnalScris();
    // A row without a log line is checked too: the line about the exchange must then be absent.
    if (GetParam().jurnal)
        EXPECT_TRUE(text.endsWith(QStringLiteral("] ") + QString::fromUtf8(GetParam().jurnal) + u'\n'))
            << text.toStdString();
    else
        EXPECT_FALSE(text.contains(QStringLiteral("/mobil/conectare a raspuns"))) << text.toStdString();
}

// A 200 without a usable token counts as a failure to keep the pairing and logs no status. For an
// error status, the service's own `mesaj` is shown word for word if there is one, otherwise a
// fixed sentence. A dropped connection has its own sentence and is logged as status 0.
INSTANTIATE_TEST_SUITE_P(
    Tabel, SchimbRefuzat,
    ::testing::Values(
        CazSchimb{"DouaSuteFaraJeton",
                  {{QStringLiteral("status"), 200}, {QStringLiteral("corp"), QStringLiteral("{}")}},
                  "Sistemul n-a putut păstra conectarea (keyring).",
                  nullptr},
        CazSchimb{
            "DouaSuteCuJetonGol",
            {{QStringLiteral("status"), 200}, {QStringLiteral("corp"), QStringLiteral("{\"jeton\":\"\"}")}},
            "Sistemul n-a putut păstra conectarea (keyring).",
            nullptr},
        CazSchimb{"PatruSuteCuMesaj",
                  {{QStringLiteral("status"), 400},
                   {QStringLiteral("corp"),
                    QStringLiteral("{\"mesaj\":\"Codul a expirat. Mai încearcă o dată.\"}")}},
                  "Codul a expirat. Mai încearcă o dată.",
                  "conectare: /mobil/conectare a raspuns 400"},
        CazSchimb{"CinciSuteFaraMesaj",
                  {{QStringLiteral("status"), 500}, {QStringLiteral("corp"), QStringLiteral("<html>")}},
                  "Conectarea n-a mers. Pornește-o din nou.",
                  "conectare: /mobil/conectare a raspuns 500"},
        CazSchimb{"FaraRaspuns",
                  {{QStringLiteral("deconectare"), true}, {QStringLiteral("de"), -1}},
                  "Nu ajung la kolvi-ai.example. Verifică internetul și încearcă din nou.",
                  "conectare: /mobil/conectare a raspuns 0"}),
    [](const auto& info) { return std::string(info.param.nume); });

TEST_F(Conectare_, PornireaDinNouIncheiePeCeaVecheIarStareaEiNuMaiMerge) {
    auto prima = Conectare::porneste();
    const QString adresaVeche = intoarcereUltima();
    // Only one pairing can be open, so starting the second finishes the first task with its own
    // sentence, without any callback.
    auto aDoua = Conectare::porneste();
    EXPECT_EQ(QCoro::waitFor(std::move(prima)), QStringLiteral("Conectarea a fost pornită din nou."));
    ASSERT_EQ(browser->deschise.size(), 2);
    // The state is new for each pairing, which is what makes the old address recognisable below.
    EXPECT_NE(QUrlQuery(browser->deschise[0]).queryItemValue(QStringLiteral("stare")),
              QUrlQuery(browser->deschise[1]).queryItemValue(QStringLiteral("stare")));
    // The late callback of the first page does not revive that pairing; it is compared with the
    // second one's state and ends that one as a mismatch.
    Conectare::adresaPrimita(QUrl(adresaVeche));
    EXPECT_EQ(QCoro::waitFor(std::move(aDoua)), nepotrivire);
}

TEST_F(Conectare_, ExpiraDupaZeceMinuteDoarPentruConectareaInca_Deschisa) {
    auto prima = Conectare::porneste();
    ceas->avanseaza(100s);
    auto aDoua = Conectare::porneste(); // the first one's timer must not end this one
    EXPECT_EQ(QCoro::waitFor(std::move(prima)), QStringLiteral("Conectarea a fost pornită din nou."));
    // Checks that the first timer was really cancelled and not merely ignored: one sleeper is left
    // on the clock.
    EXPECT_EQ(ceas->dorm(), 1) << "the superseded pairing no longer waits";
    // The first pairing began at 0 s and would expire at 600 s; the second began at 100 s and
    // expires at 700 s. This step reaches 600 s, the next 699 s with the second still open, and
    // the final 1 s reaches 700 s and ends it.
    ceas->avanseaza(500s);
    ceas->avanseaza(99s);
    // The condition never holds, so this only lets some real time pass, giving a task that was
    // wrongly ended the chance to show it before isReady() is checked.
    asteaptaPana([] { return false; }, 50);
    EXPECT_FALSE(aDoua.isReady());
    ceas->avanseaza(1s);
    EXPECT_EQ(QCoro::waitFor(std::move(aDoua)), QStringLiteral("Conectarea a expirat. Pornește-o din nou."));
    // One sleep of ten minutes was requested per pairing, the superseded one included.
    EXPECT_EQ(ceas->somnuri(), (std::vector<std::chrono::milliseconds>{600s, 600s}));

    // A completed pairing does not expire later.
    auto aTreia = Conectare::porneste();
    Conectare::adresaPrimita(QUrl(intoarcereUltima()));
    EXPECT_EQ(QCoro::waitFor(std::move(aTreia)), QString());
    // Success cancels the timer as well, so moving the clock a further ten minutes has nothing to
    // wake.
    EXPECT_EQ(ceas->dorm(), 0);
    ceas->avanseaza(600s);
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("expirat")));
    EXPECT_TRUE(jetonul().has_value());
}

class CheieAddon : public Conectare_ {
protected:
    // Stores a token known to the service directly, skipping the pairing, so the requests recorded
    // later come from fetching the key alone.
    void conecteaza() { ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton())); }
    // Counts the recorded requests with exactly this path; the comparison adds 0 or 1. The query
    // is recorded in a separate field, so it does not affect the match.
    qsizetype cereriPe(const QString& cale) {
        qsizetype n = 0;
        for (const auto& c : serviciu.cereri())
            n += c.toObject().value(QStringLiteral("cale")).toString() == cale;
        return n;
    }
    std::optional<QString> cheia() { return Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon); }
};

TEST_F(CheieAddon, NeconectatFaraTrafic) {
    EXPECT_EQ(QCoro::waitFor(Conectare::iaCheiaAddon()),
              QStringLiteral("Calculatorul nu e conectat la cont."));
    // SetUp removed the token, and its absence must be noticed before any request is made.
    EXPECT_TRUE(serviciu.cereri().isEmpty());
}

TEST_F(CheieAddon, CheiaAjungeInSeifBiletulDoarInCorp) {
    conecteaza();
    // A key is already there, so the later comparison shows that the account's key overwrites one
    // pasted by hand.
    ASSERT_TRUE(Cheie::scrieAddon(QStringLiteral("ka_lipita_de_mana")));
    EXPECT_EQ(QCoro::waitFor(Conectare::iaCheiaAddon()), QString());
    // Guards the dereferences of cheia() below, which need a value.
    ASSERT_TRUE(cheia().has_value());
    EXPECT_TRUE(cheia()->startsWith(QString::fromUtf8(Setari::prefixCheie)));
    EXPECT_NE(cheia(), QStringLiteral("ka_lipita_de_mana"));
    EXPECT_TRUE(jurnalScris().endsWith(QStringLiteral("] cheie-addon: cheia contului e pe calculator\n")));
    EXPECT_FALSE(jurnalScris().contains(*cheia()));
    // The ticket is requested on a different path, so other requests are skipped. The request for
    // the key must carry nothing in its query and no authorization header, and must have a body,
    // the one place left for the ticket.
    for (const auto& c : serviciu.cereri()) {
        const QJsonObject cerere = c.toObject();
        if (cerere.value(QStringLiteral("cale")).toString() != QStringLiteral("/api/dispozitiv/cheie-addon"))
            continue;
        EXPECT_EQ(cerere.value(QStringLiteral("interogare")).toString(), QString());
        EXPECT_FALSE(
            cerere.value(QStringLiteral("antete")).toObject().contains(QStringLiteral("authorization")));
        EXPECT_GT(cerere.value(QStringLiteral("marime")).toInt(), 0);
    }
    // Also guards the loop above, which would pass without checking anything if no request had
    // this path.
    EXPECT_EQ(cereriPe(QStringLiteral("/api/dispozitiv/cheie-addon")), 1);
}

// `cale` picks which of the two steps goes wrong: getting the ticket, or exchanging it for the
// key.
struct CazCheie {
    const char* nume;
    const char* cale;
    QJsonObject defect;
    const char* asteptat;
    const char* jurnal;
};

// The portal gave the key, the secure store refused it: the sentence, the store's line, the old key.
TEST_F(CheieAddon, SeifulRefuzaCheiaDupaUnDouaSute) {
    auto seif = std::make_shared<SeifInMemorie>();
    // The items are put into the map directly. The token is needed for the computer to count as
    // connected, and the old key is there to show that it survives.
    seif->iteme.insert({Cheie::serviciuDispozitiv, Cheie::contDispozitiv}, serviciu.jeton().toUtf8());
    seif->iteme.insert({Cheie::numeAddon(), Cheie::contAddon}, QByteArrayLiteral("ka_veche"));
    seif->refuza = true;
    Platforma::instaleaza({.ceas = ceas, .seif = seif, .browser = browser});
    EXPECT_EQ(QCoro::waitFor(Conectare::iaCheiaAddon()),
              QStringLiteral("Sistemul n-a putut păstra cheia (keyring)."));
    EXPECT_EQ(cheia(), QStringLiteral("ka_veche"));
    // The portal step succeeded, so the last line comes from the refused write and not from the
    // portal.
    EXPECT_TRUE(jurnalScris().endsWith(QStringLiteral("] cheie: SecItemAdd pentru add-on a dat -25308\n")))
        << jurnalScris().toStdString();
}

class CheieRefuzata_ : public CheieAddon, public ::testing::WithParamInterface<CazCheie> {};

TEST_P(CheieRefuzata_, DaPropozitiaSiPastreazaCheiaVeche) {
    conecteaza();
    // The old key is what each row must leave untouched, whichever step fails.
    ASSERT_TRUE(Cheie::scrieAddon(QStringLiteral("ka_veche")));
    QJsonObject d = GetParam().defect;
    d.insert(QStringLiteral("cale"), QString::fromUtf8(GetParam().cale));
    ASSERT_TRUE(serviciu.defect(d));
    EXPECT_EQ(QCoro::waitFor(Conectare::iaCheiaAddon()), QString::fromUtf8(GetParam().asteptat));
    EXPECT_EQ(cheia(), QStringLiteral("ka_veche"));
    const QString text = jurnalScris();
    // A null `jurnal` means that no line with the cheie-addon prefix may appear at all.
    if (GetParam().jurnal)
        EXPECT_TRUE(text.endsWith(QStringLiteral("] ") + QString::fromUtf8(GetParam().jurnal) + u'\n'))
            << text.toStdString();
    else
        EXPECT_FALSE(text.contains(QStringLiteral("cheie-addon:"))) << text.toStdString();
}

// Failures at the ticket step leave no cheie-addon line, while the portal step logs the status
// unless it was 200. A ticket answer that is not JSON reads as not being connected. The key's
// prefix is compared with regard to case, so "KA_abc" is refused just like a missing key. A
// `mesaj` from either step is shown as it came.
INSTANTIATE_TEST_SUITE_P(
    Tabel, CheieRefuzata_,
    ::testing::Values(
        CazCheie{"BiletNuEJson",
                 "/mobil/bilet-cheie",
                 {{QStringLiteral("status"), 200}, {QStringLiteral("corp"), QStringLiteral("nu e json")}},
                 "Calculatorul nu e conectat la cont.",
                 nullptr},
        CazCheie{"BiletRefuzatCuMesaj",
                 "/mobil/bilet-cheie",
                 {{QStringLiteral("status"), 403},
                  {QStringLiteral("corp"), QStringLiteral("{\"mesaj\":\"Contul e suspendat.\"}")}},
                 "Contul e suspendat.",
                 nullptr},
        CazCheie{"BiletFaraRetea",
                 "/mobil/bilet-cheie",
                 {{QStringLiteral("deconectare"), true}, {QStringLiteral("de"), -1}},
                 "Nu ajung la kolvi-ai.example.",
                 nullptr},
        CazCheie{"PrefixCuMajuscule",
                 "/api/dispozitiv/cheie-addon",
                 {{QStringLiteral("status"), 200},
                  {QStringLiteral("corp"), QStringLiteral("{\"cheie\":\"KA_abc\"}")}},
                 "Sistemul n-a putut păstra cheia (keyring).",
                 nullptr},
        CazCheie{"DouaSuteFaraCheie",
                 "/api/dispozitiv/cheie-addon",
                 {{QStringLiteral("status"), 200}, {QStringLiteral("corp"), QStringLiteral("{}")}},
                 "Sistemul n-a putut păstra cheia (keyring).",
                 nullptr},
        CazCheie{"PortalulSpune410",
                 "/api/dispozitiv/cheie-addon",
                 {{QStringLiteral("status"), 410},
                  {QStringLiteral("corp"), QStringLiteral("{\"mesaj\":\"Biletul a fost folosit.\"}")}},
                 "Biletul a fost folosit.",
                 "cheie-addon: portalul a raspuns 410"},
        CazCheie{"PortalFaraMesaj",
                 "/api/dispozitiv/cheie-addon",
                 {{QStringLiteral("status"), 502}, {QStringLiteral("corp"), QStringLiteral("")}},
                 "Cheia nu s-a putut lua din cont.",
                 "cheie-addon: portalul a raspuns 502"},
        CazCheie{"PortalFaraRetea",
                 "/api/dispozitiv/cheie-addon",
                 {{QStringLiteral("deconectare"), true}, {QStringLiteral("de"), -1}},
                 "Nu ajung la kolvi-ai.example.",
                 "cheie-addon: portalul a raspuns 0"}),
    [](const auto& info) { return std::string(info.param.nume); });

} // namespace
