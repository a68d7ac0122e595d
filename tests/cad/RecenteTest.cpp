// Recent project files from the desktop's recent-files index (recently-used.xbel).
#include "Cad/Comenzi.h"
#include "CeasProba.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/FisiereRecenteXbel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// These tests write a recently-used.xbel index by hand, have the real index reader and
// Comenzi::proiecteRecente() go through it, and compare the resulting project list. A Semn is one
// bookmark of that index: a test turns a list of them into XML with index(), while broken content
// goes straight to scrieIndex(). Dates count back from the fixture's fixed moment, so age limits
// fall on known entries. The id of a listed project is then what Comenzi::porneste() takes, and
// the error cases are read back from the journal.
struct Semn {
    QString cale;
    QString visited{}; // ISO 8601 text, as the index writes it
    QString modified{};
};

class Recente : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock says 2026-03-05 14:07:09: the window opens on 2026-01-04 at 00:00 local time.
        Platforma::instaleaza({.ceas = std::make_shared<CeasProba>(),
                               .recente = std::make_shared<Platforma::Linux::FisiereRecenteXbel>()});
    }

    // Creates an empty file with its folders and hands the path back, so a call can stand inside a
    // Semn. EXPECT is used because ASSERT needs a function that returns void.
    QString fisier(const QString& cale) {
        QDir().mkpath(QFileInfo(cale).path());
        QFile f(cale);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return cale;
    }

    // Each bookmark carries the same "added" date, three days before the window opens, and the
    // same MIME type. So a file without other dates is out of the window, and the kind expected
    // for plan.dwg cannot come from the type.
    void index(const QList<Semn>& semne) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
                         "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n";
        for (const Semn& s : semne) {
            xml += "  <bookmark href=\"" + QUrl::fromLocalFile(s.cale).toEncoded() +
                   "\" added=\"2026-01-01T00:00:00Z\"";
            if (!s.visited.isEmpty())
                xml += " visited=\"" + s.visited.toUtf8() + "\"";
            if (!s.modified.isEmpty())
                xml += " modified=\"" + s.modified.toUtf8() + "\"";
            xml += ">\n    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type "
                   "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\" "
                   "type=\"application/x-archicad\"/>"
                   "</metadata></info>\n  </bookmark>\n";
        }
        xml += "</xbel>\n";
        scrieIndex(xml);
    }

    void scrieIndex(const QByteArray& continut) {
        QDir().mkpath(mediu.date());
        QFile f(mediu.date() + QStringLiteral("/recently-used.xbel"));
        // Truncate makes a second index replace the first. ASSERT leaves just this function; the
        // calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(continut);
    }

    static QString iso(const QDateTime& d) { return d.toUTC().toString(Qt::ISODate); }

    // Keeps the order of the list, so a comparison checks sorting as well as membership.
    static QStringList nume(const QList<Comenzi::Proiect>& p) {
        QStringList n;
        for (const auto& x : p)
            n.append(x.nume);
        return n;
    }

    MediuProba mediu;
    // Must be the same moment as the test clock's, in local time.
    const QDateTime acum = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9));
};

TEST_F(Recente, DinPatruzeciRamanCele25MaiNoi) {
    QList<Semn> semne;
    for (int i = 0; i < 40; ++i)
        semne.append(
            {fisier(mediu.casa() + QStringLiteral("/Proiecte/p%1.pln").arg(i, 2, 10, QLatin1Char('0'))),
             iso(acum.addSecs(-3600 * (40 - i)))});
    index(semne);
    const auto proiecte = Comenzi::proiecteRecente();
    ASSERT_EQ(proiecte.size(), 25);
    EXPECT_EQ(proiecte.first().nume, QStringLiteral("p39.pln"));
    EXPECT_EQ(proiecte.last().nume, QStringLiteral("p15.pln"));
    EXPECT_EQ(proiecte.first().fel, QStringLiteral("archicad"));
    EXPECT_EQ(proiecte.first().deschis, acum.addSecs(-3600));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^p[0-9a-f]{12}$")).match(proiecte.first().id).hasMatch());
}

