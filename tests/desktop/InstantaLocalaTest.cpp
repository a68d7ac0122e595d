/*
 * Checks how a start of the program finds out whether another instance already runs in the same
 * runtime directory, using a lock file and a Unix socket there. The call to preia gives the
 * outcome: this start is the only one, it handed its request to the first, or the first holds the
 * lock but does not respond. The fixture's tests keep both instances in this process and wait for
 * the signals that reach the first one. The blocked cases fill the owner's socket queue, then
 * check that the later start gives up, first on the class and then on the real executable.
 */
#include "Platforma/linux/InstantaLocala.h"
#include "MediuProba.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Platforma::Linux::InstantaLocala;

class Instanta_ : public ::testing::Test {
protected:
    MediuProba mediu;
    // Declared after the environment, because its constructor needs the runtime directory that the
    // environment provides.
    InstantaLocala prima{mediu.rulare()};
};

TEST_F(Instanta_, ADouaPornireCereRedeschidereaPrimei) {
    // The spy is attached before preia, so a signal sent too early or twice would be counted too.
    QSignalSpy redeschideri(&prima, &InstantaLocala::redeschidere);
    ASSERT_EQ(Platforma::Preluare::Singura,
              prima.preia({QStringLiteral("kolvi-ai"), QStringLiteral("--ascuns")}));
    InstantaLocala a_doua(mediu.rulare());
    EXPECT_EQ(Platforma::Preluare::Predata, a_doua.preia({QStringLiteral("kolvi-ai")}));
    ASSERT_TRUE(asteaptaPana([&] { return redeschideri.size() == 1; }));
}

TEST_F(Instanta_, ADouaPornireCuAdresaOPredaPrimei) {
    QSignalSpy adrese(&prima, &InstantaLocala::adresa);
    ASSERT_EQ(Platforma::Preluare::Singura, prima.preia({QStringLiteral("kolvi-ai")}));
    // Non-ASCII letters, an escaped space and an ampersand: the text must arrive exactly as given,
    // with "%20" still "%20" and the letters intact.
    const QString adresa = QStringLiteral("example.kolvi-ai.app://conectare?cod=ăî%20x&stare=s");
    InstantaLocala a_doua(mediu.rulare());
    EXPECT_EQ(Platforma::Preluare::Predata, a_doua.preia({QStringLiteral("kolvi-ai"), adresa}));
    ASSERT_TRUE(asteaptaPana([&] { return adrese.size() == 1; }));
    EXPECT_EQ(adrese[0][0].toString(), adresa);
}

TEST_F(Instanta_, PrimaPornitaCuAdresaOPrimesteDupaLansare) {
    QSignalSpy adrese(&prima, &InstantaLocala::adresa);
    ASSERT_EQ(Platforma::Preluare::Singura,
              prima.preia({QStringLiteral("kolvi-ai"), QStringLiteral("x.app://a")}));
    EXPECT_EQ(adrese.size(), 0) << "not before the launch sequence has run";
    // The count goes from 0 right after preia to 1 once events are processed, so a receiver
    // connected after preia still gets the address.
    ASSERT_TRUE(asteaptaPana([&] { return adrese.size() == 1; }));
    EXPECT_EQ(adrese[0][0].toString(), QStringLiteral("x.app://a"));
}

TEST_F(Instanta_, OBlocareRamasaDeLaUnProcesMortNuOpresteProgramul) {
    QFile blocare(mediu.rulare() + QStringLiteral("/kolvi-ai.blocare"));
    ASSERT_TRUE(blocare.open(QIODevice::WriteOnly));
    // QLockFile's own layout: process id, application name, host name. The host must be this
    // machine's, since only then can the id be checked against the running processes and the lock
    // be found stale.
    blocare.write("999999\nkolvi-ai\n" + QSysInfo::machineHostName().toUtf8() + "\n"); // no such process
    blocare.close();
    // Binding a Unix socket fails while any file has its path, so the leftover must be removed
    // before the first instance can listen. The second start below shows that it really does.
    QFile soclu(mediu.rulare() + QStringLiteral("/kolvi-ai.soclu"));
    ASSERT_TRUE(soclu.open(QIODevice::WriteOnly)); // a stale socket file
    soclu.close();
    EXPECT_EQ(Platforma::Preluare::Singura, prima.preia({QStringLiteral("kolvi-ai")}));
    InstantaLocala a_doua(mediu.rulare());
    EXPECT_EQ(Platforma::Preluare::Predata, a_doua.preia({QStringLiteral("kolvi-ai")}));
}

// Connects to `soclu` until its queue is full, as when its owner has stopped accepting;
// the connections stay open.
std::vector<int> umpleCoada(const QByteArray& soclu) {
    sockaddr_un adresa{};
    adresa.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the structure was zeroed, so the path
    // stays terminated.
    std::strncpy(adresa.sun_path, soclu.constData(), sizeof adresa.sun_path - 1);
    std::vector<int> clienti;
    for (int i = 0; i < 4096; ++i) {
        // Non-blocking, so connecting to a full queue fails at once instead of hanging the test;
        // that failure ends the loop, and 4096 is only an upper limit.
        const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // Stored before connecting, so the descriptor that failed is also in the list the caller
        // has to close.
        clienti.push_back(c);
        if (::connect(c, reinterpret_cast<sockaddr*>(&adresa), sizeof adresa) != 0)
            break;
    }
    return clienti;
}

