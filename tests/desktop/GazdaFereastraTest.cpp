// The main window in a process of its own, seen from the program's side (this test process):
// the real window process (the program's executable) against the local service, the session
// keyring and the real web engine, or the window's side in this process on the real channel;
// the program's clock is the test's.
#include "Accesibilitate.h"
#include "App/FereastraAplicatiei.h"
#include "App/GazdaFereastra.h"
#include "Baza/Cheie.h"
#include "Baza/Config.h"
#include "Cad/Agent.h"
#include "CeasProba.h"
#include "Falsuri.h"
#include "JurnalProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "ProcesServiciu.h"
#include "Ui/Fereastra.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

class GazdaFereastra_ : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviciu.porneste());
        serviciu.indreaptaAcestProces();
        ASSERT_TRUE(Accesibilitate::activeaza(true));
        Platforma::instaleaza({.ceas = ceas, .seif = std::make_shared<Platforma::Linux::SeifLibsecret>()});
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    void TearDown() override {
        gazda.reset();
        Agent::incheie();
        Accesibilitate::activeaza(false);
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    }

    // Connected as "birou", the account checked.
    void conectat() {
        ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton(QStringLiteral("birou"))));
        QCoro::waitFor(StareAplicatie::shared().verificaContul());
        ASSERT_TRUE(StareAplicatie::shared().conectat());
    }

    void cuProcesulFerestrei() {
        gazda = std::make_unique<GazdaFereastra>(StareAplicatie::shared(),
                                                 GazdaFereastra::procesCopil(QStringLiteral(KOLVI_BIN)));
    }

    static qsizetype incarcari() { return jurnalScris().count(QStringLiteral("chat: pagina incarcata")); }
    static bool viu(qint64 pid) { return QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }
    // The window's controls, read over the accessibility bus from its process (never from this
    // one's, which would wait for itself).
    static qint64 fereastra() { return procesulFerestrei(QCoreApplication::applicationPid()); }
    static bool arata(const QString& nume) { return Accesibilitate::gaseste(fereastra(), nume).has_value(); }
    static std::string ecran() {
        return Accesibilitate::descriere(Accesibilitate::controale(fereastra())).toStdString();
    }

    MediuProba mediu;
    ProcesServiciu serviciu;
    std::shared_ptr<CeasProba> ceas = std::make_shared<CeasProba>();
    std::unique_ptr<GazdaFereastra> gazda;
};

// Hidden for half an hour, the window's process ends, and the web engine's processes with it;
// this process never had the engine. The next showing starts it again and the chat loads, with
// the conversation asked for meanwhile.
TEST_F(GazdaFereastra_, AscunsaJumatateDeOraProcesulFerestreiSeIncheieSiRevineLaAratare) {
    conectat();
    cuProcesulFerestrei();
    gazda->arata();
    ASSERT_TRUE(asteaptaPana([] { return incarcari() == 1; }, 30000)) << jurnalScris().toStdString();
    const qint64 eu = QCoreApplication::applicationPid();
    const qint64 proces = fereastra();
    ASSERT_NE(proces, 0);
    EXPECT_GT(proceseMotorWeb(proces, QStringLiteral("renderer")), 0);
    EXPECT_TRUE(asteaptaPana([&] { return gazda->vizibila(); }));
    EXPECT_FALSE(citesteText(QStringLiteral("/proc/self/maps")).contains(QLatin1String("libQt6WebEngineCore")));

    // The window manager's close (Alt+F4 in openbox), as the title bar's button does it.
    QSignalSpy inchideri(gazda.get(), &GazdaFereastra::inchisa);
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                   QString::number(proces), QStringLiteral("--name"), QStringLiteral("^Kolvi-ai$")});
    ASSERT_TRUE(xdotool.waitForFinished());
    const QString id = QString::fromLatin1(xdotool.readAllStandardOutput()).split(u'\n').value(0);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"),
                                                             QStringLiteral("--sync"), id, QStringLiteral("key"),
                                                             QStringLiteral("alt+F4")}),
              0);
    ASSERT_TRUE(asteaptaPana([&] { return !gazda->vizibila(); }));
    EXPECT_EQ(inchideri.size(), 1);

    ceas->avanseaza(29min);
    asteaptaPana([] { return false; }, 200);
    EXPECT_TRUE(gazda->ruleaza());
    EXPECT_TRUE(viu(proces));
    ceas->avanseaza(1min);
    ASSERT_TRUE(asteaptaPana([&] { return !gazda->ruleaza() && !viu(proces); }, 20000));
    EXPECT_TRUE(asteaptaPana([&] { return proceseMotorWeb(eu) == 0; }, 10000));
    const QString j = jurnalScris();
    EXPECT_TRUE(j.contains(QStringLiteral("chat: eliberat dupa 30 de minute cu fereastra ascunsa")));
    EXPECT_FALSE(j.contains(QStringLiteral("EROARE fereastra"))) << j.toStdString();

    gazda->deschideConversatia(7);
    gazda->arata();
    ASSERT_TRUE(asteaptaPana([] { return incarcari() == 2; }, 30000)) << jurnalScris().toStdString();
    EXPECT_NE(fereastra(), 0);
    bool conversatia = false;
    for (const auto& c : serviciu.cereri())
        conversatia |= c[QStringLiteral("cale")].toString() == QStringLiteral("/asistent") &&
                       c[QStringLiteral("interogare")].toString().contains(QStringLiteral("conv=7"));
    EXPECT_TRUE(conversatia);
    EXPECT_TRUE(asteaptaPana([&] { return gazda->vizibila(); }));
}

