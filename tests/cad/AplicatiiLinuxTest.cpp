// The Linux application backend: roots, the bundle layout it finds, Info.plist in both
// forms, the Documents folder and the processes of bundles.
#include "Platforma/linux/AplicatiiLinux.h"
#include "Afisare.h"
#include "PacheteProba.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Platforma::Linux::AplicatiiLinux;

using AplicatiiLinuxTest = RadaciniProba;

const QString id27 = QStringLiteral("com.graphisoft.archicad27");

// The variable is a colon-separated list. Unset, empty and separators-only values all fall back to
// the two default folders. In the last case the parts are "", "/a//b/", "", "/c/./d" and "/a/b":
// empty parts are dropped, paths are cleaned, and the second "/a/b" is a duplicate, which leaves
// "/a/b" and "/c/d".
TEST_F(AplicatiiLinuxTest, RadacinileDinMediuSauImplicite) {
    struct Caz {
        // No value means the variable is unset, which is a different case from set but empty.
        std::optional<QByteArray> variabila;
        QStringList radacini;
    };
    const QString casa = mediu.casa();
    const QStringList implicite{QStringLiteral("/Applications"), casa + QStringLiteral("/Applications")};
    const std::vector<Caz> cazuri{
        {std::nullopt, implicite},
        {QByteArray(), implicite},
        {QByteArray("::"), implicite},
        {QByteArray("/opt/aplicatii"), {QStringLiteral("/opt/aplicatii")}},
        {QByteArray(":/a//b/::/c/./d:/a/b"), {QStringLiteral("/a/b"), QStringLiteral("/c/d")}},
    };
    // One object serves every case, so radacina() has to follow the environment as it is at the
    // call, not as it was at construction.
    AplicatiiLinux a;
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.variabila.value_or("(unset)").toStdString());
        if (caz.variabila)
            qputenv("KOLVI_APLICATII", *caz.variabila);
        else
            qunsetenv("KOLVI_APLICATII");
        EXPECT_EQ(AplicatiiLinux::radacini(), caz.radacini);
        EXPECT_EQ(a.radacina(), caz.radacini.constFirst());
    }
}

TEST_F(AplicatiiLinuxTest, FaraVariabilaCautaSiInAplicatiileUtilizatorului) {
    qunsetenv("KOLVI_APLICATII");
    const QString personal = mediu.casa() + QStringLiteral("/Applications/GRAPHISOFT");
    PacheteProba::archicad(personal, 27);
    // Checked with contains, not equality: "/Applications" on the machine running the test is
    // searched too and may hold bundles of its own.
    EXPECT_TRUE(AplicatiiLinux().pachete(id27).contains(personal + QStringLiteral("/Archicad 27.app")));
}

// Bundles up to three levels below a root, never inside another bundle or ".app" folder.
TEST_F(AplicatiiLinuxTest, CeLocuriAlePachetelorSuntGasite) {
    struct Caz {
        QString dosar; // holds "Archicad 27.app", relative to the first root
        bool gasit;
    };
    // Depth counts the bundle itself: under "GRAPHISOFT/Archicad 27" it sits at level three and is
    // found, under "a/b/c" at level four and is not.
    const std::vector<Caz> cazuri{
        {QString(), true},
        {QStringLiteral("GRAPHISOFT"), true},
        {QStringLiteral("GRAPHISOFT/Archicad 27"), true},
        {QStringLiteral("a/b/c"), false},
        {QStringLiteral("Archicad 26.app/Contents"), false},
        {QStringLiteral("Vechi.app"), false},
    };
    AplicatiiLinux a;
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.dosar.toStdString());
        // Each case starts without the bundles of the previous one, because the result below is
        // compared as a whole list.
        ASSERT_TRUE(QDir(prima).removeRecursively());
        const QString dosar = caz.dosar.isEmpty() ? prima : prima + QLatin1Char('/') + caz.dosar;
        // Here the outer folder is a real bundle, while "Vechi.app" stays a plain folder whose
        // name alone must stop the search.
        if (caz.dosar == QStringLiteral("Archicad 26.app/Contents"))
            PacheteProba::archicad(prima, 26);
        PacheteProba::archicad(dosar, 27);
        EXPECT_EQ(a.pachete(id27),
                  caz.gasit ? QStringList{dosar + QStringLiteral("/Archicad 27.app")} : QStringList{});
    }
}

// Root order outranks path order: "/A" in the second root comes after "/Z" in the first. The
// bundles are created in another order, and version 26 is there to be left out.
TEST_F(AplicatiiLinuxTest, PacheteleSuntInOrdineaRadacinilorApoiDupaCale) {
    PacheteProba::archicad(adoua + QStringLiteral("/A"), 27);
    PacheteProba::archicad(prima + QStringLiteral("/Z"), 27);
    PacheteProba::archicad(prima + QStringLiteral("/B/C"), 27);
    PacheteProba::archicad(prima, 26);
    EXPECT_EQ(AplicatiiLinux().pachete(id27), (QStringList{prima + QStringLiteral("/B/C/Archicad 27.app"),
                                                           prima + QStringLiteral("/Z/Archicad 27.app"),
                                                           adoua + QStringLiteral("/A/Archicad 27.app")}));
}

