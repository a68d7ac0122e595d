#pragma once

#include "Cad/Programe.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The Archicad add-on: the catalog the site publishes (kept ten minutes), and the
// installation of the package for one Archicad version next to the application.
namespace AddOnuri {

// The catalog, or the sentence that says why there is none.
struct Catalog {
    std::optional<QJsonObject> obiect;
    QString mesaj;
};

// The catalog from the cache when younger than 600 seconds, else from the site.
QCoro::Task<Catalog> catalogul();

// Downloads, verifies, unpacks and puts KOLVI.bundle in place: (success, sentence for the user).
QCoro::Task<std::pair<bool, QString>> instaleaza(ProgramCad program);

// Runs a tool without a shell, its output discarded, and waits for it (no time limit):
// its exit status, or -1 when it does not start.
int ruleaza(const QString& unealta, const QStringList& argumente);

} // namespace AddOnuri
