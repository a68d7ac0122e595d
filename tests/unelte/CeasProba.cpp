/*
 * Simulates a clock that moves when `avanseaza` is called or, once a step is set, when `monoton`
 * is read. `dormi` queues a sleeper with its deadline and suspends; `avanseaza` or the Trezire
 * takes it off the queue and emits `trezit` to resume it. One mutex guards the time and the lists,
 * and is released before `trezit`, since resumed code may call the clock again.
 */
#include "CeasProba.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>

#include <algorithm>

struct CeasProba::Somn : QObject {
    Q_OBJECT
public:
    QDateTime termen;
signals:
    void trezit();
};

CeasProba::CeasProba(QDateTime inceput) : momentul(std::move(inceput)) {}

QDateTime CeasProba::acum() const {
    std::lock_guard b(mutex);
    return momentul;
}

// With a step of 10 ms, the first two reads from zero give 10 and 20. Reading wakes no sleeper,
// even when it passes a deadline.
std::chrono::milliseconds CeasProba::monoton() const {
    std::lock_guard b(mutex);
    if (pasLaCitire.count() > 0) {
        trecut += pasLaCitire;
        momentul = momentul.addMSecs(pasLaCitire.count());
    }
    return trecut;
}

void CeasProba::avansLaCitire(std::chrono::milliseconds pas) {
    std::lock_guard b(mutex);
    pasLaCitire = pas;
}

QCoro::Task<> CeasProba::dormi(std::chrono::milliseconds durata, Platforma::Trezire* trezire) {
    auto somn = std::make_shared<Somn>();
    {
        std::lock_guard b(mutex);
        somn->termen = momentul.addMSecs(durata.count());
        cerute.push_back(durata);
        treziri.push_back(somn);
    }
    // Captures a raw pointer, because a shared one held by the connection would keep the sleeper
    // alive.
    if (trezire)
        QObject::connect(trezire, &Platforma::Trezire::trezita, somn.get(), [this, s = somn.get()] {
            {
                std::lock_guard b(mutex);
                std::erase_if(treziri, [s](const auto& x) { return x.get() == s; });
            }
            emit s->trezit();
        });
    co_await qCoro(somn.get(), &Somn::trezit);
}

void CeasProba::avanseaza(std::chrono::milliseconds durata) {
    std::unique_lock b(mutex);
    const QDateTime tinta = momentul.addMSecs(durata.count());
    // Step from deadline to deadline, so a sleeper that wakes and sleeps again inside
    // the window wakes again at the right moment.
    for (;;) {
        auto urmatorul = std::min_element(treziri.begin(), treziri.end(),
                                          [](const auto& a, const auto& c) { return a->termen < c->termen; });
        if (urmatorul == treziri.end() || (*urmatorul)->termen > tinta)
            break;
        const auto somn = *urmatorul;
        treziri.erase(urmatorul);
        // `monoton` may already have passed this deadline: with the time at 8 and the deadline at
        // 5, nothing is added and the time stays 8.
        trecut += std::chrono::milliseconds(qMax<qint64>(0, momentul.msecsTo(somn->termen)));
        momentul = qMax(momentul, somn->termen);
        b.unlock();
        emit somn->trezit();
        QCoreApplication::sendPostedEvents(); // the awaiting coroutine resumes here
        b.lock();
    }
    trecut += std::chrono::milliseconds(momentul.msecsTo(tinta));
    momentul = tinta;
}

// Holds every duration asked for, in order, including those of sleepers already woken.
std::vector<std::chrono::milliseconds> CeasProba::somnuri() const {
    std::lock_guard b(mutex);
    return cerute;
}

int CeasProba::dorm() const {
    std::lock_guard b(mutex);
    return static_cast<int>(treziri.size());
}

#include "CeasProba.moc"
