// Starting and closing a real (fixture) program through the Linux backend, in the test
// session's X server with its window manager.
#include "Cad/Comenzi.h"
#include "Cad/DosarePermise.h"
#include "CeasProba.h"
#include "PacheteProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/EcranX11.h"
#include "Platforma/linux/FisiereRecenteXbel.h"
#include "Platforma/linux/ProceseLinux.h"
#include "ProgramProba.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Adds to the roots of RadaciniProba the real process, application and screen services, while the
// clock stays scripted. Programs therefore take real time to start and end, but the waits inside
// Comenzi::inchide pass only when a test advances `ceas`.
class ComenziReale : public RadaciniProba {
protected:
    void SetUp() override {
        // The variables are set before any test starts a program, because a process gets its
        // environment at launch and would not see a later change.
        qputenv("KOLVI_PROBA_FISIER", inregistrare.toUtf8());
        qputenv("KOLVI_PROBA_FERESTRE", "640x480");
        // One test below sets this to "intreaba" and does not clear it, so it has to be dropped
        // here or the next test in the same run would start with it.
        qunsetenv("KOLVI_PROBA_INCHIDERE");
        // This replaces the services that the base constructor installed. The recent-files service
        // is left out; the test that needs it adds it itself.
        Platforma::instaleaza({.ceas = ceas,
                               .procese = std::make_shared<Platforma::Linux::ProceseLinux>(),
                               .aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>(),
                               .ecran = std::make_shared<Platforma::Linux::EcranX11>()});
    }

    // Kills what a test left running, such as the program that stays open with its question.
    // GoogleTest calls this before the fixture is destroyed, so the services that Programe needs
    // to find the processes are still installed.
    void TearDown() override {
        for (const auto& p : Programe::gaseste())
            for (const auto& proces : Programe::procese(p))
                ::kill(static_cast<pid_t>(proces.pid), SIGKILL);
    }

    // Builds one bundle and returns the record that detection makes of it, not one written by
    // hand. With an empty list value(0) gives a default record, so a failed detection shows up as
    // a failed expectation and not as an access out of range.
    ProgramCad archicad(const QString& executabil = ProgramProba::executabil()) {
        PacheteProba::archicad(prima, 27, executabil);
        const auto programe = Programe::gaseste();
        EXPECT_EQ(programe.size(), 1);
        return programe.value(0);
    }

    // Runs the close with the clock stepped as the real program takes its time.
    Comenzi::Rezultat inchide(const ProgramCad& program) {
        // The task is kept in a variable because the scripted clock has to move while it is
        // unfinished; waiting on it directly would block on a sleep that nobody ends.
        auto sarcina = Comenzi::inchide(program);
        while (!sarcina.isReady()) {
            // The condition never holds, so this is a plain pause that gives the real program time
            // to react before the clock moves half a second. A program that refuses to close takes
            // 30 rounds, which is 15 scripted seconds.
            asteaptaPana([] { return false; }, 30);
            ceas->avanseaza(500ms);
        }
        return QCoro::waitFor(std::move(sarcina));
    }

    // Waits until exactly `procese` processes of the bundle run and the backend reports each as
    // launched. The size test is needed as well, since all_of holds for an empty list.
    bool lansat(const ProgramCad& program, int procese = 1) {
        Platforma::Linux::ProceseLinux backend;
        return asteaptaPana(
            [&] {
                const auto p = Programe::procese(program);
                return p.size() == procese &&
                       std::all_of(p.begin(), p.end(), [&](const auto& x) { return backend.aLansat(x.pid); });
            },
            15000);
    }

    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    // Where the fixture program notes the file it was opened with; the text is empty when it was
    // started without a project. The initialiser uses `mediu`, which is ready by then because base
    // members are built first.
    const QString inregistrare = mediu.radacina() + QStringLiteral("/fisier-deschis.txt");
};

