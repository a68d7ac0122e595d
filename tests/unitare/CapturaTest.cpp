// Window and screen capture over a capture service the test sets up: which window, which
// display, what size, which sentence, which log line, on which thread.
#include "Baza/Captura.h"
#include "../cad/Afisare.h"
#include "Baza/Config.h"
#include "Baza/Jurnal.h"
#include "CeasProba.h"
#include "EcranFals.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using Platforma::Afisaj;
using Platforma::FereastraCaptura;

// Runs Captura's two captures, a program's window and the display under the cursor, over an
// EcranFals installed as the platform's screen. A case sets what the fake answers, waits for the
// coroutine, then checks the image requests recorded in `cereri`, the sentence for the user and
// the log lines added. The table loops share one fake, so they clear `cereri` or reset the whole
// fake before each capture. The file-name test at the end uses no fake, just the process's time
// zone.
const QString refuzFereastra = QStringLiteral("Sistemul n-a dat captura. Pe calculator: verifică în setările "
                                              "desktopului că aplicațiile pot captura ecranul, apoi încearcă din nou.");
// Nearly the window's text, but without "Pe calculator:"; the messages are compared whole, so both
// are needed.
const QString refuzEcran = QStringLiteral(
    "Sistemul n-a dat captura. Verifică în setările desktopului că aplicațiile pot captura ecranul, apoi "
    "încearcă din nou.");

// By default a window that can be captured: in the normal layer and on screen. Width and height
// are in points, not pixels.
FereastraCaptura f(quint32 id, qint64 pid, int w, int h, bool normal = true, bool peEcran = true) {
    return {.id = id, .pid = pid, .stratNormal = normal, .peEcran = peEcran, .cadru = QRect(10, 20, w, h)};
}

class Captura_ : public ::testing::Test {
protected:
    void SetUp() override {
        Platforma::instaleaza({.ceas = ceas, .ecran = ecran});
        // The log file is the process's; this test reads what it adds.
        QDir().mkpath(QFileInfo(Jurnal::fisier()).path());
        // Pending lines have to reach the file before its size is taken, or an earlier test's
        // lines would be counted as this one's.
        Jurnal::goleste();
        citit = QFileInfo(Jurnal::fisier()).size();
    }
    // The fakes are process-wide, so they are taken out before the next test.
    void TearDown() override { Platforma::instaleaza({}); }

    // waitFor runs the event loop until the coroutine ends, so a test can use the result at once.
    // The default 7 is the pid most window lists here give to the program.
    Captura::Rezultat fereastra(const QList<qint64>& pids = {7}) {
        return QCoro::waitFor(Captura::fereastraProgramului(pids, QStringLiteral("Archicad 27")));
    }

    // The log lines written since the last call, without their time and version.
    QStringList jurnal() {
        Jurnal::goleste();
        QFile f(Jurnal::fisier());
        // No file means that nothing has been logged yet, which is a valid empty answer.
        if (!f.exists())
            return {};
        // A text no case expects, so an unreadable log fails the comparison and does not pass for
        // an empty one.
        if (!f.open(QIODevice::ReadOnly) || !f.seek(citit))
            return {QStringLiteral("? no log")};
        const QString text = QString::fromUtf8(f.readAll());
        // Moves the mark forward, so the next call returns only newer lines.
        citit = f.pos();
        // The time is the fake clock's, so it can be written out here in full.
        const QString prefix =
            QStringLiteral("2026-03-05 14:07:09 [") + Config::versiune() + QStringLiteral("] ");
        QStringList linii;
        // A line with another time or version is kept and marked with "?", so it fails the
        // comparison visibly.
        for (const QString& l : text.split(u'\n', Qt::SkipEmptyParts))
            linii.append(l.startsWith(prefix) ? l.mid(prefix.size()) : QStringLiteral("?") + l);
        return linii;
    }

    // Decodes the JPEG, so the size is that of the real picture and not the one asked for. Without
    // a picture it is the invalid QSize(), which equals no expected size.
    static QSize marimeJpeg(const Captura::Rezultat& r) {
        return r.jpeg ? QImage::fromData(*r.jpeg, "JPG").size() : QSize();
    }

    MediuProba mediu;
    qint64 citit = 0;
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    // The platform holds this same object, so the tests reset it by assigning to *ecran; a new
    // pointer would leave the old fake installed.
    std::shared_ptr<EcranFals> ecran = std::make_shared<EcranFals>();
};

