// The real program as a native Wayland client of a headless desktop with its portals (and the
// capture backend against GNOME's real Screenshot portal when it refuses or stays silent): the
// session it logs, the quick question opened by Control+Alt+Space where the desktop hands
// out global shortcuts (the keys typed as desktop input) or by `kolvi-ai --intrebare-rapida`
// where it does not, the panel driven over the accessibility bus, and the question sent with
// the screen the desktop's Screenshot portal took.
#include "../cad/PacheteProba.h"
#include "Accesibilitate.h"
#include "Baza/Cheie.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/EcranPortal.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"
#include "ProgramProba.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

namespace {

const QString butonEcran = QStringLiteral("Adaugă ecranul");

// The session's runtime folder (the desktop's socket, dconf's shared file) and settings
// folder, named before the test's fresh folders replace them: the program and the desktop
// must read the same settings.
const QString rulareSesiune = qEnvironmentVariable("XDG_RUNTIME_DIR");
const QString setariSesiune = qEnvironmentVariable("XDG_CONFIG_HOME");

// What each desktop of the test sessions offers.
struct Desktop {
    QString nume;       // XDG_CURRENT_DESKTOP
    QString scurtatura; // how the program gets Control+Alt+Space there, as the log says it
    bool tasta;         // the combination opens the panel
    QSize ecran;        // the virtual output
};

const QList<Desktop> desktopuri = {
    {QStringLiteral("KDE"), QStringLiteral("portalul desktopului"), true, QSize(1920, 1080)},
    {QStringLiteral("GNOME"), QStringLiteral("scurtaturile GNOME"), true, QSize(1920, 1080)},
    {QStringLiteral("sway"), QStringLiteral("nimic (desktopul nu da scurtaturi globale)"), false,
     QSize(1920, 1080)},
};

const QString caleGnome = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
const QString schemaGnome = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");

// The screenshot portal's answer to a request.
class RaspunsPortal : public QObject {
    Q_OBJECT
public slots:
    void Response(uint cod, const QVariantMap&) { this->cod = static_cast<int>(cod); }

public:
    int cod = -1;
};

class WaylandCapLaCap : public RadaciniProba {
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
        // The program's own settings live with the session's: each test starts without them.
        QDir(setariSesiune + QStringLiteral("/Kolvi-ai")).removeRecursively();
    }

