/*
 * Runs a real Delegat in the test process against fake platform services and checks what reaches
 * the user: windows, notifications, menu items and journal lines. The fixture installs the fakes,
 * then lansat() builds the delegate and gives it a callback that creates the window's side over
 * the channel descriptor it receives. The two sides exchange state through the event loop, so a
 * change made on one is usually awaited on the other with asteaptaPana. The platform, the agent's
 * and updater's hooks, the prepared version and the pending conversation are process-wide, so the
 * platform must be installed before a launch and leftovers cleared after a test.
 */
#include "App/Delegat.h"
#include "App/Actualizare.h"
#include "App/FereastraAplicatiei.h"
#include "Cad/Agent.h"
#include "CeasProba.h"
#include "Falsuri.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Ui/Fereastra.h"
#include "Ui/PaginaChat.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLoggingCategory>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so the recorded notifications start empty every
// time. The fakes come from member initialisers and therefore exist before SetUp installs them.
class Delegat_ : public ::testing::Test {
protected:
    // Installs the platform with no test clock. A test that needs to control time replaces it
    // through cuCeasDeProba(), before it launches.
    void SetUp() override { instaleaza({}); }

    // The fixture keeps its own shared pointers to the fakes it hands over, so a test can read
    // what was posted or play a second start. No tray is given here. Each call also makes a new,
    // empty in-memory vault.
    void instaleaza(std::shared_ptr<Platforma::Ceas> ceas) {
        Platforma::instaleaza({.ceas = std::move(ceas),
                               .notificari = notificari,
                               .instanta = instanta,
                               .seif = std::make_shared<SeifInMemorie>()});
    }

    // The same platform with a clock the test moves.
    std::shared_ptr<CeasProba> cuCeasDeProba() {
        // Call this before lansat(), as both users do, so the delegate starts with this clock
        // already in place. The notification and instance fakes stay the same objects.
        auto ceas = std::make_shared<CeasProba>();
        instaleaza(ceas);
        return ceas;
    }

    // By now the test body's local Delegat is gone. If the window's side has gone too, the
    // QPointer is null and the delete does nothing.
    void TearDown() override { delete parteaFerestrei; }

    // Builds and launches a delegate as a program start would, with the program's name as first
    // argument. The caller must keep the result in a variable, because dropping it destroys the
    // delegate at once.
    std::unique_ptr<Delegat> lansat(QStringList argumente) {
        argumente.prepend(QStringLiteral("kolvi-ai"));
        // The main window's side runs in this process, on the real channel.
        auto d = std::make_unique<Delegat>(argumente, [this](qintptr capat, QObject* gazda) {
            // The pointer only watches the window's side. A second launch in the same test
            // overwrites it, so from then on fereastra() and TearDown know just the newest one.
            parteaFerestrei = new FereastraAplicatiei(capat, [] {}, gazda);
            return true;
        });
        d->lanseaza();
        return d;
    }

    // The main window, once its side was started.
    QWidget* fereastra() const { return parteaFerestrei ? parteaFerestrei->fereastra() : nullptr; }
    // Null counts as not visible, so this can be polled before the window exists.
    static bool vizibil(QWidget* w) { return w && w->isVisible(); }
    // fereastra() is read again on each pass, since it stays null until the window's side has been
    // started.
    bool seVede() {
        return asteaptaPana([&] { return vizibil(fereastra()); });
    }
    // The program's windows: its top-level widgets but the tray's menu.
    static QWidgetList ferestre() {
        // Qt lists hidden top-level widgets too. An empty result therefore means that no window
        // was created, not merely that none is showing, and a size of 1 means that no duplicate
        // exists.
        QWidgetList f = QApplication::topLevelWidgets();
        f.removeIf([](QWidget* w) { return qobject_cast<QMenu*>(w) != nullptr; });
        return f;
    }

    // Declared first, so it is built before the fakes and destroyed after them.
    MediuProba mediu;
    std::shared_ptr<NotificariInregistrate> notificari = std::make_shared<NotificariInregistrate>();
    std::shared_ptr<InstantaFalsa> instanta = std::make_shared<InstantaFalsa>();
    QPointer<FereastraAplicatiei> parteaFerestrei;
};

