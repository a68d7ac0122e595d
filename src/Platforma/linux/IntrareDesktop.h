#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Desktop entry files (freedesktop Desktop Entry Specification): the scheme handler's and
// the autostart entry share their quoting and reading.
namespace Platforma::Linux::IntrareDesktop {

// The start of an Exec value that runs `program`: one argument, quoted when it holds a
// reserved character, with the quoting and the entry's own string escapes applied. GLib looks the command's
// first word up before it turns "%%" into "%", and refuses an entry it cannot find; a program whose path
// holds "%" is therefore started through env.
QString exec(const QString& program);

// The program an (unescaped) Exec value starts, through env or not; empty when none.
QString programul(const QString& exec);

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
