// Installing the Archicad add-on from the local service's catalog and its real ZIPs.
#include "Cad/AddOnuri.h"
#include "AplicatiiFalse.h"
#include "Baza/Jurnal.h"
#include "CeasProba.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/ArhiveLinux.h"
#include "ProcesServiciu.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The real archive work, with an administrator step that records the command and runs it
// as the current user (after `inainte`, which lifts what kept the user from writing).
class ArhiveCuAdministratorDeProba final : public Platforma::Arhive {
public:
    bool dezarhiveaza(const QString& zip, const QString& dosar) override {
        return real.dezarhiveaza(zip, dosar);
    }
    bool copiaza(const QString& s, const QString& d) override { return real.copiaza(s, d); }
    // An empty optional means success. The command is recorded before anything else, so `comenzi`
    // also holds the commands that were refused.
    std::optional<Platforma::EsecAdministrator> caAdministrator(const QString& comanda) override {
        comenzi.append(comanda);
        // Set by a test to play a refused prompt: the command is not run and `inainte` is not
        // called.
        if (refuza)
            return refuza;
        if (inainte)
            inainte();
        // The command goes through a real shell, so wrong quoting of a path shows up as files in
        // the wrong place and not just as different text.
        const int cod = AddOnuri::ruleaza(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), comanda});
        if (cod == 0)
            return std::nullopt;
        return Platforma::EsecAdministrator{cod};
    }
    Platforma::Linux::ArhiveLinux real;
    // Empty at the end of a test means that no administrator was asked for.
    QStringList comenzi;
    std::optional<Platforma::EsecAdministrator> refuza;
    std::function<void()> inainte;
};

class AddOnuri_ : public ::testing::Test {
protected:
    // The service must run before this process is pointed at it. The platform shares the clock,
    // the archive double and the application list with the test, which can therefore still change
    // them after this.
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        serviciu.indreaptaAcestProces();
        Platforma::instaleaza({.ceas = ceas, .arhive = arhive, .aplicatii = aplicatii});
        // Also creates `dosarApp`, the parent in which the add-on folder has to be made.
        QDir().mkpath(aplicatie());
    }

    // Built from `dosarApp` at each call, as destinatie() is: a test that changes the folder moves
    // both, and has to create the new one itself.
    QString aplicatie() const { return dosarApp + QStringLiteral("/Archicad 27.app"); }
    QString destinatie() const { return dosarApp + QStringLiteral("/Add-Ons/KOLVI/KOLVI.bundle"); }

    // The year changes the name and the package id but not the path, so archicad(28) and
    // archicad(26) describe other programs in the same folder.
    ProgramCad archicad(int an = 27) const {
        return {.fel = QStringLiteral("archicad"),
                .an = an,
                .nume = QStringLiteral("Archicad %1").arg(an),
                .aplicatie = aplicatie(),
                .idPachet = QStringLiteral("com.graphisoft.archicad%1").arg(an)};
    }

    std::pair<bool, QString> instaleaza(const ProgramCad& p) {
        return QCoro::waitFor(AddOnuri::instaleaza(p));
    }

    // Compares the whole path, so a request with anything added to it is not counted.
    qsizetype cereriPe(const QString& cale) {
        qsizetype n = 0;
        for (const auto& c : serviciu.cereri())
            n += c[QStringLiteral("cale")].toString() == cale;
        return n;
    }

    // The published package for Linux and Archicad 27: (cale, sha256).
    std::pair<QString, QString> pachetLinux27() {
        // Reads the catalog straight from the service rather than through AddOnuri, so the add-on
        // code's own cached copy is not touched.
        const QJsonObject c =
            QJsonDocument::fromJson(serviciu.get(QStringLiteral("/desktop/catalog.json")).corp).object();
        for (const auto& p :
             c[QStringLiteral("programe")][QStringLiteral("archicad")][QStringLiteral("pachete")].toArray())
            if (p[QStringLiteral("platforma")].toString() == QStringLiteral("linux") &&
                p[QStringLiteral("an")].toInt() == 27)
                return {p[QStringLiteral("cale")].toString(), p[QStringLiteral("sha256")].toString()};
        // A pair of empty strings when the catalog has no such package; a caller can tell by the
        // empty path.
        return {};
    }

    // Replaces the service's catalog with one that holds just these packages. Call pachetLinux27()
    // before it, since afterwards that would read the replacement.
    void catalogCu(const QJsonArray& pachete) {
        const QJsonObject c{
            {QStringLiteral("programe"),
             QJsonObject{{QStringLiteral("archicad"), QJsonObject{{QStringLiteral("pachete"), pachete}}}}}};
        ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/desktop/catalog.json")},
                                     {QStringLiteral("status"), 200},
                                     {QStringLiteral("corp"), QString::fromUtf8(QJsonDocument(c).toJson())},
                                     {QStringLiteral("de"), -1}}));
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    std::shared_ptr<ArhiveCuAdministratorDeProba> arhive = std::make_shared<ArhiveCuAdministratorDeProba>();
    std::shared_ptr<AplicatiiFalse> aplicatii = std::make_shared<AplicatiiFalse>();
    // Uses `mediu` in its initializer, so it has to stay declared after it.
    QString dosarApp = mediu.radacina() + QStringLiteral("/Apps/GRAPHISOFT");
};

