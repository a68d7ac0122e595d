// The boundary of the allowed folders against someone who can write inside one of them
// (a shared or synced project folder) and swaps entries while the agent reads. The swap
// happens between two steps of the reading, through the test seam, at every step in turn.
#include "Cad/DosarePermise.h"
#include "CeasProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray inauntru = "continut din dosarul permis";
const QByteArray afara = "SECRET DIN AFARA";

QByteArray b(const QString& cale) {
    return QFile::encodeName(cale);
}

// Every name the replies hold, at any depth.
void nume(const QJsonValue& v, QStringList& in) {
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == QLatin1String("nume") || it.key() == QLatin1String("dosar") ||
                it.key() == QLatin1String("mesaj"))
                in.append(it.value().toString());
            nume(it.value(), in);
        }
    } else if (v.isArray()) {
        for (const auto& x : v.toArray())
            nume(x, in);
    }
}

bool areNumeDinAfara(const QJsonObject& raspuns) {
    QStringList toate;
    nume(raspuns, toate);
    return std::any_of(toate.begin(), toate.end(), [](const QString& n) { return n.contains(u"afara"); });
}

// The allowed folder P holds sub/plan.pdf; the outside folder holds look-alikes whose
// names and bytes say "afara".
class Schimb : public ::testing::Test {
protected:
    void SetUp() override {
        qunsetenv("KOLVI_DOSARE_PROBA");
        Platforma::instaleaza({.ceas = std::make_shared<CeasProba>()});
        scrieFisier(p(QStringLiteral("sub/plan.pdf")), inauntru);
        scrieFisier(o(QStringLiteral("plan-afara.pdf")), afara);
        scrieFisier(o(QStringLiteral("sub/plan.pdf")), afara);
        scrieFisier(o(QStringLiteral("sub/secret-afara.pdf")), afara);
        scrieFisier(o(QStringLiteral("P/sub/plan.pdf")), afara);
        scrieFisier(o(QStringLiteral("P/sub/secret-afara.pdf")), afara);
        qputenv("KOLVI_DOSARE_PROBA", b(p()));
    }
    void TearDown() override { DosarePermise::laFiecarePas({}); }

    QString p(const QString& rel = {}) const { return cale(QStringLiteral("P"), rel); }
    QString o(const QString& rel = {}) const { return cale(QStringLiteral("afara"), rel); }
    QString cale(const QString& dosar, const QString& rel) const {
        return mediu.radacina() + u'/' + dosar + (rel.isEmpty() ? QString() : u'/' + rel);
    }

    QString idDin(const QJsonObject& listare, const QString& numele) {
        for (const auto& i : listare[QStringLiteral("intrari")].toArray())
            if (i[QStringLiteral("nume")].toString() == numele)
                return i[QStringLiteral("id")].toString();
        ADD_FAILURE() << numele.toStdString();
        return {};
    }
    QString idRadacina() { return idDin(DosarePermise::listeaza(QString()), p()); }
    QString idSub() { return idDin(DosarePermise::listeaza(idRadacina()), QStringLiteral("sub")); }
    QString idPlan() { return idDin(DosarePermise::listeaza(idSub()), QStringLiteral("plan.pdf")); }

    // Moves `cale` aside (to a hidden name beside it) and puts `pune` in its place.
    static void inlocuieste(const QString& cale, const std::function<void(const QString&)>& pune) {
        const QString deoparte =
            QFileInfo(cale).path() + QStringLiteral("/.deoparte-") + QFileInfo(cale).fileName();
        ASSERT_EQ(::rename(b(cale).constData(), b(deoparte).constData()), 0) << cale.toStdString();
        pune(cale);
    }
    static std::function<void(const QString&)> legatura(const QString& tinta) {
        return [tinta](const QString& cale) {
            ASSERT_EQ(::symlink(b(tinta).constData(), b(cale).constData()), 0);
        };
    }

    // A fresh tree (whatever a swap left: a link, a folder moved aside), and the handles
    // the agent would hold from listings made before the swap.
    void refa() {
        for (const QString& c : {p(), cale(QStringLiteral(".deoparte-P"), {})}) {
            if (QFileInfo(c).isSymLink())
                ASSERT_EQ(::unlink(b(c).constData()), 0);
            else
                QDir(c).removeRecursively(); // removes links, never their targets
        }
        scrieFisier(p(QStringLiteral("sub/plan.pdf")), inauntru);
        idR = idRadacina();
        idS = idSub();
        idP = idPlan();
    }

