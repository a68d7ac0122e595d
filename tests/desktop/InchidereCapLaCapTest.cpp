// The real program's main window closing and its notifications clicked, against the local
// service, the session keyring and the session's recording notification server: closed it
// hides and says once per run that the program keeps running; an answer's notification
// clicked opens that conversation in the chat.
#include "Accesibilitate.h"
#include "Baza/Cheie.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Compared whole with each recorded title, so the program's text must match it letter for letter,
// diacritics included.
const QString ramane = QStringLiteral("Kolvi-ai rămâne pornit");

// Members are destroyed in reverse order: the two processes go before the service and the
// environment whose directories and settings they use.
class InchidereCapLaCap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        // The server prints "gata" once it is up; reading that line here means a program launched
        // later finds someone to take its notifications.
        notificari.start(QStringLiteral(KOLVI_SERVER_NOTIFICARI), {});
        ASSERT_TRUE(notificari.waitForReadyRead(5000));
        ASSERT_EQ(notificari.readLine().trimmed(), QByteArray("gata"));
        ASSERT_TRUE(Accesibilitate::activeaza(true));
        Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
        // The keyring outlives a single test, so a device key left by another one would start the
        // program as an already connected computer.
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    void TearDown() override {
        // The program goes first, while the service, the keyring and the notification server it
        // talks to still exist.
        opresteProgramul(program);
        Accesibilitate::activeaza(false);
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        notificari.kill();
        notificari.waitForFinished();
    }

    // Only the child's environment is pointed at the local service. It may be called again in the
    // same test, but only after the previous run has finished, since the one QProcess is reused. A
    // failed ASSERT in here leaves this helper, not the test that called it.
    void lanseaza(const QStringList& argumente = {}) {
        QProcessEnvironment mediuProgram = QProcessEnvironment::systemEnvironment();
        serviciu.indreaptaSpre(mediuProgram);
        program.setProcessEnvironment(mediuProgram);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(KOLVI_BIN), argumente);
        ASSERT_TRUE(program.waitForStarted());
    }

    // Judged by whether the window's button can be found over the accessibility bus, so it is also
    // false while the program is still starting; callers poll it instead of asking once.
    bool fereastraVizibila() {
        return Accesibilitate::gaseste(program.processId(), QStringLiteral("Programe CAD")).has_value();
    }

    // The window manager's close (Alt+F4 in openbox), as the title bar's button does it.
    void inchideFereastra() {
        ASSERT_TRUE(asteaptaPana([&] { return fereastraVizibila(); }, 20000));
        QProcess xdotool;
        // The main window belongs to a separate process, so the search gets that process's id and
        // not the one of the program launched here.
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                       QString::number(procesulFerestrei(program.processId())), QStringLiteral("--name"),
                       QStringLiteral("^Kolvi-ai$")});
        ASSERT_TRUE(xdotool.waitForFinished());
        // Splitting empty output still gives one empty string, so a window that was not found ends
        // at the next assertion instead of sending the keys elsewhere.
        const QString fereastra = QString::fromLatin1(xdotool.readAllStandardOutput()).split(u'\n').value(0);
        ASSERT_FALSE(fereastra.isEmpty());
        // With --sync the key is sent only after the window has become active; otherwise Alt+F4
        // could land on whatever had the focus before.
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"), fereastra,
                                     QStringLiteral("key"), QStringLiteral("alt+F4")}),
                  0);
        ASSERT_TRUE(asteaptaPana([&] { return !fereastraVizibila(); }, 10000));
    }

    // The recording server returns its notifications as JSON text through its own test interface.
    // A failed call gives an empty string and so an empty array, which a polling caller takes as
    // "nothing yet".
    QJsonArray active() {
        QDBusInterface proba(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/proba"),
                             QStringLiteral("ro.kolvi.Proba"));
        QDBusReply<QString> r = proba.call(QStringLiteral("Stare"));
        return QJsonDocument::fromJson(r.value().toUtf8()).array();
    }
    qsizetype cuTitlul(const QString& titlu) {
        qsizetype n = 0;
        // The comparison is a bool added as 0 or 1, so n ends as the number of notifications with
        // exactly this title.
        for (const auto& v : active())
            n += v.toObject().value(QStringLiteral("titlu")).toString() == titlu;
        return n;
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
    QProcess notificari;
    QProcess program;
};

