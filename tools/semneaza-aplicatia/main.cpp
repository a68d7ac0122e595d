// The publisher's side of self-update: signs an app folder for a version.
//   semneaza-aplicatia DOSAR VERSIUNE [FISIER_SAMANTA]
// writes DOSAR/semnatura/manifest.json (every file's SHA-256 and executable bit, every
// folder, every link's target, the program's id and the version) and its Ed25519 signature.
// The seed file holds the 32-byte seed in hex; by default this build's throwaway key. A seed
// whose public key is not the one this build verifies with is refused.
#include "Baza/Manifest.h"
#include "Baza/Setari.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments();
    if (a.size() < 3 || a.size() > 4) {
        std::fprintf(stderr, "utilizare: semneaza-aplicatia DOSAR VERSIUNE [FISIER_SAMANTA]\n");
        return 2;
    }
    const QString fisier = a.size() == 4 ? a[3] : QStringLiteral(KOLVI_SAMANTA_ACTUALIZARI);
    QFile f(fisier);
    if (fisier.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "semneaza-aplicatia: nu pot citi cheia (%s)\n", qPrintable(fisier));
        return 1;
    }
    const QByteArray samanta = QByteArray::fromHex(f.readAll().trimmed());
    // A folder signed with another key would be refused by the program it is meant for.
    if (Manifest::cheiePublica(samanta).toHex() != QByteArray(Setari::cheiePublicaActualizari).toLower()) {
        std::fprintf(stderr, "semneaza-aplicatia: cheia din %s nu e cea cu care verifica programul (%s)\n",
                     qPrintable(fisier), Setari::cheiePublicaActualizari);
        return 1;
    }
    const QString eroare =
        Manifest::semneazaDosarul(a[1], QString::fromUtf8(Setari::idAplicatie), a[2], samanta);
    if (!eroare.isEmpty()) {
        std::fprintf(stderr, "semneaza-aplicatia: %s\n", qPrintable(eroare));
        return 1;
    }
    return 0;
}
