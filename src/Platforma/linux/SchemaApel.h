#pragma once

#include <QString>

// The desktop delivers addresses of the program's own scheme (the pairing callback) by
// starting the program with the address as argument: `kolvi-ai '<scheme>://…'`.
namespace Platforma::Linux {

// The desktop entry that declares this executable as the scheme's handler.
QString fisierDesktop();

// Registers `executabil` as the user's handler of `schema` when the registration is
// missing or names another executable: writes the desktop entry and makes it the
// default through the desktop's mime database (xdg-mime). Returns at once.
void inregistreazaSchema(const QString& schema, const QString& executabil);

} // namespace Platforma::Linux
