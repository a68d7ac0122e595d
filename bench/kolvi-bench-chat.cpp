// The chat view's cost: time from making the view to the chat page's load finished
// against the local service, and the resident memory of this process and of the web
// engine's helper processes afterwards.
//   kolvi-bench-chat [--serviciu PROGRAM]
// One view per run (the engine starts once per process): run it several times with the
// same XDG_DATA_HOME for warm figures, e.g. bench/chat.sh.
//
//   kolvi-bench-chat derulare [--serviciu PROGRAM]
// Drawing the chat: a long conversation scrolled with the mouse wheel, its frame pacing and
// the processor time the program and the engine's processes spend on it.
//
//   kolvi-bench-chat conectare [--serviciu PROGRAM]
// Pairing from the main window's button, ten times: from the click to the device page's
// request answered by the service (the browser is a plain HTTP request here, so a real
// browser's start is not counted), and from the callback to the chat view on screen and
// to its page loaded.
//
//   kolvi-bench-chat rapida
// The quick question panel opened by Control+Alt+Space 50 times: from starting xdotool to
// the panel mapped, active and its text box focused, and from the press reaching the program
// to the same moment.
//
//   kolvi-bench-chat ecran
// The screen under the pointer captured 50 times, from the call to the JPEG bytes.
//
//   kolvi-bench-chat programe
// The programs window's view made and shown 10 times with the applications folder of
// KOLVI_APLICATII (bench/genereaza-programe.py): from making it to its rows shown.
//
//   kolvi-bench-chat tasta
// Control+Alt+Space pressed 50 times with xdotool: from starting xdotool to the handler on
// the main thread, beside xdotool's own run time (its start and its XTest request).
#include "App/IntrebareRapida.h"
#include "Ui/PaginaChat.h"
#include "App/Scurtatura.h"
#include "Banc.h"
#include "Baza/Cheie.h"
#include "Baza/Conectare.h"
#include "Baza/Jurnal.h"
#include "Platforma/Browser.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/AplicatiiLinux.h"
#include "Platforma/linux/AspectPortal.h"
#include "Platforma/linux/BrowserDesktop.h"
#include "Platforma/linux/EcranX11.h"
#include "Platforma/linux/FisiereRecenteXbel.h"
#include "Platforma/linux/ProceseLinux.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "Platforma/linux/TastaX11.h"
#include "Ui/CasetaText.h"
#include "Ui/Chat.h"
#include "Ui/Fereastra.h"
#include "Ui/FereastraPrograme.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// VmRSS of a process in kB (0 when it cannot be read).
long rezident(const QString& pid) {
    QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& linie : f.readAll().split('\n'))
        if (linie.startsWith("VmRSS:"))
            return linie.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The web engine's helper processes: those named QtWebEngineProcess that descend from this
// process (the zygote's children are its grandchildren).
QStringList proceseMotor() {
    QHash<QString, QString> parinti;
    QStringList motor;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        parinti.insert(pid, QString::fromLatin1(s.mid(s.lastIndexOf(')') + 2).split(' ').value(1)));
        if (s.mid(s.indexOf('(') + 1).startsWith("QtWebEngineProc"))
            motor.append(pid);
    }
    const QString eu = QString::number(QCoreApplication::applicationPid());
    QStringList ale;
    for (const QString& pid : motor) {
        for (QString p = parinti.value(pid); !p.isEmpty() && p != QLatin1String("0"); p = parinti.value(p)) {
            if (p == eu) {
                ale.append(pid);
                break;
            }
        }
    }
    return ale;
}

// Their number and VmRSS in kB.
std::pair<int, long> ajutoare() {
    long kb = 0;
    const QStringList motor = proceseMotor();
    for (const QString& pid : motor)
        kb += rezident(pid);
    return {static_cast<int>(motor.size()), kb};
}

// The processor time, in ms, used so far by this process and the engine's processes.
double timpProcesor() {
    double ticuri = 0;
    QStringList toate = proceseMotor();
    toate.append(QString::number(QCoreApplication::applicationPid()));
    for (const QString& pid : toate) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> campuri = s.mid(s.lastIndexOf(')') + 2).split(' ');
        ticuri += campuri.value(11).toDouble() + campuri.value(12).toDouble(); // utime, stime
    }
    return ticuri * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs the event loop until `gata` holds (false after `ms`).
