// Window and screen capture through X11, against the fixture CAD program packed as
// Archicad 27 and windows of this test process lying on top of it.
#include "Baza/Captura.h"
#include "../cad/PacheteProba.h"
#include "Baza/Jurnal.h"
#include "Cad/Programe.h"
#include "CuloriProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/EcranX11.h"
#include "Platforma/linux/FerestreX11.h"
#include "Platforma/linux/Xcb.h"
#include "ProgramProba.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace X11 = Platforma::Linux::X11;

namespace {

// The tests look for this colour in two places: on the screen, to know that a covering window is
// already painted, and in the captured picture, to know that it was left out.
const QColor portocaliu(255, 140, 0);

// A window of this process in a colour no fixture window has, kept above the others.
class Acoperire : public QWidget {
public:
    // The window is placed and given a fixed size before it is shown, so it should come up exactly
    // over the rectangle asked for. Showing only queues the painting, which is why tests wait with
    // apareLa before they rely on the cover. Since paintEvent fills the whole rectangle, Qt is
    // told not to clear the background first.
    explicit Acoperire(const QRect& unde) : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(unde.size());
        move(unde.topLeft());
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), portocaliu); }
};

// What the screen shows at `p` (root coordinates), windows of this process included.
QColor peEcran(QPoint p) {
    // Window 0 stands for the whole screen, so this one-pixel grab returns whatever is on top at
    // that point, no matter which process owns it.
    return QGuiApplication::primaryScreen()->grabWindow(0, p.x(), p.y(), 1, 1).toImage().pixelColor(0, 0);
}

// Polls, because mapping, stacking and painting happen asynchronously in the window manager and
// the other process. A false result means the colour never came within the time limit.
bool apareLa(QPoint p, const QColor& c) {
    return asteaptaPana([&] { return CuloriProba::apropiate(peEcran(p), c); });
}

std::string text(const QColor& c) {
    return c.name().toStdString();
}

// Asks the X server directly, over a connection of its own, whether the window manager lists the
// hidden state on the window. The answer therefore depends neither on the capture code nor on what
// the fixture reports. The atoms come back in the order of the names: a[0] is the property, a[1]
// the value sought in it.
bool ascunsa(quint32 fereastra) {
    const Platforma::Linux::Xcb::Conexiune x;
    const auto a = x.atomi({"_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"});
    return Platforma::Linux::Xcb::proprietate32(x.get(), fereastra, a[0], XCB_ATOM_ATOM).contains(a[1]);
}

class CapturaX11 : public RadaciniProba {
protected:
    // Installs the real X11 implementations, then packs the fixture executable as version 27 and
    // lets the normal program search find it. Exactly one program must turn up, otherwise archicad
    // would be ambiguous; a failed assertion here keeps the test body from running.
    void SetUp() override {
        Platforma::instaleaza({.aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>(),
                               .ecran = std::make_shared<Platforma::Linux::EcranX11>()});
        executabil = PacheteProba::archicad(prima, 27, ProgramProba::executabil());
        const auto programe = Programe::gaseste();
        ASSERT_EQ(programe.size(), 1);
        archicad = programe[0];
    }

    // Runs the capture the way a caller would: process ids first, then the coroutine, waited for
    // to its end. The ids are gathered on each call because every test starts its fixture after
    // SetUp.
    Captura::Rezultat fereastra() {
        QList<qint64> pids;
        for (const auto& p : Programe::procese(archicad))
            pids.append(p.pid);
        return QCoro::waitFor(Captura::fereastraProgramului(pids, archicad.nume));
    }

    // A capture without a JPEG becomes a null image, so tests can check isNull() or the size
    // without looking at the optional first.
    static QImage imagine(const Captura::Rezultat& r) {
        return r.jpeg ? QImage::fromData(*r.jpeg, "JPG") : QImage();
    }

    QString executabil;
    ProgramCad archicad;
};

