// The real program as a native Wayland client of a headless desktop with its portals: the
// session it logs, the quick question opened by Control+Alt+Space where the desktop hands
// out global shortcuts (the keys typed as desktop input) or by `kolvi-ai --intrebare-rapida`
// where it does not, the panel driven over the accessibility bus, and the question sent with
// the screen the desktop's Screenshot portal took.
#include "Accesibilitate.h"
#include "Baza/Cheie.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QImage>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QString butonEcran = QStringLiteral("Adaugă ecranul");

// The desktop's socket, named before the test's fresh folders replace the runtime folder.
const QString socluWayland = qEnvironmentVariable("WAYLAND_DISPLAY").startsWith(u'/')
                                 ? qEnvironmentVariable("WAYLAND_DISPLAY")
                                 : qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + qEnvironmentVariable("WAYLAND_DISPLAY");

// What each desktop of the test sessions offers.
struct Desktop {
    QString nume;            // XDG_CURRENT_DESKTOP
    bool scurtaturaPortal;   // the GlobalShortcuts portal
    QSize ecran;             // the virtual output
};

const QList<Desktop> desktopuri = {
    {QStringLiteral("KDE"), true, QSize(1920, 1080)},
    {QStringLiteral("sway"), false, QSize(1920, 1080)},
};

class WaylandCapLaCap : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland"))
            GTEST_SKIP() << "runs in scripts/desktop-session --wayland=kde|sway";
        for (const Desktop& d : desktopuri)
            if (d.nume == qEnvironmentVariable("XDG_CURRENT_DESKTOP"))
                desktop = d;
        ASSERT_FALSE(desktop.nume.isEmpty()) << "a desktop this test does not know";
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

    QProcessEnvironment mediuProgram() const {
        QProcessEnvironment m = QProcessEnvironment::systemEnvironment();
        serviciu.indreaptaSpre(m);
        m.insert(QStringLiteral("WAYLAND_DISPLAY"), socluWayland);
        return m;
    }

    void lanseaza(const QStringList& argumente) {
        program.setProcessEnvironment(mediuProgram());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(KOLVI_BIN), argumente);
        ASSERT_TRUE(program.waitForStarted());
    }

    QString jurnal() const {
        return citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"));
    }
    bool panouVizibil() { return Accesibilitate::gaseste(program.processId(), butonEcran).has_value(); }
    QJsonArray primite() { return serviciu.raspunsuri().value(QStringLiteral("primite")).toArray(); }
    std::string ecran() {
        return Accesibilitate::descriere(Accesibilitate::controale(program.processId())).toStdString();
    }

    bool tasteaza(const QStringList& argumente) const {
        QProcess p;
        p.setProcessEnvironment(mediuProgram());
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(KOLVI_TASTA_WAYLAND), argumente);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    Desktop desktop;
    MediuProba mediu;
    ProcesServiciu serviciu;
    QProcess program;
};

TEST_F(WaylandCapLaCap, IntrebareaRapidaCuEcranulDesktopului) {
    lanseaza({QStringLiteral("--ascuns")});
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("] sesiune: ")); }, 30000))
        << jurnal().toStdString();
    EXPECT_TRUE(jurnal().contains(QStringLiteral("] sesiune: Wayland; ecranul prin portalul desktopului, fara X11\n")))
        << jurnal().toStdString();

    if (desktop.scurtaturaPortal) {
        EXPECT_TRUE(jurnal().contains(QStringLiteral("] scurtatura: ⌃⌥Space inregistrata; desktopul o declanseaza cu ")))
            << jurnal().toStdString();
        // The desktop's keyboard, as the user presses it.
        ASSERT_TRUE(tasteaza({QStringLiteral("ctrl+alt+space")}));
    } else {
        EXPECT_TRUE(jurnal().contains(QStringLiteral("] scurtatura: ⌃⌥Space indisponibila (")))
            << jurnal().toStdString();
        // What the desktop's own shortcut or the launcher's action runs.
        QProcess comanda;
        comanda.setProcessEnvironment(mediuProgram());
        comanda.start(QStringLiteral(KOLVI_BIN), {QStringLiteral("--intrebare-rapida")});
        ASSERT_TRUE(comanda.waitForFinished(15000));
        EXPECT_EQ(comanda.exitCode(), 0);
    }
    ASSERT_TRUE(asteaptaPana([&] { return panouVizibil(); }, 15000)) << ecran() << jurnal().toStdString();

    ASSERT_TRUE(Accesibilitate::apasa(program.processId(), butonEcran));
    ASSERT_TRUE(asteaptaPana([&] {
        const auto b = Accesibilitate::gaseste(program.processId(), QStringLiteral("Cu ecranul"));
        return b && b->bifat;
    })) << ecran();
    // The picture is taken when the question leaves: nothing yet.
    EXPECT_FALSE(jurnal().contains(QStringLiteral("intrebare-rapida: captura")));

    ASSERT_TRUE(tasteaza({QStringLiteral("-t"), QStringLiteral("Ce vezi?"), QStringLiteral("Return")}));
    ASSERT_TRUE(asteaptaPana([&] { return !primite().isEmpty(); }, 40000)) << jurnal().toStdString();
    const QJsonObject o = primite().first().toObject();
    EXPECT_EQ(o.value(QStringLiteral("text")).toString(), QStringLiteral("Ce vezi?"));
    const QJsonArray fisiere = o.value(QStringLiteral("fisiere")).toArray();
    ASSERT_EQ(fisiere.size(), 1) << jurnal().toStdString();
    const QImage poza = QImage::fromData(
        QByteArray::fromBase64(fisiere.first()[QStringLiteral("base64")].toString().toLatin1()), "JPEG");
    EXPECT_EQ(poza.size(), desktop.ecran);
    EXPECT_TRUE(jurnal().contains(QStringLiteral("intrebare-rapida: trimisa (8 caractere, cu ecranul)")))
        << jurnal().toStdString();
}

} // namespace