// A first instance that lives but does not answer: its lock is held, and its socket's queue
// is full. A later start waits, gives up, and leaves the socket to its owner.
TEST(InstantaBlocata, ADouaPornireAsteaptaApoiRenuntaFaraSaIaSoclul) {
    MediuProba mediu;
    // QLockFile does not create directories, and no instance has run here yet to make this one.
    QDir().mkpath(mediu.rulare());
    QLockFile blocare(mediu.rulare() + QStringLiteral("/kolvi-ai.blocare"));
    ASSERT_TRUE(blocare.tryLock(0)); // held by this live process
    const QByteArray soclu = QFile::encodeName(mediu.rulare() + QStringLiteral("/kolvi-ai.soclu"));
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un adresa{};
    adresa.sun_family = AF_UNIX;
    std::strncpy(adresa.sun_path, soclu.constData(), sizeof adresa.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&adresa), sizeof adresa), 0);
    // With a backlog of 0 Linux still queues one connection, so the first connect in umpleCoada
    // succeeds and the second finds the queue full.
    ASSERT_EQ(::listen(server, 0), 0); // and never accepts
    const std::vector<int> clienti = umpleCoada(soclu);
    struct stat inainte {};
    ASSERT_EQ(::stat(soclu.constData(), &inainte), 0);

    // A short limit set for the test; the elapsed time checked below shows that the whole 1500 ms
    // were waited before giving up.
    InstantaLocala a_doua(mediu.rulare(), std::chrono::milliseconds(1500));
    QElapsedTimer timp;
    timp.start();
    EXPECT_EQ(a_doua.preia({QStringLiteral("kolvi-ai"), QStringLiteral("x.app://conectare?cod=1")}),
              Platforma::Preluare::Ocupata);
    EXPECT_GE(timp.elapsed(), 1500);
    struct stat dupa {};
    ASSERT_EQ(::stat(soclu.constData(), &dupa), 0) << "the socket stays";
    // The same inode means the file was left in place, not removed and bound again by the later
    // start.
    EXPECT_EQ(dupa.st_ino, inainte.st_ino);
    EXPECT_TRUE(blocare.isLocked());

    // Once the owner is gone, the next start is the only instance.
    for (int c : clienti)
        ::close(c);
    ::close(server);
    blocare.unlock();
    // Closing a Unix socket does not remove its file, so this start finds the lock free but the
    // old path still taken, and must replace it.
    InstantaLocala a_treia(mediu.rulare(), std::chrono::milliseconds(1500));
    EXPECT_EQ(a_treia.preia({QStringLiteral("kolvi-ai")}), Platforma::Preluare::Singura);
}

// The real program: a start while the running one is stuck ends with a clear message.
TEST(InstantaBlocata, ProgramulSpuneCaAltaInstantaNuRaspunde) {
    MediuProba mediu;
    QProcess prima;
    prima.start(QStringLiteral(KOLVI_BIN), {QStringLiteral("--ascuns")});
    ASSERT_TRUE(prima.waitForStarted());
    const QString jurnal = mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log");
    // The stop must not come before the first program has started up, or there would be no running
    // instance for the second to meet.
    ASSERT_TRUE(
        asteaptaPana([&] { return citesteText(jurnal).contains(QStringLiteral("] pornire: ")); }, 15000));
    ::kill(static_cast<pid_t>(prima.processId()), SIGSTOP); // alive, answers nothing
    // The kernel goes on queueing connections for a stopped process, so the second start could
    // still connect; filling the queue takes that away.
    const std::vector<int> clienti =
        umpleCoada(QFile::encodeName(mediu.rulare() + QStringLiteral("/kolvi-ai.soclu")));
    QProcess a_doua;
    a_doua.start(QStringLiteral(KOLVI_BIN), {QStringLiteral("x.app://conectare?cod=1")});
    EXPECT_TRUE(a_doua.waitForFinished(30000));
    EXPECT_EQ(a_doua.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(a_doua.readAllStandardError()),
              QStringLiteral("Kolvi-ai rulează deja, dar nu răspunde. Așteaptă puțin sau închide-l, apoi "
                             "pornește-l din nou.\n"));
    // Both processes write to the same log, so the second one's message is looked for next to the
    // first one's lines.
    EXPECT_TRUE(citesteText(jurnal).contains(
        QStringLiteral("] pornire: Kolvi-ai ruleaza deja si nu raspunde; ies\n")));
    // The pattern needs a digit after the name, so it matches the line of a real start but not
    // "Kolvi-ai ruleaza deja"; 1 is the first program's own.
    EXPECT_EQ(citesteText(jurnal).count(QRegularExpression(QStringLiteral("\\] pornire: Kolvi-ai \\d"))), 1)
        << "no second instance";
    for (int c : clienti)
        ::close(c);
    ::kill(static_cast<pid_t>(prima.processId()), SIGCONT);
    // Only after SIGCONT can the program act on a request to end; while stopped, it would leave a
    // SIGTERM pending.
    opresteProgramul(prima);
}

} // namespace
