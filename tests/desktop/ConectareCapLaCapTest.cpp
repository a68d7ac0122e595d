// Pairing end to end: the browser's callback arrives as a second start of the program,
// which hands it to the running one (this test process), which stores the token.
#include "App/Delegat.h"
#include "Baza/Cheie.h"
#include "Baza/Conectare.h"
#include "Baza/Jurnal.h"
#include "Baza/Setari.h"
#include "Falsuri.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/InstantaLocala.h"
#include "Platforma/linux/SchemaApel.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The test plays the browser: it fetches the page the program opened, takes the callback address
// from the redirect and starts the real executable with it. The pairing begun in this process must
// then finish by itself.
TEST(ConectareCapLaCap, IntoarcereaPrinADouaPornireConecteazaCalculatorul) {
    MediuProba mediu;
    ProcesServiciu serviciu;
    ASSERT_TRUE(serviciu.porneste({QStringLiteral("--confirma-automat")}));
    const QByteArray baza = serviciu.baza().toString().toUtf8();
    serviciu.indreaptaAcestProces();

    auto browser = std::make_shared<BrowserInregistrat>();
    auto instanta = std::make_shared<Platforma::Linux::InstantaLocala>(mediu.rulare());
    Platforma::instaleaza({.notificari = std::make_shared<NotificariInregistrate>(),
                           .instanta = instanta,
                           .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                           .browser = browser});
    // This process must become the single instance before the second start, which otherwise would
    // find nobody to hand the address to.
    ASSERT_EQ(instanta->preia({QStringLiteral("kolvi-ai"), QStringLiteral("--ascuns")}),
              Platforma::Preluare::Singura);
    // A token left from earlier would make the check for a stored one pass without any pairing.
    Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    // The session's keyring outlives the test: the token it stores must not reach the next one.
    const std::unique_ptr<void, void (*)(void*)> curata(
        &mediu, [](void*) { Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv); });
    Delegat delegat({QStringLiteral("kolvi-ai"), QStringLiteral("--ascuns")},
                    GazdaFereastra::procesCopil(QStringLiteral(KOLVI_BIN)));
    delegat.lanseaza();

    // The coroutine runs until its first wait, and by then the page must already be open, as the
    // next line checks. The task is kept and awaited only after the callback was delivered.
    auto sarcina = Conectare::porneste();
    ASSERT_EQ(browser->deschise.size(), 1);
    const QUrl pagina = browser->deschise[0];
    // Cutting off the service's base address leaves the path and query. The fully encoded form
    // keeps the escapes in the query as they were.
    const auto confirmare = serviciu.get(pagina.toString(QUrl::FullyEncoded).mid(baza.size()));
    const QString intoarcere = QString::fromUtf8(confirmare.antet("location"));
    ASSERT_TRUE(intoarcere.startsWith(QString::fromUtf8(Setari::schemaApel) + QStringLiteral("://")))
        << intoarcere.toStdString();

    QProcess aDoua;
    aDoua.setProcessChannelMode(QProcess::ForwardedChannels);
    aDoua.start(QStringLiteral(KOLVI_BIN), {intoarcere});
    // This wait blocks the thread without running its event loop, so the second start must be able
    // to hand over the address and exit while nothing is processed here.
    ASSERT_TRUE(aDoua.waitForFinished(10000));
    EXPECT_EQ(aDoua.exitCode(), 0);

    // An empty string means success; any other text would be the error message.
    EXPECT_EQ(QCoro::waitFor(std::move(sarcina)), QString());
    EXPECT_TRUE(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value());
    // The service's own record confirms the exchange from the other side: one pairing, with its
    // verifier accepted.
    const QJsonArray conectari = serviciu.raspunsuri().value(QStringLiteral("conectari")).toArray();
    ASSERT_EQ(conectari.size(), 1);
    EXPECT_EQ(conectari[0][QStringLiteral("verificator")].toString(), QStringLiteral("ok"));
    // The window, in its own process, shows itself.
    ASSERT_NE(delegat.fereastra(), nullptr);
    // The window belongs to a child process that has to start first, hence the generous limit.
    EXPECT_TRUE(asteaptaPana([&] { return delegat.fereastra()->vizibila(); }, 20000));
    const QString jurnal = jurnalScris();
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] conectare: adresa de intoarcere primita\n")));
    EXPECT_TRUE(jurnal.contains(QStringLiteral("] conectare: calculatorul e conectat\n")));
    // The journal may say that the address arrived, but must not contain its code.
    EXPECT_FALSE(jurnal.contains(QStringLiteral("cod="))) << jurnal.toStdString();
}

