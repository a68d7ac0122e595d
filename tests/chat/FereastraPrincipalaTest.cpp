// The main window's view on screen under Xvfb, with the local service, the session keyring
// and the real web engine: what the not-connected view shows, pairing through its button,
// the chat taking its place, leaving the account, the header's status line and colours.
#include "AspectFals.h"
#include "Baza/Api.h"
#include "Baza/Cheie.h"
#include "Baza/Conectare.h"
#include "Baza/Config.h"
#include "Cad/Agent.h"
#include "CeasProba.h"
#include "Falsuri.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"
#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/FisiereRecenteXbel.h"
#include "Platforma/linux/ProceseLinux.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"
#include "Ui/Chat.h"
#include "Ui/Fereastra.h"
#include "Ui/PaginaChat.h"
#include "Ui/Tema.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class FereastraPrincipala_ : public ::testing::Test {
protected:
    void SetUp() override {
        // No test step confirms a pairing, so the service is started to do it by itself; pagina()
        // then finds the return address in its answer.
        ASSERT_TRUE(serviciu.porneste({QStringLiteral("--confirma-automat")}));
        serviciu.indreaptaAcestProces();
        Platforma::instaleaza({.ceas = ceas,
                               .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                               .browser = browser,
                               .procese = std::make_shared<Platforma::Linux::ProceseLinux>(),
                               .recente = std::make_shared<Platforma::Linux::FisiereRecenteXbel>(),
                               .aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>(),
                               .aspect = aspect});
        // The session keyring outlives a test, so a key left by a run that never reached
        // TearDown() would make this one start as paired. It comes after the platform is
        // installed, which provides the keyring.
        stergeCheile();
    }

    void TearDown() override {
        // The window goes first, while the service and the platform objects it works with still
        // exist. Nothing else owns it, and deleting null does no harm when a test stopped before
        // building it.
        delete vedere;
        Agent::incheie();
        stergeCheile();
    }

    static void stergeCheile() {
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        Cheie::sterge(Cheie::numeAddon(), Cheie::contAddon);
    }

    // The account check is waited for before the window is built, so the first view already
    // matches the keyring and the service. A failed ASSERT here leaves this helper, not the
    // calling test, which goes on with vedere set.
    void deschide() {
        QCoro::waitFor(StareAplicatie::shared().verificaContul());
        vedere = new FereastraPrincipala(StareAplicatie::shared(), [this] { ++programeDeschise; });
        vedere->resize(1040, 860);
        vedere->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(vedere));
    }

    // The view of a paired computer the service names `nume`; its header's status line, none
    // when the setup failed.
    EtichetaScurtata* conectatCuNumele(const QString& nume) {
        // Both the token and the replaced answer must be in place before deschide(), whose account
        // check is where the name gets in. If the token cannot be written, the service is not
        // touched.
        if (!Cheie::scrieDispozitiv(serviciu.jeton()) ||
            !serviciu.defect(
                {{QStringLiteral("cale"), QStringLiteral("/mobil/eu")},
                 {QStringLiteral("status"), 200},
                 {QStringLiteral("corp"),
                  QJsonObject{{QStringLiteral("dispozitiv"), QJsonObject{{QStringLiteral("nume"), nume}}}}}}))
            return nullptr;
        deschide();
        // The status line is taken as the last EtichetaScurtata found in the window, so another
        // one added after it would be returned instead.
        const auto etichete = vedere->findChildren<EtichetaScurtata*>();
        return etichete.isEmpty() ? nullptr : etichete.constLast();
    }

    // The showing button labelled `text`, none when there is no such button on screen.
    QAbstractButton* buton(const QString& text) const {
        for (auto* b : vedere->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }
    // Compares with what the label holds at the moment: a status line shortened with … is not
    // found by its full text.
    QLabel* eticheta(const QString& text) const {
        for (auto* l : vedere->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text)
                return l;
        return nullptr;
    }
    QString pagina() const {
        EXPECT_FALSE(browser->deschise.isEmpty());
        // The EXPECT above does not stop the function, so the list may be empty here; value() then
        // gets index -1 and returns an empty address, where at() would assert.
        const QUrl p = browser->deschise.value(browser->deschise.size() - 1);
        // The redirect is not followed: its target is the address a browser would hand back to the
        // program. The query goes fully encoded, so escaped characters in it reach the service as
        // they were.
        return QString::fromUtf8(
            serviciu.get(p.path() + u'?' + p.query(QUrl::FullyEncoded)).antet("location"));
    }

    MediuProba mediu;
    // Mutable because pagina() is const and still sends a request through it.
    mutable ProcesServiciu serviciu;
    // These three are shared with the installed platform, so a test can move the clock, read the
    // opened addresses or change the aspect while the window uses the same objects.
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    std::shared_ptr<BrowserInregistrat> browser = std::make_shared<BrowserInregistrat>();
    std::shared_ptr<AspectFals> aspect = std::make_shared<AspectFals>();
    FereastraPrincipala* vedere = nullptr;
    int programeDeschise = 0;
};

