#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The add-on packages the site publishes: real ZIP archives, each holding a "KOLVI.bundle"
// folder a few levels down, and the catalog that lists them with their true SHA-256.
namespace Pachete {

struct Pachet {
    QString fel;       // kind of CAD program: "archicad"
    int an = 0;        // program version
    QString platforma; // "linux", "macos", "windows"
    QString nume;      // file name, last component of `cale`
    QString cale;      // site path: "/desktop/pachete/" + nume
    QString sha256;    // lower-case hexadecimal
    QByteArray octeti; // the archive as written to disk
};

// Site folder under which the packages are served.
inline constexpr char prefixCale[] = "/desktop/pachete/";

// Builds every package into `dosar`. On failure: an empty list and the reason in `eroare`.
QList<Pachet> construieste(const QString& dosar, QString* eroare);

// {"programe": {kind: {"pachete": [{"platforma", "an", "cale", "sha256"}...]}}, "aplicatii": {...}}
QJsonObject catalog(const QList<Pachet>& pachete);

} // namespace Pachete