TEST_F(Recente, CeIntraSiCeNuIntra) {
    const QString casa = mediu.casa();
    const QDateTime inceputulFerestrei = QDate(2026, 1, 4).startOfDay();
    // Six of the twelve get in. Left out are the file one second older than the window, the one
    // without dates, the .txt, the path that was not created, the one outside the home folder and
    // the older of two paths that differ in letter case. The window's first second still counts.
    index({
        {fisier(casa + QStringLiteral("/P/MARE.PLN")), iso(acum.addSecs(-10))},
        {fisier(casa + QStringLiteral("/P/plan.dwg")), iso(acum.addSecs(-20))},
        {fisier(casa + QStringLiteral("/P/sablon.tpl")), QString(),
         iso(acum.addSecs(-30))}, // "modified" only
        {fisier(casa + QStringLiteral("/P/fractii.pla")), QStringLiteral("2026-03-05T10:00:00.123456Z")},
        {fisier(casa + QStringLiteral("/P/la-limita.dxf")), iso(inceputulFerestrei)},
        {fisier(casa + QStringLiteral("/P/prea-vechi.pln")), iso(inceputulFerestrei.addSecs(-1))},
        {fisier(casa + QStringLiteral("/P/fara-date.pln"))},
        {fisier(casa + QStringLiteral("/P/notite.txt")), iso(acum.addSecs(-5))},
        {casa + QStringLiteral("/P/sters.pln"), iso(acum.addSecs(-5))},
        {fisier(mediu.radacina() + QStringLiteral("/afara/strain.pln")), iso(acum.addSecs(-5))},
        {fisier(casa + QStringLiteral("/Gemeni/Plan.pln")), iso(acum.addSecs(-100))},
        {fisier(casa + QStringLiteral("/gemeni/plan.pln")), iso(acum.addSecs(-50))},
    });
    const auto proiecte = Comenzi::proiecteRecente();
    EXPECT_EQ(nume(proiecte), (QStringList{QStringLiteral("MARE.PLN"), QStringLiteral("plan.dwg"),
                                           QStringLiteral("sablon.tpl"), QStringLiteral("plan.pln"),
                                           QStringLiteral("fractii.pla"), QStringLiteral("la-limita.dxf")}));
    EXPECT_EQ(proiecte[0].fel, QStringLiteral("archicad"));
    EXPECT_EQ(proiecte[1].fel, QStringLiteral("autocad"));
    EXPECT_EQ(proiecte[3].deschis, acum.addSecs(-50)) << "the newer of the case twins";
}

TEST_F(Recente, FaraIndexListaEGoalaSiManereleVechiSeUita) {
    const QString plan = fisier(mediu.casa() + QStringLiteral("/P/plan.pln"));
    index({{plan, iso(acum.addSecs(-10))}});
    const auto proiecte = Comenzi::proiecteRecente();
    ASSERT_EQ(proiecte.size(), 1);
    const ProgramCad archicad{
        .fel = QStringLiteral("archicad"), .an = 27, .nume = QStringLiteral("Archicad 27")};
    // The project file stays on disk; just the index goes. The next listing is empty and drops the
    // ids given before, so starting with the old id fails.
    QFile::remove(mediu.date() + QStringLiteral("/recently-used.xbel"));
    EXPECT_TRUE(Comenzi::proiecteRecente().isEmpty());
    EXPECT_EQ(QCoro::waitFor(Comenzi::porneste(archicad, proiecte[0].id)).mesaj,
              QStringLiteral("Proiectul nu mai e pe calculator."));
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("EROARE"))) << "a missing index is no error";
}

TEST_F(Recente, UnIndexStricatNuDaNimicSiSeScrieInJurnal) {
    fisier(mediu.casa() + QStringLiteral("/P/plan.pln"));
    // The bookmark's own tag is complete, with an existing file and a date inside the window, and
    // the XML breaks off after it. An empty list therefore means that entries read before the
    // error are dropped too.
    scrieIndex("<xbel><bookmark href=\"file://" + QFile::encodeName(mediu.casa()) +
               "/P/plan.pln\" visited=\"2026-03-05T10:00:00Z\"><info>");
    EXPECT_TRUE(Comenzi::proiecteRecente().isEmpty());
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] EROARE comenzi.recente: ") + mediu.date() +
                                       QStringLiteral("/recently-used.xbel: ")))
        << jurnalScris().toStdString();
}

TEST_F(Recente, UnIndexCareNuSePoateCitiSeScrieInJurnal) {
    // A folder in the index's place cannot be read as a file even by root, which removed
    // permissions would not ensure.
    ASSERT_TRUE(QDir().mkpath(mediu.date() + QStringLiteral("/recently-used.xbel")));
    EXPECT_TRUE(Comenzi::proiecteRecente().isEmpty());
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] EROARE comenzi.recente: ") + mediu.date() +
                                       QStringLiteral("/recently-used.xbel: e un dosar\n")))
        << jurnalScris().toStdString();
}

} // namespace