const QString succes = QStringLiteral(
    "KOLVI e instalat pentru Archicad 27. La pornire, Archicad îl încarcă singur (Options › KOLVI).");

// Both refusals are decided on this machine: the first from the kind of program, the second from a
// running process with the program's package id. Hence no request at all, not even for the
// catalog.
TEST_F(AddOnuri_, RefuzuriFaraTrafic) {
    ProgramCad autocad{.fel = QStringLiteral("autocad"), .an = 2025, .nume = QStringLiteral("AutoCAD 2025")};
    EXPECT_EQ(instaleaza(autocad),
              std::pair(false, QStringLiteral("Pentru AutoCAD 2025 nu există add-on Kolvi-ai pe Linux.")));
    aplicatii->proceseDupaId.insert(QStringLiteral("com.graphisoft.archicad27"), {{41, std::nullopt}});
    EXPECT_EQ(instaleaza(archicad()),
              std::pair(false, QStringLiteral(
                                   "Închide întâi Archicad 27, apoi cere din nou instalarea add-on-ului.")));
    EXPECT_TRUE(serviciu.cereri().isEmpty());
}

TEST_F(AddOnuri_, InstaleazaFaraParolaCandSePoateScrieSiCitesteCatalogulODataLa600s) {
    // The current user can write in the test folder, so the bundle is copied directly and
    // `comenzi` stays empty.
    EXPECT_EQ(instaleaza(archicad()), std::pair(true, succes));
    EXPECT_TRUE(QFileInfo::exists(destinatie() + QStringLiteral("/Contents/Info.plist")));
    EXPECT_TRUE(arhive->comenzi.isEmpty());
    const QString text = jurnalScris();
    EXPECT_TRUE(text.contains(
        QStringLiteral("] addon: descarcat si verificat KOLVI-archicad-27-linux.zip pentru Archicad 27\n")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("] addon: KOLVI.bundle pus in ") + dosarApp +
                              QStringLiteral("/Add-Ons/KOLVI\n")));

    EXPECT_EQ(instaleaza(archicad()), std::pair(true, succes)); // replaces the earlier bundle
    // Two installations and one request: the second used the catalog kept from the first.
    EXPECT_EQ(cereriPe(QStringLiteral("/desktop/catalog.json")), 1);
    // Exactly 600 s is already too old: a catalog is used while its age is below that, and the
    // third installation asks again.
    ceas->avanseaza(600s);
    EXPECT_EQ(instaleaza(archicad()), std::pair(true, succes));
    EXPECT_EQ(cereriPe(QStringLiteral("/desktop/catalog.json")), 2);
}

// The order of the entries matters: the first two must each be passed over, one for its platform
// and one for its missing sha256. The third is accepted although its year is text and its digest
// is in capitals.
TEST_F(AddOnuri_, AlegePrimulPachetPotrivit) {
    const auto [cale, sha] = pachetLinux27();
    ASSERT_FALSE(cale.isEmpty());
    catalogCu({QJsonObject{{QStringLiteral("platforma"), QStringLiteral("windows")},
                           {QStringLiteral("an"), 27},
                           {QStringLiteral("cale"), QStringLiteral("/nu/exista.zip")},
                           {QStringLiteral("sha256"), sha}},
               QJsonObject{{QStringLiteral("platforma"), QStringLiteral("linux")},
                           {QStringLiteral("an"), 27},
                           {QStringLiteral("cale"), QStringLiteral("/fara/amprenta.zip")}},
               QJsonObject{{QStringLiteral("platforma"), QStringLiteral("linux")},
                           {QStringLiteral("an"), QStringLiteral("27")},
                           {QStringLiteral("cale"), cale},
                           {QStringLiteral("sha256"), sha.toUpper()}}});
    EXPECT_EQ(instaleaza(archicad()), std::pair(true, succes));
    // All the entries are for 27, so another year finds nothing.
    EXPECT_EQ(
        instaleaza(archicad(28)),
        std::pair(false, QStringLiteral("Pentru Archicad 28 pe Linux nu e încă publicat un add-on Kolvi-ai.")));
}