class PornireAscunsa : public Delegat_, public ::testing::WithParamInterface<const char*> {};

TEST_P(PornireAscunsa, NuArataNicioFereastra) {
    auto d = lansat({QString::fromUtf8(GetParam())});
    // No window object may exist yet, which is stricter than a hidden one. The later arata() must
    // then create it from nothing.
    EXPECT_EQ(fereastra(), nullptr);
    EXPECT_TRUE(ferestre().isEmpty());
    d->arata();
    EXPECT_TRUE(seVede());
}

INSTANTIATE_TEST_SUITE_P(Argumente, PornireAscunsa, ::testing::Values("--ascuns", "--la-login"),
                         [](const auto& info) {
                             // Test names can't hold dashes, so the character after the two dashes
                             // picks one: "--ascuns" has 'a' at index 2 and becomes Ascuns,
                             // "--la-login" has 'l' and becomes Login. Another argument starting
                             // with 'a' would clash.
                             return std::string(info.param[2] == 'a' ? "Ascuns" : "Login");
                         });

TEST_F(Delegat_, PornireaObisnuitaArataFereastraPrincipalaCentrata) {
    auto d = lansat({});
    ASSERT_TRUE(seVede());
    QWidget* w = fereastra();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Kolvi-ai"));
    EXPECT_EQ(w->size(), QSize(1040, 860));
    EXPECT_NE(w->findChild<FereastraPrincipala*>(), nullptr);
    EXPECT_EQ(w->minimumSize(), QSize(420, 480));
    const QRect ecran = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::center() rounds to whole pixels, hence the tolerance. On a screen 1921 wide starting
    // at 0 the centre is 960, while a 1040 wide window at x 440 has its centre at 959.
    EXPECT_LE(std::abs(w->geometry().center().x() - ecran.center().x()), 1);
}

TEST_F(Delegat_, InchidereaDoarAscundeFereastraCareRamaneAceeasi) {
    auto d = lansat({});
    ASSERT_TRUE(seVede());
    // A QPointer, so that a window deleted by the close shows up as null instead of a dangling
    // pointer.
    QPointer<QWidget> w = fereastra();
    // close() returns false when the window refuses the close event; it hides itself instead.
    EXPECT_FALSE(w->close());
    ASSERT_FALSE(w.isNull());
    EXPECT_FALSE(w->isVisible());
    // The delegate learns of the hiding later than the widget does. Waiting makes the reopening
    // start from a state both sides agree on.
    ASSERT_TRUE(asteaptaPana([&] { return !d->fereastraInFata(); }));
    d->arata();
    EXPECT_TRUE(seVede());
    EXPECT_EQ(fereastra(), w.data());
    EXPECT_EQ(ferestre().size(), 1);
}

// Kept outside the test because a Qt message handler is a plain function and can't capture a local
// list.
QStringList pasi;

// While installed, this handler swallows messages of other categories instead of passing them on.
void noteazaPasul(QtMsgType, const QMessageLogContext& context, const QString& mesaj) {
    if (QLatin1String(context.category) == QLatin1String("kolvi.lansare"))
        pasi.append(mesaj);
}

TEST_F(Delegat_, PasiiLansariiInOrdine) {
    QLoggingCategory::setFilterRules(QStringLiteral("kolvi.lansare.debug=true"));
    pasi.clear();
    // From here until the old handler is back the checks are EXPECT, not ASSERT: an early return
    // would leave this handler installed for the tests that follow.
    const auto inainte = qInstallMessageHandler(noteazaPasul);
    for (const char* argument : {"--ascuns", ""}) {
        auto d = lansat(*argument ? QStringList{QString::fromLatin1(argument)} : QStringList{});
        // By step 7 the hooks, the quick question and the shortcut's answer exist.
        EXPECT_NE(d->rapida(), nullptr);
        EXPECT_NE(d->bara(), nullptr);
        EXPECT_TRUE(static_cast<bool>(Agent::anunta));
        EXPECT_TRUE(static_cast<bool>(Actualizare::anunta));
    }
    qInstallMessageHandler(inainte);
    QLoggingCategory::setFilterRules(QStringLiteral("kolvi.lansare.debug=false"));
    const QStringList ordine{QStringLiteral("1 jurnal"),        QStringLiteral("2-3 notificari"),
                             QStringLiteral("4 anunturi"),      QStringLiteral("5 intrebare rapida"),
                             QStringLiteral("6 scurtatura"),    QStringLiteral("7 bara"),
                             QStringLiteral("8 proba"),         QStringLiteral("9 actualizare"),
                             QStringLiteral("10 cont si agent")};
    // The list spans both launches: nine common steps and a tenth entry for how the start ended,
    // twice, so 20 entries in all.
    EXPECT_EQ(pasi, ordine + QStringList{QStringLiteral("11 ascuns")} + ordine +
                        QStringList{QStringLiteral("11 fereastra")});
}

