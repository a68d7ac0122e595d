// The quick question in the real program, started hidden and connected to the local
// service: the shortcut and the keys through the X server (xdotool), the panel read over
// the accessibility bus, what the service's chat page receives, and the start-up hook
// asking its own question with the screen.
#include "Accesibilitate.h"
#include "Baza/Cheie.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString butonEcran = QStringLiteral("Adaugă ecranul");

class IntrebareRapidaCapLaCap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        ASSERT_TRUE(Accesibilitate::activeaza(true));
        Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
        ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton()));
    }

    void TearDown() override {
        opresteProgramul(program);
        Accesibilitate::activeaza(false);
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    void lanseaza(const QStringList& argumente, const QList<std::pair<QString, QString>>& variabile = {}) {
        QProcessEnvironment mediuProgram = QProcessEnvironment::systemEnvironment();
        serviciu.indreaptaSpre(mediuProgram);
        for (const auto& [nume, valoare] : variabile)
            mediuProgram.insert(nume, valoare);
        program.setProcessEnvironment(mediuProgram);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(KOLVI_BIN), argumente);
        ASSERT_TRUE(program.waitForStarted());
    }

    QString jurnal() const {
        return citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"));
    }
    bool panouVizibil() { return Accesibilitate::gaseste(program.processId(), butonEcran).has_value(); }
    QJsonArray primite() { return serviciu.raspunsuri().value(QStringLiteral("primite")).toArray(); }

    static void xdotool(const QStringList& argumente) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), argumente), 0)
            << argumente.join(u' ').toStdString();
    }
    static void tasta(const QString& t) {
        xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30"), t});
    }
    static void scrie(const QString& text) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    // The shortcut pressed, the panel on screen with the keyboard.
    void deschide() {
        tasta(QStringLiteral("ctrl+alt+space"));
        ASSERT_TRUE(asteaptaPana([&] { return panouVizibil(); }, 10000))
            << Accesibilitate::descriere(Accesibilitate::controale(program.processId())).toStdString();
        const auto caseta =
            Accesibilitate::gaseste(program.processId(), QStringLiteral("Întreabă Kolvi-ai…"));
        ASSERT_TRUE(caseta);
        ASSERT_TRUE(asteaptaPana(
            [&] { return jurnal().count(QStringLiteral("intrebare-rapida: deschisa")) > deschideri; }));
        ++deschideri;
        QTest::qWait(150); // the deferred focus request
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
    QProcess program;
    int deschideri = 0;
};

TEST_F(IntrebareRapidaCapLaCap, ScurtaturaTastePanoulSiIntrebareaInChat) {
    lanseaza({QStringLiteral("--ascuns")});
    ASSERT_TRUE(asteaptaPana(
        [&] { return jurnal().contains(QStringLiteral("scurtatura: ⌃⌥Space inregistrata")); }, 20000));

    // Escape hides; the shortcut shows it again and, while it shows, hides it.
    deschide();
    scrie(QStringLiteral("de uitat"));
    tasta(QStringLiteral("Escape"));
    ASSERT_TRUE(asteaptaPana([&] { return !panouVizibil(); }));
    deschide();
    tasta(QStringLiteral("ctrl+alt+space"));
    ASSERT_TRUE(asteaptaPana([&] { return !panouVizibil(); }));

    // Blank: nothing leaves and the panel stays.
    deschide();
    scrie(QStringLiteral("   "));
    tasta(QStringLiteral("shift+Return"));
    tasta(QStringLiteral("Return"));
    QTest::qWait(300);
    EXPECT_TRUE(panouVizibil());
    EXPECT_FALSE(jurnal().contains(QStringLiteral("intrebare-rapida: trimisa")));

    scrie(QStringLiteral("abc"));
    tasta(QStringLiteral("shift+Return"));
    scrie(QStringLiteral("d"));
    tasta(QStringLiteral("KP_Enter"));
    ASSERT_TRUE(asteaptaPana([&] { return !primite().isEmpty(); }, 30000)) << jurnal().toStdString();
    const QJsonObject o = primite().first().toObject();
    EXPECT_EQ(o.value(QStringLiteral("text")).toString(), QStringLiteral("abc\nd"));
    EXPECT_FALSE(o.contains(QStringLiteral("fisiere")));
    EXPECT_TRUE(jurnal().contains(QStringLiteral("intrebare-rapida: trimisa (5 caractere)")));
    EXPECT_FALSE(panouVizibil());
    // The main window came forward with the chat.
    EXPECT_TRUE(asteaptaPana([&] {
        return Accesibilitate::gaseste(program.processId(), QStringLiteral("Programe CAD")).has_value();
    }));
}

TEST_F(IntrebareRapidaCapLaCap, ProbaDePornireTrimiteIntrebareaCuEcranul) {
    lanseaza({}, {{QStringLiteral("KOLVI_PROBA_INTREBARE"), QStringLiteral("Ce vezi pe ecran?")},
                  {QStringLiteral("KOLVI_PROBA_ECRAN"), QStringLiteral("1")}});
    // The hook waits 5 s, then 3 s with the panel open.
    ASSERT_TRUE(asteaptaPana([&] { return !primite().isEmpty(); }, 40000)) << jurnal().toStdString();
    const QString j = jurnal();
    EXPECT_TRUE(j.contains(QStringLiteral("proba: panou vizibil=true, cuEcran=true, miniatura=true")))
        << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("intrebare-rapida: trimisa (17 caractere, cu ecranul)")))
        << j.toStdString();
    const QJsonObject o = primite().first().toObject();
    EXPECT_EQ(o.value(QStringLiteral("text")).toString(), QStringLiteral("Ce vezi pe ecran?"));
    const QJsonObject fisier = o.value(QStringLiteral("fisiere")).toArray().first().toObject();
    EXPECT_EQ(fisier.value(QStringLiteral("tip")).toString(), QStringLiteral("image/jpeg"));
    EXPECT_TRUE(fisier.value(QStringLiteral("nume")).toString().startsWith(QStringLiteral("ecran-")));
    const QImage ecran = QImage::fromData(
        QByteArray::fromBase64(fisier.value(QStringLiteral("base64")).toString().toLatin1()), "JPEG");
    EXPECT_EQ(ecran.size(), QSize(1920, 1200));
}

} // namespace