TEST_F(AddOnuri_, UnPachetStricatEsteRefuzatSiSters) {
    // Asked before the catalog is replaced, because the path of the real package is still needed.
    const auto [cale, sha] = pachetLinux27();
    catalogCu({QJsonObject{{QStringLiteral("platforma"), QStringLiteral("linux")},
                           {QStringLiteral("an"), 27},
                           {QStringLiteral("cale"), cale},
                           {QStringLiteral("sha256"), QString(64, u'0')}}});
    // The download itself succeeds; it is the comparison with the catalog's sha256 that refuses
    // the file, before anything is unpacked.
    EXPECT_EQ(instaleaza(archicad()),
              std::pair(false, QStringLiteral("Pachetul descărcat nu e cel publicat de Kolvi-ai (amprenta nu "
                                              "se potrivește). Nu l-am instalat.")));
    EXPECT_FALSE(
        QFileInfo::exists(mediu.date() + QStringLiteral("/Kolvi-ai/pachete/KOLVI-archicad-27-linux.zip")));
    // The last line of the log, so nothing was attempted after the mismatch.
    EXPECT_TRUE(
        jurnalScris().endsWith(QStringLiteral("] addon: amprenta gresita la KOLVI-archicad-27-linux.zip\n")));
    EXPECT_FALSE(QFileInfo::exists(destinatie()));
}

TEST_F(AddOnuri_, UnPachetFaraBundleNuTreceNiciCuUnBundleVechiDespachetat) {
    // The catalog below gives the true digest of these bytes, so the package gets past the
    // fingerprint and fails at unpacking.
    const QByteArray corp = "nu e o arhiva zip";
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/desktop/pachete/gol.zip")},
                                 {QStringLiteral("status"), 200},
                                 {QStringLiteral("corp"), QString::fromUtf8(corp)},
                                 {QStringLiteral("de"), -1}}));
    catalogCu({QJsonObject{
        {QStringLiteral("platforma"), QStringLiteral("linux")},
        {QStringLiteral("an"), 27},
        {QStringLiteral("cale"), QStringLiteral("/desktop/pachete/gol.zip")},
        {QStringLiteral("sha256"),
         QString::fromLatin1(QCryptographicHash::hash(corp, QCryptographicHash::Sha256).toHex())}}});
    // A bundle left from an earlier unpacking, in the folder used for Archicad 27. If it were not
    // cleared first, a search for KOLVI.bundle would find it and install the old one.
    QDir().mkpath(mediu.date() + QStringLiteral("/Kolvi-ai/pachete/archicad-27/vechi/KOLVI.bundle"));
    EXPECT_EQ(instaleaza(archicad()), std::pair(false, QStringLiteral("Pachetul nu conține KOLVI.bundle.")));
    EXPECT_FALSE(QFileInfo::exists(destinatie()));
}

// The second attempt gives a different message from the first, which shows that a failed catalog
// is not kept: it is asked for again without the clock being moved.
TEST_F(AddOnuri_, CatalogulIndisponibil) {
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/desktop/catalog.json")},
                                 {QStringLiteral("status"), 503},
                                 {QStringLiteral("de"), 1}}));
    EXPECT_EQ(instaleaza(archicad()),
              std::pair(false, QStringLiteral("Catalogul add-on-urilor nu e disponibil acum (503).")));
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/desktop/catalog.json")},
                                 {QStringLiteral("deconectare"), true},
                                 {QStringLiteral("de"), -1}}));
    EXPECT_EQ(instaleaza(archicad()), std::pair(false, QStringLiteral("Nu ajung la kolvi-ai.example.")));
}

// A JSON array is a valid answer but holds no programs, so it is treated as a catalog without
// packages and not as an error.
TEST_F(AddOnuri_, UnCatalogCareNuEObiectSePastreazaCaObiectGol) {
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/desktop/catalog.json")},
                                 {QStringLiteral("status"), 200},
                                 {QStringLiteral("corp"), QStringLiteral("[1, 2]")},
                                 {QStringLiteral("de"), 1}}));
    const auto lipsa =
        std::pair(false, QStringLiteral("Pentru Archicad 27 pe Linux nu e încă publicat un add-on Kolvi-ai."));
    EXPECT_EQ(instaleaza(archicad()), lipsa);
    EXPECT_EQ(instaleaza(archicad()), lipsa) << "the empty catalog is kept for 600 s like any other";
    // One request for two installations, although the second got the same refusal.
    EXPECT_EQ(cereriPe(QStringLiteral("/desktop/catalog.json")), 1);
}

class CaleDinCatalog : public AddOnuri_, public ::testing::WithParamInterface<const char*> {};