TEST_F(FereastraPrincipala_, NeconectatArataCeEProgramulSiUndeFaciCont) {
    deschide();
    EXPECT_EQ(vedere->chat(), nullptr);
    // Takes the larger of the layout's need and the set minimum in each direction. With a set
    // minimum of 420 x 480, a layout needing 300 x 400 passes and one needing 450 in width fails.
    EXPECT_EQ(vedere->minimumSizeHint().expandedTo(vedere->minimumSize()), QSize(420, 480));
    ASSERT_NE(eticheta(QStringLiteral("Neconectat")), nullptr);
    QLabel* titlu = eticheta(QStringLiteral("Kolvi-ai pe Linux"));
    ASSERT_NE(titlu, nullptr);
    // QFontInfo describes the font really used, not the one asked for, so a serif font missing
    // from the machine fails the next check too.
    EXPECT_EQ(QFontInfo(titlu->font()).pixelSize(), 30);
    EXPECT_TRUE(QFontInfo(titlu->font()).family().contains(QStringLiteral("Serif")))
        << QFontInfo(titlu->font()).family().toStdString();
    QLabel* descriere =
        eticheta(QStringLiteral("Asistentul Kolvi-ai lângă Archicad. Conectezi calculatorul o "
                                "singură dată: confirmi în browser, în contul tău, "
                                "fără să scrii parola aici. Apoi chatul, add-on-ul Archicad "
                                "și comenzile de pe telefon merg pe același "
                                "cont."));
    ASSERT_NE(descriere, nullptr);
    // At 460 pixels or less and more than two line heights, the text must be wrapped over at least
    // three lines.
    EXPECT_LE(descriere->width(), 460);
    EXPECT_GT(descriere->height(), 2 * descriere->fontMetrics().height()) << "wraps";
    EXPECT_EQ(descriere->palette().color(QPalette::WindowText), Tema::stins());
    QAbstractButton* conecteaza = buton(QStringLiteral("Conectează calculatorul"));
    ASSERT_NE(conecteaza, nullptr);
    EXPECT_TRUE(conecteaza->isEnabled());
    // Both corners are mapped to the window, since the two widgets may have different parents; one
    // pixel is left for rounding.
    EXPECT_LE(std::abs(conecteaza->mapTo(vedere, QPoint()).x() - titlu->mapTo(vedere, QPoint()).x()), 1)
        << "left-aligned";
    EXPECT_EQ(buton(QStringLiteral("Ieși din cont")), nullptr);
    // With no token in the keyring, neither the account check nor the building of the window may
    // contact the service.
    EXPECT_TRUE(serviciu.cereri().isEmpty());

    QTest::mouseClick(buton(QStringLiteral("Programe CAD")), Qt::LeftButton);
    EXPECT_EQ(programeDeschise, 1);
    QAbstractButton* site = buton(QStringLiteral("Nu ai cont? Îl faci pe ") + Config::gazdaSite() + u'.');
    ASSERT_NE(site, nullptr);
    QTest::mouseClick(site, Qt::LeftButton);
    ASSERT_TRUE(asteaptaPana([&] { return !browser->deschise.isEmpty(); }));
    // Comparing the whole list also shows that one click opens one address.
    EXPECT_EQ(browser->deschise, QList<QUrl>{Config::site()});
}

