// A counting semaphore with a maximum count, time-outs in milliseconds on the driver's clock and a
// cancel that wakes every waiter.
//
// Its waits are on a condition of its own: a signal wakes only this semaphore's waiters, and only
// once there are as many counts as a waiter asked for (take), so a thread that waits for a batch
// of counts sleeps through the signals that do not complete it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Clock.h"

namespace platform {

class Semaphore {
public:
    enum class Result { Signalled, TimedOut, Cancelled };
    static constexpr int64_t kWaitForever = -1;

    Semaphore(int initial, int maximum);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one count, waiting up to timeoutMs for it (kWaitForever: no limit).
    Result wait(int64_t timeoutMs);
    // Takes at least `least` counts and, of those there are then, up to `most`; waits up to
    // timeoutMs for `least` of them. least is taken as 1 to the maximum, most as at least least.
    // taken is the number taken: 0 unless Signalled.
    Result take(int least, int most, int64_t timeoutMs, int& taken);
    // Adds one count; false when the count is already at its maximum.
    bool signal();
    // Adds n counts, as many as the maximum leaves room for; false when not all of them fit.
    bool signal(int n);
    // Every waiter, now and later, gets Cancelled.
    void cancel();
    int count() const { return m_count.load(); }

private:
    // A waiter's stay: the fewest counts any waiter waits for, which a signal must reach to wake.
    class Stay;

    std::atomic<int> m_count;
    const int m_maximum;
    std::atomic<bool> m_cancelled{false};
    std::atomic<int> m_wakeAt;  // a signal that leaves at least this many counts notifies
    std::mutex m_waitersMutex;  // over m_waiters and the changes of m_wakeAt
    int m_waiters = 0;
    WaitPoint m_point;
};

}  // namespace platform
