#include "Ui/PunteChat.h"

#include "Baza/Config.h"
#include "Baza/Dosare.h"
#include "Baza/Json.h"
#include "Baza/Jurnal.h"
#include "Platforma/Browser.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Ui/Tema.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QStringDecoder>

namespace {

const QString doarAsistentul = QStringLiteral("puntea răspunde doar paginii asistentului");

QJsonObject valoare(const QString& text) {
    return {{QStringLiteral("valoare"), text}};
}

QJsonObject eroare(const QString& text) {
    return {{QStringLiteral("eroare"), text}};
}

QFuture<QJsonObject> gata(const QJsonObject& raspuns) {
    QPromise<QJsonObject> p;
    p.start();
    p.addResult(raspuns);
    p.finish();
    return p.future();
}

// `text` as a script string literal.
QString literal(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

} // namespace

PunteChat::PunteChat(QObject* parinte) : QObject(parinte), urmatoare{PKCE::aleator(32)} {}

bool PunteChat::deschideAfara(const QString& text) {
    const QUrl adresa(text, QUrl::StrictMode);
    if (!adresa.isValid() || adresa.scheme().isEmpty())
        return false;
    const QString schema = adresa.scheme().toLower();
    if (schema != QLatin1String("https") && schema != QLatin1String("http"))
        return false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [adresa] { Platforma::actuala().browser->deschide(adresa); },
        Qt::QueuedConnection);
    return true;
}

bool PunteChat::dePePortal(const QUrl& adresa) {
    const QUrl& portal = Config::portal();
    if (portal.scheme().isEmpty() || adresa.scheme() != portal.scheme())
        return false;
    return !portal.host().isEmpty() && adresa.host() == portal.host();
}

QString PunteChat::raspunsJeton(const Api::Raspuns& r) {
    if (r.cod == 0)
        return JsonText::eroare(QStringLiteral("retea"), QStringLiteral("Nu ajung la ") +
                                                             Config::gazdaSite() +
                                                             QStringLiteral(". Verifică internetul."));
    if (r.cod == 401 || r.cod == -1)
        return JsonText::eroare(QStringLiteral("neconectat"),
                                QStringLiteral("Calculatorul nu mai e conectat. Conectează-l din nou."));
    if (r.corp.isEmpty())
        return JsonText::eroare(QStringLiteral("server"),
                                QStringLiteral("Kolvi-ai nu răspunde acum. Încearcă din nou."));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(r.corp);
    return utf8.hasError() ? QString() : text;
}

QString PunteChat::inPortal() {
    const QUrl& portal = Config::portal();
    // location.hostname puts an IPv6 address in brackets and a name in its ASCII form.
    QString gazda = portal.host(QUrl::FullyEncoded);
    if (gazda.contains(u':'))
        gazda = u'[' + gazda + u']';
    return QStringLiteral("(location.protocol === %1 && location.hostname === %2)")
        .arg(literal(portal.scheme() + u':'), literal(gazda));
}

bool PunteChat::documentulPortalului() const {
    return vedere && !schimbare && dePePortal(vedere->adresa()) && dePePortal(vedere->adresaDocumentului());
}

