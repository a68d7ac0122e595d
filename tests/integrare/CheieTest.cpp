// The secure store against the session's real Secret Service (gnome-keyring).
#include "Baza/Cheie.h"
#include "Baza/Jurnal.h"
#include "Falsuri.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Spelled out as a literal so that the comparison with Cheie::numeAddon() further down fails if
// the computed name ever changes. Another program finds the add-on key by exactly this string.
const QString numeAddon = QStringLiteral("KOLVI/kolvi-ai.example");

// Feeds `intrare` to secret-tool and returns its standard output followed by its standard error.
// Neither the exit code nor a timeout is reported, so a failed run shows up only as text that does
// not match what the caller expects.
QString secretTool(const QStringList& argumente, const QByteArray& intrare = {}) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"), argumente);
    p.write(intrare);
    // `store` reads the secret from standard input up to its end, so without this close it would
    // sit there until the ten seconds ran out.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Reads through Cheie and not through secret-tool, so it sees what the program itself would use,
// remembered value included. That makes it the right condition to poll after another program
// changes the item.
std::optional<QString> jeton() {
    return Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
}

// What another program of the session does to the device token.
void altProgramScrie(const QByteArray& secret) {
    // The service and account attributes are the ones Cheie reads by, so this replaces the
    // program's own item. The secret travels on standard input, not among the arguments.
    secretTool({QStringLiteral("store"), QStringLiteral("--label=alt program"), QStringLiteral("service"),
                Cheie::serviciuDispozitiv, QStringLiteral("account"), Cheie::contDispozitiv},
               secret);
}

void altProgramSterge() {
    secretTool({QStringLiteral("clear"), QStringLiteral("service"), Cheie::serviciuDispozitiv,
                QStringLiteral("account"), Cheie::contDispozitiv});
}

// Starts each test with both items absent from the real keyring. The clearing is done before the
// test and not after it, so a run that stopped midway cannot leak a value into the next one.
class CheieReala : public ::testing::Test {
protected:
    void SetUp() override {
        // The store has to be installed before the two deletions, because Cheie works through
        // whichever store is installed at the time.
        Platforma::instaleaza({.seif = seif});
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        Cheie::sterge(numeAddon, Cheie::contAddon);
    }

    MediuProba mediu;
    // Kept under its concrete type so that tests can also write raw bytes straight into the store,
    // going around Cheie.
    std::shared_ptr<Platforma::Linux::SeifLibsecret> seif =
        std::make_shared<Platforma::Linux::SeifLibsecret>();
};

TEST_F(CheieReala, UnItemLipsaNuEsteNimicSiNuScrieInJurnal) {
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv), std::nullopt);
    // A missing item is an ordinary answer and not a failure, so it must leave no trace in the
    // log.
    EXPECT_EQ(jurnalScris(), QString());
}

TEST_F(CheieReala, ADouaScriereInlocuiesteItemulPeLoc) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(QStringLiteral("primul")));
    ASSERT_TRUE(Cheie::scrieDispozitiv(QStringLiteral("al-doilea")));
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv), QStringLiteral("al-doilea"));
    // Without --all the search stops at the first match, and a duplicate item would go unnoticed.
    const QString gasite =
        secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                    Cheie::serviciuDispozitiv, QStringLiteral("account"), Cheie::contDispozitiv});
    // Each item found prints one such line, so a count of 1 shows that the second write replaced
    // the first item instead of adding another beside it.
    EXPECT_EQ(gasite.count(QStringLiteral("secret = ")), 1) << gasite.toStdString();
    EXPECT_TRUE(gasite.contains(QStringLiteral("label = Kolvi-ai — conectarea calculatorului")))
        << gasite.toStdString();
}

// One row of the reading table: the bytes placed in the store and what Cheie must make of them,
// where nullopt means there is no usable secret.
struct CazCitire {
    const char* nume;
    QByteArray octeti;
    std::optional<QString> asteptat;
};

class CitireCurata : public CheieReala, public ::testing::WithParamInterface<CazCitire> {};

TEST_P(CitireCurata, TaieSpatiileRandurileSiNul) {
    // Written through the store itself because Cheie takes a QString, which could not carry the
    // invalid UTF-8 of one of the rows.
    ASSERT_TRUE(seif->scrie(Cheie::serviciuDispozitiv, Cheie::contDispozitiv, QStringLiteral("t"),
                            GetParam().octeti, nullptr));
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv), GetParam().asteptat);
}

