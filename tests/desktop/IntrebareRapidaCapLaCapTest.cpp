// The quick question in the real program, started hidden and connected to the local
// service: the shortcut, the keys and the mouse through the X server (xdotool), the panel
// read and pressed over the accessibility bus, its corners as the X server shows them
// without a compositor, what the service's chat page receives, the log when the keyboard
// lacks the shortcut's keys, and the start-up hook asking its own question with the screen.
#include "Accesibilitate.h"
#include "Baza/Cheie.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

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

    // Started hidden, holding the shortcut.
    void pornesteAscuns() {
        lanseaza({QStringLiteral("--ascuns")});
        ASSERT_TRUE(asteaptaPana(
            [&] { return jurnal().contains(QStringLiteral("scurtatura: ⌃⌥Space inregistrata")); }, 20000));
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
        ASSERT_TRUE(asteaptaPana(
            [&] { return jurnal().count(QStringLiteral("intrebare-rapida: deschisa")) > deschideri; }));
        ++deschideri;
        ASSERT_NO_FATAL_FAILURE(casetaCuTastatura());
    }

    // The panel asks for the focus a moment after it shows: keys typed before it lands go
    // elsewhere.
    void casetaCuTastatura() {
        ASSERT_TRUE(asteaptaPana(
            [&] {
                const auto caseta =
                    Accesibilitate::gaseste(program.processId(), QStringLiteral("Întreabă Kolvi-ai…"));
                return caseta && caseta->focalizat;
            },
            10000))
            << Accesibilitate::descriere(Accesibilitate::controale(program.processId())).toStdString();
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
    QProcess program;
    int deschideri = 0;
};

TEST_F(IntrebareRapidaCapLaCap, ScurtaturaTastePanoulSiIntrebareaInChat) {
    ASSERT_NO_FATAL_FAILURE(pornesteAscuns());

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

// `kolvi-ai --intrebare-rapida`, what a desktop's own shortcut or a launcher's action runs:
// handed to the running program, or starting one that shows only the panel.
class ComandaIntrebare : public IntrebareRapidaCapLaCap, public ::testing::WithParamInterface<bool> {};

TEST_P(ComandaIntrebare, DeschidePanoulCuTastatura) {
    if (GetParam()) {
        ASSERT_NO_FATAL_FAILURE(pornesteAscuns());
        QProcess comanda;
        QProcessEnvironment mediuComanda = QProcessEnvironment::systemEnvironment();
        serviciu.indreaptaSpre(mediuComanda);
        comanda.setProcessEnvironment(mediuComanda);
        comanda.setProcessChannelMode(QProcess::ForwardedChannels);
        comanda.start(QStringLiteral(KOLVI_BIN), {QStringLiteral("--intrebare-rapida")});
        ASSERT_TRUE(comanda.waitForFinished(10000));
        EXPECT_EQ(comanda.exitCode(), 0) << "handed over";
    } else {
        lanseaza({QStringLiteral("--intrebare-rapida")});
    }
    ASSERT_TRUE(asteaptaPana([&] { return panouVizibil(); }, 20000))
        << Accesibilitate::descriere(Accesibilitate::controale(program.processId())).toStdString();
    EXPECT_FALSE(Accesibilitate::gaseste(program.processId(), QStringLiteral("Programe CAD")))
        << "no main window";
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("intrebare-rapida: deschisa")); }));
    ASSERT_NO_FATAL_FAILURE(casetaCuTastatura());
    scrie(QStringLiteral("Salut"));
    tasta(QStringLiteral("Return"));
    ASSERT_TRUE(asteaptaPana([&] { return !primite().isEmpty(); }, 30000)) << jurnal().toStdString();
    EXPECT_EQ(primite().first()[QStringLiteral("text")].toString(), QStringLiteral("Salut"));
}

INSTANTIATE_TEST_SUITE_P(Tabel, ComandaIntrebare, ::testing::Bool(),
                         [](const auto& i) { return std::string(i.param ? "ProgramPornit" : "FaraProgram"); });

// The screen button pressed as a user does, then the question typed: the keyboard stays in
// the text box and Return sends the question with the screen.
struct CazEcran {
    const char* nume;
    bool cititor; // through the screen reader's action instead of the mouse
};

class EcranPornit : public IntrebareRapidaCapLaCap, public ::testing::WithParamInterface<CazEcran> {};

