/*
 * Pairs the computer in two halves joined by a promise. porneste keeps a fresh verifier and state,
 * opens the browser and suspends; adresaPrimita later takes the promise, has the returned code
 * traded for a device token and finishes the promise with the outcome. Expiry or a new start
 * finish it instead, and whoever takes it out of the shared Stare has to finish it. iaCheiaAddon
 * is a separate path that touches none of that state. Stare has no lock, hence the main thread
 * rule.
 */
#include "Baza/Conectare.h"

#include "Baza/Api.h"
#include "Baza/Cheie.h"
#include "Baza/Config.h"
#include "Baza/Json.h"
#include "Baza/Jurnal.h"
#include "Baza/Setari.h"
#include "Platforma/Browser.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QJsonDocument>
#include <QPromise>
#include <QUrlQuery>

#include <memory>

using namespace std::chrono_literals;

namespace Conectare {

namespace {

using Asteptare = std::shared_ptr<QPromise<QString>>;

// The pairing in progress; main thread only.
struct Stare {
    Asteptare asteptare;
    // Set and cleared together with stare, and gone once a code is sent for exchange, so one
    // pairing sends at most one code.
    std::optional<QString> verificator;
    std::optional<QString> stare;
    std::shared_ptr<Platforma::Trezire> expirare; // ends the pending expiry wait early
};
Stare& pornita() {
    static Stare s;
    return s;
}

const QString nepotrivire =
    QStringLiteral("Conectarea nu se potrivește cu cea pornită din aplicație. Pornește-o din nou.");

// A pairing that ended no longer needs its ten-minute wait.
void opresteExpirarea() {
    if (const auto t = std::exchange(pornita().expirare, nullptr))
        t->trezeste();
}

// Resumes the waiter, if any, exactly once.
void reia(const QString& rezultat) {
    if (Asteptare a = std::exchange(pornita().asteptare, nullptr)) {
        a->addResult(rezultat);
        a->finish();
    }
    opresteExpirarea();
}

// Outside the coroutines: g++ 12 cannot keep a reference to a char array in a coroutine frame.
bool aSchemeiApel(const QUrl& adresa) {
    return !adresa.scheme().isEmpty() && adresa.scheme().toLower() == QLatin1String(Setari::schemaApel);
}

bool cuPrefixulCheii(const QString& cheie) {
    return cheie.startsWith(QLatin1String(Setari::prefixCheie));
}

QString nuAjung() {
    return QStringLiteral("Nu ajung la ") + Config::gazdaSite();
}

// A body that is not a JSON object gives an empty one, so lookups on it find nothing and the
// callers' fallback sentences apply.
QJsonObject obiectDin(const QByteArray& corp) {
    return QJsonDocument::fromJson(corp).object();
}

// The address carries the hash of the verifier, not the verifier itself, which goes out only in
// the later exchange. Values are percent-encoded: "Linux · pc" travels as Linux%20%C2%B7%20pc.
QUrl paginaDispozitiv(const QString& verificator, const QString& stare) {
    const std::pair<const char*, QString> elemente[] = {
        {"provocare", PKCE::provocare(verificator)},
        {"stare", stare},
        {"nume", numeCalculator(Platforma::numeVizibil())},
        {"platforma", QString::fromLatin1(Platforma::nume)},
    };
    QByteArray interogare;
    for (const auto& [cheie, valoare] : elemente)
        interogare +=
            (interogare.isEmpty() ? "" : "&") + QByteArray(cheie) + '=' + QUrl::toPercentEncoding(valoare);
    return QUrl::fromEncoded(Config::portal().toEncoded() + "/dispozitiv?" + interogare, QUrl::StrictMode);
}

// Registers its wake-up before it suspends, so that opresteExpirarea can reach it, and keeps its
// own share of it, since Stare's may be dropped during the wait.
QCoro::Task<> expira(QString stareCapturata) {
    const auto trezire = std::make_shared<Platforma::Trezire>();
    pornita().expirare = trezire;
    auto asteptare = Platforma::ceas().dormi(600s, trezire.get());
    co_await asteptare;
    // A wait that was woken early gets here too. If pairing A was replaced by B, A's captured
    // state no longer equals the current one, so B is left running.
    if (pornita().asteptare && pornita().stare == stareCapturata)
        reia(QStringLiteral("Conectarea a expirat. Pornește-o din nou."));
}

std::optional<QString> primul(const QUrlQuery& interogare, const QString& cheie) {
    for (const auto& [k, v] : interogare.queryItems(QUrl::FullyDecoded))
        if (k == cheie)
            return v;
    return std::nullopt;
}

QCoro::Task<QString> schimba(QUrl adresa) {
    if (!aSchemeiApel(adresa))
        co_return QStringLiteral("Adresa de conectare nu e a aplicației Kolvi-ai.");
    const QUrlQuery interogare(adresa);
    const QString cod = primul(interogare, QStringLiteral("cod")).value_or(QString());
    Stare& s = pornita();
    if (cod.isEmpty() || !s.verificator)
        co_return nepotrivire;
    // stare is set whenever verificator is, so an address without the parameter cannot match
    // through both sides being none.
    if (primul(interogare, QStringLiteral("stare")) != s.stare)
        co_return nepotrivire;
    const QString verificator = *std::exchange(s.verificator, std::nullopt);
    s.stare.reset();

    const QJsonObject corp{{QStringLiteral("cod"), cod},
                           {QStringLiteral("verificator"), verificator},
                           {QStringLiteral("versiune"), Config::versiune()}};
    auto schimb = Api::faraJeton(QStringLiteral("POST"),
                                 QUrl(Config::mcp().toString() + QStringLiteral("/mobil/conectare")), corp);
    // porneste may refill Stare during this wait, so what follows uses locals only, and the result
    // goes to the promise handed to schimbaSiReia, not to the one Stare holds by then.
    const Api::Raspuns r = co_await schimb;
    if (r.cod == 200) {
        const auto jeton = Json::text(obiectDin(r.corp), QStringLiteral("jeton"));
        if (jeton && Cheie::scrieDispozitiv(*jeton)) {
            Jurnal::scrie(QStringLiteral("conectare: calculatorul e conectat"));
            co_return QString();
        }
        co_return QStringLiteral("Sistemul n-a putut păstra conectarea (keyring).");
    }
    Jurnal::scrie(QStringLiteral("conectare: /mobil/conectare a raspuns ") + QString::number(r.cod));
    if (r.cod == 0)
        co_return nuAjung() + QStringLiteral(". Verifică internetul și încearcă din nou.");
    co_return Json::text(obiectDin(r.corp), QStringLiteral("mesaj"))
        .value_or(QStringLiteral("Conectarea n-a mers. Pornește-o din nou."));
}

QCoro::Task<> schimbaSiReia(QUrl adresa, Asteptare asteptare) {
    auto schimb = schimba(std::move(adresa));
    const QString rezultat = co_await schimb;
    asteptare->addResult(rezultat);
    asteptare->finish();
}

} // namespace

QString numeCalculator(const QString& numeSistem) {
    const QString nume = QLatin1String(Platforma::numeAfisat);
    return numeSistem.isEmpty() ? nume : nume + QStringLiteral(" · ") + numeSistem;
}

QCoro::Task<QString> porneste() {
    // Comes before the new promise is stored, which it would otherwise finish at once: it ends the
    // earlier waiter, if there is one, and wakes its expiry.
    reia(QStringLiteral("Conectarea a fost pornită din nou."));
    Stare& s = pornita();
    // 48 bytes give 64 base64url characters, within the 43 to 128 that PKCE allows a verifier; the
    // 24 bytes of the state give 32.
    s.verificator = PKCE::aleator(48);
    s.stare = PKCE::aleator(24);
    Platforma::actuala().browser->deschide(paginaDispozitiv(*s.verificator, *s.stare));

    s.asteptare = std::make_shared<QPromise<QString>>();
    s.asteptare->start();
    // Taken now, because adresaPrimita moves the promise out of Stare while this coroutine waits.
    QFuture<QString> rezultat = s.asteptare->future();
    expira(*s.stare);
    co_return co_await rezultat;
}

void adresaPrimita(const QUrl& adresa) {
    // Taking the promise uses the pairing up, even when the address turns out not to match; a
    // second delivery of the same address finds no promise and is only logged.
    Asteptare asteptare = std::exchange(pornita().asteptare, nullptr);
    if (!asteptare) {
        Jurnal::scrie(QStringLiteral("conectare: adresa primita fara o conectare pornita"));
        return;
    }
    opresteExpirarea();
    schimbaSiReia(adresa, std::move(asteptare));
}

// Two requests: the first, sent with the device token, yields a ticket, and the second, sent
// without the token, trades that ticket for the key.
QCoro::Task<QString> iaCheiaAddon() {
    auto cerereBilet =
        Api::cuJeton(QStringLiteral("POST"), QStringLiteral("/mobil/bilet-cheie"), QJsonObject(), 30);
    const Api::Raspuns bilet = co_await cerereBilet;
    const auto valoareBilet = Json::text(obiectDin(bilet.corp), QStringLiteral("bilet"));
    if (bilet.cod != 200 || !valoareBilet) {
        if (bilet.cod == 0)
            co_return nuAjung() + u'.';
        co_return Json::text(obiectDin(bilet.corp), QStringLiteral("mesaj"))
            .value_or(QStringLiteral("Calculatorul nu e conectat la cont."));
    }

    QJsonObject cerere;
    cerere.insert(QStringLiteral("bilet"), *valoareBilet);
    auto cerereCheie = Api::faraJeton(
        QStringLiteral("POST"),
        QUrl(Config::portal().toString() + QStringLiteral("/api/dispozitiv/cheie-addon")), cerere);
    const Api::Raspuns cheie = co_await cerereCheie;
    if (cheie.cod == 200) {
        const auto valoare = Json::text(obiectDin(cheie.corp), QStringLiteral("cheie"));
        // The prefix is checked before the store is touched, so an answer without it leaves the
        // stored key as it was.
        if (valoare && cuPrefixulCheii(*valoare) && Cheie::scrieAddon(*valoare)) {
            Jurnal::scrie(QStringLiteral("cheie-addon: cheia contului e pe calculator"));
            co_return QString();
        }
        co_return QStringLiteral("Sistemul n-a putut păstra cheia (keyring).");
    }
    Jurnal::scrie(QStringLiteral("cheie-addon: portalul a raspuns ") + QString::number(cheie.cod));
    if (cheie.cod == 0)
        co_return nuAjung() + u'.';
    co_return Json::text(obiectDin(cheie.corp), QStringLiteral("mesaj"))
        .value_or(QStringLiteral("Cheia nu s-a putut lua din cont."));
}

} // namespace Conectare