// Nothing is asked of another host: the download address stays on the site.
TEST_P(CaleDinCatalog, CareNuEPeSiteDaUnRefuzFaraTrafic) {
    const QString cale = QString::fromUtf8(GetParam()).arg(serviciu.baza().port());
    // The digest is present, so the entry is not skipped for lacking one, and the path is what
    // decides the outcome.
    catalogCu({QJsonObject{{QStringLiteral("platforma"), QStringLiteral("linux")},
                           {QStringLiteral("an"), 27},
                           {QStringLiteral("cale"), cale},
                           {QStringLiteral("sha256"), QStringLiteral("ab")}}});
    EXPECT_EQ(
        instaleaza(archicad()),
        std::pair(false, QStringLiteral("Pachetul nu s-a descărcat: adresa lui din catalog nu e validă.")));
    // The catalog is still requested; what must not appear is a request for the package.
    for (const auto& c : serviciu.cereri())
        EXPECT_FALSE(c[QStringLiteral("cale")].toString().endsWith(QStringLiteral(".zip")));
}

// These paths go wrong once they are joined to the site's address. The last would name the real
// package but for its missing leading slash, and "/desktop/.." names no file to save.
INSTANTIATE_TEST_SUITE_P(Tabel, CaleDinCatalog,
                         ::testing::Values("/desktop/..",
                                           // the site's host becomes a user name: 127.0.0.2 is asked
                                           "@127.0.0.2:%1/desktop/pachete/KOLVI-archicad-27-linux.zip",
                                           ":%1@127.0.0.2:%1/desktop/pachete/KOLVI-archicad-27-linux.zip",
                                           "0.2:%1/desktop/pachete/KOLVI-archicad-27-linux.zip",
                                           "desktop/pachete/KOLVI-archicad-27-linux.zip"));

TEST_F(AddOnuri_, FaraDreptDeScriereTreceLaAdministratorCuCaileCitate) {
    // The name holds a space, single and double quotes and a backslash, characters that a shell
    // would otherwise interpret.
    dosarApp = mediu.radacina() + QStringLiteral("/Apps/Dosar 'ciudat' \"x\" \\y");
    // SetUp() made the folder under the earlier name, so the new one is still missing.
    QDir().mkpath(aplicatie());
    // A file where Add-Ons should be: the current user cannot make the folder.
    const QString blocaj = dosarApp + QStringLiteral("/Add-Ons");
    // Opening creates the file, and the temporary QFile closes it at the end of the statement.
    ASSERT_TRUE(QFile(blocaj).open(QIODevice::WriteOnly));
    // Runs just before the recorded command, so the direct attempt meets the obstacle and the
    // administrator's mkdir does not.
    arhive->inainte = [&] { QFile::remove(blocaj); };
    EXPECT_EQ(instaleaza(archicad()), std::pair(true, succes));
    ASSERT_EQ(arhive->comenzi.size(), 1);
    // Inside single quotes a shell takes everything literally except the single quote. That one is
    // written as '\'': the quoting ends, an escaped quote follows, and the quoting starts again.
    // So 'ciudat' becomes '\''ciudat'\'', while "x" and \y stay as they are.
    EXPECT_TRUE(arhive->comenzi[0].startsWith(
        QStringLiteral("/bin/mkdir -p '") + mediu.radacina() +
        QStringLiteral("/Apps/Dosar '\\''ciudat'\\'' \"x\" \\y/Add-Ons/KOLVI' && /bin/rm -rf '")))
        << arhive->comenzi[0].toStdString();
    // The shell ran the command, so a file at this exact path shows that the quoting gave back the
    // original name.
    EXPECT_TRUE(QFileInfo::exists(destinatie() + QStringLiteral("/Contents/Info.plist")));
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] addon: fara drept de scriere in ") + dosarApp +
                                       QStringLiteral("/Add-Ons/KOLVI, cer administratorul\n")));
}

TEST_F(AddOnuri_, ParolaRefuzata) {
    // The same obstacle as above, but it stays in place: with `refuza` set, no command runs and
    // `inainte` is not used.
    ASSERT_TRUE(QFile(dosarApp + QStringLiteral("/Add-Ons")).open(QIODevice::WriteOnly));
    // With its error number, and without one (the prompt did not start, or died by a signal).
    for (const auto& [esec, numar] : {std::pair(Platforma::EsecAdministrator{126}, "126"),
                                      std::pair(Platforma::EsecAdministrator{}, "?")}) {
        arhive->refuza = esec;
        // The user reads the same text in both cases; the error number goes to the log alone, as
        // "126" or as "?" when there is none.
        EXPECT_EQ(instaleaza(archicad()),
                  std::pair(false, QStringLiteral("Fără parola de administrator nu pot pune add-on-ul în "
                                                  "dosarul lui Archicad 27.")));
        EXPECT_TRUE(jurnalScris().endsWith(
            QStringLiteral("] addon: administratorul a refuzat sau copierea a picat (") +
            QLatin1String(numar) + QStringLiteral(")\n")))
            << jurnalScris().toStdString();
    }
}

