#pragma once

#include <QString>

#include <optional>

namespace Platforma {

// How the administrator step failed: its error number, none when there is none (the prompt
// could not start, or it ended by a signal).
struct EsecAdministrator {
    std::optional<int> numar;
    bool operator==(const EsecAdministrator&) const = default;
};

// Unpacking downloaded archives, copying bundles, and the administrator's rights.
class Arhive {
public:
    virtual ~Arhive() = default;

    // Unpacks the ZIP archive into `dosar` (created). False when it is not a readable ZIP,
    // or when any entry would land outside `dosar` (absolute path, "..", a link that
    // points out), or it is a bomb (folders more than 64 deep, more than 100,000 entries,
    // more than 20 times its size or 1 GiB unpacked): such an archive is refused whole and
    // nothing of it stays unpacked. What is unpacked gets the modes `copiaza` gives.
    virtual bool dezarhiveaza(const QString& zip, const QString& dosar) = 0;

    // Copies the folder `sursa` to `destinatie`, keeping its structure and links, each
    // link as a link. Modes are the program's, not the source's: folders and files the
    // owner may execute get u=rwx,go=rx, other files u=rw,go=r.
    virtual bool copiaza(const QString& sursa, const QString& destinatie) = 0;

    // Runs the shell command with the administrator's rights (the system asks the user).
    // None on success, otherwise how it failed (the prompt refused, the command failed).
    virtual std::optional<EsecAdministrator> caAdministrator(const QString& comanda) = 0;
};

} // namespace Platforma
