// The update check against the local service with the test clock: the catalog's entry, the
// download, the fingerprint, unpacking through the real archive backend, the signature over
// the app folder, and the schedule. Archives are made with zip -ry from folders signed with
// this build's throwaway key.
#include "App/Actualizare.h"
#include "Baza/Dosare.h"
#include "Baza/Manifest.h"
#include "Baza/Setari.h"
#include "CeasProba.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/ArhiveLinux.h"
#include "ProcesServiciu.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Each test here publishes an app folder to a local service process, lets one check run to its
// end, and judges the outcome by the service's request list, the log, the files on disk and the
// static fields of Actualizare. publica() builds, signs and zips the folder, and publicaOcteti()
// hands the bytes to the service under a version. Time moves by the shared test clock, so cache
// and schedule need no real waiting. The static fields outlive a test, so SetUp() must clear them
// before a check runs.
class Actualizare_ : public ::testing::Test {
public:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp() and the test body is not run; publica() signs with this
        // seed, so without it there is nothing to publish.
        if (samantaActualizari().isEmpty())
            GTEST_SKIP() << "a publisher's key is configured: this build cannot sign";
        ASSERT_TRUE(serviciu.porneste());
        // The service has to be running before this process is pointed at it, hence the order
        // after porneste().
        serviciu.indreaptaAcestProces();
        Platforma::instaleaza({.ceas = ceas, .arhive = std::make_shared<Platforma::Linux::ArhiveLinux>()});
        // A version left prepared by an earlier test in the same process would make verifica() do
        // nothing, as the end of VersiuneNouaVerificataEGataDePus shows.
        Actualizare::pregatita.reset();
        Actualizare::anunta = [this](const QString& v) { anunturi << v; };
        dosar = Dosare::sub(QStringLiteral("actualizare"));
        // A marker for the tests: it is still there when a check found nothing to fetch, and gone
        // once a newer version made the check clear the folder.
        scrieFisier(dosar + QStringLiteral("/vechi.txt"), "de la o verificare anterioara");
    }

    // Publishes version `versiune` of an app folder, signed for `versiuneSemnata`, changed
    // by `schimba` after signing; the archive holds `intrari` of the folder around it.
    void publica(const QString& versiune, const QString& versiuneSemnata = {},
                 const std::function<void(const QString&)>& schimba = {}, const QJsonObject& extra = {},
                 const QStringList& intrari = {QStringLiteral("Kolvi-ai")}) {
        // The folder is rebuilt from empty because a test may publish twice: zip would add to an
        // a.zip left from the first time, and files changed by `schimba` would stay.
        const QString radacina = mediu.radacina() + QStringLiteral("/pachet");
        QDir(radacina).removeRecursively();
        const QString app = radacina + QStringLiteral("/Kolvi-ai");
        scrieFisier(app + QStringLiteral("/bin/kolvi-ai"), "noul program");
        scrieFisier(app + QStringLiteral("/share/date"), "date");
        // Modes an archive may carry; only the owner's executable bit is signed.
        ::chmod(QFile::encodeName(app + QStringLiteral("/bin/kolvi-ai")).constData(), 04777);
        ::chmod(QFile::encodeName(app + QStringLiteral("/share/date")).constData(), 0666);
        ::chmod(QFile::encodeName(app + QStringLiteral("/share")).constData(), 0777);
        // A relative link inside the folder, made before signing like the rest of the tree; after
        // unpacking it must still be a link.
        ASSERT_EQ(::symlink("kolvi-ai", QFile::encodeName(app + QStringLiteral("/bin/legatura")).constData()),
                  0);
        // The signer answers with a text, and an empty one means success. An empty
        // `versiuneSemnata` stands for the published version; passing "1.0.0" with 9.1.0 gives a
        // properly signed folder of the wrong version.
        ASSERT_EQ(Manifest::semneazaDosarul(app, QString::fromUtf8(Setari::idAplicatie),
                                            versiuneSemnata.isEmpty() ? versiune : versiuneSemnata,
                                            samantaActualizari()),
                  QString());
        // Runs after signing and before zipping, so whatever it changes reaches the archive
        // without being covered by the signature.
        if (schimba)
            schimba(app);
        QProcess zip;
        zip.setWorkingDirectory(radacina);
        // -y stores links as links instead of the files they point to, and -r takes whole folders.
        // The working directory makes the entry names start at Kolvi-ai/ rather than at the root
        // of the disk.
        zip.start(QStringLiteral("zip"),
                  QStringList{QStringLiteral("-qry"), QStringLiteral("a.zip")} + intrari);
        // False also when zip could not be started, so a machine without the tool fails here and
        // not at a later expectation.
        ASSERT_TRUE(zip.waitForFinished());
        ASSERT_EQ(zip.exitCode(), 0);
        QFile f(radacina + QStringLiteral("/a.zip"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        publicaOcteti(versiune, f.readAll(), extra);
    }
    // `extra` is taken by value and filled in: the version and the archive overwrite keys of the
    // same name, while others, such as a sha256, go to the service as given. An empty answer from
    // the service fails the test.
    void publicaOcteti(const QString& versiune, const QByteArray& zip, QJsonObject extra = {}) {
        extra.insert(QStringLiteral("versiune"), versiune);
        extra.insert(QStringLiteral("zip_base64"), QString::fromLatin1(zip.toBase64()));
        ASSERT_FALSE(serviciu.control(QStringLiteral("aplicatie"), extra).isEmpty());
    }

    qsizetype descarcari() {
        qsizetype n = 0;
        // Adds a bool, so each request whose path starts with the download prefix counts as one;
        // requests for the catalog are left out.
        for (const auto& c : serviciu.cereri())
            n += c[QStringLiteral("cale")].toString().startsWith(QLatin1String("/desktop/aplicatie/"));
        return n;
    }

    // Runs the event loop until the coroutine is finished, so the expectations after it see the
    // final state.
    void verifica() { QCoro::waitFor(Actualizare::verifica()); }

    // Declared first and therefore destroyed last: the service and the clock are gone before the
    // test environment is.
    MediuProba mediu;
    ProcesServiciu serviciu;
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    QString dosar;
    QStringList anunturi;
};

// The catalog offers the version this build already has. The check must end before the folder is
// cleared and without a log line of its own.
TEST_F(Actualizare_, AceeasiVersiuneNuDescarcaSiNuAtingeDosarul) {
    publica(QString::fromUtf8(Setari::versiune));
    verifica();
    EXPECT_EQ(descarcari(), 0);
    EXPECT_TRUE(QFile::exists(dosar + QStringLiteral("/vechi.txt")));
    EXPECT_FALSE(jurnalScris().contains(QStringLiteral("actualizare:")));
}

TEST_F(Actualizare_, VersiuneNouaVerificataEGataDePus) {
    publica(QStringLiteral("9.1.0"));
    verifica();
    EXPECT_FALSE(QFile::exists(dosar + QStringLiteral("/vechi.txt")))
        << "cleared once a newer version is known";
    EXPECT_EQ(Actualizare::pregatita, dosar + QStringLiteral("/nou/Kolvi-ai"));
    EXPECT_EQ(Actualizare::versiunePregatita, QStringLiteral("9.1.0"));
    EXPECT_EQ(anunturi, QStringList{QStringLiteral("9.1.0")});
    const QString jurnal = jurnalScris();
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] actualizare: descarc 9.1.0\n")));
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] actualizare: 9.1.0 verificata, gata de pus\n")));
    EXPECT_TRUE(QFileInfo(dosar + QStringLiteral("/nou/Kolvi-ai/bin/legatura")).isSymLink());
    // The program's modes, not the archive's: nobody else may write, nothing is setuid.
    for (const auto& [cale, mod] :
         {std::pair{"/nou/Kolvi-ai/bin/kolvi-ai", 0755u}, std::pair{"/nou/Kolvi-ai/share/date", 0644u},
          std::pair{"/nou/Kolvi-ai/share", 0755u}}) {
        // lstat looks at the entry itself, so a link in its place would not pass on the strength
        // of its target.
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(dosar + QLatin1String(cale)).constData(), &st), 0);
        // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison. The program
        // went into the archive as 04777 and must come out as 0755; with 0777 as the mask a
        // surviving setuid bit would go unseen.
        EXPECT_EQ(st.st_mode & 07777, mod) << cale;
    }

    // Prepared: later checks do nothing.
    verifica();
    // Still one download and one announcement after two checks.
    EXPECT_EQ(descarcari(), 1);
    EXPECT_EQ(anunturi.size(), 1);
}

