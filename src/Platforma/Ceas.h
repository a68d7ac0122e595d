#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <memory>

namespace Platforma {

// Wall time and timed waits. Every wait of the program goes through here so that tests
// can run minutes of back-off or expiry in milliseconds and check the exact durations.
class Ceas {
public:
    virtual ~Ceas() = default;

    // The current moment (wall clock).
    virtual QDateTime acum() const = 0;

    // A steady time for measuring durations (not the wall clock, which may jump).
    virtual std::chrono::milliseconds monoton() const = 0;

    // Suspends the calling coroutine for `durata`, on the caller's thread.
    virtual QCoro::Task<> dormi(std::chrono::milliseconds durata) = 0;
};

// The system clock and Qt timers.
std::shared_ptr<Ceas> ceasReal();

} // namespace Platforma
