/*
 * Builds a list of installed CAD programs from what the platform's application service reports,
 * and matches running processes and add-on bundles to an entry. Archicad is looked up by bundle
 * identifier, one per version, while AutoCAD is found by folder name and then confirmed by reading
 * its bundle. The detection pass fills in the add-on fields for Archicad entries, and the same
 * lookup can be repeated later on a kept entry. Without an application service, detection and the
 * process query return empty lists.
 */
#include "Cad/Programe.h"

#include "Platforma/Platforma.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace Programe {

namespace {

const QString archicad = QStringLiteral("archicad");
const QString autocad = QStringLiteral("autocad");

// A build without the application service finds nothing, as an empty computer would.
Platforma::Aplicatii* aplicatii() {
    return Platforma::actuala().aplicatii.get();
}

// Of several installed copies, the one in the main application folder wins, else the
// platform's first.
std::optional<QString> cea_mai_buna(const QStringList& locatii) {
    // The service is used below without a null check, so call this only once it is known to exist.
    if (locatii.isEmpty())
        return std::nullopt;
    const QString radacina = aplicatii()->radacina();
    // The closing slash keeps a sibling such as "/Applications2/X.app" from counting as inside
    // "/Applications".
    const QString prefix = radacina.endsWith(QLatin1Char('/')) ? radacina : radacina + QLatin1Char('/');
    for (const QString& cale : locatii)
        if (cale.startsWith(prefix))
            return cale;
    return locatii.constFirst();
}

// The year of an AutoCAD folder: at most four characters after "AutoCAD ", all digits.
std::optional<int> anAutocad(const QString& nume) {
    // "AutoCAD " is 8 characters long, so "AutoCAD 2025" gives "2025", and text after the year is
    // ignored.
    const QString text = nume.mid(8, 4);
    if (text.isEmpty() || !std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }))
        return std::nullopt;
    return text.toInt();
}

void adaugaArchicad(Platforma::Aplicatii& a, QList<ProgramCad>& programe) {
    for (int an = 24; an <= 32; ++an) {
        const QString id = QStringLiteral("com.graphisoft.archicad") + QString::number(an);
        const auto aplicatie = cea_mai_buna(a.pachete(id));
        if (!aplicatie)
            continue;
        // One entry per version, however many copies are installed. Versions 24, 31 and 32 are
        // listed but not marked as supported.
        ProgramCad p{.fel = archicad,
                     .an = an,
                     .nume = QStringLiteral("Archicad ") + QString::number(an),
                     .aplicatie = *aplicatie,
                     .idPachet = id,
                     .suportat = an >= 25 && an <= 30};
        // Needs the kind, version and application path already set, since the candidate paths are
        // built from them.
        cautaAddon(p);
        programe.append(p);
    }
}

void adaugaAutocad(Platforma::Aplicatii& a, QList<ProgramCad>& programe) {
    const QDir autodesk(a.radacina() + QStringLiteral("/Autodesk"));
    const auto intrari =
        autodesk.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& nume : intrari) {
        if (!nume.startsWith(QStringLiteral("AutoCAD 20")))
            continue;
        const auto an = anAutocad(nume);
        if (!an)
            continue;
        // The bundle must repeat its folder's name: "AutoCAD 2025/AutoCAD 2025.app".
        const QString aplicatie = autodesk.filePath(nume) + QLatin1Char('/') + nume + QStringLiteral(".app");
        // A folder left without a readable bundle is dropped here.
        const auto id = a.idPachet(aplicatie);
        if (!id)
            continue;
        programe.append({.fel = autocad,
                         .an = *an,
                         .nume = QStringLiteral("AutoCAD ") + QString::number(*an),
                         .aplicatie = aplicatie,
                         .idPachet = *id});
    }
}

} // namespace

QList<ProgramCad> gaseste() {
    QList<ProgramCad> programe;
    auto* a = aplicatii();
    if (!a)
        return programe;
    adaugaArchicad(*a, programe);
    adaugaAutocad(*a, programe);
    // Being stable, the sort leaves entries of equal kind and year in the name order of the folder
    // listing.
    std::stable_sort(programe.begin(), programe.end(), [](const ProgramCad& x, const ProgramCad& y) {
        const bool ax = x.fel == archicad;
        const bool ay = y.fel == archicad;
        if (ax != ay)
            return ax;
        return x.an > y.an;
    });
    return programe;
}

QList<Platforma::ProcesRulat> procese(const ProgramCad& program) {
    auto* a = aplicatii();
    if (!a)
        return {};
    // Two copies share one bundle identifier; the location tells them apart.
    const QString aici = QDir::cleanPath(program.aplicatie);
    QList<Platforma::ProcesRulat> ale;
    // A process of unknown location is kept, so it can appear under more than one copy.
    for (const auto& proces : a->procese(program.idPachet))
        if (!proces.pachet || QDir::cleanPath(*proces.pachet) == aici)
            ale.append(proces);
    return ale;
}

void cautaAddon(ProgramCad& program) {
    // Cleared first, so a repeated call on a kept entry can't leave an old result behind.
    program.addonGasit = false;
    program.unde.clear();
    if (program.fel != archicad)
        return;
    QStringList candidati;
    // Cleaning drops a trailing slash, which would otherwise make path() return the bundle itself
    // instead of its parent folder.
    if (!program.aplicatie.isEmpty())
        candidati.append(QFileInfo(QDir::cleanPath(program.aplicatie)).path() +
                         QStringLiteral("/Add-Ons/KOLVI/KOLVI.bundle"));
    auto* a = aplicatii();
    const QString documente = a ? a->documente() : QString();
    if (!documente.isEmpty())
        candidati.append(documente + QStringLiteral("/KOLVI-Archicad-") + QString::number(program.an) +
                         QStringLiteral("/KOLVI.bundle"));
    // The first existing candidate wins, so the add-on beside the application comes before the one
    // in Documents.
    for (const QString& cale : candidati) {
        if (QFileInfo::exists(cale)) {
            program.addonGasit = true;
            program.unde = cale;
            return;
        }
    }
}

} // namespace Programe
