// Starting and closing programs: the rules, with the processes and the clock scripted.
#include "Cad/Comenzi.h"
#include "AplicatiiFalse.h"
#include "Baza/Jurnal.h"
#include "Cad/DosarePermise.h"
#include "CeasProba.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "ProceseFalse.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The key under which the fake service looks up processes. It has to equal the `idPachet` of the
// fixture's program, or the lists set by ruleaza would not be found.
const QString idArchicad = QStringLiteral("com.graphisoft.archicad27");

// Runs the rules against fakes: `procese` records what would be opened or asked to close,
// `aplicatii` says what runs, and `ceas` moves only when told. The tests keep the same shared
// pointers that they install, so they can script the services and read them back.
class Comenzi_ : public ::testing::Test {
protected:
    void SetUp() override {
        // handle() sets this variable and leaves it set, so each test starts by clearing what the
        // one before may have left.
        qunsetenv("KOLVI_DOSARE_PROBA");
        Platforma::instaleaza({.ceas = ceas, .procese = procese, .aplicatii = aplicatii});
    }

    // Replaces the list of running processes with these ids. Each gets the program's own bundle
    // path, because Programe::procese leaves out processes that belong to another copy.
    void ruleaza(std::initializer_list<qint64> pids) {
        QList<Platforma::ProcesRulat> lista;
        for (qint64 pid : pids)
            lista.append({pid, program.aplicatie});
        aplicatii->proceseDupaId.insert(idArchicad, lista);
    }

    // Creates an empty file and returns its path, not a handle; the file is closed when `f` goes
    // out of scope.
    QString fisier(const QString& nume) {
        const QString cale = mediu.radacina() + QStringLiteral("/Proiecte/") + nume;
        QDir().mkpath(QFileInfo(cale).path());
        QFile f(cale);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return cale;
    }

    // A file handle as a search in the allowed folder gives it.
    QString handle(const QString& nume) {
        // The file must already exist, as the handle is read from the first search hit. The base
        // name is what gets searched: ".../Casa Pop.pln" becomes "Casa Pop". With no hit the
        // result is an empty string, which Comenzi::porneste takes as a start without a project.
        qputenv("KOLVI_DOSARE_PROBA", (mediu.radacina() + QStringLiteral("/Proiecte")).toUtf8());
        return DosarePermise::cauta(QFileInfo(nume).completeBaseName(),
                                    {})[QStringLiteral("fisiere")][0][QStringLiteral("id")]
            .toString();
    }

    MediuProba mediu;
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    std::shared_ptr<ProceseFalse> procese = std::make_shared<ProceseFalse>();
    std::shared_ptr<AplicatiiFalse> aplicatii = std::make_shared<AplicatiiFalse>();
    const ProgramCad program{.fel = QStringLiteral("archicad"),
                             .an = 27,
                             .nume = QStringLiteral("Archicad 27"),
                             .aplicatie = QStringLiteral("/Applications/Archicad 27.app"),
                             .idPachet = idArchicad};
};

TEST_F(Comenzi_, PornesteFaraProiect) {
    const auto r = QCoro::waitFor(Comenzi::porneste(program, QString()));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mesaj,
              QStringLiteral("Archicad 27 pornește. Durează de obicei între 20 de secunde și două minute."));
    // Each recorded pair is the bundle and the file to open with it; an empty second part means no
    // project.
    EXPECT_EQ(procese->deschise, (QList<QPair<QString, QString>>{{program.aplicatie, QString()}}));
}

TEST_F(Comenzi_, ProgramulCareRuleazaDejaNuSePornesteDinNou) {
    ruleaza({41});
    const auto r = QCoro::waitFor(Comenzi::porneste(program, QString()));
    // A program that already runs counts as success, although nothing is opened.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mesaj, QStringLiteral("Archicad 27 rulează deja."));
    EXPECT_TRUE(procese->deschise.isEmpty());
}

TEST_F(Comenzi_, CuUnFisierDinListareChiarDacaRuleaza) {
    // The program runs here as well, but a project changes the outcome: it is passed on for
    // opening and does not end in the "already running" answer.
    ruleaza({41});
    const QString plan = fisier(QStringLiteral("Casa Pop.pln"));
    const auto r = QCoro::waitFor(Comenzi::porneste(program, handle(plan)));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mesaj,
              QStringLiteral("Archicad 27 pornește cu Casa Pop.pln. Durează de obicei între 20 de secunde și "
                             "două minute."));
    EXPECT_EQ(procese->deschise,
              (QList<QPair<QString, QString>>{{program.aplicatie, QFileInfo(plan).canonicalFilePath()}}));
}

