// The chat view's cost: time from making the view to the chat page's load finished
// against the local service, and the resident memory of this process and of the web
// engine's helper processes afterwards.
//   kolvi-bench-chat [--serviciu PROGRAM]
// One view per run (the engine starts once per process): run it several times with the
// same XDG_DATA_HOME for warm figures, e.g. bench/chat.sh.
#include "Banc.h"
#include "Baza/Jurnal.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/AspectPortal.h"
#include "Platforma/linux/BrowserDesktop.h"
#include "Platforma/linux/SeifLibsecret.h"
#include "Ui/Chat.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <cstdio>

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
std::pair<int, long> ajutoare() {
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
    int numar = 0;
    long kb = 0;
    for (const QString& pid : motor) {
        for (QString p = parinti.value(pid); !p.isEmpty() && p != QLatin1String("0"); p = parinti.value(p)) {
            if (p == eu) {
                ++numar;
                kb += rezident(pid);
                break;
            }
        }
    }
    return {numar, kb};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kolvi-ai"));
    QApplication::setApplicationName(QStringLiteral("kolvi-ai"));
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/serviciu-local");
    const QStringList a = QCoreApplication::arguments();
    if (a.size() == 3 && a[1] == QLatin1String("--serviciu"))
        program = a[2];

    Banc::Serviciu serviciu;
    if (!serviciu.porneste(program, {})) {
        std::fprintf(stderr, "serviciul local nu a pornit\n");
        return 1;
    }
    const QByteArray baza = "http://127.0.0.1:" + QByteArray::number(serviciu.port());
    for (const char* v : {"KOLVI_PORTAL", "KOLVI_MCP", "KOLVI_SITE"})
        qputenv(v, baza);
    Platforma::instaleaza({.ceas = Platforma::ceasReal(),
                           .seif = std::make_shared<Platforma::Linux::SeifLibsecret>(),
                           .browser = std::make_shared<Platforma::Linux::BrowserDesktop>(),
                           .aspect = std::make_shared<Platforma::Linux::AspectPortal>()});

    const long inainte = rezident(QString::number(QCoreApplication::applicationPid()));
    QElapsedTimer ceas;
    ceas.start();
    Chat chat(0);
    chat.resize(1040, 860);
    chat.show();
    qint64 incarcat = -1;
    QTimer verifica;
    QObject::connect(&verifica, &QTimer::timeout, [&] {
        Jurnal::goleste();
        QFile jurnal(Jurnal::fisier());
        if (jurnal.open(QIODevice::ReadOnly) && jurnal.readAll().contains("chat: pagina incarcata")) {
            incarcat = ceas.elapsed();
            verifica.stop();
            QTimer::singleShot(2000, &app, &QCoreApplication::quit); // let the page settle before measuring
        }
    });
    verifica.start(5);
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    QApplication::exec();

    const long dupa = rezident(QString::number(QCoreApplication::applicationPid()));
    const auto [procese, kbAjutoare] = ajutoare();
    std::printf("chat: incarcat in %lld ms; program %ld kB inainte, %ld kB dupa; %d procese ale motorului "
                "web, %ld kB\n",
                static_cast<long long>(incarcat), inainte, dupa, procese, kbAjutoare);
    serviciu.opreste();
    return incarcat < 0 ? 1 : 0;
}
