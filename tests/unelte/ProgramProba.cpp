/*
 * Runs one copy of the fixture program and follows its windows from outside, through the X11
 * window list filtered by process id. Starting has two stages: the copy reports on its output that
 * it has painted, then the window manager's list must agree with the requested windows. Both waits
 * go through `asteaptaPana`, so the test's event loop keeps running.
 */
#include "ProgramProba.h"

#include "MediuProba.h"

#include <QProcessEnvironment>

#include <algorithm>

namespace X11 = Platforma::Linux::X11;

QString ProgramProba::executabil() {
    return QStringLiteral(KOLVI_PROGRAM_CAD_PROBA);
}

ProgramProba::~ProgramProba() {
    if (proces.state() != QProcess::NotRunning) {
        // A kill cannot be refused, unlike a close request, which a copy set to "intreaba" answers
        // with a dialog.
        proces.kill();
        proces.waitForFinished(5000);
    }
}

bool ProgramProba::porneste(const QString& exe, const Comportare& comportare, const QStringList& argumente,
                            int ms) {
    // Copied at the time of the call, so folders redirected by an earlier `MediuProba` reach the
    // program.
    auto mediu = QProcessEnvironment::systemEnvironment();
    mediu.insert(QStringLiteral("KOLVI_PROBA_FERESTRE"), comportare.ferestre);
    mediu.insert(QStringLiteral("KOLVI_PROBA_INCHIDERE"), comportare.inchidere);
    if (comportare.fisier.isEmpty())
        mediu.remove(QStringLiteral("KOLVI_PROBA_FISIER"));
    else
        mediu.insert(QStringLiteral("KOLVI_PROBA_FISIER"), comportare.fisier);
    proces.setProcessEnvironment(mediu);
    proces.setProcessChannelMode(QProcess::SeparateChannels);
    proces.setReadChannel(QProcess::StandardOutput);
    proces.start(exe, argumente);
    if (!proces.waitForStarted())
        return false;

    // The expected counts come from the same text the program parses: "800x600,m640x480" gives 2
    // windows, 1 of them minimised.
    qsizetype toate = 0, minimizate = 0;
    for (const QString& f : comportare.ferestre.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        ++toate;
        minimizate += f.trimmed().startsWith(QLatin1Char('m')) ? 1 : 0;
    }
    QByteArray iesire;
    const bool gata = asteaptaPana(
        [&] {
            // Output is accumulated because "gata\n" may arrive split over several reads. An early
            // exit also ends the wait, and the check below turns it into a failure.
            iesire += proces.readAllStandardOutput();
            return iesire.contains("gata\n") || proces.state() == QProcess::NotRunning;
        },
        ms);
    if (!gata || proces.state() == QProcess::NotRunning)
        return false;
    // The window manager lists windows in the order it took them on, not the program's.
    return asteapta(
        [&](const QList<X11::Fereastra>& ferestre) {
            return ferestre.size() == toate &&
                   std::count_if(ferestre.begin(), ferestre.end(),
                                 [](const X11::Fereastra& f) { return f.minimizata; }) == minimizate;
        },
        ms);
}

QList<X11::Fereastra> ProgramProba::ferestre() const {
    QList<X11::Fereastra> ale;
    for (const auto& f : X11::ferestre())
        if (f.pid == proces.processId())
            ale.append(f);
    return ale;
}

// The window list is fetched anew for every try, so `conditie` sees current state and may run many
// times.
bool ProgramProba::asteapta(const std::function<bool(const QList<X11::Fereastra>&)>& conditie, int ms) const {
    return asteaptaPana([&] { return conditie(ferestre()); }, ms);
}