// The window's process gone on its own (killed): said in the log, a question waiting for the
// page gets its "no", and the next showing starts a new one, which shows the account's state.
// The browser it opened, still running, does not keep it alive for the program.
TEST_F(GazdaFereastra_, ProcesulFerestreiOpritSinguraSeSpuneSiSePornesteDinNou) {
    const QString browser = mediu.radacina() + QStringLiteral("/browser");
    scrieFisier(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.adrese\"\nsleep 30 >/dev/null 2>&1 &\n");
    QFile(browser).setPermissions(QFile(browser).permissions() | QFileDevice::ExeOwner);
    qputenv("BROWSER", browser.toUtf8());
    QCoro::waitFor(StareAplicatie::shared().verificaContul());
    cuProcesulFerestrei();
    gazda->arata();
    ASSERT_TRUE(asteaptaPana([] { return arata(QStringLiteral("Neconectat")); }, 20000)) << ecran();
    const qint64 primul = fereastra();
    ASSERT_NE(primul, 0);
    const QString site = QStringLiteral("Nu ai cont? Îl faci pe ") + Config::gazdaSite() + u'.';
    ASSERT_TRUE(Accesibilitate::apasa(primul, site)) << ecran();
    ASSERT_TRUE(asteaptaPana([&] { return QFile::exists(browser + QStringLiteral(".adrese")); }, 10000));

    std::optional<bool> primita;
    const QJsonObject salut{{QStringLiteral("text"), QStringLiteral("Salut")}};
    auto intrebare = [&]() -> QCoro::Task<> { primita = co_await gazda->primeste(salut); }();
    asteaptaPana([] { return false; }, 300);
    EXPECT_FALSE(primita.has_value()) << "the page of a computer not connected never comes";
    ::kill(static_cast<pid_t>(primul), SIGKILL);
    ASSERT_TRUE(asteaptaPana([&] { return primita.has_value(); }, 10000));
    EXPECT_FALSE(*primita);
    EXPECT_FALSE(gazda->ruleaza());
    EXPECT_FALSE(gazda->vizibila());
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("] EROARE fereastra: procesul ferestrei s-a oprit singur\n")));

    gazda->arata();
    ASSERT_TRUE(asteaptaPana([&] { return fereastra() != 0 && fereastra() != primul; }));
    EXPECT_TRUE(asteaptaPana([] { return arata(QStringLiteral("Conectează calculatorul")); }, 20000)) << ecran();
}

// The window's side in this process, on the real channel: what the program's process starts as
// its child.
class FereastraInProces : public GazdaFereastra_ {
protected:
    void SetUp() override {
        GazdaFereastra_::SetUp();
        meniu.addAction(QStringLiteral("Programe CAD"));
        meniu.addSeparator();
        auto* comutator = meniu.addAction(QStringLiteral("Pornește odată cu sesiunea"));
        comutator->setCheckable(true);
        gazda = std::make_unique<GazdaFereastra>(StareAplicatie::shared(), [this](qintptr capat, QObject* g) {
            parteaFerestrei = new FereastraAplicatiei(capat, [] {}, g);
            return true;
        });
        gazda->puneMeniul(&meniu);
    }

