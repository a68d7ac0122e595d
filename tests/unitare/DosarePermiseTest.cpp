/*
 * Exercises DosarePermise, which keeps the folders a user has allowed, lists and searches them,
 * and hands out ids that stand for entries. Tests build a scratch tree, set the allowed folders
 * through adauga, the settings or an environment variable, and then feed ids from listeaza or
 * cauta back into listeaza and caleFisier. An id is honoured according to what is allowed and what
 * is on disk when it is used, not when it was given. The variable, the settings and the id map
 * outlive single calls, so the order of steps within a test matters.
 */
#include "Cad/DosarePermise.h"
#include "Baza/Jurnal.h"
#include "CeasProba.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace std::chrono_literals;

namespace {

// The sentences are compared whole, so a change of wording in DosarePermise has to be repeated
// here.
const QString refuzSistem = QStringLiteral("Dosarul acesta conține fișierele sistemului sau ale contului tău "
                                           "(chei, parole). Alege dosarul cu proiectele, "
                                           "de pildă Documents.");
const QString refuzSetari = QStringLiteral(
    "Dosarul acesta conține setările programelor (chei, parole). Alege dosarul cu proiectele.");
const QString refuzLipsa = QStringLiteral("Dosarul nu există sau nu se poate citi.");
// The one answer for an id that is unknown, is of the wrong kind, or now leads outside the allowed
// folders. The tests do not expect listeaza to tell these apart.
const QString refuzStale =
    QStringLiteral("Dosarul nu mai e printre cele permise; listează din nou dosarele.");

// Shared ground for the tests: a temporary environment, a clock under the test's control and
// helpers that build the tree. The helpers take paths relative to t(), except dataLa and legatura,
// which take full paths.
class Dosare_ : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable belongs to the whole process and permite never clears it. A value left by
        // an earlier test would replace the saved list that adauga and scoate work on.
        qunsetenv("KOLVI_DOSARE_PROBA");
        // Has to come before any search, because the time limit in cauta is measured on this
        // clock.
        Platforma::instaleaza({.ceas = ceas});
        QDir().mkpath(t());
    }

    // A scratch tree outside the home folder.
    QString t(const QString& rel = {}) const {
        // An empty rel gives the tree's root without a trailing slash: t() ends in "/t", t("P") in
        // "/t/P".
        return mediu.radacina() + QStringLiteral("/t") + (rel.isEmpty() ? QString() : u'/' + rel);
    }

    // Creates the parent folders too, so a test can name a deep file directly. The content is
    // marime times the letter x, which fixes the size that the listing reports.
    QString fisier(const QString& rel, qint64 marime = 1, std::optional<qint64> mtime = std::nullopt) const {
        const QString cale = t(rel);
        QDir().mkpath(QFileInfo(cale).path());
        QFile f(cale);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(marime, 'x'));
        f.close();
        // The date is set after the file is closed, since writing the buffered bytes would stamp
        // the current time over it.
        if (mtime)
            dataLa(cale, *mtime);
        return cale;
    }
    // A date given here lasts only until something is created or removed directly inside the
    // folder, because that updates the folder's own modification time.
    QString dosar(const QString& rel, std::optional<qint64> mtime = std::nullopt) const {
        QDir().mkpath(t(rel));
        if (mtime)
            dataLa(t(rel), *mtime);
        return t(rel);
    }
    // Sets the access and modification times to the same whole second.
    static void dataLa(const QString& cale, qint64 secunde) {
        struct utimbuf u {
            secunde, secunde
        };
        ::utime(QFile::encodeName(cale).constData(), &u);
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not
    // the calling test.
    static void legatura(const QString& tinta, const QString& cale) {
        ASSERT_TRUE(QFile::link(tinta, cale)) << cale.toStdString();
    }
    // Replaces the whole list at once and skips the checks of adauga, so even missing folders can
    // be allowed. Paths are joined by colons, so none may contain one.
    void permite(const QStringList& dosare) { qputenv("KOLVI_DOSARE_PROBA", dosare.join(u':').toUtf8()); }

    // Keeps the order of the entries, so comparing the result with a list also checks the sorting.
    static QStringList nume(const QJsonArray& intrari) {
        QStringList n;
        for (const auto& i : intrari)
            n.append(i[QStringLiteral("nume")].toString());
        return n;
    }
    // Gives the id of the first entry with exactly this name, or an empty string when there is
    // none. Listeaza reads an empty id as the top level, so a misspelt name shows up as a
    // different answer, not as an error.
    static QString idPentru(const QJsonArray& intrari, const QString& numele) {
        for (const auto& i : intrari)
            if (i[QStringLiteral("nume")].toString() == numele)
                return i[QStringLiteral("id")].toString();
        return {};
    }

    // Fixture members are built before SetUp runs, so the temporary folders are already known
    // there.
    MediuProba mediu;
    // Shared with Platforma, so a step set by a test is seen by the code that reads the time.
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
};

// ---- the list ----

