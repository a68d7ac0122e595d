#pragma once

#include "MediuProba.h" // asteaptaPana

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// One HTTP answer as a test sees it.
struct RaspunsHttp {
    int status = 0;                      // 0: no HTTP answer (refused, dropped, timed out)
    QByteArray corp;                     // the body as received
    QMap<QByteArray, QByteArray> antete; // header names in lower case
    QString eroare;                      // the transport's error text, when there was one

    QJsonObject json() const; // the body as a JSON object; {} when it is not one
    QByteArray antet(const QByteArray& nume) const { return antete.value(nume.toLower()); }
};

// The local service (serviciu-local) as a child process of a test. It starts the program with
// the given options, reads its "port N" line and talks to it with blocking calls that run a
// local event loop, so it needs a Qt application object but no display.
class ProcesServiciu {
public:
    explicit ProcesServiciu(const QString& program = QStringLiteral(KOLVI_SERVICIU));
    ~ProcesServiciu();
    ProcesServiciu(const ProcesServiciu&) = delete;
    ProcesServiciu& operator=(const ProcesServiciu&) = delete;

    // Starts it (e.g. {"--asteptare-ms", "300"}) and waits for its port. False when it did not come up.
    bool porneste(const QStringList& optiuni = {}, int ms = 15000);
    // SIGTERM and wait: its exit code, or -1 when it crashed or had to be killed.
    int opreste(int ms = 10000);
    bool ruleaza() const { return proces_.state() != QProcess::NotRunning; }
    // The child process itself, e.g. to set its environment before `porneste`.
    QProcess& proces() { return proces_; }

    int port() const { return port_; }
    // http://127.0.0.1:<port>: portal, API and site at once.
    QUrl baza() const;
    // baza() followed by a path that may carry a query ("/asistent?mod=desktop").
    QUrl adresa(const QString& caleSiInterogare) const;
    // Points a program at this service: KOLVI_PORTAL, KOLVI_MCP and KOLVI_SITE.
    void indreaptaSpre(QProcessEnvironment& mediu) const;
    // The same for this test process (its later reads of the three variables).
    void indreaptaAcestProces() const;
    // Everything the service wrote on its standard error so far (one line per request).
    QString jurnal();

    // Blocking HTTP to the service: redirects are not followed, cookies not kept.
    RaspunsHttp cerere(const QByteArray& metoda, const QString& cale, const QByteArray& corp = {},
                       const QList<QPair<QByteArray, QByteArray>>& antete = {}, int ms = 15000);
    // GET, with "Authorization: Bearer <jeton>" when a token is given.
    RaspunsHttp get(const QString& cale, const QString& jeton = {});
    // POST of a JSON value, with the token when given.
    RaspunsHttp post(const QString& cale, const QJsonValue& corp = QJsonObject(), const QString& jeton = {});
    // What the user's browser does with the device page at `adresaPagina`: show it, then send
    // its form with "Confirmă". The address it is sent back to (the program's scheme).
    QString confirmaInBrowser(const QString& adresaPagina);
    // A browser for the program (its BROWSER), written at `cale`: a script that notes each
    // address it is given in `cale` + ".adrese", one per line.
    static bool scrieBrowser(const QString& cale);
    // The manager the blocking calls use, for requests a test wants to keep in flight.
    QNetworkAccessManager& retea();

    // Control API ("/control/..."): the answer's JSON object, {} when it failed.
    QJsonObject control(const QString& nume);                         // GET
    QJsonObject control(const QString& nume, const QJsonValue& corp); // POST
    // A device token issued directly; `nume` absent = the service's default name.
    QString jeton(const std::optional<QString>& nume = std::nullopt);
    // Queues a command (object) or several (array); held polls wake at once.
    bool comanda(const QJsonValue& comanda);
    // {"cale", "status", "corp", "intarziere_ms", "deconectare", "de"}.
    bool defect(const QJsonObject& defect);
    // One token, or all of them when `jeton` is empty.
    bool revoca(const QString& jeton = {});
    QJsonObject raspunsuri();
    QJsonArray cereri();
    bool reset();

private:
    QString program_;
    QProcess proces_;
    int port_ = 0;
    QString jurnal_;
    std::unique_ptr<QNetworkAccessManager> retea_;
};
