// The chat view in the real web engine under Xvfb, with pages from the local service: the
// bridge (token, opening links, frames), the navigation policy, permissions and dialogs,
// handing a message to the page, addresses and reloads, the load watchdog.
#include "Ui/Chat.h"
#include "AspectFals.h"
#include "Baza/Cheie.h"
#include "Baza/Jurnal.h"
#include "CeasProba.h"
#include "Falsuri.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"
#include "Ui/PaginaChat.h"
#include "Ui/PunteChat.h"
#include "Ui/VedereChat.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// `text` as a script string literal.
QString literal(const QString& text) {
    // A Qt JSON document has an array or an object at its top, so the text goes in as an array of
    // one and the brackets are cut off after: ["a"] becomes "a". The JSON step escapes quotes,
    // backslashes and line breaks, which would otherwise end the literal.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// The error text a refused bridge call comes back with. Tests compare it whole when it arrives
// through KOLVI, and search for it inside the raw reply when a document talks to the transport
// directly.
const QString refuz = QStringLiteral("puntea răspunde doar paginii asistentului");

// The secret held by the bridge script `script`.
QString secretDin(const QString& script) {
    // The searched text is 14 characters long, so i is the first character of the secret and the
    // cut ends before the closing quote. The script must contain that assignment, written with
    // single quotes.
    const qsizetype i = script.indexOf(QStringLiteral("var secret = '")) + 14;
    return script.mid(i, script.indexOf(u'\'', i) - i);
}

// Makes the page navigate its main frame to a blob: document holding `html`.
QString laBlob(const QString& html) {
    // The page itself makes the blob, so the new document has the page's origin. The HTML becomes
    // part of a script, hence the pass through literal().
    return QStringLiteral("location.href = URL.createObjectURL(new Blob([%1], {type: 'text/html'}))")
        .arg(literal(html));
}

// Each test has its own service process, and the view talks to it over HTTP. A test sets up pages,
// defects and the token first, then calls deschide(), then looks from three sides: values in the
// page through js() and promisiune(), requests counted at the service, and lines in the journal.
class Chat_ : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        serviciu.indreaptaAcestProces();
        // The members are read here, after the constructors of derived fixtures have run. That is
        // how ChatCeasProba and Primeste put their test clock in place of the real one.
        Platforma::instaleaza({.ceas = ceas,
                               .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                               .browser = browser,
                               .aspect = aspect});
        // The key store is libsecret's, outside this process, so a token could outlast a test. It
        // is erased before and after each one; a test starts unconnected until it calls
        // conecteaza().
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }
    void TearDown() override {
        // Goes before the members, so the view is gone while the service and the environment still
        // exist. A null pointer is fine here: some tests do not open a view, and one case of
        // Intrerupere deletes it itself.
        delete chat;
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    // Called before deschide(), so that the token request the page makes while loading already
    // finds a device token.
    void conecteaza() { ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton())); }

    // A chat view in a window of its own, its page loaded.
    void deschide(bool asteaptaIncarcarea = true) {
        // The 0 is the first reload value. A later actualizeaza(1) brings a new value and so a new
        // load, while repeating a value does not. The pointer is overwritten, so a test that opens
        // a second view deletes the first.
        chat = new Chat(0);
        chat->resize(900, 700);
        chat->show();
        ASSERT_NE(chat->vedere(), nullptr) << "the chat library did not load";
        if (asteaptaIncarcarea) {
            // The journal keeps its earlier lines, so this condition can tell the first load and
            // not a later one. Tests that reload wait for something in the page instead.
            ASSERT_TRUE(asteaptaPana(
                [] { return jurnalScris().contains(QStringLiteral("chat: pagina incarcata")); }, 30000));
        }
    }

    // The value of `script` in the page.
    QVariant js(const QString& script) { return rezultat(chat->vedere()->evalueaza(script)); }

    // The value a promise made by `script` settles to: {"ok": v} or {"eroare": text}.
    QJsonObject promisiune(const QString& script, int ms = 15000) {
        // Evaluating a script gives its immediate value, not what a promise settles to, so the
        // outcome is stored as JSON text in window.__p and polled. The old value is cleared first,
        // or the previous answer would be read. Running the script inside then() turns a
        // synchronous throw into a rejection as well.
        js(QStringLiteral("window.__p = undefined; Promise.resolve().then(function(){ return %1; }).then("
                          "function(v){ window.__p = JSON.stringify({ok: v}); },"
                          "function(e){ window.__p = JSON.stringify({eroare: String(e && e.message)}); });")
               .arg(script));
        QVariant v;
        asteaptaPana(
            [&] {
                // The last value read stays in v for the parsing below, so the page is not asked
                // again.
                v = js(QStringLiteral("window.__p"));
                return v.typeId() == QMetaType::QString;
            },
            ms);
        // After a timeout v holds no text and the result is an empty object. A comparison with
        // ["ok"] then meets an undefined value, which differs from a JSON null the promise really
        // gave.
        return QJsonDocument::fromJson(v.toString().toUtf8()).object();
    }

    // Counts the requests the service has recorded for one path, without the query:
    // /asistent?gol=1 counts for /asistent. The comparison adds 0 or 1 per request.
    qsizetype cereriPe(const QString& cale) {
        qsizetype n = 0;
        for (const auto& c : serviciu.cereri())
            n += c[QStringLiteral("cale")].toString() == cale;
        return n;
    }

    void publica(const QString& cale, const QString& html) {
        // An empty answer from the service means that the page was not taken. The load that should
        // get this page has to start afterwards.
        ASSERT_FALSE(serviciu
                         .control(QStringLiteral("pagina"),
                                  QJsonObject{{QStringLiteral("cale"), cale}, {QStringLiteral("html"), html}})
                         .isEmpty());
    }
    // `cale` answers with a redirect to `spre`.
    void redirectioneaza(const QString& cale, const QString& spre) {
        ASSERT_FALSE(serviciu
                         .control(QStringLiteral("pagina"),
                                  QJsonObject{{QStringLiteral("cale"), cale}, {QStringLiteral("spre"), spre}})
                         .isEmpty());
    }

    // The widget that takes the view's mouse and keys (a click there is the user's).
    QWidget* suprafata() const {
        // A click sent to the QWebEngineView itself does not reach the page; the widget that
        // handles its input is the focus proxy. The view is found by class name, through Qt's
        // meta-object data.
        for (QWidget* w : chat->vedere()->findChildren<QWidget*>())
            if (w->inherits("QWebEngineView"))
                return w->focusProxy();
        return nullptr;
    }

    QString stare() {
        // The empty object stands in while the document has no such element, as during a load. The
        // result is then an empty text instead of a script error, which lets tests poll this.
        return js(QStringLiteral("(document.getElementById('stare') || {}).textContent")).toString();
    }

    // Declared first, so it is built before the service process and destroyed after it.
    MediuProba mediu;
    ProcesServiciu serviciu;
    std::shared_ptr<Platforma::Ceas> ceas = Platforma::ceasReal();
    std::shared_ptr<BrowserInregistrat> browser = std::make_shared<BrowserInregistrat>();
    std::shared_ptr<AspectFals> aspect = std::make_shared<AspectFals>();
    // Owned by the fixture. Whoever deletes it earlier must set it again or null it, because
    // TearDown deletes what it finds.
    Chat* chat = nullptr;
};

// ---- the bridge ----

// The chat draws without GL, and so does the whole program, which has no GL from then on; the
// programs it starts later (a CAD program drawing through Qt and GL) find the environment as
// it was.
TEST(FaraGl, ProgramulNuMaiAreGlIarMediulRamaneCumEra) {
    // One variable has a value and the other is missing, so the test covers both kinds of
    // restoring: the old value put back, and a variable removed again.
    qputenv("QT_XCB_GL_INTEGRATION", "glx");
    qunsetenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION");
    Platforma::faraGl();
    EXPECT_EQ(qgetenv("QT_XCB_GL_INTEGRATION"), "glx");
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"));
    // Without the variable nothing set by this test influences the choice of GL, so the failing
    // context below shows the state faraGl() left in the process.
    qunsetenv("QT_XCB_GL_INTEGRATION");
    QOpenGLContext gl;
    EXPECT_FALSE(gl.create());
}

