#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// The folders the user allowed the assistant to read, and listing, search and reading
// inside them. Entries are named by short handles valid only in this process. This is
// the boundary between the service and the user's disk: only what lies inside an
// allowed folder is ever listed, found or resolved. Nothing here writes to the disk.
namespace DosarePermise {

// The allowed folders, in the order they were added (or KOLVI_DOSARE_PROBA's).
QStringList radacini();

// Empty when the folder may be allowed, otherwise the sentence that says why not.
QString verifica(const QString& cale);

// Adds the folder in canonical form: empty on success, otherwise the sentence.
QString adauga(const QString& cale);

// Removes every entry equal to `cale` as text.
void scoate(const QString& cale);

// One level of an allowed folder (empty handle: the allowed folders themselves).
QJsonObject listeaza(const QString& id);

// The ceilings of a search.
struct Plafoane {
    std::chrono::milliseconds timp{12'000};
    qint64 intrari = 60'000;
};

// Entries under every allowed folder whose names hold every word of `text`.
QJsonObject cauta(const QString& text, const QStringList& extensii, const Plafoane& plafoane = {});

// The path of the regular file a handle names, when it still lies inside an allowed folder
// with no link on the way.
std::optional<QString> caleFisier(const QString& id);

// An owned file descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int f = -1) : fd(f) {}
    Descriptor(Descriptor&& alt) noexcept : fd(std::exchange(alt.fd, -1)) {}
    Descriptor& operator=(Descriptor&& alt) noexcept {
        if (this != &alt) {
            inchide();
            fd = std::exchange(alt.fd, -1);
        }
        return *this;
    }
    ~Descriptor() { inchide(); }

    int get() const { return fd; }
    int elibereaza() { return std::exchange(fd, -1); }
    explicit operator bool() const { return fd >= 0; }

private:
    void inchide();
    int fd;
};

// A regular file inside an allowed folder, opened without following a link at any step.
// Its size and bytes are those of the object that was checked, whatever happens to its
// name afterwards.
class Fisier {
public:
    const QString& nume() const { return nume_; }
    qint64 marime() const { return marime_; }

    // From the beginning, at most `limita` + 1 bytes, so a file that grew past the limit
    // shows it; none when reading failed.
    std::optional<QByteArray> citeste(qint64 limita) const;

private:
    friend std::optional<Fisier> deschideFisier(const QString& id);
    Fisier(Descriptor fd, QString nume, qint64 marime);

    Descriptor fd;
    QString nume_;
    qint64 marime_;
};

// The file a handle names, open for reading, when it still lies inside an allowed folder.
std::optional<Fisier> deschideFisier(const QString& id);

// Test seam: called before every step that looks at the disk while an entry is opened
// (each path component, then the check of what was opened), so a test can change the
// disk between two steps. Empty in the program.
void laFiecarePas(std::function<void()> pas);

} // namespace DosarePermise
