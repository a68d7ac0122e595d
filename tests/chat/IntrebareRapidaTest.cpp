// The quick question in this process under Xvfb: its panel driven by keys, the screen's
// capture per showing (a capture service that counts and holds its pictures), the message
// the local service's chat page receives in the real web engine, the notification on the
// session's recording server when the page does not take it, placement on the pointer's
// screen with two monitors, the panel left out of a real capture, and the start-up hook.
#include "App/IntrebareRapida.h"
#include "AspectFals.h"
#include "Baza/Cheie.h"
#include "Baza/Jurnal.h"
#include "CeasProba.h"
#include "EcranFals.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/EcranX11.h"
#include "Platforma/linux/NotificariDBus.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"
#include "Ui/CasetaText.h"
#include "Ui/Chat.h"
#include "Ui/PaginaChat.h"
#include "Ui/Tema.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace {

// The start of the log line written for a sent question. Tests append the part in brackets to
// check the count, or look for this part alone to show that nothing was sent.
const QString trimisa = QStringLiteral("intrebare-rapida: trimisa");

// The question is driven directly, with the real path to the chat page and a counter in place of
// opening the window. Clock, screen and aspect are fakes, while the keyring and the notifications
// go over the session bus. Showing the panel starts a capture on a worker thread, so whatever the
// fake screen should do has to be set before arata().
class IntrebareRapida_ : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        serviciu.indreaptaAcestProces();
        notificari.start(QStringLiteral(KOLVI_SERVER_NOTIFICARI), {});
        // The server prints a line once it is ready; a notification sent before that could find
        // nobody on the bus.
        ASSERT_TRUE(notificari.waitForReadyRead(5000));
        ASSERT_EQ(notificari.readLine().trimmed(), QByteArray("gata"));
        // One display of 800 x 500 at scale 1. The test that decodes the attached picture expects
        // exactly this size.
        ecran->listaAfisaje = {.valoare = QList<Platforma::Afisaj>{{.id = 1, .marime = QSize(800, 500)}}};
        ecran->fapte = {.numar = 1, .marime = QSizeF(800, 500), .scala = 1};
        instaleaza(ecran);
        ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    }

    void TearDown() override {
        // A held capture is let go before the fake goes away.
        poarta.release(100);
        // This would never return while a capture still waits at the gate, hence the release
        // above. After it no worker uses ecran or poarta, which are about to be destroyed.
        QThreadPool::globalInstance()->waitForDone();
        // Ended here and not by the member's destructor, so that it is gone before the chat view
        // and the key.
        rapida.reset();
        delete chat;
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        notificari.kill();
        // The next test starts its own server, and the bus name can have one owner at a time, so
        // this process must really be gone.
        notificari.waitForFinished();
    }

    // Can be called again within a test to change the screen service; the clock and the aspect
    // stay the same objects, so the test keeps control of them.
    void instaleaza(std::shared_ptr<Platforma::Ecran> e) {
        Platforma::instaleaza({.ceas = ceas,
                               .notificari = std::make_shared<Platforma::Linux::NotificariDBus>(),
                               .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                               .ecran = std::move(e),
                               .aspect = aspect});
    }

    // The chat view with the service's chat page loaded, as the main window holds it.
    void deschideChatul() {
        // Tests open the chat before the panel, because another window becoming active hides the
        // panel.
        chat = new Chat(0);
        chat->resize(700, 500);
        chat->show();
        ASSERT_TRUE(asteaptaPana(
            [] { return jurnalScris().contains(QStringLiteral("chat: pagina incarcata")); }, 30000));
    }

    // The panel does not exist before the first showing, so this is for use after arata().
    TextRapid* caseta() const { return rapida->panou()->findChild<TextRapid*>(); }
    bool vizibil() const { return rapida->vizibil(); }

    // The panel shown and focused, as after the shortcut.
    void arata() {
        // Calling it while the panel is already on screen counts as a new showing: the box is
        // emptied, the screen option goes off and another capture starts.
        rapida->arata();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rapida->panou()));
        // Keys are sent to the box, so it must have the focus first; on failure the message names
        // the widget and the window that have it instead.
        ASSERT_TRUE(asteaptaPana([&] { return caseta()->hasFocus(); }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "niciunul")
            << ' '
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "-");
    }

    // Lets the captures started so far finish and reach the state.
    void asteaptaCaptura() {
        // Returns at once when no capture is running, as when the session has no X11.
        ASSERT_TRUE(asteaptaPana([&] { return !rapida->stare().seCaptureaza(); }));
    }

    // Sends, and runs the test clock (the page's 20 s wait) until the send is over.
    void trimite(std::chrono::milliseconds maxim = 25s) {
        bool gata = false;
        // The coroutine takes its references as parameters because the lambda is a temporary:
        // captures would live in it and be gone at the first suspension, while parameters are kept
        // in the coroutine's own frame.
        auto sarcina = [](IntrebareRapida& r, bool& g) -> QCoro::Task<> {
            auto t = r.trimite();
            co_await t;
            g = true;
        }(*rapida, gata);
        // Each round gives the event loop 10 ms of real time and the clock 100 ms. With the
        // default limit there are at most 251 rounds, so 25.1 s pass on the test clock, more than
        // the page's 20 s, in about 2.5 s of real time.
        for (auto t = 0ms; !gata && t <= maxim; t += 100ms) {
            QTest::qWait(10);
            ceas->avanseaza(100ms);
        }
        ASSERT_TRUE(gata);
    }

    // What the chat page received, in order.
    QJsonArray primite() { return serviciu.raspunsuri().value(QStringLiteral("primite")).toArray(); }
    // The message reaches the service by way of the page, in the engine's own time, so it is
    // polled for.
    QJsonObject primaPrimita() {
        EXPECT_TRUE(asteaptaPana([&] { return !primite().isEmpty(); }, 10000));
        return primite().first().toObject();
    }

    // The notifications on the session's recording server.
    QJsonArray notificarile() {
        // Talks to the server's own test interface, which returns its record as JSON text. A
        // failed call gives an empty string and so an empty array, which looks the same as no
        // notifications.
        QDBusInterface proba(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/proba"),
                             QStringLiteral("ro.kolvi.Proba"));
        QDBusReply<QString> r = proba.call(QStringLiteral("Stare"));
        return QJsonDocument::fromJson(r.value().toUtf8()).array();
    }

    // The first capture waits at the gate; later ones go through.
    void retinePrimaCaptura() {
        // Runs on the worker before the picture is produced. fetch_add returns the count before
        // the addition: 0 for the first capture, which blocks, then 1, 2 and so on, which pass. It
        // must be set before arata().
        ecran->inainteDeImagine = [this] {
            if (capturi.fetch_add(1) == 0)
                poarta.acquire();
        };
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
    QProcess notificari;
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    std::shared_ptr<EcranFals> ecran = std::make_shared<EcranFals>();
    std::shared_ptr<AspectFals> aspect = std::make_shared<AspectFals>();
    // Starts with no permits, so the first acquire() waits until a test or TearDown() releases
    // one.
    QSemaphore poarta;
    // Atomic because captures of two showings can run on different workers at the same time.
    std::atomic<int> capturi{0};
    // Calls of the callback given to rapida: a sent question makes one, an empty one makes none.
    int deschideri = 0;
    // Built with the fixture's members, before SetUp() installs the platform, so a service read in
    // the constructor would not be one of the fakes above.
    std::unique_ptr<IntrebareRapida> rapida =
        std::make_unique<IntrebareRapida>([this] { ++deschideri; }, PaginaChat::primeste);
    Chat* chat = nullptr;
};

