#include "Ui/Fereastra.h"

#include "Baza/Api.h"
#include "Baza/Cheie.h"
#include "Baza/Json.h"

#include <QJsonDocument>

namespace {

bool areJeton() {
    return Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value();
}

const QString neconectat = QStringLiteral("Neconectat");

} // namespace

StareAplicatie& StareAplicatie::shared() {
    static StareAplicatie s;
    return s;
}

StareAplicatie::StareAplicatie() : conectat_(areJeton()) {}

void StareAplicatie::pune(bool conectat, const QString& stare) {
    if (conectat == conectat_ && stare == stare_)
        return;
    conectat_ = conectat;
    stare_ = stare;
    emit schimbata();
}

QCoro::Task<> StareAplicatie::verificaContul() {
    if (!areJeton()) {
        pune(false, neconectat);
        co_return;
    }
    pune(true, QStringLiteral("Se conectează…"));
    auto cerere = Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30);
    const Api::Raspuns r = co_await cerere;
    switch (r.cod) {
    case 200: {
        const QJsonObject corp = QJsonDocument::fromJson(r.corp).object();
        const auto nume = Json::text(Json::obiect(corp, QStringLiteral("dispozitiv")).value_or(QJsonObject()),
                                     QStringLiteral("nume"));
        pune(true, nume ? QStringLiteral("Conectat · ") + *nume : QStringLiteral("Conectat"));
        break;
    }
    case 401:
    case -1:
        pune(false, neconectat);
        break;
    case 0:
        pune(true, QStringLiteral("Fără internet — chatul revine singur când se reface legătura"));
        break;
    default:
        pune(true, QStringLiteral("Conectat"));
    }
}
