/*
 * Runs the local service as a child process and turns HTTP requests to it into blocking calls.
 * Starting it yields the port, from which every address is built, so a successful porneste() has
 * to come before any request. The GET, POST and control helpers all end in cerere(), which waits
 * on a local event loop and uses one network manager created on first need. Stopping drops that
 * manager, ends the process and collects its last log output; a later request would create a new
 * manager.
 */
#include "ProcesServiciu.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

QJsonObject RaspunsHttp::json() const {
    return QJsonDocument::fromJson(corp).object();
}

ProcesServiciu::ProcesServiciu(const QString& program) : program_(program) {}

// Also covers tests that return early on a failed assertion: the child process does not outlive
// its owner.
ProcesServiciu::~ProcesServiciu() {
    opreste();
}

bool ProcesServiciu::porneste(const QStringList& optiuni, int ms) {
    // Clears what an earlier run left, so the same object can be started again.
    port_ = 0;
    jurnal_.clear();
    // The port line is read from standard output and the log from standard error. Merged, a log
    // line could arrive first and be taken for the port line.
    proces_.setProcessChannelMode(QProcess::SeparateChannels);
    proces_.start(program_, optiuni);
    if (!proces_.waitForStarted(ms))
        return false;
    // This limit is separate from the one for launching the process, so a slow start can take up
    // to about twice `ms`.
    QDeadlineTimer termen(ms);
    while (!proces_.canReadLine()) {
        // A process that exits before printing its line fails at once instead of using up the
        // whole time limit.
        if (termen.hasExpired() || proces_.state() == QProcess::NotRunning)
            return false;
        proces_.waitForReadyRead(50);
    }
    const QByteArray linie = proces_.readLine().trimmed();
    if (!linie.startsWith("port "))
        return false;
    // For "port 8123" the text after the first five characters is "8123". Text that is not a
    // number gives 0, which counts as a failed start.
    port_ = linie.mid(5).toInt();
    return port_ > 0;
}

int ProcesServiciu::opreste(int ms) {
    // Our idle connections would otherwise keep the service's workers waiting for them.
    retea_.reset();
    // Skipped when the process has already ended, so a repeated call just reports the same result
    // again.
    if (proces_.state() != QProcess::NotRunning) {
        proces_.terminate();
        if (!proces_.waitForFinished(ms)) {
            proces_.kill();
            proces_.waitForFinished();
            return -1;
        }
    }
    // Collects what was written during shutdown, so the log can still be read after the stop.
    jurnal();
    return proces_.exitStatus() == QProcess::NormalExit ? proces_.exitCode() : -1;
}

QUrl ProcesServiciu::baza() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

QUrl ProcesServiciu::adresa(const QString& caleSiInterogare) const {
    // Joined as text so that a "?" in the argument starts the query; set as a path it would be
    // escaped.
    return QUrl(baza().toString() + caleSiInterogare);
}

void ProcesServiciu::indreaptaSpre(QProcessEnvironment& mediu) const {
    for (const char* v : {"KOLVI_PORTAL", "KOLVI_MCP", "KOLVI_SITE"})
        mediu.insert(QString::fromLatin1(v), baza().toString());
}

// The port is copied into the variables at the time of the call, so this has to be repeated after
// a restart.
void ProcesServiciu::indreaptaAcestProces() const {
    for (const char* v : {"KOLVI_PORTAL", "KOLVI_MCP", "KOLVI_SITE"})
        qputenv(v, baza().toString().toUtf8());
}

QString ProcesServiciu::jurnal() {
    // Reading empties the process's buffer, so the pieces are gathered in jurnal_ and each call
    // returns the whole log.
    jurnal_ += QString::fromUtf8(proces_.readAllStandardError());
    return jurnal_;
}

QNetworkAccessManager& ProcesServiciu::retea() {
    if (!retea_) {
        retea_ = std::make_unique<QNetworkAccessManager>();
        // Tests need to see the 3xx status and its "location" header, which following the redirect
        // would hide.
        retea_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        retea_->setCookieJar(nullptr);
    }
    return *retea_;
}

RaspunsHttp ProcesServiciu::cerere(const QByteArray& metoda, const QString& cale, const QByteArray& corp,
                                   const QList<QPair<QByteArray, QByteArray>>& antete, int ms) {
    QNetworkRequest r(adresa(cale));
    // A request on which no data moves for this long is aborted. That also emits finished, so the
    // loop below cannot wait forever on a silent service.
    r.setTransferTimeout(ms);
    // With cookies neither loaded nor saved, one request cannot influence the next.
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto& [nume, valoare] : antete)
        r.setRawHeader(nume, valoare);
    QNetworkReply* raspuns = retea().sendCustomRequest(r, metoda, corp);
    QEventLoop bucla;
    QObject::connect(raspuns, &QNetworkReply::finished, &bucla, &QEventLoop::quit);
    // If the reply has already finished, its signal is past and nothing would end the loop.
    if (!raspuns->isFinished())
        bucla.exec();
    RaspunsHttp h;
    // Without an HTTP answer the attribute is missing and converts to 0.
    h.status = raspuns->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    h.corp = raspuns->readAll();
    // Names are stored in lower case because antet() looks them up that way.
    for (const auto& [nume, valoare] : raspuns->rawHeaderPairs())
        h.antete.insert(nume.toLower(), valoare);
    // Qt reports statuses such as 401 as errors too. Those are ordinary answers here, so the text
    // is kept only when no status came.
    if (raspuns->error() != QNetworkReply::NoError && h.status == 0)
        h.eroare = raspuns->errorString();
    raspuns->deleteLater();
    return h;
}