// ---- the panel and its keys ----

struct CazGol {
    const char* nume;
    const char* tastat; // typed into the box; '\n' is Shift+Return
};

// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class IntrebareGoala : public IntrebareRapida_, public ::testing::WithParamInterface<CazGol> {};

TEST_P(IntrebareGoala, ReturnNuTrimiteNimicSiPanoulRamane) {
    arata();
    for (const QChar c : QString::fromUtf8(GetParam().tastat)) {
        // A plain Return would be the send itself, so a new line in the text needs Shift.
        if (c == u'\n')
            QTest::keyClick(caseta(), Qt::Key_Return, Qt::ShiftModifier);
        else
            QTest::keyClicks(caseta(), QString(c));
    }
    QTest::keyClick(caseta(), Qt::Key_Return);
    // Gives a send started by mistake the time to show before the checks.
    QTest::qWait(50);
    EXPECT_TRUE(vizibil());
    EXPECT_EQ(deschideri, 0);
    EXPECT_FALSE(jurnalScris().contains(trimisa));
}

INSTANTIATE_TEST_SUITE_P(Tabel, IntrebareGoala,
                         ::testing::Values(CazGol{"Nimic", ""}, CazGol{"Spatii", "   "},
                                           CazGol{"SpatiiSiRandNou", "  \n \t\n"}),
                         [](const auto& i) { return std::string(i.param.nume); });

