#include "Runda.h"

#include "Banc.h"
#include "Baza/Cheie.h"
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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using Banc::Ceas;
using Banc::http;
using Banc::Serviciu;

// The service logs a request only after its answer went out, so this line means the
// agent's answer is recorded.
constexpr char liniaRaspuns[] = " POST /mobil/agent/raspuns 200";

QByteArray comanda(int id, const QString& dosar) {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("id"), QString::number(id)},
                           {QStringLiteral("fel"), QStringLiteral("fisiere")},
                           {QStringLiteral("argumente"), QJsonObject{{QStringLiteral("dosar"), dosar}}}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject inregistrate(int port) {
    return QJsonDocument::fromJson(http(port, "GET", "/control/raspunsuri?octeti=0").corp).object();
}

struct Masuratori {
    std::vector<double> runde;   // queue to answer recorded, ms
    std::vector<double> coada;   // the queuing request alone, ms
    std::vector<double> listare; // the listing alone, in this process, ms
    std::vector<double> jeton;   // one read of the device token from the store, ms
    QString eroare;
};

double ms(Ceas::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs on a thread of its own while the main thread's event loop stays free, as in the
// program. The agent runs on its own thread too (Agent::shared).
Masuratori masoara(Serviciu& serviciu, int numar, int pauzaMs) {
    Masuratori m;
    const int port = serviciu.port();
    // The top level lists the allowed folder with its handle; this first command also
    // waits for the agent's first poll, so it is not measured.
    if (http(port, "POST", "/control/comanda", comanda(0, QString())).status != 200 ||
        !serviciu.asteaptaLinie({liniaRaspuns}, 30000)) {
        m.eroare = QStringLiteral("agentul nu a raspuns la prima listare");
        return m;
    }
    const QJsonArray primul = inregistrate(port).value(QStringLiteral("raspunsuri")).toArray();
    const QString dosar = primul.first()
                              .toObject()
                              .value(QStringLiteral("rezultat"))
                              .toObject()
                              .value(QStringLiteral("intrari"))
                              .toArray()
                              .first()
                              .toObject()
                              .value(QStringLiteral("id"))
                              .toString();
    if (dosar.isEmpty()) {
        m.eroare = QStringLiteral("prima listare nu are dosarul permis: ") +
                   QString::fromUtf8(QJsonDocument(primul).toJson(QJsonDocument::Compact));
        return m;
    }

    for (int n = 1; n <= numar; ++n) {
        // Lets the agent's next poll reach the service and be held, as when a command
        // comes from the chat while the computer is idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(pauzaMs));
        const QByteArray corp = comanda(n, dosar);
        const auto inceput = Ceas::now();
        const int status = http(port, "POST", "/control/comanda", corp).status;
        const auto pusa = Ceas::now();
        if (status != 200) {
            m.eroare = QStringLiteral("comanda %1 nu a intrat in coada (%2)").arg(n).arg(status);
            return m;
        }
        if (!serviciu.asteaptaLinie({liniaRaspuns}, 10000)) {
            m.eroare = QStringLiteral("niciun raspuns la comanda %1 in 10 s").arg(n);
            return m;
        }
        const auto gata = Ceas::now();
        m.runde.push_back(ms(gata - inceput));
        m.coada.push_back(ms(pusa - inceput));
    }
    // The agent's own share of a round: the same listing with no network around it
    // (handles are valid in the whole process).
    for (int n = 0; n < numar; ++n) {
        const auto inceput = Ceas::now();
        const QJsonObject lista = DosarePermise::listeaza(dosar);
        m.listare.push_back(ms(Ceas::now() - inceput));
        if (lista.value(QStringLiteral("intrari")).toArray().isEmpty()) {
            m.eroare = QStringLiteral("listarea in proces nu a dat nimic");
            return m;
        }
    }
    // The agent reads the token from the store before each request it sends.
    for (int n = 0; n < numar; ++n) {
        const auto inceput = Ceas::now();
        const bool are = Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value();
        m.jeton.push_back(ms(Ceas::now() - inceput));
        if (!are) {
            m.eroare = QStringLiteral("jetonul nu se mai citeste din seif");
            return m;
        }
    }
    return m;
}

struct Statistici {
    double mediana, p90, min, max, medie;
};

Statistici statistici(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double mediana = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    // Nearest rank.
    const double p90 = v[size_t(std::ceil(0.9 * double(n))) - 1];
    return {mediana, p90, v.front(), v.back(), std::accumulate(v.begin(), v.end(), 0.0) / double(n)};
}

void tipareste(const char* eticheta, const std::vector<double>& v) {
    const Statistici s = statistici(v);
    std::printf("%-22s mediana %7.3f ms   p90 %7.3f ms   min %7.3f ms   max %7.3f ms   medie %7.3f ms\n",
                eticheta, s.mediana, s.p90, s.min, s.max, s.medie);
}

int utilizare() {
    std::fputs("utilizare: kolvi-bench runda [--numar N] [--pauza-ms M] [--libsecret] [--serviciu PROGRAM]\n",
               stderr);
    return 2;
}

} // namespace

