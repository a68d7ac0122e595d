// Benchmark entry: one sub-command per measured operation; time it with hyperfine.
//   kolvi-bench amprenta FILE              prints the file's SHA-256 fingerprint
//   kolvi-bench cauta ROOT TEXT [EXT...]   searches ROOT as the only allowed folder, prints the reply
//   kolvi-bench runda [OPTIONS]            times agent commands over loopback, prints the figures
//   kolvi-bench schimb [OPTIONS]           file fetches against a swapping loop, counts outside uploads
//   kolvi-bench verifica APP               verifies a signed app folder, prints the outcome
//   kolvi-bench script APP NOU PID         prints the swap script the program would start (hidden)

#include "App/Actualizare.h"
#include "Baza/Api.h"
#include "Baza/Json.h"
#include "Cad/DosarePermise.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/ArhiveLinux.h"
#include "Runda.h"
#include "Schimb.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

int utilizare() {
    std::fputs("utilizare: kolvi-bench amprenta FISIER\n"
               "           kolvi-bench cauta RADACINA TEXT [EXTENSIE...]\n"
               "           kolvi-bench runda [--numar N] [--pauza-ms M] [--libsecret] [--serviciu PROGRAM]\n"
               "           kolvi-bench schimb [--numar N] [--serviciu PROGRAM]\n"
               "           kolvi-bench verifica DOSAR_APLICATIE\n"
               "           kolvi-bench script DOSAR_APLICATIE DOSAR_NOU PID VERSIUNE\n"
               "           kolvi-bench descarca ADRESA FISIER\n",
               stderr);
    return 2;
}

int amprenta(const QStringList& argumente) {
    if (argumente.size() != 1)
        return utilizare();
    const auto rezultat = Json::amprenta(argumente[0]);
    if (!rezultat) {
        std::fprintf(stderr, "nu pot deschide %s\n", qPrintable(argumente[0]));
        return 1;
    }
    std::printf("%s\n", qPrintable(*rezultat));
    return 0;
}

int cauta(const QStringList& argumente) {
    if (argumente.size() < 2)
        return utilizare();
    qputenv("KOLVI_DOSARE_PROBA", QFile::encodeName(argumente[0]));
    const QJsonObject raspuns = DosarePermise::cauta(argumente[1], argumente.mid(2));
    std::printf("%s\n", QJsonDocument(raspuns).toJson(QJsonDocument::Indented).constData());
    return 0;
}

int verifica(const QStringList& argumente) {
    if (argumente.size() != 1)
        return utilizare();
    const auto motiv = Actualizare::semnaturaGresita(argumente[0]);
    std::printf("%s\n", motiv ? qPrintable(*motiv) : "semnata, neschimbata");
    return motiv ? 1 : 0;
}

// The swap as the program prepares it: the verified folder copied beside the app folder,
// then the script that puts the copy in place, on standard output.
int script(const QStringList& a) {
    Platforma::instaleaza({.arhive = std::make_shared<Platforma::Linux::ArhiveLinux>()});
    const Actualizare::Copie copie = Actualizare::copiazaLanga(a[0], a[1], a[3]);
    if (!copie.motiv.isEmpty()) {
        std::fprintf(stderr, "kolvi-bench script: %s\n", qPrintable(copie.motiv));
        return 1;
    }
    std::fputs(qPrintable(Actualizare::script(a[0], copie.cale, a[2].toLongLong(), true, a[3],
                                              Actualizare::fisierEsec())),
               stdout);
    return 0;
}

// One download with the program's bounds: how long until it ended, its answer, and the
// process's peak resident memory.
int descarca(const QStringList& a) {
    QElapsedTimer timp;
    timp.start();
    const QString mesaj = QCoro::waitFor(Api::descarca(QUrl(a[0]), a[1]));
    rusage folosit{};
    ::getrusage(RUSAGE_SELF, &folosit);
    std::printf("descarca %s: %.1f s, %ld MiB rezidenti la varf, %s\n", qPrintable(a[0]),
                timp.elapsed() / 1000.0, folosit.ru_maxrss / 1024,
                mesaj.isEmpty() ? "descarcat" : qPrintable(mesaj));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList argumente = QCoreApplication::arguments().mid(1);
    if (argumente.isEmpty())
        return utilizare();
    const QString comanda = argumente.takeFirst();
    if (comanda == QLatin1String("amprenta"))
        return amprenta(argumente);
    if (comanda == QLatin1String("cauta"))
        return cauta(argumente);
    if (comanda == QLatin1String("runda"))
        return runda(argumente);
    if (comanda == QLatin1String("schimb"))
        return schimb(argumente);
    if (comanda == QLatin1String("verifica"))
        return verifica(argumente);
    if (comanda == QLatin1String("descarca") && argumente.size() == 2)
        return descarca(argumente);
    if (comanda == QLatin1String("script") && argumente.size() == 4)
        return script(argumente);
    return utilizare();
}
