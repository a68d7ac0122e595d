#include "App/Scurtatura.h"

#include "Baza/Jurnal.h"
#include "Platforma/Platforma.h"
#include "Platforma/TastaGlobala.h"

#include <QCoreApplication>
#include <QPointer>

namespace Scurtatura {

namespace {

std::function<void()> apasat_;
QPointer<Platforma::TastaGlobala> legata; // the key whose presses reach `apasat_`

const QString ramaneInMeniu = QStringLiteral("; Întrebarea rapidă rămâne în meniul iconiței");

} // namespace

bool inregistreaza(std::function<void()> apasat) {
    apasat_ = std::move(apasat);
    Platforma::TastaGlobala* tasta = Platforma::actuala().tasta.get();
    if (tasta && legata != tasta) {
        // Queued: the press is handled after the event that brought it.
        QObject::connect(
            tasta, &Platforma::TastaGlobala::apasata, QCoreApplication::instance(),
            [] {
                if (apasat_)
                    apasat_();
            },
            Qt::QueuedConnection);
        legata = tasta;
    }
    const auto r = tasta ? tasta->ia() : Platforma::TastaGlobala::Rezultat{false, -1};
    if (r.luata) {
        Jurnal::scrie(QStringLiteral("scurtatura: ⌃⌥Space inregistrata"));
        return true;
    }
    Jurnal::scrie(r.cod < 0
                      ? QStringLiteral("scurtatura: ⌃⌥Space indisponibila (desktopul nu e o sesiune X11)") +
                            ramaneInMeniu
                      : QStringLiteral("scurtatura: ⌃⌥Space ocupata (") + QString::number(r.cod) + u')' +
                            ramaneInMeniu);
    return false;
}

} // namespace Scurtatura