struct CazRefuz {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* nume;
    // Gets the running fixture, because a case may need publica() or publicaOcteti(); this is why
    // the fixture's members are public.
    std::function<void(Actualizare_&)> publica;
    // The log text after "actualizare: ", without the line break.
    const char* linie;
    bool nouRamane; // the unpack folder is left (nothing was unpacked, or unpacking failed)
};

// Adds the parameter to the existing fixture, so SetUp() and the helpers are the same as in the
// plain tests.
class ActualizareRefuzata : public Actualizare_, public ::testing::WithParamInterface<CazRefuz> {};

TEST_P(ActualizareRefuzata, LiniaExactaSiNimicPregatit) {
    GetParam().publica(*this);
    verifica();
    EXPECT_EQ(Actualizare::pregatita, std::nullopt);
    EXPECT_TRUE(anunturi.isEmpty());
    const QString jurnal = jurnalScris();
    // The prefix and the line break are part of the comparison, so a longer line that merely
    // contains the expected text does not match.
    EXPECT_TRUE(
        jurnal.contains(QStringLiteral("] actualizare: ") + QString::fromUtf8(GetParam().linie) + u'\n'))
        << jurnal.toStdString();
    // Checked in one direction: where `nouRamane` is true, the test makes no claim about the
    // folder.
    if (!GetParam().nouRamane) {
        EXPECT_FALSE(QFileInfo::exists(dosar + QStringLiteral("/nou")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, ActualizareRefuzata,
    ::testing::Values(
        CazRefuz{
            "AmprentaGresita",
            [](Actualizare_& t) {
                // The archive is a good one; the sha256 sent along with its entry is not its own,
                // so the refusal comes before unpacking.
                t.publica(QStringLiteral("9.1.0"), {}, {}, {{QStringLiteral("sha256"), QString(64, u'0')}});
            },
            "amprenta gresita, arhiva stearsa", true},
        CazRefuz{"NuEZip", [](Actualizare_& t) { t.publicaOcteti(QStringLiteral("9.1.0"), "nu e o arhiva"); },
                 "arhiva nu s-a desfacut", true},
        CazRefuz{"Nesemnata",
                 [](Actualizare_& t) {
                     t.publica(QStringLiteral("9.1.0"), {}, [](const QString& a) {
                         QDir(a + QStringLiteral("/semnatura")).removeRecursively();
                     });
                 },
                 "REFUZATA, nu e o aplicatie semnata", false},
        CazRefuz{"FisierAdaugat",
                 [](Actualizare_& t) {
                     // The signature itself stays intact here; the folder holds one file more than
                     // what was signed.
                     t.publica(QStringLiteral("9.1.0"), {}, [](const QString& a) {
                         scrieFisier(a + QStringLiteral("/bin/strecurat"), "x");
                     });
                 },
                 "REFUZATA, Gatekeeper n-o accepta (nenotarizata)", false},
        // A link as the top folder, to a genuine signed copy elsewhere in the archive: what is
        // verified must be what is installed.
        CazRefuz{"DosarulDeSusEOLegatura",
                 [](Actualizare_& t) {
                     t.publica(QStringLiteral("9.1.0"), {},
                               [](const QString& a) {
                                   const QString x = QFileInfo(a).path() + QStringLiteral("/x");
                                   QDir().mkpath(x);
                                   // The signed folder moves to x/Kolvi-ai unchanged and a link
                                   // takes its old place. The link's target is relative to its own
                                   // folder, so it resolves both here and after unpacking.
                                   ASSERT_TRUE(QDir().rename(a, x + QStringLiteral("/Kolvi-ai")));
                                   ASSERT_EQ(::symlink("x/Kolvi-ai", QFile::encodeName(a).constData()), 0);
                               },
                               {}, {QStringLiteral("Kolvi-ai"), QStringLiteral("x")});
                 },
                 "REFUZATA, Gatekeeper n-o accepta (nenotarizata)", false},
        CazRefuz{"CevaLangaDosar",
                 [](Actualizare_& t) {
                     t.publica(QStringLiteral("9.1.0"), {},
                               [](const QString& a) {
                                   // The name starts with a dot, so a folder listing that leaves
                                   // out hidden entries, as QDir's does by default, would not show
                                   // it beside Kolvi-ai.
                                   scrieFisier(QFileInfo(a).path() + QStringLiteral("/.x"), "x");
                               },
                               {}, {QStringLiteral("Kolvi-ai"), QStringLiteral(".x")});
                 },
                 "REFUZATA, Gatekeeper n-o accepta (nenotarizata)", false},
        CazRefuz{"VersiuneSemnataAlta",
                 [](Actualizare_& t) { t.publica(QStringLiteral("9.1.0"), QStringLiteral("1.0.0")); },
                 "REFUZATA, versiunea semnata (1.0.0) nu e cea din catalog (9.1.0)", false}),
    [](const auto& info) { return std::string(info.param.nume); });

// The line of another key names this build's team.
TEST_F(Actualizare_, AltaCheieNumesteEchipa) {
    // Signs the folder a second time with another seed, for the same app and version, so the key
    // is what differs.
    publica(QStringLiteral("9.1.0"), {}, [](const QString& a) {
        Manifest::semneazaDosarul(a, QString::fromUtf8(Setari::idAplicatie), QStringLiteral("9.1.0"),
                                  QByteArray(32, '\x05'));
    });
    verifica();
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] actualizare: REFUZATA, semnatura nu e a echipei ") +
                                       Actualizare::echipa() + QStringLiteral(" (-1)\n")));
}

