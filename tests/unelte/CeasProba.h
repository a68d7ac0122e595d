#pragma once

#include "Platforma/Ceas.h"

#include <QObject>

#include <mutex>
#include <vector>

// A clock that moves only when the test says so. `avanseaza` walks time forward from one
// deadline to the next and resumes the sleepers of the calling thread as it passes them;
// every requested sleep is recorded. A sleep cut short by its `Trezire` ends at once.
class CeasProba final : public Platforma::Ceas {
public:
    explicit CeasProba(QDateTime inceput = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)));

    QDateTime acum() const override;
    std::chrono::milliseconds monoton() const override;

    // Every read of `monoton` moves time on by `pas` (for walks that check a time ceiling).
    void avansLaCitire(std::chrono::milliseconds pas);
    QCoro::Task<> dormi(std::chrono::milliseconds durata, Platforma::Trezire* trezire) override;

    void avanseaza(std::chrono::milliseconds durata);
    std::vector<std::chrono::milliseconds> somnuri() const;
    int dorm() const;

private:
    struct Somn;
    mutable std::mutex mutex;
    mutable QDateTime momentul;
    mutable std::chrono::milliseconds trecut{0};
    std::chrono::milliseconds pasLaCitire{0};
    std::vector<std::chrono::milliseconds> cerute;
    std::vector<std::shared_ptr<Somn>> treziri;
};
