/*
 * Checks how Config turns environment variables into base addresses, falling back to the constants
 * in Setari when a value is missing or unusable. Each table row sets one variable, reads it
 * through Config and compares both the address and the log. The variable has to be set before the
 * first read, because Config keeps the value it saw then. The other tests cover joining paths,
 * that single read, and how the constants relate to one another.
 */
#include "Baza/Config.h"
#include "Baza/Jurnal.h"
#include "Baza/Setari.h"
#include "JurnalProba.h"
#include "MediuProba.h"

#include <gtest/gtest.h>

namespace {

// A null asteptat means the built-in default is expected; jurnal is true only for values that are
// present but rejected, since missing or blank ones fall back silently.
struct Caz {
    const char* nume;
    const char* variabila;
    const char* valoare; // nullptr: not set
    const char* asteptat;
    bool jurnal; // the fallback writes a log line
};

const char* implicitPentru(const char* variabila) {
    if (qstrcmp(variabila, "KOLVI_PORTAL") == 0)
        return Setari::portalImplicit;
    if (qstrcmp(variabila, "KOLVI_MCP") == 0)
        return Setari::mcpImplicit;
    return Setari::siteImplicit;
}

// Has to pair names with addresses exactly as implicitPentru does, or a row would be compared with
// another service's default.
const QUrl& citeste(const char* variabila) {
    if (qstrcmp(variabila, "KOLVI_PORTAL") == 0)
        return Config::portal();
    if (qstrcmp(variabila, "KOLVI_MCP") == 0)
        return Config::mcp();
    return Config::site();
}

class AdresaDeBaza : public ::testing::TestWithParam<Caz> {};

TEST_P(AdresaDeBaza, UrmeazaRegulaDeSuprascriere) {
    MediuProba mediu;
    const Caz& c = GetParam();
    if (c.valoare)
        qputenv(c.variabila, c.valoare);
    else
        qunsetenv(c.variabila);

    const QString asteptat = QString::fromUtf8(c.asteptat ? c.asteptat : implicitPentru(c.variabila));
    EXPECT_EQ(citeste(c.variabila).toString(), asteptat);

    // Taken after citeste, because the fallback line is written while Config reads the variable.
    const QString jurnal = jurnalScris();
    if (c.jurnal)
        EXPECT_TRUE(
            jurnal.contains(QStringLiteral("config: %1 nu e o adresa http(s) folosibila, raman la %2\n")
                                .arg(QLatin1String(c.variabila), QLatin1String(implicitPentru(c.variabila)))))
            << jurnal.toStdString();
    else
        EXPECT_EQ(jurnal, QString());
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, AdresaDeBaza,
    ::testing::Values(
        Caz{"Lipsa", "KOLVI_MCP", nullptr, nullptr, false}, Caz{"Goala", "KOLVI_MCP", "", nullptr, false},
        Caz{"DoarSpatii", "KOLVI_PORTAL", "   \t ", nullptr, false},
        Caz{"OBaraFinala", "KOLVI_MCP", "http://127.0.0.1:8080/", "http://127.0.0.1:8080", false},
        Caz{"DouaBareFinalePastreazaUna", "KOLVI_SITE", "http://site.test//", "http://site.test/", false},
        Caz{"SpatiiSiTaburiTaiate", "KOLVI_SITE", " \thttps://site.test:444\t ", "https://site.test:444",
            false},
        Caz{"CuCale", "KOLVI_PORTAL", "https://portal.test/baza/", "https://portal.test/baza", false},
        Caz{"RandNouNuSeTaie", "KOLVI_MCP", "http://mcp.test\n", nullptr, true},
        Caz{"AltaSchema", "KOLVI_MCP", "ftp://mcp.test", nullptr, true},
        Caz{"FaraSchema", "KOLVI_PORTAL", "portal.test", nullptr, true},
        Caz{"Text", "KOLVI_SITE", "nu e o adresa", nullptr, true},
        Caz{"FaraGazda", "KOLVI_SITE", "http://", nullptr, true},
        Caz{"CuInterogare", "KOLVI_MCP", "http://mcp.test/?a=1", nullptr, true}),
    [](const auto& info) { return std::string(info.param.nume); });

TEST(Config, AdresaCereriiSeFormeazaPrinAlipireaCaii) {
    MediuProba mediu;
    qputenv("KOLVI_MCP", "http://127.0.0.1:8080/");
    qputenv("KOLVI_SITE", "http://site.test//");
    EXPECT_EQ(QUrl(Config::mcp().toString() + QStringLiteral("/mobil/conectare")).toString(),
              QStringLiteral("http://127.0.0.1:8080/mobil/conectare"));
    // One of the two slashes survives in the base, so the path's own slash makes a double one
    // here, unlike the mcp join above.
    EXPECT_EQ(Config::site().toString() + QStringLiteral("/desktop/catalog.json"),
              QStringLiteral("http://site.test//desktop/catalog.json"));
}

TEST(Config, VariabileleSeCitescOSinguraData) {
    MediuProba mediu;
    qputenv("KOLVI_MCP", "http://unu.test");
    EXPECT_EQ(Config::mcp().toString(), QStringLiteral("http://unu.test"));
    qputenv("KOLVI_MCP", "http://doi.test");
    EXPECT_EQ(Config::mcp().toString(), QStringLiteral("http://unu.test"));
}

TEST(Config, ImpliciteleVinDinDomeniulServiciului) {
    const QString domeniu = QString::fromUtf8(Setari::domeniu);
    EXPECT_EQ(QString::fromUtf8(Setari::portalImplicit), QStringLiteral("https://portal.") + domeniu);
    EXPECT_EQ(QString::fromUtf8(Setari::mcpImplicit), QStringLiteral("https://mcp.") + domeniu);
    EXPECT_EQ(QString::fromUtf8(Setari::siteImplicit), QStringLiteral("https://") + domeniu);
    // The call scheme is the domain's labels reversed plus ".app": a domain "a.b" would give
    // "b.a.app".
    const QStringList parti = domeniu.split(u'.');
    QStringList inverse(parti.rbegin(), parti.rend());
    EXPECT_EQ(QString::fromUtf8(Setari::schemaApel), inverse.join(u'.') + QStringLiteral(".app"));
}

TEST(Config, VersiuneaEsteCeaAConstructiei) {
    EXPECT_EQ(Config::versiune(), QString::fromUtf8(Setari::versiune));
    // Without this, two empty strings would pass the comparison above.
    EXPECT_FALSE(Config::versiune().isEmpty());
}

} // namespace