class VersiuneOstila : public Actualizare_, public ::testing::WithParamInterface<const char*> {};

// The body "x" is no archive, but it does not matter: a version that cannot be used must stop the
// check before the download and before the folder is cleared.
TEST_P(VersiuneOstila, ConteazaCaLipsa) {
    publicaOcteti(QString::fromUtf8(GetParam()), "x");
    verifica();
    EXPECT_EQ(descarcari(), 0);
    EXPECT_TRUE(QFile::exists(dosar + QStringLiteral("/vechi.txt")));
}

// A version goes into a file name (Kolvi-ai-9.1.0.zip) and into log lines, so parts such as "../"
// or a line break in it must not get that far.
INSTANTIATE_TEST_SUITE_P(Tabel, VersiuneOstila,
                         ::testing::Values("9/../../x", "..", "9.0\n1", "9.0\x7f", ""));

// A version whose swap failed is left alone until the program starts again.
TEST_F(Actualizare_, VersiuneaNepusaNuSeMaiIncearca) {
    publica(QStringLiteral("9.1.0"));
    Actualizare::versiuneEsuata = QStringLiteral("9.1.0");
    verifica();
    // Cleared before the expectations, since the field is static and would make later tests skip
    // 9.1.0.
    Actualizare::versiuneEsuata.clear();
    EXPECT_EQ(descarcari(), 0);
    EXPECT_TRUE(QFile::exists(dosar + QStringLiteral("/vechi.txt")));
    EXPECT_EQ(Actualizare::pregatita, std::nullopt);
}

