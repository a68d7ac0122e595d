// The quick question's text box in a real window under Xvfb: its keys with and without an
// input method's composition, the binding to its host's text (undo survives an update with
// the same text), the hint while empty and the focus requests.
#include "Ui/CasetaText.h"
#include "AspectFals.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// A host as the panel is one: it keeps the text and hands the box a new value at each change.
class Gazda {
public:
    Gazda() : coordonator(valoare()) {
        fereastra.resize(400, 120);
        tv = coordonator.creeaza(&fereastra);
        tv->resize(400, 72);
        coordonator.actualizeaza(valoare());
        fereastra.show();
        fereastra.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&fereastra));
    }

    CasetaText valoare() {
        return CasetaText{.text = text,
                          .scrieText =
                              [this](const QString& t) {
                                  text = t;
                                  ++scrieri;
                              },
                          .focus = focus,
                          .placeholder = QStringLiteral("Întreabă Kolvi-ai…"),
                          .trimite = [this] { ++trimiteri; },
                          .inchide = [this] { ++inchideri; }};
    }
    void actualizeaza() { coordonator.actualizeaza(valoare()); }

    // An input method's composition in progress, as ibus or fcitx put it in the box.
    void compune(const QString& text) {
        QInputMethodEvent e(text, {});
        QApplication::sendEvent(tv, &e);
    }
    QString compozitie() const { return tv->textCursor().block().layout()->preeditAreaText(); }

    QWidget fereastra;
    QString text;
    int focus = 0;
    int trimiteri = 0;
    int inchideri = 0;
    int scrieri = 0;
    Coordonator coordonator;
    TextRapid* tv = nullptr;
};

class CasetaText_ : public ::testing::Test {
protected:
    void SetUp() override { Platforma::instaleaza({.aspect = aspect}); }
    std::shared_ptr<AspectFals> aspect = std::make_shared<AspectFals>();
};

struct Tasta {
    const char* nume;
    Qt::Key tasta;
    Qt::KeyboardModifiers modificatori;
    bool compunand;
    // What the box holds afterwards, starting from "abc" (and "é" being composed).
    const char* text;
    int trimiteri;
    int inchideri;
};

class TasteleCasetei : public CasetaText_, public ::testing::WithParamInterface<Tasta> {};

