#pragma once

#include <QString>

// The program's own folder among the user's application data, and its sub-folders.
namespace Dosare {

// "<user data folder>/Kolvi-ai", created on first use.
const QString& suport();

// The sub-folder `nume` of `suport()`, created on every call if it is missing.
QString sub(const QString& nume);

// `cale` as one single-quoted shell word (a quote inside becomes '\'').
QString cuvantShell(QString cale);

} // namespace Dosare
