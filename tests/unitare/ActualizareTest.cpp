// Versions compared, and app folders verified against their signed manifest: each way a
// folder can differ from what the publisher signed gives its own reason.
#include "App/Actualizare.h"
#include "Baza/Manifest.h"
#include "Baza/Setari.h"
#include "MediuProba.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks how Actualizare orders version strings and what exact reason it gives for refusing an app
// folder. Each signature case gets its own folder, which SetUp fills and signs; the case's
// `schimba` then alters it, and the verdict is compared with `motiv`. Two tests stand apart: one
// writes a folder's inventory as JSON and reads it back, the other checks the sentence that
// describes the running build.
struct CazVersiune {
    const char* a;
    const char* b;
    bool maiNoua;
};

class Versiuni : public ::testing::TestWithParam<CazVersiune> {};

TEST_P(Versiuni, MaiNoua) {
    EXPECT_EQ(Actualizare::maiNoua(QString::fromUtf8(GetParam().a), QString::fromUtf8(GetParam().b)),
              GetParam().maiNoua)
        << GetParam().a << " vs " << GetParam().b;
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, Versiuni,
    ::testing::Values(CazVersiune{"1.10", "1.9", true}, CazVersiune{"1.9", "1.10", false},
                      CazVersiune{"1.2", "1.2.0", false}, CazVersiune{"1.2.0", "1.2", false},
                      CazVersiune{"2", "1.9.9", true}, CazVersiune{"1.2.x", "1.2", false},
                      CazVersiune{"1.0", "1.0", false}, CazVersiune{"1..3", "1.2", true},
                      CazVersiune{"+2", "1", true}, CazVersiune{"-1", "0", false},
                      CazVersiune{"0.1", "-1.5", true}, CazVersiune{"99999999999999999999", "1", false},
                      CazVersiune{"", "0.0", false}, CazVersiune{"1.0.1", "1", true}));

// An app folder signed with this build's key, then changed by `schimba` (after signing).
struct CazSemnatura {
    // Becomes the test's name, so it must be unique in the table and hold just ASCII letters,
    // digits and underscores.
    const char* nume;
    std::function<void(const QString& dosar)> schimba;
    const char* motiv; // empty: accepted; "#": the refusal naming the team, then the status
};

class Semnatura : public ::testing::TestWithParam<CazSemnatura> {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp also keeps the test's body from running, so `schimba`
        // never meets a half-made folder.
        if (samantaActualizari().isEmpty())
            GTEST_SKIP() << "a publisher's key is configured: this build cannot sign";
        scrieFisier(app + QStringLiteral("/bin/kolvi-ai"), "program");
        // The x bit has to be set before signing, because the inventory records it; BitulXScos
        // clears it afterwards.
        ASSERT_EQ(::chmod(QFile::encodeName(app + QStringLiteral("/bin/kolvi-ai")).constData(), 0755), 0);
        scrieFisier(app + QStringLiteral("/lib/kolvi-ai/libkolvi-chat.so"), "biblioteca");
        scrieFisier(app + QStringLiteral("/share/iconita.png"), "png");
        // No file lies in this folder, so its loss shows only if the inventory lists folders too
        // (DosarGolSters).
        QDir().mkpath(app + QStringLiteral("/share/gol"));
        // The target is relative to lib/, where the link is, so it stays inside the app folder
        // wherever that folder sits.
        ASSERT_EQ(::symlink("kolvi-ai/libkolvi-chat.so",
                            QFile::encodeName(app + QStringLiteral("/lib/legatura.so")).constData()),
                  0);
        // Signing comes last: what is created after it counts as a change. An empty string means
        // it succeeded, and ManifestModificat looks for this version's text.
        ASSERT_EQ(Manifest::semneazaDosarul(app, QString::fromUtf8(Setari::idAplicatie),
                                            QStringLiteral("1.4.2"), samantaActualizari()),
                  QString());
    }

    // Must stay declared before `app`, whose initialiser calls it: members are initialised in the
    // order of declaration.
    MediuProba mediu;
    const QString app = mediu.radacina() + QStringLiteral("/Kolvi-ai");
};

TEST_P(Semnatura, MotivulExact) {
    // An ASSERT that fails inside `schimba` leaves just the lambda; the checks below still run.
    GetParam().schimba(app);
    const QString asteptat = QString::fromUtf8(GetParam().motiv);
    const auto motiv = Actualizare::semnaturaGresita(app);
    if (asteptat.isEmpty()) {
        EXPECT_EQ(motiv, std::nullopt) << motiv.value_or(QString()).toStdString();
    } else {
        // "#-2" is expanded to "semnatura nu e a echipei <team> (-2)". The team is asked for at
        // run time, so the table does not depend on the key this build uses.
        const QString complet = asteptat.startsWith(u'#')
                                    ? QStringLiteral("semnatura nu e a echipei ") + Actualizare::echipa() +
                                          QStringLiteral(" (") + asteptat.mid(1) + u')'
                                    : asteptat;
        // A folder accepted by mistake shows up in the failure as "(niciunul)".
        EXPECT_EQ(motiv.value_or(QStringLiteral("(niciunul)")), complet);
    }
}