TEST_F(Captura_, AlegereaFerestrei) {
    struct Caz {
        const char* nume;
        QList<FereastraCaptura> ferestre;
        quint32 aleasa; // 0: none fits
    };
    // A window must measure at least 200 x 150, each side on its own: 199 x 1000 is refused
    // despite its area. The three windows of the equal-area row all have 120000 square points, and
    // the first in the list wins.
    const std::vector<Caz> cazuri{
        {"cea mai mare", {f(1, 7, 400, 300), f(2, 7, 1920, 1080), f(3, 7, 800, 600)}, 2},
        {"la arie egala prima", {f(1, 7, 300, 400), f(2, 7, 400, 300), f(3, 7, 200, 600)}, 1},
        {"alt proces nu conteaza", {f(1, 8, 1920, 1080), f(2, 7, 400, 300)}, 2},
        {"doar stratul normal", {f(1, 7, 1920, 1080, false), f(2, 7, 400, 300)}, 2},
        {"exact 200 x 150", {f(1, 7, 200, 150)}, 1},
        {"prea ingusta", {f(1, 7, 199, 1000)}, 0},
        {"prea joasa", {f(1, 7, 1000, 149)}, 0},
        {"latimea de 180", {f(1, 7, 180, 600)}, 0},
        {"nimic", {}, 0},
        {"doar ale altora", {f(1, 8, 800, 600), f(2, 9, 800, 600, true, false)}, 0},
    };
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        ecran->listaFerestre = {.valoare = caz.ferestre};
        ecran->cereri.clear();
        const auto r = fereastra();
        if (caz.aleasa == 0) {
            EXPECT_FALSE(r.jpeg.has_value());
            EXPECT_EQ(r.mesaj, QStringLiteral("Archicad 27 nu are o fereastră deschisă."));
            // When no window fits, the capture service is not asked for an image.
            EXPECT_TRUE(ecran->cereri.isEmpty());
        } else {
            EXPECT_TRUE(r.jpeg.has_value());
            EXPECT_EQ(r.mesaj, QString());
            ASSERT_EQ(ecran->cereri.size(), 1);
            EXPECT_EQ(ecran->cereri[0].id, caz.aleasa);
        }
    }
    // Neither a successful window capture nor a missing window leaves a log line.
    EXPECT_TRUE(jurnal().isEmpty());
}

TEST_F(Captura_, OricareDintreProceseleProgramului) {
    // Window 3 is the largest, but its pid 8 is not in the list; of the other two, 800 x 600 beats
    // 400 x 300.
    ecran->listaFerestre = {.valoare = QList{f(1, 7, 400, 300), f(2, 9, 800, 600), f(3, 8, 1920, 1080)}};
    fereastra({7, 9});
    ASSERT_EQ(ecran->cereri.size(), 1);
    EXPECT_EQ(ecran->cereri[0].id, 2u);
}

// The largest window is minimised: reported, never swapped for a smaller one on screen.
TEST_F(Captura_, FereastraMinimizataSauAscunsa) {
    ecran->listaFerestre = {.valoare = QList{f(1, 7, 400, 300), f(2, 7, 1000, 700, true, false)}};
    const auto r = fereastra();
    EXPECT_FALSE(r.jpeg.has_value());
    EXPECT_EQ(r.mesaj, QStringLiteral(
                           "Fereastra lui Archicad 27 e minimizată sau ascunsă; nu o mut fără să-ți spun."));
    EXPECT_TRUE(ecran->cereri.isEmpty());
    EXPECT_TRUE(jurnal().isEmpty());
}

TEST_F(Captura_, MarimeaFerestreiLaDoiPixeliPePunctCelMult1600) {
    struct Caz {
        QSize cadru, imagine;
    };
    // Two pixels per point, then scaled down to a width of 1600 with the height rounded down. 801
    // x 200 gives 1602 x 400, and 400 * 1600 / 1602 = 399.5 becomes 399. 600 x 400 gives 1200 x
    // 800 and stays below the limit.
    const std::vector<Caz> cazuri{
        {{1920, 1080}, {1600, 900}}, {{600, 400}, {1200, 800}}, {{800, 150}, {1600, 300}},
        {{801, 200}, {1600, 399}},   {{200, 150}, {400, 300}},  {{4000, 200}, {1600, 80}},
    };
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(::testing::Message() << caz.cadru.width() << "x" << caz.cadru.height());
        ecran->listaFerestre = {.valoare = QList{f(1, 7, caz.cadru.width(), caz.cadru.height())}};
        ecran->cereri.clear();
        const auto r = fereastra();
        ASSERT_EQ(ecran->cereri.size(), 1);
        // The 0 means that no process is left out of a window capture; the screen capture passes
        // the program's own pid instead.
        EXPECT_EQ(ecran->cereri[0], (EcranFals::CerereImagine{1, 0, caz.imagine}));
        EXPECT_EQ(marimeJpeg(r), caz.imagine);
    }
}