int runda(const QStringList& argumente) {
    int numar = 200;
    int pauzaMs = 20;
    bool libsecret = false;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/serviciu-local");
    for (qsizetype i = 0; i < argumente.size(); ++i) {
        const QString& a = argumente[i];
        const bool areValoare = i + 1 < argumente.size();
        bool ok = true;
        if (a == QLatin1String("--numar") && areValoare)
            numar = argumente[++i].toInt(&ok);
        else if (a == QLatin1String("--pauza-ms") && areValoare)
            pauzaMs = argumente[++i].toInt(&ok);
        else if (a == QLatin1String("--serviciu") && areValoare)
            program = argumente[++i];
        else if (a == QLatin1String("--libsecret"))
            libsecret = true;
        else
            return utilizare();
        if (!ok || numar < 1 || pauzaMs < 0)
            return utilizare();
    }

    // Settings, log and recent files go to a throwaway folder, never the user's own.
    QTemporaryDir lucru(QDir::tempPath() + QStringLiteral("/kolvi-bench-runda-XXXXXX"));
    if (!lucru.isValid()) {
        std::fprintf(stderr, "nu pot face un dosar temporar\n");
        return 1;
    }
    Banc::mediuDeLucru(lucru);

    constexpr int fisiere = 100;
    const QString dosar = lucru.filePath(QStringLiteral("Casa Popescu"));
    QDir().mkpath(dosar);
    const QByteArray continut(4096, 'x');
    for (int i = 1; i <= fisiere; ++i) {
        QFile f(dosar + QStringLiteral("/Plansa %1.pln").arg(i, 3, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(continut) != continut.size()) {
            std::fprintf(stderr, "nu pot scrie %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    qputenv("KOLVI_DOSARE_PROBA", QFile::encodeName(dosar));

    Serviciu serviciu;
    if (const QString eroare = Banc::pornesteAgentul(serviciu, program, libsecret); !eroare.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(eroare));
        return 1;
    }

    Masuratori m;
    std::thread masurare([&] {
        m = masoara(serviciu, numar, pauzaMs);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    masurare.join();
    Agent::incheie();

    const QJsonObject final = inregistrate(serviciu.port());
    if (libsecret)
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    Jurnal::goleste();
    serviciu.opreste();
    if (!m.eroare.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(m.eroare));
        return 1;
    }

    // Checked after the rounds, so that no parsing falls inside one: every answer is
    // there, in order, with the whole listing.
    const QJsonArray raspunsuri = final.value(QStringLiteral("raspunsuri")).toArray();
    int bune = 0;
    for (int n = 1; n <= numar && n < raspunsuri.size(); ++n) {
        const QJsonObject r = raspunsuri[n].toObject();
        const QJsonObject rezultat = r.value(QStringLiteral("rezultat")).toObject();
        if (r.value(QStringLiteral("id")).toString() == QString::number(n) &&
            rezultat.value(QStringLiteral("ok")).toBool() &&
            rezultat.value(QStringLiteral("intrari")).toArray().size() == fisiere)
            ++bune;
    }

    std::printf("runda: %d comenzi \"fisiere\" (%d intrari), seif %s, pauza %d ms intre comenzi\n", numar,
                fisiere, libsecret ? "libsecret" : "in memorie", pauzaMs);
    tipareste("coada -> raspuns", m.runde);
    tipareste("  din care punerea", m.coada);
    tipareste("listarea in proces", m.listare);
    tipareste("citirea jetonului", m.jeton);
    std::printf("raspunsuri verificate: %d din %d; interogari vazute de serviciu: %lld\n", bune, numar,
                static_cast<long long>(final.value(QStringLiteral("stari")).toArray().size()));
    return bune == numar ? 0 : 1;
}