// A path of the executable and the exact text expected for it after Exec= in the file, escapes
// included.
struct CazExec {
    const char* executabil;
    const char* exec;
};

class InregistrareSchema : public ::testing::TestWithParam<CazExec> {};

// Compares the raw text of the file, not a parsed entry, so the escaping itself is tested. The
// line breaks around each expected string pin whole lines.
TEST_P(InregistrareSchema, IntrareaDesktopNumesteExecutabilulCitat) {
    MediuProba mediu;
    Platforma::Linux::inregistreazaSchema(QStringLiteral("example.kolvi-ai.app"),
                                          QString::fromUtf8(GetParam().executabil));
    const QString intrare = citesteText(Platforma::Linux::fisierDesktop());
    EXPECT_EQ(Platforma::Linux::fisierDesktop(),
              mediu.date() + QStringLiteral("/applications/kolvi-ai.desktop"));
    EXPECT_TRUE(intrare.contains(QStringLiteral("\nExec=") + QString::fromUtf8(GetParam().exec) +
                                 QStringLiteral(" %u\n")))
        << intrare.toStdString();
    EXPECT_TRUE(intrare.contains(QStringLiteral("\nMimeType=x-scheme-handler/example.kolvi-ai.app;\n")));
    // Launchers offer the quick question from the same entry.
    EXPECT_TRUE(intrare.contains(QStringLiteral("\nActions=intrebare-rapida;\n")));
    // The action repeats the same escaped command, with the option in place of the %u that
    // receives the address.
    EXPECT_TRUE(intrare.contains(QStringLiteral("\n[Desktop Action intrebare-rapida]\nName=Întrebare rapidă\nExec=") +
                                 QString::fromUtf8(GetParam().exec) + QStringLiteral(" --intrebare-rapida\n")))
        << intrare.toStdString();
}

// Two layers of escaping add up. Quoting puts a backslash before a quote, a dollar sign or a
// backslash, then the file format doubles every backslash. So a quote ends up behind two
// backslashes, and a single backslash becomes four.
INSTANTIATE_TEST_SUITE_P(Tabel, InregistrareSchema,
                         ::testing::Values(CazExec{"/opt/kolvi/kolvi-ai", "/opt/kolvi/kolvi-ai"},
                                           CazExec{"/opt/Kolvi ai/kolvi-ai", "\"/opt/Kolvi ai/kolvi-ai\""},
                                           // GLib finds the program before it reads "%%".
                                           CazExec{"/opt/100%/kolvi-ai", "/usr/bin/env /opt/100%%/kolvi-ai"},
                                           // A line break stays inside the value.
                                           CazExec{"/tmp/a\nExec=x/kolvi-ai", "\"/tmp/a\\nExec=x/kolvi-ai\""},
                                           CazExec{"/home/ana/Kolvi's app/Kolvi-ai/bin/kolvi-ai",
                                                   "\"/home/ana/Kolvi's app/Kolvi-ai/bin/kolvi-ai\""},
                                           CazExec{"/tmp/a\"b$c\\d/kolvi-ai",
                                                   "\"/tmp/a\\\\\"b\\\\$c\\\\\\\\d/kolvi-ai\""}));

// Installed by the system, the package's entry is the handler: an entry left by an app folder
// (which would hide the package's from the menu) goes, and none is written.
TEST(InregistrareSchemaDeSistem, LasaIntrareaPachetului) {
    MediuProba mediu;
    Platforma::Linux::inregistreazaSchema(QStringLiteral("example.kolvi-ai.app"),
                                          mediu.casa() + QStringLiteral("/Kolvi-ai/bin/kolvi-ai"));
    // Without this check the last one would prove nothing, as the entry might never have been
    // written.
    ASSERT_TRUE(QFileInfo::exists(Platforma::Linux::fisierDesktop()));
    Platforma::Linux::inregistreazaSchema(QStringLiteral("example.kolvi-ai.app"),
                                          QStringLiteral("/usr/bin/kolvi-ai"));
    EXPECT_FALSE(QFileInfo::exists(Platforma::Linux::fisierDesktop()));
}

} // namespace