TEST_P(EcranPornit, TastatulMergeInCasetaSiReturnTrimiteCuEcranul) {
    ASSERT_NO_FATAL_FAILURE(pornesteAscuns());
    deschide();
    const qint64 pid = program.processId();
    if (GetParam().cititor) {
        ASSERT_TRUE(Accesibilitate::apasa(pid, butonEcran));
    } else {
        const QPoint centru = Accesibilitate::gaseste(pid, butonEcran)->cadru.center();
        xdotool({QStringLiteral("mousemove"), QString::number(centru.x()), QString::number(centru.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
    }
    ASSERT_TRUE(asteaptaPana([&] {
        const auto b = Accesibilitate::gaseste(pid, QStringLiteral("Cu ecranul"));
        return b && b->bifat;
    })) << Accesibilitate::descriere(Accesibilitate::controale(pid)).toStdString();
    // Still on after the panel's next updates (the capture arriving).
    QTest::qWait(500);
    ASSERT_TRUE(Accesibilitate::gaseste(pid, QStringLiteral("Cu ecranul")));

    scrie(QStringLiteral("Ce vezi aici?"));
    tasta(QStringLiteral("Return"));
    ASSERT_TRUE(asteaptaPana([&] { return !primite().isEmpty(); }, 30000)) << jurnal().toStdString();
    const QJsonObject o = primite().first().toObject();
    EXPECT_EQ(o.value(QStringLiteral("text")).toString(), QStringLiteral("Ce vezi aici?"));
    EXPECT_EQ(o.value(QStringLiteral("fisiere")).toArray().size(), 1);
    EXPECT_TRUE(jurnal().contains(QStringLiteral("intrebare-rapida: trimisa (13 caractere, cu ecranul)")));
}

INSTANTIATE_TEST_SUITE_P(Tabel, EcranPornit,
                         ::testing::Values(CazEcran{"Mouse", false}, CazEcran{"CititorDeEcran", true}),
                         [](const auto& i) { return std::string(i.param.nume); });

TEST_F(IntrebareRapidaCapLaCap, ColturilePanouluiArataCeEDedesubtFaraCompozitor) {
    // A white window behind the panel: the empty desktop is itself black.
    QWidget alba(nullptr, Qt::WindowDoesNotAcceptFocus);
    QPalette alb = alba.palette();
    alb.setColor(QPalette::Window, Qt::white);
    alba.setPalette(alb);
    alba.setAutoFillBackground(true);
    alba.setGeometry(QGuiApplication::primaryScreen()->geometry());
    alba.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alba));
    ASSERT_NO_FATAL_FAILURE(pornesteAscuns());
    deschide();
    QRect g;
    for (const auto& c : Accesibilitate::controale(program.processId()))
        if (c.vizibil && c.cadru.width() == 640)
            g = c.cadru;
    ASSERT_FALSE(g.isEmpty())
        << Accesibilitate::descriere(Accesibilitate::controale(program.processId())).toStdString();
    QTest::qWait(300);
    // The screen as the X server holds it, the panel's window included.
    const QImage ecran =
        QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
    ASSERT_EQ(ecran.size(), g.size());
    for (const QPoint colt : {QPoint(0, 0), QPoint(g.width() - 1, 0), QPoint(0, g.height() - 1),
                              QPoint(g.width() - 1, g.height() - 1)})
        EXPECT_EQ(ecran.pixelColor(colt).name().toStdString(), "#ffffff") << colt.x() << ',' << colt.y();
    // Inside, the panel itself.
    EXPECT_NE(ecran.pixelColor(g.width() / 2, g.height() - 4).name().toStdString(), "#ffffff");
}

// The session's keyboard changed with xmodmap for one test, put back afterwards as it was.
class TastaturaSchimbata {
public:
    explicit TastaturaSchimbata(const QString& expresie) {
        const QString afisaj = qEnvironmentVariable("DISPLAY");
        salvata = QProcess::execute(QStringLiteral("xkbcomp"),
                                    {afisaj, dosar.filePath(QStringLiteral("k.xkb"))}) == 0;
        EXPECT_TRUE(salvata);
        EXPECT_EQ(QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), expresie}), 0);
    }
    ~TastaturaSchimbata() {
        if (!salvata)
            return;
        const int r = QProcess::execute(QStringLiteral("xkbcomp"), {dosar.filePath(QStringLiteral("k.xkb")),
                                                                    qEnvironmentVariable("DISPLAY")});
        EXPECT_EQ(r, 0);
    }

private:
    QTemporaryDir dosar;
    bool salvata = false;
};

struct CazTastatura {
    const char* nume;
    const char* xmodmap;
    const char* lipsa; // what the log says is missing
};

class TastaturaFara : public IntrebareRapidaCapLaCap, public ::testing::WithParamInterface<CazTastatura> {};

TEST_P(TastaturaFara, JurnalulSpuneCeLipsesteTastaturii) {
    const TastaturaSchimbata tastatura(QString::fromUtf8(GetParam().xmodmap));
    lanseaza({QStringLiteral("--ascuns")});
    const QString asteptat = QStringLiteral("scurtatura: ⌃⌥Space indisponibila (") +
                             QString::fromUtf8(GetParam().lipsa) +
                             QStringLiteral("); Întrebarea rapidă rămâne în meniul iconiței");
    ASSERT_TRUE(asteaptaPana([&] { return jurnal().contains(QStringLiteral("scurtatura: ")); }, 20000));
    EXPECT_TRUE(jurnal().contains(asteptat)) << jurnal().toStdString();
    EXPECT_FALSE(jurnal().contains(QStringLiteral("sesiune X11")));
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, TastaturaFara,
    ::testing::Values(CazTastatura{"Space", "keysym space =", "tastatura nu are tasta Space"},
                      CazTastatura{"Alt", "clear mod1", "tastatura nu are modificatorul Alt"}),
    [](const auto& i) { return std::string(i.param.nume); });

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