TEST_F(Actualizare_, AmprentaGresitaSeDescarcaDinNouLaUrmatoareaVerificare) {
    publica(QStringLiteral("9.1.0"), {}, {}, {{QStringLiteral("sha256"), QString(64, u'0')}});
    verifica();
    // The refused archive is deleted, so the next check has to fetch it again instead of finding
    // the same bad file.
    EXPECT_FALSE(QFile::exists(dosar + QStringLiteral("/Kolvi-ai-9.1.0.zip")));
    publica(QStringLiteral("9.1.0"));
    ceas->avanseaza(601s); // past the catalog's cache
    verifica();
    EXPECT_EQ(descarcari(), 2);
    EXPECT_EQ(Actualizare::versiunePregatita, QStringLiteral("9.1.0"));
}

// 60 s, then every 6 h; a prepared version installs at the tick only with the window hidden.
class ProgramActualizari : public Actualizare_, public ::testing::WithParamInterface<bool> {};

TEST_P(ProgramActualizari, PrimaDupaUnMinutApoiLaSaseOre) {
    const bool vizibila = GetParam();
    publica(QStringLiteral("9.1.0"));
    auto bucla = Actualizare::programeaza([vizibila] { return vizibila; });
    // The first sleep is already recorded when programeaza() returns; no time has passed and no
    // check has run.
    EXPECT_EQ(ceas->somnuri(), (std::vector<std::chrono::milliseconds>{60s}));
    ceas->avanseaza(60s);
    // The second sleep begins after the check is over, so its appearance tells that the results
    // can be read. The 15000 ms are real time, as the download and unpacking are real work.
    ASSERT_TRUE(asteaptaPana([&] { return ceas->somnuri().size() == 2; }, 15000));
    EXPECT_EQ(ceas->somnuri()[1], std::chrono::milliseconds(std::chrono::hours(6)));
    EXPECT_EQ(Actualizare::versiunePregatita, QStringLiteral("9.1.0"));
    // This test program is no app folder: installing stops with that line, after its "pun".
    const QString jurnal = jurnalScris();
    // One comparison serves both parameters: the line must be there with the window hidden and
    // absent with it visible.
    EXPECT_EQ(jurnal.contains(QStringLiteral("] actualizare: pun 9.1.0 (in zona de notificare)\n")), !vizibila);
    EXPECT_EQ(jurnal.contains(
                  QStringLiteral("] EROARE actualizare.instaleaza: programul nu ruleaza dintr-un dosar")),
              !vizibila);
    // Must come before the wait: the loop is asleep for 6 hours of a clock that nobody moves any
    // more, so without the stop the wait would not end.
    Actualizare::opreste();
    QCoro::waitFor(std::move(bucla));
}

INSTANTIATE_TEST_SUITE_P(Fereastra, ProgramActualizari, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Vizibila" : "Ascunsa"); });

// Unlike programeaza(), porneste() first looks at where the program runs from. This test program
// is in no signed app folder, so no sleep is scheduled and nothing is requested.
TEST_F(Actualizare_, OpritaCandProgramulNuRuleazaDintrUnDosarDeAplicatie) {
    publica(QStringLiteral("9.1.0"));
    Actualizare::porneste([] { return false; });
    EXPECT_TRUE(ceas->somnuri().empty());
    EXPECT_TRUE(jurnalScris().contains(
        QStringLiteral("] actualizare: oprita, programul nu ruleaza dintr-un dosar de aplicatie semnat (")));
    EXPECT_TRUE(serviciu.cereri().isEmpty());
}

} // namespace