// Re-signs the folder's current content with `samanta` and `id`.
void semneazaDinNou(const QString& app, const QByteArray& samanta, const QString& id) {
    // The manifest and the signature are made anew together, so they agree with the content and
    // only the key or the id can be wrong.
    ASSERT_EQ(Manifest::semneazaDosarul(app, id, QStringLiteral("1.4.2"), samanta), QString());
}

// Expected where the manifest's signature holds but the folder does not match the inventory.
const char* const gatekeeper = "Gatekeeper n-o accepta (nenotarizata)";
// Expected where there is no usable signature to check at all: a missing manifest or signature,
// one of the wrong length or not base64, or an app folder that is itself a link.
const char* const nesemnata = "nu e o aplicatie semnata";

// Apart from "Buna", each case breaks one thing, so its reason shows which check caught it. Status
// -1 covers both another key and an edited manifest, since in neither does the signature fit this
// build's key; -2 means that it fits but the id is another application's.
INSTANTIATE_TEST_SUITE_P(
    Tabel, Semnatura,
    ::testing::Values(
        CazSemnatura{"Buna", [](const QString&) {}, ""},
        CazSemnatura{"FaraManifest",
                     [](const QString& a) { QFile::remove(a + QStringLiteral("/semnatura/manifest.json")); },
                     nesemnata},
        CazSemnatura{"FaraSemnatura",
                     [](const QString& a) { QDir(a + QStringLiteral("/semnatura")).removeRecursively(); },
                     nesemnata},
        CazSemnatura{
            "SemnaturaScurta",
            [](const QString& a) { scrieFisier(a + QStringLiteral("/semnatura/manifest.sig"), "YWJj\n"); },
            nesemnata},
        CazSemnatura{
            "SemnaturaNuEBase64",
            [](const QString& a) { scrieFisier(a + QStringLiteral("/semnatura/manifest.sig"), "%%%\n"); },
            nesemnata},
        CazSemnatura{"AltaCheie",
                     [](const QString& a) {
                         semneazaDinNou(a, QByteArray(32, '\x07'), QString::fromUtf8(Setari::idAplicatie));
                     },
                     "#-1"},
        CazSemnatura{"AltId",
                     [](const QString& a) {
                         // The key is the right one here, so the signature holds and the id alone
                         // is refused.
                         semneazaDinNou(a, samantaActualizari(), QStringLiteral("altcineva.desktop"));
                     },
                     "#-2"},
        CazSemnatura{"ManifestModificat",
                     [](const QString& a) {
                         QFile f(a + QStringLiteral("/semnatura/manifest.json"));
                         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                         QByteArray m = f.readAll();
                         // Both versions have the same length, so writing from position 0 covers
                         // the old text exactly and leaves no tail; the file is not truncated.
                         m.replace("1.4.2", "9.4.2");
                         f.seek(0);
                         f.write(m);
                     },
                     "#-1"},
        CazSemnatura{"FisierAdaugat",
                     [](const QString& a) { scrieFisier(a + QStringLiteral("/bin/in-plus"), "x"); },
                     gatekeeper},
        CazSemnatura{"FisierLipsa",
                     [](const QString& a) { QFile::remove(a + QStringLiteral("/share/iconita.png")); },
                     gatekeeper},
        CazSemnatura{"FisierSchimbat",
                     [](const QString& a) { scrieFisier(a + QStringLiteral("/bin/kolvi-ai"), "altul"); },
                     gatekeeper},
        CazSemnatura{"BitulXScos",
                     [](const QString& a) {
                         ::chmod(QFile::encodeName(a + QStringLiteral("/bin/kolvi-ai")).constData(), 0644);
                     },
                     gatekeeper},
        CazSemnatura{"LegaturaSprePasswd",
                     [](const QString& a) {
                         // The entry is still a link with the same name; only its target differs,
                         // so the target has to be compared too.
                         const QByteArray l = QFile::encodeName(a + QStringLiteral("/lib/legatura.so"));
                         ::unlink(l.constData());
                         ::symlink("/etc/passwd", l.constData());
                     },
                     gatekeeper},
        CazSemnatura{"FisierInLocDeLegatura",
                     [](const QString& a) {
                         // This removes the link and not the library it points to. It has to come
                         // first, because QFile::copy does not overwrite. The path then reads the
                         // same bytes as before, and only the kind of entry has changed.
                         QFile::remove(a + QStringLiteral("/lib/legatura.so"));
                         QFile::copy(a + QStringLiteral("/lib/kolvi-ai/libkolvi-chat.so"),
                                     a + QStringLiteral("/lib/legatura.so"));
                     },
                     gatekeeper},
        CazSemnatura{"DosarGolSters", [](const QString& a) { QDir(a).rmdir(QStringLiteral("share/gol")); },
                     gatekeeper},
        CazSemnatura{"Fifo",
                     [](const QString& a) {
                         ::mkfifo(QFile::encodeName(a + QStringLiteral("/share/teava")).constData(), 0644);
                     },
                     gatekeeper},
        CazSemnatura{"DosarulEOLegaturaSpreUnulSemnat",
                     [](const QString& a) {
                         // Verified through the link, it would be installed as the link.
                         ASSERT_TRUE(QDir().rename(a, a + QStringLiteral(".real")));
                         // The relative target is looked up beside the link, which is where the
                         // rename has just put the real folder.
                         ASSERT_EQ(::symlink("Kolvi-ai.real", QFile::encodeName(a).constData()), 0);
                     },
                     nesemnata},
        CazSemnatura{"CevaInPlusLangaSemnatura",
                     [](const QString& a) { scrieFisier(a + QStringLiteral("/semnatura/altceva"), "x"); },
                     gatekeeper},
        CazSemnatura{
            "IntrareCuPuncte",
            [](const QString& a) {
                // A signed manifest that lists a path outside the folder never matches it.
                auto c =
                    Manifest::citeste(citesteText(a + QStringLiteral("/semnatura/manifest.json")).toUtf8());
                ASSERT_TRUE(c);
                c->inventar[QByteArrayLiteral("../in-afara")] = Manifest::Intrare{
                    .fel = Manifest::Intrare::Fisier, .sha256 = "00", .executabil = false, .tinta = {}};
                // The signature is made over the very bytes written to the file, so it holds, and
                // the refusal comes from the inventory and not from status -1.
                const QByteArray m = Manifest::json(*c);
                scrieFisier(a + QStringLiteral("/semnatura/manifest.json"), m);
                scrieFisier(a + QStringLiteral("/semnatura/manifest.sig"),
                            Manifest::semneaza(m, samantaActualizari()).toBase64() + '\n');
            },
            gatekeeper}),
    [](const auto& info) { return std::string(info.param.nume); });

