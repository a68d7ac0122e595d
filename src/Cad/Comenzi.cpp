/*
 * Turns a chat command on a CAD program into calls on the platform layer and a message for the
 * user. A recent-files search gives each project a short id and records its path in a map shared
 * under a mutex, and starting a program later turns such an id back into a path. An id therefore
 * works only while the latest search still lists it. Closing is a polite request followed by
 * polling, so the coroutine can stay suspended for seconds.
 */
#include "Cad/Comenzi.h"

#include "Baza/Jurnal.h"
#include "Cad/DosarePermise.h"
#include "Platforma/Ceas.h"
#include "Platforma/FisiereRecente.h"
#include "Platforma/Platforma.h"
#include "Platforma/Procese.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <mutex>

using namespace std::chrono_literals;

namespace Comenzi {

namespace {

// File extension (lower case) → the kind of program that opens it.
const QHash<QString, QString> extensii = {
    {QStringLiteral("pln"), QStringLiteral("archicad")}, {QStringLiteral("pla"), QStringLiteral("archicad")},
    {QStringLiteral("tpl"), QStringLiteral("archicad")}, {QStringLiteral("dwg"), QStringLiteral("autocad")},
    {QStringLiteral("dxf"), QStringLiteral("autocad")},
};

// Counts kept projects only: duplicates and unknown extensions use up no place.
constexpr int limitaRecente = 25;
constexpr int zileRecente = 60;
// Pauses of 500 ms each, so 30 of them make the 15 seconds a program gets to quit.
constexpr int pasiInchidere = 30;

// Guards the map behind `cai()`; hold it for every access.
std::mutex blocare;
QHash<QString, QString>& cai() {
    static QHash<QString, QString> harta;
    return harta;
}

// Returns a copy made under the lock, so the result stays valid when a new search replaces the
// map.
std::optional<QString> cale(const QString& id) {
    std::lock_guard b(blocare);
    const auto it = cai().constFind(id);
    if (it == cai().constEnd())
        return std::nullopt;
    return *it;
}

// The first 6 bytes of the SHA-256 give 12 hex digits, so the same path gets the same id in every
// search. Lower-casing first makes paths that differ only in case share one id.
QString idPentru(const QString& cale) {
    const QByteArray rezumat = QCryptographicHash::hash(cale.toLower().toUtf8(), QCryptographicHash::Sha256);
    return QLatin1Char('p') + QString::fromLatin1(rezumat.left(6).toHex());
}

// Only the last suffix counts, in any case: "casa.v2.DWG" gives "autocad". An unknown extension
// gives an empty string.
QString felDupaExtensie(const QString& cale) {
    return extensii.value(QFileInfo(cale).suffix().toLower());
}

// True for an empty list. It checks the processes captured by the caller, so one started later is
// not noticed.
bool toateIncheiate(const QList<Platforma::ProcesRulat>& procese) {
    auto& p = *Platforma::actuala().procese;
    return std::all_of(procese.begin(), procese.end(), [&](const auto& x) { return p.sAIncheiat(x.pid); });
}

Rezultat inchis(const ProgramCad& program) {
    return {true, program.nume + QStringLiteral(" s-a închis."), false};
}

} // namespace

QCoro::Task<Rezultat> porneste(ProgramCad program, QString proiect) {
    QString fisier;
    if (!proiect.isEmpty()) {
        // The handle may be a recent project's id ("p…") or a file handle from the allowed folders
        // ("f…"); the differing first letters keep the two from clashing.
        fisier = cale(proiect).value_or(DosarePermise::caleFisier(proiect).value_or(QString()));
        if (fisier.isEmpty() || !QFileInfo::exists(fisier))
            co_return Rezultat{false, QStringLiteral("Proiectul nu mai e pe calculator."), false};
        if (felDupaExtensie(fisier) != program.fel)
            co_return Rezultat{false,
                               QStringLiteral("Proiectul ") + QFileInfo(fisier).fileName() +
                                   QStringLiteral(" nu se deschide în ") + program.nume + u'.',
                               false};
    }
    // Only a start without a project ends here; with one, a running program is still asked to open
    // the file.
    if (fisier.isEmpty() && !Programe::procese(program).isEmpty())
        co_return Rezultat{true, program.nume + QStringLiteral(" rulează deja."), false};

    // An empty reason means the system accepted the request, not that the program has finished
    // loading.
    const QString motiv = Platforma::actuala().procese->deschide(program.aplicatie, fisier);
    if (!motiv.isEmpty()) {
        Jurnal::scrie(QStringLiteral("EROARE comenzi.porneste: ") + motiv);
        co_return Rezultat{
            false, QStringLiteral("Sistemul n-a pornit ") + program.nume + QStringLiteral(": ") + motiv, false};
    }
    const QString cu = fisier.isEmpty() ? QString() : QStringLiteral(" cu ") + QFileInfo(fisier).fileName();
    co_return Rezultat{true,
                       program.nume + QStringLiteral(" pornește") + cu +
                           QStringLiteral(". Durează de obicei între 20 de secunde și două minute."),
                       false};
}

QCoro::Task<Rezultat> inchide(ProgramCad program) {
    const auto procese = Programe::procese(program);
    if (procese.isEmpty())
        co_return Rezultat{true, program.nume + QStringLiteral(" nu rulează."), false};
    auto& p = *Platforma::actuala().procese;
    // Refuses only when no process has finished launching; one that has is enough to go on.
    if (std::none_of(procese.begin(), procese.end(), [&](const auto& x) { return p.aLansat(x.pid); }))
        co_return Rezultat{
            false,
            program.nume +
                QStringLiteral(" încă pornește (nu și-a deschis fereastra). Închide-l după ce s-a deschis."),
            false};

    for (const auto& proces : procese)
        p.cereInchiderea(proces.pid);
    // Spares the first half-second pause when the processes are already gone.
    if (toateIncheiate(procese))
        co_return inchis(program);
    for (int pas = 1; pas <= pasiInchidere; ++pas) {
        auto pauza = Platforma::ceas().dormi(500ms);
        co_await pauza;
        if (pas < pasiInchidere && toateIncheiate(procese))
            co_return inchis(program);
    }
    co_return Rezultat{
        false,
        program.nume +
            QStringLiteral(" n-a închis: întreabă ceva pe ecran (de obicei dacă salvează proiectul). ") +
            QStringLiteral("Nu l-am închis forțat; răspunde pe calculator sau cere o captură a ecranului."),
        true};
}

QCoro::Task<Captura::Rezultat> ecran(ProgramCad program) {
    if (QString lipsa = Captura::cerintaFereastra(); !lipsa.isEmpty())
        co_return Captura::Rezultat{std::nullopt, lipsa};
    QList<qint64> pids;
    for (const auto& proces : Programe::procese(program))
        pids.append(proces.pid);
    if (pids.isEmpty())
        co_return Captura::Rezultat{std::nullopt, program.nume + QStringLiteral(" nu rulează.")};
    auto captura = Captura::fereastraProgramului(pids, program.nume);
    co_return co_await captura;
}

QList<Proiect> proiecteRecente() {
    // The window opens at midnight, not at the current hour: on 1 March of a common year it starts
    // at 00:00 on 31 December.
    const QDateTime deLa = Platforma::ceas().acum().date().addDays(-zileRecente).startOfDay();
    auto [folosite, eroare] = Platforma::actuala().recente->folosite(QDir::homePath(), extensii.keys(), deLa);
    // A failure is only logged; whatever files came back with it are still used.
    if (!eroare.isEmpty())
        Jurnal::scrie(QStringLiteral("EROARE comenzi.recente: ") + eroare);
    // Sorting comes before the limit and the duplicate check, so both keep the most recently used
    // files.
    std::stable_sort(folosite.begin(), folosite.end(),
                     [](const auto& a, const auto& b) { return a.folosit > b.folosit; });

    QHash<QString, QString> noua;
    QList<Proiect> proiecte;
    for (const auto& f : folosite) {
        if (proiecte.size() >= limitaRecente)
            break;
        const QString fel = felDupaExtensie(f.cale);
        if (fel.isEmpty())
            continue;
        const QString id = idPentru(f.cale);
        if (noua.contains(id))
            continue;
        noua.insert(id, f.cale);
        proiecte.append({id, QFileInfo(f.cale).fileName(), fel, f.folosit});
    }
    std::lock_guard b(blocare);
    // The finished map is swapped in whole, so the lock is not held during the disk search and
    // readers see either the old ids or the new ones. Ids missing from this search stop resolving
    // here.
    cai() = std::move(noua);
    return proiecte;
}

} // namespace Comenzi