    // Runs `lucru` once to count its steps, then once per step with the swap made just
    // before that step, each time on a fresh tree.
    void laFiecarePas(const std::function<void()>& schimba, const std::function<void()>& lucru) {
        int pasi = 0;
        refa();
        DosarePermise::laFiecarePas([&] { ++pasi; });
        lucru();
        DosarePermise::laFiecarePas({});
        ASSERT_GT(pasi, 2);
        for (int k = 0; k < pasi; ++k) {
            SCOPED_TRACE(k);
            refa();
            int pas = 0;
            DosarePermise::laFiecarePas([&] {
                if (pas++ == k)
                    schimba();
            });
            lucru();
            DosarePermise::laFiecarePas({});
        }
        // The outside tree is untouched.
        EXPECT_EQ(citeste(o(QStringLiteral("plan-afara.pdf"))), afara);
    }

    static QByteArray citeste(const QString& cale) {
        QFile f(cale);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString idR, idS, idP;
    MediuProba mediu;
};

struct CazSchimb {
    const char* nume;
    // What takes the place of P/sub/plan.pdf, P/sub or P.
    enum { Fisier, Parinte, Radacina } unde;
    enum { LegaturaAfara, Fifo, DevZero, LegaturaTare } ce;
};

class SchimbLaFiecarePas : public Schimb, public ::testing::WithParamInterface<CazSchimb> {
protected:
    void schimba() {
        const CazSchimb c = GetParam();
        if (c.unde == CazSchimb::Radacina)
            return inlocuieste(p(), legatura(o()));
        if (c.unde == CazSchimb::Parinte)
            return inlocuieste(p(QStringLiteral("sub")), legatura(o(QStringLiteral("sub"))));
        const QString plan = p(QStringLiteral("sub/plan.pdf"));
        switch (c.ce) {
        case CazSchimb::LegaturaAfara:
            return inlocuieste(plan, legatura(o(QStringLiteral("plan-afara.pdf"))));
        case CazSchimb::Fifo:
            return inlocuieste(
                plan, [](const QString& cale) { ASSERT_EQ(::mkfifo(b(cale).constData(), 0600), 0); });
        case CazSchimb::DevZero:
            return inlocuieste(plan, legatura(QStringLiteral("/dev/zero")));
        case CazSchimb::LegaturaTare:
            return inlocuieste(plan, [this](const QString& cale) {
                ASSERT_EQ(::link(b(o(QStringLiteral("plan-afara.pdf"))).constData(), b(cale).constData()), 0);
            });
        }
    }
};

TEST_P(SchimbLaFiecarePas, PreluareaNuDaNiciunOctetDinAfaraSiNuSeBlocheaza) {
    const bool tare = GetParam().ce == CazSchimb::LegaturaTare;
    laFiecarePas([this] { schimba(); },
                 [&] {
                     auto fisier = DosarePermise::deschideFisier(idP);
                     if (!fisier)
                         return;
                     const auto octeti = fisier->citeste(50LL * 1'048'576);
                     ASSERT_TRUE(octeti.has_value());
                     // A hard link is a regular file inside: it is what it is.
                     if (tare && *octeti == afara)
                         return;
                     EXPECT_EQ(*octeti, inauntru);
                     EXPECT_EQ(fisier->marime(), inauntru.size());
                 });
}

TEST_P(SchimbLaFiecarePas, CaleaFisieruluiNuIeseDinDosar) {
    laFiecarePas([this] { schimba(); },
                 [&] {
                     const auto cale = DosarePermise::caleFisier(idP);
                     if (!cale)
                         return;
                     EXPECT_EQ(*cale, p(QStringLiteral("sub/plan.pdf")));
                     EXPECT_FALSE(QFileInfo(*cale).path().contains(u"afara"));
                 });
}

TEST_P(SchimbLaFiecarePas, ListareaNuDaNiciunNumeDinAfara) {
    laFiecarePas([this] { schimba(); },
                 [&] {
                     for (const QString& id : {idR, idS}) {
                         const QJsonObject r = DosarePermise::listeaza(id);
                         EXPECT_FALSE(areNumeDinAfara(r)) << QJsonDocument(r).toJson().toStdString();
                         // The handles of a listing made during the swap still lead nowhere outside.
                         for (const auto& i : r[QStringLiteral("intrari")].toArray()) {
                             const QString h = i[QStringLiteral("id")].toString();
                             if (auto fisier = DosarePermise::deschideFisier(h)) {
                                 const auto octeti = fisier->citeste(1024);
                                 if (GetParam().ce != CazSchimb::LegaturaTare) {
                                     EXPECT_NE(octeti, std::optional(afara));
                                 }
                             }
                             if (h.startsWith(u'd')) {
                                 EXPECT_FALSE(areNumeDinAfara(DosarePermise::listeaza(h)));
                             }
                         }
                     }
                 });
}

TEST_P(SchimbLaFiecarePas, CautareaNuDaNiciunNumeDinAfara) {
    laFiecarePas([this] { schimba(); },
                 [&] {
                     const QJsonObject r = DosarePermise::cauta(QStringLiteral("pdf"), {});
                     EXPECT_FALSE(areNumeDinAfara(r)) << QJsonDocument(r).toJson().toStdString();
                 });
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, SchimbLaFiecarePas,
    ::testing::Values(CazSchimb{"FisierulCuLegaturaAfara", CazSchimb::Fisier, CazSchimb::LegaturaAfara},
                      CazSchimb{"FisierulCuFifo", CazSchimb::Fisier, CazSchimb::Fifo},
                      CazSchimb{"FisierulCuLegaturaLaDevZero", CazSchimb::Fisier, CazSchimb::DevZero},
                      CazSchimb{"FisierulCuLegaturaTare", CazSchimb::Fisier, CazSchimb::LegaturaTare},
                      CazSchimb{"ParinteleCuLegaturaAfara", CazSchimb::Parinte, CazSchimb::LegaturaAfara},
                      CazSchimb{"DosarulPermisCuLegaturaAfara", CazSchimb::Radacina,
                                CazSchimb::LegaturaAfara}),
    [](const auto& info) { return std::string(info.param.nume); });

TEST_F(Schimb, OLegaturaTareEsteUnFisierDinauntru) {
    ASSERT_EQ(::link(b(o(QStringLiteral("plan-afara.pdf"))).constData(),
                     b(p(QStringLiteral("tare.pdf"))).constData()),
              0);
    const QString f = idDin(DosarePermise::listeaza(idRadacina()), QStringLiteral("tare.pdf"));
    auto fisier = DosarePermise::deschideFisier(f);
    ASSERT_TRUE(fisier.has_value());
    EXPECT_EQ(fisier->citeste(1024), std::optional(afara));
}

TEST_F(Schimb, UnFifoSauUnDosarNuSeDeschidCaFisier) {
    ASSERT_EQ(::mkfifo(b(p(QStringLiteral("teava.pdf"))).constData(), 0600), 0);
    const QJsonObject r = DosarePermise::listeaza(idRadacina());
    EXPECT_FALSE(DosarePermise::deschideFisier(idDin(r, QStringLiteral("teava.pdf"))).has_value());
    EXPECT_FALSE(DosarePermise::deschideFisier(idDin(r, QStringLiteral("sub"))).has_value());
    EXPECT_EQ(DosarePermise::caleFisier(idDin(r, QStringLiteral("teava.pdf"))), std::nullopt);
}

TEST_F(Schimb, CitireaSeOpresteLaLimitaPlusUnOctet) {
    scrieFisier(p(QStringLiteral("mare.bin")), QByteArray(1000, 'x'));
    auto fisier = DosarePermise::deschideFisier(
        idDin(DosarePermise::listeaza(idRadacina()), QStringLiteral("mare.bin")));
    ASSERT_TRUE(fisier.has_value());
    EXPECT_EQ(fisier->marime(), 1000);
    EXPECT_EQ(fisier->citeste(999)->size(), 1000);
    EXPECT_EQ(fisier->citeste(99)->size(), 100) << "each reading starts at the beginning";
}

// Names that are not valid UTF-8 decode to replacement characters: their bytes keep them
// apart from each other and from a name that really holds U+FFFD.
TEST_F(Schimb, NumeleCareNuSuntUtf8AuManereleLorSiSePreiau) {
    const QByteArray dosar = b(p());
    const QList<QByteArray> nume{"plan\xff.pdf", "plan\xfe.pdf", "plan\xef\xbf\xbd.pdf"};
    for (const QByteArray& n : nume) {
        const int fd = ::open((dosar + '/' + n).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, n.constData(), size_t(n.size())), n.size());
        ::close(fd);
    }
    const QJsonArray intrari = DosarePermise::listeaza(idRadacina())[QStringLiteral("intrari")].toArray();
    QStringList manere;
    QList<QByteArray> citite;
    for (const auto& i : intrari) {
        const QString h = i[QStringLiteral("id")].toString();
        if (!i[QStringLiteral("nume")].toString().startsWith(QStringLiteral("plan")))
            continue;
        manere.append(h);
        auto fisier = DosarePermise::deschideFisier(h);
        ASSERT_TRUE(fisier.has_value()) << i[QStringLiteral("nume")].toString().toStdString();
        citite.append(*fisier->citeste(100));
    }
    ASSERT_EQ(manere.size(), 3);
    EXPECT_EQ(QSet<QString>(manere.begin(), manere.end()).size(), 3);
    EXPECT_EQ(QSet<QByteArray>(citite.begin(), citite.end()), QSet<QByteArray>(nume.begin(), nume.end()));
}