// Only the ends are trimmed: " \t jeton 1\r\n" becomes "jeton 1" and keeps its inner space.
// Nothing but whitespace, or bytes that are not UTF-8, reads as no secret at all. The row with a
// zero byte gives its length, 7 characters plus the zero, because a plain literal would be cut at
// that zero.
INSTANTIATE_TEST_SUITE_P(
    Tabel, CitireCurata,
    ::testing::Values(CazCitire{"Simplu", "jeton-1", QStringLiteral("jeton-1")},
                      CazCitire{"RandNouLaCapat", "jeton-1\n", QStringLiteral("jeton-1")},
                      CazCitire{"NulLaCapat", QByteArray("jeton-1\0", 8), QStringLiteral("jeton-1")},
                      CazCitire{"SpatiiInJur", " \t jeton 1\r\n", QStringLiteral("jeton 1")},
                      CazCitire{"DoarSpatiiSiRanduri", "  \n\t\r\n ", std::nullopt},
                      CazCitire{"NuEUtf8", QByteArray("jet\xff\xfeon"), std::nullopt},
                      CazCitire{"Diacritice", "cheie-ăîșț", QStringLiteral("cheie-ăîșț")}),
    [](const auto& info) { return std::string(info.param.nume); });

TEST_F(CheieReala, CheiaAddonuluiOCitesteAltProgramDupaNumeSiCont) {
    EXPECT_EQ(Cheie::numeAddon(), numeAddon);
    ASSERT_TRUE(Cheie::scrieAddon(QStringLiteral("ka_cheie123")));
    // The account is a literal here, which pins the value that other programs search for. The
    // comparison is exact and secretTool also returns standard error, so a stray warning would
    // fail it too.
    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), numeAddon,
                          QStringLiteral("account"), QStringLiteral("kolvi")}),
              QStringLiteral("ka_cheie123"));
    const QString gasite = secretTool({QStringLiteral("search"), QStringLiteral("service"), numeAddon,
                                       QStringLiteral("account"), QStringLiteral("kolvi")});
    EXPECT_TRUE(gasite.contains(QStringLiteral("label = ") + numeAddon)) << gasite.toStdString();
}

TEST_F(CheieReala, StergereaScoateItemul) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(QStringLiteral("j")));
    Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    // The item was written by this same process, so the deletion must also leave no remembered
    // copy behind for this read to return.
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv), std::nullopt);
    Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv); // absent: nothing happens
}

// What this program read is remembered, and forgotten as soon as the service says that
// another program replaced, deleted or created the item.
TEST_F(CheieReala, CeSchimbaAltProgramNuMaiEFolositDinMemorie) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(QStringLiteral("primul")));
    // This read makes sure there is a remembered value before the other program steps in;
    // otherwise the steps below would not show that it gets forgotten.
    ASSERT_EQ(jeton(), QStringLiteral("primul"));
    altProgramScrie("al-doilea");
    // Polled and not checked once, because the service's notice arrives some time after
    // secret-tool has finished, and until then a read may still give the old value.
    EXPECT_TRUE(asteaptaPana([] { return jeton() == QStringLiteral("al-doilea"); }));
    altProgramSterge();
    EXPECT_TRUE(asteaptaPana([] { return !jeton(); }));
    altProgramScrie("al-treilea");
    EXPECT_TRUE(asteaptaPana([] { return jeton() == QStringLiteral("al-treilea"); }));
}

