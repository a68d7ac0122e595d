// The bridge's decisions without a web engine: who is answered, what is opened, where a
// navigation may go, what the page gets for each answer of the service.
#include "Ui/PunteChat.h"
#include "Baza/Api.h"
#include "CeasProba.h"
#include "Falsuri.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"

#include <QCoreApplication>

#include <optional>

#include <gtest/gtest.h>

namespace {

class Punte : public ::testing::Test {
protected:
    void SetUp() override {
        // The bridge is a member of the fixture, so it is already constructed when this runs: the
        // portal's address enters the environment after the bridge exists, not before.
        qputenv("KOLVI_PORTAL", "https://portal.kolvi-ai.example");
        Platforma::instaleaza({.ceas = ceas, .browser = browser});
    }

    // The secret the injected script of this bridge holds now.
    QString secret() const {
        const QString s = punte.scriptPunte();
        // The marker is 14 characters long, so i lands on the first character of the secret, and
        // the next apostrophe ends it. If the script spells this assignment differently, the cut
        // goes wrong and the tests send a secret the bridge doesn't know.
        const qsizetype i = s.indexOf(QStringLiteral("var secret = '")) + 14;
        return s.mid(i, s.indexOf(u'\'', i) - i);
    }

    QJsonObject mesaj(const QString& secretul, const QVariant& corp,
                      const QUrl& pagina = QUrl(QStringLiteral("https://portal.kolvi-ai.example/asistent")),
                      std::optional<QUrl> document = std::nullopt) {
        // Page and document are separate arguments of the bridge. Leaving the document out makes
        // them equal; giving it lets a test pair a portal page with a document elsewhere.
        return rezultat(punte.mesaj(secretul, corp, pagina, document.value_or(pagina)));
    }

