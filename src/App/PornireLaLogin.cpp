#include "App/PornireLaLogin.h"

#include "Baza/Jurnal.h"
#include "Platforma/Platforma.h"
#include "Platforma/PornireSesiune.h"

#include <QCoreApplication>
#include <QSettings>

namespace PornireLaLogin {

namespace {

const QString cheieStabilita = QStringLiteral("pornireStabilita");

// The settings file keeps no types: a stored true reads back as the text "true". Anything
// else (absent, false, a hand-edited value) means the default was not applied.
bool stabilita() {
    const QVariant v = QSettings().value(cheieStabilita);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return v.typeId() == QMetaType::QString && v.toString() == QLatin1String("true");
}

} // namespace

bool activa() {
    const auto& pornire = Platforma::actuala().pornire;
    return pornire && pornire->activa();
}

void setActiva(bool activa) {
    const auto& pornire = Platforma::actuala().pornire;
    const QString eroare =
        pornire ? pornire->scrie(activa) : QStringLiteral("sistemul nu pornește programe la login");
    if (!eroare.isEmpty())
        Jurnal::scrie(QStringLiteral("EROARE pornire-la-login: ") + eroare);
}

void primaRulare() {
    if (stabilita()) {
        // An app folder moved since: the login start follows it.
        const auto& pornire = Platforma::actuala().pornire;
        if (pornire && pornire->urmeazaMutarea())
            Jurnal::scrie(QStringLiteral("pornire-la-login: programul s-a mutat, intrarea urmeaza ") +
                          QCoreApplication::applicationFilePath());
        return;
    }
    QSettings().setValue(cheieStabilita, true);
    setActiva(true);
}

} // namespace PornireLaLogin