TEST(Manifest_, InventarulSeCitesteInapoiIdentic) {
    MediuProba mediu;
    const QString d = mediu.radacina() + QStringLiteral("/app");
    scrieFisier(d + QStringLiteral("/ş ă/fişier \"ciudat\".txt"), "x");
    // A broken link must be listed with its target as written, which shows that it is not
    // followed.
    ASSERT_EQ(::symlink("../nicaieri", QFile::encodeName(d + QStringLiteral("/ş ă/rupta")).constData()), 0);
    const auto i = Manifest::inventar(d);
    ASSERT_TRUE(i);
    // The folder "ş ă", the file in it and the link; the root itself is not an entry.
    EXPECT_EQ(i->size(), 3u);
    const auto c = Manifest::citeste(Manifest::json({QStringLiteral("id"), QStringLiteral("1"), *i}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->inventar, *i);
    EXPECT_EQ(i->at(QByteArray("ş ă/rupta")).tinta, QByteArray("../nicaieri"));

    // Nothing is walked through a link, not even the folder itself.
    const QString legatura = mediu.radacina() + QStringLiteral("/legatura");
    ASSERT_EQ(::symlink("app", QFile::encodeName(legatura).constData()), 0);
    EXPECT_EQ(Manifest::inventar(legatura), std::nullopt);

    // A name that is not UTF-8 cannot be listed in a manifest.
    const int f = ::open((QFile::encodeName(d) + "/\xff\xfe").constData(), O_CREAT | O_WRONLY, 0644);
    // Had the file not been created, the inventory would still be readable and the last check
    // would fail for a misleading reason.
    ASSERT_GE(f, 0);
    ::close(f);
    EXPECT_EQ(Manifest::inventar(d), std::nullopt);
}

} // namespace

// Run from the build folder, on the system's Qt (its own app folder's case is checked on the
// packaged folder by packaging/verifica-dosar.sh).
TEST(Forma, CompilareaDeDezvoltareCuQtulSistemului) {
    const QString compilare = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    // The library's name is usually a link, so it is resolved first and the folder of the real
    // file is taken. The path is that of a Debian-style x86-64 system.
    const QString qtSistem =
        QFileInfo(QFileInfo(QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6")).canonicalFilePath())
            .path();
    // qVersion() is the version of the Qt loaded at run time, which can differ from the one
    // compiled against.
    EXPECT_EQ(Actualizare::forma(), QStringLiteral("compilare de dezvoltare (") + compilare +
                                        QStringLiteral("), Qt ") + QLatin1String(qVersion()) +
                                        QStringLiteral(" din ") + qtSistem);
}