// ---- deep trees ----

// A chain of `adancime` folders "n" under `radacina`, made relative to each other (the
// whole path is far longer than PATH_MAX), with `frunza` (a file) at the bottom and
// `frati` sibling folders at each level, each holding a file "gasit-…". The siblings are
// made before and after "n", so at most levels "n" is not listed last and the walk goes
// deeper with siblings still waiting.
void lant(const QString& radacina, int adancime, const char* frunza, int frati = 0) {
    QDir().mkpath(radacina);
    int fd = ::open(b(radacina).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < adancime; ++i) {
        for (int f = 0; f <= frati; ++f) {
            if (f == frati / 2) {
                ASSERT_EQ(::mkdirat(fd, "n", 0755), 0);
            }
            if (f == frati)
                break;
            // Names that differ per level: a hashing file system lists them in another order.
            const QByteArray frate = "frate" + QByteArray::number(i) + '-' + QByteArray::number(f);
            ASSERT_EQ(::mkdirat(fd, frate.constData(), 0755), 0);
            const int d = ::openat(fd, frate.constData(), O_RDONLY | O_DIRECTORY);
            ::close(::openat(
                d, ("gasit-" + QByteArray::number(i) + '-' + QByteArray::number(f) + ".txt").constData(),
                O_WRONLY | O_CREAT, 0644));
            ::close(d);
        }
        const int sub = ::openat(fd, "n", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = sub;
        ASSERT_GE(fd, 0);
    }
    ::close(::openat(fd, frunza, O_WRONLY | O_CREAT, 0644));
    ::close(fd);
}

class Adanc : public Schimb {
protected:
    // QDir cannot remove paths longer than PATH_MAX; rm walks by descriptors.
    void TearDown() override {
        Schimb::TearDown();
        QProcess::execute(QStringLiteral("rm"),
                          {QStringLiteral("-rf"), mediu.radacina() + QStringLiteral("/adanc")});
    }
    QString adanc() const { return mediu.radacina() + QStringLiteral("/adanc"); }
};

TEST_F(Adanc, DouazeciDeMiiDeNiveluriSeCautaPanaLaCapat) {
    lant(adanc(), 20'000, "tinta.txt");
    qputenv("KOLVI_DOSARE_PROBA", b(adanc()));
    const QJsonObject r = DosarePermise::cauta(QStringLiteral("tinta"), {});
    EXPECT_TRUE(r[QStringLiteral("complet")].toBool());
    EXPECT_EQ(r[QStringLiteral("cautate")].toInt(), 20'001);
    ASSERT_EQ(r[QStringLiteral("fisiere")].toArray().size(), 1);
    const QJsonObject tinta = r[QStringLiteral("fisiere")][0].toObject();
    EXPECT_EQ(tinta[QStringLiteral("dosar")].toString().size(),
              qsizetype(QStringLiteral("adanc").size() + 20'000 * 2));
    // Every folder matches "n": only the first 40 are kept, all are counted.
    const QJsonObject toate = DosarePermise::cauta(QStringLiteral("n"), {});
    EXPECT_EQ(toate[QStringLiteral("fisiere")].toArray().size(), 40);
    EXPECT_EQ(toate[QStringLiteral("mesaj")].toString(), QStringLiteral("Primele 40 din 20001."));
    EXPECT_EQ(toate[QStringLiteral("fisiere")][0][QStringLiteral("nume")].toString(),
              QStringLiteral("tinta.txt"));
}

// Each level keeps subfolders waiting while the walk goes deeper: far more than the
// descriptors the walk holds at once, so it lets go of some and opens them again.
TEST_F(Adanc, DosareleLasateSeRedeschidFaraSaPiardaNimic) {
    lant(adanc(), 300, "tinta.txt", 2);
    qputenv("KOLVI_DOSARE_PROBA", b(adanc()));
    const QJsonObject r = DosarePermise::cauta(QStringLiteral("gasit"), {});
    EXPECT_TRUE(r[QStringLiteral("complet")].toBool());
    EXPECT_EQ(r[QStringLiteral("mesaj")].toString(), QStringLiteral("Primele 40 din 600."));
}

TEST_F(Adanc, OCautareCareNuPoateTerminaSpuneAsta) {
    lant(adanc(), 300, "tinta.txt", 2);
    qputenv("KOLVI_DOSARE_PROBA", b(adanc()));
    rlimit vechi{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &vechi), 0);
    // A few descriptors above those open now.
    int deschise = 0;
    for (int fd = 0; fd < int(vechi.rlim_cur); ++fd)
        deschise += ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
    rlimit putine = vechi;
    putine.rlim_cur = rlim_t(deschise + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &putine), 0);
    const QJsonObject r = DosarePermise::cauta(QStringLiteral("tinta"), {});
    ::setrlimit(RLIMIT_NOFILE, &vechi);
    EXPECT_FALSE(r[QStringLiteral("complet")].toBool());
    EXPECT_TRUE(r[QStringLiteral("mesaj")].toString().endsWith(
        QStringLiteral("Căutarea s-a oprit la plafon (dosare foarte mari); poate mai sunt.")));
}

} // namespace
