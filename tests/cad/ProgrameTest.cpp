// Detection of the installed CAD programs, their add-on and their processes, against
// bundles built on disk and read through the Linux backend.
#include "Cad/Programe.h"
#include "Afisare.h"
#include "AplicatiiFalse.h"
#include "PacheteProba.h"
#include "Platforma/Platforma.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Keeps the order of the list, so that tests can compare the sorting as well as the content.
QStringList iduri(const QList<ProgramCad>& programe) {
    QStringList r;
    for (const auto& p : programe)
        r.append(p.id());
    return r;
}

using DetectiePrograme = RadaciniProba;

TEST(ProgramCadId, EsteFelulUrmatDeAn) {
    EXPECT_EQ((ProgramCad{.fel = QStringLiteral("archicad"), .an = 27}).id(), QStringLiteral("archicad27"));
    EXPECT_EQ((ProgramCad{.fel = QStringLiteral("autocad"), .an = 2025}).id(), QStringLiteral("autocad2025"));
}

TEST_F(DetectiePrograme, ArchicadAreToateCampurile) {
    PacheteProba::archicad(prima, 27);
    const ProgramCad asteptat{
        .fel = QStringLiteral("archicad"),
        .an = 27,
        .nume = QStringLiteral("Archicad 27"),
        .aplicatie = prima + QStringLiteral("/Archicad 27.app"),
        .idPachet = QStringLiteral("com.graphisoft.archicad27"),
        .suportat = true,
        .addonGasit = false,
        .unde = QString(),
    };
    // Whole records are compared, so a change in any compared field shows up here, including the
    // defaults for a missing add-on.
    EXPECT_EQ(Programe::gaseste(), QList{asteptat});
}

// Several copies of one version give one record; the one under the first root wins,
// else the first the platform lists.
TEST_F(DetectiePrograme, DinMaiMulteCopiiAlegeUna) {
    struct Caz {
        QStringList copii; // folders holding "Archicad 27.app", in order of creation
        QString aleasa;
    };
    const QString p = prima, d = adoua;
    // The first root wins even when its copy is created last or lies deeper, as in the fourth
    // case. In the third case "b" is created before "a" and "a" is still chosen, so the choice
    // follows the platform's listing and not the order of creation.
    const std::vector<Caz> cazuri{
        {{d, p}, p},
        {{d}, d},
        {{d + QStringLiteral("/b"), d + QStringLiteral("/a")}, d + QStringLiteral("/a")},
        {{d, p + QStringLiteral("/GRAPHISOFT/Archicad 27")}, p + QStringLiteral("/GRAPHISOFT/Archicad 27")},
    };
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.copii.join(QLatin1Char(',')).toStdString());
        // Each case starts from empty roots. removeRecursively also succeeds on a folder that is
        // already gone, and building a bundle creates the folders again.
        ASSERT_TRUE(QDir(prima).removeRecursively() && QDir(adoua).removeRecursively());
        for (const auto& dosar : caz.copii)
            PacheteProba::archicad(dosar, 27);
        const auto programe = Programe::gaseste();
        ASSERT_EQ(programe.size(), 1);
        EXPECT_EQ(programe[0].aplicatie, caz.aleasa + QStringLiteral("/Archicad 27.app"));
    }
}

TEST_F(DetectiePrograme, DoarVersiunile24Pana32SuntListateSiDoar25Pana30SuntSuportate) {
    // Eleven versions are built, oldest first. 23 and 33 must be missing from the result, while
    // 24, 31 and 32 are listed but marked as unsupported, and the newest comes first.
    for (int an = 23; an <= 33; ++an)
        PacheteProba::archicad(prima, an);
    const QList<QPair<int, bool>> asteptate{{32, false}, {31, false}, {30, true}, {29, true}, {28, true},
                                            {27, true},  {26, true},  {25, true}, {24, false}};
    QList<QPair<int, bool>> gasite;
    for (const auto& p : Programe::gaseste())
        gasite.append({p.an, p.suportat});
    EXPECT_EQ(gasite, asteptate);
}