// A keyring of the test's own, on a session bus of its own, so that locking it touches no
// other test of the session. The bus starts nothing by itself (a keyring started on
// demand would want to ask for a password), and it must exist before anything of the
// process reaches the session bus. Its files are in the test's MediuProba.
class InelPropriu {
public:
    // Starts the bus, points this process at it, then starts an unlocked keyring on it. If the bus
    // prints no address in time, it returns early and `pornit` stays false.
    explicit InelPropriu(const MediuProba& mediu) {
        const QString configurare = mediu.radacina() + QStringLiteral("/magistrala.conf");
        scrieFisier(configurare,
                    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        // --nofork keeps the daemon a direct child, so the destructor can stop it, and
        // --print-address puts the address on standard output, where it is read below.
        magistrala.start(QStringLiteral("dbus-daemon"),
                         {QStringLiteral("--config-file=") + configurare, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
        if (!magistrala.waitForReadyRead(10000))
            return;
        // Must come before the keyring and secret-tool are started, since both inherit the
        // variable and find the bus through it. The address ends in a newline, hence the trimming.
        qputenv("DBUS_SESSION_BUS_ADDRESS", magistrala.readLine().trimmed());
        inel.start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                    QStringLiteral("--components=secrets")});
        // --unlock reads the keyring password from standard input up to its end, so both the write
        // and the close are needed.
        inel.write("kolvi");
        inel.closeWriteChannel();
        // The process being up does not mean the service is already on the bus, so a search is
        // repeated until it succeeds. What it looks for is irrelevant; only the exit code counts.
        pornit = asteaptaPana(
            [] {
                QProcess cautare;
                cautare.start(QStringLiteral("secret-tool"),
                              {QStringLiteral("search"), QStringLiteral("x"), QStringLiteral("y")});
                return cautare.waitForFinished(10000) && cautare.exitCode() == 0;
            },
            10000);
    }
    ~InelPropriu() {
        // The keyring is a client of the bus, so it is stopped first, while its bus is still
        // there.
        opresteProgramul(inel);
        opresteProgramul(magistrala);
    }

    // True only once the keyring has answered a search. Tests must assert it before touching the
    // store, since the constructor has no other way to report failure.
    bool pornit = false;

private:
    QProcess magistrala;
    QProcess inel;
};

class CheieIncuiata : public ::testing::Test {
protected:
    MediuProba mediu;
    // Declared after `mediu` because its constructor writes the bus configuration under that
    // directory; members are built in order of declaration.
    InelPropriu inelPropriu{mediu};
};

TEST_F(CheieIncuiata, CitireaNuDaNimicScriereaERefuzataFaraIntrebari) {
    ASSERT_TRUE(inelPropriu.pornit);
    // The store is created here, after the fixture has put the private bus address in the
    // environment, so that it connects to that bus and not to the session's.
    Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
    ASSERT_TRUE(Cheie::scrieDispozitiv(QStringLiteral("jeton-1")));
    ASSERT_TRUE(Cheie::scrieAddon(QStringLiteral("ka_1")));
    // Makes the token a remembered value, so that the check after locking shows it being dropped.
    ASSERT_EQ(jeton(), QStringLiteral("jeton-1"));

    // The login keyring is the default collection; locking it asks nothing.
    secretTool({QStringLiteral("lock"), QStringLiteral("--collection=login")});
    EXPECT_TRUE(asteaptaPana([] { return !jeton(); })) << "the remembered token is still used";
    EXPECT_EQ(Cheie::citeste(numeAddon, Cheie::contAddon), std::nullopt);
    // With the collection locked, a write has to come back as false instead of waiting for
    // somebody to type a password.
    EXPECT_FALSE(Cheie::scrieDispozitiv(QStringLiteral("jeton-2")));
    EXPECT_FALSE(Cheie::scrieAddon(QStringLiteral("ka_2")));
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("cheie: SecItemAdd pentru add-on a dat ")))
        << jurnalScris().toStdString();
}

TEST(CheieFaraSeif, UnSeifDeNeatinsCitesteNimicSiRefuzaScrierea) {
    MediuProba mediu;
    // An address where nothing listens, set before the store is created so that it cannot reach
    // the session's bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv), std::nullopt);
    EXPECT_FALSE(Cheie::scrieDispozitiv(QStringLiteral("j")));
    EXPECT_FALSE(Cheie::scrieAddon(QStringLiteral("ka_x")));
    Jurnal::goleste();
    // Reads the log file directly after goleste(), and expects the line written before that call
    // to be in it.
    EXPECT_TRUE(
        citesteText(Jurnal::fisier()).contains(QStringLiteral("] cheie: SecItemAdd pentru add-on a dat ")));
}

TEST(CheieRefuzata, OScriereRefuzataPastreazaSecretulVechi) {
    MediuProba mediu;
    // The in-memory store can begin refusing halfway through the test, after the first two writes
    // have succeeded.
    auto seif = std::make_shared<SeifInMemorie>();
    Platforma::instaleaza({.seif = seif});
    ASSERT_TRUE(Cheie::scrieDispozitiv(QStringLiteral("vechi")));
    ASSERT_TRUE(Cheie::scrieAddon(QStringLiteral("ka_vechi")));
    seif->refuza = true;
    EXPECT_FALSE(Cheie::scrieDispozitiv(QStringLiteral("nou")));
    EXPECT_FALSE(Cheie::scrieAddon(QStringLiteral("ka_nou")));
    // Both old values are still read, so a failed write changes neither the stored item nor
    // anything remembered from it.
    EXPECT_EQ(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv), QStringLiteral("vechi"));
    EXPECT_EQ(Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon), QStringLiteral("ka_vechi"));
    const QString jurnal = jurnalScris();
    // Two writes were refused but the line may appear once: it belongs to the add-on key, and the
    // refused device token must not produce it.
    EXPECT_EQ(jurnal.count(QStringLiteral("cheie: SecItemAdd pentru add-on a dat -25308\n")), 1)
        << jurnal.toStdString();
}

} // namespace