    QWidget* cadru() const { return parteaFerestrei ? parteaFerestrei->fereastra() : nullptr; }
    QAbstractButton* buton(const QString& text) const {
        for (auto* b : cadru()->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }

    QMenu meniu;
    QPointer<FereastraAplicatiei> parteaFerestrei;
};

// A question on its way to the page keeps the window's side past the half hour; it ends once
// the question was answered.
TEST_F(FereastraInProces, OIntrebareInDrumSprePaginaAmanaSfarsitul) {
    gazda->arata();
    ASSERT_TRUE(asteaptaPana([&] { return gazda->vizibila(); }));
    cadru()->close();
    ASSERT_TRUE(asteaptaPana([&] { return !gazda->vizibila(); }));
    ceas->avanseaza(29min + 50s);

    // Not connected: the page never comes and the window's side says no after 20 s.
    std::optional<bool> primita;
    const QJsonObject salut{{QStringLiteral("text"), QStringLiteral("Salut")}};
    auto intrebare = [&]() -> QCoro::Task<> { primita = co_await gazda->primeste(salut); }();
    asteaptaPana([] { return false; }, 100);
    ceas->avanseaza(10s);
    asteaptaPana([] { return false; }, 100);
    EXPECT_TRUE(gazda->ruleaza()) << "the half hour is over, the question holds it";
    EXPECT_FALSE(parteaFerestrei.isNull());
    EXPECT_FALSE(primita.has_value());

    ceas->avanseaza(10s);
    ASSERT_TRUE(asteaptaPana([&] { return primita.has_value(); }));
    EXPECT_FALSE(*primita);
    EXPECT_TRUE(gazda->ruleaza());
    ceas->avanseaza(20s);
    EXPECT_TRUE(asteaptaPana([&] { return parteaFerestrei.isNull(); }));
    EXPECT_FALSE(gazda->ruleaza());
}

// The half hour counts from the last hiding: a showing in between keeps the window's side.
TEST_F(FereastraInProces, OAratareIntreAscunderiIlPastreaza) {
    gazda->arata();
    ASSERT_TRUE(asteaptaPana([&] { return gazda->vizibila(); }));
    cadru()->close();
    ASSERT_TRUE(asteaptaPana([&] { return !gazda->vizibila(); }));
    ceas->avanseaza(20min);
    gazda->arata();
    ASSERT_TRUE(asteaptaPana([&] { return gazda->vizibila(); }));
    cadru()->close();
    ASSERT_TRUE(asteaptaPana([&] { return !gazda->vizibila(); }));
    ceas->avanseaza(20min);
    EXPECT_FALSE(asteaptaPana([&] { return parteaFerestrei.isNull(); }, 500));
    ceas->avanseaza(10min);
    EXPECT_TRUE(asteaptaPana([&] { return parteaFerestrei.isNull(); }));
    EXPECT_TRUE(jurnalScris().contains(QStringLiteral("chat: eliberat dupa 30 de minute cu fereastra ascunsa")));
}

// The window's "Meniu" offers the items of the program's menu as they are now, ticks included;
// choosing one does it in the program.
TEST_F(FereastraInProces, MeniulFerestreiEsteAlProgramului) {
    QSignalSpy programe(meniu.actions().value(0), &QAction::triggered);
    gazda->arata();
    ASSERT_TRUE(asteaptaPana([&] { return gazda->vizibila(); }));
    meniu.actions().value(2)->setChecked(true);

    QMenu* afisat = nullptr;
    ASSERT_TRUE(asteaptaPana([&] {
        if (QAbstractButton* b = buton(QStringLiteral("Meniu")); b && !QApplication::activePopupWidget())
            QTest::mouseClick(b, Qt::LeftButton);
        afisat = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return afisat && afisat->actions().size() == 3 && afisat->actions()[2]->isChecked();
    }));
    EXPECT_EQ(afisat->actions()[0]->text(), QStringLiteral("Programe CAD"));
    EXPECT_TRUE(afisat->actions()[1]->isSeparator());
    EXPECT_EQ(afisat->actions()[2]->text(), QStringLiteral("Pornește odată cu sesiunea"));
    EXPECT_TRUE(afisat->actions()[2]->isCheckable());

    QTest::mouseClick(afisat, Qt::LeftButton, {}, afisat->actionGeometry(afisat->actions()[0]).center());
    EXPECT_TRUE(asteaptaPana([&] { return programe.size() == 1; }));

    // An item the program renamed meanwhile, chosen before the window heard of it, does nothing.
    meniu.actions().value(0)->setText(QStringLiteral("Alt element"));
    afisat->actions().value(0)->trigger();
    asteaptaPana([] { return false; }, 300);
    EXPECT_EQ(programe.size(), 1);
}

// The account's state reaches the window as it changes, and its buttons act in the program.
TEST_F(FereastraInProces, StareaContuluiAjungeLaFereastraIarButoaneleLucreazaInProgram) {
    gazda->arata();
    ASSERT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Conectează calculatorul")) != nullptr; }));
    ASSERT_TRUE(Cheie::scrieDispozitiv(serviciu.jeton(QStringLiteral("birou"))));
    auto verificare = StareAplicatie::shared().verificaContul();
    ASSERT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Ieși din cont")) != nullptr; }, 10000));

    QSignalSpy programe(gazda.get(), &GazdaFereastra::programeCerute);
    QTest::mouseClick(buton(QStringLiteral("Programe CAD")), Qt::LeftButton);
    EXPECT_TRUE(asteaptaPana([&] { return programe.size() == 1; }));

    QTest::mouseClick(buton(QStringLiteral("Ieși din cont")), Qt::LeftButton);
    EXPECT_TRUE(asteaptaPana([&] { return !StareAplicatie::shared().conectat(); }, 10000));
    EXPECT_FALSE(Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value());
    EXPECT_TRUE(asteaptaPana([&] { return buton(QStringLiteral("Conectează calculatorul")) != nullptr; }));
}

} // namespace