TEST_F(DetectiePrograme, ArchicadInainteaAutocadCelMaiNouIntai) {
    // The bundles are created in mixed order, so the expected grouping and the falling years can
    // come only from sorting.
    PacheteProba::autocad(prima, 2024);
    PacheteProba::archicad(prima, 26);
    PacheteProba::autocad(prima, 2025);
    PacheteProba::archicad(prima, 27);
    EXPECT_EQ(iduri(Programe::gaseste()),
              (QStringList{QStringLiteral("archicad27"), QStringLiteral("archicad26"),
                           QStringLiteral("autocad2025"), QStringLiteral("autocad2024")}));
}

TEST_F(DetectiePrograme, AutocadDinDosarulAutodeskAlPrimeiRadacini) {
    PacheteProba::autocad(prima, 2025);
    // The year differs from the one in the first root, so if this copy counted it would show up as
    // a second record and not be merged away.
    PacheteProba::autocad(adoua, 2024); // only the first root's Autodesk folder counts
    // AutoCAD gets no add-on search, even with one beside it.
    PacheteProba::addon(prima + QStringLiteral("/Autodesk/AutoCAD 2025/Add-Ons/KOLVI/KOLVI.bundle"));
    const ProgramCad asteptat{
        .fel = QStringLiteral("autocad"),
        .an = 2025,
        .nume = QStringLiteral("AutoCAD 2025"),
        .aplicatie = prima + QStringLiteral("/Autodesk/AutoCAD 2025/AutoCAD 2025.app"),
        .idPachet = QStringLiteral("com.autodesk.AutoCAD2025"),
        .suportat = false,
        .addonGasit = false,
        .unde = QString(),
    };
    EXPECT_EQ(Programe::gaseste(), QList{asteptat});
}

TEST_F(DetectiePrograme, DosareleAutodeskCeNuSuntUnAutocad) {
    struct Caz {
        QString dosar;
        std::optional<PacheteProba::Pachet> pachet; // "<dosar>/<dosar>.app", none: the folder alone
        // The year expected in the record; without a value, the folder must give no program at
        // all.
        std::optional<int> an;
    };
    // The identifier carries no year, so the year in the results has to come from the folder's
    // name.
    const PacheteProba::Pachet bun{.idPachet = QStringLiteral("com.autodesk.AutoCAD")};
    // The name must start with exactly "AutoCAD " and go on with a numeric year, which rules out
    // the LT, lower-case and "20x5" folders. The last three cases reuse the good name of the first
    // and fail on the bundle alone: none there, no identifier, or an unreadable property list.
    const std::vector<Caz> cazuri{
        {QStringLiteral("AutoCAD 2025"), bun, 2025},
        {QStringLiteral("AutoCAD 2026 Beta"), bun, 2026},
        {QStringLiteral("AutoCAD 20251"), bun, 2025}, // at most four characters make the year
        {QStringLiteral("AutoCAD LT 2025"), bun, std::nullopt},
        {QStringLiteral("autocad 2025"), bun, std::nullopt},
        {QStringLiteral("AutoCAD 20x5"), bun, std::nullopt},
        {QStringLiteral("AutoCAD 2025"), std::nullopt, std::nullopt},
        {QStringLiteral("AutoCAD 2025"), PacheteProba::Pachet{}, std::nullopt},
        {QStringLiteral("AutoCAD 2025"),
         PacheteProba::Pachet{.idPachet = QStringLiteral("x"), .forma = PacheteProba::Forma::Stricat},
         std::nullopt},
    };
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.dosar.toStdString() + (caz.pachet ? "" : " (no .app)"));
        ASSERT_TRUE(QDir(prima).removeRecursively());
        const QString dosar = prima + QStringLiteral("/Autodesk/") + caz.dosar;
        QDir().mkpath(dosar);
        // The bundle takes the folder's full name, so "AutoCAD 2026 Beta" holds "AutoCAD 2026
        // Beta.app".
        if (caz.pachet)
            PacheteProba::creeaza(dosar + QLatin1Char('/') + caz.dosar + QStringLiteral(".app"), *caz.pachet);
        const auto programe = Programe::gaseste();
        if (caz.an) {
            ASSERT_EQ(programe.size(), 1);
            EXPECT_EQ(programe[0].an, *caz.an);
            // The displayed name is built from the year and not copied from the folder: "AutoCAD
            // 2026 Beta" is shown as "AutoCAD 2026".
            EXPECT_EQ(programe[0].nume, QStringLiteral("AutoCAD ") + QString::number(*caz.an));
        } else {
            // Reading the first element is fine here, because the message is evaluated only when
            // the expectation fails, and then the list has at least one entry.
            EXPECT_TRUE(programe.isEmpty()) << ::testing::PrintToString(programe[0]);
        }
    }
}