TEST_F(Captura_, EsecurileFerestrei) {
    struct Caz {
        const char* nume;
        std::function<void(EcranFals&)> pregateste;
        QString mesaj;
        QStringList jurnal;
    };
    // Only a refusal by the system is logged, with its technical cause under "comenzi.ecran",
    // while the user gets the general sentence. An empty image or a missing X11 session gives a
    // sentence and no log line.
    const std::vector<Caz> cazuri{
        {"lista refuzata",
         [](EcranFals& e) {
             e.listaFerestre = {.valoare = std::nullopt, .eroare = QStringLiteral("lista: X error 10")};
         },
         refuzFereastra,
         {QStringLiteral("EROARE comenzi.ecran: lista: X error 10")}},
        {"imagine refuzata",
         [](EcranFals& e) { e.eroareImagine = QStringLiteral("GetImage failed: X error 8"); },
         refuzFereastra,
         {QStringLiteral("EROARE comenzi.ecran: GetImage failed: X error 8")}},
        {"imagine goala",
         [](EcranFals& e) { e.imagineNula = true; },
         QStringLiteral("Captura nu s-a putut salva."),
         {}},
        {"fara X11",
         [](EcranFals& e) { e.sesiune = false; },
         QStringLiteral("Captura ferestrei cere o sesiune grafică X11."),
         {}},
    };
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        *ecran = EcranFals();
        // A window that fits is set before `pregateste` runs, so the prepared failure alone
        // decides the result.
        ecran->listaFerestre = {.valoare = QList{f(1, 7, 800, 600)}};
        caz.pregateste(*ecran);
        const auto r = fereastra();
        EXPECT_FALSE(r.jpeg.has_value());
        EXPECT_EQ(r.mesaj, caz.mesaj);
        // Reading the log in each round also moves its mark, so a case sees only its own lines.
        EXPECT_EQ(jurnal(), caz.jurnal);
    }
    // Without X11 the capture service is not asked at all.
    EXPECT_TRUE(ecran->fireLucru.isEmpty());
}

TEST_F(Captura_, CerintaFerestrei) {
    // An empty string means that nothing is missing and a window can be captured.
    EXPECT_EQ(Captura::cerintaFereastra(), QString());
    ecran->sesiune = false;
    EXPECT_EQ(Captura::cerintaFereastra(), QStringLiteral("Captura ferestrei cere o sesiune grafică X11."));
    // With no fakes installed the answer must be the same as for a session without X11.
    Platforma::instaleaza({});
    EXPECT_EQ(Captura::cerintaFereastra(), QStringLiteral("Captura ferestrei cere o sesiune grafică X11."));
}

TEST_F(Captura_, AfisajulDeSubCursor) {
    const QList<Afisaj> doua{{.id = 1, .marime = {1512, 982}}, {.id = 7, .marime = {1920, 1080}}};
    struct Caz {
        std::optional<quint32> numar;
        QList<Afisaj> afisaje;
        quint32 ales; // 0: none
    };
    // The display under the cursor is matched by number. If the number is missing or unknown (99),
    // the first display is taken; only an empty list gives the sentence.
    const std::vector<Caz> cazuri{
        {7, doua, 7}, {1, doua, 1}, {std::nullopt, doua, 1}, {99, doua, 1}, {99, {}, 0},
    };
    for (const auto& caz : cazuri) {
        // In the trace, -1 stands for a missing number.
        SCOPED_TRACE(::testing::Message()
                     << (caz.numar ? int(*caz.numar) : -1) << " din " << caz.afisaje.size());
        ecran->fapte = {.numar = caz.numar, .marime = {1000, 800}, .scala = 1};
        ecran->listaAfisaje = {.valoare = caz.afisaje};
        ecran->cereri.clear();
        const auto r = QCoro::waitFor(Captura::ecranulDeSubCursor());
        if (caz.ales == 0) {
            EXPECT_FALSE(r.jpeg.has_value());
            EXPECT_EQ(r.mesaj, QStringLiteral("Nu găsesc ecranul."));
            EXPECT_TRUE(ecran->cereri.isEmpty());
        } else {
            EXPECT_EQ(r.mesaj, QString());
            ASSERT_EQ(ecran->cereri.size(), 1);
            EXPECT_EQ(ecran->cereri[0].id, caz.ales);
            EXPECT_EQ(ecran->cereri[0].faraPid, QCoreApplication::applicationPid());
        }
    }
}

