// The local service's contract as the program sees it: pairing with PKCE, the device token,
// the add-on key ticket, uploads, the catalog and its packages, pages and the control API.
#include "ProcesServiciu.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// Checks the local service over HTTP the way the desktop program, a browser and the phone page
// would use it. Most flows start with pairing: a challenge derived from a verifier goes to the
// device page, confirming it redirects to a callback in this scheme with a one-time code, and code
// plus verifier buy the token that the protected paths require. The fixture starts a fresh process
// for each test, and tests that need other options stop it and start it again. What the service
// saw is read back from its control answers and its log.
const QString schema = QStringLiteral("kolvi-proba.app");

// The URL alphabet uses "-" and "_" in place of "+" and "/", and the padding is dropped. A 32-byte
// hash gives 43 characters instead of 44, while 48 bytes give 64 and need no padding anyway.
QString base64url(const QByteArray& b) {
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The S256 challenge of PKCE: it hashes the verifier's text, not the 48 bytes that the text was
// made from.
QString provocare(const QString& verificator) {
    return base64url(QCryptographicHash::hash(verificator.toUtf8(), QCryptographicHash::Sha256));
}

// 64 characters, as the program makes them (48 random bytes).
QString verificatorNou(char c) {
    // One repeated byte gives a repeatable verifier: 'a' becomes "YWFh" sixteen times. Different
    // letters give different verifiers, which is how the tests obtain a wrong one.
    return base64url(QByteArray(48, c));
}

// Every reserved character percent-encoded, "+" included (a bare "+" reads as a space).
QString interogare(const QList<QPair<QString, QString>>& elemente) {
    // Keys and values are encoded one by one before joining, so a "&" or "=" inside a value stays
    // data: "re+&=" becomes "re%2B%26%3D". The same text serves as a query and as a form body.
    QStringList parti;
    for (const auto& [cheie, valoare] : elemente)
        parti << QString::fromLatin1(QUrl::toPercentEncoding(cheie) + '=' + QUrl::toPercentEncoding(valoare));
    return parti.join(QLatin1Char('&'));
}

// The order matters: the missing-item test removes entries by index and replaces the challenge at
// index 0, and the device page test expects the keys to be recorded in this order.
QList<QPair<QString, QString>> elementeDispozitiv(const QString& verificator, const QString& stare,
                                                  const QString& nume = QStringLiteral("Linux · birou")) {
    return {{QStringLiteral("provocare"), provocare(verificator)},
            {QStringLiteral("stare"), stare},
            {QStringLiteral("nume"), nume},
            {QStringLiteral("platforma"), QStringLiteral("linux")}};
}

class Serviciu : public ::testing::Test {
protected:
    // Passes the scheme on every start, so a restart with other options still redirects to the
    // scheme the tests expect.
    void porneste(const QStringList& optiuni = {}) {
        ASSERT_TRUE(s.porneste(QStringList{QStringLiteral("--schema"), schema} + optiuni))
            << s.jurnal().toStdString();
    }
    // Starts with the default options. A test that wants others calls opreste and then porneste,
    // and has to take its tokens from the new process.
    void SetUp() override { porneste(); }

    // The device page, confirmed as a browser would post its form: the callback address.
    QUrl confirma(const QString& verificator, const QString& stare,
                  const QString& nume = QStringLiteral("Linux · birou")) {
        // The page and the form are given the same items, since the confirmation carries them all
        // again.
        const auto elemente = elementeDispozitiv(verificator, stare, nume);
        // Expects the page itself, so this helper does not suit a service started with
        // --confirma-automat, which redirects at this step.
        const RaspunsHttp pagina = s.get(QStringLiteral("/dispozitiv?") + interogare(elemente));
        EXPECT_EQ(pagina.status, 200);
        const RaspunsHttp r =
            s.cerere("POST", QStringLiteral("/dispozitiv/confirma"), interogare(elemente).toUtf8(),
                     {{"Content-Type", "application/x-www-form-urlencoded"}});
        EXPECT_EQ(r.status, 303);
        // The header is kept as text because going through QUrl may change how characters are
        // written, and a test compares it exactly with the redirect the service recorded.
        ultimaLocatie = QString::fromUtf8(r.antet("Location"));
        return QUrl(ultimaLocatie);
    }

    // Runs the whole confirmation and takes the code out of the callback address. The state is
    // fixed because these callers do not look at it.
    QString cod(const QString& verificator) {
        return QUrlQuery(confirma(verificator, QStringLiteral("s1"))).queryItemValue(QStringLiteral("cod"));
    }

    // Returns the answer without judging it, since tests use it for refused exchanges as well as
    // accepted ones.
    RaspunsHttp schimba(const QString& cod, const QString& verificator) {
        return s.post(QStringLiteral("/mobil/conectare"),
                      QJsonObject{{QStringLiteral("cod"), cod},
                                  {QStringLiteral("verificator"), verificator},
                                  {QStringLiteral("versiune"), QStringLiteral("0.1.0")}});
    }

    // The service records refused exchanges too, with the reason in "rezultat". When there are
    // none the result is an empty object, so the comparisons fail cleanly without reading past the
    // array.
    QJsonObject ultimaConectare() {
        const QJsonArray c = s.raspunsuri().value(QStringLiteral("conectari")).toArray();
        return c.isEmpty() ? QJsonObject() : c.last().toObject();
    }

    ProcesServiciu s;
    // Set by confirma; holds the callback of the latest confirmation only.
    QString ultimaLocatie;
};

// --- pairing ---

TEST_F(Serviciu, PaginaDispozitivuluiArataNumeleSiConfirmaSpreSchemaAplicatiei) {
    const QString v = verificatorNou('a');
    // Holds characters that mean something in a query ("/", space, "+", "&", "=") and one outside
    // ASCII, so a missed encoding or decoding anywhere on the round trip changes it.
    const QString stare = QStringLiteral("st/a re+&=ă");
    const auto elemente = elementeDispozitiv(v, stare, QStringLiteral("Linux · <b>birou</b>"));
    const RaspunsHttp pagina = s.get(QStringLiteral("/dispozitiv?") + interogare(elemente));
    ASSERT_EQ(pagina.status, 200);
    const QString html = QString::fromUtf8(pagina.corp);
    // The device name comes from the address, so the page must show its markup as text. The next
    // check makes sure that the raw tag is not there as well.
    EXPECT_TRUE(html.contains(QStringLiteral("Linux · &lt;b&gt;birou&lt;/b&gt;"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>birou")));
    EXPECT_TRUE(html.contains(QStringLiteral("Confirmă")));

    const QUrl apel = confirma(v, stare, QStringLiteral("Linux · <b>birou</b>"));
    EXPECT_EQ(apel.scheme(), schema);
    EXPECT_EQ(apel.host(), QStringLiteral("conectare"));
    const QUrlQuery q(apel);
    // Asks for full decoding because the default form leaves some characters percent-encoded, and
    // the comparison with the original state would then fail.
    EXPECT_EQ(q.queryItemValue(QStringLiteral("stare"), QUrl::FullyDecoded), stare);
    EXPECT_FALSE(q.queryItemValue(QStringLiteral("cod")).isEmpty());
    EXPECT_EQ(s.raspunsuri().value(QStringLiteral("ultima_redirectare")).toString(), ultimaLocatie);

    // The first recorded visit is the direct request above; confirma opened the page a second time
    // with the same items.
    const QJsonObject vizita =
        s.raspunsuri().value(QStringLiteral("pagini_dispozitiv")).toArray().first().toObject();
    EXPECT_EQ(vizita.value(QStringLiteral("chei")).toArray(),
              (QJsonArray{QStringLiteral("provocare"), QStringLiteral("stare"), QStringLiteral("nume"),
                          QStringLiteral("platforma")}));
    // The record keeps the name as it was sent; the escaping belongs to the page alone.
    EXPECT_EQ(vizita.value(QStringLiteral("nume")).toString(), QStringLiteral("Linux · <b>birou</b>"));
    EXPECT_EQ(vizita.value(QStringLiteral("stare")).toString(), stare);
}

TEST_F(Serviciu, VerificatorulGresitEsteRefuzatCelBunPrimesteJetonulCodulMergeOData) {
    const QString v = verificatorNou('a');
    const QString c = cod(v);

    // A refusal must not use the code up, since the same code is exchanged successfully just
    // below.
    const RaspunsHttp gresit = schimba(c, verificatorNou('b'));
    EXPECT_EQ(gresit.status, 400);
    EXPECT_FALSE(gresit.json().value(QStringLiteral("mesaj")).toString().isEmpty());
    EXPECT_EQ(ultimaConectare().value(QStringLiteral("rezultat")).toString(),
              QStringLiteral("verificator_gresit"));
    // The outcome of the check is recorded as a word, "refuzat" or "ok".
    EXPECT_EQ(ultimaConectare().value(QStringLiteral("verificator")).toString(), QStringLiteral("refuzat"));

    const RaspunsHttp bun = schimba(c, v);
    ASSERT_EQ(bun.status, 200) << bun.corp.toStdString();
    const QString jeton = bun.json().value(QStringLiteral("jeton")).toString();
    EXPECT_FALSE(jeton.isEmpty());
    EXPECT_EQ(ultimaConectare().value(QStringLiteral("rezultat")).toString(), QStringLiteral("acceptat"));
    EXPECT_EQ(ultimaConectare().value(QStringLiteral("verificator")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(ultimaConectare().value(QStringLiteral("versiune")).toString(), QStringLiteral("0.1.0"));

    const RaspunsHttp eu = s.get(QStringLiteral("/mobil/eu"), jeton);
    EXPECT_EQ(eu.status, 200);
    // The name given on the device page has travelled with the code to the token, and is read back
    // here through the token alone.
    EXPECT_EQ(
        eu.json().value(QStringLiteral("dispozitiv")).toObject().value(QStringLiteral("nume")).toString(),
        QStringLiteral("Linux · birou"));

    // Code and verifier are both right this time, so only the earlier use can be the reason for
    // the refusal.
    const RaspunsHttp aDouaOara = schimba(c, v);
    EXPECT_EQ(aDouaOara.status, 400);
    EXPECT_FALSE(aDouaOara.json().value(QStringLiteral("mesaj")).toString().isEmpty());
    EXPECT_EQ(ultimaConectare().value(QStringLiteral("rezultat")).toString(), QStringLiteral("cod_folosit"));
}

TEST_F(Serviciu, SchimbulRefuzaCererileNepotrivite) {
    const QString v = verificatorNou('a');
    const QString c = cod(v);
    // Every case answers 400, so only the recorded rezultat shows which check refused the request.
    struct Caz {
        const char* nume;
        QByteArray corp;
        const char* rezultat;
    };
    // The verifier holds only letters, digits, "-" and "_", so it can be pasted into a JSON string
    // without escaping.
    const QByteArray vJson = v.toUtf8();
    // The last case sends the challenge in place of the verifier. The challenge travels in the
    // page address, so the service must hash what it receives and not merely compare it with the
    // stored value.
    const Caz cazuri[] = {
        {"corp care nu e JSON", "cod=x", "cerere_incompleta"},
        {"obiect gol", "{}", "cerere_incompleta"},
        {"fara verificator", "{\"cod\":\"" + c.toUtf8() + "\"}", "cerere_incompleta"},
        {"cod necunoscut", "{\"cod\":\"nu-exista\",\"verificator\":\"" + vJson + "\"}", "cod_necunoscut"},
        {"verificator prea scurt", "{\"cod\":\"" + c.toUtf8() + "\",\"verificator\":\"abc\"}",
         "verificator_gresit"},
        {"provocarea in loc de verificator",
         "{\"cod\":\"" + c.toUtf8() + "\",\"verificator\":\"" + provocare(v).toUtf8() + "\"}",
         "verificator_gresit"},
    };
    for (const Caz& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        // Sent as raw bytes because one of the bodies is deliberately not JSON, which schimba
        // could not produce.
        const RaspunsHttp r = s.cerere("POST", QStringLiteral("/mobil/conectare"), caz.corp,
                                       {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.json().value(QStringLiteral("mesaj")).toString().isEmpty());
        EXPECT_EQ(ultimaConectare().value(QStringLiteral("rezultat")).toString(),
                  QString::fromLatin1(caz.rezultat));
    }
    // None of the refusals used the code up.
    EXPECT_EQ(schimba(c, v).status, 200);
}

TEST_F(Serviciu, PaginaDispozitivuluiCuElementeLipsaNuEmiteCod) {
    const QString v = verificatorNou('a');
    struct Caz {
        const char* nume;
        // Follows the order of elementeDispozitiv: 0 challenge, 1 state, 2 name, 3 platform.
        int scos;          // index of the item left out, -1 none
        QString provocare; // replaces the challenge when not empty
    };
    // The last case swaps the first character for "+", which is outside the URL alphabet, and
    // keeps the length, so only a check of the characters can refuse it.
    const Caz cazuri[] = {
        {"fara provocare", 0, {}},
        {"fara stare", 1, {}},
        {"fara nume", 2, {}},
        {"fara platforma", 3, {}},
        {"provocare prea scurta", -1, QStringLiteral("abc")},
        {"provocare cu caractere straine", -1, provocare(v).replace(0, 1, QLatin1Char('+'))},
    };
    // Both modes are tried because automatic confirmation would issue a code at the first request,
    // so the page has to validate the items in either one.
    for (bool automat : {false, true}) {
        // SetUp has already started a service, and the second round finds the first one's. A new
        // process also means that the redirect checked after the cases belongs to this mode alone.
        s.opreste();
        porneste(automat ? QStringList{QStringLiteral("--confirma-automat")} : QStringList{});
        for (const Caz& caz : cazuri) {
            SCOPED_TRACE(std::string(caz.nume) + (automat ? " automat" : ""));
            auto elemente = elementeDispozitiv(v, QStringLiteral("s"));
            if (caz.scos >= 0)
                elemente.removeAt(caz.scos);
            // Index 0 is still the challenge here, because the cases that replace it remove
            // nothing.
            if (!caz.provocare.isEmpty())
                elemente[0].second = caz.provocare;
            EXPECT_EQ(s.get(QStringLiteral("/dispozitiv?") + interogare(elemente)).status, 400);
            // The form is posted even though the page was refused: the confirmation must check the
            // items itself and not count on the page having done so.
            EXPECT_EQ(s.cerere("POST", QStringLiteral("/dispozitiv/confirma"), interogare(elemente).toUtf8(),
                               {{"Content-Type", "application/x-www-form-urlencoded"}})
                          .status,
                      400);
        }
        // An empty value shows that no case led to a callback, and so that no code left the
        // service.
        EXPECT_TRUE(s.raspunsuri().value(QStringLiteral("ultima_redirectare")).toString().isEmpty());
    }
}

TEST_F(Serviciu, ConfirmareaAutomataRedirecteazaDeLaPrimaCerere) {
    s.opreste();
    porneste({QStringLiteral("--confirma-automat")});
    const QString v = verificatorNou('c');
    const RaspunsHttp r =
        s.get(QStringLiteral("/dispozitiv?") + interogare(elementeDispozitiv(v, QStringLiteral("s9"))));
    // Either redirect status is accepted here, while the confirmed form has to answer 303 exactly.
    ASSERT_TRUE(r.status == 302 || r.status == 303) << r.status;
    const QUrl apel(QString::fromUtf8(r.antet("Location")));
    EXPECT_EQ(apel.scheme(), schema);
    EXPECT_EQ(QUrlQuery(apel).queryItemValue(QStringLiteral("stare")), QStringLiteral("s9"));
    EXPECT_EQ(s.raspunsuri().value(QStringLiteral("ultima_redirectare")).toString(),
              QString::fromUtf8(r.antet("Location")));
    // The code from the automatic path must be a working one, tied to the challenge in the same
    // way.
    EXPECT_EQ(schimba(QUrlQuery(apel).queryItemValue(QStringLiteral("cod")), v).status, 200);
}

// --- tokens ---

TEST_F(Serviciu, CaileProtejateRaspund401FaraJetonBun) {
    s.opreste();
    // With no wait, the poll among the paths below answers at once when it gets the good token.
    porneste({QStringLiteral("--asteptare-ms"), QStringLiteral("0")});
    // One token is ended through the control API and one by the device itself, so that both ways
    // are covered. The good token is issued afterwards and has to stay valid through all the
    // refusals.
    const QString revocatDeControl = s.jeton();
    const QString deconectat = s.jeton();
    ASSERT_TRUE(s.revoca(revocatDeControl));
    ASSERT_EQ(s.post(QStringLiteral("/mobil/deconectare"), QJsonObject(), deconectat).status, 200);
    const QString bun = s.jeton();

    const QList<QPair<QByteArray, QString>> cai{
        {"POST", QStringLiteral("/mobil/deconectare")},   {"GET", QStringLiteral("/mobil/eu")},
        {"POST", QStringLiteral("/mobil/bilet-cheie")},   {"POST", QStringLiteral("/mobil/agent/asteapta")},
        {"POST", QStringLiteral("/mobil/agent/raspuns")}, {"POST", QStringLiteral("/mobil/agent/ecran")},
        {"POST", QStringLiteral("/mobil/agent/fisier")},  {"POST", QStringLiteral("/mobil/jeton-asistent")},
    };
    // An empty value means that no header is sent. The "Basic" case carries a valid token under
    // the wrong scheme, so the service cannot simply look for a known token in the header.
    const QList<QPair<const char*, QByteArray>> autorizari{
        {"fara antet", {}},
        {"jeton necunoscut", "Bearer nu-exista"},
        {"revocat prin control", "Bearer " + revocatDeControl.toUtf8()},
        {"revocat prin deconectare", "Bearer " + deconectat.toUtf8()},
        {"alta schema", "Basic " + bun.toUtf8()},
        {"Bearer gol", "Bearer "},
    };
    // Crosses 8 paths with 6 kinds of authorization, 48 requests in all. The trace names the pair,
    // since the checks are the same for each.
    for (const auto& [metoda, cale] : cai)
        for (const auto& [caz, autorizare] : autorizari) {
            SCOPED_TRACE(metoda.toStdString() + " " + cale.toStdString() + ": " + caz);
            QList<QPair<QByteArray, QByteArray>> antete{{"Content-Type", "application/json"}};
            if (!autorizare.isEmpty())
                antete.append({"Authorization", autorizare});
            const RaspunsHttp r =
                s.cerere(metoda, cale, metoda == "POST" ? QByteArray("{}") : QByteArray(), antete);
            EXPECT_EQ(r.status, 401);
            EXPECT_FALSE(r.json().value(QStringLiteral("mesaj")).toString().isEmpty());
        }
    // The good token passes every path; the disconnection goes last since it ends the token.
    for (const auto& [metoda, cale] : cai) {
        if (cale == QLatin1String("/mobil/deconectare"))
            continue;
        SCOPED_TRACE(cale.toStdString());
        // Shows that the 401 answers above came from the token: the same paths and bodies succeed
        // with a good one.
        EXPECT_EQ(s.cerere(metoda, cale, metoda == "POST" ? QByteArray("{}") : QByteArray(),
                           {{"Authorization", "Bearer " + bun.toUtf8()}})
                      .status,
                  200);
    }
    EXPECT_EQ(s.post(QStringLiteral("/mobil/deconectare"), QJsonObject(), bun).status, 200);
    // The token that has just passed everywhere stops working once the device disconnects.
    EXPECT_EQ(s.get(QStringLiteral("/mobil/eu"), bun).status, 401);
}

TEST_F(Serviciu, ContulSpuneNumeleDispozitivuluiSiDaJetonDeAsistent) {
    const QString cuNume = s.jeton(QStringLiteral("Linux · atelier"));
    const QString faraNume = s.jeton(QString());
    // Returns the JSON value and not a string, so that the check on the nameless device can tell
    // an empty string from a missing key, which toString would make look alike.
    auto nume = [&](const QString& jeton) {
        return s.get(QStringLiteral("/mobil/eu"), jeton)
            .json()
            .value(QStringLiteral("dispozitiv"))
            .toObject()
            .value(QStringLiteral("nume"));
    };
    EXPECT_EQ(nume(cuNume).toString(), QStringLiteral("Linux · atelier"));
    // The key must be present and hold an empty string; a missing or null value would not compare
    // equal.
    EXPECT_EQ(nume(faraNume), QJsonValue(QString()));

    const RaspunsHttp a = s.post(QStringLiteral("/mobil/jeton-asistent"), QJsonObject(), cuNume);
    ASSERT_EQ(a.status, 200);
    const QString jetonAsistent = a.json().value(QStringLiteral("jeton")).toString();
    EXPECT_FALSE(jetonAsistent.isEmpty());
    // The assistant's token must not be the device token, and the next check asks again to see
    // that each request yields a different one.
    EXPECT_NE(jetonAsistent, cuNume);
    EXPECT_NE(s.post(QStringLiteral("/mobil/jeton-asistent"), QJsonObject(), cuNume)
                  .json()
                  .value(QStringLiteral("jeton")),
              QJsonValue(jetonAsistent));
}

// --- add-on key ---

TEST_F(Serviciu, BiletulDaCheiaContuluiOSinguraDataFaraJeton) {
    s.opreste();
    // A prefix of the test's own shows that the option reaches the key the service hands out.
    porneste({QStringLiteral("--prefix-cheie"), QStringLiteral("zz_")});
    const QString jeton = s.jeton();
    // Asks for a fresh ticket on every call, which the cases below need because a ticket works
    // once.
    auto bilet = [&] {
        const RaspunsHttp r = s.post(QStringLiteral("/mobil/bilet-cheie"), QJsonObject(), jeton);
        EXPECT_EQ(r.status, 200);
        return r.json().value(QStringLiteral("bilet")).toString();
    };
    const QString b1 = bilet();
    ASSERT_FALSE(b1.isEmpty());
    // No token is sent: the ticket alone authorizes this request.
    const RaspunsHttp cheie =
        s.post(QStringLiteral("/api/dispozitiv/cheie-addon"), QJsonObject{{QStringLiteral("bilet"), b1}});
    ASSERT_EQ(cheie.status, 200);
    const QString k = cheie.json().value(QStringLiteral("cheie")).toString();
    EXPECT_TRUE(k.startsWith(QStringLiteral("zz_"))) << k.toStdString();
    // The length includes the three characters of the prefix, so a bare prefix does not pass as a
    // key.
    EXPECT_GT(k.size(), 20);

    struct Caz {
        const char* nume;
        QString cale;
        QByteArray corp;
        int status;
    };
    // A used ticket answers 410 and an unknown one 400, so a client can tell them apart. The last
    // case puts a fresh, valid ticket in the address with an empty body, and it must be refused:
    // the ticket counts only in the body.
    const Caz cazuri[] = {
        {"bilet folosit", QStringLiteral("/api/dispozitiv/cheie-addon"),
         "{\"bilet\":\"" + b1.toUtf8() + "\"}", 410},
        {"bilet necunoscut", QStringLiteral("/api/dispozitiv/cheie-addon"), "{\"bilet\":\"nu-exista\"}", 400},
        {"fara bilet", QStringLiteral("/api/dispozitiv/cheie-addon"), "{}", 400},
        {"corp care nu e JSON", QStringLiteral("/api/dispozitiv/cheie-addon"), "bilet", 400},
        {"bilet in adresa", QStringLiteral("/api/dispozitiv/cheie-addon?bilet=") + bilet(), "{}", 400},
    };
    for (const Caz& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        const RaspunsHttp r = s.cerere("POST", caz.cale, caz.corp, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, caz.status);
        EXPECT_FALSE(r.json().value(QStringLiteral("mesaj")).toString().isEmpty());
        // A refusal must not carry the key, whatever else it says.
        EXPECT_FALSE(r.json().contains(QStringLiteral("cheie")));
    }
    // Another ticket gives the same account's key.
    EXPECT_EQ(
        s.post(QStringLiteral("/api/dispozitiv/cheie-addon"), QJsonObject{{QStringLiteral("bilet"), bilet()}})
            .json()
            .value(QStringLiteral("cheie"))
            .toString(),
        k);
}

// --- answers and uploads ---

TEST_F(Serviciu, IncarcarileIsiPastreazaAnteteleSiOctetii) {
    const QString jeton = s.jeton();
    QByteArray jpeg;
    // 4096 bytes run through all 256 values sixteen times, zero included. It is not a real
    // picture, so the upload has to pass as plain bytes whatever its declared type.
    for (int i = 0; i < 4096; ++i)
        jpeg += static_cast<char>(i & 0xff);
    // Three megabytes plus 7 bytes, so the size is not a round multiple of any usual buffer and
    // the tail has to be kept as well.
    QByteArray fisier(3 * 1024 * 1024 + 7, '\0');
    // Each byte depends on its position: indexes 0, 1 and 2 give 0, 16 and 32. A shifted or zeroed
    // stretch therefore shows up in the comparison.
    for (qsizetype i = 0; i < fisier.size(); ++i)
        fisier[i] = static_cast<char>((i * 131) >> 3);
    const QByteArray autorizare = "Bearer " + jeton.toUtf8();
    ASSERT_EQ(
        s.cerere("POST", QStringLiteral("/mobil/agent/ecran"), jpeg,
                 {{"Authorization", autorizare}, {"x-comanda", "c-ecran"}, {"Content-Type", "image/jpeg"}})
            .status,
        200);
    // The header is written "X-Comanda" here and "x-comanda" above, yet both are looked up in
    // lower case below. The file name is sent percent-encoded.
    ASSERT_EQ(s.cerere("POST", QStringLiteral("/mobil/agent/fisier"), fisier,
                       {{"Authorization", autorizare},
                        {"X-Comanda", "c-fisier"},
                        {"x-nume-fisier", "Plan%20etaj%201%2Epdf"},
                        {"Content-Type", "application/octet-stream"}})
                  .status,
              200);
    const QJsonObject raspuns{
        {QStringLiteral("id"), QStringLiteral("c3")},
        {QStringLiteral("rezultat"),
         QJsonObject{{QStringLiteral("ok"), false},
                     {QStringLiteral("mesaj"), QStringLiteral("Programul cerut nu e pe acest calculator.")}}}};
    ASSERT_EQ(s.post(QStringLiteral("/mobil/agent/raspuns"), raspuns, jeton).status, 200);

    const QJsonObject r = s.raspunsuri();
    // The answer comes back whole, including its false "ok" and the text with its accents.
    EXPECT_EQ(r.value(QStringLiteral("raspunsuri")).toArray(), QJsonArray{raspuns});
    const QJsonArray incarcari = r.value(QStringLiteral("incarcari")).toArray();
    // Only the screen and the file count as uploads; the answer posted after them is kept in its
    // own list.
    ASSERT_EQ(incarcari.size(), 2);
    struct Asteptat {
        QString cale, comanda, tip;
        QByteArray octeti;
    };
    // Listed in the order of sending, which is also the order of the record.
    const Asteptat asteptate[] = {
        {QStringLiteral("/mobil/agent/ecran"), QStringLiteral("c-ecran"), QStringLiteral("image/jpeg"), jpeg},
        {QStringLiteral("/mobil/agent/fisier"), QStringLiteral("c-fisier"),
         QStringLiteral("application/octet-stream"), fisier},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject u = incarcari.at(i).toObject();
        const QJsonObject antete = u.value(QStringLiteral("antete")).toObject();
        EXPECT_EQ(u.value(QStringLiteral("cale")).toString(), asteptate[i].cale);
        EXPECT_EQ(antete.value(QStringLiteral("x-comanda")).toString(), asteptate[i].comanda);
        EXPECT_EQ(antete.value(QStringLiteral("content-type")).toString(), asteptate[i].tip);
        EXPECT_EQ(antete.value(QStringLiteral("authorization")).toString(), QString::fromUtf8(autorizare));
        EXPECT_EQ(u.value(QStringLiteral("marime")).toInteger(), asteptate[i].octeti.size());
        // The bytes travel as base64 inside the JSON. They are compared inside EXPECT_TRUE because
        // EXPECT_EQ would print megabytes on a mismatch.
        EXPECT_TRUE(QByteArray::fromBase64(u.value(QStringLiteral("base64")).toString().toLatin1()) ==
                    asteptate[i].octeti);
    }
    // The record keeps the header exactly as sent, with "%2E" not turned into a dot.
    EXPECT_EQ(incarcari.at(1)
                  .toObject()
                  .value(QStringLiteral("antete"))
                  .toObject()
                  .value(QStringLiteral("x-nume-fisier")),
              QJsonValue(QStringLiteral("Plan%20etaj%201%2Epdf")));

    // The phone page's view of them: raw bytes, the file under its decoded name; no bytes in the summary.
    const RaspunsHttp f = s.get(QStringLiteral("/control/incarcari/1"));
    EXPECT_TRUE(f.corp == fisier);
    // The name was decoded and encoded again: "%2E" has become a plain dot, while the spaces are
    // still "%20".
    EXPECT_EQ(f.antet("Content-Disposition"), QByteArray("attachment; filename*=UTF-8''Plan%20etaj%201.pdf"));
    EXPECT_EQ(s.get(QStringLiteral("/control/incarcari/0")).antet("Content-Type"), QByteArray("image/jpeg"));
    // Uploads are numbered from 0, so with two of them number 2 is the first that does not exist.
    EXPECT_EQ(s.get(QStringLiteral("/control/incarcari/2")).status, 404);
    // With octeti=0 the entries are still listed, only without their base64 content.
    EXPECT_FALSE(s.control(QStringLiteral("raspunsuri?octeti=0"))
                     .value(QStringLiteral("incarcari"))
                     .toArray()
                     .first()
                     .toObject()
                     .contains(QStringLiteral("base64")));
}

// --- catalog ---

// Paths of the entries of a ZIP held in memory; folders end with "/".
QStringList intrariZip(const QByteArray& zip) {
    // The deleter frees the reader on every way out, including the early return when the archive
    // cannot be opened.
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(a.get());
    // libarchive reads straight from this buffer without copying it, so `zip` has to stay
    // unchanged until the reader is freed.
    if (archive_read_open_memory(a.get(), zip.constData(), static_cast<size_t>(zip.size())) != ARCHIVE_OK)
        return {};
    QStringList cai;
    archive_entry* e = nullptr;
    // Ends at the end of the archive and also at the first entry that cannot be read cleanly, so a
    // damaged file gives a shorter list and no error. The entry belongs to the reader and holds
    // only until the next header.
    while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
        QString cale = QString::fromUtf8(archive_entry_pathname_utf8(e));
        // A folder may be stored without its trailing slash; adding it gives callers a single form
        // to match.
        if (archive_entry_filetype(e) == AE_IFDIR && !cale.endsWith(QLatin1Char('/')))
            cale += QLatin1Char('/');
        cai << cale;
        archive_read_data_skip(a.get());
    }
    return cai;
}

TEST_F(Serviciu, CatalogulNumestePacheteZipRealeCuAmprentaLor) {
    const RaspunsHttp c = s.get(QStringLiteral("/desktop/catalog.json"));
    ASSERT_EQ(c.status, 200);
    EXPECT_TRUE(c.antet("Content-Type").startsWith("application/json"));
    const QJsonObject catalog = c.json();
    EXPECT_TRUE(catalog.value(QStringLiteral("aplicatii")).isObject());
    // A missing level in this chain gives an empty array and no error. The loop would then check
    // nothing, and the comparisons after it are what fails.
    const QJsonArray pachete = catalog.value(QStringLiteral("programe"))
                                   .toObject()
                                   .value(QStringLiteral("archicad"))
                                   .toObject()
                                   .value(QStringLiteral("pachete"))
                                   .toArray();
    std::set<std::pair<int, QString>> vazute;
    // Lower case only, the form that toHex produces, so the string comparison below can match.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    for (const QJsonValue& v : pachete) {
        const QJsonObject p = v.toObject();
        const QString cale = p.value(QStringLiteral("cale")).toString();
        SCOPED_TRACE(cale.toStdString());
        // Checked first because toInt would quietly turn a missing or textual year into 0.
        ASSERT_TRUE(p.value(QStringLiteral("an")).isDouble());
        vazute.insert(
            {p.value(QStringLiteral("an")).toInt(), p.value(QStringLiteral("platforma")).toString()});
        EXPECT_TRUE(cale.startsWith(QStringLiteral("/desktop/pachete/")));
        const QString sha = p.value(QStringLiteral("sha256")).toString();
        EXPECT_TRUE(hex.match(sha).hasMatch()) << sha.toStdString();

        // Downloads from the path the catalog names, so a wrong path fails here even when the
        // package exists.
        const RaspunsHttp zip = s.get(cale);
        ASSERT_EQ(zip.status, 200);
        EXPECT_EQ(zip.antet("Content-Type"), QByteArray("application/zip"));
        // Hashes the bytes actually received, as a client has to do before it unpacks them.
        EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(zip.corp, QCryptographicHash::Sha256).toHex()),
                  sha);
        const QStringList intrari = intrariZip(zip.corp);
        // Wants the bundle exactly two folders deep, as in "a/b/KOLVI.bundle/". The final slash,
        // which intrariZip guarantees for folders, keeps files inside the bundle from matching.
        const QStringList bundle =
            intrari.filter(QRegularExpression(QStringLiteral("^[^/]+/[^/]+/KOLVI\\.bundle/$")));
        ASSERT_EQ(bundle.size(), 1) << intrari.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(intrari.contains(bundle.first() + QStringLiteral("Contents/Info.plist")));
    }
    const std::set<std::pair<int, QString>> asteptate{
        {27, QStringLiteral("linux")}, {27, QStringLiteral("macos")}, {27, QStringLiteral("windows")},
        {28, QStringLiteral("linux")}, {28, QStringLiteral("macos")}, {28, QStringLiteral("windows")}};
    // The set makes the order in the catalog irrelevant but also hides duplicates; the count of 6
    // after it catches those.
    EXPECT_EQ(vazute, asteptate);
    EXPECT_EQ(pachete.size(), 6);

    const RaspunsHttp lipsa = s.get(QStringLiteral("/desktop/pachete/nu-exista.zip"));
    // A package that does not exist answers with a JSON message, like the other errors, and not
    // with an empty page.
    EXPECT_EQ(lipsa.status, 404);
    EXPECT_FALSE(lipsa.json().value(QStringLiteral("mesaj")).toString().isEmpty());
}

// --- pages ---

TEST_F(Serviciu, PaginaChatuluiFolosestePunteaSiArataConversatia) {
    struct Caz {
        QString cale;
        QString conversatie;
    };
    // The same page with and without a conversation number: without "conv" it announces a new
    // conversation, with 42 it shows that number.
    const Caz cazuri[] = {
        {QStringLiteral("/asistent?mod=desktop"), QStringLiteral("conversație nouă")},
        {QStringLiteral("/asistent?mod=desktop&conv=42"), QStringLiteral("conversația 42")},
    };
    for (const Caz& caz : cazuri) {
        SCOPED_TRACE(caz.cale.toStdString());
        const RaspunsHttp r = s.get(caz.cale);
        ASSERT_EQ(r.status, 200);
        EXPECT_TRUE(r.antet("Content-Type").startsWith("text/html"));
        const QString html = QString::fromUtf8(r.corp);
        // These strings are the two sides of the bridge between page and program: the function the
        // page defines, and the object and calls it uses. Only their presence in the text is
        // checked; no script is run.
        for (const QString& parte :
             {QStringLiteral("window.kolviPrimeste = function"), QStringLiteral("window.KOLVI"),
              QStringLiteral(".Jeton()"), QStringLiteral(".Deschide("), caz.conversatie})
            EXPECT_TRUE(html.contains(parte)) << parte.toStdString();
    }
    // The phone page works through the control API, so it must mention the paths for sending
    // commands, reading answers and opening uploads.
    const QString telefon = QString::fromUtf8(s.get(QStringLiteral("/telefon")).corp);
    for (const QString& parte : {QStringLiteral("/control/comanda"), QStringLiteral("/control/raspunsuri"),
                                 QStringLiteral("/control/incarcari/")})
        EXPECT_TRUE(telefon.contains(parte)) << parte.toStdString();
}

// --- control API and log ---

TEST_F(Serviciu, CererileSuntInregistrateFaraTraficulDeControl) {
    const QString jeton = s.jeton();
    // Taking a token leaves no trace in the record, so the list holds only what the test sends
    // from here on.
    EXPECT_TRUE(s.cereri().isEmpty());
    s.cerere("POST", QStringLiteral("/mobil/agent/raspuns?x=1"), "{\"id\":\"1\"}",
             {{"Authorization", "Bearer " + jeton.toUtf8()},
              {"Content-Type", "application/json"},
              {"User-Agent", "KolviAi-Linux/0.1.0"}});
    s.get(QStringLiteral("/desktop/catalog.json"));
    const QJsonArray cereri = s.cereri();
    ASSERT_EQ(cereri.size(), 2);
    const QJsonObject prima = cereri.at(0).toObject();
    EXPECT_EQ(prima.value(QStringLiteral("metoda")).toString(), QStringLiteral("POST"));
    // The path is recorded without its query, which has a field of its own without the question
    // mark.
    EXPECT_EQ(prima.value(QStringLiteral("cale")).toString(), QStringLiteral("/mobil/agent/raspuns"));
    EXPECT_EQ(prima.value(QStringLiteral("interogare")).toString(), QStringLiteral("x=1"));
    // Counts the body's bytes: {"id":"1"} is 10.
    EXPECT_EQ(prima.value(QStringLiteral("marime")).toInt(), 10);
    const QJsonObject antete = prima.value(QStringLiteral("antete")).toObject();
    EXPECT_EQ(antete.value(QStringLiteral("user-agent")).toString(), QStringLiteral("KolviAi-Linux/0.1.0"));
    EXPECT_EQ(antete.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer ") + jeton);
    // The client sent no such header, so it must not appear among those recorded.
    EXPECT_FALSE(antete.contains(QStringLiteral("remote_addr")));
    EXPECT_EQ(cereri.at(1).toObject().value(QStringLiteral("cale")).toString(),
              QStringLiteral("/desktop/catalog.json"));

    // Clears the requests and the answers, and also the tokens: the one that worked above is
    // refused afterwards.
    ASSERT_TRUE(s.reset());
    EXPECT_TRUE(s.cereri().isEmpty());
    EXPECT_TRUE(s.raspunsuri().value(QStringLiteral("raspunsuri")).toArray().isEmpty());
    EXPECT_EQ(s.get(QStringLiteral("/mobil/eu"), jeton).status, 401) << "reset forgets the tokens";
}

TEST_F(Serviciu, PrajituraSiEcoulArataCeTrimiteClientul) {
    const RaspunsHttp p = s.get(QStringLiteral("/control/prajitura"));
    EXPECT_EQ(p.status, 200);
    EXPECT_TRUE(p.antet("Set-Cookie").startsWith("kolvi_proba=1")) << p.antet("Set-Cookie").toStdString();

    for (const QByteArray& metoda :
         {QByteArray("GET"), QByteArray("POST"), QByteArray("PUT"), QByteArray("DELETE")}) {
        SCOPED_TRACE(metoda.toStdString());
        // The explicit length of 10 is needed because the data begins with a zero byte, where a
        // plain C string would end. The last byte is not valid UTF-8, so only a byte-exact echo
        // passes.
        const QByteArray corp = metoda == "GET" ? QByteArray() : QByteArray("\x00\x01{\"a\":1}\xff", 10);
        const RaspunsHttp e = s.cerere(metoda, QStringLiteral("/control/ecou?q=1"), corp,
                                       {{"Cookie", "kolvi_proba=1"}, {"X-Proba", "da"}});
        ASSERT_EQ(e.status, 200);
        const QJsonObject o = e.json();
        EXPECT_EQ(o.value(QStringLiteral("metoda")).toString(), QString::fromLatin1(metoda));
        EXPECT_EQ(o.value(QStringLiteral("interogare")).toString(), QStringLiteral("q=1"));
        EXPECT_EQ(o.value(QStringLiteral("antete")).toObject().value(QStringLiteral("x-proba")).toString(),
                  QStringLiteral("da"));
        EXPECT_EQ(o.value(QStringLiteral("antete")).toObject().value(QStringLiteral("cookie")).toString(),
                  QStringLiteral("kolvi_proba=1"));
        // The body comes back as base64 because JSON text cannot hold these bytes directly. For
        // GET both sides are empty.
        EXPECT_TRUE(QByteArray::fromBase64(o.value(QStringLiteral("base64")).toString().toLatin1()) == corp);
    }
    // Both stand in for service paths, so they are recorded.
    EXPECT_EQ(s.cereri().size(), 5);
}

TEST_F(Serviciu, JurnalulAreOLiniePeCerereSiNiciunSecret) {
    const QString v = verificatorNou('z');
    // Makes two requests, the page and then the form, and so accounts for the first two lines of
    // the log.
    const QUrl apel = confirma(v, QStringLiteral("starea-secreta"));
    const QString c = QUrlQuery(apel).queryItemValue(QStringLiteral("cod"));
    const QString jeton = schimba(c, v).json().value(QStringLiteral("jeton")).toString();
    const QString bilet = s.post(QStringLiteral("/mobil/bilet-cheie"), QJsonObject(), jeton)
                              .json()
                              .value(QStringLiteral("bilet"))
                              .toString();
    const QString cheie =
        s.post(QStringLiteral("/api/dispozitiv/cheie-addon"), QJsonObject{{QStringLiteral("bilet"), bilet}})
            .json()
            .value(QStringLiteral("cheie"))
            .toString();
    const QString asistent = s.post(QStringLiteral("/mobil/jeton-asistent"), QJsonObject(), jeton)
                                 .json()
                                 .value(QStringLiteral("jeton"))
                                 .toString();
    // An empty string is contained in every text, so the search for secrets at the end would
    // report a leak that did not happen. A failure earlier in the chain ends up here too, since
    // each step needs the previous one's value.
    ASSERT_FALSE(cheie.isEmpty());
    ASSERT_FALSE(asistent.isEmpty());

    // dispozitiv, confirma, conectare, bilet-cheie, cheie-addon, jeton-asistent
    ASSERT_TRUE(asteaptaPana([&] { return s.jurnal().count(QLatin1Char('\n')) >= 6; }));
    // A copy taken once all six lines have arrived, so every check below looks at the same text.
    const QString jurnal = s.jurnal();
    // Compares the whole log, so an extra line or a query left on a path fails too. The control
    // requests made along the way must not appear.
    EXPECT_EQ(jurnal, QStringLiteral("serviciu-local: GET /dispozitiv 200\n"
                                     "serviciu-local: POST /dispozitiv/confirma 303\n"
                                     "serviciu-local: POST /mobil/conectare 200\n"
                                     "serviciu-local: POST /mobil/bilet-cheie 200\n"
                                     "serviciu-local: POST /api/dispozitiv/cheie-addon 200\n"
                                     "serviciu-local: POST /mobil/jeton-asistent 200\n"));
    // Searches for each secret by itself, so a failure names the value that leaked and not just a
    // difference in the log.
    for (const QString& secret :
         {v, provocare(v), QStringLiteral("starea-secreta"), c, jeton, bilet, cheie, asistent})
        EXPECT_FALSE(jurnal.contains(secret)) << secret.toStdString();
}

} // namespace