// Each case starts its own fixture, captures, and recognises the chosen window by the colour in
// the middle of the picture.
TEST_F(CapturaX11, FereastraCeaMaiMareLaDoiPixeliPePunct) {
    struct Caz {
        QString ferestre;
        QSize marime;                // of the JPEG
        QList<QSize> candidatEgal{}; // for a tie: the fixture sizes of equal area, the first listed wins
        int culoare = 0;             // index of the captured window
    };
    // Sizes double, then shrink to at most 1600 on the long side: 600x400 gives 1200x800, while
    // 1000x700 would give 2000x1400 and ends as 1600x1120. Area decides among windows of at least
    // 200x150: 180x600 covers 108000 against 60000 for 300x200, yet loses because it is too
    // narrow. The last case is a tie, both areas being 200000.
    const std::vector<Caz> cazuri{
        {QStringLiteral("1920x1080,400x300"), {1600, 900}},
        {QStringLiteral("600x400"), {1200, 800}},
        {QStringLiteral("400x300,1000x700"), {1600, 1120}, {}, 1},
        {QStringLiteral("200x150"), {400, 300}},
        {QStringLiteral("180x600,300x200"), {600, 400}, {}, 1},
        {QStringLiteral("500x400,400x500"), {1000, 800}, {{500, 400}, {400, 500}}},
    };
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.ferestre.toStdString());
        ProgramProba p;
        ASSERT_TRUE(p.porneste(executabil, {.ferestre = caz.ferestre}));
        int culoare = caz.culoare;
        if (!caz.candidatEgal.isEmpty()) {
            // For a tie, the expected colour follows the order in which the fixture's windows are
            // listed now: the first one with a candidate size gives the index.
            const auto ferestre = p.ferestre();
            const auto primul = std::find_if(ferestre.begin(), ferestre.end(), [&](const auto& f) {
                return caz.candidatEgal.contains(f.cadru.size());
            });
            ASSERT_NE(primul, ferestre.end());
            culoare = static_cast<int>(caz.candidatEgal.indexOf(primul->cadru.size()));
        }

        const auto r = fereastra();
        EXPECT_EQ(r.mesaj, QString());
        const QImage i = imagine(r);
        ASSERT_FALSE(i.isNull());
        EXPECT_EQ(i.size(), caz.marime);
        // JPEG compression shifts colours slightly, hence the approximate comparison.
        const QColor c = i.pixelColor(i.width() / 2, i.height() / 2);
        EXPECT_TRUE(CuloriProba::apropiate(c, CuloriProba::fereastra(culoare))) << text(c);
    }
}

TEST_F(CapturaX11, FereastraAcoperitaEsteCapturataIntreaga) {
    ProgramProba p;
    ASSERT_TRUE(p.porneste(executabil, {.ferestre = QStringLiteral("1920x1080,400x300")}));
    // Only the large window is 1920 wide, so the width tells the two apart whatever order they are
    // listed in.
    QRect mare, mica;
    for (const auto& f : p.ferestre())
        (f.cadru.width() == 1920 ? mare : mica) = f.cadru;
    ASSERT_TRUE(mare.intersects(mica))
        << "the window manager no longer stacks the small window on the large one";
    const QRect sub(mare.topLeft() + QPoint(600, 300), QSize(400, 300));
    Acoperire acoperire(sub);
    // The screen itself shows both windows on top of the large one.
    ASSERT_TRUE(apareLa(sub.center(), portocaliu));
    ASSERT_TRUE(apareLa(mica.center(), CuloriProba::fereastra(1)));

    const auto r = fereastra();
    const QImage i = imagine(r);
    ASSERT_EQ(i.size(), QSize(1600, 900)) << r.mesaj.toStdString();
    // The 1920 wide window comes out 1600 wide, so screen points are made relative to its corner
    // and scaled by 5/6. The centre of the cover, at offset (799, 449), lands on (666, 374).
    const double scala = 1600.0 / 1920.0;
    const auto in = [&](QPoint ecran) { return ((ecran - mare.topLeft()).toPointF() * scala).toPoint(); };
    // Two points lie under the covering windows and two near opposite corners, so both a hole and
    // a cropped picture would show.
    for (const QPoint punct : {in(sub.center()), in(mica.center()), QPoint(10, 10), QPoint(1590, 890)}) {
        const QColor c = i.pixelColor(punct);
        EXPECT_TRUE(CuloriProba::apropiate(c, CuloriProba::fereastra(0)))
            << punct.x() << "," << punct.y() << ": " << text(c);
    }
}