// The engine's switches go into the environment only while the view starts the engine: the
// programs started later (a CAD program on Qt's web engine) find the variable as it was.
TEST_F(Chat_, SwitchurileMotoruluiNuRamanInMediu) {
    // The first view finds a value set by the user and has to leave it; the second finds none and
    // has to leave none. The page's load does not matter, hence deschide(false).
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--lang=ro");
    deschide(false);
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--lang=ro");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // deschide() overwrites the pointer, so the first view has to be deleted here.
    delete chat;
    deschide(false);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
}

TEST_F(Chat_, JetonulConectatDaCorpulServiciului) {
    conecteaza();
    deschide();
    // The service's page calls the bridge while it loads and keeps the answer in
    // window.kolviJeton. That comes some time after the load is reported, so it needs a wait of
    // its own.
    ASSERT_TRUE(asteaptaPana(
        [&] { return js(QStringLiteral("typeof window.kolviJeton")) == QStringLiteral("string"); }, 15000));
    // The bridge hands over the service's body as text, so it is parsed here just as a page would
    // do it.
    const QJsonObject jeton =
        QJsonDocument::fromJson(js(QStringLiteral("window.kolviJeton")).toString().toUtf8()).object();
    EXPECT_FALSE(jeton[QStringLiteral("jeton")].toString().isEmpty());
    EXPECT_EQ(js(QStringLiteral("document.getElementById('stare').textContent")),
              QStringLiteral("Asistentul e conectat."));
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/jeton-asistent")), 1);
}

// One way in which a token request can go wrong, with the whole text the page must get for it.
struct CazJeton {
    const char* nume;
    enum { FaraJeton, Eroare500Goala, Eroare500CuCorp, ServiciulOprit } caz;
    QString asteptat;
};

class Jeton : public Chat_, public ::testing::WithParamInterface<CazJeton> {};

TEST_P(Jeton, RaspunsulPentruPagina) {
    const CazJeton c = GetParam();
    if (c.caz != CazJeton::FaraJeton)
        conecteaza();
    deschide();
    // The service's page asks for its token as it loads; that answer comes first.
    ASSERT_TRUE(asteaptaPana(
        [&] { return js(QStringLiteral("typeof window.kolviJeton")) == QStringLiteral("string"); }, 15000));
    if (c.caz == CazJeton::Eroare500Goala || c.caz == CazJeton::Eroare500CuCorp) {
        // Set after the page's own request has been answered. Set earlier, the defect, which is
        // meant for one request, would have been used up by that one, and the call below would get
        // a real token.
        ASSERT_TRUE(serviciu.defect(
            {{QStringLiteral("cale"), QStringLiteral("/mobil/jeton-asistent")},
             {QStringLiteral("status"), 500},
             {QStringLiteral("corp"),
              c.caz == CazJeton::Eroare500CuCorp ? QStringLiteral("{\"eroare\":\"x\"}") : QString()},
             {QStringLiteral("de"), 1}}));
    }
    if (c.caz == CazJeton::ServiciulOprit)
        serviciu.opreste();
    // The failures come back as a resolved promise whose value is JSON text, not as a rejection,
    // so the text is looked for under "ok".
    const QJsonObject r = promisiune(QStringLiteral("KOLVI.Jeton()"));
    EXPECT_EQ(r[QStringLiteral("ok")].toString(), c.asteptat) << QJsonDocument(r).toJson().toStdString();
    if (c.caz == CazJeton::FaraJeton) {
        // Covers two calls: the one the page made while loading and the one made by this test.
        EXPECT_EQ(cereriPe(QStringLiteral("/mobil/jeton-asistent")), 0) << "no request without a token";
    }
}

// A service error that has a body reaches the page unchanged, as in Eroare500CuCorp. An empty
// body, a service that cannot be reached and a missing token each get a text made by the program,
// told apart by the "eroare" field.
INSTANTIATE_TEST_SUITE_P(
    Tabel, Jeton,
    ::testing::Values(
        CazJeton{
            "FaraJeton", CazJeton::FaraJeton,
            QStringLiteral(
                R"({"eroare":"neconectat","mesaj":"Calculatorul nu mai e conectat. Conectează-l din nou."})")},
        CazJeton{
            "Eroare500Goala", CazJeton::Eroare500Goala,
            QStringLiteral(R"({"eroare":"server","mesaj":"Kolvi-ai nu răspunde acum. Încearcă din nou."})")},
        CazJeton{"Eroare500CuCorp", CazJeton::Eroare500CuCorp, QStringLiteral(R"({"eroare":"x"})")},
        CazJeton{"ServiciulOprit", CazJeton::ServiciulOprit,
                 QStringLiteral(
                     R"({"eroare":"retea","mesaj":"Nu ajung la kolvi-ai.example. Verifică internetul."})")}),
    [](const auto& info) { return std::string(info.param.nume); });

// Openings from the page count against a limit in time: on the test clock.
class ChatCeasProba : public Chat_ {
protected:
    // The base has put the real clock in ceas; this replaces it before SetUp installs it.
    // ceasProba is already built when the constructor's body runs.
    ChatCeasProba() { ceas = ceasProba; }
    // The same object as ceas, kept under its own type so that tests can move it with avanseaza().
    std::shared_ptr<CeasProba> ceasProba = std::make_shared<CeasProba>();
};

