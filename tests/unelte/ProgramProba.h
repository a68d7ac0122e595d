#pragma once

#include "Platforma/linux/FerestreX11.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// A copy of the fixture CAD program (tests/unelte/program-cad-proba.cpp) running for one
// test. Pack it into a bundle with PacheteProba::archicad(dosar, an, ProgramProba::executabil()),
// then start the bundle's copy here. Killed at the end of the test if still running.
class ProgramProba {
public:
    // What the copy does; see the program's own header for the meaning.
    struct Comportare {
        QString ferestre = QStringLiteral("800x600"); // KOLVI_PROBA_FERESTRE
        QString inchidere = QStringLiteral("iese");   // KOLVI_PROBA_INCHIDERE
        QString fisier{};                             // KOLVI_PROBA_FISIER
    };

    // The fixture program as built.
    static QString executabil();

    ProgramProba() = default;
    ProgramProba(const ProgramProba&) = delete;
    ProgramProba& operator=(const ProgramProba&) = delete;
    ~ProgramProba();

    // Starts `exe` and waits until it has painted its windows and the window manager lists
    // all of them, minimised ones as minimised. False when that does not happen in `ms`.
    bool porneste(const QString& exe, const Comportare& comportare, const QStringList& argumente = {},
                  int ms = 15000);

    qint64 pid() const { return proces.processId(); }

    // Its windows as the window manager lists them now.
    QList<Platforma::Linux::X11::Fereastra> ferestre() const;

    // Waits, running the event loop, until its window list satisfies `conditie`.
    bool asteapta(const std::function<bool(const QList<Platforma::Linux::X11::Fereastra>&)>& conditie,
                  int ms = 10000) const;

    QProcess proces;
};