struct CazRefuz {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters, digits or underscores.
    const char* nume;
    // A function and not a ready path, because the table is built before any test has its
    // temporary folders.
    std::function<QString(const MediuProba&)> cale;
    QString asteptat;
};

class Refuz : public Dosare_, public ::testing::WithParamInterface<CazRefuz> {};

// verifica and adauga must give the same sentence for each path, and a refused path must leave the
// list empty.
TEST_P(Refuz, VerificaSiAdaugaDauPropozitia) {
    // These folders have to exist, otherwise the cases below would be refused as missing and the
    // rule about settings would go untested.
    QDir().mkpath(mediu.casa() + QStringLiteral("/.config/app"));
    QDir().mkpath(mediu.casa() + QStringLiteral("/Library/Prefs"));
    QDir().mkpath(mediu.casa() + QStringLiteral("/Library Backup"));
    // The same path that the "Fisier" case builds by hand: a file that exists is answered like a
    // missing folder.
    fisier(QStringLiteral("un-fisier.txt"));
    const QString cale = GetParam().cale(mediu);
    EXPECT_EQ(DosarePermise::verifica(cale), GetParam().asteptat);
    EXPECT_EQ(DosarePermise::adauga(cale), GetParam().asteptat);
    EXPECT_TRUE(DosarePermise::radacini().isEmpty());
}

// The rules look at the resolved path: /var/../var/lib counts as a system folder and
// Documents/../.config as a settings folder. Subfolders such as /etc/ssl are covered as well.
// "Library Backup" is refused like Library/Prefs, so the rule is not an exact match on the name
// Library.
INSTANTIATE_TEST_SUITE_P(
    Tabel, Refuz,
    ::testing::Values(
        CazRefuz{"Lipsa", [](const MediuProba& m) { return m.radacina() + QStringLiteral("/nu-exista"); },
                 refuzLipsa},
        CazRefuz{"Fisier",
                 [](const MediuProba& m) { return m.radacina() + QStringLiteral("/t/un-fisier.txt"); },
                 refuzLipsa},
        CazRefuz{"Radacina", [](const MediuProba&) { return QStringLiteral("/"); }, refuzSistem},
        CazRefuz{"Usr", [](const MediuProba&) { return QStringLiteral("/usr"); }, refuzSistem},
        CazRefuz{"SubEtc", [](const MediuProba&) { return QStringLiteral("/etc/ssl"); }, refuzSistem},
        CazRefuz{"SubVarCuPuncte", [](const MediuProba&) { return QStringLiteral("/var/../var/lib"); },
                 refuzSistem},
        CazRefuz{"Home", [](const MediuProba&) { return QStringLiteral("/home"); }, refuzSistem},
        CazRefuz{"Opt", [](const MediuProba&) { return QStringLiteral("/opt"); }, refuzSistem},
        CazRefuz{"Proc", [](const MediuProba&) { return QStringLiteral("/proc/self"); }, refuzSistem},
        CazRefuz{"Casa", [](const MediuProba& m) { return m.casa(); }, refuzSistem},
        CazRefuz{"CasaCuBara", [](const MediuProba& m) { return m.casa() + u'/'; }, refuzSistem},
        CazRefuz{"Ascuns", [](const MediuProba& m) { return m.casa() + QStringLiteral("/.config/app"); },
                 refuzSetari},
        CazRefuz{"Library", [](const MediuProba& m) { return m.casa() + QStringLiteral("/Library/Prefs"); },
                 refuzSetari},
        CazRefuz{"LibraryBackup",
                 [](const MediuProba& m) { return m.casa() + QStringLiteral("/Library Backup"); },
                 refuzSetari},
        CazRefuz{"PrinPuncteInAscuns",
                 [](const MediuProba& m) { return m.casa() + QStringLiteral("/Documents/../.config"); },
                 refuzSetari}),
    [](const auto& info) { return std::string(info.param.nume); });

// The list stores the resolved path, and that is what makes duplicates recognisable. A link, a
// trailing slash and a detour through ".." all lead to the same stored entry.
TEST_F(Dosare_, AdaugaFormaCanonicaOSinguraData) {
    const QString proiecte = dosar(QStringLiteral("Proiecte"));
    legatura(proiecte, t(QStringLiteral("scurtatura")));
    // An empty string means the folder was accepted; anything else is the sentence to show.
    EXPECT_EQ(DosarePermise::adauga(t(QStringLiteral("scurtatura"))), QString());
    EXPECT_EQ(DosarePermise::radacini(), QStringList{QFileInfo(proiecte).canonicalFilePath()});
    EXPECT_EQ(DosarePermise::adauga(proiecte + QStringLiteral("/")),
              QStringLiteral("Dosarul e deja în listă."));
    EXPECT_EQ(DosarePermise::adauga(t(QStringLiteral("Proiecte/../Proiecte"))),
              QStringLiteral("Dosarul e deja în listă."));
    // The home folder itself is refused, but an ordinary folder directly inside it is accepted.
    QDir().mkpath(mediu.casa() + QStringLiteral("/Documents"));
    EXPECT_EQ(DosarePermise::adauga(mediu.casa() + QStringLiteral("/Documents")), QString());
    EXPECT_EQ(DosarePermise::radacini().size(), 2);
    // The log also names the resolved folder, not the link that was passed in.
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] dosare permise: adaugat ") +
                                       QFileInfo(proiecte).canonicalFilePath() + u'\n'));
}

