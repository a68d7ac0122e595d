/*
 * Produces JPEG captures in two stages. The coroutines at the end check that the capture service
 * is available and pass the work to Qt's thread pool; there `fereastra` or `ecranul` picks the
 * target, computes the picture size, asks the service for the image and encodes it. A failed step
 * returns a result without bytes and with a sentence for the user, and errors reported by the
 * service are logged as well.
 */
#include "Baza/Captura.h"

#include "Baza/Jurnal.h"
#include "Platforma/Ecran.h"
#include "Platforma/Platforma.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QImageWriter>
#include <QLocale>
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <memory>

namespace Captura {

namespace {

using Platforma::Ecran;

const QString faraX11Fereastra = QStringLiteral("Captura ferestrei cere o sesiune grafică X11.");
const QString faraX11Ecran = QStringLiteral("Captura ecranului cere o sesiune grafică X11.");
const QString refuzFereastra =
    QStringLiteral("Sistemul n-a dat captura. Pe calculator: verifică în setările desktopului că "
                   "aplicațiile pot captura ecranul, apoi încearcă din nou.");
const QString refuzEcran = QStringLiteral(
    "Sistemul n-a dat captura. Verifică în setările desktopului că aplicațiile pot captura ecranul, apoi "
    "încearcă din nou.");
const QString nesalvata = QStringLiteral("Captura nu s-a putut salva.");

Rezultat fara(const QString& mesaj) {
    return {.jpeg = std::nullopt, .mesaj = mesaj};
}

// Returns an empty array for a null image or a failed write, dropping bytes already written; both
// callers treat empty as a failure to save.
QByteArray jpeg(const QImage& imagine) {
    QByteArray octeti;
    QBuffer b(&octeti);
    b.open(QIODevice::WriteOnly);
    QImageWriter scriitor(&b, "jpeg");
    scriitor.setQuality(80);
    if (imagine.isNull() || !scriitor.write(imagine))
        return {};
    return octeti;
}

// Blocks while the service works, so it is run from the pool.
Rezultat fereastra(const std::shared_ptr<Ecran>& ecran, const QList<qint64>& pids, const QString& program) {
    const auto refuz = [](const QString& descriere) {
        Jurnal::scrie(QStringLiteral("EROARE comenzi.ecran: ") + descriere);
        return fara(refuzFereastra);
    };
    const auto continut = ecran->ferestre();
    if (!continut.valoare)
        return refuz(continut.eroare);

    std::optional<Platforma::FereastraCaptura> aleasa;
    for (const auto& f : *continut.valoare) {
        // The limits are inclusive: a window of 200 by 150 qualifies, one of 199 by 900 does not.
        if (!pids.contains(f.pid) || !f.stratNormal || f.cadru.width() < 200 || f.cadru.height() < 150)
            continue;
        // Among equal areas the first one listed stays.
        const qint64 arie = qint64(f.cadru.width()) * f.cadru.height();
        if (!aleasa || arie > qint64(aleasa->cadru.width()) * aleasa->cadru.height())
            aleasa = f;
    }
    if (!aleasa)
        return fara(program + QStringLiteral(" nu are o fereastră deschisă."));
    // Visibility is tested after the choice, not during it. A minimised window of 1200 by 800 wins
    // over a visible one of 600 by 400, and the user is told about it instead of getting the
    // smaller one.
    if (!aleasa->peEcran)
        return fara(QStringLiteral("Fereastra lui ") + program +
                    QStringLiteral(" e minimizată sau ascunsă; nu o mut fără să-ți spun."));

    // Two pixels per point, at most 1600 pixels wide.
    const double latime = 2.0 * aleasa->cadru.width();
    const double inaltime = 2.0 * aleasa->cadru.height();
    // The scale only shrinks. A window of 1600 by 1000 points doubles to 3200 by 2000, gets 0.5
    // and ends at 1600 by 1000 pixels; one of 600 by 400 stays at its doubled 1200 by 800.
    const double s = latime <= 1 ? 1.0 : std::min(1.0, 1600.0 / latime);
    const QSize marime(static_cast<int>(latime * s), static_cast<int>(inaltime * s));

    const auto imagine = ecran->fereastra(aleasa->id, marime);
    if (!imagine.valoare)
        return refuz(imagine.eroare);
    const QByteArray octeti = jpeg(*imagine.valoare);
    if (octeti.isEmpty())
        return fara(nesalvata);
    return {.jpeg = octeti, .mesaj = QString()};
}

// Takes the pointer's facts as already read, so that it can run on a pool thread.
Rezultat ecranul(const std::shared_ptr<Ecran>& ecran, const Platforma::EcranSubCursor& fapte) {
    const auto refuz = [](const QString& descriere) {
        Jurnal::scrie(QStringLiteral("EROARE captura.ecran: ") + descriere);
        return fara(refuzEcran);
    };
    const auto afisaje = ecran->afisaje();
    if (!afisaje.valoare)
        return refuz(afisaje.eroare);
    std::optional<Platforma::Afisaj> afisaj;
    if (fapte.numar)
        for (const auto& a : *afisaje.valoare)
            if (!afisaj && a.id == *fapte.numar)
                afisaj = a;
    // No display number, or one that is not in the list, falls back to the first display; only an
    // empty list leaves nothing to capture.
    if (!afisaj && !afisaje.valoare->isEmpty())
        afisaj = afisaje.valoare->first();
    if (!afisaj)
        return fara(QStringLiteral("Nu găsesc ecranul."));

    // Width and height fall back separately to the display's own size when the pointer's facts
    // give no positive value.
    const double w = fapte.marime.width() > 0 ? fapte.marime.width() : afisaj->marime.width();
    const double h = fapte.marime.height() > 0 ? fapte.marime.height() : afisaj->marime.height();
    const double pw = w * fapte.scala;
    const double ph = h * fapte.scala;
    const double m = std::max(pw, ph);
    // The longer side decides, so the proportions hold for upright screens too. At scale 2, 2560
    // by 1440 becomes 5120 by 2880; the factor is 0.5 and the picture 2560 by 1440.
    const double f = m <= 1 ? 1.0 : std::min(1.0, 2560.0 / m);
    // The cast truncates, so a very thin side could reach 0; it is kept at 1 pixel or more.
    const QSize marime(std::max(1, static_cast<int>(pw * f)), std::max(1, static_cast<int>(ph * f)));

    const auto imagine = ecran->afisaj(afisaj->id, QCoreApplication::applicationPid(), marime);
    if (!imagine.valoare)
        return refuz(imagine.eroare);
    const QByteArray octeti = jpeg(*imagine.valoare);
    if (octeti.isEmpty())
        return fara(nesalvata);
    // The dimensions logged are those requested from the service, and the kilobytes are rounded
    // down.
    Jurnal::scrie(QStringLiteral("intrebare-rapida: captura %1x%2, %3 KB")
                      .arg(marime.width())
                      .arg(marime.height())
                      .arg(octeti.size() / 1024));
    return {.jpeg = octeti, .mesaj = QString()};
}

// Runs `f` on the thread of the application object and hands its value back.
template <typename T> QFuture<T> peFirulInterfetei(std::function<T()> f) {
    // Shared because QPromise can only be moved, while the queued call and this function both need
    // it. The application object must exist, and its thread must not block on the returned future:
    // the queued call that completes it runs there.
    auto promisiune = std::make_shared<QPromise<T>>();
    promisiune->start();
    QFuture<T> viitor = promisiune->future();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [promisiune, f = std::move(f)] {
            promisiune->addResult(f());
            promisiune->finish();
        },
        Qt::QueuedConnection);
    return viitor;
}

} // namespace