TEST_F(Delegat_, InchidereaSpuneOdataPeRulareCaProgramulRamanePornit) {
    const auto ramane = [&] {
        qsizetype n = 0;
        for (const auto& p : notificari->postate)
            n += p.titlu == QStringLiteral("Kolvi-ai rămâne pornit");
        return n;
    };
    // Each round is a new run with two closes, but notificari is shared by both. Four closes must
    // therefore give two notices: the count is 1 after the first round and 2 after the second.
    for (int rulare = 1; rulare <= 2; ++rulare) {
        auto d = lansat({});
        ASSERT_TRUE(seVede());
        fereastra()->close();
        ASSERT_TRUE(asteaptaPana([&] { return ramane() == rulare; }));
        d->arata();
        ASSERT_TRUE(seVede());
        fereastra()->close();
        EXPECT_FALSE(fereastra()->isVisible());
        // The condition never holds, so this simply waits 100 ms, long enough for an unwanted
        // second notice to show up before the count is checked.
        asteaptaPana([] { return false; }, 100);
        EXPECT_EQ(ramane(), rulare);
        d->iesire();
    }
    // No tray host here: the sentence points at the window's menu, not at an icon.
    EXPECT_EQ(notificari->postate.last().corp,
              QStringLiteral(
                  "Rulează în continuare: primește actualizările și comenzile tale din chat (pornește / "
                  "închide Archicad). Pornește-l din nou ca să-i vezi fereastra; ieși de tot din butonul "
                  "„Meniu” al ferestrei."));
}