// A tool that cannot be started gives -1, which no exit status can be, so it is not confused with
// a tool that ran and failed, like the 3 here.
TEST(Ruleaza, StareaDeIesireSauMinusUnu) {
    EXPECT_EQ(AddOnuri::ruleaza(QStringLiteral("/nu/exista/unealta"), {}), -1);
    EXPECT_EQ(AddOnuri::ruleaza(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}),
              3);
    EXPECT_EQ(AddOnuri::ruleaza(QStringLiteral("/bin/true"), {}), 0);
}

// ---- hostile archives ----

struct Intrare {
    QByteArray cale;
    // The default lets an entry be written with its path alone, as the 100,001 empty files below
    // are.
    QByteArray continut{};
    // Empty means a regular file; otherwise `continut` is not written.
    QByteArray legatura{}; // a symbolic link to this target
};

// Writes the archive with libarchive and takes each name as it is given, so a test can make
// entries such as "../rau" or an absolute path. Returns `cale`, so that the call can stand where
// the path is needed.
QString zip(const QString& cale, const QList<Intrare>& intrari) {
    // The deleter frees the writer at the end of the function, after the explicit close.
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(a.get());
    archive_write_open_filename(a.get(), QFile::encodeName(cale).constData());
    for (const Intrare& i : intrari) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, i.cale.constData());
        if (!i.legatura.isEmpty()) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, i.legatura.constData());
            archive_entry_set_perm(e, 0777);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            // The size belongs to the entry's header, so it has to be set before
            // archive_write_header().
            archive_entry_set_size(e, i.continut.size());
        }
        archive_write_header(a.get(), e);
        // A link keeps its target in the entry and gets no data from here.
        if (i.legatura.isEmpty())
            archive_write_data(a.get(), i.continut.constData(), size_t(i.continut.size()));
        archive_entry_free(e);
    }
    // Closing writes the zip's central directory at the end of the file; the archive must be
    // complete before the caller opens it.
    archive_write_close(a.get());
    return cale;
}

struct CazOstil {
    const char* nume;
    QList<Intrare> intrari;
};

// Unpacks directly with the Linux backend, so these cases need neither the service nor the
// catalog.
class ArhivaOstila : public ::testing::TestWithParam<CazOstil> {};

TEST_P(ArhivaOstila, EsteRefuzataIntreagaSiNuScrieNimicAfara) {
    MediuProba mediu;
    // The target lies two folders below the root, so that an entry that climbs out would land
    // inside the test environment: "../rau" at /a/b/rau, and "KOLVI.bundle/../../../rau" at
    // /a/rau.
    const QString dosar = mediu.radacina() + QStringLiteral("/a/b/despachetat");
    const QString arhiva = zip(mediu.radacina() + QStringLiteral("/ostil.zip"), GetParam().intrari);
    Platforma::Linux::ArhiveLinux arhive;
    EXPECT_FALSE(arhive.dezarhiveaza(arhiva, dosar));
    // The good entry that stands before the bad one must not remain either; the folder may exist,
    // but without content.
    EXPECT_TRUE(QDir(dosar).isEmpty() || !QFileInfo::exists(dosar));
    EXPECT_FALSE(QFileInfo::exists(mediu.radacina() + QStringLiteral("/a/rau")));
    EXPECT_FALSE(QFileInfo::exists(mediu.radacina() + QStringLiteral("/a/b/rau")));
    // The absolute entry would land outside the test environment, so it is looked for at its own
    // path.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/kolvi-rau-absolut")));
}

// In LegaturaInAfara the link climbs from /a/b/despachetat to /a, and the second entry would write
// through it to /a/rau. In LegaturaAbsoluta nothing is written through the link: its target alone
// is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Tabel, ArhivaOstila,
    ::testing::Values(CazOstil{"PuncteDuble", {{"KOLVI.bundle/ok", "x"}, {"../rau", "x"}}},
                      CazOstil{"PuncteDubleAdanci", {{"KOLVI.bundle/../../../rau", "x"}}},
                      CazOstil{"CaleAbsoluta", {{"/tmp/kolvi-rau-absolut", "x"}}},
                      CazOstil{"LegaturaInAfara", {{"legatura", {}, "../../"}, {"legatura/rau", "x"}}},
                      CazOstil{"LegaturaAbsoluta", {{"legatura", {}, "/tmp"}, {"KOLVI.bundle/ok", "x"}}}),
    [](const auto& info) { return std::string(info.param.nume); });

