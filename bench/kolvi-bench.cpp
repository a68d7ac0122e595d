// Benchmark entry: one sub-command per measured operation; time it with hyperfine.
//   kolvi-bench amprenta FILE    prints the file's SHA-256 fingerprint

#include "Baza/Json.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

int utilizare() {
    std::fputs("utilizare: kolvi-bench amprenta FISIER\n", stderr);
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList argumente = QCoreApplication::arguments().mid(1);
    if (argumente.isEmpty())
        return utilizare();
    const QString comanda = argumente.takeFirst();
    if (comanda == QLatin1String("amprenta"))
        return amprenta(argumente);
    return utilizare();
}