TEST_F(DetectiePrograme, FaraDosarAutodeskDoarArchicad) {
    PacheteProba::archicad(prima, 27);
    // Guards the premise of the test: the fixture makes the roots but no Autodesk folder in them.
    ASSERT_FALSE(QFileInfo::exists(prima + QStringLiteral("/Autodesk")));
    EXPECT_EQ(iduri(Programe::gaseste()), QStringList{QStringLiteral("archicad27")});
}

TEST_F(DetectiePrograme, NimicInstalat) {
    // Both roots exist but are empty, which must give an empty list.
    EXPECT_TRUE(Programe::gaseste().isEmpty());
}

TEST_F(DetectiePrograme, AddonulLangaAplicatieInainteaCeluiDinDocumente) {
    // The two places searched: beside the application, under Add-Ons/KOLVI, and in a folder under
    // Documents whose name carries the version.
    const QString langa = prima + QStringLiteral("/Add-Ons/KOLVI/KOLVI.bundle");
    const QString inDocumente = documente + QStringLiteral("/KOLVI-Archicad-27/KOLVI.bundle");
    struct Caz {
        QStringList addonuri;
        QString unde;
    };
    // With both present, the one beside the application wins. The last case leaves out the KOLVI
    // folder between Add-Ons and the bundle, and that path is not accepted.
    const std::vector<Caz> cazuri{
        {{langa, inDocumente}, langa},
        {{inDocumente}, inDocumente},
        {{}, QString()},
        {{documente + QStringLiteral("/KOLVI-Archicad-26/KOLVI.bundle")}, QString()}, // another version's
        {{prima + QStringLiteral("/Add-Ons/KOLVI.bundle")}, QString()},
    };
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.addonuri.join(QLatin1Char(',')).toStdString());
        ASSERT_TRUE(QDir(prima).removeRecursively() && QDir(documente).removeRecursively());
        PacheteProba::archicad(prima, 27);
        for (const auto& a : caz.addonuri)
            PacheteProba::addon(a);
        const auto programe = Programe::gaseste();
        ASSERT_EQ(programe.size(), 1);
        // The flag and the path must agree: a found add-on has a path and a missing one has an
        // empty path.
        EXPECT_EQ(programe[0].addonGasit, !caz.unde.isEmpty());
        EXPECT_EQ(programe[0].unde, caz.unde);
    }
}

