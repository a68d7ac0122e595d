#pragma once

// Starting the program when the user logs in: on by default from the very first run, then
// as the user switches it from the tray menu.
namespace PornireLaLogin {

// True exactly when the session will start this program at login. Every read asks the
// system: nothing is cached.
bool activa();
// Registers or removes the start; a failure is logged ("EROARE pornire-la-login: …") and
// `activa` then reads whatever the system has.
void setActiva(bool activa);

// The first-run default: once per user ("pornireStabilita" in the settings), switch it on.
// The flag is stored before the attempt, so a failed first registration is not retried.
void primaRulare();

} // namespace PornireLaLogin