// The administrator step through a stand-in for pkexec at a given absolute path: what it
// reports when the prompt cannot start, dies by a signal, refuses, or runs the command.
struct CazAdministrator {
    const char* nume;
    const char* pkexec; // the stand-in's script; null: no such program
    const char* comanda;
    // An empty optional is success. A failure without a number means there was no exit status to
    // report, which is different from a failure with one.
    std::optional<Platforma::EsecAdministrator> rezultat;
};

class Administrator : public ::testing::TestWithParam<CazAdministrator> {};

TEST_P(Administrator, NumarulEroriiNumaiCandExista) {
    MediuProba mediu;
    // Where the script is null no file is created, and this path leads to nothing that could be
    // started.
    QString pkexec = mediu.radacina() + QStringLiteral("/pkexec");
    if (GetParam().pkexec) {
        QFile f(pkexec);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!/bin/sh\n") + GetParam().pkexec + '\n');
        // Closed before it is run: the text has to be on disk, and Linux refuses to execute a file
        // that is open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Platforma::Linux::ArhiveLinux arhive(pkexec);
    EXPECT_EQ(arhive.caAdministrator(QString::fromUtf8(GetParam().comanda)), GetParam().rezultat);
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, Administrator,
    ::testing::Values(
        CazAdministrator{"NuPorneste", nullptr, "true", Platforma::EsecAdministrator{}},
        CazAdministrator{"MoareDinSemnal", "kill -KILL $$", "true", Platforma::EsecAdministrator{}},
        CazAdministrator{"Refuzat", "exit 126", "true", Platforma::EsecAdministrator{126}},
        CazAdministrator{"ComandaPica", "exec \"$@\"", "exit 3", Platforma::EsecAdministrator{3}},
        CazAdministrator{"Reusit", "exec \"$@\"", "true", std::nullopt}),
    [](const auto& info) { return std::string(info.param.nume); });

// Bombs, made when the test runs: too deep (the copy of such a tree used to overflow the
// stack), too many entries, too many bytes for the archive's size.
struct CazBomba {
    const char* nume;
    // A plain function pointer, to which lambdas without captures convert; the table holds the
    // function and not the entries.
    QList<Intrare> (*intrari)();
};

class ArhivaBomba : public ::testing::TestWithParam<CazBomba> {};

TEST_P(ArhivaBomba, EsteRefuzataSiNuRamaneNimicDespachetat) {
    MediuProba mediu;
    const QString dosar = mediu.radacina() + QStringLiteral("/despachetat");
    const QString arhiva = zip(mediu.radacina() + QStringLiteral("/bomba.zip"), GetParam().intrari());
    Platforma::Linux::ArhiveLinux arhive;
    EXPECT_FALSE(arhive.dezarhiveaza(arhiva, dosar));
    // An empty folder may stay behind; any content in it is a failure.
    EXPECT_FALSE(QFileInfo::exists(dosar) && !QDir(dosar).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, ArhivaBomba,
    ::testing::Values(CazBomba{"OMieDeDosare",
                               [] {
                                   QByteArray cale;
                                   // A path of 2001 characters (1000 times "a/" and the "f"),
                                   // still below Linux's limit of 4096 for a path, so the depth
                                   // has to be what refuses it.
                                   for (int i = 0; i < 1000; ++i)
                                       cale += "a/";
                                   return QList<Intrare>{{cale + "f", "x"}};
                               }},
                      CazBomba{"Adanca65",
                               [] {
                                   QByteArray cale;
                                   for (int i = 0; i < 65; ++i)
                                       cale += "a/";
                                   // The ordinary entry comes first, so a refusal at the second
                                   // must also undo what was already unpacked. The deep path has
                                   // 66 parts: 65 folders and the file.
                                   return QList<Intrare>{{"KOLVI.bundle/ok", "x"}, {cale + "f", "x"}};
                               }},
                      CazBomba{"OSutaDeMiiSiUnu",
                               [] {
                                   QList<Intrare> intrari;
                                   // Runs from 0 to 100,000 inclusive, which gives 100,001
                                   // entries. They have no content, so their number is the one
                                   // thing out of the ordinary.
                                   for (int i = 0; i <= 100'000; ++i)
                                       intrari.append({"KOLVI.bundle/f" + QByteArray::number(i)});
                                   return intrari;
                               }},
                      CazBomba{"ZeroCompresat",
                               [] {
                                   // 64 << 20 is 67,108,864 zero bytes, which deflate to a very
                                   // small part of that. It is one shallow file among two entries,
                                   // so neither depth nor count explains the refusal.
                                   return QList<Intrare>{{"KOLVI.bundle/ok", "x"},
                                                         {"KOLVI.bundle/zero", QByteArray(64 << 20, '\0')}};
                               }}),
    [](const auto& info) { return std::string(info.param.nume); });

// The bounds leave a real bundle alone: 64 levels deep is still fine.
TEST(ArhivaBuna, SaizeciSiPatruDeNiveluriTrec) {
    MediuProba mediu;
    QByteArray cale = "KOLVI.bundle/";
    // From 1 to 62, so 62 times "a/": with KOLVI.bundle before them and the file "f" after them,
    // the path has 64 parts.
    for (int i = 1; i < 63; ++i)
        cale += "a/";
    const QString arhiva = zip(mediu.radacina() + QStringLiteral("/adanca.zip"), {{cale + "f", "x"}});
    Platforma::Linux::ArhiveLinux arhive;
    EXPECT_TRUE(arhive.dezarhiveaza(arhiva, mediu.radacina() + QStringLiteral("/despachetat")));
}

// A linked folder above the destination (/home on image-based systems, a linked ~/.local) is
// the user's, not the archive's: the archive still unpacks there.
TEST(ArhivaBuna, SeDespacheteazaSubUnDosarLegat) {
    MediuProba mediu;
    const QString real = mediu.radacina() + QStringLiteral("/date-reale");
    ASSERT_TRUE(QDir().mkpath(real));
    const QString legat = mediu.radacina() + QStringLiteral("/date");
    // The link's target is relative, so "date" leads to "date-reale" beside it.
    ASSERT_EQ(::symlink("date-reale", QFile::encodeName(legat).constData()), 0);
    const QString arhiva = zip(mediu.radacina() + QStringLiteral("/a.zip"), {{"KOLVI.bundle/f", "x"}});
    Platforma::Linux::ArhiveLinux arhive;
    // Neither "pachete" nor "nou" exists yet: unpacking has to create both below the linked
    // folder.
    EXPECT_TRUE(arhive.dezarhiveaza(arhiva, legat + QStringLiteral("/pachete/nou")));
    // Read through the real folder, to show that the file went where the link leads and that the
    // link was not replaced by a folder.
    EXPECT_EQ(citesteText(real + QStringLiteral("/pachete/nou/KOLVI.bundle/f")), QStringLiteral("x"));
}

TEST(ArhivaBuna, BundleulAdancSiLegaturileDinauntruRaman) {
    MediuProba mediu;
    const QString dosar = mediu.radacina() + QStringLiteral("/despachetat");
    // The bundle lies two folders down, and Curent points to a file beside it. A link that stays
    // inside the unpacked tree is allowed, unlike the ones in ArhivaOstila.
    const QString arhiva = zip(mediu.radacina() + QStringLiteral("/bun.zip"),
                               {{"KOLVI-27/Add-On/KOLVI.bundle/Contents/Info.plist", "<plist/>"},
                                {"KOLVI-27/Add-On/KOLVI.bundle/Contents/Curent", {}, "Info.plist"}});
    Platforma::Linux::ArhiveLinux arhive;
    ASSERT_TRUE(arhive.dezarhiveaza(arhiva, dosar));
    const QString bundle = dosar + QStringLiteral("/KOLVI-27/Add-On/KOLVI.bundle");
    EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/Curent")).isSymLink());
    // The copy keeps the structure, the link and the modes.
    QFile::setPermissions(bundle + QStringLiteral("/Contents/Info.plist"),
                          QFile::ReadOwner | QFile::ExeOwner);
    const QString copie = mediu.radacina() + QStringLiteral("/KOLVI.bundle");
    ASSERT_TRUE(arhive.copiaza(bundle, copie));
    // symLinkTarget() gives an absolute path, so this tells whether the copied link leads to the
    // copy's own Info.plist or back to the one in the unpacked folder.
    EXPECT_EQ(QFileInfo(copie + QStringLiteral("/Contents/Curent")).symLinkTarget(),
              copie + QStringLiteral("/Contents/Info.plist"));
    // Qt's permission flags are hexadecimal: 0x0700 covers reading, writing and executing for the
    // current user. The executable bit set above makes the mode differ from that of an ordinary
    // new file.
    EXPECT_EQ(QFile::permissions(copie + QStringLiteral("/Contents/Info.plist")) & 0x0700,
              QFile::permissions(bundle + QStringLiteral("/Contents/Info.plist")) & 0x0700);
    EXPECT_EQ(citesteText(copie + QStringLiteral("/Contents/Info.plist")), QStringLiteral("<plist/>"));
}

} // namespace

// ---- what a package holds, and one installation at a time ----

class PachetServit : public AddOnuri_ {
protected:
    // Serves an archive of `intrari` as the Linux package of Archicad 27.
    void publica(const QList<Intrare>& intrari) {
        QFile f(zip(mediu.radacina() + QStringLiteral("/publicat.zip"), intrari));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray corp = f.readAll();
        // The archive goes to the service as base64, because its raw bytes could not be carried in
        // a JSON string.
        ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/desktop/pachete/servit.zip")},
                                     {QStringLiteral("status"), 200},
                                     {QStringLiteral("corp_base64"), QString::fromLatin1(corp.toBase64())},
                                     {QStringLiteral("tip"), QStringLiteral("application/zip")},
                                     {QStringLiteral("de"), -1}}));
        // The digest is computed from the very bytes served, so the package passes the fingerprint
        // check and the test reaches its content.
        catalogCu({QJsonObject{
            {QStringLiteral("platforma"), QStringLiteral("linux")},
            {QStringLiteral("an"), 27},
            {QStringLiteral("cale"), QStringLiteral("/desktop/pachete/servit.zip")},
            {QStringLiteral("sha256"),
             QString::fromLatin1(QCryptographicHash::hash(corp, QCryptographicHash::Sha256).toHex())}}});
    }
    // The folder where an installation for Archicad 27 unpacks its package.
    QString despachetat() const { return mediu.date() + QStringLiteral("/Kolvi-ai/pachete/archicad-27"); }
};