TEST_F(DetectiePrograme, AddonulPoateFiUnFisierSiSeCautaIarLaCerere) {
    // The application lies one folder below the second root, so the add-on is expected beside the
    // application and not directly under the root.
    PacheteProba::archicad(adoua + QStringLiteral("/GRAPHISOFT"), 26);
    const QString langa = adoua + QStringLiteral("/GRAPHISOFT/Add-Ons/KOLVI/KOLVI.bundle");
    auto programe = Programe::gaseste();
    ASSERT_EQ(programe.size(), 1);
    EXPECT_FALSE(programe[0].addonGasit);

    QDir().mkpath(QFileInfo(langa).path());
    // A plain file is created where the other tests make a folder; its presence at the path is
    // enough.
    QFile f(langa);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The search updates the existing record in place, so a change on disk is picked up without
    // running detection again.
    Programe::cautaAddon(programe[0]);
    EXPECT_TRUE(programe[0].addonGasit);
    EXPECT_EQ(programe[0].unde, langa);

    ASSERT_TRUE(QFile::remove(langa));
    // After the add-on is removed, the same call must clear both the flag and the old path.
    Programe::cautaAddon(programe[0]);
    EXPECT_FALSE(programe[0].addonGasit);
    EXPECT_EQ(programe[0].unde, QString());
}

TEST_F(DetectiePrograme, AutocadNuAreNiciodataAddon) {
    // The record starts with add-on details already filled in, so the test shows that the search
    // clears them and does not merely leave them alone. Bundles stand in both searched places to
    // tempt it.
    ProgramCad p{.fel = QStringLiteral("autocad"),
                 .an = 2025,
                 .aplicatie = prima + QStringLiteral("/Autodesk/AutoCAD 2025/AutoCAD 2025.app"),
                 .addonGasit = true,
                 .unde = QStringLiteral("/x")};
    PacheteProba::addon(prima + QStringLiteral("/Autodesk/AutoCAD 2025/Add-Ons/KOLVI/KOLVI.bundle"));
    PacheteProba::addon(documente + QStringLiteral("/KOLVI-Archicad-2025/KOLVI.bundle"));
    Programe::cautaAddon(p);
    EXPECT_FALSE(p.addonGasit);
    EXPECT_EQ(p.unde, QString());
}

// Two copies of Archicad 27 run at once: each record sees only its own process.
TEST_F(DetectiePrograme, ProceseleCopiilorSeDeosebescDupaLoc) {
    QProcess din[2];
    const QString copii[2] = {prima + QStringLiteral("/Archicad 27.app"),
                              adoua + QStringLiteral("/Archicad 27.app")};
    // The copy in the second root is started first, so the order of starting is the reverse of the
    // order of preference. Each bundle gets its own copy of /bin/sleep, which makes the
    // executable's path tell the two processes apart.
    for (int i : {1, 0}) {
        const QString exe =
            PacheteProba::archicad(QFileInfo(copii[i]).path(), 27, QStringLiteral("/bin/sleep"));
        din[i].start(exe, {QStringLiteral("300")});
        ASSERT_TRUE(din[i].waitForStarted()) << din[i].errorString().toStdString();
    }
    // The expected entries pair each process id with the bundle folder, not with the path of the
    // executable inside it.
    const Platforma::ProcesRulat rulate[2] = {{din[0].processId(), copii[0]}, {din[1].processId(), copii[1]}};

    const auto programe = Programe::gaseste();
    ASSERT_EQ(programe.size(), 1);
    EXPECT_EQ(Programe::procese(programe[0]), QList{rulate[0]});

    // The other copy, as a record of its own, has the other process.
    ProgramCad altul = programe[0];
    // Only the path changes; the identifier stays the same, so it is the location alone that
    // separates the two results.
    altul.aplicatie = copii[1];
    EXPECT_EQ(Programe::procese(altul), QList{rulate[1]});

    for (auto& p : din) {
        p.kill();
        // Waiting also collects the ended child. Without it the process could still be in the
        // system's table when the last check looks.
        p.waitForFinished();
    }
    EXPECT_TRUE(Programe::procese(programe[0]).isEmpty());
}