    MediuProba mediu;
    // The fixture keeps its own pointer to the clock and the browser it hands to Platforma, so a
    // test moves the same clock and reads the same list that the program uses.
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    std::shared_ptr<BrowserInregistrat> browser = std::make_shared<BrowserInregistrat>();
    PunteChat punte;
};

// A wrong secret, a wrong page and a malformed body all get this same answer. An unknown op from
// an accepted sender gets another text, and that difference shows whether the sender passed.
const QJsonObject refuz{
    {QStringLiteral("eroare"), QStringLiteral("puntea răspunde doar paginii asistentului")}};

// Scheme and host of the page must match the portal, while the port may differ. The body must be a
// map with a text op; only then is the op itself looked at. A missing or non-text url is not a
// refusal of the sender, so it yields the value "false" instead of an error.
TEST_F(Punte, PrimesteDoarPaginaPortaluluiCuSecretul) {
    const QVariantMap deschide{{QStringLiteral("op"), QStringLiteral("deschide")},
                               {QStringLiteral("url"), QStringLiteral("https://exemplu.ro")}};
    struct Caz {
        const char* nume;
        QString secret;
        QVariant corp;
        QUrl pagina;
        QJsonObject raspuns;
    };
    const QUrl portal(QStringLiteral("https://portal.kolvi-ai.example/asistent?mod=desktop"));
    const std::vector<Caz> cazuri{
        {"bun", secret(), deschide, portal, {{QStringLiteral("valoare"), QStringLiteral("true")}}},
        {"alt port",
         secret(),
         deschide,
         QUrl(QStringLiteral("https://portal.kolvi-ai.example:8443/asistent")),
         {{QStringLiteral("valoare"), QStringLiteral("true")}}},
        {"secret facut", QStringLiteral("secret-facut"), deschide, portal, refuz},
        {"secret gol", QString(), deschide, portal, refuz},
        {"alta gazda", secret(), deschide, QUrl(QStringLiteral("https://rau.example/asistent")), refuz},
        {"alta schema", secret(), deschide, QUrl(QStringLiteral("http://portal.kolvi-ai.example/asistent")),
         refuz},
        {"blob", secret(), deschide, QUrl(QStringLiteral("blob:https://portal.kolvi-ai.example/1")), refuz},
        {"corp text", secret(), QVariant(QStringLiteral("jeton")), portal, refuz},
        {"fara op", secret(), QVariantMap{{QStringLiteral("url"), QStringLiteral("x")}}, portal, refuz},
        {"op numar", secret(), QVariantMap{{QStringLiteral("op"), 42}}, portal, refuz},
        {"op necunoscut",
         secret(),
         QVariantMap{{QStringLiteral("op"), QStringLiteral("sterge")}},
         portal,
         {{QStringLiteral("eroare"), QStringLiteral("operație necunoscută")}}},
        {"deschide fara url",
         secret(),
         QVariantMap{{QStringLiteral("op"), QStringLiteral("deschide")}},
         portal,
         {{QStringLiteral("valoare"), QStringLiteral("false")}}},
        {"deschide url numar",
         secret(),
         QVariantMap{{QStringLiteral("op"), QStringLiteral("deschide")}, {QStringLiteral("url"), 5}},
         portal,
         {{QStringLiteral("valoare"), QStringLiteral("false")}}},
    };
    for (const Caz& c : cazuri) {
        SCOPED_TRACE(c.nume);
        EXPECT_EQ(mesaj(c.secret, c.corp, c.pagina), c.raspuns);
    }
    QCoreApplication::processEvents();
    // Only "bun" and "alt port" may open something. The clock stands still throughout, and two
    // openings stay under the limit of three a second, so the limit doesn't disturb this table.
    EXPECT_EQ(browser->deschise.size(), 2);
}

TEST_F(Punte, FiecareVedereAreAltSecret) {
    PunteChat alta;
    EXPECT_GE(secret().size(), 40);
    EXPECT_FALSE(alta.scriptPunte().contains(secret()));
    // The op is unknown on purpose: this error, unlike the refusal, is given only after the secret
    // was accepted, so a second bridge has not displaced the first one's secret.
    EXPECT_EQ(mesaj(secret(), QVariantMap{{QStringLiteral("op"), QStringLiteral("x")}},
                    QUrl(QStringLiteral("https://portal.kolvi-ai.example/asistent")))
                  .value(QStringLiteral("eroare")),
              QStringLiteral("operație necunoscută"));
}

// Each main-frame document gets a secret of its own. The one it replaced is refused from
// its first message on, and meanwhile from the moment a replacement may begin; a load that
// commits nothing gives the old document its secret back.
TEST_F(Punte, UnSecretPeDocument) {
    const QVariantMap document{{QStringLiteral("op"), QStringLiteral("document")}};
    const QJsonObject raspuns{{QStringLiteral("valoare"), QString()}};
    const QString primul = secret();
    EXPECT_EQ(mesaj(primul, document), raspuns);
    // The number is compared only for growth: it must be higher once documentNou has run, so a
    // holder of the old number can tell that the document may have changed.
    const quint64 inainte = punte.document();

    punte.documentNou();
    const QString alDoilea = secret();
    EXPECT_NE(alDoilea, primul);
    EXPECT_GT(punte.document(), inainte);
    EXPECT_EQ(mesaj(primul, document), refuz) << "a replacement may be on its way";
    punte.oprita(); // nothing committed
    EXPECT_EQ(mesaj(primul, document), raspuns);

    punte.documentNou();
    punte.documentNou(); // a redirect: the document gets the newest secret
    const QString alTreilea = secret();
    // The secret and the page are both right here, and the document alone causes the refusal. The
    // refused message must also leave the secret unclaimed, since the next line uses it from the
    // proper document.
    EXPECT_EQ(mesaj(alTreilea, document, QUrl(QStringLiteral("https://portal.kolvi-ai.example/asistent")),
                    QUrl(QStringLiteral("blob:https://portal.kolvi-ai.example/1"))),
              refuz)
        << "a document elsewhere claims no secret";
    // This first accepted message ties the newest secret to the document. From here on the two
    // earlier secrets stay refused, even after loading has finished.
    EXPECT_EQ(mesaj(alTreilea, document), raspuns);
    punte.incarcata(0);
    EXPECT_EQ(mesaj(primul, document), refuz);
    EXPECT_EQ(mesaj(alDoilea, document), refuz) << "older than the document";
    EXPECT_EQ(mesaj(alTreilea, document), raspuns);

    // A load the policy refused, or one it never saw: refused while it runs.
    punte.pornita();
    // Here pornita comes without a documentNou, so no new secret was issued. The current one is
    // only suspended, and oprita makes it valid again.
    EXPECT_EQ(mesaj(alTreilea, document), refuz);
    punte.oprita();
    EXPECT_EQ(mesaj(alTreilea, document), raspuns);
}

TEST_F(Punte, DeschideCelMultTreiPeSecunda) {
    const auto deschide = [&] {
        return mesaj(secret(), QVariantMap{{QStringLiteral("op"), QStringLiteral("deschide")},
                                           {QStringLiteral("url"), QStringLiteral("https://exemplu.ro/")}})
            .value(QStringLiteral("valoare"));
    };
    // The scheme is not a web one, so the answer is "false" for the address itself, not for the
    // limit. Run first, it shows that such a try leaves all three places free.
    const auto refuzata = [&] {
        return mesaj(secret(), QVariantMap{{QStringLiteral("op"), QStringLiteral("deschide")},
                                           {QStringLiteral("url"), QStringLiteral("ftp://exemplu.ro/")}})
            .value(QStringLiteral("valoare"));
    };
    EXPECT_EQ(refuzata(), QStringLiteral("false")) << "a refused address takes no place";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(deschide(), QStringLiteral("true")) << i;
    // The three openings happened at 0 ms. Tries at 400 and 999 ms fall within the same second and
    // fail; at 1000 ms the places are free again. The failed tries took no place themselves, or
    // three more could not succeed now.
    ceas->avanseaza(std::chrono::milliseconds(400));
    EXPECT_EQ(deschide(), QStringLiteral("false"));
    ceas->avanseaza(std::chrono::milliseconds(599));
    EXPECT_EQ(deschide(), QStringLiteral("false"));
    ceas->avanseaza(std::chrono::milliseconds(1));
    EXPECT_EQ(deschide(), QStringLiteral("true"));
    EXPECT_EQ(deschide(), QStringLiteral("true"));
    EXPECT_EQ(deschide(), QStringLiteral("true"));
    EXPECT_EQ(deschide(), QStringLiteral("false"));
    QCoreApplication::processEvents();
    // Three openings at 0 ms and three at 1000 ms make six; the refused tries never reach the
    // browser.
    EXPECT_EQ(browser->deschise.size(), 6);
    // The program's own openings are not counted.
    EXPECT_TRUE(PunteChat::deschideAfara(QStringLiteral("https://exemplu.ro/")));
}

TEST_F(Punte, DeschideAfaraDoarAdreseWeb) {
    struct Caz {
        QString text;
        bool acceptat;
    };
    // The scheme is matched without regard to case, but the text is not trimmed: a space before or
    // after the address is enough to refuse it. Texts a script produces from a missing value or an
    // object are refused as well.
    const std::vector<Caz> cazuri{
        {QStringLiteral("https://exemplu.ro/a"), true},
        {QStringLiteral("HTTP://EXEMPLU.RO/"), true},
        {QStringLiteral("Https://exemplu.ro"), true},
        {QStringLiteral("ftp://exemplu.ro"), false},
        {QStringLiteral("mailto:a@b.ro"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("data:text/html,x"), false},
        {QStringLiteral(" https://exemplu.ro"), false},
        {QStringLiteral("https://exemplu.ro "), false},
        {QStringLiteral("undefined"), false},
        {QStringLiteral("[object Object]"), false},
        {QString(), false},
    };
    for (const Caz& c : cazuri) {
        SCOPED_TRACE(c.text.toStdString());
        // Each case starts from an empty list, so the count after the event loop is 0 or 1 for
        // that case alone.
        browser->deschise.clear();
        EXPECT_EQ(PunteChat::deschideAfara(c.text), c.acceptat);
        EXPECT_TRUE(browser->deschise.isEmpty()) << "opening waits for the event loop";
        QCoreApplication::processEvents();
        EXPECT_EQ(browser->deschise.size(), c.acceptat ? 1 : 0);
    }
}

TEST_F(Punte, RaspunsulJetonuluiPentruPagina) {
    struct Caz {
        Api::Raspuns raspuns;
        QString text;
    };
    const QString neconectat = QStringLiteral(
        R"({"eroare":"neconectat","mesaj":"Calculatorul nu mai e conectat. Conectează-l din nou."})");
    // Code 0 becomes the network error, and 401 and -1 both become "neconectat", whatever the body
    // says. For 500 a body is passed on as it is, and the server message fills in only when the
    // body is empty. Bytes that are not valid UTF-8 give an empty text, not a partly decoded one.
    const std::vector<Caz> cazuri{
        {{200, R"({"jeton":"abc"})"}, QStringLiteral(R"({"jeton":"abc"})")},
        {{0, {}},
         QStringLiteral(
             R"({"eroare":"retea","mesaj":"Nu ajung la kolvi-ai.example. Verifică internetul."})")},
        {{401, "refuzat"}, neconectat},
        {{-1, {}}, neconectat},
        {{500, {}},
         QStringLiteral(R"({"eroare":"server","mesaj":"Kolvi-ai nu răspunde acum. Încearcă din nou."})")},
        {{500, "stricat"}, QStringLiteral("stricat")},
        {{200, "\xff\xfe nu e utf-8"}, QString()},
        {{200, "ș și ț"}, QStringLiteral("ș și ț")},
    };
    for (const Caz& c : cazuri) {
        SCOPED_TRACE(c.raspuns.cod);
        EXPECT_EQ(PunteChat::raspunsJeton(c.raspuns), c.text);
    }
}

TEST_F(Punte, PoliticaDeNavigare) {
    struct Caz {
        QString adresa;
        bool principal;
        bool ramane;
        bool inBrowser;
    };
    // In the main frame the path is compared as a case-sensitive prefix: /asistentX stays,
    // /Asistent leaves. A web address that leaves goes to the browser, while data: and mailto: are
    // dropped. Other frames may load any https address, but what they are refused, plain http
    // included, is never handed to the browser.
    const std::vector<Caz> cazuri{
        {QString(), true, false, false},
        {QStringLiteral("https://portal.kolvi-ai.example/asistent?mod=desktop"), true, true, false},
        {QStringLiteral("https://portal.kolvi-ai.example/asistent/conv/3"), true, true, false},
        {QStringLiteral("https://portal.kolvi-ai.example/asistentX"), true, true, false},
        {QStringLiteral("https://portal.kolvi-ai.example/Asistent"), true, false, true},
        {QStringLiteral("https://portal.kolvi-ai.example/cont"), true, false, true},
        {QStringLiteral("http://portal.kolvi-ai.example/asistent"), true, false, true},
        {QStringLiteral("https://alt.example/asistent"), true, false, true},
        {QStringLiteral("about:blank"), true, true, false},
        {QStringLiteral("blob:https://portal.kolvi-ai.example/1"), true, true, false},
        {QStringLiteral("data:text/html,x"), true, false, false},
        {QStringLiteral("mailto:a@b.ro"), true, false, false},
        {QStringLiteral("https://oriunde.example/"), false, true, false},
        {QStringLiteral("http://oriunde.example/"), false, false, false},
        {QStringLiteral("data:text/html,x"), false, true, false},
        {QStringLiteral("about:srcdoc"), false, true, false},
        {QStringLiteral("HTTPS://oriunde.example/"), false, true, false}, // QUrl lower-cases schemes
        {QStringLiteral("javascript:alert(1)"), false, false, false},
    };
    for (const Caz& c : cazuri) {
        SCOPED_TRACE((c.adresa + (c.principal ? QStringLiteral(" principal") : QStringLiteral(" cadru")))
                         .toStdString());
        browser->deschise.clear();
        EXPECT_EQ(punte.navigare(QUrl(c.adresa), c.principal), c.ramane);
        QCoreApplication::processEvents();
        // Four cases expect the browser although the clock never moves, so openings that come from
        // navigation are not held to the three a second that apply to messages.
        EXPECT_EQ(browser->deschise.size(), c.inBrowser ? 1 : 0);
    }
}

TEST_F(Punte, MicrofonulDoarPentruPortal) {
    EXPECT_TRUE(punte.microfon(QUrl(QStringLiteral("https://portal.kolvi-ai.example")), true));
    // The port doesn't matter, as with messages; scheme and host do. With the second argument
    // false, even the portal's own origin is refused.
    EXPECT_TRUE(punte.microfon(QUrl(QStringLiteral("https://portal.kolvi-ai.example:444")), true));
    EXPECT_FALSE(punte.microfon(QUrl(QStringLiteral("https://portal.kolvi-ai.example")), false));
    EXPECT_FALSE(punte.microfon(QUrl(QStringLiteral("http://portal.kolvi-ai.example")), true));
    EXPECT_FALSE(punte.microfon(QUrl(QStringLiteral("https://alt.example")), true));
}

} // namespace