// The launch hands the updater its announcement: a notification, and the tray menu's item
// that installs the version with the window.
TEST_F(Delegat_, OVersiunePregatitaSeAnuntaSiSePuneDinMeniu) {
    auto d = lansat({QStringLiteral("--ascuns")});
    // An empty hook can't be called, so the test stops here if the launch did not set it.
    ASSERT_TRUE(static_cast<bool>(Actualizare::anunta));
    Actualizare::anunta(QStringLiteral("0.2.0"));
    ASSERT_FALSE(notificari->postate.isEmpty());
    EXPECT_EQ(notificari->postate.last().titlu, QStringLiteral("Kolvi-ai 0.2.0 e gata"));
    EXPECT_EQ(notificari->postate.last().corp,
              QStringLiteral("Se pune singur când închizi fereastra, sau acum din meniul iconiței."));
    // Searched after the announcement, because the item's text carries the announced version.
    QAction* punere = nullptr;
    for (QAction* a : d->bara()->meniu()->actions())
        if (a->text() == QStringLiteral("Actualizează la 0.2.0 acum"))
            punere = a;
    ASSERT_NE(punere, nullptr);
    const QString arhiva = mediu.radacina() + QStringLiteral("/nou/Kolvi-ai");
    scrieFisier(arhiva + QStringLiteral("/x"), "x");
    // The announcement received only a version number. The archive and its version are set by hand
    // here, before the item is triggered.
    Actualizare::pregatita = arhiva;
    Actualizare::versiunePregatita = QStringLiteral("0.2.0");
    punere->trigger();
    // With its window, not hidden; this build runs from no app folder, so it stops there.
    const QString j = jurnalScris();
    // The line break right after the version matters: a hidden install logs "(in zona de
    // notificare)" there, as the test that closes the window expects.
    EXPECT_TRUE(j.contains(QStringLiteral("] actualizare: pun 0.2.0\n"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("EROARE actualizare.instaleaza: ")));
    // This is static and outlives the test. Left set, it would make a later test's window close
    // start an install.
    Actualizare::pregatita.reset();
}

// With a tray, the first close points at the icon.
TEST_F(Delegat_, InchidereaCuTavaSpuneCaERamasInZonaDeNotificare) {
    auto tava = std::make_shared<TavaFalsa>();
    tava->prezenta = true;
    // Replaces the whole set from SetUp, now with a tray. It has to come before the launch, since
    // the tray element is expected right after it.
    Platforma::instaleaza({.notificari = notificari,
                           .instanta = instanta,
                           .seif = std::make_shared<SeifInMemorie>(),
                           .tava = tava});
    auto d = lansat({});
    ASSERT_NE(d->bara()->element(), nullptr);
    ASSERT_TRUE(seVede());
    fereastra()->close();
    ASSERT_TRUE(asteaptaPana([&] { return !notificari->postate.isEmpty(); }));
    EXPECT_EQ(notificari->postate.last().titlu, QStringLiteral("Kolvi-ai rămâne pornit"));
    EXPECT_EQ(notificari->postate.last().corp,
              QStringLiteral("E în zona de notificare: primește actualizările și comenzile tale din chat "
                             "(pornește / închide Archicad). Ieși de tot din meniul iconiței."));
    d->iesire();
}

// What the update schedule asks before it installs on its own: only a window the user sees
// holds a prepared version back.
TEST_F(Delegat_, ActualizareaAsteaptaDoarCatFereastraSeVede) {
    auto d = lansat({QStringLiteral("--ascuns")});
    EXPECT_FALSE(d->fereastraInFata()) << "never shown";
    d->arata();
    // Minimised only once the window manager has shown it.
    ASSERT_TRUE(asteaptaPana([&] { return d->fereastra()->activa(); }));
    EXPECT_TRUE(d->fereastraInFata()) << "shown";
    // Qt still reports a minimised window as visible, so this step shows that fereastraInFata()
    // looks at more than isVisible().
    fereastra()->showMinimized();
    EXPECT_TRUE(asteaptaPana([&] { return !d->fereastraInFata(); })) << "minimised";
    d->arata();
    EXPECT_TRUE(asteaptaPana([&] { return d->fereastraInFata(); })) << "brought back";
    fereastra()->close();
    EXPECT_TRUE(asteaptaPana([&] { return !d->fereastraInFata(); })) << "closed to the tray";
    d->iesire();
}

TEST_F(Delegat_, InchidereaCuOActualizarePregatitaOPuneAscuns) {
    auto d = lansat({});
    const QString arhiva = mediu.radacina() + QStringLiteral("/Kolvi-ai-0.2.0.zip");
    scrieFisier(arhiva, "zip");
    // Set before the close, because closing the window is what starts the install.
    Actualizare::pregatita = arhiva;
    Actualizare::versiunePregatita = QStringLiteral("0.2.0");
    ASSERT_TRUE(seVede());
    fereastra()->close();
    // Hiding doesn't wait for the install: the window is already gone when close() returns.
    EXPECT_FALSE(fereastra()->isVisible());
    // This build runs from no app folder, so the swap stops at its first check.
    ASSERT_TRUE(asteaptaPana([] { return jurnalScris().contains(QStringLiteral("EROARE actualizare")); }));
    const QString j = jurnalScris();
    EXPECT_TRUE(j.contains(QStringLiteral("actualizare: pun 0.2.0 (in zona de notificare)")))
        << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("EROARE actualizare.instaleaza: ")));
    Actualizare::pregatita.reset();
}

TEST_F(Delegat_, CadrulFerestreiSupravietuiesteUneiReporniri) {
    QRect cadru;
    {
        auto d = lansat({});
        ASSERT_TRUE(seVede());
        // Larger than the 420x480 minimum, so it isn't clamped, and different from the default
        // 1040x860, so a restored frame can't be mistaken for a fresh one.
        fereastra()->setGeometry(130, 140, 900, 700);
        ASSERT_TRUE(asteaptaPana([&] { return fereastra()->geometry() == QRect(130, 140, 900, 700); }));
        cadru = fereastra()->geometry();
        // The delegate stays alive until the window's side has ended. Launching again earlier
        // would overwrite parteaFerestrei while the old side still had its frame to keep.
        d->iesire();
        // The window's side ends when told, keeping its frame.
        ASSERT_TRUE(asteaptaPana([&] { return parteaFerestrei.isNull(); }));
    }
    auto d = lansat({});
    ASSERT_TRUE(seVede());
    ASSERT_TRUE(asteaptaPana([&] { return fereastra()->geometry() == cadru; }))
        << fereastra()->geometry().x() << "," << fereastra()->geometry().y() << " "
        << fereastra()->geometry().width() << "x" << fereastra()->geometry().height();
}