TEST_F(Comenzi_, ProiecteRefuzate) {
    const QString dwg = handle(fisier(QStringLiteral("releveu.dwg")));
    EXPECT_EQ(QCoro::waitFor(Comenzi::porneste(program, dwg)).mesaj,
              QStringLiteral("Proiectul releveu.dwg nu se deschide în Archicad 27."));
    // The handle is obtained while the file exists and the file is deleted afterwards, so the
    // refusal comes from a check made at start time.
    const QString sters = handle(fisier(QStringLiteral("sters.pln")));
    QFile::remove(mediu.radacina() + QStringLiteral("/Proiecte/sters.pln"));
    EXPECT_EQ(QCoro::waitFor(Comenzi::porneste(program, sters)).mesaj,
              QStringLiteral("Proiectul nu mai e pe calculator."));
    // A handle that no search in this test gave out gets the same answer as a deleted file.
    EXPECT_EQ(QCoro::waitFor(Comenzi::porneste(program, QStringLiteral("p0123456789ab"))).mesaj,
              QStringLiteral("Proiectul nu mai e pe calculator."));
    // All three refusals come before the process service is asked to open anything.
    EXPECT_TRUE(procese->deschise.isEmpty());
}

TEST_F(Comenzi_, PornireRefuzataDeSistem) {
    procese->refuz = QStringLiteral("Permission denied");
    const auto r = QCoro::waitFor(Comenzi::porneste(program, QString()));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mesaj, QStringLiteral("Sistemul n-a pornit Archicad 27: Permission denied"));
    // The system's reason goes both to the user's message and to the log. Only the end of the log
    // is compared, which leaves out what stands before the level.
    EXPECT_TRUE(jurnalScris().endsWith(QStringLiteral("] EROARE comenzi.porneste: Permission denied\n")));
}

TEST_F(Comenzi_, InchideCandNuRuleazaSauIncaPorneste) {
    EXPECT_EQ(QCoro::waitFor(Comenzi::inchide(program)).mesaj, QStringLiteral("Archicad 27 nu rulează."));
    // Two processes run but `cuFereastra` is still empty, so the program counts as starting and no
    // close request is sent.
    ruleaza({41, 42});
    const auto r = QCoro::waitFor(Comenzi::inchide(program));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mesaj,
              QStringLiteral(
                  "Archicad 27 încă pornește (nu și-a deschis fereastra). Închide-l după ce s-a deschis."));
    EXPECT_TRUE(procese->cereri.isEmpty());
}

TEST_F(Comenzi_, UnulCuFereastraAjungePentruCerereaDeInchidere) {
    ruleaza({41, 42});
    procese->cuFereastra = {42};
    const auto r = QCoro::waitFor(Comenzi::inchide(program));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mesaj, QStringLiteral("Archicad 27 s-a închis."));
    // One window among the processes is enough to go ahead, yet the request goes to both,
    // including 41, which has none.
    EXPECT_EQ(procese->cereri, (QList<qint64>{41, 42}));
    // Both processes are gone at the check made right after the request, so the close ends without
    // a single sleep.
    EXPECT_TRUE(ceas->somnuri().empty());
}

TEST_F(Comenzi_, AsteaptaInPasiDeJumatateDeSecunda) {
    ruleaza({41});
    procese->cuFereastra = {41};
    procese->seIncheieDupa[41] = 7; // the first check right after the request, then six steps
    auto sarcina = Comenzi::inchide(program);
    // Five steps bring the checks to six, one short of the seven that the process needs, so the
    // task is still waiting. The sixth step, at 3 seconds, brings the seventh check and ends it.
    for (int i = 0; i < 5; ++i)
        ceas->avanseaza(500ms);
    EXPECT_FALSE(sarcina.isReady());
    ceas->avanseaza(500ms);
    const auto r = QCoro::waitFor(std::move(sarcina));
    EXPECT_EQ(r.mesaj, QStringLiteral("Archicad 27 s-a închis."));
    EXPECT_EQ(ceas->somnuri().size(), 6u);
}

TEST_F(Comenzi_, CandIntreabaCevaRenuntaDupa15SecundeFaraSaForteze) {
    ruleaza({41});
    procese->cuFereastra = {41};
    // With -1 the process outlives all the checks, like a program that waits for an answer on
    // screen.
    procese->seIncheieDupa[41] = -1;
    auto sarcina = Comenzi::inchide(program);
    // One jump of 14.5 seconds has to carry the task through 29 sleeps in turn, which leaves it in
    // the thirtieth. The last 500 ms end that one and the task gives up.
    ceas->avanseaza(14'500ms);
    EXPECT_FALSE(sarcina.isReady());
    ceas->avanseaza(500ms);
    const auto r = QCoro::waitFor(std::move(sarcina));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.asteaptaRaspuns);
    EXPECT_EQ(
        r.mesaj,
        QStringLiteral("Archicad 27 n-a închis: întreabă ceva pe ecran (de obicei dacă salvează proiectul). "
                       "Nu l-am închis forțat; răspunde pe calculator sau cere o captură a ecranului."));
    EXPECT_EQ(ceas->somnuri(), std::vector<std::chrono::milliseconds>(30, 500ms));
    EXPECT_EQ(procese->verificari[41], 30) << "one check after the request, then after steps 1 to 29";
    // The request is sent once and is not repeated while waiting.
    EXPECT_EQ(procese->cereri, QList<qint64>{41});
}

} // namespace