QString PunteChat::scriptPunte() const {
    // Runs before any script of the page, so everything it takes from the page's world is
    // still the engine's own; later it calls only what it took then, on objects the page
    // never sees, and builds the messages as text: a page that replaces JSON, Promise, array
    // or object methods, or puts accessors on their prototypes, sees neither the secret nor
    // a reply. The transport's protocol is Qt WebChannel's (invoke = 6, response = 10); no
    // client library, since Qt's runs through the page's prototypes.
    return QStringLiteral(R"JS((function () {
  'use strict';
  if (!%1 || 'KOLVI' in window) return;
  var qt = window.qt, transport = qt && qt.webChannelTransport;
  if (!transport) return;
  var defineste = Object.defineProperty, ingheata = Object.freeze, descriere = Object.getOwnPropertyDescriptor,
      aplica = Reflect.apply, text = JSON.stringify, citeste = JSON.parse, Promisiune = Promise, Eroare = Error,
      Sir = String, trimiteBrut = transport.send;
  var secret = '%2';
  var numar = 0, asteptate = Object.create(null);
  function propriu(o, nume) {
    if (o === null || typeof o !== 'object') return undefined;
    var d = descriere(o, nume);
    return d ? d.value : undefined;
  }
  function laMesaj(m) {
    var r;
    try { r = citeste(propriu(m, 'data')); } catch (e) { return; }
    var id = propriu(r, 'id');
    if (propriu(r, 'type') !== 10 || typeof id !== 'number') return;
    var gata = asteptate[id];
    if (gata === undefined) return;
    delete asteptate[id];
    gata(propriu(r, 'data'));
  }
  function trimite(corp, gata) {
    var id = ++numar;
    asteptate[id] = gata;
    aplica(trimiteBrut, transport, ['{"type":6,"object":"kolvi","method":"mesaj","id":' + id +
                                    ',"args":[' + text(secret) + ',' + corp + ']}']);
  }
  function cere(corp, valoare) {
    return new Promisiune(function (rezolva, respinge) {
      trimite(corp, function (r) {
        var v = propriu(r, 'valoare'), e = propriu(r, 'eroare');
        if (typeof v === 'string') rezolva(valoare(v));
        else respinge(new Eroare(typeof e === 'string' ? e : 'puntea nu a raspuns'));
      });
    });
  }
  // Locked, so that neither the page nor a frame of its origin takes the replies or the
  // messages over.
  defineste(transport, 'onmessage', { value: laMesaj, writable: false, configurable: false });
  defineste(transport, 'send', { value: trimiteBrut, writable: false, configurable: false });
  defineste(qt, 'webChannelTransport', { value: transport, writable: false, configurable: false });
  defineste(window, 'qt', { value: qt, writable: false, configurable: false });
  defineste(window, 'KOLVI', {
    value: ingheata({
      Jeton: function () { return cere('{"op":"jeton"}', function (v) { return v; }); },
      Deschide: function (u) {
        return cere('{"op":"deschide","url":' + text(Sir(u)) + '}', function (v) { return v === 'true'; });
      }
    }),
    writable: false, configurable: false
  });
  // Tells the program at once that this document holds the secret, so the one it replaced
  // is refused from now on.
  trimite('{"op":"document"}', function () {});
})();)JS")
        .arg(inPortal(), urmatoare.isEmpty() ? secretDocument : urmatoare.last());
}

void PunteChat::documentNou() {
    ++document_;
    schimbare = true;
    urmatoare.append(PKCE::aleator(32));
    // A document gets the newest secret; older ones stay valid for it a little while, for a
    // load that started before the newest and still commits.
    while (urmatoare.size() > 8)
        urmatoare.removeFirst();
}

// The document a secret belongs to: a newer one than the current (which then becomes the
// current one, and the secrets before it are refused), or the current one while no other
// is on its way.
bool PunteChat::recunoaste(const QString& secretPrimit) {
    if (secretPrimit.isEmpty())
        return false;
    const qsizetype i = urmatoare.indexOf(secretPrimit);
    if (i < 0)
        return secretPrimit == secretDocument && !schimbare;
    secretDocument = secretPrimit;
    if (i == urmatoare.size() - 1)
        schimbare = false;
    urmatoare.remove(0, i + 1);
    return true;
}

QCoro::Task<QString> PunteChat::textJeton() {
    auto cerere =
        Api::cuJeton(QStringLiteral("POST"), QStringLiteral("/mobil/jeton-asistent"), QJsonObject(), 30);
    co_return raspunsJeton(co_await cerere);
}

// The token fetch. The reply reaches whichever document the main frame shows when it is
// sent, so it is sent only if that can still be the one that asked.
QCoro::Task<> PunteChat::jeton(std::shared_ptr<QPromise<QJsonObject>> promisiune) {
    QPointer<PunteChat> eu(this);
    const quint64 documentul = document_;
    auto cerere = sursaJeton ? sursaJeton() : textJeton();
    const QString text = co_await cerere;
    promisiune->addResult(eu && eu->document_ == documentul ? valoare(text) : eroare(doarAsistentul));
    promisiune->finish();
}

QFuture<QJsonObject> PunteChat::mesaj(const QString& secretPrimit, const QVariant& corp, const QUrl& pagina,
                                      const QUrl& document) {
    // The addresses first: a document elsewhere never claims a secret.
    if (!dePePortal(pagina) || !dePePortal(document) || !recunoaste(secretPrimit))
        return gata(eroare(doarAsistentul));
    if (corp.typeId() != QMetaType::QVariantMap)
        return gata(eroare(doarAsistentul));
    const QVariantMap m = corp.toMap();
    const QVariant op = m.value(QStringLiteral("op"));
    if (op.typeId() != QMetaType::QString)
        return gata(eroare(doarAsistentul));
    if (op.toString() == QLatin1String("jeton")) {
        auto promisiune = std::make_shared<QPromise<QJsonObject>>();
        promisiune->start();
        QFuture<QJsonObject> viitor = promisiune->future();
        jeton(promisiune);
        return viitor;
    }
    if (op.toString() == QLatin1String("deschide")) {
        const QVariant url = m.value(QStringLiteral("url"));
        const bool ok = deschideDinPagina(url.typeId() == QMetaType::QString ? url.toString() : QString());
        return gata(valoare(ok ? QStringLiteral("true") : QStringLiteral("false")));
    }
    if (op.toString() == QLatin1String("document"))
        return gata(valoare(QString()));
    return gata(eroare(QStringLiteral("operație necunoscută")));
}