TEST_F(Captura_, MarimeaEcranuluiCelMult2560) {
    struct Caz {
        QSizeF puncte;
        qreal scala;
        QSize imagine;
    };
    // Points times scale, then scaled down to a width of 2560, rounding down: 1512 x 982 at 2 is
    // 3024 x 1964, and 1964 * 2560 / 3024 = 1662.6 becomes 1662. For 3000 x 10 the height is 8.5
    // and becomes 8.
    const std::vector<Caz> cazuri{
        {{1512, 982}, 2, {2560, 1662}},   {{1920, 1080}, 1, {1920, 1080}},
        {{1920, 1200}, 1, {1920, 1200}},  {{0, 0}, 2, {2560, 1440}}, // the display's own 1920 x 1080
        {{0, 1080}, 1, {1920, 1080}},                                // each side falls back on its own
        {{3000, 10}, 1, {2560, 8}},       {{0.4, 0.4}, 1, {1, 1}},   // never below one pixel
        {{1280, 800}, 2.5, {2560, 1600}},
    };
    // This size counts only for a side the cursor's facts give as 0.
    ecran->listaAfisaje = {.valoare = QList<Afisaj>{{.id = 3, .marime = {1920, 1080}}}};
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(::testing::Message()
                     << caz.puncte.width() << "x" << caz.puncte.height() << "@" << caz.scala);
        ecran->fapte = {.numar = 3, .marime = caz.puncte, .scala = caz.scala};
        ecran->cereri.clear();
        const auto r = QCoro::waitFor(Captura::ecranulDeSubCursor());
        ASSERT_TRUE(r.jpeg.has_value()) << r.mesaj.toStdString();
        ASSERT_EQ(ecran->cereri.size(), 1);
        EXPECT_EQ(ecran->cereri[0].marime, caz.imagine);
        EXPECT_EQ(marimeJpeg(r), caz.imagine);
        // Unlike a window capture, a successful screen capture is logged, with the picture's size
        // and its weight in whole KB, rounded down.
        EXPECT_EQ(jurnal(), QStringList{QStringLiteral("intrebare-rapida: captura %1x%2, %3 KB")
                                            .arg(caz.imagine.width())
                                            .arg(caz.imagine.height())
                                            .arg(r.jpeg->size() / 1024)});
    }
}

TEST_F(Captura_, EsecurileEcranului) {
    struct Caz {
        const char* nume;
        std::function<void(EcranFals&)> pregateste;
        QString mesaj;
        QStringList jurnal;
    };
    // The same kinds of failure as for a window, but the cause is logged under "captura.ecran" and
    // the sentences are the screen's own.
    const std::vector<Caz> cazuri{
        {"afisaje refuzate",
         [](EcranFals& e) {
             e.listaAfisaje = {.valoare = std::nullopt, .eroare = QStringLiteral("fara RandR")};
         },
         refuzEcran,
         {QStringLiteral("EROARE captura.ecran: fara RandR")}},
        {"imagine refuzata",
         [](EcranFals& e) { e.eroareImagine = QStringLiteral("QueryTree failed: X error 3"); },
         refuzEcran,
         {QStringLiteral("EROARE captura.ecran: QueryTree failed: X error 3")}},
        {"imagine goala",
         [](EcranFals& e) { e.imagineNula = true; },
         QStringLiteral("Captura nu s-a putut salva."),
         {}},
        {"fara X11",
         [](EcranFals& e) { e.sesiune = false; },
         QStringLiteral("Captura ecranului cere o sesiune grafică X11."),
         {}},
    };
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        *ecran = EcranFals();
        ecran->listaAfisaje = {.valoare = QList<Afisaj>{{.id = 1, .marime = {800, 600}}}};
        caz.pregateste(*ecran);
        const auto r = QCoro::waitFor(Captura::ecranulDeSubCursor());
        EXPECT_FALSE(r.jpeg.has_value());
        EXPECT_EQ(r.mesaj, caz.mesaj);
        EXPECT_EQ(jurnal(), caz.jurnal);
    }
    // The fake is reset before each case, so these speak of the last one: without X11 neither the
    // cursor nor the capture service is asked.
    EXPECT_EQ(ecran->firSubCursor, nullptr);
    EXPECT_TRUE(ecran->fireLucru.isEmpty());
}