TEST_F(ComenziReale, PornesteApoiIlInchidePolitcos) {
    const ProgramCad program = archicad();
    auto r = QCoro::waitFor(Comenzi::porneste(program, QString()));
    EXPECT_TRUE(r.ok) << r.mesaj.toStdString();
    ASSERT_TRUE(lansat(program));
    // The file has to exist before its text is compared, so that the empty text on the next line
    // means a start without a project and not a program that has yet to write.
    EXPECT_TRUE(asteaptaPana([&] { return QFile::exists(inregistrare); }));
    EXPECT_EQ(citesteText(inregistrare), QString());

    r = QCoro::waitFor(Comenzi::porneste(program, QString()));
    EXPECT_EQ(r.mesaj, QStringLiteral("Archicad 27 rulează deja."));

    r = inchide(program);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mesaj, QStringLiteral("Archicad 27 s-a închis."));
    EXPECT_TRUE(Programe::procese(program).isEmpty());
}

TEST_F(ComenziReale, UnProiectSeDeschideIntrUnAlDoileaProces) {
    const ProgramCad program = archicad();
    ASSERT_TRUE(QCoro::waitFor(Comenzi::porneste(program, QString())).ok);
    ASSERT_TRUE(lansat(program));

    const QString dosar = mediu.radacina() + QStringLiteral("/Proiecte");
    QDir().mkpath(dosar);
    QFile plan(dosar + QStringLiteral("/Casa Pop.pln"));
    ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
    plan.close();
    qputenv("KOLVI_DOSARE_PROBA", dosar.toUtf8());
    // Comenzi::porneste takes the handle that a search gives out, not a path. The search reads the
    // folder named in the variable above, so the variable and the file must both be in place
    // first, and "casa pop" finds "Casa Pop.pln" despite the capitals.
    const QString id = DosarePermise::cauta(QStringLiteral("casa pop"),
                                            {})[QStringLiteral("fisiere")][0][QStringLiteral("id")]
                           .toString();

    const auto r = QCoro::waitFor(Comenzi::porneste(program, id));
    EXPECT_EQ(
        r.mesaj,
        QStringLiteral(
            "Archicad 27 pornește cu Casa Pop.pln. Durează de obicei între 20 de secunde și două minute."));
    // The project is opened by a second process beside the first, which goes on running.
    ASSERT_TRUE(lansat(program, 2));
    // The first process has already had its turn at this file with an empty text, so the wait is
    // for the content, not for the file to appear.
    EXPECT_TRUE(asteaptaPana([&] {
        return citesteText(inregistrare) == QFileInfo(plan).canonicalFilePath();
    })) << citesteText(inregistrare).toStdString();
    qunsetenv("KOLVI_DOSARE_PROBA");
}

TEST_F(ComenziReale, UnProiectRecentSeDeschideDupaManerulLui) {
    // Installing replaces the whole set of services, so the current set is copied and extended;
    // installing `recente` alone would drop the clock, processes and applications.
    Platforma::Servicii servicii = Platforma::actuala();
    servicii.recente = std::make_shared<Platforma::Linux::FisiereRecenteXbel>();
    Platforma::instaleaza(servicii);
    const QString plan = mediu.casa() + QStringLiteral("/Proiecte/Vila.PLN");
    QDir().mkpath(QFileInfo(plan).path());
    ASSERT_TRUE(QFile(plan).open(QIODevice::WriteOnly));
    QFile index(mediu.date() + QStringLiteral("/recently-used.xbel"));
    QDir().mkpath(mediu.date());
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // The visit time is taken from the scripted clock, so the entry is brand new by the same clock
    // that the services use. The path is written as an encoded file URL.
    index.write("<?xml version=\"1.0\"?><xbel version=\"1.0\"><bookmark href=\"" +
                QUrl::fromLocalFile(plan).toEncoded() + "\" visited=\"" +
                ceas->acum().toUTC().toString(Qt::ISODate).toUtf8() + "\"/></xbel>");
    index.close();
    const auto recente = Comenzi::proiecteRecente();
    ASSERT_EQ(recente.size(), 1);

    const ProgramCad program = archicad();
    // The handle from the recent list goes into the same call as one from a search, and the
    // extension in capitals is accepted.
    const auto r = QCoro::waitFor(Comenzi::porneste(program, recente[0].id));
    EXPECT_EQ(r.mesaj,
              QStringLiteral(
                  "Archicad 27 pornește cu Vila.PLN. Durează de obicei între 20 de secunde și două minute."));
    EXPECT_TRUE(asteaptaPana([&] { return citesteText(inregistrare) == plan; }, 15000))
        << citesteText(inregistrare).toStdString();
}

