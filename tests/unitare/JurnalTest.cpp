/*
 * Exercises the desktop log through its public calls: where it writes, how a line looks, when the
 * file is rotated, and how it copes with a deleted file, a blocked folder and many threads at
 * once. The fixture installs a test clock before the test body, so line prefixes are predictable
 * and expected files can be compared as exact text. Tests write with Jurnal::scrie, then either
 * read through jurnalScris or call Jurnal::goleste before looking at the files directly. Rotation
 * tests first plant a current file of a chosen size, because the size found before a line decides
 * where that line goes.
 */
#include "Baza/Jurnal.h"
#include "Baza/Config.h"
#include "CeasProba.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace {

class Jurnal_ : public ::testing::Test {
protected:
    void SetUp() override { Platforma::instaleaza({.ceas = ceas}); }

    // Holds only while the clock stands at its starting moment; a test that advances the clock has
    // to spell out the later time itself.
    QString prefix() const {
        return QStringLiteral("2026-03-05 14:07:09 [") + Config::versiune() + QStringLiteral("] ");
    }

    // A current file of exactly `marime` bytes.
    void umple(qint64 marime, char octet = 'x') {
        // QFile creates a missing file but not its folder, and here the log may not have written
        // anything yet.
        QDir().mkpath(QFileInfo(Jurnal::fisier()).path());
        QFile f(Jurnal::fisier());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(QByteArray(marime, octet)), marime);
    }

    MediuProba mediu;
    // Shared with the platform, so advancing it in a test moves the time the log stamps on its
    // next line.
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
};

