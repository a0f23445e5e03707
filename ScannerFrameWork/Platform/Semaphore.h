// A counting semaphore with a maximum count, time-outs in milliseconds on the driver's clock and a
// cancel that wakes every waiter.
#pragma once

#include <atomic>
#include <cstdint>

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
    // Adds one count; false when the count is already at its maximum.
    bool signal();
    // Every waiter, now and later, gets Cancelled.
    void cancel();
    int count() const { return m_count.load(); }

private:
    std::atomic<int> m_count;
    const int m_maximum;
    std::atomic<bool> m_cancelled{false};
};

}  // namespace platform