RaspunsHttp ProcesServiciu::get(const QString& cale, const QString& jeton) {
    QList<QPair<QByteArray, QByteArray>> antete;
    if (!jeton.isEmpty())
        antete.append({"Authorization", "Bearer " + jeton.toUtf8()});
    return cerere("GET", cale, {}, antete);
}

RaspunsHttp ProcesServiciu::post(const QString& cale, const QJsonValue& corp, const QString& jeton) {
    QList<QPair<QByteArray, QByteArray>> antete{{"Content-Type", "application/json"}};
    if (!jeton.isEmpty())
        antete.append({"Authorization", "Bearer " + jeton.toUtf8()});
    // A value that is neither an array nor an object, such as a string or null, is sent as {}.
    const QByteArray octeti = corp.isArray() ? QJsonDocument(corp.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(corp.toObject()).toJson(QJsonDocument::Compact);
    return cerere("POST", cale, octeti, antete);
}

QString ProcesServiciu::confirmaInBrowser(const QString& adresaPagina) {
    const QUrl pagina(adresaPagina);
    const RaspunsHttp r = get(pagina.path() + u'?' + pagina.query(QUrl::FullyEncoded));
    if (r.status != 200)
        return {};
    QUrlQuery formular;
    // Finds fields only when the name comes directly before the value, both in double quotes.
    static const QRegularExpression camp(QStringLiteral("name=\"([a-z]+)\" value=\"([^\"]*)\""));
    // Values are escaped before they are added, so "&", "=" and "+" stay part of the value: "a+b"
    // is sent as "a%2Bb", where a bare plus would be read as a space.
    for (const auto& m : camp.globalMatch(QString::fromUtf8(r.corp)))
        formular.addQueryItem(m.captured(1), QString::fromLatin1(QUrl::toPercentEncoding(m.captured(2))));
    const RaspunsHttp confirmare = cerere("POST", QStringLiteral("/dispozitiv/confirma"),
                                          formular.toString(QUrl::FullyEncoded).toUtf8(),
                                          {{"Content-Type", "application/x-www-form-urlencoded"}});
    // Any 3xx counts as confirmed, for example 302 / 100 = 3; otherwise the result is empty.
    return confirmare.status / 100 == 3 ? QString::fromUtf8(confirmare.antet("location")) : QString();
}

bool ProcesServiciu::scrieBrowser(const QString& cale) {
    QFile script(cale);
    // The script names its output after its own path ($0) and appends, so addresses from several
    // launches add up.
    if (!script.open(QIODevice::WriteOnly) ||
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.adrese\"\n") < 0)
        return false;
    // Closing writes out the buffered text before the file is made executable.
    script.close();
    return script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
}

QJsonObject ProcesServiciu::control(const QString& nume) {
    const RaspunsHttp r = get(QStringLiteral("/control/") + nume);
    return r.status == 200 ? r.json() : QJsonObject();
}

QJsonObject ProcesServiciu::control(const QString& nume, const QJsonValue& corp) {
    const RaspunsHttp r = post(QStringLiteral("/control/") + nume, corp);
    return r.status == 200 ? r.json() : QJsonObject();
}

QString ProcesServiciu::jeton(const std::optional<QString>& nume) {
    QJsonObject corp;
    // A missing name leaves the field out, while an empty one is sent as an empty string, so the
    // two stay distinct for the service.
    if (nume)
        corp.insert(QStringLiteral("nume"), *nume);
    return control(QStringLiteral("jeton"), corp).value(QStringLiteral("jeton")).toString();
}

bool ProcesServiciu::comanda(const QJsonValue& comanda) {
    return post(QStringLiteral("/control/comanda"), comanda).status == 200;
}

bool ProcesServiciu::defect(const QJsonObject& defect) {
    return post(QStringLiteral("/control/defect"), defect).status == 200;
}

bool ProcesServiciu::revoca(const QString& jeton) {
    QJsonObject corp;
    if (!jeton.isEmpty())
        corp.insert(QStringLiteral("jeton"), jeton);
    return post(QStringLiteral("/control/revoca"), corp).status == 200;
}

QJsonObject ProcesServiciu::raspunsuri() {
    return control(QStringLiteral("raspunsuri"));
}

// A failed call also gives an empty array, the same as when no requests were recorded.
QJsonArray ProcesServiciu::cereri() {
    return control(QStringLiteral("cereri")).value(QStringLiteral("cereri")).toArray();
}

bool ProcesServiciu::reset() {
    return post(QStringLiteral("/control/reset")).status == 200;
}
