#pragma once

#include "Platforma/Aplicatii.h"

#include <QList>
#include <QString>

// One installed CAD program. A value: a kept list is a snapshot of the moment of detection.
struct ProgramCad {
    QString fel{};           // "archicad" or "autocad"
    int an = 0;              // Archicad's version number, AutoCAD's four-digit year
    QString nume{};          // "Archicad 27", "AutoCAD 2025"
    QString aplicatie{};     // the application bundle
    QString idPachet{};      // its bundle identifier
    bool suportat = false;   // the add-on supports this version
    bool addonGasit = false; // the add-on bundle was found for it
    QString unde{};          // the add-on bundle found, or ""

    // "archicad27": what lists of programs key their rows by.
    QString id() const { return fel + QString::number(an); }

    bool operator==(const ProgramCad&) const = default;
};

// Finding the installed CAD programs, their add-on and their running processes. Every
// call looks at the computer anew through the platform's application services; nothing
// is kept and nothing is reported: what cannot be read is simply not found.
namespace Programe {

// Archicad 24 to 32 and AutoCAD, Archicad first, newer versions first.
QList<ProgramCad> gaseste();

// The running processes of this very copy of the program (or of unknown location).
QList<Platforma::ProcesRulat> procese(const ProgramCad& program);

// Sets `addonGasit` and `unde`: beside the application, else in the user's Documents.
void cautaAddon(ProgramCad& program);

} // namespace Programe