struct CazPachet {
    const char* nume;
    QList<Intrare> intrari;
};

class PachetFaraBundle : public PachetServit, public ::testing::WithParamInterface<CazPachet> {};

// The digest is right in each case, so the refusal comes from what is inside. Even the hostile
// archive is reported to the user as a package without the bundle.
TEST_P(PachetFaraBundle, EsteRefuzatSiNuLasaNimicDespachetat) {
    publica(GetParam().intrari);
    EXPECT_EQ(instaleaza(archicad()), std::pair(false, QStringLiteral("Pachetul nu conține KOLVI.bundle.")));
    EXPECT_FALSE(QFileInfo::exists(destinatie()));
    // The whole folder must be gone, including what was unpacked before the refusal.
    EXPECT_FALSE(QFileInfo::exists(despachetat()));
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, PachetFaraBundle,
    ::testing::Values(
        // The bundle is a folder: a file or a link of its name is not it.
        CazPachet{"UnFisierCuNumeleBundleului", {{"KOLVI-27/KOLVI.bundle", "nu sunt un dosar"}}},
        CazPachet{"OLegaturaCuNumeleBundleului",
                  {{"KOLVI-27/Contents/Info.plist", "<plist/>"}, {"KOLVI-27/KOLVI.bundle", {}, "Contents"}}},
        // Refused whole after part of it was unpacked.
        CazPachet{"OArhivaOstila", {{"KOLVI.bundle/Contents/Info.plist", "<plist/>"}, {"../rau", "x"}}}),
    [](const auto& info) { return std::string(info.param.nume); });