// The limits are tested one pixel below: 199 is too narrow at any height and 149 too low at any
// width. The first test accepts 200x150 itself.
TEST_F(CapturaX11, FaraFereastraPotrivita) {
    for (const QString& ferestre : {QStringLiteral("180x600"), QStringLiteral("199x500,800x149")}) {
        SCOPED_TRACE(ferestre.toStdString());
        ProgramProba p;
        ASSERT_TRUE(p.porneste(executabil, {.ferestre = ferestre}));
        const auto r = fereastra();
        EXPECT_FALSE(r.jpeg.has_value());
        EXPECT_EQ(r.mesaj, QStringLiteral("Archicad 27 nu are o fereastră deschisă."));
    }
}

// The largest window is minimised: it is reported, not restored, and the smaller one is
// not taken instead.
TEST_F(CapturaX11, FereastraMinimizataRamaneMinimizata) {
    // The m before a size makes the fixture start that window minimised.
    ProgramProba p;
    ASSERT_TRUE(p.porneste(executabil, {.ferestre = QStringLiteral("m1000x700,400x300")}));
    quint32 minimizata = 0;
    for (const auto& f : p.ferestre())
        if (f.minimizata)
            minimizata = f.id;
    ASSERT_NE(minimizata, 0u);
    ASSERT_TRUE(ascunsa(minimizata));

    const auto r = fereastra();
    EXPECT_FALSE(r.jpeg.has_value());
    EXPECT_EQ(r.mesaj, QStringLiteral(
                           "Fereastra lui Archicad 27 e minimizată sau ascunsă; nu o mut fără să-ți spun."));
    // The condition is never true, so this simply lets the whole wait pass, giving a late restore
    // time to show up before the state is read again.
    asteaptaPana([] { return false; }, 300);
    EXPECT_TRUE(ascunsa(minimizata));
    for (const auto& f : p.ferestre()) {
        if (f.id == minimizata) {
            EXPECT_TRUE(f.minimizata);
        }
    }
}

TEST_F(CapturaX11, EcranulFaraFerestreleAcesteiAplicatii) {
    ProgramProba p;
    ASSERT_TRUE(p.porneste(executabil, {.ferestre = QStringLiteral("1920x1080")}));
    const auto ferestre = p.ferestre();
    ASSERT_EQ(ferestre.size(), 1);
    const QRect mare = ferestre[0].cadru;
    // One of ours over the program's window, one over the bare desktop below it.
    const QRect peFereastra(mare.topLeft() + QPoint(600, 300), QSize(400, 300));
    // The strip starts 40 pixels below the window and must still fit on the 1200 pixel high
    // screen. For a window with its top at row 0, the bottom is row 1079 and the strip takes rows
    // 1119 to 1168.
    const QRect peFundal(QPoint(100, mare.bottom() + 40), QSize(200, 50));
    Acoperire a1(peFereastra), a2(peFundal);
    ASSERT_TRUE(apareLa(peFereastra.center(), portocaliu));
    ASSERT_TRUE(apareLa(peFundal.center(), portocaliu));
    // The capture takes the screen under the pointer, so the pointer is placed before the call.
    QCursor::setPos(mare.center());

    Jurnal::goleste();
    // The journal's size before the capture marks where its new lines begin; the check at the end
    // reads only from there.
    const qint64 inainte = QFileInfo(Jurnal::fisier()).size();
    const auto r = QCoro::waitFor(Captura::ecranulDeSubCursor());
    const QImage i = imagine(r);
    ASSERT_FALSE(i.isNull()) << r.mesaj.toStdString();
    EXPECT_EQ(r.mesaj, QString());
    // 1920 x 1200 pixels at scale 1: below the 2560 limit, so unchanged.
    EXPECT_EQ(i.size(), QSize(1920, 1200));
    // The picture is not scaled, so root coordinates serve directly as pixel coordinates.
    const QColor sub = i.pixelColor(peFereastra.center());
    EXPECT_TRUE(CuloriProba::apropiate(sub, CuloriProba::fereastra(0))) << text(sub);
    // The desktop's own colour is unknown here, so the test can only require that the cover's
    // orange is absent.
    const QColor fundal = i.pixelColor(peFundal.center());
    EXPECT_FALSE(CuloriProba::apropiate(fundal, portocaliu)) << text(fundal);
    EXPECT_TRUE(
        CuloriProba::apropiate(i.pixelColor(mare.topLeft() + QPoint(20, 20)), CuloriProba::fereastra(0)));

    Jurnal::goleste();
    QFile jurnal(Jurnal::fisier());
    ASSERT_TRUE(jurnal.open(QIODevice::ReadOnly));
    jurnal.seek(inainte);
    const QString scris = QString::fromUtf8(jurnal.readAll());
    const QString asteptat =
        QStringLiteral("] intrebare-rapida: captura 1920x1200, %1 KB\n").arg(r.jpeg->size() / 1024);
    // The ending and the single line break together prove that the capture wrote one line and
    // nothing else. The size is in whole kilobytes, rounded down: 150000 bytes are logged as 146
    // KB.
    EXPECT_TRUE(scris.endsWith(asteptat)) << scris.toStdString();
    EXPECT_EQ(scris.count(QLatin1Char('\n')), 1) << scris.toStdString();
}