TEST_F(Delegat_, FereastraProgramelor) {
    auto d = lansat({QStringLiteral("--ascuns")});
    d->arataPrograme();
    QWidget* p = d->programe();
    ASSERT_TRUE(vizibil(p));
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Programe CAD — Kolvi-ai"));
    EXPECT_EQ(p->size(), QSize(620, 520));
    EXPECT_FALSE(p->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Unlike the main window, this one accepts the close. The same pointer comes back afterwards,
    // so closing hides it without deleting it.
    EXPECT_TRUE(p->close());
    d->arataPrograme();
    EXPECT_EQ(d->programe(), p);
    EXPECT_EQ(fereastra(), nullptr);
}

// The tray's "Programe CAD" while the folder chooser of the programs window is open: a tray
// host delivers the menu's action despite the modal dialog.
TEST_F(Delegat_, ProgrameleCeruteDinNouCuAlegereaDeschisa) {
    auto d = lansat({QStringLiteral("--ascuns")});
    d->arataPrograme();
    QPointer<QWidget> p = d->programe();
    // The test clicks inside this window with the mouse, so it must really be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p));
    QAction* programe = nullptr;
    for (QAction* a : d->bara()->meniu()->actions())
        if (a->text() == QStringLiteral("Programe CAD"))
            programe = a;
    ASSERT_NE(programe, nullptr);
    // The button, scrolled into sight as the user would.
    const auto adauga = [&]() -> QAbstractButton* {
        for (auto* b : p->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() == QStringLiteral("Adaugă dosar…")) {
                p->findChild<QScrollArea*>()->ensureWidgetVisible(b);
                return b;
            }
        return nullptr;
    };
    ASSERT_NE(adauga(), nullptr);

    // The menu is chosen, then the chooser is cancelled, whether the click waits for it or not.
    QPointer<QWidget> alegere;
    bool ramasa = false, gata = false;
    // Scheduled before the click, since an open modal dialog may hold the click inside its own
    // event loop. At 100 ms the menu item is triggered over the chooser; 100 ms later the chooser
    // must still be the active modal widget, and is then cancelled.
    QTimer::singleShot(100, [&] {
        alegere = QApplication::activeModalWidget();
        programe->trigger();
        QTimer::singleShot(100, [&] {
            // Without the first check, a chooser that never opened would pass, as null would equal
            // null.
            ramasa = alegere && QApplication::activeModalWidget() == alegere;
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
            // Set last, so the wait below ends after both callbacks have run. They use the test's
            // locals by reference and must not outlive it.
            gata = true;
        });
    });
    QTest::mouseClick(adauga(), Qt::LeftButton);
    ASSERT_TRUE(asteaptaPana([&] { return gata; }));
    EXPECT_TRUE(ramasa) << "the chooser stays over its view";

    // The window still works: its chooser opens and closes again.
    ASSERT_FALSE(p.isNull());
    EXPECT_TRUE(p->isVisible());
    ASSERT_NE(adauga(), nullptr);
    QTest::mouseClick(adauga(), Qt::LeftButton);
    ASSERT_TRUE(asteaptaPana([] { return QApplication::activeModalWidget() != nullptr; }));
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_TRUE(asteaptaPana([] { return QApplication::activeModalWidget() == nullptr; }));
    programe->trigger();
    EXPECT_EQ(d->programe(), p.data());
    EXPECT_TRUE(p->isVisible());
}

TEST_F(Delegat_, RedeschidereaArataFereastra) {
    auto d = lansat({QStringLiteral("--ascuns")});
    // The fake plays a second start of the program, so the delegate must have registered its
    // answer during lansat().
    instanta->redeschide();
    EXPECT_TRUE(seVede());
}

TEST_F(Delegat_, OAdresaValidaAduceFereastraIarAltTextNu) {
    auto d = lansat({QStringLiteral("--ascuns")});
    instanta->deschideAdresa(QStringLiteral("nu e o adresa"));
    instanta->deschideAdresa(QString());
    EXPECT_EQ(fereastra(), nullptr);
    // No pairing was started in this test, yet a well-formed address is still expected to bring
    // the window up.
    instanta->deschideAdresa(QStringLiteral("example.kolvi-ai.app://conectare?cod=c&stare=s"));
    EXPECT_TRUE(seVede());
}

TEST_F(Delegat_, NotificareaUneiConversatiiPoartaIdentificatorSiConversatie) {
    // A static call that needs no launched delegate, just the installed platform. Conversation 12
    // gives the fixed identifier "raspuns-12"; 0 and -4 mean no conversation and give a new UUID
    // each.
    Delegat::notificare(QStringLiteral("Răspunsul e gata"), QStringLiteral("text"), 12);
    Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("anunt"), 0);
    Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("anunt"), 0);
    Delegat::notificare(QStringLiteral("Kolvi-ai"), QStringLiteral("anunt"), -4);
    ASSERT_EQ(notificari->postate.size(), 4);
    const auto& r = notificari->postate[0];
    EXPECT_EQ(r.identificator, QStringLiteral("raspuns-12"));
    EXPECT_EQ(r.titlu, QStringLiteral("Răspunsul e gata"));
    EXPECT_EQ(r.corp, QStringLiteral("text"));
    EXPECT_EQ(r.conversatie, 12);
    // Three of the four notifications have the same text, so a set of size 3 proves that their
    // identifiers don't depend on it.
    QSet<QString> identificatori;
    for (int i = 1; i < 4; ++i) {
        const auto& n = notificari->postate[i];
        EXPECT_FALSE(QUuid::fromString(n.identificator).isNull()) << n.identificator.toStdString();
        EXPECT_EQ(n.conversatie, std::nullopt);
        identificatori.insert(n.identificator);
    }
    EXPECT_EQ(identificatori.size(), 3);
}