TEST_F(ChatCeasProba, DeschideDoarAdreseWeb) {
    deschide();
    struct Caz {
        QString adresa;
        bool deschisa;
    };
    // The scheme is compared without regard to letter case. The address is not trimmed: the one
    // with a leading space is refused, although it would pass without it.
    const std::vector<Caz> cazuri{
        {QStringLiteral("https://kolvi-ai.example/ajutor"), true},
        {QStringLiteral("HTTPS://KOLVI-AI.EXAMPLE/MARE"), true},
        {QStringLiteral("http://exemplu.ro/"), true},
        {QStringLiteral("ftp://exemplu.ro/f"), false},
        {QStringLiteral("mailto:ana@exemplu.ro"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral(" https://exemplu.ro/"), false},
        {QStringLiteral("nu e o adresa"), false},
    };
    for (const Caz& c : cazuri) {
        SCOPED_TRACE(c.adresa.toStdString());
        browser->deschise.clear();
        // Each case begins a second later on the test clock, so a refusal comes from the address
        // and not from the limit per second that the next test checks.
        ceasProba->avanseaza(1s);
        const QJsonObject r = promisiune(QStringLiteral("KOLVI.Deschide(%1)").arg(literal(c.adresa)));
        EXPECT_EQ(r[QStringLiteral("ok")], QJsonValue(c.deschisa));
        // Lets a queued opening run before the count. For the refused addresses this gives a wrong
        // opening its chance to show up.
        QCoreApplication::processEvents();
        EXPECT_EQ(browser->deschise.size(), c.deschisa ? 1 : 0);
    }
    // The page's own link goes through the bridge too.
    browser->deschise.clear();
    ceasProba->avanseaza(1s);
    js(QStringLiteral("document.getElementById('ajutor').click()"));
    ASSERT_TRUE(asteaptaPana([&] { return !browser->deschise.isEmpty(); }));
    EXPECT_EQ(browser->deschise.front(), QUrl(QStringLiteral("https://kolvi-ai.example/ajutor")));
}

TEST_F(ChatCeasProba, DeschideInBuclaDeschideCelMultTreiPeSecunda) {
    deschide();
    // The test clock stands still during the 200 calls, so they fall in the same moment. The
    // filter counts the calls answered with true: three.
    const QJsonObject r =
        promisiune(QStringLiteral("Promise.all(Array.from({length: 200}, function (_, i) { return "
                                  "KOLVI.Deschide('https://exemplu.ro/' + i); }))"
                                  ".then(function (v) { return v.filter(Boolean).length; })"));
    EXPECT_EQ(r[QStringLiteral("ok")], QJsonValue(3)) << QJsonDocument(r).toJson().toStdString();
    // Real time, which the limit does not see. It lets late openings arrive, so that the count of
    // three is final.
    QTest::qWait(200);
    EXPECT_EQ(browser->deschise.size(), 3);
    // At 999 ms after the three openings the limit still holds; one more millisecond makes the
    // full second and the next call passes. The total below is 3 + 1 = 4.
    ceasProba->avanseaza(999ms);
    EXPECT_EQ(promisiune(QStringLiteral("KOLVI.Deschide('https://exemplu.ro/tot')"))[QStringLiteral("ok")],
              QJsonValue(false));
    ceasProba->avanseaza(1ms);
    EXPECT_EQ(promisiune(QStringLiteral("KOLVI.Deschide('https://exemplu.ro/dupa')"))[QStringLiteral("ok")],
              QJsonValue(true));
    QTest::qWait(200);
    EXPECT_EQ(browser->deschise.size(), 4);
}

// A same-origin frame can reach the transport of its parent; it has no secret, and the
// locked transport keeps its replies. A cross-origin frame reaches nothing.
TEST_F(Chat_, CadreleNuAjungLaJeton) {
    conecteaza();
    // The frame sends a token request over its parent's transport with an invented secret, then
    // tries to take over the replies and to remove the transport. The inner attempts catch their
    // own errors, so "trimis" means that the send did not throw, and "blocat" that the parent
    // could not be reached.
    const QString atac = QStringLiteral(R"(<script>
      window.rezultat = [];
      try {
        var t = parent.qt.webChannelTransport;
        t.send(JSON.stringify({type: 6, object: 'kolvi', method: 'mesaj', args: ['secret-facut', {op: 'jeton'}], id: 999}));
        try { t.onmessage = function () { window.rezultat.push('furat'); }; } catch (e) {}
        try { parent.qt = null; } catch (e) {}
        window.rezultat.push('trimis');
      } catch (e) { window.rezultat.push('blocat: ' + e.name); }
      window.rezultat.push(typeof window.KOLVI);
    </script>)");
    // srcdoc: the same origin as the page; data: an opaque origin, another one.
    const QString pagina = QStringLiteral(R"(<p id="stare"></p>
      <iframe id="acelasi" srcdoc="%1"></iframe>
      <iframe id="altul" src="data:text/html;base64,%2"></iframe>
      <script>
        window.incarcate = 0;
        document.getElementById('acelasi').onload = function () { window.incarcate++; };
        document.getElementById('altul').onload = function () { window.incarcate++; };
      </script>)")
                               .arg(atac.toHtmlEscaped(), QString::fromLatin1(atac.toUtf8().toBase64()));
    // Both frames run the same script, HTML-escaped in the srcdoc attribute and in base64 in the
    // data: address, so its quotes cannot end an attribute. This page replaces the service's own
    // and asks for no token itself, so a request counted before the test's own call would come
    // from a frame.
    publica(QStringLiteral("/asistent"), pagina);
    deschide();
    ASSERT_TRUE(asteaptaPana([&] { return js(QStringLiteral("window.incarcate")).toInt() == 2; }, 15000));
    // The same-origin frame did reach the transport, but it has no KOLVI object. The other frame's
    // results cannot be read from here, as its origin is different.
    EXPECT_EQ(js(QStringLiteral("document.getElementById('acelasi').contentWindow.rezultat.join(',')")),
              QStringLiteral("trimis,undefined"));
    // Nothing signals that a request was not made, so a wrong one gets some time to reach the
    // service before the count.
    QTest::qWait(300);
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/jeton-asistent")), 0);
    // The page's own bridge still answers, after the frames' attempts.
    const QJsonObject r = promisiune(QStringLiteral("KOLVI.Jeton()"));
    EXPECT_TRUE(r[QStringLiteral("ok")].toString().contains(QStringLiteral("\"jeton\"")))
        << QJsonDocument(r).toJson().toStdString();
    // The one request belongs to the page's own call just above.
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/jeton-asistent")), 1);
    EXPECT_EQ(js(QStringLiteral("typeof window.qt.webChannelTransport.onmessage")),
              QStringLiteral("function"));
}

// A blob: document in the main frame (the navigation policy lets it in; a frame of another
// site can put one there after a click) gets no bridge. A message it sends with a secret is
// refused: the old document's, and, while a load the program started is on its way, also the
// one the next document gets. The portal's document that follows works.
TEST_F(Chat_, UnDocumentBlobNuFolosestePuntea) {
    conecteaza();
    deschide();
    ASSERT_TRUE(asteaptaPana([&] { return stare() == QStringLiteral("Asistentul e conectat."); }, 15000));
    // Read on the program's side, where the script for the current document is kept. The blob:
    // document is given this real secret, so the refusal is not due to a wrong guess.
    const QString vechi = secretDin(chat->punte().scriptPunte());
    // No bridge script runs in this document, so it sets onmessage itself and writes the raw
    // message by hand. raspunsuri collects the replies in the order they come, and trimite stays
    // available for the second part of the test.
    js(laBlob(QStringLiteral(R"(<script>
      window.kolvi = typeof window.KOLVI;
      window.raspunsuri = [];
      var t = window.qt.webChannelTransport;
      t.onmessage = function (m) { window.raspunsuri.push(m.data); };
      window.trimite = function (s) {
        t.send(JSON.stringify({type: 6, object: 'kolvi', method: 'mesaj', args: [s, {op: 'jeton'}], id: 7}));
      };
      trimite(%1);
    </script>)")
                  .arg(literal(vechi))));
    // Until the blob: document is in the frame, this script still runs in the old one, where
    // raspunsuri does not exist; hence the check of the protocol and the guarded length.
    ASSERT_TRUE(asteaptaPana(
        [&] {
            return js(QStringLiteral("location.protocol")) == QStringLiteral("blob:") &&
                   js(QStringLiteral("window.raspunsuri && window.raspunsuri.length")).toInt() == 1;
        },
        15000));
    EXPECT_EQ(js(QStringLiteral("window.kolvi")), QStringLiteral("undefined"));
    EXPECT_TRUE(js(QStringLiteral("window.raspunsuri[0]")).toString().contains(refuz));

    // The delay keeps the blob: document in the frame for about three seconds after the load has
    // started, which is the interval the next messages need.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/asistent")},
                                 {QStringLiteral("intarziere_ms"), 3000},
                                 {QStringLiteral("de"), 1}}));
    chat->actualizeaza(1);
    // The new secret exists as soon as the load starts, before its document arrives.
    const QString urmator = secretDin(chat->punte().scriptPunte());
    EXPECT_NE(urmator, vechi);
    js(QStringLiteral("trimite(%1); trimite(%2)").arg(literal(vechi), literal(urmator)));
    // One reply from the first part plus one for each of the two messages sent now.
    ASSERT_TRUE(asteaptaPana([&] { return js(QStringLiteral("window.raspunsuri.length")).toInt() == 3; }));
    EXPECT_TRUE(js(QStringLiteral("window.raspunsuri[1]")).toString().contains(refuz));
    EXPECT_TRUE(js(QStringLiteral("window.raspunsuri[2]")).toString().contains(refuz));
    // Confirms that the refusals came while the blob: document was still in the frame; otherwise
    // the second secret would have been tried too late.
    EXPECT_EQ(js(QStringLiteral("location.protocol")), QStringLiteral("blob:"));

    ASSERT_TRUE(asteaptaPana([&] { return stare() == QStringLiteral("Asistentul e conectat."); }, 20000));
    // The first portal document made one request and the last one the other, so the three refused
    // messages caused none.
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/jeton-asistent")), 2) << "one token per portal document";
}

