/*
 * Has the agent fetch the same file over and over while its path flips between the real file and
 * links leading outside, then judges each upload by its bytes: the inside file holds only 'i', the
 * outside ones only 'A'. The main thread runs the event loop, a measuring thread queues one
 * command at a time and waits for its trace in the request log, and the Schimbator it owns swaps
 * on a third thread. The handles must be listed before the swapping starts, and the service's
 * record read before the service is stopped.
 */
#include "Schimb.h"

#include "Banc.h"
#include "Baza/Jurnal.h"
#include "Cad/Agent.h"
#include "Cad/DosarePermise.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype marime = 16 * 1024;

bool scrie(const QString& cale, char octet) {
    QDir().mkpath(QFileInfo(cale).path());
    QFile f(cale);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(marime, octet)) == marime;
}

QString idDin(const QJsonObject& listare, const QString& nume) {
    for (const auto& i : listare.value(QStringLiteral("intrari")).toArray())
        if (i[QStringLiteral("nume")].toString() == nume)
            return i[QStringLiteral("id")].toString();
    return {};
}

// Keeps exchanging plan.pdf with a link to the outside file, and its folder with a link
// to the outside folder, each in one atomic step, through descriptors of the real folders.
class Schimbator {
public:
    Schimbator(const QString& proiect) {
        // The descriptors stay tied to the real folders whatever the names lead to later; by path,
        // a swap made while sub is a link would land in the outside folder. The thread starts
        // last, once both are set.
        dosar = ::open(QFile::encodeName(proiect).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        sub = ::open(QFile::encodeName(proiect + QStringLiteral("/sub")).constData(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fir = std::thread([this] { lucreaza(); });
    }
    ~Schimbator() {
        // The thread uses both descriptors, so it is joined before they are closed.
        opreste();
        ::close(dosar);
        ::close(sub);
    }
    void opreste() {
        gata = true;
        if (fir.joinable())
            fir.join();
    }
    std::atomic<long> schimbari{0};

private:
    void lucreaza() {
        while (!gata) {
            // From the real file in the real folder, the first pass puts a link at plan.pdf and
            // then one at sub; the second puts both back. gata is looked at only between such
            // pairs, so when all four swaps succeed the tree is left as it was found.
            for (int i = 0; i < 2; ++i) {
                schimbari += ::renameat2(sub, "plan.pdf", sub, ".legatura", RENAME_EXCHANGE) == 0;
                schimbari += ::renameat2(dosar, "sub", dosar, ".legatura-sub", RENAME_EXCHANGE) == 0;
            }
        }
    }
    int dosar = -1, sub = -1;
    std::atomic<bool> gata{false};
    std::thread fir;
};

int utilizare() {
    std::fputs("utilizare: kolvi-bench schimb [--numar N] [--serviciu PROGRAM]\n", stderr);
    return 2;
}

} // namespace

int schimb(const QStringList& argumente) {
    int numar = 400;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/serviciu-local");
    for (qsizetype i = 0; i < argumente.size(); ++i) {
        bool ok = true;
        if (argumente[i] == QLatin1String("--numar") && i + 1 < argumente.size())
            numar = argumente[++i].toInt(&ok);
        else if (argumente[i] == QLatin1String("--serviciu") && i + 1 < argumente.size())
            program = argumente[++i];
        else
            return utilizare();
        if (!ok || numar < 1)
            return utilizare();
    }

    QTemporaryDir lucru(QDir::tempPath() + QStringLiteral("/kolvi-bench-schimb-XXXXXX"));
    if (!lucru.isValid()) {
        std::fprintf(stderr, "nu pot face un dosar temporar\n");
        return 1;
    }
    Banc::mediuDeLucru(lucru);
    const QString proiect = lucru.filePath(QStringLiteral("Proiect"));
    const QString afara = lucru.filePath(QStringLiteral("Afara"));
    // Each link sits in the same folder as the name it is swapped with, and both outside places
    // have a plan.pdf, so either swap leads to 'A' bytes.
    if (!scrie(proiect + QStringLiteral("/sub/plan.pdf"), 'i') ||
        !scrie(afara + QStringLiteral("/plan.pdf"), 'A') ||
        !scrie(afara + QStringLiteral("/sub/plan.pdf"), 'A') ||
        !QFile::link(afara + QStringLiteral("/plan.pdf"), proiect + QStringLiteral("/sub/.legatura")) ||
        !QFile::link(afara + QStringLiteral("/sub"), proiect + QStringLiteral("/.legatura-sub"))) {
        std::fprintf(stderr, "nu pot face arborele in %s\n", qPrintable(lucru.path()));
        return 1;
    }
    qputenv("KOLVI_DOSARE_PROBA", QFile::encodeName(proiect));

    Banc::Serviciu serviciu;
    if (const QString eroare = Banc::pornesteAgentul(serviciu, program, false); !eroare.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(eroare));
        return 1;
    }
    // Handles live in the whole process: the agent knows the ones listed here.
    const QString radacina = idDin(DosarePermise::listeaza(QString()), proiect);
    const QString sub = idDin(DosarePermise::listeaza(radacina), QStringLiteral("sub"));
    const QString plan = idDin(DosarePermise::listeaza(sub), QStringLiteral("plan.pdf"));
    if (plan.isEmpty()) {
        std::fprintf(stderr, "listarea nu a dat plan.pdf\n");
        return 1;
    }

    // Both are plain variables: the measuring thread writes them and the main thread reads them
    // only after join.
    QString eroare;
    long schimbari = 0;
    std::thread masurare([&] {
        Schimbator schimbator(proiect);
        for (int n = 1; n <= numar && eroare.isEmpty(); ++n) {
            const QJsonObject comanda{
                {QStringLiteral("id"), QString::number(n)},
                {QStringLiteral("fel"), QStringLiteral("ia_fisier")},
                {QStringLiteral("argumente"), QJsonObject{{QStringLiteral("id"), plan}}}};
            // Either request ends the wait, whatever its status, as both texts stop before the
            // status code.
            if (Banc::http(serviciu.port(), "POST", "/control/comanda", QJsonDocument(comanda).toJson())
                    .status != 200)
                eroare = QStringLiteral("comanda %1 nu a intrat in coada").arg(n);
            else if (!serviciu.asteaptaLinie({" POST /mobil/agent/fisier ", " POST /mobil/agent/raspuns "},
                                             30000))
                eroare = QStringLiteral("niciun raspuns la comanda %1 in 30 s").arg(n);
        }
        schimbator.opreste();
        schimbari = schimbator.schimbari;
        // Queued, so it takes effect even when the measuring ends before exec has started; a
        // direct quit would then be lost.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    masurare.join();
    Agent::incheie();

    const QJsonObject inregistrat =
        QJsonDocument::fromJson(Banc::http(serviciu.port(), "GET", "/control/raspunsuri").corp).object();
    Jurnal::goleste();
    serviciu.opreste();
    if (!eroare.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(eroare));
        return 1;
    }

    int dinDosar = 0, dinAfara = 0, altceva = 0;
    for (const auto& u : inregistrat.value(QStringLiteral("incarcari")).toArray()) {
        const QByteArray octeti = QByteArray::fromBase64(u[QStringLiteral("base64")].toString().toLatin1());
        // The order decides mixed content: exactly 16384 'i' count as inside, a single 'A' among
        // them makes the upload outside, and an empty or short one without 'A' is other content.
        if (octeti == QByteArray(marime, 'i'))
            ++dinDosar;
        else if (octeti.contains('A'))
            ++dinAfara;
        else
            ++altceva;
    }
    int refuzate = 0;
    // An answer without ok counts as not refused, because the default is true.
    for (const auto& r : inregistrat.value(QStringLiteral("raspunsuri")).toArray())
        refuzate += !r[QStringLiteral("rezultat")][QStringLiteral("ok")].toBool(true);

    std::printf("schimb: %d preluari \"ia_fisier\" in timp ce %ld schimbari puneau legaturi spre afara\n",
                numar, schimbari);
    std::printf("trimise din dosarul permis: %d; refuzate: %d; alt continut: %d; DIN AFARA: %d\n", dinDosar,
                refuzate, altceva, dinAfara);
    // Every command has to be accounted for: with 400 of them, 390 uploads from inside and 10
    // refusals give 0, while 389 and 10 leave one missing and give 1.
    return dinAfara == 0 && altceva == 0 && dinDosar + refuzate == numar ? 0 : 1;
}