// The choice among copies as such, with the platform's order set by the test: the first
// under the main application folder, else the platform's first.
TEST(CopiaAleasa, ArePrioritateDosarulPrincipalDeAplicatii) {
    struct Caz {
        QStringList copii;
        QString aleasa;
    };
    // In the first case two copies lie under /Applications and the one listed earlier wins, even
    // though a copy in Downloads comes before both. In the second none does, so the first listed
    // is taken. In the third, "/ApplicationsVechi" merely begins with the same letters and must
    // not count as inside the folder.
    const std::vector<Caz> cazuri{
        {{QStringLiteral("/Users/a/Downloads/Archicad 27.app"),
          QStringLiteral("/Applications/Archicad 27.app"),
          QStringLiteral("/Applications/GRAPHISOFT/Archicad 27/Archicad 27.app")},
         QStringLiteral("/Applications/Archicad 27.app")},
        {{QStringLiteral("/Users/b/Archicad 27.app"), QStringLiteral("/Users/a/Archicad 27.app")},
         QStringLiteral("/Users/b/Archicad 27.app")},
        {{QStringLiteral("/Users/a/Archicad 27.app"), QStringLiteral("/ApplicationsVechi/Archicad 27.app")},
         QStringLiteral("/Users/a/Archicad 27.app")},
    };
    auto aplicatii = std::make_shared<AplicatiiFalse>();
    Platforma::instaleaza({.aplicatii = aplicatii});
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.copii.join(QLatin1Char(',')).toStdString());
        // The installed service is the same object, so changing its table is enough for the next
        // case and nothing has to be installed again.
        aplicatii->pacheteDupaId[QStringLiteral("com.graphisoft.archicad27")] = caz.copii;
        const auto programe = Programe::gaseste();
        ASSERT_EQ(programe.size(), 1);
        EXPECT_EQ(programe[0].aplicatie, caz.aleasa);
    }
    // There is no fixture here to undo the installation, so the test clears the services itself.
    Platforma::instaleaza({});
}

// The location rule itself: paths compared once standardised, processes of unknown
// location kept, the platform's order kept.
TEST(ProceseProgram, PastreazaCopiaSaSiProceseleFaraLoc) {
    auto aplicatii = std::make_shared<AplicatiiFalse>();
    const QString id = QStringLiteral("com.graphisoft.archicad27");
    // Process 3 belongs to another copy and 2 reports a folder inside the bundle, so both are left
    // out. 5 and 4 reach the right bundle once "..", "." and the trailing slash are resolved, and
    // 7 is kept because its location is unknown.
    aplicatii->proceseDupaId[id] = {
        {9, QStringLiteral("/Applications/Archicad 27.app")},
        {3, QStringLiteral("/Users/a/Downloads/Archicad 27.app")},
        {7, std::nullopt},
        {5, QStringLiteral("/Applications/GRAPHISOFT/../Archicad 27.app/")},
        {4, QStringLiteral("/Applications/./Archicad 27.app")},
        {2, QStringLiteral("/Applications/Archicad 27.app/Contents")},
    };
    Platforma::instaleaza({.aplicatii = aplicatii});
    // The record's own path has a doubled slash, so both sides of the comparison have to be
    // standardised and not just those of the processes.
    const ProgramCad program{.fel = QStringLiteral("archicad"),
                             .an = 27,
                             .aplicatie = QStringLiteral("/Applications//Archicad 27.app"),
                             .idPachet = id};
    QList<qint64> pids;
    for (const auto& p : Programe::procese(program))
        pids.append(p.pid);
    // The ids are neither rising nor falling, so sorting them would not pass for keeping the
    // platform's order.
    EXPECT_EQ(pids, (QList<qint64>{9, 7, 5, 4}));
    Platforma::instaleaza({});
}

TEST(ProceseProgram, FaraServiciulDeAplicatiiNuGasesteNimic) {
    // With no application service installed, both calls must return empty lists and not reach
    // through a missing service.
    Platforma::instaleaza({});
    EXPECT_TRUE(Programe::gaseste().isEmpty());
    EXPECT_TRUE(Programe::procese({.fel = QStringLiteral("archicad"), .an = 27}).isEmpty());
}

} // namespace
