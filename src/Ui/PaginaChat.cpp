#include "Ui/PaginaChat.h"

#include "Baza/Config.h"
#include "Baza/Json.h"
#include "Baza/Jurnal.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Ui/PunteChat.h"
#include "Ui/VedereChat.h"

#include <QCoro/QCoroFuture>
#include <QJsonDocument>
#include <QPointer>

using namespace std::chrono_literals;

namespace PaginaChat {

namespace {

QPointer<VedereChat>& vedere() {
    static QPointer<VedereChat> v;
    return v;
}

QPointer<PunteChat>& punte() {
    static QPointer<PunteChat> p;
    return p;
}

int conversatie = 0;

const QString baza = QStringLiteral("/asistent?mod=desktop");

// Starts the page's function under `nonce` and keeps its outcome in the page, since
// evaluation does not wait for promises. The message goes in as a JSON literal, never as
// text of the script.
QString apel(const QString& nonce, const QJsonObject& o) {
    // The document that runs it checks it is the portal's: the program's checks come a moment
    // before the engine runs the script.
    return QStringLiteral(
               "(function(o){if(!%3)return false;var "
               "r=window.__kolviApel||(Object.defineProperty(window,'__kolviApel',{value:{}}),"
               "window.__kolviApel);r['%1']={gata:false};"
               "(async function(){return await window.kolviPrimeste(o);})().then("
               "function(v){r['%1']={gata:true,ok:true,v:typeof v==='boolean'?v:typeof "
               "v==='number'?Boolean(v):false};},"
               "function(e){r['%1']={gata:true,ok:false,e:String(e&&e.message!==undefined?e.message:e)};});"
               "return true;})(%2)")
        .arg(nonce, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)),
             PunteChat::inPortal());
}

QString proba() {
    return PunteChat::inPortal() + QStringLiteral("&&typeof window.kolviPrimeste==='function'");
}

// The document seen at the probe still shown: the portal's, and none other since.
bool acelasiDocument(const QPointer<PunteChat>& p, quint64 document) {
    return p && p->documentulPortalului() && p->document() == document;
}

// The outcome kept under `nonce`: "lipsa" (the document it ran in is gone), "asteapta",
// or the outcome as JSON (taken out of the page).
QString rezultat(const QString& nonce) {
    return QStringLiteral(
               "(function(){var r=window.__kolviApel;if(!r||!('%1' in r))return 'lipsa';"
               "var x=r['%1'];if(!x.gata)return 'asteapta';delete r['%1'];return JSON.stringify(x);})()")
        .arg(nonce);
}

bool adevaratBoolean(const QVariant& v) {
    return v.typeId() == QMetaType::Bool && v.toBool();
}

bool esec(const QString& descriere) {
    Jurnal::scrie(QStringLiteral("EROARE pagina.kolviPrimeste: ") + descriere);
    return false;
}

// The call made and its outcome read back, every 50 ms, until the page settles it. The page
// may take its time: only its going away (closed or another document) ends the wait.
QCoro::Task<bool> cheama(VedereChat* w, QJsonObject o) {
    const QString nonce = PKCE::aleator(18);
    QPointer<VedereChat> pagina(w);
    const QVariant pornit = co_await pagina->evalueaza(apel(nonce, o));
    if (!adevaratBoolean(pornit))
        co_return esec(QStringLiteral("apelul nu a pornit in pagina"));
    for (;;) {
        if (!pagina)
            co_return esec(QStringLiteral("pagina a fost inchisa inainte de raspuns"));
        const QVariant v = co_await pagina->evalueaza(rezultat(nonce));
        const QString stare = v.toString();
        if (v.typeId() != QMetaType::QString || stare == QLatin1String("lipsa"))
            co_return esec(QStringLiteral("pagina s-a reincarcat inainte de raspuns"));
        if (stare != QLatin1String("asteapta")) {
            const QJsonObject x = QJsonDocument::fromJson(stare.toUtf8()).object();
            if (!x.value(QStringLiteral("ok")).toBool())
                co_return esec(x.value(QStringLiteral("e")).toString());
            const bool ok = x.value(QStringLiteral("v")).toBool();
            Jurnal::scrie(QStringLiteral("pagina: kolviPrimeste -> ") +
                          (ok ? QStringLiteral("true") : QStringLiteral("false")));
            co_return ok;
        }
        co_await Platforma::ceas().dormi(50ms);
    }
}

} // namespace

VedereChat* web() {
    return vedere().data();
}

void puneWeb(VedereChat* v, PunteChat* p) {
    vedere() = v;
    punte() = p;
}

int conversatieDeDeschis() {
    return conversatie;
}

void puneConversatieDeDeschis(int id) {
    conversatie = id;
}

QUrl adresa() {
    return QUrl(Config::portal().toString() + baza);
}

QUrl adresaConversatie(int n) {
    return QUrl(Config::portal().toString() + baza + QStringLiteral("&conv=") + QString::number(n));
}

void deschideConversatia(int id) {
    if (id < 1)
        return;
    if (VedereChat* w = web())
        w->incarca(adresaConversatie(id));
    else
        conversatie = id;
}

QCoro::Task<bool> primeste(QJsonObject o) {
    const auto termen = Platforma::ceas().monoton() + 20s;
    while (Platforma::ceas().monoton() < termen) {
        QPointer<VedereChat> w = web();
        const QPointer<PunteChat> p = punte();
        if (w && p && p->documentulPortalului()) {
            const quint64 document = p->document();
            const QVariant exista = co_await w->evalueaza(proba());
            // The call goes out in this same turn of the event loop, right after the check.
            if (w && adevaratBoolean(exista) && acelasiDocument(p, document)) {
                auto apelul = cheama(w, std::move(o));
                co_return co_await apelul;
            }
        }
        co_await Platforma::ceas().dormi(250ms);
    }
    Jurnal::scrie(QStringLiteral(
        "pagina: kolviPrimeste nu a aparut in 20 s (pagina neincarcata sau calculatorul neconectat)"));
    co_return false;
}

} // namespace PaginaChat
