#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Desktop entry files (freedesktop Desktop Entry Specification): the scheme handler's and
// the autostart entry share their quoting and reading.
namespace Platforma::Linux::IntrareDesktop {

// `cale` as one argument of an Exec key: quoted when it holds a reserved character, with
// the quoting and the entry's own string escapes applied.
QString argumentExec(QString cale);

// `text` as a string value: backslashes, line breaks, tabs and a leading space escaped.
QString valoare(const QString& text);

// The keys of the [Desktop Entry] group, values unescaped; none when the file is missing,
// does not start with that group, or holds a line that is neither a group, a comment nor
// a key=value pair.
std::optional<QHash<QString, QString>> citeste(const QString& fisier);

// The arguments of an (unescaped) Exec value, quotes removed; none when the quoting is
// broken.
std::optional<QStringList> argumente(const QString& exec);

} // namespace Platforma::Linux::IntrareDesktop
