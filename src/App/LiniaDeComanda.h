#pragma once

#include <QStringList>

#include <optional>

class QTextStream;

// The program's command line, read before anything of the desktop starts: --help and
// --version answer and end the program; an unknown option is refused with the usage.
// Qt's own single-dash options (-platform, -style…) are left to Qt.
namespace LiniaDeComanda {

inline constexpr int iesireOptiuneGresita = 2;

// The exit code when the program ends here, none when it goes on to start.
std::optional<int> trateaza(const QStringList& argumente, QTextStream& iesire, QTextStream& erori);

QString utilizare();

} // namespace LiniaDeComanda