    void TearDown() override {
        opresteProgramul(program);
        Accesibilitate::activeaza(false);
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    QProcessEnvironment mediuProgram() const {
        QProcessEnvironment m = QProcessEnvironment::systemEnvironment();
        serviciu.indreaptaSpre(m);
        m.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m.insert(QStringLiteral("XDG_RUNTIME_DIR"), rulareSesiune);
        m.insert(QStringLiteral("XDG_CONFIG_HOME"), setariSesiune);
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

    // GNOME's settings, read and written as the desktop's own tools do.
    QString gsettings(const QStringList& argumente) const {
        QProcess p;
        p.setProcessEnvironment(mediuProgram());
        p.start(QStringLiteral("gsettings"), argumente);
        EXPECT_TRUE(p.waitForFinished(10000) && p.exitCode() == 0) << argumente.join(u' ').toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString scurtaturaGnome(const QString& nume, const QString& cheie) const {
        return gsettings({QStringLiteral("get"),
                          schemaGnome + QStringLiteral(".custom-keybinding:") + caleGnome + nume + u'/',
                          cheie});
    }
    void puneScurtaturaGnome(const QString& nume, const QString& cheie, const QString& valoare) const {
        gsettings({QStringLiteral("set"),
                   schemaGnome + QStringLiteral(".custom-keybinding:") + caleGnome + nume + u'/', cheie,
                   valoare});
    }

    // Whether the desktop's screenshot portal gives a picture at all, asked by this process on
    // its own. GNOME Shell 43 has been seen to leave every request of a session unanswered.
    static bool portalulDaPoze() {
        QDBusConnection magistrala = QDBusConnection::sessionBus();
        const QString cerere = QStringLiteral("/org/freedesktop/portal/desktop/request/") +
                               magistrala.baseService().mid(1).replace(u'.', u'_') +
                               QStringLiteral("/kolviproba");
        RaspunsPortal raspuns;
        magistrala.connect(QString(), cerere, QStringLiteral("org.freedesktop.portal.Request"),
                           QStringLiteral("Response"), &raspuns, SLOT(Response(uint, QVariantMap)));
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                        QStringLiteral("/org/freedesktop/portal/desktop"),
                                                        QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                        QStringLiteral("Screenshot"));
        m << QString()
          << QVariantMap{{QStringLiteral("interactive"), false},
                         {QStringLiteral("handle_token"), QStringLiteral("kolviproba")}};
        return magistrala.call(m, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage &&
               asteaptaPana([&] { return raspuns.cod == 0; }, 10000);
    }

    // The end of the session line: whether XWayland's windows are there.
    static QString cuX11() {
        return qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral(", fara X11")
                                                      : QStringLiteral(", ferestrele X11 prin XWayland");
    }

    Desktop desktop;
    ProcesServiciu serviciu;
    QProcess program;
};

TEST_F(WaylandCapLaCap, IntrebareaRapidaCuEcranulDesktopului) {
    if (!portalulDaPoze())
        GTEST_SKIP() << "the desktop's screenshot portal answers no program in this session";
    lanseaza({QStringLiteral("--ascuns")});
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("] sesiune: ")); }, 30000))
        << jurnal().toStdString();
    EXPECT_TRUE(jurnal().contains(QStringLiteral("] sesiune: Wayland; ecranul prin portalul desktopului") +
                                  cuX11() + QStringLiteral("; scurtatura prin ") + desktop.scurtatura +
                                  u'\n'))
        << jurnal().toStdString();

    if (desktop.tasta) {
        EXPECT_TRUE(jurnal().contains(QStringLiteral("] scurtatura: ⌃⌥Space inregistrata")))
            << jurnal().toStdString();
        // The desktop's keyboard, as the user presses it. GNOME takes its new shortcut a
        // moment after the program wrote it: pressed again until the panel shows.
        for (int i = 0; i < 5 && !panouVizibil(); ++i) {
            ASSERT_TRUE(tasteaza({QStringLiteral("ctrl+alt+space")}));
            asteaptaPana([&] { return panouVizibil(); }, 3000);
        }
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
    // Kolvi-ai's panel (its light background covers 4% of the screen) is not in the picture of
    // these otherwise dark or coloured desktops.
    qsizetype deschise = 0, toti = 0;
    for (int y = 0; y < poza.height(); y += 4)
        for (int x = 0; x < poza.width(); x += 4, ++toti) {
            const QColor c = poza.pixelColor(x, y);
            deschise += c.red() > 225 && c.green() > 225 && c.blue() > 225;
        }
    EXPECT_LT(deschise * 100, toti) << deschise << " light pixels of " << toti;
    EXPECT_TRUE(jurnal().contains(QStringLiteral("intrebare-rapida: trimisa (8 caractere, cu ecranul)")))
        << jurnal().toStdString();
}

// The main window as a native Wayland window: the account's state, the chat page loaded by
// the web engine, the programs window opened over the accessibility bus.
TEST_F(WaylandCapLaCap, FereastraPrincipalaSiProgrameleCuCititorulDeEcran) {
    lanseaza({});
    ASSERT_TRUE(asteaptaPana(
        [&] {
            return Accesibilitate::gaseste(program.processId(), QStringLiteral("Ieși din cont")).has_value();
        },
        30000))
        << ecran() << jurnal().toStdString();
    ASSERT_TRUE(
        asteaptaPana([&] { return jurnal().contains(QStringLiteral("] chat: pagina incarcata")); }, 30000))
        << jurnal().toStdString();
    ASSERT_TRUE(Accesibilitate::apasa(program.processId(), QStringLiteral("Programe CAD")));
    EXPECT_TRUE(asteaptaPana(
        [&] {
            return Accesibilitate::gaseste(program.processId(),
                                           QStringLiteral("Dosare pe care Kolvi-ai le poate citi"))
                .has_value();
        },
        15000))
        << ecran();
}

