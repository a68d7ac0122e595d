/*
 * Runs one of two processes from the same executable: the main program, or the main window's
 * process when the window option is among the arguments. Requests the command line can answer end
 * before either starts. The main program goes on only if it is the single instance; it then
 * registers the call scheme, launches the delegate and runs the event loop.
 */
#include "App/Actualizare.h"
#include "App/Delegat.h"
#include "App/FereastraAplicatiei.h"
#include "App/GazdaFereastra.h"
#include "App/LiniaDeComanda.h"
#include "Baza/Jurnal.h"
#include "Baza/Setari.h"
#include "Platforma/Instanta.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"
#include "Platforma/linux/Linux.h"
#include "Platforma/linux/SchemaApel.h"
#include "Ui/Chat.h"

#include <QApplication>
#include <QPointer>
#include <QTextStream>

namespace {

// The main window's process, started by the program with its end of the channel. Its log lines
// go to the program.
int fereastra(QApplication& app) {
    Platforma::Linux::instaleazaFereastra();
    auto* f = new FereastraAplicatiei(Platforma::capatulMostenit(), [] { QCoreApplication::exit(0); });
    Jurnal::trimiteLa([f = QPointer<FereastraAplicatiei>(f)](const QString& text) {
        // A log line may come from another thread; this moves it to the application's thread, and
        // `f` is tested there because the window may be gone by then.
        QMetaObject::invokeMethod(qApp, [f, text] {
            if (f)
                f->jurnal(text);
        });
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    QStringList argumente;
    for (int i = 0; i < argc; ++i)
        argumente << QString::fromLocal8Bit(argv[i]);
    {
        QTextStream iesire(stdout);
        QTextStream erori(stderr);
        // The optional is tested, not the number, so an exit code of 0 also ends the program here.
        if (const auto cod = LiniaDeComanda::trateaza(argumente, iesire, erori))
            return *cod;
    }
    Platforma::pastreazaQtulPropriu();
    Chat::faraDepanareLaDistanta();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kolvi-ai"));
    QApplication::setApplicationName(QStringLiteral("kolvi-ai"));
    QApplication::setDesktopFileName(QStringLiteral("kolvi-ai"));
    // With this off, closing the last window leaves the event loop running; both processes need an
    // explicit exit.
    QApplication::setQuitOnLastWindowClosed(false);
    // Must come before the instance check below: the program that started this process is itself a
    // running instance.
    if (argumente.contains(QLatin1String(GazdaFereastra::optiune)))
        return fereastra(app);

    Platforma::Linux::instaleaza();
    switch (Platforma::actuala().instanta->preia(QApplication::arguments())) {
    case Platforma::Preluare::Singura:
        break;
    case Platforma::Preluare::Predata:
        return 0;
    case Platforma::Preluare::Ocupata:
        Jurnal::scrie(QStringLiteral("pornire: Kolvi-ai ruleaza deja si nu raspunde; ies"));
        Jurnal::goleste();
        QTextStream(stderr) << QStringLiteral("Kolvi-ai rulează deja, dar nu răspunde. Așteaptă puțin sau "
                                              "închide-l, apoi pornește-l din nou.\n");
        return 1;
    }
    Platforma::Linux::inregistreazaSchema(QString::fromUtf8(Setari::schemaApel),
                                          QApplication::applicationFilePath());

    // Declared after `app`, so it is destroyed first, while the application object still exists.
    Delegat delegat(QApplication::arguments(), GazdaFereastra::procesCopil(QApplication::applicationFilePath()));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegat, &Delegat::iesire);
    delegat.lanseaza();
    Jurnal::scrie(QStringLiteral("sesiune: ") + Platforma::Linux::sesiune());
    Jurnal::scrie(QStringLiteral("forma: ") + Actualizare::forma());

    const int rezultat = QApplication::exec();
    // `exec` returns after `aboutToQuit`, so whatever `Delegat::iesire` logs comes before this
    // call.
    Jurnal::goleste();
    return rezultat;
}
