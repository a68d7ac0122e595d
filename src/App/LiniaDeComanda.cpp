/*
 * Reads the arguments in order and decides whether the program ends at once, with which exit code,
 * or goes on to start. It only writes to the two streams it is given and acts on none of the start
 * options, which it merely recognises.
 */
#include "App/LiniaDeComanda.h"

#include "App/GazdaFereastra.h"

#include "Baza/Setari.h"
#include "Platforma/Instanta.h"
#include "Platforma/Sistem.h"

#include <QTextStream>

namespace LiniaDeComanda {

QString utilizare() {
    // The multi-argument form of arg fills the places by number, not by their order in the text:
    // %1 is the login argument, %2 the address scheme and %3 the quick question option.
    return QStringLiteral(
               "Utilizare: kolvi-ai [--ascuns] [--intrebare-rapida] [ADRESĂ]\n"
               "Asistentul Kolvi-ai lângă programele CAD: chatul, conectarea calculatorului și comenzile din "
               "chat.\n"
               "\n"
               "  --ascuns     pornește fără fereastră, doar cu iconița din bara de sistem\n"
               "  %1   la fel; îl folosește pornirea automată la intrarea în sesiune\n"
               "  %3\n"
               "               deschide întrebarea rapidă (în programul pornit, sau îl pornește fără fereastră);\n"
               "               o rulează scurtătura desktopului pentru ⌃⌥Space\n"
               "  --version    arată versiunea și iese\n"
               "  --help, -h   arată textul acesta și iese\n"
               "  ADRESĂ       adresa de întoarcere a conectării (%2:…), pe care o trimite browserul\n"
               "\n"
               "Dacă programul rulează deja, o a doua pornire îi arată fereastra (sau îi dă adresa).\n")
        .arg(QLatin1String(Platforma::argumentLogin), QString::fromUtf8(Setari::schemaApel),
             QLatin1String(Platforma::optiuneIntrebareRapida));
}

std::optional<int> trateaza(const QStringList& argumente, QTextStream& iesire, QTextStream& erori) {
    // The main window's process is this program with GazdaFereastra's option, which only the
    // program passes and the text above does not list.
    const QStringList cunoscute = {QStringLiteral("--ascuns"), QLatin1String(Platforma::argumentLogin),
                                   QLatin1String(Platforma::optiuneIntrebareRapida),
                                   QLatin1String(GazdaFereastra::optiune)};
    // Starts at 1 because the first argument is the program's own name.
    for (qsizetype i = 1; i < argumente.size(); ++i) {
        const QString& a = argumente[i];
        // The first deciding argument wins: "--help --gresit" prints the usage and gives 0, while
        // "--gresit --help" is refused with 2.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            iesire << utilizare();
            return 0;
        }
        if (a == QLatin1String("--version")) {
            iesire << "kolvi-ai " << Setari::versiune << '\n';
            return 0;
        }
        // Only unknown names with two dashes are refused; an address or a single-dash option
        // passes through.
        if (a.startsWith(QLatin1String("--")) && !cunoscute.contains(a)) {
            erori << "kolvi-ai: opțiune necunoscută: " << a << '\n' << utilizare();
            return iesireOptiuneGresita;
        }
    }
    return std::nullopt;
}

} // namespace LiniaDeComanda