TEST_F(Dosare_, UnSingurDosarSeCitesteCaListaDupaRepornire) {
    // INI keeps no types: a list of one folder is written as a plain text…
    const QString proba = mediu.radacina() + QStringLiteral("/proba.ini");
    {
        // The inner block ends the life of this object, and its destructor writes the file before
        // the text is read back.
        QSettings scris(proba, QSettings::IniFormat);
        scris.setValue(QStringLiteral("DosarePermise"), QStringList{QStringLiteral("/a")});
    }
    EXPECT_TRUE(citesteText(proba).contains(QStringLiteral("\nDosarePermise=/a\n")))
        << citesteText(proba).toStdString();

    // …and that is what the next run finds in its settings file.
    const QString proiecte = QFileInfo(dosar(QStringLiteral("Proiecte"))).canonicalFilePath();
    // Written by hand, to hold exactly what a previous run would have left. The check on
    // fileName() below proves that this is the file QSettings really opens.
    const QString setari = mediu.casa() + QStringLiteral("/.config/Kolvi-ai/kolvi-ai.conf");
    QDir().mkpath(QFileInfo(setari).path());
    QFile f(setari);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[General]\nDosarePermise=" + QFile::encodeName(proiecte) + "\n");
    f.close();
    ASSERT_EQ(QSettings().fileName(), setari);
    // Confirms the starting point: the value comes back as a plain string and not as a list.
    // Without this the test could pass without touching the case it is about.
    ASSERT_EQ(QSettings().value(QStringLiteral("DosarePermise")).typeId(), QMetaType::QString);
    EXPECT_EQ(DosarePermise::radacini(), QStringList{proiecte});
    EXPECT_EQ(DosarePermise::adauga(proiecte), QStringLiteral("Dosarul e deja în listă."));
}