QString cerintaFereastra() {
    const auto ecran = Platforma::actuala().ecran;
    // A missing service and an unavailable one give the same sentence.
    return ecran && ecran->disponibil() ? QString() : faraX11Fereastra;
}

// Temporaries must not span a co_await (GCC 12 destroys them twice), so every awaited
// future is named first.
QCoro::Task<Rezultat> fereastraProgramului(QList<qint64> pids, QString numeProgram) {
    const auto ecran = Platforma::actuala().ecran;
    if (!ecran || !ecran->disponibil())
        co_return fara(faraX11Fereastra);
    // The lambda holds its own copies, the service's shared pointer included, so the work does not
    // depend on this coroutine's frame staying alive.
    QFuture<Rezultat> rezultat =
        QtConcurrent::run([ecran, pids, numeProgram] { return fereastra(ecran, pids, numeProgram); });
    co_return co_await rezultat;
}

QCoro::Task<Rezultat> ecranulDeSubCursor() {
    const auto ecran = Platforma::actuala().ecran;
    if (!ecran || !ecran->disponibil())
        co_return fara(faraX11Ecran);
    Platforma::EcranSubCursor fapte;
    // On the interface thread the pointer is read at once; from another thread the read is queued
    // and the coroutine suspends until it is done, without blocking its caller.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        fapte = ecran->subCursor();
    } else {
        QFuture<Platforma::EcranSubCursor> citite =
            peFirulInterfetei<Platforma::EcranSubCursor>([ecran] { return ecran->subCursor(); });
        fapte = co_await citite;
    }
    QFuture<Rezultat> rezultat = QtConcurrent::run([ecran, fapte] { return ecranul(ecran, fapte); });
    co_return co_await rezultat;
}

QString nume(const QDateTime& moment) {
    // The C locale keeps the digits plain whatever the user's language. Seconds are dropped, so
    // 09:07:05 and 09:07:59 on the same day give the same name, ending in "-0907.jpg".
    return QStringLiteral("ecran-") +
           QLocale::c().toString(moment.toLocalTime(), QStringLiteral("yyyyMMdd-HHmm")) +
           QStringLiteral(".jpg");
}

} // namespace Captura