// The screen is read on the application's thread, the rest never blocks the caller's.
TEST_F(Captura_, FireleCapturii) {
    ecran->listaFerestre = {.valoare = QList{f(1, 7, 800, 600)}};
    ecran->listaAfisaje = {.valoare = QList<Afisaj>{{.id = 1, .marime = {800, 600}}}};
    QThread* principal = QThread::currentThread();

    ASSERT_TRUE(fereastra().jpeg.has_value());
    ASSERT_TRUE(QCoro::waitFor(Captura::ecranulDeSubCursor()).jpeg.has_value());
    EXPECT_EQ(ecran->firSubCursor, principal);

    // Started on another thread (as the agent's), the screen is still read on this one.
    ecran->firSubCursor = nullptr;
    std::optional<Captura::Rezultat> r;
    // `r` is written on the new thread and read here only after that thread has finished, so it
    // needs no lock.
    std::unique_ptr<QThread> fir(QThread::create([&] { r = QCoro::waitFor(Captura::ecranulDeSubCursor()); }));
    fir->start();
    // The wait has to keep this thread's events running, because the capture on the other thread
    // needs the screen read here. A blocking fir->wait() would leave both waiting for each other.
    ASSERT_TRUE(asteaptaPana([&] { return fir->isFinished(); }));
    ASSERT_TRUE(r && r->jpeg.has_value()) << (r ? r->mesaj.toStdString() : "");
    EXPECT_EQ(ecran->firSubCursor, principal);

    // Two pieces of work for each of the three captures: the list of windows or displays, then the
    // image.
    ASSERT_EQ(ecran->fireLucru.size(), 6);
    for (QThread* t : ecran->fireLucru) {
        EXPECT_NE(t, principal);
        EXPECT_NE(t, fir.get());
    }
}

TEST(CapturaNume, DataSiOraLocale) {
    struct Caz {
        QDateTime moment;
        const char* nume;
    };
    // Seconds are cut, not rounded, so 14:07:59 gives 1407, and the year is padded to four digits.
    // In the last row 12:00 at UTC-5 is 17:00 UTC, which is 20:00 in the summer time set below.
    const std::vector<Caz> cazuri{
        {QDateTime(QDate(2025, 3, 3), QTime(14, 7, 59)), "ecran-20250303-1407.jpg"},
        {QDateTime(QDate(2025, 12, 31), QTime(0, 0)), "ecran-20251231-0000.jpg"},
        {QDateTime(QDate(999, 1, 2), QTime(23, 59)), "ecran-09990102-2359.jpg"},
        // Another zone's moment is named by the computer's own time: here UTC+2 in winter.
        {QDateTime(QDate(2025, 12, 31), QTime(22, 30), QTimeZone::utc()), "ecran-20260101-0030.jpg"},
        {QDateTime(QDate(2025, 7, 1), QTime(12, 0), QTimeZone(-5 * 3600)), "ecran-20250701-2000.jpg"},
    };
    // A null value means that TZ was not set, which differs from set but empty; the end of the
    // test puts back whichever it was.
    const QByteArray zona = qgetenv("TZ");
    // A POSIX rule, so no zone database is needed: UTC+2, and UTC+3 from the last Sunday of March
    // to the last Sunday of October.
    qputenv("TZ", "EET-2EEST,M3.5.0/3,M10.5.0/4");
    // The C library may keep the old zone until tzset() is called, hence the second call after TZ
    // is restored.
    tzset();
    for (const auto& caz : cazuri)
        EXPECT_EQ(Captura::nume(caz.moment), QString::fromLatin1(caz.nume));
    if (zona.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zona);
    tzset();
}

} // namespace
