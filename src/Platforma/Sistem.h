#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class QProcess;

// Facts about the system the program runs on; one implementation per platform, chosen at build time.
namespace Platforma {

// The folder that holds the program's log files.
QString dosarJurnal();

// The operating system's version text for the start line.
QString versiuneSistem();

// The computer's name as the user knows it: the pretty host name, else the host name;
// empty when the system has neither.
QString numeVizibil();

// The argument with which the session starts the program at login.
inline constexpr char argumentLogin[] = "--la-login";

// True when the system started the program as a login item.
bool pornitLaLogin(const QStringList& argumente);

// True when `cale` (the program or its folder) was installed by the system's package
// manager, which then also updates it and names it in the desktop's menu.
bool instalatDeSistem(const QString& cale);

// The folder the running Qt libraries were loaded from.
QString dosarQt();

// True when the program runs on the Qt of its own app folder, laid beside it.
bool qtPropriu();

// With its own Qt, Qt's plugins and the web engine's process and data come only from the app
// folder: the variables of the user's environment that would point them elsewhere are dropped.
// Called before the application object exists.
void pastreazaQtulPropriu();

// An environment variable set for as long as the object lives, then put back as it was (or
// unset again): for what Qt or a library reads from the environment once, without the programs
// this one starts inheriting it.
class MediuTemporar {
public:
    MediuTemporar(const char* nume, const QByteArray& valoare);
    ~MediuTemporar();
    MediuTemporar(const MediuTemporar&) = delete;
    MediuTemporar& operator=(const MediuTemporar&) = delete;

private:
    const char* nume;
    std::optional<QByteArray> vechi;
};

// The program draws nothing with GL, the chat included: Qt is told that the platform has no GL
// before anything asks, so no GL driver is ever loaded. The environment stays as it was, for
// the programs this one starts.
void faraGl();

// A private channel between this program and a child: two connected local sockets, closed on
// exec. Empty when the system refused one.
std::optional<std::pair<qintptr, qintptr>> perecheCanal();
void inchideCapat(qintptr capat);

// The descriptor under which a child started through `daCanalul` finds its end of the channel.
inline constexpr qintptr descriptorCanal = 3;

// `proces`, once started, holds `capat` as `descriptorCanal` and is ended when this program
// ends, however it ends.
void daCanalul(QProcess& proces, qintptr capat);

// In the child: its end of the channel, from now on closed on exec, so that the programs it
// starts (a browser outliving it) never hold the channel open after it ended.
qintptr capatulMostenit();

} // namespace Platforma