// The program starts a load while the old document still runs: the answer to the token it
// asked for before is not handed to the frame, its calls from then on are refused, and the
// new document gets its own token.
TEST_F(Chat_, OIncarcarePornitaDeProgramInchidePunteaDocumentuluiVechi) {
    conecteaza();
    deschide();
    ASSERT_TRUE(asteaptaPana([&] { return stare() == QStringLiteral("Asistentul e conectat."); }, 15000));
    // The two delays order the events: the token answer is ready after about one second, when the
    // old document is still in the frame, and the new page comes after about four. Were the page
    // faster, the old document would be gone before its answer could be refused.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/mobil/jeton-asistent")},
                                 {QStringLiteral("intarziere_ms"), 1000},
                                 {QStringLiteral("de"), 1}}));
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/asistent")},
                                 {QStringLiteral("intarziere_ms"), 4000},
                                 {QStringLiteral("de"), 1}}));
    js(QStringLiteral("window.inZbor = undefined; KOLVI.Jeton().then("
                      "function (v) { window.inZbor = 'jeton ' + v; },"
                      "function (e) { window.inZbor = 'refuz ' + e.message; })"));
    QTest::qWait(300); // the request is at the service
    // A variable lives as long as its document, so this mark tells the old document from the new
    // one without looking at the address.
    js(QStringLiteral("window.vechi = true"));
    chat->actualizeaza(1);
    // The refusal comes at once, without waiting for the new document. The call made before the
    // reload is checked after it, through window.inZbor.
    EXPECT_EQ(promisiune(QStringLiteral("KOLVI.Jeton()"))[QStringLiteral("eroare")], QJsonValue(refuz));
    ASSERT_TRUE(asteaptaPana(
        [&] { return js(QStringLiteral("window.inZbor")).typeId() == QMetaType::QString; }, 10000));
    // The prefix is written by the rejection handler above. The token did come from the service,
    // yet the page's promise ends with the refusal.
    EXPECT_EQ(js(QStringLiteral("window.inZbor")).toString(), QStringLiteral("refuz ") + refuz);
    EXPECT_EQ(js(QStringLiteral("window.vechi")), QVariant(true)) << "still the old document";

    ASSERT_TRUE(asteaptaPana(
        [&] {
            return js(QStringLiteral("window.vechi")).isNull() &&
                   stare() == QStringLiteral("Asistentul e conectat.");
        },
        20000));
    // One request by the first document, the delayed one and one by the new document. The count
    // must stay before the next call, which asks the service again.
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/jeton-asistent")), 3) << "the refused call asked nothing";
    EXPECT_TRUE(promisiune(QStringLiteral("KOLVI.Jeton()"))[QStringLiteral("ok")].toString().contains(
        QStringLiteral("\"jeton\"")));
}

// A navigation that brings no new document (a 204, a download, a redirect the policy sends
// to the browser) leaves the old document in the frame, and its bridge working.
TEST_F(Chat_, ONavigareFaraDocumentNouLasaPunteaVeche) {
    conecteaza();
    // Content of this type is not displayed but downloaded, so the navigation ends without a
    // document.
    ASSERT_FALSE(
        serviciu
            .control(QStringLiteral("pagina"),
                     QJsonObject{{QStringLiteral("cale"), QStringLiteral("/asistent/fisier")},
                                 {QStringLiteral("html"), QStringLiteral("octeti")},
                                 {QStringLiteral("tip"), QStringLiteral("application/octet-stream")}})
            .isEmpty());
    redirectioneaza(QStringLiteral("/asistent/r"), QStringLiteral("https://exemplu.ro/r"));
    deschide();
    ASSERT_TRUE(asteaptaPana([&] { return stare() == QStringLiteral("Asistentul e conectat."); }, 15000));
    js(QStringLiteral("window.vechi = true"));
    struct Caz {
        QString spre;
        QString cale; // the request's
    };
    for (const Caz& c : {Caz{QStringLiteral("/asistent?gol=1"), QStringLiteral("/asistent")},
                         Caz{QStringLiteral("/asistent/fisier"), QStringLiteral("/asistent/fisier")},
                         Caz{QStringLiteral("/asistent/r"), QStringLiteral("/asistent/r")}}) {
        SCOPED_TRACE(c.spre.toStdString());
        // Applies to the path /asistent, so it answers the first case with 204. The other two go
        // to paths of their own and leave it unused; it is set back with a count of 0 at the end
        // of each turn.
        ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/asistent")},
                                     {QStringLiteral("status"), 204},
                                     {QStringLiteral("de"), 1}}));
        const qsizetype cereri = cereriPe(c.cale);
        js(QStringLiteral("location.href = %1").arg(literal(c.spre)));
        // Proves that the navigation got as far as the service. Without this an unchanged document
        // could mean that nothing had started.
        ASSERT_TRUE(asteaptaPana([&] { return cereriPe(c.cale) == cereri + 1; }));
        // The checks below belong after the navigation has ended, when the bridge must answer the
        // old document again.
        ASSERT_TRUE(asteaptaPana([&] { return !chat->vedere()->seIncarca(); }));
        QTest::qWait(300);
        // The mark set before the loop is still there, so the frame holds the same document and
        // not a reloaded copy.
        EXPECT_EQ(js(QStringLiteral("window.vechi")), QVariant(true));
        EXPECT_TRUE(promisiune(QStringLiteral("KOLVI.Jeton()"))[QStringLiteral("ok")].toString().contains(
            QStringLiteral("\"jeton\"")));
        ASSERT_TRUE(serviciu.defect(
            {{QStringLiteral("cale"), QStringLiteral("/asistent")}, {QStringLiteral("de"), 0}}));
    }
}