TEST_F(AplicatiiLinuxTest, InfoPlistXmlSauBinar) {
    struct Caz {
        const char* nume;
        PacheteProba::Pachet pachet;
        std::optional<QString> idPachet;
        std::optional<QString> executabil; // none: no Info.plist could be read
    };
    const QString exe = QStringLiteral("Proba");
    const std::vector<Caz> cazuri{
        {"xml", {.idPachet = id27}, id27, exe},
        {"binar", {.idPachet = id27, .forma = PacheteProba::Forma::Binar}, id27, exe},
        {"fara identificator", {}, std::nullopt, exe},
        {"binar fara identificator", {.forma = PacheteProba::Forma::Binar}, std::nullopt, exe},
        {"stricat", {.idPachet = id27, .forma = PacheteProba::Forma::Stricat}, std::nullopt, std::nullopt},
    };
    AplicatiiLinux a;
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        // Each case gets its own folder, so all the bundles still exist for the search after the
        // loop.
        const QString cale =
            prima + QLatin1Char('/') + QString::fromUtf8(caz.nume) + QStringLiteral("/Proba.app");
        PacheteProba::creeaza(cale, caz.pachet);
        EXPECT_EQ(a.idPachet(cale), caz.idPachet);
        const auto info = AplicatiiLinux::info(cale);
        EXPECT_EQ(info.has_value(), caz.executabil.has_value());
        // Both must hold a value before they are dereferenced; a mismatch has already been
        // reported by the check above.
        if (info && caz.executabil) {
            EXPECT_EQ(info->executabil, *caz.executabil);
        }
    }
    // Only bundles with a readable, matching identifier are listed, sorted by path, so "binar"
    // precedes "xml".
    EXPECT_EQ(a.pachete(id27), (QStringList{prima + QStringLiteral("/binar/Proba.app"),
                                            prima + QStringLiteral("/xml/Proba.app")}));
    EXPECT_EQ(a.idPachet(prima + QStringLiteral("/lipsa.app")), std::nullopt);
}

// The first check runs before user-dirs.dirs is written, the second after it, on the same object,
// so the folder has to be looked up again on each call. $HOME in the file expands to the test's
// home folder.
TEST_F(AplicatiiLinuxTest, DocumenteleSuntDosarulXdg) {
    AplicatiiLinux a;
    EXPECT_EQ(a.documente(), documente);
    QFile f(mediu.casa() + QStringLiteral("/.config/user-dirs.dirs"));
    QDir().mkpath(mediu.casa() + QStringLiteral("/.config"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("XDG_DOCUMENTS_DIR=\"$HOME/Documente\"\n");
    // Closing flushes the buffered text to disk; until then a reader could find the file empty.
    f.close();
    EXPECT_EQ(a.documente(), mediu.casa() + QStringLiteral("/Documente"));
}

// Processes belong to the bundle whose folder holds their executable, also when the
// root is reached through a symbolic link; other programs' processes are not listed.
TEST_F(AplicatiiLinuxTest, ProceseleUnuiPachetDupaExecutabil) {
    const QString real = mediu.radacina() + QStringLiteral("/real");
    ASSERT_TRUE(QDir().mkpath(real));
    // The folder has to go first, since QFile::link does not replace an existing path.
    ASSERT_TRUE(QDir(adoua).removeRecursively());
    ASSERT_TRUE(QFile::link(real, adoua));
    const QString sleep = QStringLiteral("/bin/sleep");
    // Two bundles with the wanted identifier, one of another version, and the system's own sleep,
    // which lies in no bundle.
    const QString executabile[] = {
        PacheteProba::archicad(prima, 27, sleep),
        PacheteProba::archicad(adoua + QStringLiteral("/GRAPHISOFT"), 27, sleep),
        PacheteProba::archicad(prima, 26, sleep),
        sleep,
    };
    QProcess procese[4];
    for (int i = 0; i < 4; ++i) {
        procese[i].start(executabile[i], {QStringLiteral("300")});
        // Waiting makes processId() valid for the expected list. If this fails, the QProcess
        // destructors kill those already started.
        ASSERT_TRUE(procese[i].waitForStarted()) << executabile[i].toStdString();
    }

    QList<Platforma::ProcesRulat> asteptate{
        {procese[0].processId(), prima + QStringLiteral("/Archicad 27.app")},
        {procese[1].processId(), adoua + QStringLiteral("/GRAPHISOFT/Archicad 27.app")},
    };
    // The result is expected in pid order, and pids need not grow in the order the processes were
    // started.
    std::sort(asteptate.begin(), asteptate.end(), [](const auto& x, const auto& y) { return x.pid < y.pid; });
    AplicatiiLinux a;
    EXPECT_EQ(a.procese(id27), asteptate);
    EXPECT_TRUE(a.procese(QStringLiteral("com.graphisoft.archicad25")).isEmpty());

    for (auto& p : procese) {
        p.kill();
        // Waiting for the exit reaps the process; without it the last check could still see one
        // that is ending.
        p.waitForFinished();
    }
    EXPECT_TRUE(a.procese(id27).isEmpty());
}

} // namespace
