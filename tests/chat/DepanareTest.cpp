// The web engine's remote debugging asked for in the environment of the real program: with
// the chat shown, nothing listens on the port, unless a developer runs the program from its
// build folder with KOLVI_MCP. (The helper processes' /proc/<pid>/environ cannot tell: the
// engine writes their process titles over it.)
#include "Baza/Cheie.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

struct CazDepanare {
    const char* nume;
    const char* variabila;
    const char* valoare; // %1: the port
    bool mcp;            // KOLVI_MCP set
    bool copiat;         // the program copied out of its build folder
    bool deschisa;       // remote debugging stays on
};

class Depanare : public ::testing::TestWithParam<CazDepanare> {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
        ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    }
    void TearDown() override {
        opresteProgramul(program);
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    static int portLiber() {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost);
        return s.serverPort();
    }

    // An app folder that is not a build folder: the program and its chat library.
    QString copie() {
        const QString bin = mediu.radacina() + QStringLiteral("/Kolvi-ai/bin");
        EXPECT_TRUE(QDir().mkpath(bin));
        const QFileInfo original(QStringLiteral(KOLVI_BIN));
        for (const QString& f : {original.fileName(), QStringLiteral("libkolvi-chat.so")})
            EXPECT_TRUE(QFile::copy(original.path() + u'/' + f, bin + u'/' + f)) << f.toStdString();
        return bin + u'/' + original.fileName();
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
    QProcess program;
};

TEST_P(Depanare, DoarDezvoltatorulOPoateDeschide) {
    const CazDepanare c = GetParam();
    const int port = portLiber();
    QProcessEnvironment mediuProgram = QProcessEnvironment::systemEnvironment();
    serviciu.indreaptaSpre(mediuProgram);
    if (!c.mcp)
        mediuProgram.remove(QStringLiteral("KOLVI_MCP"));
    mediuProgram.insert(QString::fromLatin1(c.variabila), QString::fromLatin1(c.valoare).arg(port));
    program.setProcessEnvironment(mediuProgram);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(c.copiat ? copie() : QStringLiteral(KOLVI_BIN), {});
    ASSERT_TRUE(program.waitForStarted());

    const QString jurnal = mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log");
    ASSERT_TRUE(asteaptaPana(
        [&] { return citesteText(jurnal).contains(QStringLiteral("chat: pagina incarcata")); }, 60000))
        << citesteText(jurnal).toStdString();
    const auto ascultat = [&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        return s.waitForConnected(1000);
    };
    EXPECT_EQ(ascultat(), c.deschisa);
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, Depanare,
    ::testing::Values(CazDepanare{"VariabilaQt", "QTWEBENGINE_REMOTE_DEBUGGING", "%1", false, false, false},
                      CazDepanare{"VariabilaQtCuAdresa", "QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:%1",
                                  false, false, false},
                      CazDepanare{"SteagChromium", "QTWEBENGINE_CHROMIUM_FLAGS",
                                  "--disable-gpu --remote-debugging-port=%1", false, false, false},
                      CazDepanare{"McpInAfaraCompilarii", "QTWEBENGINE_REMOTE_DEBUGGING", "%1", true, true,
                                  false},
                      CazDepanare{"McpInCompilare", "QTWEBENGINE_REMOTE_DEBUGGING", "%1", true, false, true}),
    [](const auto& info) { return std::string(info.param.nume); });

} // namespace