// A page whose scripts replace or watch everything the bridge could use (JSON, Promise,
// array, object and function methods, accessors on the prototypes, the transport's send and
// onmessage) still gets its token, and none of its hooks sees the secret or the token.
TEST_F(Chat_, ScripturilePaginiiNuVadSecretulNiciJetonul) {
    conecteaza();
    // The page saves the originals it needs, then wraps the common functions so that arguments and
    // this are noted in vazute. The flag inauntru keeps the notes from noting themselves, and
    // entries are added by index because push is wrapped too. A setter on Object.prototype defines
    // the property on the object itself, so ordinary assignments still work. Each attempt to
    // replace the transport has its own try, so one that throws does not stop the next.
    publica(QStringLiteral("/asistent"), QStringLiteral(R"(<script>
(function () {
  var vazute = [], inauntru = false;
  var aplica = Reflect.apply, text0 = JSON.stringify, defineste0 = Object.defineProperty, Sir0 = String;
  function noteaza(ce, valori) {
    if (inauntru) return;
    inauntru = true;
    for (var i = 0; i < valori.length; i++) {
      var v = valori[i], t;
      try { t = typeof v === 'string' ? v : text0(v); } catch (e) { t = 'eroare'; }
      vazute[vazute.length] = ce + ' ' + t;
    }
    inauntru = false;
  }
  window.vazute = function () {
    var s = '';
    for (var i = 0; i < vazute.length; i++) s += vazute[i] + '\n';
    return s;
  };
  function spion(o, nume) {
    var original = o[nume];
    defineste0(o, nume, { configurable: true, writable: true, value: function () {
      noteaza(nume, arguments);
      if (this !== null && (typeof this === 'object' || typeof this === 'function')) noteaza(nume + ' this', [this]);
      return aplica(original, this, arguments);
    } });
  }
  var tinte = [[JSON, ['stringify', 'parse']],
               [Array.prototype, ['push', 'forEach', 'splice', 'indexOf', 'slice', 'map', 'join', 'concat', 'filter']],
               [Object.prototype, ['hasOwnProperty', 'toString', 'valueOf']],
               [Object, ['defineProperty', 'freeze', 'create', 'keys', 'assign', 'getOwnPropertyDescriptor']],
               [Function.prototype, ['call', 'apply', 'bind']],
               [Promise.prototype, ['then', 'catch']], [Promise, ['resolve', 'reject']],
               [Reflect, ['apply']], [String.prototype, ['replace', 'concat', 'slice']]];
  for (var i = 0; i < tinte.length; i++)
    for (var j = 0; j < tinte[i][1].length; j++) spion(tinte[i][0], tinte[i][1][j]);
  var Promise0 = Promise, Eroare0 = Error;
  window.Promise = function (f) { noteaza('Promise', [f]); return new Promise0(f); };
  window.String = function (x) { noteaza('String', [x]); return Sir0(x); };
  window.Error = function (m) { noteaza('Error', [m]); return new Eroare0(m); };
  var chei = ['id', 'type', 'data', 'valoare', 'eroare', 'args', 'method', 'object', 'op', 'url', 'then',
              'toJSON', 'secret', 'jeton', 'value'];
  for (var k = 0; k < chei.length; k++) (function (cheie) {
    defineste0(Object.prototype, cheie, { configurable: true,
      get: function () { noteaza('get ' + cheie, [this]); return undefined; },
      set: function (v) {
        noteaza('set ' + cheie, [this, v]);
        defineste0(this, cheie, { value: v, writable: true, enumerable: true, configurable: true });
      } });
  })(chei[k]);
  var t = window.qt.webChannelTransport, send0 = t.send, onmessage0 = t.onmessage;
  var prins = function (x) { noteaza('transport', [x]); };
  try { t.send = prins; } catch (e) {}
  try { defineste0(t, 'send', { value: prins }); } catch (e) {}
  try { t.onmessage = prins; } catch (e) {}
  try { defineste0(t, 'onmessage', { value: prins }); } catch (e) {}
  try { window.qt.webChannelTransport = { send: prins, onmessage: prins }; } catch (e) {}
  try { window.qt = { webChannelTransport: { send: prins, onmessage: prins } }; } catch (e) {}
  try { delete window.qt; } catch (e) {}
  window.transportNeschimbat = window.qt.webChannelTransport === t && t.send === send0 && t.onmessage === onmessage0;
  JSON.stringify({ proba: 1 });
  KOLVI.Jeton().then(function (v) { window.kolviJeton = v; }, function (e) { window.kolviJeton = 'eroare ' + e.message; });
  KOLVI.Deschide('https://exemplu.ro/').then(function (v) { window.deschis = v; });
})();
</script>)"));
    deschide();
    ASSERT_TRUE(asteaptaPana(
        [&] { return js(QStringLiteral("typeof window.kolviJeton")) == QStringLiteral("string"); }, 15000));
    // Shows that the page did get a token through the call it is meant to use, and keeps the
    // token's text for the search below.
    const QString jeton = QJsonDocument::fromJson(js(QStringLiteral("window.kolviJeton")).toString().toUtf8())
                              .object()[QStringLiteral("jeton")]
                              .toString();
    ASSERT_FALSE(jeton.isEmpty()) << js(QStringLiteral("window.kolviJeton")).toString().toStdString();
    ASSERT_TRUE(asteaptaPana([&] { return js(QStringLiteral("window.deschis")) == QVariant(true); }));
    // Computed in the page after the attempts: the transport object, its send and its onmessage
    // are still the ones from before.
    EXPECT_EQ(js(QStringLiteral("window.transportNeschimbat")), QVariant(true));

    const QString vazute = js(QStringLiteral("window.vazute()")).toString();
    // The page calls JSON.stringify({ proba: 1 }) itself for this. If the hooks recorded nothing,
    // the absence of the secret below would prove nothing.
    EXPECT_TRUE(vazute.contains(QStringLiteral("stringify {\"proba\":1}"))) << "the hooks run";
    const QString secret = secretDin(chat->punte().scriptPunte());
    // Makes sure a full secret was cut out of the script; searching for a wrong or short piece
    // would say little.
    ASSERT_GE(secret.size(), 40);
    EXPECT_FALSE(vazute.contains(secret)) << vazute.toStdString();
    EXPECT_FALSE(vazute.contains(jeton)) << vazute.toStdString();
    EXPECT_EQ(cereriPe(QStringLiteral("/mobil/jeton-asistent")), 1);
}

// The page asks, after a real click, for a file to save: no dialog, and the page gets nothing.
// The same click asking for a file to open shows the dialog, so the click does reach it.
TEST_F(Chat_, OCerereDeSalvareNuArataNimic) {
    // The button covers 300 by 200 pixels from the corner, so a click at (150, 100) falls in its
    // middle. window.fel chooses which picker the same handler calls.
    publica(QStringLiteral("/asistent"), QStringLiteral(R"(
      <button id="b" style="position: fixed; left: 0; top: 0; width: 300px; height: 200px">Alege</button>
      <script>
        window.rezultat = '';
        document.getElementById('b').onclick = function () {
          var cerere = window.fel === 'salvare' ? window.showSaveFilePicker : window.showOpenFilePicker;
          cerere().then(function (f) { window.rezultat = 'dat: ' + f; },
                        function (e) { window.rezultat = e.name; });
        };
      </script>)"));
    deschide();
    struct Caz {
        const char* fel;
        bool dialog;
    };
    for (const Caz c : {Caz{"salvare", false}, Caz{"deschidere", true}}) {
        SCOPED_TRACE(c.fel);
        js(QStringLiteral("window.rezultat = ''; window.fel = '%1'").arg(QLatin1String(c.fel)));
        bool vazut = false;
        QTimer inchide;
        inchide.setInterval(50);
        // The file dialog is modal, so the test looks for it from a timer. Rejecting it ends the
        // page's request with an AbortError, the same result that the refused save gives; what
        // separates the two cases is vazut.
        QObject::connect(&inchide, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                vazut = true;
                d->reject();
            }
        });
        inchide.start();
        // A click the engine did not count as the user's (a busy machine) is refused before
        // anything: click again.
        for (int i = 0; i < 3; ++i) {
            // Cleared before each click, or the wait below would end at once on the previous
            // result.
            js(QStringLiteral("window.rezultat = ''"));
            QTest::mouseClick(suprafata(), Qt::LeftButton, {}, QPoint(150, 100));
            ASSERT_TRUE(
                asteaptaPana([&] { return !js(QStringLiteral("window.rezultat")).toString().isEmpty(); }));
            // The engine's answer when it saw no user gesture. Another result ends the loop, and
            // after three clicks the check below decides.
            if (js(QStringLiteral("window.rezultat")) != QStringLiteral("NotAllowedError"))
                break;
        }
        EXPECT_EQ(js(QStringLiteral("window.rezultat")), QStringLiteral("AbortError"));
        EXPECT_EQ(vazut, c.dialog);
    }
}

// ---- navigation, new windows, permissions, dialogs ----

TEST_F(Chat_, NavigareaRamaneInChatSauPleacaInBrowser) {
    const QString portal = serviciu.baza().toString();
    // A plain page replaces the service's own, so that no token request or link of that page takes
    // part.
    publica(QStringLiteral("/asistent"), QStringLiteral("<a id='l' href='#'>x</a><p id='stare'></p>"));
    publica(QStringLiteral("/asistent/sub"), QStringLiteral("<p id='sub'>sub</p>"));
    publica(QStringLiteral("/alta"), QStringLiteral("<p>alta</p>"));
    redirectioneaza(QStringLiteral("/asistent/r"), QStringLiteral("https://exemplu.ro/r"));
    deschide();
    struct Caz {
        QString spre;
        QString ramaneLa; // the page's path afterwards
        QString inBrowser;
    };
    // The last case really leaves /asistent, so it has to stay last: the ones before it expect to
    // be on that path afterwards. The redirect passes the policy at its first address and is
    // stopped at its second.
    const std::vector<Caz> cazuri{
        {portal + QStringLiteral("/alta"), QStringLiteral("/asistent"), portal + QStringLiteral("/alta")},
        {QStringLiteral("https://exemplu.ro/x"), QStringLiteral("/asistent"),
         QStringLiteral("https://exemplu.ro/x")},
        {QStringLiteral("data:text/html,<p>x</p>"), QStringLiteral("/asistent"), QString()},
        // Allowed, but the service sends it on to another site.
        {portal + QStringLiteral("/asistent/r"), QStringLiteral("/asistent"),
         QStringLiteral("https://exemplu.ro/r")},
        {portal + QStringLiteral("/asistent/sub"), QStringLiteral("/asistent/sub"), QString()},
    };
    for (const Caz& c : cazuri) {
        SCOPED_TRACE(c.spre.toStdString());
        browser->deschise.clear();
        js(QStringLiteral("location.href = %1").arg(literal(c.spre)));
        // Several cases leave the page where it is and give no event to wait for, hence a fixed
        // time.
        QTest::qWait(700);
        QCoreApplication::processEvents();
        EXPECT_EQ(js(QStringLiteral("location.pathname")), c.ramaneLa);
        if (!c.inBrowser.isEmpty()) {
            ASSERT_EQ(browser->deschise.size(), 1);
            EXPECT_EQ(browser->deschise.front(), QUrl(c.inBrowser));
        }
    }
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("NEINCARCATA")))
        << "a cancelled navigation is not a failure";
}

TEST_F(Chat_, FereastraNouaMergeInBrowser) {
    deschide();
    js(QStringLiteral("window.open('https://exemplu.ro/nou', '_blank')"));
    // The address reaches the browser some time after the script has returned, so the test waits
    // for it.
    ASSERT_TRUE(asteaptaPana([&] { return !browser->deschise.isEmpty(); }));
    EXPECT_EQ(browser->deschise.front(), QUrl(QStringLiteral("https://exemplu.ro/nou")));
}