TEST_F(AddOnuri_, OSinguraInstalareOdataPentruAcelasiProgram) {
    // The catalog answers late, so the first installation is still under way.
    ASSERT_TRUE(serviciu.defect({{QStringLiteral("cale"), QStringLiteral("/desktop/catalog.json")},
                                 {QStringLiteral("intarziere_ms"), 300},
                                 {QStringLiteral("de"), 1}}));
    // The call runs up to its first wait and then returns, so the installation is already marked
    // as under way before the next call. The task is kept in order to wait for it below.
    auto prima = AddOnuri::instaleaza(archicad());
    const auto deja = [](int an) {
        return std::pair(false,
                         QStringLiteral("Add-on-ul Kolvi-ai pentru Archicad %1 se instalează deja; cere din "
                                        "nou după ce se termină.")
                             .arg(an));
    };
    EXPECT_EQ(instaleaza(archicad()), deja(27));
    // Compared by what it must not be: the result for 26 depends on the catalog, and here it
    // matters only that the one for 27 does not block it.
    EXPECT_NE(instaleaza(archicad(26)), deja(26)) << "another program is not held up";
    // The refused second call did not disturb the first, which completes as usual.
    EXPECT_EQ(QCoro::waitFor(prima), std::pair(true, succes));
    // The mark is lifted when an installation ends, so the same program can be installed again.
    EXPECT_EQ(instaleaza(archicad()), std::pair(true, succes));
    EXPECT_EQ(arhive->comenzi.size(), 0);
}