TEST_F(FereastraPrincipala_, ConectareaDinButonAduceChatulIarIesireaIlScoate) {
    deschide();
    QTest::mouseClick(buton(QStringLiteral("Conectează calculatorul")), Qt::LeftButton);
    QAbstractButton* asteapta = buton(QStringLiteral("Aștept confirmarea…"));
    ASSERT_NE(asteapta, nullptr);
    EXPECT_FALSE(asteapta->isEnabled());
    EXPECT_NE(eticheta(QStringLiteral("Confirmă în browser, în contul Kolvi-ai. Te aștept aici.")), nullptr);
    // The first click has already opened the pairing page, so a list of exactly one entry means
    // this click added nothing.
    QTest::mouseClick(asteapta, Qt::LeftButton);
    EXPECT_EQ(browser->deschise.size(), 1) << "a disabled button starts nothing";

    // Plays the browser's part: the page that was opened is fetched, and the address it redirects
    // to is handed over as if the system had delivered it.
    Conectare::adresaPrimita(QUrl(pagina()));
    // The leave button appearing is the sign that pairing has ended, so chat() is read only after
    // it.
    ASSERT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Ieși din cont")) != nullptr; }, 10000));
    ASSERT_NE(vedere->chat(), nullptr);
    EXPECT_TRUE(vedere->chat()->isVisible());
    EXPECT_EQ(buton(QStringLiteral("Conectează calculatorul")), nullptr);
    ASSERT_TRUE(
        asteaptaPana([] { return jurnalScris().contains(QStringLiteral("chat: pagina incarcata")); }, 30000));
    EXPECT_EQ(jurnalScris().count(QStringLiteral("chat: pagina incarcata")), 1) << "one load after pairing";
    EXPECT_TRUE(asteaptaPana([&] {
        // The expected name goes through the program's own functions, so the test does not depend
        // on what the machine is called.
        return eticheta(QStringLiteral("Conectat · ") +
                        Conectare::numeCalculator(Platforma::numeVizibil())) != nullptr;
    }));

    // The QPointer turns null when the chat is destroyed. chat() returning null would not tell a
    // deleted view from one that is merely hidden and still running its page.
    QPointer<Chat> chat = vedere->chat();
    QTest::mouseClick(buton(QStringLiteral("Ieși din cont")), Qt::LeftButton);
    ASSERT_TRUE(asteaptaPana([&] { return chat.isNull(); }, 10000));
    EXPECT_EQ(vedere->chat(), nullptr);
    EXPECT_NE(buton(QStringLiteral("Conectează calculatorul")), nullptr);
    EXPECT_NE(eticheta(QStringLiteral("Neconectat")), nullptr);
    EXPECT_EQ(buton(QStringLiteral("Ieși din cont")), nullptr);
}

TEST_F(FereastraPrincipala_, ConectareaExpirataLasaMesajulSiButonulActiv) {
    deschide();
    QTest::mouseClick(buton(QStringLiteral("Conectează calculatorul")), Qt::LeftButton);
    // The ten minutes pass on the test clock, so the attempt expires without a real wait.
    ceas->avanseaza(600s);
    QAbstractButton* conecteaza = nullptr;
    // While pairing runs the button carries another label, so finding this one again means the
    // attempt is over. The lambda also keeps the pointer for the checks below.
    ASSERT_TRUE(asteaptaPana(
        [&] { return (conecteaza = buton(QStringLiteral("Conectează calculatorul"))) != nullptr; }));
    EXPECT_TRUE(conecteaza->isEnabled());
    EXPECT_NE(eticheta(QStringLiteral("Conectarea a expirat. Pornește-o din nou.")), nullptr);
    EXPECT_EQ(vedere->chat(), nullptr);
}

TEST_F(FereastraPrincipala_, NumeLungScurtatPeUnRandIntregPentruCititor) {
    // 5006 characters, far more than a 1040 pixel wide window can show on one line.
    const QString nume = QStringLiteral("birou ") + QString(5000, u'x');
    EtichetaScurtata* stare = conectatCuNumele(nume);
    ASSERT_NE(stare, nullptr);
    const QString complet = QStringLiteral("Conectat · ") + nume;
    // Shortening touches the drawn text alone; the whole text stays available to the code and to
    // screen readers.
    EXPECT_EQ(stare->textComplet(), complet);
    EXPECT_EQ(stare->accessibleName(), complet);
    EXPECT_TRUE(stare->text().startsWith(QStringLiteral("Conectat · birou")));
    EXPECT_TRUE(stare->text().endsWith(u'…'));
    EXPECT_EQ(stare->height(), stare->fontMetrics().height()) << "one line";
    EXPECT_LE(vedere->minimumSizeHint().width(), 420) << "a long name does not widen the window";
    // geometry() is relative to the parent, so this comparison holds while the label and the
    // button share one.
    EXPECT_LT(stare->geometry().right(), buton(QStringLiteral("Programe CAD"))->geometry().left());
}

