// The swap of a real app folder by the real script: the program runs from a signed copy in
// a folder whose name needs quoting, the script waits for it to end, puts the new folder in
// its place and starts the new version hidden; a copy that fails halfway leaves the old
// folder as it was and starts it again.
#include "App/Actualizare.h"
#include "Baza/Manifest.h"
#include "Baza/Setari.h"
#include "MediuProba.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class SchimbActualizare : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (samantaActualizari().isEmpty())
            GTEST_SKIP() << "a publisher's key is configured: this build cannot sign";
        fa(vechi, "vechi", QStringLiteral("0.5.0"));
        fa(nou, "nou", QStringLiteral("9.9.9"));
    }

    void TearDown() override {
        for (const QString& pid : pornite())
            ::kill(pid.toInt(), SIGTERM);
    }

    // An app folder with this build's program and a marker, signed for `versiune`.
    void fa(const QString& app, const QByteArray& semn, const QString& versiune) {
        ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/bin")));
        ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/lib/kolvi-ai")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KOLVI_BIN), app + QStringLiteral("/bin/kolvi-ai")));
        ASSERT_TRUE(
            QFile::copy(QFileInfo(QStringLiteral(KOLVI_BIN)).path() + QStringLiteral("/libkolvi-chat.so"),
                        app + QStringLiteral("/lib/kolvi-ai/libkolvi-chat.so")));
        QFile f(app + QStringLiteral("/semn"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(semn);
        f.close();
        ASSERT_EQ(Manifest::semneazaDosarul(app, QString::fromUtf8(Setari::idAplicatie), versiune,
                                            samantaActualizari()),
                  QString());
    }

    QString jurnal() const {
        return citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"));
    }
    QStringList pornite() const {
        QProcess p;
        p.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), vechi + QStringLiteral("/bin/kolvi-ai")});
        p.waitForFinished();
        return QString::fromLatin1(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    MediuProba mediu;
    const QString vechi = mediu.radacina() + QStringLiteral("/O'Neil dir/Kolvi-ai");
    const QString nou = mediu.radacina() + QStringLiteral("/actualizare/nou/Kolvi-ai");
};

TEST_P(SchimbActualizare, NouaVersiuneSauCeaVecheIntreagaPornesteAscuns) {
    const bool copiereEsuata = GetParam();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(vechi + QStringLiteral("/bin/kolvi-ai"), {QStringLiteral("--ascuns")});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(
        asteaptaPana([&] { return jurnal().contains(QStringLiteral("] pornire: Kolvi-ai 0.5.0, ")); }, 15000))
        << "the version of the signed manifest: " << jurnal().toStdString();

    // The file size limit makes the copy of the 20 MB program fail halfway.
    const QString script = (copiereEsuata ? QStringLiteral("ulimit -f 4000\n") : QString()) +
                           Actualizare::script(vechi, nou, program.processId(), true);
    QProcess sh;
    sh.setProgram(QStringLiteral("/bin/sh"));
    sh.setArguments({QStringLiteral("-c"), script});
    sh.setWorkingDirectory(QStringLiteral("/"));
    ASSERT_TRUE(sh.startDetached());
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000)); // reaped: a zombie would keep the script waiting

    const QString versiune = copiereEsuata ? QStringLiteral("0.5.0") : QStringLiteral("9.9.9");
    ASSERT_TRUE(
        asteaptaPana([&] { return jurnal().count(QStringLiteral("] pornire: Kolvi-ai ")) == 2; }, 20000))
        << jurnal().toStdString();
    EXPECT_TRUE(jurnal().contains(QStringLiteral("] pornire: Kolvi-ai ") + versiune + QStringLiteral(", ")))
        << jurnal().toStdString();
    EXPECT_EQ(citesteText(vechi + QStringLiteral("/semn")),
              copiereEsuata ? QStringLiteral("vechi") : QStringLiteral("nou"));
    EXPECT_FALSE(QFileInfo::exists(vechi + QStringLiteral(".vechi")));
    EXPECT_FALSE(QFileInfo::exists(vechi + QStringLiteral("/Kolvi-ai.vechi"))) << "nothing nested";
    EXPECT_EQ(Actualizare::semnaturaGresita(vechi), std::nullopt) << "the folder in place is whole";
    const QStringList pid = pornite();
    ASSERT_EQ(pid.size(), 1);
    EXPECT_TRUE(citesteText(QStringLiteral("/proc/") + pid[0] + QStringLiteral("/cmdline"))
                    .contains(QStringLiteral("--ascuns")));
}

INSTANTIATE_TEST_SUITE_P(Copiere, SchimbActualizare, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Esuata" : "Reusita"); });

} // namespace
