#pragma once

#include "Baza/Captura.h"
#include "Cad/Programe.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

// The chat's commands on the computer's CAD programs: start (optionally with a project),
// close politely, and the recent project files.
namespace Comenzi {

// One recent project file.
struct Proiect {
    QString id;   // "p" + 12 hexadecimal digits, valid until the next search
    QString nume; // the file name with its extension
    QString fel;  // "archicad" or "autocad"
    QDateTime deschis;
};

struct Rezultat {
    bool ok = false;
    QString mesaj;
    bool asteaptaRaspuns = false; // the program is asking the user something
};

// Starts `program`, with the project `proiect` (a project or file handle) when not empty.
QCoro::Task<Rezultat> porneste(ProgramCad program, QString proiect);

// Asks `program` to quit and waits up to 15 seconds for it; never forces it.
QCoro::Task<Rezultat> inchide(ProgramCad program);

// A JPEG of the program's largest ordinary window, or the reason there is none.
QCoro::Task<Captura::Rezultat> ecran(ProgramCad program);

// The project files used in the last 60 days, newest first, at most 25.
QList<Proiect> proiecteRecente();

} // namespace Comenzi