// Of windows that overlap, the picture shows what the screen shows: the one on top where they
// overlap, the one below everywhere else (each window is read only where it shows).
TEST_F(CapturaX11, EcranulCuFerestreSuprapuse) {
    ProgramProba p;
    ASSERT_TRUE(p.porneste(executabil, {.ferestre = QStringLiteral("1920x1080,800x600")}));
    const auto ferestre = p.ferestre();
    ASSERT_EQ(ferestre.size(), 2);
    // Relies on the fixture listing its windows in the order requested, the large one first; the
    // colour indexes below follow the same order.
    const QRect jos = ferestre[0].cadru, sus = ferestre[1].cadru;
    ASSERT_TRUE(jos.intersects(sus));
    ASSERT_TRUE(apareLa(sus.center(), CuloriProba::fereastra(1)));
    QCursor::setPos(jos.center());

    const auto r = QCoro::waitFor(Captura::ecranulDeSubCursor());
    const QImage i = imagine(r);
    ASSERT_FALSE(i.isNull()) << r.mesaj.toStdString();
    EXPECT_TRUE(CuloriProba::apropiate(i.pixelColor(sus.center()), CuloriProba::fereastra(1)))
        << text(i.pixelColor(sus.center()));
    // Right of and above the window on top: the one below.
    for (const QPoint q :
         {QPoint(sus.right() + 40, sus.center().y()), QPoint(sus.center().x(), sus.top() - 40)}) {
        // Guards the test itself: a point outside the lower window would say nothing about how the
        // overlap is drawn.
        ASSERT_TRUE(jos.contains(q));
        EXPECT_TRUE(CuloriProba::apropiate(i.pixelColor(q), CuloriProba::fereastra(0)))
            << text(i.pixelColor(q));
    }
}

TEST_F(CapturaX11, FaraSesiuneX11) {
    ProgramProba p;
    ASSERT_TRUE(p.porneste(executabil, {.ferestre = QStringLiteral("600x400")}));
    // The fixture starts first because it needs the display itself. All three results are
    // collected while DISPLAY is unset, and the variable is put back before any check, so a failed
    // check cannot leave later tests without a display.
    const QByteArray afisaj = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const auto f = fereastra();
    const auto e = QCoro::waitFor(Captura::ecranulDeSubCursor());
    const QString cerinta = Captura::cerintaFereastra();
    qputenv("DISPLAY", afisaj);
    EXPECT_FALSE(f.jpeg.has_value());
    EXPECT_EQ(f.mesaj, QStringLiteral("Captura ferestrei cere o sesiune grafică X11."));
    EXPECT_EQ(cerinta, f.mesaj);
    EXPECT_FALSE(e.jpeg.has_value());
    EXPECT_EQ(e.mesaj, QStringLiteral("Captura ecranului cere o sesiune grafică X11."));
    // With DISPLAY back the requirement is empty again, so it has to be worked out on each call
    // and not remembered.
    EXPECT_EQ(Captura::cerintaFereastra(), QString());
}

} // namespace