// A CAD program that runs through XWayland is an X11 window: the agent photographs it and
// closes it politely through X11 while the program itself is a Wayland client.
TEST_F(WaylandCapLaCap, ProgramCadPrinXWaylandCapturatSiInchis) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "XWayland: scripts/desktop-session --wayland=kde --xwayland";
    const QString exe = PacheteProba::archicad(prima, 27, ProgramProba::executabil());
    qputenv("QT_QPA_PLATFORM", "xcb"); // as Archicad is
    ProgramProba cad;
    ASSERT_TRUE(cad.porneste(exe, {}));
    lanseaza({QStringLiteral("--ascuns")});
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("] sesiune: ")); }, 30000));
    EXPECT_TRUE(jurnal().contains(QStringLiteral("] sesiune: Wayland; ecranul prin portalul desktopului, "
                                                 "ferestrele X11 prin XWayland;")))
        << jurnal().toStdString();

    const QJsonObject archicad{{QStringLiteral("fel"), QStringLiteral("archicad")},
                               {QStringLiteral("an"), 27}};
    ASSERT_TRUE(serviciu.comanda(QJsonObject{{QStringLiteral("id"), QStringLiteral("e")},
                                             {QStringLiteral("fel"), QStringLiteral("ecran")},
                                             {QStringLiteral("argumente"), archicad}}));
    const auto incarcari = [&] { return serviciu.raspunsuri()[QStringLiteral("incarcari")].toArray(); };
    ASSERT_TRUE(asteaptaPana([&] { return !incarcari().isEmpty(); }, 30000)) << jurnal().toStdString();
    const QImage poza = QImage::fromData(
        QByteArray::fromBase64(incarcari().first()[QStringLiteral("base64")].toString().toLatin1()), "JPEG");
    EXPECT_EQ(poza.size(), QSize(1600, 1200)) << "its 800 × 600 window at two pixels a point";

    ASSERT_TRUE(serviciu.comanda(QJsonObject{{QStringLiteral("id"), QStringLiteral("i")},
                                             {QStringLiteral("fel"), QStringLiteral("inchide")},
                                             {QStringLiteral("argumente"), archicad}}));
    EXPECT_TRUE(cad.proces.waitForFinished(20000)) << jurnal().toStdString();
    EXPECT_TRUE(asteaptaPana(
        [&] {
            for (const auto& r : serviciu.raspunsuri()[QStringLiteral("raspunsuri")].toArray())
                if (r[QStringLiteral("id")] == QStringLiteral("i"))
                    return r[QStringLiteral("rezultat")][QStringLiteral("ok")] == true;
            return false;
        },
        20000))
        << jurnal().toStdString();
}

// GNOME before 48: the desktop's own custom shortcut, kept pointing at the program, never
// made twice, never over another shortcut that holds the combination.
struct CazGnome {
    const char* nume;
    const char* altaLegatura; // the user's own custom shortcut "Terminal"
    const char* aNoastra;     // the trigger of ours, already there from an earlier run ("" none)
    const char* jurnal;       // the log line about the shortcut
    bool aNoastraInLista;
};

class ScurtaturaGnome : public WaylandCapLaCap, public ::testing::WithParamInterface<CazGnome> {};

TEST_P(ScurtaturaGnome, ScurtaturaDesktopului) {
    if (desktop.nume != QLatin1String("GNOME"))
        GTEST_SKIP() << "GNOME's own shortcuts";
    const CazGnome& caz = GetParam();
    QStringList lista = {u'\'' + caleGnome + QStringLiteral("custom0/'")};
    puneScurtaturaGnome(QStringLiteral("custom0"), QStringLiteral("name"), QStringLiteral("'Terminal'"));
    puneScurtaturaGnome(QStringLiteral("custom0"), QStringLiteral("command"), QStringLiteral("'kgx'"));
    puneScurtaturaGnome(QStringLiteral("custom0"), QStringLiteral("binding"),
                        u'\'' + QString::fromUtf8(caz.altaLegatura) + u'\'');
    if (*caz.aNoastra) {
        lista << u'\'' + caleGnome + QStringLiteral("kolvi-ai/'");
        puneScurtaturaGnome(QStringLiteral("kolvi-ai"), QStringLiteral("command"),
                            QStringLiteral("\"'/opt/vechi/kolvi-ai' --intrebare-rapida\""));
        puneScurtaturaGnome(QStringLiteral("kolvi-ai"), QStringLiteral("binding"),
                            u'\'' + QString::fromUtf8(caz.aNoastra) + u'\'');
    }
    gsettings({QStringLiteral("set"), schemaGnome, QStringLiteral("custom-keybindings"),
               u'[' + lista.join(QStringLiteral(", ")) + u']'});

    lanseaza({QStringLiteral("--ascuns")});
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("] sesiune: ")); }, 30000))
        << jurnal().toStdString();
    EXPECT_TRUE(jurnal().contains(QStringLiteral("] ") + QString::fromUtf8(caz.jurnal) + u'\n'))
        << jurnal().toStdString();
    const QString dupa =
        gsettings({QStringLiteral("get"), schemaGnome, QStringLiteral("custom-keybindings")});
    EXPECT_EQ(dupa.count(QStringLiteral("custom0/")), 1) << dupa.toStdString();
    EXPECT_EQ(dupa.count(QStringLiteral("kolvi-ai/")), caz.aNoastraInLista ? 1 : 0) << dupa.toStdString();
    if (caz.aNoastraInLista) {
        EXPECT_EQ(scurtaturaGnome(QStringLiteral("kolvi-ai"), QStringLiteral("command")),
                  QStringLiteral("\"'") + QStringLiteral(KOLVI_BIN) +
                      QStringLiteral("' --intrebare-rapida\""));
    }
    EXPECT_EQ(scurtaturaGnome(QStringLiteral("custom0"), QStringLiteral("command")), QStringLiteral("'kgx'"));
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, ScurtaturaGnome,
    ::testing::Values(
        CazGnome{"Noua", "<Super>t", "", "scurtatura: ⌃⌥Space inregistrata", true},
        CazGnome{"DinRulareaTrecuta", "<Super>t", "<Control><Alt>space", "scurtatura: ⌃⌥Space inregistrata",
                 true},
        CazGnome{"SchimbataDeUtilizator", "<Super>t", "<Super>k",
                 "scurtatura: ⌃⌥Space inregistrata; desktopul o declanseaza cu <Super>k", true},
        CazGnome{
            "OcupataDeAlta", "<Primary><Alt>space", "",
            "scurtatura: ⌃⌥Space ocupata (scurtatura personalizata „Terminal”); Întrebarea rapidă rămâne în "
            "meniul iconiței",
            false}),
    [](const auto& i) { return std::string(i.param.nume); });

