/*
 * Hands the presses of the platform's global key to one stored action and remembers the trigger
 * the desktop assigned. `inregistreaza` stores the action, connects to the key object, asks it for
 * the combination and logs the result, with `motiv` wording a refusal.
 */
#include "App/Scurtatura.h"

#include "Baza/Jurnal.h"
#include "Platforma/Platforma.h"
#include "Platforma/TastaGlobala.h"

#include <QCoreApplication>
#include <QPointer>

namespace Scurtatura {

namespace {

using Tasta = Platforma::TastaGlobala;

std::function<void()> apasat_;
QString declansator_;
// Becomes null when the key object is destroyed, so a new object is connected even if it gets the
// same address.
QPointer<Tasta> legata; // the key whose presses reach `apasat_`

const QString ramaneInMeniu = QStringLiteral("; Întrebarea rapidă rămâne în meniul iconiței");

// Why the combination could not be taken, as the log says it.
QString motiv(const Tasta::Rezultat& r) {
    // The key's own reason wins over its code; the sign of the code still picks the word, negative
    // for unavailable.
    if (!r.motiv.isEmpty())
        return (r.cod < 0 ? QStringLiteral("indisponibila (") : QStringLiteral("ocupata (")) + r.motiv + u')';
    const int cod = r.cod;
    switch (cod) {
    case Tasta::faraSpace:
        return QStringLiteral("indisponibila (tastatura nu are tasta Space)");
    case Tasta::faraAlt:
        return QStringLiteral("indisponibila (tastatura nu are modificatorul Alt)");
    default:
        return cod < 0 ? QStringLiteral("indisponibila (desktopul nu e o sesiune X11)")
                       : QStringLiteral("ocupata (") + QString::number(cod) + u')';
    }
}

} // namespace

bool inregistreaza(std::function<void()> apasat) {
    apasat_ = std::move(apasat);
    Tasta* tasta = Platforma::actuala().tasta.get();
    // A second connection would run the action twice per press, so a repeated call with the same
    // key only swaps `apasat_`.
    if (tasta && legata != tasta) {
        // Queued: the press is handled after the event that brought it.
        QObject::connect(
            tasta, &Tasta::apasata, QCoreApplication::instance(),
            [] {
                if (apasat_)
                    apasat_();
            },
            Qt::QueuedConnection);
        legata = tasta;
    }
    const auto r = tasta ? tasta->ia() : Tasta::Rezultat{false, Tasta::faraSesiune};
    // Cleared on a refusal too, so the trigger of an earlier success does not linger.
    declansator_ = r.luata ? r.declansator : QString();
    if (r.luata) {
        Jurnal::scrie(QStringLiteral("scurtatura: ⌃⌥Space inregistrata") +
                      (r.declansator.isEmpty() ? QString()
                                               : QStringLiteral("; desktopul o declanseaza cu ") + r.declansator));
        return true;
    }
    Jurnal::scrie(QStringLiteral("scurtatura: ⌃⌥Space ") + motiv(r) + ramaneInMeniu);
    return false;
}

QString declansator() {
    return declansator_;
}

} // namespace Scurtatura