TEST_F(ComenziReale, CandIntreabaDacaSalveazaRamaneDeschisDupa15Secunde) {
    qputenv("KOLVI_PROBA_INCHIDERE", "intreaba");
    const ProgramCad program = archicad();
    ASSERT_TRUE(QCoro::waitFor(Comenzi::porneste(program, QString())).ok);
    ASSERT_TRUE(lansat(program));
    const auto r = inchide(program);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.asteaptaRaspuns);
    // Thirty sleeps of 500 ms make up the 15 seconds after which the close gives up.
    EXPECT_EQ(ceas->somnuri(), std::vector<std::chrono::milliseconds>(30, 500ms));
    EXPECT_EQ(Programe::procese(program).size(), 1) << "never forced";
}

TEST_F(ComenziReale, UnProgramFaraFereastraIncaPornesteSiNuPrimesteNimic) {
    const ProgramCad program = archicad(QStringLiteral("/bin/sleep"));
    // /bin/sleep copied into the bundle, started with an argument it understands.
    Platforma::Linux::ProceseLinux backend;
    // The backend is called directly because its second argument reaches the program as it stands,
    // while Comenzi::porneste would look "30" up as a project handle. An empty result means that
    // the start succeeded.
    ASSERT_EQ(backend.deschide(program.aplicatie, QStringLiteral("30")), QString());
    ASSERT_TRUE(asteaptaPana([&] { return !Programe::procese(program).isEmpty(); }, 10000));
    // No clock stepping is needed here: with no window open the refusal comes before the first
    // sleep. If the code slept first, this call would not return.
    const auto r = QCoro::waitFor(Comenzi::inchide(program));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mesaj,
              QStringLiteral(
                  "Archicad 27 încă pornește (nu și-a deschis fereastra). Închide-l după ce s-a deschis."));
    EXPECT_FALSE(Programe::procese(program).isEmpty());
}

TEST_F(ComenziReale, CapturaFerestreiProgramului) {
    qputenv("KOLVI_PROBA_FERESTRE", "600x400");
    const ProgramCad program = archicad();
    auto r = QCoro::waitFor(Comenzi::ecran(program));
    EXPECT_EQ(r.jpeg, std::nullopt);
    EXPECT_EQ(r.mesaj, QStringLiteral("Archicad 27 nu rulează."));

    ProgramProba copie;
    // The executable inside the bundle is run, so the process is matched to `program` by its
    // location.
    ASSERT_TRUE(copie.porneste(program.aplicatie + QStringLiteral("/Contents/MacOS/Archicad 27"),
                               {.ferestre = QStringLiteral("600x400")}));
    r = QCoro::waitFor(Comenzi::ecran(program));
    ASSERT_TRUE(r.jpeg.has_value()) << r.mesaj.toStdString();
    EXPECT_EQ(r.mesaj, QString());
    const QImage imagine = QImage::fromData(*r.jpeg, "JPEG");
    // The picture is expected at twice the window's size on each side: 600x400 gives 1200x800.
    EXPECT_EQ(imagine.size(), QSize(1200, 800));
}

TEST_F(ComenziReale, UnPachetFaraProgramNuPorneste) {
    PacheteProba::creeaza(prima + QStringLiteral("/Archicad 27.app"),
                          {.idPachet = QStringLiteral("com.graphisoft.archicad27")});
    // The record is taken while the bundle is still whole, and the executable is removed
    // afterwards, so the failure comes from the start itself and the system's error text ends up
    // in the message.
    const ProgramCad program = Programe::gaseste().value(0);
    QFile::remove(prima + QStringLiteral("/Archicad 27.app/Contents/MacOS/Archicad 27"));
    const auto r = QCoro::waitFor(Comenzi::porneste(program, QString()));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mesaj, QStringLiteral("Sistemul n-a pornit Archicad 27: No such file or directory"));
}

} // namespace