// Reading the list drops empty texts but keeps folders that no longer exist, so the user can still
// see and remove them.
TEST_F(Dosare_, TextelGoaleDinListaSeIgnoraIarScoaterePastreazaOrdinea) {
    // Saved directly, since adauga would refuse folders that are missing.
    QSettings().setValue(QStringLiteral("DosarePermise"),
                         QStringList{QString(), QStringLiteral("/a"), QString(), QStringLiteral("/disparut"),
                                     QStringLiteral("/b")});
    EXPECT_EQ(DosarePermise::radacini(),
              (QStringList{QStringLiteral("/a"), QStringLiteral("/disparut"), QStringLiteral("/b")}));
    DosarePermise::scoate(QStringLiteral("/disparut"));
    EXPECT_EQ(DosarePermise::radacini(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    // Removing a folder that is not listed changes nothing in the list, yet it is still written to
    // the log.
    DosarePermise::scoate(QStringLiteral("/nu-e-in-lista"));
    EXPECT_EQ(DosarePermise::radacini(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_TRUE(jurnalScris().endsWith(QStringLiteral("] dosare permise: scos /nu-e-in-lista\n")));
}

TEST_F(Dosare_, VariabilaDeProbaInlocuiesteLista) {
    const QString a = dosar(QStringLiteral("a")), b = dosar(QStringLiteral("b"));
    legatura(b, t(QStringLiteral("spre-b")));
    // The double colon leaves an empty part, which is dropped. The link to b is resolved, so the
    // result is the real a followed by the real b.
    qputenv("KOLVI_DOSARE_PROBA", (a + QStringLiteral("::") + t(QStringLiteral("spre-b"))).toUtf8());
    EXPECT_EQ(DosarePermise::radacini(),
              (QStringList{QFileInfo(a).canonicalFilePath(), QFileInfo(b).canonicalFilePath()}));
}

// ---- listing ----

TEST_F(Dosare_, FaraDosarePermise) {
    // Compared as whole objects, so the failed answer may hold no keys besides these two.
    const QJsonObject esec{
        {QStringLiteral("ok"), false},
        {QStringLiteral("mesaj"), QStringLiteral("Nu e ales niciun dosar permis pe acest calculator.")}};
    EXPECT_EQ(DosarePermise::listeaza(QString()), esec);
    EXPECT_EQ(DosarePermise::cauta(QStringLiteral("casa"), {}), esec);
}

// An empty id asks for the allowed folders themselves. They are named by full path, since two of
// them could share a last name, and a missing one is still shown.
TEST_F(Dosare_, NivelulDeSusArataDosarelePermise) {
    permite({dosar(QStringLiteral("P")), t(QStringLiteral("Q-lipsa"))});
    const QJsonObject r = DosarePermise::listeaza(QString());
    EXPECT_EQ(r[QStringLiteral("ok")].toBool(), true);
    EXPECT_EQ(r[QStringLiteral("dosar")].toString(), QString());
    const QJsonArray intrari = r[QStringLiteral("intrari")].toArray();
    ASSERT_EQ(intrari.size(), 2);
    // The id is copied from the answer because only the remaining keys are being checked. Whole
    // equality shows that the missing folder carries no date or containing folder.
    EXPECT_EQ(intrari[1].toObject(), (QJsonObject{{QStringLiteral("id"), intrari[1][QStringLiteral("id")]},
                                                  {QStringLiteral("nume"), t(QStringLiteral("Q-lipsa"))},
                                                  {QStringLiteral("tip"), QStringLiteral("dosar")}}));
    // The first letter tells the kind, d for a folder and f for a file, and 14 more characters
    // follow.
    EXPECT_TRUE(intrari[0][QStringLiteral("id")].toString().startsWith(u'd'));
    EXPECT_EQ(intrari[0][QStringLiteral("id")].toString().size(), 15);
}

// Of the eight entries made in P, five are shown. The dot file, the "~$" file and the link are
// left out. Folders come before files, and within each group upper and lower case sort alike; Ă
// still sorts after b, so its accent is not ignored here.
TEST_F(Dosare_, ListareaOrdoneazaSiDescrieIntrarile) {
    const QString p = dosar(QStringLiteral("P"));
    // Nothing is created inside Beta later, so this date is still in place when the folder is
    // listed.
    dosar(QStringLiteral("P/Beta"), 1'700'000'000);
    dosar(QStringLiteral("P/alfa"));
    fisier(QStringLiteral("P/b.pln"), 2048);
    fisier(QStringLiteral("P/A.txt"), 3);
    fisier(QStringLiteral("P/Ă.txt"), 2047);
    fisier(QStringLiteral("P/.ascuns"));
    fisier(QStringLiteral("P/~$blocare.pln"));
    legatura(QStringLiteral("/etc/hostname"), p + QStringLiteral("/legatura"));
    permite({p});
    // listeaza takes ids and not paths, so reaching a folder starts with the top level, where the
    // allowed folder's own id is handed out.
    const QString radacina =
        DosarePermise::listeaza(QString())[QStringLiteral("intrari")][0][QStringLiteral("id")].toString();
    const QJsonObject r = DosarePermise::listeaza(radacina);
    EXPECT_EQ(r[QStringLiteral("dosar")].toString(), QStringLiteral("P"));
    // The key is absent when everything fits; it appears when the listing is cut short.
    EXPECT_FALSE(r.contains(QStringLiteral("mesaj")));
    const QJsonArray intrari = r[QStringLiteral("intrari")].toArray();
    EXPECT_EQ(nume(intrari),
              (QStringList{QStringLiteral("alfa"), QStringLiteral("Beta"), QStringLiteral("A.txt"),
                           QStringLiteral("b.pln"), QStringLiteral("Ă.txt")}));
    const QJsonObject beta = intrari[1].toObject();
    EXPECT_EQ(beta[QStringLiteral("tip")].toString(), QStringLiteral("dosar"));
    EXPECT_EQ(beta[QStringLiteral("dosar")].toString(), QStringLiteral("P"));
    // The date is shown in local time, to the minute. The expected text is computed the same way,
    // so the test does not depend on the machine's time zone.
    EXPECT_EQ(beta[QStringLiteral("modificat")].toString(),
              QLocale::c().toString(QDateTime::fromSecsSinceEpoch(1'700'000'000).toLocalTime(),
                                    QStringLiteral("yyyy-MM-dd HH:mm")));
    EXPECT_FALSE(beta.contains(QStringLiteral("marime_kb")));
    // Sizes are rounded down to whole units of 1024 bytes but never below 1: 2047 bytes give 1,
    // and 3 bytes also give 1 instead of 0.
    EXPECT_EQ(intrari[2][QStringLiteral("marime_kb")].toInt(), 1); // 3 bytes
    EXPECT_EQ(intrari[3][QStringLiteral("marime_kb")].toInt(), 2); // 2048 bytes
    EXPECT_EQ(intrari[4][QStringLiteral("marime_kb")].toInt(), 1); // 2047 bytes
    EXPECT_TRUE(intrari[2][QStringLiteral("id")].toString().startsWith(u'f'));

    // One level down: the relative folder names the allowed folder first.
    dosar(QStringLiteral("P/alfa/Casa Pop/Planse"));
    // The id was given before "Casa Pop" existed inside alfa. It still works, because the folder
    // is read again at each listing.
    const QString alfa = idPentru(intrari, QStringLiteral("alfa"));
    const QString casa = idPentru(DosarePermise::listeaza(alfa)[QStringLiteral("intrari")].toArray(),
                                  QStringLiteral("Casa Pop"));
    const QJsonObject jos = DosarePermise::listeaza(casa);
    EXPECT_EQ(jos[QStringLiteral("dosar")].toString(), QStringLiteral("P/alfa/Casa Pop"));
    // An entry's "dosar" is the folder that contains it, so here it equals the one of the listing
    // itself.
    EXPECT_EQ(jos[QStringLiteral("intrari")][0][QStringLiteral("dosar")].toString(),
              QStringLiteral("P/alfa/Casa Pop"));
}

TEST_F(Dosare_, PatruSuteSiUnu) {
    const QString p = dosar(QStringLiteral("P"));
    // Names run from f000 to f400, one file more than a listing returns. The message must still
    // give the full count of 401.
    for (int i = 0; i < 401; ++i)
        fisier(QStringLiteral("P/f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
    permite({p});
    const QString radacina =
        DosarePermise::listeaza(QString())[QStringLiteral("intrari")][0][QStringLiteral("id")].toString();
    const QJsonObject r = DosarePermise::listeaza(radacina);
    EXPECT_EQ(r[QStringLiteral("intrari")].toArray().size(), 400);
    EXPECT_EQ(r[QStringLiteral("mesaj")].toString(),
              QStringLiteral("Primele 400 din 401; caută după nume pentru restul."));
}

// ---- search ----

TEST_F(Dosare_, CautareaIgnoraDiacriticeleSiMajusculele) {
    const QString p = dosar(QStringLiteral("P"));
    fisier(QStringLiteral("P/Sub/Casă_Pop final.pln"), 10, 1'700'000'000);
    // Holds only one of the two words, so it must not be found. The two files below hold both, but
    // the dot and the "~$" keep them out.
    fisier(QStringLiteral("P/casa.pln"));
    fisier(QStringLiteral("P/Sub/.Casa Pop ascunsa.pln"));
    fisier(QStringLiteral("P/~$Casa Pop.pln"));
    permite({p});
    for (const QString& text : {QStringLiteral("casa pop"), QStringLiteral("casa-pop"),
                                QStringLiteral("CASĂ  pop,"), QStringLiteral("ȘȚ")}) {
        const QJsonObject r = DosarePermise::cauta(text, {});
        // No name in the tree contains these letters, with or without their marks, so the list
        // stays empty.
        if (text == QStringLiteral("ȘȚ")) {
            EXPECT_EQ(r[QStringLiteral("fisiere")].toArray().size(), 0);
            continue;
        }
        EXPECT_EQ(nume(r[QStringLiteral("fisiere")].toArray()),
                  QStringList{QStringLiteral("Casă_Pop final.pln")})
            << text.toStdString();
        EXPECT_EQ(r[QStringLiteral("fisiere")][0][QStringLiteral("dosar")].toString(),
                  QStringLiteral("P/Sub"));
        EXPECT_EQ(r[QStringLiteral("mesaj")].toString(), QString());
        EXPECT_TRUE(r[QStringLiteral("complet")].toBool());
    }
}

TEST_F(Dosare_, DoarSeparatoareDauNivelulDeSus) {
    permite({dosar(QStringLiteral("P"))});
    // With no letters to look for, the search answers exactly like the top level. Equality covers
    // the ids too, so the same folder gets the same id on both calls.
    EXPECT_EQ(DosarePermise::cauta(QStringLiteral(" - ._,"), {}), DosarePermise::listeaza(QString()));
}

// Files come first, newest first, and folders follow. The extension filter ignores case and
// applies to files only, so "vila dosar" passes it while vila.pdf does not.
TEST_F(Dosare_, FiltrulDeExtensieSiOrdineaLoviturilor) {
    const QString p = dosar(QStringLiteral("P"));
    fisier(QStringLiteral("P/vila veche.PLN"), 1, 1'600'000'000);
    fisier(QStringLiteral("P/a/vila noua.pln"), 1, 1'700'000'000);
    fisier(QStringLiteral("P/vila.pdf"), 1, 1'800'000'000);
    // Dated later than each of the dated files, and still listed after them, which shows that the
    // kind outranks the date.
    dosar(QStringLiteral("P/vila dosar"), 1'900'000'000);
    dosar(QStringLiteral("P/Vila.app"));
    // Must not turn up in the results: Vila.app is reported as one entry and the search does not
    // go into it.
    fisier(QStringLiteral("P/Vila.app/Contents/vila interior.pln"));
    permite({p});
    EXPECT_EQ(
        nume(DosarePermise::cauta(QStringLiteral("vila"), {QStringLiteral(".PLN")})[QStringLiteral("fisiere")]
                 .toArray()),
        (QStringList{QStringLiteral("vila noua.pln"), QStringLiteral("vila veche.PLN"),
                     QStringLiteral("vila dosar"), QStringLiteral("Vila.app")}));
    // Without a filter the PDF takes part again, and at 1'800'000'000 it is the newest file.
    EXPECT_EQ(
        nume(DosarePermise::cauta(QStringLiteral("vila"), {})[QStringLiteral("fisiere")].toArray()).first(),
        QStringLiteral("vila.pdf"));
}

TEST_F(Dosare_, MesajeleCautarii) {
    const QString p = dosar(QStringLiteral("P"));
    // One file more than a search returns. "cautate" counts the entries looked at, 41, not the 40
    // that are returned.
    for (int i = 0; i < 41; ++i)
        fisier(QStringLiteral("P/plan %1.pdf").arg(i));
    permite({p});
    const QJsonObject multe = DosarePermise::cauta(QStringLiteral("plan"), {});
    EXPECT_EQ(multe[QStringLiteral("fisiere")].toArray().size(), 40);
    EXPECT_EQ(multe[QStringLiteral("mesaj")].toString(), QStringLiteral("Primele 40 din 41."));
    EXPECT_EQ(multe[QStringLiteral("cautate")].toInt(), 41);
    // The query is quoted as it was typed, with its leading space and its tab, not in the
    // simplified form used for matching.
    EXPECT_EQ(DosarePermise::cauta(QStringLiteral(" Vilă\t"), {})[QStringLiteral("mesaj")].toString(),
              QStringLiteral("N-am găsit nimic cu „ Vilă\t” în dosarele permise."));
}

struct CazPlafon {
    const char* nume;
    // The time limit comes first, then the number of entries that may be looked at.
    DosarePermise::Plafoane plafoane;
    // How far the clock moves at each reading; zero makes it stand still.
    std::chrono::milliseconds pas;
    int cautate;
};

class Plafon : public Dosare_, public ::testing::WithParamInterface<CazPlafon> {};

// After a limit is hit, each remaining allowed folder still has one entry counted before the
// search gives it up. With A stopped, B and C therefore add one each.
TEST_P(Plafon, OpresteCautareaSiFiecareDosarUrmatorAdaugaUnu) {
    // Makes 30 folders with one file each, 60 entries in A alone, so both limits are reached
    // before A is finished.
    for (int i = 0; i < 30; ++i)
        fisier(QStringLiteral("A/d%1/x%1.txt").arg(i));
    fisier(QStringLiteral("B/x.txt"));
    fisier(QStringLiteral("C/x.txt"));
    permite({t(QStringLiteral("A")), t(QStringLiteral("B")), t(QStringLiteral("C"))});
    // Set only after the tree is ready, just before the search whose readings are to be counted.
    ceas->avansLaCitire(GetParam().pas);
    const QJsonObject r = DosarePermise::cauta(QStringLiteral("nimic"), {}, GetParam().plafoane);
    EXPECT_FALSE(r[QStringLiteral("complet")].toBool());
    EXPECT_EQ(r[QStringLiteral("cautate")].toInt(), GetParam().cautate);
    EXPECT_EQ(r[QStringLiteral("mesaj")].toString(),
              QStringLiteral(
                  "N-am găsit nimic cu „nimic” în dosarele permise. Căutarea s-a oprit la plafon (dosare "
                  "foarte mari); poate mai sunt."));
}

// Each row lets one limit act. In "Numar" time stands still and the 11th entry exceeds 10, giving
// 11 + 2 = 13. In "Timp" 60'000 is out of reach, and after 12 entries exactly 12 s have passed,
// which is not yet too much.
INSTANTIATE_TEST_SUITE_P(Tabel, Plafon,
                         ::testing::Values(CazPlafon{"Numar", {12'000ms, 10}, 0ms, 11 + 2},
                                           // 1 s per clock read: the 13th entry finds more than 12 s gone.
                                           CazPlafon{"Timp", {12'000ms, 60'000}, 1000ms, 13 + 2}),
                         [](const auto& info) { return std::string(info.param.nume); });

// ---- resolution and the boundary ----

class Granita : public Dosare_ {
protected:
    // Gives the id of the first hit, or an empty string when nothing was found.
    QString idCautat(const QString& text) {
        return DosarePermise::cauta(text, {})[QStringLiteral("fisiere")][0][QStringLiteral("id")].toString();
    }
};

// An id is good only for its own kind: caleFisier rejects a folder's id, and listeaza rejects a
// file's.
TEST_F(Granita, CaleaFisieruluiSiManerelePeDos) {
    const QString p = dosar(QStringLiteral("P"));
    const QString plan = fisier(QStringLiteral("P/plan.pdf"));
    dosar(QStringLiteral("P/planse"));
    permite({p});
    const QJsonArray gasite =
        DosarePermise::cauta(QStringLiteral("plan"), {})[QStringLiteral("fisiere")].toArray();
    const QString f = idPentru(gasite, QStringLiteral("plan.pdf")),
                  d = idPentru(gasite, QStringLiteral("planse"));
    EXPECT_EQ(DosarePermise::caleFisier(f), QFileInfo(plan).canonicalFilePath());
    EXPECT_EQ(DosarePermise::caleFisier(d), std::nullopt);
    EXPECT_EQ(DosarePermise::listeaza(f)[QStringLiteral("mesaj")].toString(), refuzStale);
    // Has the right shape, f and 14 characters, but was never handed out. The id is looked up and
    // not decoded, so it leads nowhere.
    EXPECT_EQ(DosarePermise::caleFisier(QStringLiteral("f0123456789abcd")), std::nullopt);
    EXPECT_EQ(DosarePermise::listeaza(QStringLiteral("d0123456789abcd"))[QStringLiteral("mesaj")].toString(),
              refuzStale);
    EXPECT_EQ(DosarePermise::caleFisier(QString()), std::nullopt);
}

// The folder went after its handle was given: it cannot be read, and nothing else is claimed.
TEST_F(Dosare_, UnDosarStersDupaCeIAFostDatManerulNuSePoateCiti) {
    const QString p = dosar(QStringLiteral("P"));
    dosar(QStringLiteral("P/alfa"));
    permite({p});
    const QString radacina =
        DosarePermise::listeaza(QString())[QStringLiteral("intrari")][0][QStringLiteral("id")].toString();
    const QString alfa = idPentru(DosarePermise::listeaza(radacina)[QStringLiteral("intrari")].toArray(),
                                  QStringLiteral("alfa"));
    ASSERT_TRUE(QDir(p + QStringLiteral("/alfa")).removeRecursively());
    const QJsonObject r = DosarePermise::listeaza(alfa);
    // The default of true makes the check fail if "ok" is missing from the answer.
    EXPECT_FALSE(r[QStringLiteral("ok")].toBool(true));
    // Not the stale sentence: the id is still known and its path still lies under an allowed
    // folder, only the reading fails.
    EXPECT_EQ(r[QStringLiteral("mesaj")].toString(), QStringLiteral("Dosarul nu se poate citi."));
}

TEST_F(Granita, ManereleVechiDupaScoatereaDosarului) {
    const QString p = dosar(QStringLiteral("P"));
    fisier(QStringLiteral("P/plan.pdf"));
    dosar(QStringLiteral("P/planse"));
    ASSERT_EQ(DosarePermise::adauga(p), QString());
    const QJsonArray gasite =
        DosarePermise::cauta(QStringLiteral("plan"), {})[QStringLiteral("fisiere")].toArray();
    // The list holds resolved paths and scoate compares with those, so the path is resolved first.
    DosarePermise::scoate(QFileInfo(p).canonicalFilePath());
    // Keeps the list from being empty, so the refusals below concern the ids and not the absence
    // of allowed folders.
    ASSERT_EQ(DosarePermise::adauga(dosar(QStringLiteral("Alt"))), QString());
    EXPECT_EQ(DosarePermise::caleFisier(idPentru(gasite, QStringLiteral("plan.pdf"))), std::nullopt);
    EXPECT_EQ(DosarePermise::listeaza(idPentru(gasite, QStringLiteral("planse")))[QStringLiteral("mesaj")]
                  .toString(),
              refuzStale);
}

// Neither link appears in the listing, and the search does not enter the linked folder, where it
// would have found secret.pdf.
TEST_F(Granita, LegaturileSpreAfaraNuSeVadNiciNuSeUrmeaza) {
    const QString p = dosar(QStringLiteral("P"));
    fisier(QStringLiteral("afara/secret.pdf"));
    legatura(t(QStringLiteral("afara/secret.pdf")), p + QStringLiteral("/secret.pdf"));
    legatura(t(QStringLiteral("afara")), p + QStringLiteral("/secret-dosar"));
    permite({p});
    const QString radacina =
        DosarePermise::listeaza(QString())[QStringLiteral("intrari")][0][QStringLiteral("id")].toString();
    EXPECT_TRUE(DosarePermise::listeaza(radacina)[QStringLiteral("intrari")].toArray().isEmpty());
    EXPECT_TRUE(
        DosarePermise::cauta(QStringLiteral("secret"), {})[QStringLiteral("fisiere")].toArray().isEmpty());
}

TEST_F(Granita, OIntrareInlocuitaCuOLegaturaSpreAfaraEsteRefuzata) {
    const QString p = dosar(QStringLiteral("P"));
    fisier(QStringLiteral("P/sub/plan.pdf"));
    // Has the same name as the file in P/sub, so after the swap the old path still leads to an
    // existing file. The refusal can then only come from where that file really is.
    fisier(QStringLiteral("afara/plan.pdf"));
    permite({p});
    const QJsonArray gasite =
        DosarePermise::cauta(QStringLiteral("plan"), {})[QStringLiteral("fisiere")].toArray();
    const QString f = idPentru(gasite, QStringLiteral("plan.pdf"));
    const QString radacina =
        DosarePermise::listeaza(QString())[QStringLiteral("intrari")][0][QStringLiteral("id")].toString();
    const QString sub = idPentru(DosarePermise::listeaza(radacina)[QStringLiteral("intrari")].toArray(),
                                 QStringLiteral("sub"));
    ASSERT_TRUE(QDir(p + QStringLiteral("/sub")).removeRecursively());
    // The recorded path P/sub/plan.pdf still reads as if it were inside P, but it now resolves to
    // afara/plan.pdf. The check must therefore resolve the path at each use.
    legatura(t(QStringLiteral("afara")), p + QStringLiteral("/sub"));
    EXPECT_EQ(DosarePermise::caleFisier(f), std::nullopt);
    EXPECT_EQ(DosarePermise::listeaza(sub)[QStringLiteral("mesaj")].toString(), refuzStale);
}

// "Proiecte-vechi" begins with the text "Proiecte", so a plain comparison of prefixes would let it
// in. The match has to end at a path separator.
TEST_F(Granita, UnFrateCuNumePrelungitNuEsteInauntru) {
    fisier(QStringLiteral("Proiecte-vechi/secret.pdf"));
    dosar(QStringLiteral("Proiecte"));
    permite({t(QStringLiteral("Proiecte-vechi"))});
    const QString secret = idCautat(QStringLiteral("secret"));
    // Guards the next check, which would also pass with an empty id.
    ASSERT_FALSE(secret.isEmpty());
    permite({t(QStringLiteral("Proiecte"))});
    EXPECT_EQ(DosarePermise::caleFisier(secret), std::nullopt);
    EXPECT_TRUE(
        DosarePermise::cauta(QStringLiteral("secret"), {})[QStringLiteral("fisiere")].toArray().isEmpty());
}

TEST_F(Granita, VarianteleDeMajusculeImpartManerulDarNuSiPermisiunea) {
    // The two folders differ only in case, so the test needs a file system that tells them apart.
    fisier(QStringLiteral("PROIECTE/secret.pdf"));
    fisier(QStringLiteral("Proiecte/secret.pdf"));
    permite({t(QStringLiteral("PROIECTE"))});
    const QString mare = idCautat(QStringLiteral("secret"));
    permite({t(QStringLiteral("Proiecte"))});
    EXPECT_EQ(DosarePermise::caleFisier(mare), std::nullopt)
        << "the map still names PROIECTE, which is not allowed";
    // Searching again records the shared id anew, now with the path under Proiecte. That is why
    // the same id, refused a moment ago, resolves below.
    const QString mic = idCautat(QStringLiteral("secret"));
    EXPECT_EQ(mic, mare) << "case twins share a handle";
    EXPECT_EQ(DosarePermise::caleFisier(mic),
              QFileInfo(t(QStringLiteral("Proiecte/secret.pdf"))).canonicalFilePath());
}

TEST_F(Granita, PuncteleDuble_DinListaSalvataNuDuc_Afara) {
    fisier(QStringLiteral("secret/parole.txt"));
    dosar(QStringLiteral("P"));
    // Written straight into the settings, since adauga would have stored the resolved path. A
    // saved entry with ".." in it gives access to nothing.
    QSettings().setValue(QStringLiteral("DosarePermise"), QStringList{t(QStringLiteral("P/../secret"))});
    const QString radacina =
        DosarePermise::listeaza(QString())[QStringLiteral("intrari")][0][QStringLiteral("id")].toString();
    EXPECT_EQ(DosarePermise::listeaza(radacina)[QStringLiteral("mesaj")].toString(), refuzStale);
    EXPECT_TRUE(
        DosarePermise::cauta(QStringLiteral("parole"), {})[QStringLiteral("fisiere")].toArray().isEmpty());
    // Once / is reached, further ".." steps stay there, so the path ends at /etc and gets the
    // system refusal.
    EXPECT_EQ(DosarePermise::adauga(t(QStringLiteral("P/../../../../../etc"))), refuzSistem);
}

} // namespace

namespace {

TEST_F(Granita, HartaManerelorSeGolesteCandTreceDe20000) {
    const QString p = dosar(QStringLiteral("P"));
    // P and 20,001 missing folders make 20,002 entries, and the top level records an id for each,
    // missing or not. The 20,001st finds exactly 20,000 recorded, which is still accepted.
    QStringList radacini{p};
    for (int i = 0; i < 20'001; ++i)
        radacini.append(t(QStringLiteral("lipsa/%1").arg(i)));
    permite(radacini);
    const QJsonObject r = DosarePermise::listeaza(QString());
    const QString primul = r[QStringLiteral("intrari")][0][QStringLiteral("id")].toString();
    // The 20,002nd handle found more than 20,000 recorded and started over.
    EXPECT_EQ(DosarePermise::listeaza(primul)[QStringLiteral("mesaj")].toString(), refuzStale);
    // Recorded after the map was emptied, so it is still known. Its folder does not exist, so the
    // answer is a failure of another kind, and only the stale sentence is ruled out.
    const QString ultimul = r[QStringLiteral("intrari")][20'001][QStringLiteral("id")].toString();
    EXPECT_NE(DosarePermise::listeaza(ultimul)[QStringLiteral("mesaj")].toString(), refuzStale);
}

} // namespace