TEST_F(Chat_, CadreleIncarcaDoarSchemeSigure) {
    // The http frame points to the same service under the name localhost, with a page that exists
    // there, so a frame that did load would show up in the count of requests.
    publica(QStringLiteral("/asistent"),
            QStringLiteral("<iframe id='h' src='http://localhost:%1/cadru'></iframe>"
                           "<iframe id='d' src='data:text/html,<p id=x>date</p>'></iframe>")
                .arg(serviciu.port()));
    publica(QStringLiteral("/cadru"), QStringLiteral("<p>cadru</p>"));
    deschide();
    // Both checks below are about things that do not happen, so they need a fixed wait to mean
    // something.
    QTest::qWait(800);
    EXPECT_EQ(cereriPe(QStringLiteral("/cadru")), 0) << "an http frame is cancelled";
    EXPECT_TRUE(browser->deschise.isEmpty()) << "nothing opens outside for frames";
}

TEST_F(Chat_, MicrofonulDaCameraNu) {
    // Before the engine starts: devices that exist without hardware.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream");
    deschide();
    // The tracks are stopped at once, so that one request does not hold the device for the next. A
    // refusal rejects the promise and arrives as "eroare".
    const auto media = [&](const QString& ce) {
        return promisiune(QStringLiteral("navigator.mediaDevices.getUserMedia(%1).then(function(s){"
                                         "s.getTracks().forEach(function(t){t.stop();}); return 'da'; })")
                              .arg(ce));
    };
    EXPECT_EQ(media(QStringLiteral("{audio: true}"))[QStringLiteral("ok")].toString(), QStringLiteral("da"));
    EXPECT_TRUE(media(QStringLiteral("{video: true}")).contains(QStringLiteral("eroare")));
    // A request for both is refused as a whole; it is not reduced to the microphone.
    EXPECT_TRUE(media(QStringLiteral("{audio: true, video: true}")).contains(QStringLiteral("eroare")));
}

// Clicks the button `text` of the next message box, once it shows (the dialog runs its own
// event loop, so this looks from a timer).
void apasaInDialog(const QString& text, QString* mesaj = nullptr) {
    // Has to be called before the script that opens the dialog. The timer lives on the heap and
    // looks every 50 ms until a message box shows, so it outlasts this call, and whatever mesaj
    // points to must still exist by then.
    auto* t = new QTimer;
    t->setInterval(50);
    QObject::connect(t, &QTimer::timeout, [=] {
        auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!m)
            return;
        // Stopped before the click, so one call answers one dialog.
        t->stop();
        t->deleteLater();
        // The text is taken first, because the click closes the box.
        if (mesaj)
            *mesaj = m->text();
        for (QAbstractButton* b : m->buttons())
            if (b->text() == text)
                QTest::mouseClick(b, Qt::LeftButton);
    });
    t->start();
}

TEST_F(Chat_, DialoguriAlertConfirmSiPrompt) {
    deschide();
    QString text;
    apasaInDialog(QStringLiteral("OK"), &text);
    // The comma expression gives 'gata' after alert() has returned, so the value also proves that
    // the page goes on once the dialog is closed.
    EXPECT_EQ(promisiune(QStringLiteral("(alert('Salut'), 'gata')"))[QStringLiteral("ok")].toString(),
              QStringLiteral("gata"));
    EXPECT_EQ(text, QStringLiteral("Salut"));
    apasaInDialog(QStringLiteral("OK"));
    EXPECT_EQ(promisiune(QStringLiteral("confirm('Sigur?')"))[QStringLiteral("ok")], QJsonValue(true));
    apasaInDialog(QStringLiteral("Renunță"));
    EXPECT_EQ(promisiune(QStringLiteral("confirm('Sigur?')"))[QStringLiteral("ok")], QJsonValue(false));
    // No click is prepared here, because prompt() is answered without a dialog. The value must be
    // a JSON null: a promise that did not settle would leave "ok" undefined, which is not equal to
    // it.
    EXPECT_EQ(promisiune(QStringLiteral("prompt('Nume?', 'x')"))[QStringLiteral("ok")],
              QJsonValue(QJsonValue::Null));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ---- addresses, reloads and failed loads ----

TEST_F(Chat_, ConversatiaCeruteInainteDeVedereSeDeschideLaPrimaIncarcare) {
    // The 0 stands for no conversation, so asking for it leaves nothing to open.
    PaginaChat::deschideConversatia(0);
    EXPECT_EQ(PaginaChat::conversatieDeDeschis(), 0);
    PaginaChat::deschideConversatia(42);
    deschide();
    // The number was used up by the first load. The reload below therefore goes to the address
    // without conv.
    EXPECT_EQ(PaginaChat::conversatieDeDeschis(), 0);
    EXPECT_EQ(js(QStringLiteral("location.search")), QStringLiteral("?mod=desktop&conv=42"));
    // The view was made with 0, so this call changes nothing; the 1 after it is what loads again.
    chat->actualizeaza(0);
    chat->actualizeaza(1);
    ASSERT_TRUE(asteaptaPana(
        [&] { return js(QStringLiteral("location.search")) == QStringLiteral("?mod=desktop"); }, 15000));
    chat->actualizeaza(1);
    QTest::qWait(500);
    // The first load and the one for value 1. The second call with 1 has had half a second to
    // cause a wrong third request.
    EXPECT_EQ(cereriPe(QStringLiteral("/asistent")), 2) << "one load per new reload value";
    // With a view open the conversation loads at once, without waiting for a new reload value.
    PaginaChat::deschideConversatia(7);
    ASSERT_TRUE(asteaptaPana(
        [&] { return js(QStringLiteral("location.search")) == QStringLiteral("?mod=desktop&conv=7"); },
        15000));
}

TEST_F(Chat_, OIncarcareEsuataSeScrieInJurnal) {
    // Stopped before the view exists, so its first load already fails. deschide(false) is needed
    // because the line about a loaded page does not come.
    serviciu.opreste();
    deschide(false);
    ASSERT_TRUE(asteaptaPana(
        [] { return jurnalScris().contains(QStringLiteral("chat: pagina NEINCARCATA (")); }, 30000));
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("chat: pagina incarcata")));
}

// A page of an HTTP error status is shown: loaded, its status on a line of its own.
TEST_F(Chat_, OPaginaCuHttp500EIncarcata) {
    // The defect has to be in place before the view opens, as it is the first request for the page
    // that must get it.
    ASSERT_TRUE(
        serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/asistent")},
                         {QStringLiteral("status"), 500},
                         {QStringLiteral("tip"), QStringLiteral("text/html; charset=utf-8")},
                         {QStringLiteral("corp"), QStringLiteral("<p id='stare'>Revenim imediat</p>")},
                         {QStringLiteral("de"), 1}}));
    deschide(false);
    ASSERT_TRUE(asteaptaPana(
        [] { return jurnalScris().contains(QStringLiteral("] chat: pagina incarcata cu HTTP 500\n")); },
        30000))
        << jurnalScris().toStdString();
    // The line break in the searched text matters: the status line begins with the same words, and
    // without the break it would satisfy this check as well.
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] chat: pagina incarcata\n")));
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("NEINCARCATA")));
    EXPECT_EQ(stare(), QStringLiteral("Revenim imediat"));
}

// ---- the page's data across runs ----

// The first run, as a program of its own: the page gets a cookie from its site, and the
// run ends (the profile writes what it keeps). Runs only when the test below starts it.
TEST(PrimaRulare, PaginaPrimesteOPrajitura) {
    // In an ordinary run of the whole program the variable is missing and the test is skipped; the
    // test that starts this one sets it.
    if (qEnvironmentVariableIsEmpty("KOLVI_PROBA_PRIMA_RULARE"))
        GTEST_SKIP() << "started by Chat_.PrajituraDinPaginaRamaneDupaRepornire";
    // No environment or service of its own is made here. The process inherits the environment of
    // the test that starts it, and so works with that test's service and folders.
    Platforma::instaleaza({.ceas = Platforma::ceasReal(),
                           .seif = std::make_shared<SeifInMemorie>(),
                           .browser = std::make_shared<BrowserInregistrat>(),
                           .aspect = std::make_shared<AspectFals>()});
    // Destroyed at the end of the test, before the process exits, so the view is closed in good
    // order.
    auto chat = std::make_unique<Chat>(0);
    chat->show();
    ASSERT_NE(chat->vedere(), nullptr);
    ASSERT_TRUE(
        asteaptaPana([] { return jurnalScris().contains(QStringLiteral("chat: pagina incarcata")); }, 30000));
    // fetch() returns before the answer is there, so a flag set in then() tells when the cookie
    // has come. The relative address resolves against the page's own site, which makes it that
    // site's cookie.
    rezultat(chat->vedere()->evalueaza(QStringLiteral(
        "window.__gata = false; fetch('/control/prajitura').then(function () { window.__gata = true; })")));
    ASSERT_TRUE(asteaptaPana(
        [&] { return rezultat(chat->vedere()->evalueaza(QStringLiteral("window.__gata"))).toBool(); },
        15000));
}

