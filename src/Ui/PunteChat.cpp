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

// The token fetch, replying through `promisiune` once the service answered.
QCoro::Task<> jeton(std::shared_ptr<QPromise<QJsonObject>> promisiune) {
    auto cerere =
        Api::cuJeton(QStringLiteral("POST"), QStringLiteral("/mobil/jeton-asistent"), QJsonObject(), 30);
    const Api::Raspuns r = co_await cerere;
    promisiune->addResult(valoare(PunteChat::raspunsJeton(r)));
    promisiune->finish();
}

} // namespace

PunteChat::PunteChat(QObject* parinte) : QObject(parinte), secret(PKCE::aleator(32)) {}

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

QString PunteChat::scriptPunte() const {
    // Runs inside the library's wrapper, where QWebChannel and qt are in scope. The secret
    // lives only in this closure; the transport and `window.qt` are locked so that a frame
    // of the same origin cannot take over the replies.
    return QStringLiteral(R"JS(
  if (window.KOLVI) return;
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport) return;
  var secret = '%1';
  var gata = new Promise(function (rezolva) {
    new QWebChannel(transport, function (canal) { rezolva(canal.objects.kolvi); });
  });
  function fixeaza(o, nume) {
    try { Object.defineProperty(o, nume, { value: o[nume], writable: false, configurable: false }); } catch (e) {}
  }
  fixeaza(transport, 'onmessage');
  fixeaza(window.qt, 'webChannelTransport');
  fixeaza(window, 'qt');
  function trimite(corp) {
    return gata.then(function (kolvi) {
      return new Promise(function (rezolva, respinge) {
        kolvi.mesaj(secret, corp, function (r) {
          if (r && typeof r.valoare === 'string') rezolva(r.valoare);
          else respinge(new Error(r && r.eroare !== undefined ? String(r.eroare) : 'puntea nu a raspuns'));
        });
      });
    });
  }
  Object.defineProperty(window, 'KOLVI', {
    value: Object.freeze({
      Jeton: function () { return trimite({ op: 'jeton' }); },
      Deschide: function (u) {
        return trimite({ op: 'deschide', url: String(u) }).then(function (r) { return r === 'true'; });
      }
    }),
    writable: false, configurable: false
  });
)JS")
        .arg(secret);
}

QFuture<QJsonObject> PunteChat::mesaj(const QString& secretPrimit, const QVariant& corp, const QUrl& pagina) {
    if (secretPrimit != secret || !dePePortal(pagina))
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
        const bool ok = deschideAfara(url.typeId() == QMetaType::QString ? url.toString() : QString());
        return gata(valoare(ok ? QStringLiteral("true") : QStringLiteral("false")));
    }
    return gata(eroare(QStringLiteral("operație necunoscută")));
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

void PunteChat::pornita() {
    inCurs = true;
    paza(++incarcare);
}

void PunteChat::progres() {
    ++activitate;
}

void PunteChat::incarcata() {
    inCurs = false;
    Jurnal::scrie(QStringLiteral("chat: pagina incarcata"));
}

void PunteChat::neincarcata(const QString& descriere) {
    inCurs = false;
    Jurnal::scrie(QStringLiteral("chat: pagina NEINCARCATA (") + descriere + u')');
}

void PunteChat::oprita() {
    inCurs = false;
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