TEST_P(TasteleCasetei, TrimiteRupeRandulSauInchide) {
    const Tasta& c = GetParam();
    Gazda g;
    QTest::keyClicks(g.tv, QStringLiteral("abc"));
    if (c.compunand) {
        g.compune(QStringLiteral("é"));
        ASSERT_EQ(g.compozitie(), QStringLiteral("é"));
    }
    QTest::keyClick(g.tv, c.tasta, c.modificatori);
    EXPECT_EQ(g.text, QString::fromUtf8(c.text));
    EXPECT_EQ(g.tv->toPlainText(), QString::fromUtf8(c.text));
    EXPECT_EQ(g.trimiteri, c.trimiteri);
    EXPECT_EQ(g.inchideri, c.inchideri);
    // A composition Return ended keeps what was composed and leaves none behind.
    if (c.compunand && c.tasta != Qt::Key_Escape) {
        EXPECT_TRUE(g.compozitie().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, TasteleCasetei,
    ::testing::Values(Tasta{"Return", Qt::Key_Return, Qt::NoModifier, false, "abc", 1, 0},
                      Tasta{"EnterTastatura", Qt::Key_Enter, Qt::KeypadModifier, false, "abc", 1, 0},
                      Tasta{"CtrlReturn", Qt::Key_Return, Qt::ControlModifier, false, "abc", 1, 0},
                      Tasta{"ShiftReturn", Qt::Key_Return, Qt::ShiftModifier, false, "abc\n", 0, 0},
                      Tasta{"AltReturn", Qt::Key_Return, Qt::AltModifier, false, "abc\n", 0, 0},
                      Tasta{"ShiftEnterTastatura", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier,
                            false, "abc\n", 0, 0},
                      Tasta{"Escape", Qt::Key_Escape, Qt::NoModifier, false, "abc", 0, 1},
                      Tasta{"ReturnCompunand", Qt::Key_Return, Qt::NoModifier, true, "abcé", 0, 0},
                      Tasta{"EnterCompunand", Qt::Key_Enter, Qt::KeypadModifier, true, "abcé", 0, 0},
                      Tasta{"ShiftReturnCompunand", Qt::Key_Return, Qt::ShiftModifier, true, "abcé", 0, 0},
                      Tasta{"EscapeCompunand", Qt::Key_Escape, Qt::NoModifier, true, "abc", 0, 1}),
    [](const auto& i) { return std::string(i.param.nume); });

TEST_F(CasetaText_, ActualizareaCuAcelasiTextPastreazaAnularea) {
    Gazda g;
    QTest::keyClicks(g.tv, QStringLiteral("abc"));
    g.actualizeaza();
    g.actualizeaza();
    QTest::keyClick(g.tv, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(g.tv->toPlainText().size() < 3) << g.tv->toPlainText().toStdString();
    EXPECT_EQ(g.text, g.tv->toPlainText());
}

TEST_F(CasetaText_, GazdaGolesteCasetaSiIndiciulRevine) {
    Gazda g;
    const QImage goala = g.tv->grab().toImage();
    QTest::keyClicks(g.tv, QStringLiteral("abc"));
    const QImage cuText = g.tv->grab().toImage();
    EXPECT_NE(goala, cuText);

    g.text.clear();
    g.actualizeaza();
    EXPECT_TRUE(g.tv->toPlainText().isEmpty());
    EXPECT_EQ(g.tv->grab().toImage(), goala);

    // Without a hint the empty box draws nothing more than its background.
    g.tv->placeholder.clear();
    EXPECT_NE(g.tv->grab().toImage(), goala);
}

TEST_F(CasetaText_, TextulGazdeiIntraSiOriceEditareIese) {
    Gazda g;
    g.text = QStringLiteral("Cât costă?\n");
    g.actualizeaza();
    EXPECT_EQ(g.tv->toPlainText(), g.text);
    // Typing goes on at the end.
    QTest::keyClicks(g.tv, QStringLiteral("x"));
    EXPECT_EQ(g.text, QStringLiteral("Cât costă?\nx"));
    // Pasted rich text arrives plain.
    auto* date = new QMimeData;
    date->setHtml(QStringLiteral("<b>gros</b>"));
    date->setText(QStringLiteral("gros"));
    QApplication::clipboard()->setMimeData(date);
    g.tv->paste();
    EXPECT_EQ(g.text, QStringLiteral("Cât costă?\nxgros"));
}

struct CazLipire {
    const char* nume;
    QString lipit;
    QString ramas; // what the box holds after "ab" and the paste
};

class LipireMare : public CasetaText_, public ::testing::WithParamInterface<CazLipire> {};

// Megabytes pasted stop at the box's size, between two characters as the user sees them,
// and lay out without freezing (one unbroken word is the slow case for line breaking).
TEST_P(LipireMare, SeOpresteLaMarimeaCasetei) {
    Gazda g;
    QTest::keyClicks(g.tv, QStringLiteral("ab"));
    QApplication::clipboard()->setText(GetParam().lipit);
    QTest::keyClick(g.tv, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(g.text.size(), GetParam().ramas.size());
    EXPECT_EQ(g.text, GetParam().ramas);
    EXPECT_EQ(g.tv->toPlainText(), g.text);
}

const QString familie = QStringLiteral("👨‍👩‍👧‍👦");

INSTANTIATE_TEST_SUITE_P(
    Tabel, LipireMare,
    ::testing::Values(CazLipire{"UnCuvantDeZeceMegaocteti", QString(10 * 1024 * 1024, u'x'),
                                QStringLiteral("ab") + QString(TextRapid::maxim - 2, u'x')},
                      CazLipire{"RanduriDeZeceMegaocteti", (QString(79, u'a') + u'\n').repeated(131072),
                                QStringLiteral("ab") +
                                    (QString(79, u'a') + u'\n').repeated(131072).left(TextRapid::maxim - 2)},
                      // 11 code units each: the last one that fits whole.
                      CazLipire{"FamiliiIntregi", familie.repeated(30000),
                                QStringLiteral("ab") + familie.repeated((TextRapid::maxim - 2) / 11)},
                      CazLipire{"IncapeTot", familie.repeated(20001),
                                QStringLiteral("ab") + familie.repeated(20001)}),
    [](const auto& i) { return std::string(i.param.nume); });

TEST_F(CasetaText_, FiecareCerereDeFocusIaTastaturaOData) {
    Gazda g;
    auto* alta = new QLineEdit(&g.fereastra);
    alta->move(0, 90);
    alta->show();
    // The first update after making takes the focus.
    ASSERT_TRUE(asteaptaPana([&] { return g.tv->hasFocus(); }));

    alta->setFocus();
    ASSERT_TRUE(alta->hasFocus());
    g.actualizeaza(); // the same counter: no request
    QTest::qWait(20);
    EXPECT_TRUE(alta->hasFocus());

    ++g.focus;
    g.actualizeaza();
    EXPECT_TRUE(asteaptaPana([&] { return g.tv->hasFocus(); }));
    // Again while it has the focus: harmless.
    ++g.focus;
    g.actualizeaza();
    QTest::qWait(20);
    EXPECT_TRUE(g.tv->hasFocus());
}

} // namespace