TEST_F(IntrebareRapida_, PanoulSeVedeCaInVedereSiSeAscundeLaEscape) {
    arata();
    PanouRapid* p = rapida->panou();
    EXPECT_EQ(p->width(), 640);
    EXPECT_GE(p->height(), 120);
    EXPECT_TRUE(p->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(p->windowFlags() & Qt::FramelessWindowHint);
    // Rounded corners cut by the window's shape, so no compositor is needed.
    EXPECT_FALSE(p->mask().contains(QPoint(1, 1)));
    EXPECT_FALSE(p->mask().contains(QPoint(638, p->height() - 2)));
    // The middle of the top edge belongs to the window, so the mask cuts the corners and not a
    // margin all round.
    EXPECT_TRUE(p->mask().contains(QPoint(320, 1)));
    QStringList texte;
    for (const QLabel* l : p->findChildren<QLabel*>())
        if (l->isVisible())
            texte << l->text();
    EXPECT_TRUE(texte.contains(QStringLiteral("↩ trimite · ⇧↩ rând nou · esc")));
    const auto* buton = p->findChild<QPushButton*>();
    EXPECT_EQ(buton->text(), QStringLiteral("Adaugă ecranul"));
    EXPECT_EQ(buton->toolTip(), QStringLiteral("Trimite și captura ecranului (fără ferestrele Kolvi-ai)"));
    EXPECT_EQ(caseta()->placeholder, QStringLiteral("Întreabă Kolvi-ai…"));

    QTest::keyClicks(caseta(), QStringLiteral("abc"));
    QTest::keyClick(caseta(), Qt::Key_Escape);
    EXPECT_FALSE(vizibil());
    // Hidden, not emptied; the next showing empties it.
    EXPECT_EQ(rapida->stare().text(), QStringLiteral("abc"));
    // Called on rapida itself, without the fixture's waits: the text must be empty as soon as the
    // call returns.
    rapida->arata();
    EXPECT_TRUE(rapida->stare().text().isEmpty());
    EXPECT_TRUE(caseta()->toPlainText().isEmpty());
    EXPECT_EQ(jurnalScris().count(QStringLiteral("intrebare-rapida: deschisa")), 2);
}

TEST_F(IntrebareRapida_, CuloriLuminoaseSiIntunecateSchimbatePeLoc) {
    arata();
    // The option is turned on and its capture is finished before the loop, so the button is drawn
    // in its on state and nothing but the aspect changes between the pictures.
    rapida->comutaEcranul();
    asteaptaCaptura();
    // Ends on the light aspect again, so the way back from dark is covered too.
    for (const bool intunecat : {false, true, false}) {
        aspect->pune(intunecat);
        const QImage panou = rapida->panou()->grab().toImage();
        // Inside the outline, away from the controls: the panel's own background.
        EXPECT_EQ(panou.pixelColor(320, panou.height() - 4).rgb(), Tema::fundal().rgb()) << intunecat;
        EXPECT_EQ(caseta()->palette().color(QPalette::Text), Tema::text());
        const auto* indiciu = rapida->panou()->findChildren<QLabel*>().last();
        EXPECT_EQ(indiciu->palette().color(QPalette::WindowText), Tema::stins());
        // The button is on: filled with the accent.
        auto* buton = rapida->panou()->findChild<QPushButton*>();
        const QImage b = buton->grab().toImage();
        // Two pixels below the top edge, in the middle, lies the button's fill and not its text.
        EXPECT_EQ(b.pixelColor(b.width() / 2, 2).rgb(), Tema::accent().rgb()) << intunecat;
    }
}

TEST_F(IntrebareRapida_, AltaFereastraActivaAscundePanoul) {
    arata();
    QWidget alta;
    alta.resize(200, 200);
    alta.show();
    alta.activateWindow();
    // The change of active window comes through the X server, so it is waited for.
    EXPECT_TRUE(asteaptaPana([&] { return !vizibil(); }));
}

// ---- the screen ----

TEST_F(IntrebareRapida_, BifatDebifatBifatFaceOSinguraCaptura) {
    arata();
    asteaptaCaptura();
    // Taken ahead, shown only once the option is on.
    EXPECT_TRUE(rapida->stare().miniatura().has_value());
    // The option starts off, so three changes go on, off, on and leave it on.
    rapida->comutaEcranul();
    rapida->comutaEcranul();
    rapida->comutaEcranul();
    QTest::qWait(50);
    // The single request is the one made by the showing; turning the option on uses that picture
    // and asks for no other.
    EXPECT_EQ(ecran->cereri.size(), 1);
    EXPECT_TRUE(rapida->stare().cuEcran());
    EXPECT_EQ(rapida->panou()->findChild<QPushButton*>()->text(), QStringLiteral("Cu ecranul"));
    // A new showing takes a new one.
    arata();
    asteaptaCaptura();
    EXPECT_EQ(ecran->cereri.size(), 2);
    EXPECT_FALSE(rapida->stare().cuEcran());
}

TEST_F(IntrebareRapida_, FaraX11MotivulInRosuSiIntrebareaPleacaFaraEcran) {
    // Set before the showing, which is when a capture would start.
    ecran->sesiune = false;
    deschideChatul();
    arata();
    EXPECT_FALSE(rapida->stare().seCaptureaza());
    rapida->comutaEcranul();
    asteaptaCaptura();
    const QString motiv = QStringLiteral("Captura ecranului cere o sesiune grafică X11.");
    EXPECT_EQ(rapida->stare().motivCaptura(), motiv);
    bool vazut = false;
    for (const QLabel* l : rapida->panou()->findChildren<QLabel*>())
        vazut |= l->isVisible() && l->text() == motiv;
    EXPECT_TRUE(vazut);
    // Without a session the reason is given before the screen service is asked for a picture.
    EXPECT_TRUE(ecran->cereri.isEmpty());

    rapida->stare().puneText(QStringLiteral("Ce e P100?"));
    trimite();
    const QJsonObject o = primaPrimita();
    EXPECT_EQ(o.value(QStringLiteral("text")).toString(), QStringLiteral("Ce e P100?"));
    EXPECT_FALSE(o.contains(QStringLiteral("fisiere")));
    // "Ce e P100?" has 10 characters, spaces included, and the missing ending about the screen
    // agrees with the message having no files.
    EXPECT_TRUE(jurnalScris().contains(trimisa + QStringLiteral(" (10 caractere)")));
}

TEST_F(IntrebareRapida_, TrimisaInTimpulCapturiiOAsteaptaSiOAtaseaza) {
    // The hook must be in place before the showing, whose capture is the one to be held.
    retinePrimaCaptura();
    deschideChatul();
    arata();
    rapida->comutaEcranul();
    EXPECT_TRUE(rapida->stare().seCaptureaza());
    QTest::keyClicks(caseta(), QStringLiteral("Ce ora e acum?"));
    QTest::keyClick(caseta(), Qt::Key_Return);
    // The panel hides and the callback runs at once, although the message itself still waits for
    // the capture.
    EXPECT_FALSE(vizibil());
    EXPECT_EQ(deschideri, 1);
    // With the gate closed, neither the log nor the page may have anything after 100 ms.
    QTest::qWait(100);
    EXPECT_FALSE(jurnalScris().contains(trimisa));
    EXPECT_TRUE(primite().isEmpty());

    // The shortcut again meanwhile: a new showing, which the send does not mind.
    arata();
    // One permit is enough: the second showing's capture was not the first to reach the gate and
    // passes by itself.
    poarta.release();
    const QJsonObject o = primaPrimita();
    EXPECT_EQ(o.value(QStringLiteral("text")).toString(), QStringLiteral("Ce ora e acum?"));
    EXPECT_EQ(o.value(QStringLiteral("noua")), QJsonValue(true));
    EXPECT_EQ(o.value(QStringLiteral("trimite")), QJsonValue(true));
    const QJsonObject fisier = o.value(QStringLiteral("fisiere")).toArray().first().toObject();
    // The name carries a day and a minute, which can be written out here because the test clock is
    // a fake.
    EXPECT_EQ(fisier.value(QStringLiteral("nume")).toString(), QStringLiteral("ecran-20260305-1407.jpg"));
    EXPECT_EQ(fisier.value(QStringLiteral("tip")).toString(), QStringLiteral("image/jpeg"));
    const QImage jpeg = QImage::fromData(
        QByteArray::fromBase64(fisier.value(QStringLiteral("base64")).toString().toLatin1()), "JPEG");
    // The decoded picture keeps the display's full 800 x 500, so it was attached whole.
    EXPECT_EQ(jpeg.size(), QSize(800, 500));
    EXPECT_TRUE(jurnalScris().contains(trimisa + QStringLiteral(" (14 caractere, cu ecranul)")));
    // The new showing is untouched by the send.
    EXPECT_TRUE(vizibil());
    EXPECT_TRUE(rapida->stare().text().isEmpty());
}

TEST_F(IntrebareRapida_, DebifatInainteDeTrimitereNuAtaseazaNimic) {
    deschideChatul();
    arata();
    asteaptaCaptura();
    // On, then off again: the picture taken at the showing exists, as the single request below
    // confirms, but must not go with the message.
    rapida->comutaEcranul();
    rapida->comutaEcranul();
    rapida->stare().puneText(QStringLiteral("fără ecran"));
    trimite();
    EXPECT_FALSE(primaPrimita().contains(QStringLiteral("fisiere")));
    EXPECT_EQ(ecran->cereri.size(), 1);
}

TEST_F(IntrebareRapida_, CapturaTarzieAAratariiTrecuteNuAtingeStareaNoua) {
    retinePrimaCaptura();
    // The first showing's capture stays at the gate while the second one's passes and fills the
    // state.
    arata();
    arata();
    asteaptaCaptura();
    ASSERT_TRUE(rapida->stare().miniatura().has_value());
    // The first capture ends now, failing.
    ecran->eroareImagine = QStringLiteral("ecran vechi");
    // The error is set before the release, so the held capture meets it when it goes on to its
    // picture, long after the second one has succeeded.
    poarta.release();
    QThreadPool::globalInstance()->waitForDone();
    // waitForDone() covers the worker alone; its result still has to reach this thread through the
    // event loop before it could do harm to the state.
    QTest::qWait(100);
    EXPECT_TRUE(rapida->stare().miniatura().has_value());
    EXPECT_TRUE(rapida->stare().motivCaptura().isEmpty());
    EXPECT_FALSE(rapida->stare().seCaptureaza());
}

TEST_F(IntrebareRapida_, PanoulLipsesteDinCapturaEcranului) {
    // The real screen service replaces the fake, because leaving the panel out can be seen only in
    // a true picture of the display.
    instaleaza(std::make_shared<Platforma::Linux::EcranX11>());
    arata();
    asteaptaCaptura();
    // The pointer chooses the screen to capture, so it is put over the panel.
    QCursor::setPos(rapida->panou()->geometry().center());
    // A capture taken while the panel is on screen.
    auto sarcina = Captura::ecranulDeSubCursor();
    std::optional<Captura::Rezultat> r;
    // Task and result are parameters for the same reason as in trimite(): the lambda is gone while
    // the coroutine still waits.
    auto asteptare = [](QCoro::Task<Captura::Rezultat>& t,
                        std::optional<Captura::Rezultat>& r) -> QCoro::Task<> { r = co_await t; }(sarcina, r);
    ASSERT_TRUE(asteaptaPana([&] { return r.has_value(); }, 15000));
    ASSERT_TRUE(r->jpeg) << r->mesaj.toStdString();
    const QImage imagine = QImage::fromData(*r->jpeg, "JPEG");
    const QScreen* s = QGuiApplication::primaryScreen();
    const QPoint centru = rapida->panou()->geometry().center();
    // The picture may be smaller than the screen, so the point is scaled: x = 800 on a 1600 pixel
    // wide screen falls at 400 in an 800 pixel wide picture. This takes the primary screen to
    // start at (0, 0).
    const QColor c = imagine.pixelColor(centru.x() * imagine.width() / s->geometry().width(),
                                        centru.y() * imagine.height() / s->geometry().height());
    // The empty desktop behind it is black; the panel is light.
    EXPECT_LT(c.lightness(), 60) << c.name().toStdString();
}

// ---- the text ----

struct CazGrafeme {
    const char* nume;
    const char* text;
    qsizetype caractere;
};

class Grafeme : public ::testing::TestWithParam<CazGrafeme> {};

// Counts what a reader sees as one character, not code units. The family is four people tied by
// three joiners, seven code points and 11 UTF-16 units, and counts as 1.
TEST_P(Grafeme, CaractereleSuntCeleVazute) {
    EXPECT_EQ(IntrebareRapida::caractere(QString::fromUtf8(GetParam().text)), GetParam().caractere);
}

// Two flags are four regional letters taken in pairs, so 2. The combining marks row has five code
// points on two base letters, also 2. A carriage return with its line feed is one character, so
// that row gives 3.
INSTANTIATE_TEST_SUITE_P(Tabel, Grafeme,
                         ::testing::Values(CazGrafeme{"Familie", "👨‍👩‍👧‍👦", 1},
                                           CazGrafeme{"Steag", "🇷🇴🇲🇩", 2},
                                           CazGrafeme{"TenulPielii", "👍🏽", 1},
                                           CazGrafeme{"Tasta", "1️⃣#️⃣", 2},
                                           CazGrafeme{"SemneCombinate", "a\u0301e\u0301\u0327", 2},
                                           CazGrafeme{"CRLF", "a\r\nb", 3},
                                           CazGrafeme{"Diacritice", "Întreabă", 8}, CazGrafeme{"Gol", "", 0}),
                         [](const auto& i) { return std::string(i.param.nume); });

TEST_F(IntrebareRapida_, DouazeciDeMiiDeCaractereVazuteAjungLaPagina) {
    deschideChatul();
    arata();
    const QString familie = QStringLiteral("👨‍👩‍👧‍👦");
    // One family over the limit. The page gets 20000 whole ones, with none cut in the middle,
    // while the log counts the 20001 that were written.
    rapida->stare().puneText(familie.repeated(20001));
    trimite();
    const QString text = primaPrimita().value(QStringLiteral("text")).toString();
    EXPECT_EQ(text, familie.repeated(20000));
    EXPECT_TRUE(jurnalScris().contains(trimisa + QStringLiteral(" (20001 caractere)")));
    // A text shorter than the limit comes back unchanged.
    EXPECT_EQ(IntrebareRapida::primele(QStringLiteral("abc"), 20000), QStringLiteral("abc"));
}

TEST_F(IntrebareRapida_, ZeceMegaOctetiLipitiIncapCatTineCasetaSiPleacaTaiati) {
    deschideChatul();
    arata();
    // 10,485,760 characters meet two limits in turn: the box keeps 250000, the number seen in the
    // log, and the page is sent the first 20000 of those.
    QApplication::clipboard()->setText(QString(10 * 1024 * 1024, u'x'));
    QTest::keyClick(caseta(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(rapida->stare().text().size(), TextRapid::maxim);
    trimite();
    EXPECT_EQ(primaPrimita().value(QStringLiteral("text")).toString(), QString(20000, u'x'));
    EXPECT_TRUE(jurnalScris().contains(trimisa + QStringLiteral(" (250000 caractere)")));
}

// ---- the chat not taking it ----

struct CazPagina {
    const char* nume;
    const char* kolviPrimeste; // the page's function, or nullptr for no chat view at all
};

class PaginaNuIa : public IntrebareRapida_, public ::testing::WithParamInterface<CazPagina> {};

TEST_P(PaginaNuIa, NotificareaIntrebareaNaAjunsInChat) {
    // The replacement page must be set before the chat loads it. With nullptr no chat view is
    // created, so the question has nowhere to go.
    if (GetParam().kolviPrimeste) {
        ASSERT_FALSE(serviciu
                         .control(QStringLiteral("pagina"),
                                  QJsonObject{{QStringLiteral("cale"), QStringLiteral("/asistent")},
                                              {QStringLiteral("html"),
                                               QStringLiteral("<script>window.kolviPrimeste = %1;</script>")
                                                   .arg(QString::fromUtf8(GetParam().kolviPrimeste))}})
                         .isEmpty());
        deschideChatul();
    }
    arata();
    rapida->stare().puneText(QStringLiteral("Mă auzi?"));
    // Also moves the test clock past the wait for the page, so a page that is missing costs no
    // real 20 s.
    trimite();
    QJsonArray active;
    // The notification travels over the bus, so it is polled for; the lambda keeps the record that
    // ended the wait.
    ASSERT_TRUE(asteaptaPana([&] { return !(active = notificarile()).isEmpty(); }));
    const QJsonObject n = active.first().toObject();
    EXPECT_EQ(n.value(QStringLiteral("titlu")).toString(), QStringLiteral("Întrebarea n-a ajuns în chat"));
    EXPECT_EQ(
        n.value(QStringLiteral("corp")).toString(),
        QStringLiteral("Deschide Kolvi-ai și verifică dacă calculatorul e conectat; apoi încearcă din nou."));
}

INSTANTIATE_TEST_SUITE_P(Tabel, PaginaNuIa,
                         // A page that takes its time is waited for (the chat tests show it); only
                         // one that is missing or refuses gets the notification.
                         ::testing::Values(CazPagina{"FaraChat", nullptr},
                                           CazPagina{"Refuza", "function (o) { return false; }"}),
                         [](const auto& i) { return std::string(i.param.nume); });

// ---- where it shows ----

TEST_F(IntrebareRapida_, PeEcranulCursoruluiLaOTreimeDeSus) {
    // Each command is split at its spaces into the arguments of xrandr, so a monitor's name cannot
    // contain one.
    const auto monitoare = [](const QStringList& comenzi) {
        for (const QString& c : comenzi)
            ASSERT_EQ(QProcess::execute(QStringLiteral("xrandr"), c.split(u' ')), 0) << c.toStdString();
    };
    // The left half, and the top half of the right half: below it no screen holds the pointer.
    monitoare({QStringLiteral("--setmonitor ST 960/254x1200/317+0+0 screen"),
               QStringLiteral("--setmonitor DR 960/254x600/159+960+0 none")});
    // Monitors belong to the X server and outlive the test; the guard removes them even when an
    // ASSERT leaves early, or later tests would run on two screens.
    const auto refa = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("DR")});
        QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("ST")});
    });
    // Qt learns of the new monitors from X events, so the list changes a little later.
    ASSERT_TRUE(asteaptaPana([] { return QGuiApplication::screens().size() == 2; }, 10000));

    const auto locul = [&](QPoint cursor) {
        QCursor::setPos(cursor);
        // Waited for because the position chosen by arata() depends on where the pointer is by
        // then.
        EXPECT_TRUE(asteaptaPana([&] { return QCursor::pos() == cursor; }));
        rapida->arata();
        QScreen* s = QGuiApplication::screenAt(cursor);
        // At (1500, 1000) the pointer is right of the first monitor and below the second, which
        // ends at 600, so the primary screen is expected.
        if (!s)
            s = QGuiApplication::primaryScreen();
        const QRect v = s->availableGeometry();
        const int h = rapida->panou()->height();
        // The real position and the expected one: centred across, half of the 640 pixels being
        // 320, and with the panel's middle a third of the way down the available area.
        return std::pair(rapida->panou()->pos(),
                         QPoint(v.x() + v.width() / 2 - 320, v.y() + v.height() / 3 - h / 2));
    };
    for (const QPoint cursor : {QPoint(1500, 300), QPoint(100, 1000), QPoint(1500, 1000)}) {
        const auto [pus, asteptat] = locul(cursor);
        // One pixel is allowed for the rounding of the halves and thirds.
        EXPECT_LE((pus - asteptat).manhattanLength(), 1) << cursor.x() << ',' << cursor.y();
    }
    // 1120, worked out from the monitor's own numbers, so it does not rely on the geometry Qt
    // reports.
    EXPECT_EQ(locul(QPoint(1500, 300)).first.x(), 960 + 480 - 320);
}