TEST_F(Delegat_, ClicPeNotificareDeschideConversatiaSiAduceFereastra) {
    auto d = lansat({QStringLiteral("--ascuns")});
    // A notification without a conversation brings the window up but must leave no conversation
    // waiting to be opened.
    notificari->apasa(0);
    EXPECT_TRUE(seVede());
    EXPECT_EQ(PaginaChat::conversatieDeDeschis(), 0);
    // Hidden directly, so that the last seVede() can succeed only if the second click brought the
    // window back.
    fereastra()->hide();
    // Not connected, so no chat view yet: its next load opens the conversation.
    notificari->apasa(12);
    EXPECT_TRUE(asteaptaPana([] { return PaginaChat::conversatieDeDeschis() == 12; }));
    EXPECT_TRUE(seVede());
    // The waiting conversation is process-wide, so it is cleared for the tests that follow.
    PaginaChat::puneConversatieDeDeschis(0);
}

// The agent's hooks are called on its own thread and post on the main one.
void dinAltFir(const std::function<void()>& f) {
    // Blocks the main thread until f has finished, so f must not wait for the main thread. On
    // return the hooks have been called, but what they posted is handled only once the event loop
    // runs again.
    std::unique_ptr<QThread> fir(QThread::create(f));
    fir->start();
    fir->wait();
}