// The capture against GNOME's real Screenshot portal when the user said no, and when the
// desktop's question is never answered: the reason comes back, within the bound.
struct CazPortal {
    const char* nume;
    const char* permisiune; // what the permission store holds for this program; "" nothing (GNOME asks)
    const char* eroare;
};

class PortalCaptura : public ::testing::TestWithParam<CazPortal> {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("XDG_CURRENT_DESKTOP") != QLatin1String("GNOME"))
            GTEST_SKIP() << "GNOME's permission for screenshots";
    }
    void TearDown() override {
        if (qEnvironmentVariable("XDG_CURRENT_DESKTOP") == QLatin1String("GNOME"))
            permite(QStringLiteral("yes"));
    }
    // What GNOME's dialog stores, or nothing.
    static void permite(const QString& raspuns) {
        const QStringList baza = {
            QStringLiteral("call"), QStringLiteral("--session"),
            QStringLiteral("-d"),   QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
            QStringLiteral("-o"),   QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
            QStringLiteral("-m")};
        const QStringList argumente =
            raspuns.isEmpty()
                ? baza + QStringList{QStringLiteral(
                                         "org.freedesktop.impl.portal.PermissionStore.DeletePermission"),
                                     QStringLiteral("screenshot"), QStringLiteral("screenshot"), QString()}
                : baza +
                      QStringList{QStringLiteral("org.freedesktop.impl.portal.PermissionStore.SetPermission"),
                                  QStringLiteral("screenshot"),
                                  QStringLiteral("true"),
                                  QStringLiteral("screenshot"),
                                  QString(),
                                  QStringLiteral("['") + raspuns + QStringLiteral("']")};
        QProcess::execute(QStringLiteral("gdbus"), argumente);
    }
};

TEST_P(PortalCaptura, MotivulVineInTimp) {
    permite(QString::fromUtf8(GetParam().permisiune));
    Platforma::Linux::EcranPortal ecran(nullptr, std::chrono::seconds(3));
    QElapsedTimer ceas;
    ceas.start();
    QFuture<Platforma::Incercare<QImage>> r =
        QtConcurrent::run([&ecran] { return ecran.afisaj(0, 0, QSize(160, 90)); });
    while (!r.isFinished() && ceas.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(r.isFinished());
    EXPECT_FALSE(r.result().valoare.has_value());
    EXPECT_EQ(r.result().eroare, QString::fromUtf8(GetParam().eroare));
    EXPECT_LT(ceas.elapsed(), 10000);
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, PortalCaptura,
    ::testing::Values(CazPortal{"Refuzata", "no", "captura refuzata de desktop (portal, raspuns 2)"},
                      CazPortal{"FaraRaspuns", "", "portalul de captura: portalul n-a raspuns in 3 s"}),
    [](const auto& i) { return std::string(i.param.nume); });

} // namespace

#include "WaylandCapLaCapTest.moc"