// ---- the start-up hook ----

TEST_F(IntrebareRapida_, ProbaDePornireIntreabaSinguraCuEcranul) {
    deschideChatul();
    qputenv("KOLVI_PROBA_INTREBARE", "Ce scrie în P100?");
    qputenv("KOLVI_PROBA_ECRAN", "1");
    // The environment belongs to the whole process; left set, it would start the hook in later
    // tests.
    const auto curata = qScopeGuard([] {
        qunsetenv("KOLVI_PROBA_INTREBARE");
        qunsetenv("KOLVI_PROBA_ECRAN");
    });
    auto proba = rapida->proba();
    // 4.9 s and then 0.1 s pin the first wait to exactly 5 s: nothing before it ends, the panel
    // right after.
    ceas->avanseaza(4900ms);
    EXPECT_FALSE(vizibil());
    ceas->avanseaza(100ms);
    EXPECT_TRUE(vizibil());
    EXPECT_EQ(rapida->stare().text(), QStringLiteral("Ce scrie în P100?"));
    EXPECT_TRUE(rapida->stare().cuEcran());
    // The log line below reports the thumbnail as present, so the capture must be in before the
    // second wait is let through.
    asteaptaCaptura();
    ceas->avanseaza(3s);
    EXPECT_TRUE(
        jurnalScris().contains(QStringLiteral("proba: panou vizibil=true, cuEcran=true, miniatura=true")));
    // At most 100 rounds, 2 s of real time and 10 s on the test clock, for the page to take the
    // message.
    for (int i = 0; i < 100 && primite().isEmpty(); ++i) {
        QTest::qWait(20);
        ceas->avanseaza(100ms);
    }
    const QJsonObject o = primaPrimita();
    EXPECT_EQ(o.value(QStringLiteral("text")).toString(), QStringLiteral("Ce scrie în P100?"));
    EXPECT_EQ(o.value(QStringLiteral("fisiere")).toArray().size(), 1);
    // The hook's two waits, in order, among the chat's own.
    auto somnuri = ceas->somnuri();
    // The chat sleeps on the same clock, so other durations are dropped before the order is
    // compared.
    std::erase_if(somnuri, [](auto d) { return d != 5000ms && d != 3000ms; });
    EXPECT_EQ(somnuri, (std::vector<std::chrono::milliseconds>{5000ms, 3000ms}));
}

TEST_F(IntrebareRapida_, ProbaFaraVariabilaNuFaceNimic) {
    // An empty value must behave as an unset variable: in both cases the hook asks the clock for
    // no wait.
    qputenv("KOLVI_PROBA_INTREBARE", "");
    auto proba = rapida->proba();
    EXPECT_TRUE(ceas->somnuri().empty());
    qunsetenv("KOLVI_PROBA_INTREBARE");
    auto proba2 = rapida->proba();
    EXPECT_TRUE(ceas->somnuri().empty());
    // The panel is created at the first showing, so a null pointer means it was never shown.
    EXPECT_EQ(rapida->panou(), nullptr);
}

} // namespace