// At most one a second: what comes meanwhile waits, the latest replacing the earlier.
TEST_F(Delegat_, AnunturileAgentuluiDevinNotificariCelMultUnaPeSecunda) {
    auto ceas = cuCeasDeProba();
    auto d = lansat({QStringLiteral("--ascuns")});
    // The first call is posted at once. The answers for 11 and 12 wait their turn and come out in
    // call order, one for each second the test clock moves.
    dinAltFir([] {
        Agent::anunta(QStringLiteral("La cererea ta din chat: pornesc Archicad 27."));
        Agent::anuntaRaspuns(QStringLiteral("Alt răspuns"), {}, 11);
        // Empty title and text are replaced by default wording, checked below on the third
        // notification.
        Agent::anuntaRaspuns({}, {}, 12);
    });
    ASSERT_TRUE(asteaptaPana([&] { return notificari->postate.size() == 1; }));
    // The test clock stands still, so nothing more may be posted however long the real wait is.
    asteaptaPana([] { return false; }, 100);
    ASSERT_EQ(notificari->postate.size(), 1);
    ceas->avanseaza(1s);
    ASSERT_TRUE(asteaptaPana([&] { return notificari->postate.size() == 2; }));
    // Arrives while the answer for 12 is still waiting, so it is expected after it, as the fourth.
    dinAltFir([] { Agent::anuntaRaspuns(QStringLiteral("Gata"), QStringLiteral("Vezi planul."), 0); });
    // Lets the posted call reach the main thread before the clock moves.
    asteaptaPana([] { return false; }, 100);
    ceas->avanseaza(1s);
    ASSERT_TRUE(asteaptaPana([&] { return notificari->postate.size() == 3; }));
    ceas->avanseaza(1s);
    ASSERT_TRUE(asteaptaPana([&] { return notificari->postate.size() == 4; }));
    const auto& n = notificari->postate;
    EXPECT_EQ(n[0].titlu, QStringLiteral("Kolvi-ai"));
    EXPECT_EQ(n[0].corp, QStringLiteral("La cererea ta din chat: pornesc Archicad 27."));
    EXPECT_EQ(n[0].conversatie, std::nullopt);
    EXPECT_EQ(n[1].titlu, QStringLiteral("Alt răspuns"));
    EXPECT_EQ(n[1].conversatie, 11);
    EXPECT_EQ(n[2].titlu, QStringLiteral("Răspunsul e gata"));
    EXPECT_EQ(n[2].corp, QStringLiteral("Atinge ca să-l citești."));
    EXPECT_EQ(n[2].conversatie, 12);
    EXPECT_EQ(n[2].identificator, QStringLiteral("raspuns-12"));
    EXPECT_EQ(n[3].titlu, QStringLiteral("Gata"));
    EXPECT_EQ(n[3].corp, QStringLiteral("Vezi planul."));
    EXPECT_EQ(n[3].conversatie, std::nullopt);
    ceas->avanseaza(1s); // the pause ends
}

TEST_F(Delegat_, CuFereastraActivaRaspunsulNuSeAnunta) {
    auto ceas = cuCeasDeProba();
    auto d = lansat({});
    // Being visible isn't enough: the answer is held back for an active window, so the test waits
    // until the delegate knows that it is.
    ASSERT_TRUE(asteaptaPana([&] { return d->fereastra()->activa(); }));
    dinAltFir([] {
        // The answer is sent first. If it weren't held back, it would be the first one posted and
        // the title check on entry 0 would fail. The command's announcement must come through even
        // so.
        Agent::anuntaRaspuns(QStringLiteral("Gata"), QStringLiteral("Vezi planul."), 12);
        Agent::anunta(QStringLiteral("La cererea ta din chat: închid Archicad 27 (fără să forțez)."));
    });
    ASSERT_TRUE(asteaptaPana([&] { return !notificari->postate.isEmpty(); }));
    asteaptaPana([] { return false; }, 100);
    ASSERT_EQ(notificari->postate.size(), 1);
    EXPECT_EQ(notificari->postate[0].titlu, QStringLiteral("Kolvi-ai"));

    // Closed, the window no longer shows the chat: the answer is announced, in its turn.
    fereastra()->close();
    ASSERT_TRUE(asteaptaPana([&] { return !d->fereastra()->activa(); }));
    dinAltFir([] { Agent::anuntaRaspuns(QStringLiteral("Gata"), QStringLiteral("Vezi planul."), 12); });
    // The clock hasn't moved since the first announcement, so this answer is still within its
    // one-second pause and needs the step below.
    asteaptaPana([] { return false; }, 100);
    ceas->avanseaza(1s);
    // Reads the last entry rather than a fixed index, because a first close also posts its own
    // notice that the program keeps running.
    ASSERT_TRUE(asteaptaPana([&] { return notificari->postate.last().conversatie == 12; }));
    ceas->avanseaza(1s); // the pause ends
}

} // namespace
