/*
 * Lets GoogleTest print Qt strings, JSON objects and the program and process records readably when
 * an assertion fails, through PrintTo overloads that it finds by argument-dependent lookup.
 */
#pragma once

#include "Cad/Programe.h"

#include <ostream>

// Readable values in GoogleTest's failure messages.

inline void PrintTo(const QString& s, std::ostream* o) {
    *o << '"' << s.toStdString() << '"';
}

inline void PrintTo(const ProgramCad& p, std::ostream* o) {
    *o << "{" << p.fel.toStdString() << ", " << p.an << ", \"" << p.nume.toStdString() << "\", \""
       << p.aplicatie.toStdString() << "\", " << p.idPachet.toStdString() << ", suportat " << p.suportat
       << ", addonGasit " << p.addonGasit << ", \"" << p.unde.toStdString() << "\"}";
}

namespace Platforma {
// Declared inside Platforma because the lookup searches the namespace of ProcesRulat; a process
// without a package prints as ?.
inline void PrintTo(const ProcesRulat& p, std::ostream* o) {
    *o << "{" << p.pid << ", " << (p.pachet ? '"' + p.pachet->toStdString() + '"' : std::string("?")) << "}";
}
} // namespace Platforma

#include <QJsonDocument>
#include <QJsonObject>

inline void PrintTo(const QJsonObject& j, std::ostream* o) {
    *o << QJsonDocument(j).toJson(QJsonDocument::Compact).toStdString();
}