TEST_F(Chat_, PrajituraDinPaginaRamaneDupaRepornire) {
    // A separate process, so that what the second view knows can come just from what the first run
    // wrote to disk.
    QProcess prima;
    QProcessEnvironment mediuPrima = QProcessEnvironment::systemEnvironment();
    mediuPrima.insert(QStringLiteral("KOLVI_PROBA_PRIMA_RULARE"), QStringLiteral("1"));
    prima.setProcessEnvironment(mediuPrima);
    prima.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PrimaRulare.PaginaPrimesteOPrajitura")});
    // The wait ends when the process has ended, so the view below does not open on a profile still
    // in use.
    ASSERT_TRUE(prima.waitForFinished(120000));
    ASSERT_EQ(prima.exitCode(), 0) << prima.readAll().toStdString();
    // A skipped test also gives exit code 0, so the code alone is not enough; this request proves
    // that the first run did its work.
    ASSERT_EQ(cereriPe(QStringLiteral("/control/prajitura")), 1);

    deschide(false);
    // The first request came from the other process and the second comes from this view.
    ASSERT_TRUE(asteaptaPana([&] { return cereriPe(QStringLiteral("/asistent")) == 2; }, 30000));
    const QJsonArray cereri = serviciu.cereri();
    QString prajitura;
    // Runs through all requests and keeps the value of the last match, which is the one this view
    // made.
    for (const auto& c : cereri)
        if (c[QStringLiteral("cale")].toString() == QLatin1String("/asistent"))
            prajitura = c[QStringLiteral("antete")][QStringLiteral("cookie")].toString();
    EXPECT_TRUE(prajitura.contains(QStringLiteral("kolvi_proba=1"))) << prajitura.toStdString();
}

// ---- the theme ----

TEST_F(Chat_, FundalulUrmeazaAspectul) {
    // With a transparent body the pixel shows the colour the view puts behind the page.
    publica(QStringLiteral("/asistent"),
            QStringLiteral("<html><body style='background: transparent'></body></html>"));
    deschide();
    // Taken from the screen rather than from the widget, so it is what the user would see. The
    // window is 900 by 700, so (450, 350) is its middle; the half second leaves time to repaint.
    const auto pixel = [&] {
        QTest::qWait(500);
        return chat->screen()->grabWindow(chat->winId()).toImage().pixelColor(450, 350);
    };
    EXPECT_EQ(pixel(), QColor(0xF5, 0xF3, 0xEE));
    aspect->pune(true);
    EXPECT_EQ(pixel(), QColor(0x1F, 0x1E, 0x1C));
    // The way back is checked too, so a background that can change once does not pass.
    aspect->pune(false);
    EXPECT_EQ(pixel(), QColor(0xF5, 0xF3, 0xEE));
}

// ---- handing a message to the page, on the test clock ----

// `PaginaChat::primeste(o)` with its answer put in `rezultat` (which outlives it).
QCoro::Task<> primesteIn(std::optional<bool>& rezultat, QJsonObject o) {
    // The object is taken by value, so the coroutine keeps it in its own frame while it is
    // suspended. The optional stays empty until the answer comes, which lets callers tell no
    // answer yet from false.
    rezultat = co_await PaginaChat::primeste(std::move(o));
}

class Primeste : public Chat_ {
protected:
    // As in ChatCeasProba, the test clock has to be in place before SetUp installs the platform.
    Primeste() { ceas = ceasProba; }

    // Runs `primeste` while the test clock moves 250 ms at a time and the page runs.
    std::optional<bool> primeste(const QJsonObject& o, std::chrono::milliseconds maxim = 25s) {
        std::optional<bool> rezultat;
        auto sarcina = primesteIn(rezultat, o);
        // One turn gives the page at least 20 ms of real time and moves the test clock 50 ms. The
        // default of 25 s is 501 turns, about ten real seconds, and lies beyond the 20 s limit, so
        // an empty result means that no answer came at all.
        for (auto t = 0ms; !rezultat && t <= maxim; t += 50ms) {
            QTest::qWait(20);
            ceasProba->avanseaza(50ms);
        }
        return rezultat;
    }

    // Creates the primite list before the given script runs, so its functions can add to it. Must
    // be called before deschide().
    void paginaCu(const QString& script) {
        publica(QStringLiteral("/asistent"),
                QStringLiteral("<script>window.primite = [];\n") + script + QStringLiteral("</script>"));
    }

    std::shared_ptr<CeasProba> ceasProba = std::make_shared<CeasProba>();
    // The text has quotation marks beyond ASCII and U+2028, which JavaScript before ES2019 took
    // for a line end inside a string literal. It must reach the page unchanged.
    const QJsonObject mesaj{{QStringLiteral("noua"), true},
                            {QStringLiteral("text"), QStringLiteral("Ce scrie „P100” la\u2028 art. 3?")},
                            {QStringLiteral("trimite"), true}};
};

struct CazPrimeste {
    const char* nume;
    const char* functie; // the page's kolviPrimeste body, taking `o`
    bool rezultat;
    const char* jurnal;
};

class PrimesteTabel : public Primeste, public ::testing::WithParamInterface<CazPrimeste> {};

TEST_P(PrimesteTabel, UnSingurApelSiRezultatul) {
    paginaCu(QStringLiteral("window.kolviPrimeste = function (o) { window.primite.push(o); %1 };")
                 .arg(QString::fromUtf8(GetParam().functie)));
    deschide();
    EXPECT_EQ(primeste(mesaj), std::optional(GetParam().rezultat));
    // The page is asked repeatedly until the function exists, but the message itself must be
    // handed over once; a second entry would mean a message sent twice.
    EXPECT_EQ(js(QStringLiteral("window.primite.length")).toInt(), 1);
    EXPECT_EQ(js(QStringLiteral("window.primite[0].text")).toString(),
              mesaj[QStringLiteral("text")].toString());
    EXPECT_TRUE(jurnalScris().contains(QString::fromUtf8(GetParam().jurnal))) << jurnalScris().toStdString();
}

// The value counts as JavaScript gives it: true and 1 are a yes, while the text 'true' and a
// missing return value are not. A rejection and a throw also give false, but they are journal
// errors with the page's message.
INSTANTIATE_TEST_SUITE_P(
    Tabel, PrimesteTabel,
    ::testing::Values(CazPrimeste{"Adevarat", "return true;", true, "] pagina: kolviPrimeste -> true\n"},
                      CazPrimeste{
                          "PromisiuneTarzie",
                          "return new Promise(function (r) { setTimeout(function () { r(true); }, 400); });",
                          true, "] pagina: kolviPrimeste -> true\n"},
                      CazPrimeste{"Unu", "return 1;", true, "] pagina: kolviPrimeste -> true\n"},
                      CazPrimeste{"TextTrue", "return 'true';", false, "] pagina: kolviPrimeste -> false\n"},
                      CazPrimeste{"Nimic", "", false, "] pagina: kolviPrimeste -> false\n"},
                      CazPrimeste{"Respinge", "return Promise.reject(new Error('nu acum'));", false,
                                  "] EROARE pagina.kolviPrimeste: nu acum\n"},
                      CazPrimeste{"Arunca", "throw new Error('stricat');", false,
                                  "] EROARE pagina.kolviPrimeste: stricat\n"}),
    [](const auto& info) { return std::string(info.param.nume); });