// The device's name comes from the service: shown as written, never read as markup.
TEST_F(FereastraPrincipala_, NumeCuMarcajeArataTextul) {
    const QString nume = QStringLiteral("<b>birou</b> <a href=\"x\">y</a><img src=\"z\">");
    EtichetaScurtata* stare = conectatCuNumele(nume);
    ASSERT_NE(stare, nullptr);
    const QString complet = QStringLiteral("Conectat · ") + nume;
    // A QLabel left on its automatic format would guess from the tags that this is rich text.
    EXPECT_EQ(stare->textFormat(), Qt::PlainText);
    EXPECT_EQ(stare->text(), complet);
    EXPECT_EQ(stare->accessibleName(), complet);
    // Drawn as written: the ink reaches as far as the whole text's width.
    const QImage imagine = stare->grab().toImage();
    // The top right corner is taken as background, which needs a label wider than its text.
    const QColor fond = imagine.pixelColor(imagine.width() - 1, 0);
    // Columns are visited from left to right, so the last one with a differing pixel remains. Had
    // the tags been read as markup they would not be drawn, and the ink would end far earlier. The
    // comparison with the text's width assumes a scale of 1, where image and layout pixels are the
    // same.
    int dreapta = 0;
    for (int x = 0; x < imagine.width(); ++x)
        for (int y = 0; y < imagine.height(); ++y)
            if (imagine.pixelColor(x, y) != fond)
                dreapta = x;
    EXPECT_NEAR(dreapta, stare->fontMetrics().horizontalAdvance(complet), 4);
}

// A start without a window (at login), then a refusal: the first show must not show the chat
// of a computer that is no longer paired.
TEST_F(FereastraPrincipala_, RefuzAuzitInainteDePrimaAratare) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    QCoro::waitFor(StareAplicatie::shared().verificaContul());
    ASSERT_TRUE(StareAplicatie::shared().conectat());
    // The refusal is set up after the computer counts as connected, so the state has to change
    // because of the 401 heard by the request below.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/mobil/jeton-asistent")},
                                 {QStringLiteral("status"), 401}}));
    QCoro::waitFor(
        Api::cuJeton(QStringLiteral("POST"), QStringLiteral("/mobil/jeton-asistent"), QJsonObject(), 30));

    // Built directly, because deschide() would check the account again and hide whether the
    // refusal alone was enough. Nothing is waited for after show(), so the very first view is the
    // one checked.
    vedere = new FereastraPrincipala(StareAplicatie::shared(), [] {});
    vedere->show();
    EXPECT_EQ(vedere->chat(), nullptr);
    EXPECT_NE(buton(QStringLiteral("Conectează calculatorul")), nullptr);
    EXPECT_EQ(buton(QStringLiteral("Ieși din cont")), nullptr);
    EXPECT_NE(eticheta(QStringLiteral("Neconectat")), nullptr);
}

TEST_F(FereastraPrincipala_, CuloriDupaAspect) {
    deschide();
    // The same window goes through both aspects, so colours fixed when it was built would fail on
    // the second pass. The expected values are read from Tema after each change.
    for (bool intunecat : {false, true}) {
        aspect->pune(intunecat);
        EXPECT_EQ(vedere->palette().color(QPalette::Window), Tema::fundal());
        EXPECT_EQ(vedere->palette().color(QPalette::WindowText), Tema::text());
        EXPECT_EQ(eticheta(QStringLiteral("Neconectat"))->palette().color(QPalette::WindowText),
                  Tema::stins());
        // The palette can be right while a child paints over it, so real pixels are read as well:
        // at 1040 x 860 they are (520, 2) and (1036, 856).
        const QImage imagine = vedere->grab().toImage();
        EXPECT_EQ(imagine.pixelColor(vedere->width() / 2, 2), Tema::fundal());
        EXPECT_EQ(imagine.pixelColor(vedere->width() - 4, vedere->height() - 4), Tema::fundal());
    }
}

} // namespace