TEST_F(InchidereCapLaCap, ProgramulRamanePornitSiOSpuneODataPeRulare) {
    lanseaza();
    inchideFereastra();
    ASSERT_TRUE(asteaptaPana([&] { return cuTitlul(ramane) == 1; }));
    EXPECT_EQ(program.state(), QProcess::Running);
    // Started again, the running program shows its window; closed again, nothing more is said.
    QProcess doi;
    // A separate QProcess, because the first one is still running in `program`. This start has to
    // end by itself after handing over to the running instance.
    doi.start(QStringLiteral(KOLVI_BIN), {});
    ASSERT_TRUE(doi.waitForFinished(10000));
    inchideFereastra();
    // There is no event to wait for when nothing should appear, so a wrong second notification
    // gets a fixed time to arrive before the count.
    QTest::qWait(300);
    EXPECT_EQ(cuTitlul(ramane), 1);

    // Its window closed, the program still ends on the session's SIGTERM, with its last line.
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    // The last log line shows that the program went through its own shutdown; the signal's default
    // action would have ended it without writing anything.
    EXPECT_TRUE(citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"))
                    .endsWith(QStringLiteral("] iesire\n")));

    // The next run says it once again.
    lanseaza();
    inchideFereastra();
    // The notification server was not restarted and still holds the first run's entry: 1 from then
    // plus 1 from this run makes 2.
    EXPECT_TRUE(asteaptaPana([&] { return cuTitlul(ramane) == 2; }));
}

// The session's SIGTERM (logout) ends the program whatever its windows say: here the programs
// window's X window was destroyed under it, so Qt can no longer close that window.
TEST_F(InchidereCapLaCap, SemnalulDeIesireNuAsteaptaFerestrele) {
    lanseaza();
    ASSERT_TRUE(asteaptaPana([&] { return fereastraVizibila(); }, 20000));
    ASSERT_TRUE(Accesibilitate::apasa(program.processId(), QStringLiteral("Programe CAD")));
    QString programe;
    // The programs window appears some time after the press, so each attempt runs a fresh search.
    // The name is anchored at both ends, which keeps the main window, titled just "Kolvi-ai", out
    // of the results.
    ASSERT_TRUE(asteaptaPana(
        [&] {
            QProcess xdotool;
            xdotool.start(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--name"), QStringLiteral("^Programe CAD — Kolvi-ai$")});
            xdotool.waitForFinished();
            programe = QString::fromLatin1(xdotool.readAllStandardOutput()).split(u'\n').value(0);
            return !programe.isEmpty();
        },
        10000));
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowclose"), programe}), 0);
    // Leaves the program time to learn from the X server that its window is gone, so that the
    // signal meets that state.
    QTest::qWait(500);

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"))
                    .endsWith(QStringLiteral("] iesire\n")));
    // The main window stayed open until the signal, and ending the program does not count as
    // closing it, so the message must not appear.
    EXPECT_EQ(cuTitlul(ramane), 0);
}

TEST_F(InchidereCapLaCap, ClicPeRaspunsDeschideConversatiaInChat) {
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    // Started hidden, so a main window visible later can only come from the click on the
    // notification. The key is stored beforehand for the program to find at launch.
    lanseaza({QStringLiteral("--ascuns")});
    ASSERT_TRUE(serviciu.comanda(QJsonObject{
        {QStringLiteral("id"), QStringLiteral("r1")},
        {QStringLiteral("fel"), QStringLiteral("anunta")},
        {QStringLiteral("argumente"), QJsonObject{{QStringLiteral("titlu"), QStringLiteral("Gata")},
                                                  {QStringLiteral("text"), QStringLiteral("Vezi planul.")},
                                                  {QStringLiteral("conversatie"), 7}}}}));
    QJsonObject raspuns;
    // Looks for the notification the command asked for and keeps the whole entry, because its id
    // is needed for the click; the object stays empty, and the wait goes on, until the title turns
    // up.
    ASSERT_TRUE(asteaptaPana(
        [&] {
            for (const auto& v : active())
                if (v.toObject().value(QStringLiteral("titlu")).toString() == QStringLiteral("Gata"))
                    raspuns = v.toObject();
            return !raspuns.isEmpty();
        },
        20000));
    QDBusInterface proba(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/proba"),
                         QStringLiteral("ro.kolvi.Proba"));
    // Notification ids are unsigned 32-bit on D-Bus. The cast gives the argument that type; the
    // 64-bit value from toInteger would be sent with another signature.
    proba.call(QStringLiteral("Apasa"), static_cast<uint>(raspuns.value(QStringLiteral("id")).toInteger()));
    EXPECT_TRUE(asteaptaPana([&] { return fereastraVizibila(); }, 20000));
    // The chat page cannot be looked into from here, so the proof is the request the service
    // received: the chat's path with conversation 7, the number sent in the command, in its query.
    EXPECT_TRUE(asteaptaPana(
        [&] {
            for (const auto& c : serviciu.cereri())
                if (c[QStringLiteral("cale")].toString() == QStringLiteral("/asistent") &&
                    c[QStringLiteral("interogare")].toString().contains(QStringLiteral("conv=7")))
                    return true;
            return false;
        },
        30000));
}

} // namespace