bool asteapta(const std::function<bool()>& gata, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!gata()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The user's browser, reduced to the request for the page and the address it is sent back
// to (the service confirms on its own with --confirma-automat).
class BrowserHttp final : public Platforma::Browser {
public:
    explicit BrowserHttp(int port) : port(port) {}
    void deschide(const QUrl& adresa) override {
        const QByteArray cale = (adresa.path() + u'?' + adresa.query(QUrl::FullyEncoded)).toUtf8();
        const auto r = Banc::http(port, "GET", cale);
        const int i = r.antete.indexOf("\r\nLocation: ");
        intoarcere = i < 0 ? QString()
                           : QString::fromUtf8(r.antete.mid(i + 12, r.antete.indexOf('\r', i + 2) - i - 12));
        raspuns = r.status;
    }
    int port;
    int raspuns = 0;
    QString intoarcere;
};

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int conectare(Banc::Serviciu& serviciu) {
    auto browser = std::make_shared<BrowserHttp>(serviciu.port());
    Platforma::instaleaza({.ceas = Platforma::ceasReal(),
                           .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                           .browser = browser,
                           .procese = std::make_shared<Platforma::Linux::ProceseLinux>(),
                           .recente = std::make_shared<Platforma::Linux::FisiereRecenteXbel>(),
                           .aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>(),
                           .aspect = std::make_shared<Platforma::Linux::AspectPortal>()});
    Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    auto& stare = StareAplicatie::shared();
    QCoro::waitFor(stare.verificaContul());
    FereastraPrincipala vedere(stare, [] {});
    vedere.resize(1040, 860);
    vedere.show();

    std::vector<double> panaLaPagina, panaLaChat, panaLaIncarcare;
    for (int runda = 0; runda < 10; ++runda) {
        QAbstractButton* buton = nullptr;
        for (auto* b : vedere.findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() == QStringLiteral("Conectează calculatorul"))
                buton = b;
        if (!buton) {
            std::fprintf(stderr, "butonul de conectare lipseste\n");
            return 1;
        }
        browser->raspuns = 0;
        Banc::Ceas::time_point t0 = Banc::Ceas::now();
        buton->click();
        if (!asteapta([&] { return browser->raspuns != 0; }))
            return 1;
        panaLaPagina.push_back(std::chrono::duration<double, std::milli>(Banc::Ceas::now() - t0).count());

        const int incarcari = QString::fromUtf8([] {
                                  Jurnal::goleste();
                                  QFile f(Jurnal::fisier());
                                  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                              }())
                                  .count(QStringLiteral("chat: pagina incarcata"));
        t0 = Banc::Ceas::now();
        Conectare::adresaPrimita(QUrl(browser->intoarcere));
        if (!asteapta([&] { return vedere.chat() && vedere.chat()->isVisible(); }))
            return 1;
        panaLaChat.push_back(std::chrono::duration<double, std::milli>(Banc::Ceas::now() - t0).count());
        if (!asteapta([&] {
                Jurnal::goleste();
                QFile f(Jurnal::fisier());
                return f.open(QIODevice::ReadOnly) &&
                       QString::fromUtf8(f.readAll()).count(QStringLiteral("chat: pagina incarcata")) >
                           incarcari;
            }))
            return 1;
        panaLaIncarcare.push_back(std::chrono::duration<double, std::milli>(Banc::Ceas::now() - t0).count());
        std::printf(
            "runda %d: pagina dispozitivului %.1f ms, chatul pe ecran %.1f ms, pagina chatului incarcata "
            "%.1f ms\n",
            runda + 1, panaLaPagina.back(), panaLaChat.back(), panaLaIncarcare.back());
        QCoro::waitFor(stare.iesi());
        asteapta([&] { return vedere.chat() == nullptr; });
    }
    std::printf(
        "mediana din 10: clic -> pagina dispozitivului %.1f ms; intoarcere -> chatul pe ecran %.1f ms; "
        "intoarcere -> pagina chatului incarcata %.1f ms\n",
        mediana(panaLaPagina), mediana(panaLaChat), mediana(panaLaIncarcare));
    return 0;
}

int tasta() {
    Platforma::instaleaza({.tasta = std::make_shared<Platforma::Linux::TastaX11>()});
    Banc::Ceas::time_point apasata;
    bool primita = false;
    if (!Scurtatura::inregistreaza([&] {
            apasata = Banc::Ceas::now();
            primita = true;
        })) {
        std::fprintf(stderr, "scurtatura ocupata\n");
        return 1;
    }
    std::vector<double> panaLaHandler, xdotool;
    for (int i = 0; i < 50; ++i) {
        primita = false;
        QProcess p;
        const auto t0 = Banc::Ceas::now();
        p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
        if (!asteapta([&] { return primita; }, 10000))
            return 1;
        p.waitForFinished();
        const auto t2 = Banc::Ceas::now();
        panaLaHandler.push_back(std::chrono::duration<double, std::milli>(apasata - t0).count());
        xdotool.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    std::printf(
        "mediana din 50: pornirea xdotool -> handler %.2f ms (min %.2f, max %.2f); xdotool rulat singur "
        "%.2f ms\n",
        mediana(panaLaHandler), *std::min_element(panaLaHandler.begin(), panaLaHandler.end()),
        *std::max_element(panaLaHandler.begin(), panaLaHandler.end()), mediana(xdotool));
    return 0;
}

double ms(Banc::Ceas::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void tipareste(const char* ce, std::vector<double> v) {
    std::printf("%s: mediana din %zu %.2f ms (min %.2f, max %.2f)\n", ce, v.size(), mediana(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

int rapida() {
    Platforma::instaleaza({.ecran = std::make_shared<Platforma::Linux::EcranX11>(),
                           .aspect = std::make_shared<Platforma::Linux::AspectPortal>(),
                           .tasta = std::make_shared<Platforma::Linux::TastaX11>()});
    IntrebareRapida r([] {}, PaginaChat::primeste);
    Banc::Ceas::time_point apasata;
    if (!Scurtatura::inregistreaza([&] {
            apasata = Banc::Ceas::now();
            r.arata();
        })) {
        std::fprintf(stderr, "scurtatura ocupata\n");
        return 1;
    }
    const auto gata = [&] {
        return r.panou() && r.panou()->isVisible() && r.panou()->isActiveWindow() &&
               qobject_cast<TextRapid*>(QApplication::focusWidget());
    };
    std::vector<double> dinXdotool, dinApasare;
    for (int i = 0; i < 50; ++i) {
        QProcess p;
        const auto t0 = Banc::Ceas::now();
        p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
        if (!asteapta(gata, 10000))
            return 1;
        const auto t1 = Banc::Ceas::now();
        dinXdotool.push_back(ms(t1 - t0));
        dinApasare.push_back(ms(t1 - apasata));
        p.waitForFinished();
        r.ascunde();
        // The window manager hands the focus back before the next press, as between a user's.
        asteapta([] { return QApplication::activeWindow() == nullptr; }, 2000);
        QElapsedTimer pauza;
        pauza.start();
        asteapta([&] { return pauza.elapsed() > 150; });
    }
    tipareste("pornirea xdotool -> panou vizibil, activ, caseta cu focus", dinXdotool);
    tipareste("apasarea ajunsa in program -> panou vizibil, activ, caseta cu focus", dinApasare);
    return 0;
}

QCoro::Task<> captureaza(std::vector<double>& timpi, qsizetype& octeti, bool& gata) {
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Banc::Ceas::now();
        auto sarcina = Captura::ecranulDeSubCursor();
        const Captura::Rezultat rezultat = co_await sarcina;
        timpi.push_back(ms(Banc::Ceas::now() - t0));
        octeti = rezultat.jpeg ? rezultat.jpeg->size() : -1;
    }
    gata = true;
}

int programe() {
    Platforma::instaleaza({.seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                           .procese = std::make_shared<Platforma::Linux::ProceseLinux>(),
                           .aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>()});
    std::vector<double> timpi;
    qsizetype randuri = 0;
    for (int i = 0; i < 10; ++i) {
        const auto t0 = Banc::Ceas::now();
        FereastraPrograme vedere;
        vedere.resize(620, 520);
        vedere.show();
        // A row shows its program's name at 13.5 medium; the load is done when those are on screen.
        const auto numeVazute = [&] {
            qsizetype n = 0;
            for (const QLabel* l : vedere.findChildren<QLabel*>())
                n += l->isVisible() && (l->text().startsWith(QStringLiteral("Archicad ")) ||
                                        l->text().startsWith(QStringLiteral("AutoCAD ")));
            return n;
        };
        if (!asteapta([&] { return numeVazute() >= 10; }, 20000))
            return 1;
        timpi.push_back(ms(Banc::Ceas::now() - t0));
        randuri = numeVazute();
    }
    std::printf("%lld randuri\n", static_cast<long long>(randuri));
    tipareste("fereastra programelor facuta -> randurile pe ecran", timpi);
    return 0;
}

int ecran() {
    Platforma::instaleaza({.ecran = std::make_shared<Platforma::Linux::EcranX11>()});
    std::vector<double> timpi;
    qsizetype octeti = 0;
    bool gata = false;
    auto sarcina = captureaza(timpi, octeti, gata);
    if (!asteapta([&] { return gata; }) || octeti < 0)
        return 1;
    const QSize s = QGuiApplication::primaryScreen()->size();
    std::printf("ecran %dx%d, JPEG %lld KB\n", s.width(), s.height(), static_cast<long long>(octeti / 1024));
    tipareste("captura ecranului -> octetii JPEG", timpi);
    return 0;
}

// The value of `script` in the chat page (invalid if it threw).
QVariant inPagina(Chat& chat, const QString& script) {
    QFuture<QVariant> v = chat.vedere()->evalueaza(script);
    asteapta([&] { return v.isFinished(); });
    return v.isFinished() && v.resultCount() > 0 ? v.result() : QVariant();
}

// A long conversation scrolled with the mouse wheel, as the drawing of the chat costs it: the
// page gets 300 answers of text and code, then xdotool turns the wheel 120 notches, one every
// 16 ms, over the view. The page's animation frames during the scroll give the frame pacing;
// the processor time of the program and of the engine's processes, what the frames cost.
int derulare(Chat& chat) {
    const QString umple = QStringLiteral(R"(
        (() => {
          const text = 'Pereții exteriori au 30 cm de zidărie și 10 cm de izolație; planul etajului ' +
                       'se poate exporta ca DWG, cu straturile păstrate, apoi deschis în programul CAD. ';
          for (let i = 0; i < 300; i++) {
            const p = document.createElement('div');
            p.style.margin = '12px 0';
            p.innerHTML = '<b>Kolvi-ai</b><p>' + text.repeat(1 + i % 4) + '</p>' +
                          (i % 5 == 0 ? '<pre>' + 'perete.inaltime = 2.80\n'.repeat(6) + '</pre>' : '');
            document.body.appendChild(p);
          }
          window.cadre = [];
          const pas = t => { cadre.push(t); requestAnimationFrame(pas); };
          requestAnimationFrame(pas);
          return document.body.scrollHeight;
        })())");
    const int inaltime = inPagina(chat, umple).toInt();
    if (inaltime < 10000) {
        std::fprintf(stderr, "pagina nu s-a umplut (%d px)\n", inaltime);
        return 1;
    }
    asteapta([] { return false; }, 1000); // let the page lay out and settle
    const QPoint centru = chat.mapToGlobal(chat.rect().center());
    const double inceput = inPagina(chat, QStringLiteral("performance.now()")).toDouble();
    const double procesorInainte = timpProcesor();
    Banc::Ceas::time_point t0 = Banc::Ceas::now();
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(centru.x()), QString::number(centru.y()),
                   QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("120"),
                   QStringLiteral("--delay"), QStringLiteral("16"), QStringLiteral("5")});
    if (!asteapta([&] { return xdotool.state() == QProcess::NotRunning; }))
        return 1;
    asteapta([] { return false; }, 500); // the last frames of the scroll
    const double durata = std::chrono::duration<double, std::milli>(Banc::Ceas::now() - t0).count();
    const double procesor = timpProcesor() - procesorInainte;
    const QVariantList cadre =
        inPagina(chat, QStringLiteral("cadre.filter(t => t >= %1)").arg(inceput, 0, 'f', 3)).toList();
    const int derulat = inPagina(chat, QStringLiteral("Math.round(scrollY)")).toInt();
    std::vector<double> intervale;
    for (qsizetype i = 1; i < cadre.size(); ++i)
        intervale.push_back(cadre[i].toDouble() - cadre[i - 1].toDouble());
    std::sort(intervale.begin(), intervale.end());
    if (derulat == 0 || intervale.empty()) {
        std::fprintf(stderr, "pagina nu s-a derulat\n");
        return 1;
    }
    std::printf("derulare: %d px din %d in %.0f ms; %zu cadre, intre cadre mediana %.1f ms, p95 %.1f ms, "
                "maxim %.1f ms; procesor %.0f ms (%.1f ms pe cadru)\n",
                derulat, inaltime, durata, intervale.size() + 1, mediana(intervale),
                intervale[intervale.size() * 95 / 100], intervale.back(), procesor,
                procesor / static_cast<double>(intervale.size() + 1));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kolvi-ai"));
    QApplication::setApplicationName(QStringLiteral("kolvi-ai"));
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/serviciu-local");
    QStringList a = QCoreApplication::arguments();
    for (const auto& [mod, functie] :
         {std::pair{"tasta", &tasta}, {"rapida", &rapida}, {"ecran", &ecran}, {"programe", &programe}}) {
        if (a.contains(QLatin1String(mod))) {
            QTemporaryDir lucru;
            Banc::mediuDeLucru(lucru);
            return functie();
        }
    }
    const bool modConectare = a.removeAll(QStringLiteral("conectare")) > 0;
    const bool modDerulare = a.removeAll(QStringLiteral("derulare")) > 0;
    if (a.size() == 3 && a[1] == QLatin1String("--serviciu"))
        program = a[2];

    Banc::Serviciu serviciu;
    if (!serviciu.porneste(program, modConectare ? QStringList{QStringLiteral("--confirma-automat")}
                                                 : QStringList{})) {
        std::fprintf(stderr, "serviciul local nu a pornit\n");
        return 1;
    }
    const QByteArray baza = "http://127.0.0.1:" + QByteArray::number(serviciu.port());
    for (const char* v : {"KOLVI_PORTAL", "KOLVI_MCP", "KOLVI_SITE"})
        qputenv(v, baza);
    if (modConectare) {
        // Settings, log and keyring items of this run stay out of the user's own.
        QTemporaryDir lucru;
        Banc::mediuDeLucru(lucru);
        const int rezultat = conectare(serviciu);
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        Cheie::sterge(Cheie::numeAddon(), Cheie::contAddon);
        serviciu.opreste();
        return rezultat;
    }
    Platforma::instaleaza({.ceas = Platforma::ceasReal(),
                           .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                           .browser = std::make_shared<Platforma::Linux::BrowserDesktop>(),
                           .aspect = std::make_shared<Platforma::Linux::AspectPortal>()});

    const long inainte = rezident(QString::number(QCoreApplication::applicationPid()));
    QElapsedTimer ceas;
    ceas.start();
    // In a window already shown, as the program makes it: a view loaded before its first
    // showing keeps a hidden page, whose animation frames never run.
    QWidget fereastra;
    fereastra.resize(1040, 860);
    fereastra.show();
    Chat chat(0, &fereastra);
    chat.resize(fereastra.size());
    chat.show();
    qint64 incarcat = -1;
    int derulata = 1;
    QTimer verifica;
    QObject::connect(&verifica, &QTimer::timeout, [&] {
        Jurnal::goleste();
        QFile jurnal(Jurnal::fisier());
        if (jurnal.open(QIODevice::ReadOnly) && jurnal.readAll().contains("chat: pagina incarcata")) {
            incarcat = ceas.elapsed();
            verifica.stop();
            // Let the page settle before measuring. Quitting closes the window: the scroll
            // happens before.
            QTimer::singleShot(2000, &app, [&] {
                if (modDerulare)
                    derulata = derulare(chat);
                QCoreApplication::quit();
            });
        }
    });
    verifica.start(5);
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    QApplication::exec();

    if (modDerulare) {
        serviciu.opreste();
        return incarcat < 0 ? 1 : derulata;
    }
    const long dupa = rezident(QString::number(QCoreApplication::applicationPid()));
    const auto [procese, kbAjutoare] = ajutoare();
    std::printf("chat: incarcat in %lld ms; program %ld kB inainte, %ld kB dupa; %d procese ale motorului "
                "web, %ld kB\n",
                static_cast<long long>(incarcat), inainte, dupa, procese, kbAjutoare);
    serviciu.opreste();
    return incarcat < 0 ? 1 : 0;
}