TEST_F(Jurnal_, PrimulRandCreeazaDosarulSiFisierul) {
    EXPECT_EQ(Jurnal::fisier(), mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"));
    EXPECT_EQ(Jurnal::fisierVechi(), mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.old.log"));
    Jurnal::scrie(QStringLiteral("pornire: proba"));
    EXPECT_EQ(jurnalScris(), prefix() + QStringLiteral("pornire: proba\n"));
}

TEST_F(Jurnal_, OraFolosesteCifreLatine24DeOreSiCalendarGregorian) {
    // A user locale with other digits, another calendar and a 12-hour clock changes nothing.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::SaudiArabia));
    qputenv("LC_ALL", "ar_SA.UTF-8");
    Jurnal::scrie(QStringLiteral("agent: ăîșț"));
    ceas->avanseaza(std::chrono::hours(10)); // 00:07:09 the next day
    Jurnal::scrie(QStringLiteral("agent: doi"));
    EXPECT_EQ(jurnalScris(), prefix() + QStringLiteral("agent: ăîșț\n") +
                                 QStringLiteral("2026-03-06 00:07:09 [") + Config::versiune() +
                                 QStringLiteral("] agent: doi\n"));
}

// The time of a line is the user's local time: 12:07 UTC is 14:07 in Bucharest in March.
TEST(JurnalOraLocala, InFusulOrarAlUtilizatorului) {
    // tzset makes the C library take up the changed TZ, so it has to run before the first line is
    // stamped. Summer time has not begun on 5 March, hence an offset of two hours.
    qputenv("TZ", "Europe/Bucharest");
    ::tzset();
    MediuProba mediu;
    Platforma::instaleaza(
        {.ceas = std::make_shared<CeasProba>(QDateTime(QDate(2026, 3, 5), QTime(12, 7, 9), Qt::UTC))});
    Jurnal::scrie(QStringLiteral("pornire: proba"));
    EXPECT_TRUE(jurnalScris().startsWith(QStringLiteral("2026-03-05 14:07:09 [")))
        << jurnalScris().toStdString();
}

// Texts come from the service and the disk too (command names, file names): none may
// pass for a line of its own or grow the log by megabytes.
TEST_F(Jurnal_, UnTextEsteUnSingurRandDeLungimeMarginita) {
    struct Caz {
        QString text, scris;
    };
    // 7 characters of "agent: " plus 5,000,000 give the 5000007 named in the cut mark: the mark
    // reports the length before the cut.
    const QString lung = QStringLiteral("agent: ") + QString(5'000'000, u'x');
    // 7 + 3,992 characters fill positions 0 to 3998, and the emoji takes two UTF-16 units, 3999
    // and 4000. A cut at 4,000 would keep only its first half, so 3,999 are expected. With the
    // final z the original length is 4,002.
    const QString ascuns = QStringLiteral("agent: ") + QString(3'992, u'y') + QStringLiteral("\U0001F600");
    // Control characters and Unicode line separators become visible escapes, two hex digits for
    // 0x0A or 0x85 and four for U+2028, while diacritics, typographic quotes and symbols pass
    // unchanged.
    const std::vector<Caz> cazuri{
        {QStringLiteral("agent: porneste x\n2026-03-05 14:07:09 [9.9] agent: fals"),
         QStringLiteral("agent: porneste x\\x0A2026-03-05 14:07:09 [9.9] agent: fals")},
        {QStringLiteral("a\r\tb\x1b[31mc\x7f"), QStringLiteral("a\\x0D\\x09b\\x1B[31mc\\x7F")},
        {QStringLiteral("c1 \u0085 ls \u2028 ps \u2029"), QStringLiteral("c1 \\x85 ls \\x2028 ps \\x2029")},
        {QStringLiteral("addon: Ștefan și „ghilimele” ✓"), QStringLiteral("addon: Ștefan și „ghilimele” ✓")},
        {lung, lung.left(Jurnal::lungimeMaxima) + QStringLiteral(" [taiat din 5000007 caractere]")},
        // A cut never leaves half of a character behind.
        {ascuns + u'z', ascuns.left(3'999) + QStringLiteral(" [taiat din 4002 caractere]")},
    };
    QString asteptat;
    for (const Caz& c : cazuri) {
        Jurnal::scrie(c.text);
        asteptat += prefix() + c.scris + u'\n';
    }
    EXPECT_EQ(jurnalScris(), asteptat);
}

// The current file's size before a line is written, and whether that line must start a new file.
struct CazRotire {
    qint64 marime;
    bool roteste;
};

// Jurnal_ is already a gtest Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class Rotire : public Jurnal_, public ::testing::WithParamInterface<CazRotire> {};

// The limit is strict: a file of exactly 2,000,000 bytes still takes the line, and one byte more
// moves it aside whole.
TEST_P(Rotire, DoarPesteDouaMilioaneDeOcteti) {
    umple(GetParam().marime);
    Jurnal::scrie(QStringLiteral("agent: dupa"));
    Jurnal::goleste();
    const QString linie = prefix() + QStringLiteral("agent: dupa\n");
    if (GetParam().roteste) {
        EXPECT_EQ(QFileInfo(Jurnal::fisierVechi()).size(), GetParam().marime);
        EXPECT_EQ(citesteText(Jurnal::fisier()), linie);
    } else {
        EXPECT_FALSE(QFileInfo::exists(Jurnal::fisierVechi()));
        // Counted in UTF-8 bytes, as the file stores them, not in QString characters.
        EXPECT_EQ(QFileInfo(Jurnal::fisier()).size(), GetParam().marime + linie.toUtf8().size());
    }
}

INSTANTIATE_TEST_SUITE_P(Limita, Rotire,
                         ::testing::Values(CazRotire{1'999'999, false}, CazRotire{2'000'000, false},
                                           CazRotire{2'000'001, true}, CazRotire{3'000'000, true}),
                         [](const auto& info) { return std::to_string(info.param.marime); });

TEST_F(Jurnal_, DouaRotiriPastreazaDoarUltimaGeneratie) {
    umple(2'000'001, 'a');
    Jurnal::scrie(QStringLiteral("agent: unu"));
    Jurnal::goleste();
    // Truncates the file that held "unu" and plants a second generation. Another letter and
    // another size show which generation the old file holds after the next rotation.
    umple(2'000'002, 'b');
    Jurnal::scrie(QStringLiteral("agent: doi"));
    Jurnal::goleste();
    QFile vechi(Jurnal::fisierVechi());
    ASSERT_TRUE(vechi.open(QIODevice::ReadOnly));
    EXPECT_EQ(vechi.readAll(), QByteArray(2'000'002, 'b'));
    EXPECT_EQ(citesteText(Jurnal::fisier()), prefix() + QStringLiteral("agent: doi\n"));
}

TEST_F(Jurnal_, DimensiuneaSeVerificaInainteDeFiecareRand) {
    // Ten bytes under the limit: the first line still goes in and carries the file past 2,000,000,
    // so the old file ends with it whole. The second line finds the file too large and opens a new
    // one.
    umple(1'999'990);
    Jurnal::scrie(QStringLiteral("agent: rand care trece de limita"));
    Jurnal::scrie(QStringLiteral("agent: primul din fisierul nou"));
    Jurnal::goleste();
    EXPECT_TRUE(
        citesteText(Jurnal::fisierVechi()).endsWith(QStringLiteral("agent: rand care trece de limita\n")));
    EXPECT_EQ(citesteText(Jurnal::fisier()), prefix() + QStringLiteral("agent: primul din fisierul nou\n"));
}

TEST_F(Jurnal_, FisierulStersSeRecreeaza) {
    Jurnal::scrie(QStringLiteral("agent: unu"));
    Jurnal::goleste();
    // Fails if the first line has not reached the disk, hence goleste before it. "unu" disappears
    // with the file, so only "doi" is expected afterwards.
    ASSERT_TRUE(QFile::remove(Jurnal::fisier()));
    Jurnal::scrie(QStringLiteral("agent: doi"));
    EXPECT_EQ(jurnalScris(), prefix() + QStringLiteral("agent: doi\n"));
}

TEST_F(Jurnal_, UnDosarDeNescrisNuOpresteApelantul) {
    // A plain file where the folder should be: nothing can be written, and nothing fails.
    QDir().mkpath(mediu.stare());
    QFile blocaj(mediu.stare() + QStringLiteral("/Kolvi-ai"));
    ASSERT_TRUE(blocaj.open(QIODevice::WriteOnly));
    blocaj.close();
    for (int i = 0; i < 100; ++i)
        Jurnal::scrie(QStringLiteral("agent: pierdut"));
    Jurnal::goleste();
    // Still the empty file made above: the lost lines did not end up in the file that blocks the
    // folder.
    EXPECT_EQ(QFileInfo(mediu.stare() + QStringLiteral("/Kolvi-ai")).size(), 0);
}

TEST_F(Jurnal_, RanduriDinMulteFireNuSeAmesteca) {
    constexpr int fire = 8, randuri = 2000;
    std::vector<std::thread> lucratori;
    for (int f = 0; f < fire; ++f)
        lucratori.emplace_back([f] {
            for (int r = 0; r < randuri; ++r)
                Jurnal::scrie(
                    QStringLiteral("agent: fir %1 rand %2 %3").arg(f).arg(r).arg(QString(40, u'z')));
        });
    for (auto& l : lucratori)
        l.join();
    const QStringList linii = jurnalScris().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(linii.size(), fire * randuri);
    // The clock stands still, so the time is a constant, and eight threads need only one digit.
    // The run of exactly 40 z at the end makes a torn or merged line fail the match.
    const QRegularExpression forma(
        QStringLiteral("^2026-03-05 14:07:09 \\[[^\\]]+\\] agent: fir (\\d) rand (\\d+) z{40}$"));
    // The next row number expected from each thread. Threads may interleave freely, but each one's
    // rows must come as 0, 1, 2 and so on; together with the total of 16,000 lines this exposes a
    // lost, repeated or reordered row.
    std::vector<int> urmatorul(fire, 0);
    for (const QString& l : linii) {
        const auto m = forma.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        const int f = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), urmatorul[f]++) << "randurile unui fir au ramas in ordine";
    }
}

} // namespace
