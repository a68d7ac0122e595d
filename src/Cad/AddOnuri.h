#pragma once

#include "Cad/Programe.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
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

// The installations running in this process, one at most per program: the programs window
// shows them whichever caller started them. `schimbate` may come from any thread.
class Instalari final : public QObject {
    Q_OBJECT
public:
    static Instalari& shared();
    // An installation for the program with this `ProgramCad::id()` runs now.
    static bool ruleaza(const QString& id);
    static bool oricare();

signals:
    void schimbate();
};

// Runs a tool without a shell, its output discarded, and waits for it (no time limit):
// its exit status, or -1 when it does not start.
int ruleaza(const QString& unealta, const QStringList& argumente);

} // namespace AddOnuri
