#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <memory>

namespace Platforma {

// Cuts short the sleeps it is handed to. Lives on the thread of those sleeps.
class Trezire : public QObject {
    Q_OBJECT
public:
    void trezeste() { emit trezita(); }

signals:
    void trezita();
};

// Wall time and timed waits. Every wait of the program goes through here so that tests
// can run minutes of back-off or expiry in milliseconds and check the exact durations.
class Ceas {
public:
    virtual ~Ceas() = default;

    // The current moment (wall clock).
    virtual QDateTime acum() const = 0;

    // A steady time for measuring durations (not the wall clock, which may jump).
    virtual std::chrono::milliseconds monoton() const = 0;

    // Suspends the calling coroutine for `durata`, on the caller's thread, or until
    // `trezire` (when given) is triggered.
    virtual QCoro::Task<> dormi(std::chrono::milliseconds durata, Trezire* trezire = nullptr) = 0;
};

// The system clock and Qt timers.
std::shared_ptr<Ceas> ceasReal();

} // namespace Platforma