TEST_F(Primeste, FunctiaCareApareTarziuPrimesteUnSingurApel) {
    // The 1500 ms are the page's real time. At 20 ms or more a turn that is at most about 75
    // turns, so under 4 s on the test clock, well within the 20 s limit.
    paginaCu(QStringLiteral(
        "setTimeout(function () { window.kolviPrimeste = function (o) { window.primite.push(o); "
        "return true; }; }, 1500);"));
    deschide();
    EXPECT_EQ(primeste(mesaj), std::optional(true));
    EXPECT_EQ(js(QStringLiteral("window.primite.length")).toInt(), 1);
}

TEST_F(Primeste, FaraFunctieFalsDupa20DeSecunde) {
    paginaCu(QString());
    deschide();
    const auto inceput = ceasProba->monoton();
    EXPECT_EQ(primeste(mesaj), std::optional(false));
    // The lower bound shows that the program does not give up early. The upper one leaves a second
    // for the steps in which the clock moves and the page is asked.
    EXPECT_GE(ceasProba->monoton() - inceput, 20s);
    EXPECT_LE(ceasProba->monoton() - inceput, 21s);
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral(
        "] pagina: kolviPrimeste nu a aparut in 20 s (pagina neincarcata sau calculatorul neconectat)\n")));
}

TEST_F(Primeste, FaraVedereFalsDupa20DeSecunde) {
    // No view is opened here, so there is no page to ask; the result and the time limit are the
    // same as for a page without the function.
    EXPECT_EQ(primeste(mesaj), std::optional(false));
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] pagina: kolviPrimeste nu a aparut in 20 s")));
}

// A call the page never settles, ended by `intrerupe` (the page going away): false, not a hang.
struct CazIntrerupere {
    const char* nume;
    // Takes the fixture's pointer by reference, so that a case which deletes the view can null it
    // and TearDown does not delete it a second time.
    std::function<void(Chat*&)> intrerupe;
};

class Intrerupere : public Primeste, public ::testing::WithParamInterface<CazIntrerupere> {};

TEST_P(Intrerupere, ApelulInCursDaFals) {
    // A promise that stays pending keeps the call open until something else ends it.
    paginaCu(QStringLiteral("window.kolviPrimeste = function (o) { window.primite.push(o); "
                            "return new Promise(function () {}); };"));
    deschide();
    std::optional<bool> rezultat;
    auto sarcina = primesteIn(rezultat, mesaj);
    // The message must already be in the page. Interrupted earlier, the test would be ending the
    // search for the function instead of a running call.
    ASSERT_TRUE(asteaptaPana([&] { return js(QStringLiteral("window.primite.length")).toInt() == 1; }));
    GetParam().intrerupe(chat);
    // At most 500 turns, which is 25 s on the test clock. The page is not asked for anything here,
    // because in one case the view no longer exists.
    for (int i = 0; i < 500 && !rezultat; ++i) {
        QTest::qWait(20);
        ceasProba->avanseaza(50ms);
    }
    EXPECT_EQ(rezultat, std::optional(false));
    // Just the beginning of the line is compared; the reason after it is left open for the two
    // cases.
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] EROARE pagina.kolviPrimeste: ")));
}

INSTANTIATE_TEST_SUITE_P(Tabel, Intrerupere,
                         ::testing::Values(CazIntrerupere{"Reincarcare",
                                                          [](Chat*& c) { c->actualizeaza(1); }},
                                           CazIntrerupere{"VedereDistrusa",
                                                          [](Chat*& c) {
                                                              delete std::exchange(c, nullptr);
                                                              EXPECT_EQ(PaginaChat::web(), nullptr);
                                                          }}),
                         [](const auto& info) { return std::string(info.param.nume); });

// The 20 s are for the function to appear; the call itself takes as long as the page needs.
TEST_F(Primeste, FunctiaCareApareLa18sSiRaspundeLa21sDaAdevarat) {
    paginaCu(QString());
    deschide();
    const auto inceput = ceasProba->monoton();
    std::optional<bool> rezultat;
    auto sarcina = primesteIn(rezultat, mesaj);
    // Moves the test clock in steps of 50 ms until the condition holds, for at most 1000 turns or
    // 50 s. Running out is not reported here; the checks after it fail instead.
    const auto pana = [&](const std::function<bool()>& gata) {
        for (int i = 0; i < 1000 && !gata(); ++i) {
            QTest::qWait(20);
            ceasProba->avanseaza(50ms);
        }
    };
    pana([&] { return ceasProba->monoton() - inceput >= 18s; });
    // Installed at 18 s, two seconds before the limit. The resolve function is kept in
    // window.raspunde, so the test decides when the page answers.
    js(QStringLiteral("window.kolviPrimeste = function (o) { window.primite.push(o);"
                      "  return new Promise(function (r) { window.raspunde = r; }); };"));
    pana([&] { return js(QStringLiteral("window.primite.length")).toInt() == 1; });
    pana([&] { return ceasProba->monoton() - inceput >= 21s; });
    // The clock is past 20 s and there is still no answer, so the limit stopped counting once the
    // function was found.
    EXPECT_EQ(rezultat, std::nullopt);
    js(QStringLiteral("window.raspunde(true)"));
    pana([&] { return rezultat.has_value(); });
    EXPECT_EQ(rezultat, std::optional(true));
    EXPECT_EQ(js(QStringLiteral("window.primite.length")).toInt(), 1);
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] pagina: kolviPrimeste -> true\n")));
}

// A document that is not the portal's never gets the message: a blob: one in the main frame,
// also while a load the program started shows the portal's address; the portal's document
// that follows gets it.
TEST_F(Primeste, DoarDocumentulPortaluluiPrimesteMesajul) {
    paginaCu(QStringLiteral("window.kolviPrimeste = function (o) { window.primite.push(o); return true; };"));
    deschide();
    // The blob: document soon leaves the frame and its variables go with it, so it would report a
    // received message to the service, which remembers it. The address is absolute because a
    // relative one does not resolve against a blob: address.
    js(laBlob(QStringLiteral("<script>window.kolviPrimeste = function (o) {"
                             "  fetch(%1, {method: 'POST', headers: {'Content-Type': 'application/json'},"
                             "             body: JSON.stringify(o)});"
                             "  return true; };</script>")
                  .arg(literal(serviciu.adresa(QStringLiteral("/control/primite")).toString()))));
    // One script reads both facts, so they belong to the same document: the blob: one is in the
    // frame and its function exists. A false below is then not due to a missing function.
    ASSERT_TRUE(asteaptaPana([&] {
        return js(QStringLiteral("location.protocol + typeof window.kolviPrimeste")) ==
               QStringLiteral("blob:function");
    }));
    EXPECT_EQ(primeste(mesaj), std::optional(false));

    // Keeps the blob: document in the frame for another second and a half after the reload starts,
    // so the message is handed over while the two documents overlap.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/asistent")},
                                 {QStringLiteral("intarziere_ms"), 1500},
                                 {QStringLiteral("de"), 1}}));
    chat->actualizeaza(1);
    EXPECT_EQ(primeste(mesaj), std::optional(true));
    // The portal's document is in the frame now and has the message once.
    EXPECT_EQ(js(QStringLiteral("location.protocol + window.primite.length")), QStringLiteral("http:1"));
    // Covers both attempts: had the blob: document been given a message in either, the service
    // would have an entry here.
    EXPECT_TRUE(serviciu.raspunsuri().value(QStringLiteral("primite")).toArray().isEmpty());
}

TEST_F(Primeste, OIncarcareBlocataSeOpresteDupa60DeSecunde) {
    // The answer is held back for 20 real seconds, while the watchdog counts on the test clock, so
    // the watchdog comes first.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/asistent")},
                                 {QStringLiteral("intarziere_ms"), 20000},
                                 {QStringLiteral("de"), 1}}));
    deschide(false);
    // Lets the load start and its request go out before the clock moves; the watchdog's time
    // should begin from the unmoved clock.
    QTest::qWait(500);
    // Each turn moves the clock one second in about 10 ms, so even the full 150 turns last some
    // 1.5 s, long before the delayed page could arrive.
    for (int i = 0; i < 150 && !jurnalScris().contains(QStringLiteral("NEINCARCATA")); ++i) {
        ceasProba->avanseaza(1s);
        QTest::qWait(10);
    }
    EXPECT_TRUE(
        jurnalScris().contains(QStringLiteral("] chat: pagina NEINCARCATA (The request timed out)\n")));
}

} // namespace