// At most three openings a second: a page calling in a loop must not flood the browser.
bool PunteChat::deschideDinPagina(const QString& text) {
    const auto acum = Platforma::ceas().monoton();
    while (!deschideri.empty() && acum - deschideri.front() >= std::chrono::seconds(1))
        deschideri.pop_front();
    if (deschideri.size() >= 3 || !deschideAfara(text))
        return false;
    deschideri.push_back(acum);
    return true;
}

bool PunteChat::navigare(const QUrl& adresa, bool cadruPrincipal) {
    if (adresa.isEmpty())
        return false;
    const QString schema = adresa.scheme();
    if (!cadruPrincipal)
        return schema == QLatin1String("https") || schema == QLatin1String("about") ||
               schema == QLatin1String("blob") || schema == QLatin1String("data");
    if (schema == QLatin1String("about") || schema == QLatin1String("blob"))
        return true;
    const QUrl& portal = Config::portal();
    if (adresa.host() == portal.host() && schema == portal.scheme() &&
        adresa.path().startsWith(QLatin1String("/asistent")))
        return true;
    deschideAfara(adresa.toString(QUrl::FullyEncoded));
    return false;
}

void PunteChat::fereastraNoua(const QUrl& adresa) {
    if (!adresa.isEmpty())
        deschideAfara(adresa.toString(QUrl::FullyEncoded));
}

bool PunteChat::microfon(const QUrl& origine, bool doarMicrofon) {
    return doarMicrofon && dePePortal(origine);
}

// Also for navigations the policy never saw or refused: whatever was asked before is not
// answered into a document that may follow.
void PunteChat::pornita() {
    inCurs = true;
    ++document_;
    schimbare = true;
    paza(++incarcare);
}

void PunteChat::progres() {
    ++activitate;
}

void PunteChat::incarcata(int statusHttp) {
    incheiata();
    Jurnal::scrie(QStringLiteral("chat: pagina incarcata"));
    if (statusHttp > 0)
        Jurnal::scrie(QStringLiteral("chat: pagina incarcata cu HTTP ") + QString::number(statusHttp));
}

void PunteChat::neincarcata(const QString& descriere) {
    incheiata();
    Jurnal::scrie(QStringLiteral("chat: pagina NEINCARCATA (") + descriere + u')');
}

void PunteChat::oprita() {
    incheiata();
}

// Unless another load began meanwhile, the main frame keeps the document it now shows: the
// new one, or the old one when nothing was committed (a 204, a download, a refused
// redirect), which then gets its secret back.
void PunteChat::incheiata() {
    inCurs = false;
    if (!vedere || !vedere->seIncarca())
        schimbare = false;
}

// The load's time-out: 60 s without progress.
QCoro::Task<> PunteChat::paza(int aceasta) {
    QPointer<PunteChat> eu(this);
    int vazuta = activitate;
    for (;;) {
        co_await Platforma::ceas().dormi(std::chrono::seconds(60));
        if (!eu || !eu->inCurs || eu->incarcare != aceasta)
            co_return;
        if (eu->activitate == vazuta) {
            eu->inCurs = false;
            if (eu->vedere)
                eu->vedere->opreste();
            Jurnal::scrie(QStringLiteral("chat: pagina NEINCARCATA (The request timed out)"));
            co_return;
        }
        vazuta = eu->activitate;
    }
}

QColor PunteChat::fundal() const {
    return Tema::fundalNS();
}

void PunteChat::laSchimbareaTemei(QObject* context, std::function<void()> f) {
    Tema::laSchimbare(context, std::move(f));
}

bool PunteChat::inspectabil() const {
    return qEnvironmentVariableIsSet("KOLVI_MCP");
}

QString PunteChat::dosarProfil() const {
    return Dosare::sub(QStringLiteral("chat"));
}
