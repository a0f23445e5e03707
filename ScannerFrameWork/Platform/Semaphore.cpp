/*
 * Counts are taken and added by compare-and-swap on one atomic; the mutex is used only around a
 * sleep. take retries until it gets its counts, the deadline passes or cancel is called. signal
 * adds counts and notifies only when the total reaches m_wakeAt, the threshold that a Stay lowers
 * for the length of its sleep.
 */
#include "Semaphore.h"

#include <algorithm>
#include <climits>

namespace platform {

class Semaphore::Stay {
public:
    // Published before the waiter looks at the count: a signal that comes later sees it.
    Stay(Semaphore& s, int least) : m_s(s)
    {
        std::lock_guard lock(m_s.m_waitersMutex);
        ++m_s.m_waiters;
        m_s.m_wakeAt = std::min(m_s.m_wakeAt.load(), least);
    }
    ~Stay()
    {
        std::lock_guard lock(m_s.m_waitersMutex);
        // With others still waiting, every count wakes them (each looks at its own need again).
        m_s.m_wakeAt = --m_s.m_waiters == 0 ? INT_MAX : 1;
    }
    Stay(const Stay&) = delete;
    Stay& operator=(const Stay&) = delete;

private:
    Semaphore& m_s;
};

Semaphore::Semaphore(int initial, int maximum)
    : m_count(std::clamp(initial, 0, std::max(maximum, 0))), m_maximum(std::max(maximum, 0)), m_wakeAt(INT_MAX)
{
}

Semaphore::~Semaphore() { cancel(); }

Semaphore::Result Semaphore::wait(int64_t timeoutMs)
{
    int taken = 0;
    return take(1, 1, timeoutMs, taken);
}

Semaphore::Result Semaphore::take(int least, int most, int64_t timeoutMs, int& taken)
{
    taken = 0;
    least = std::clamp(least, 1, std::max(m_maximum, 1));
    most = std::max(most, least);
    // One deadline serves the whole call, so a retry after another thread took the counts does not
    // extend the wait.
    const Micros deadline = timeoutMs < 0 ? kForever : DeadlineAfterMs(static_cast<uint64_t>(timeoutMs));
    for (;;) {
        if (m_cancelled.load())
            return Result::Cancelled;
        int available = m_count.load();
        while (available >= least) {
            const int n = std::min(available, most);
            // A failed exchange reloads available, and the loop tests it against least again
            // before another try.
            if (m_count.compare_exchange_weak(available, available - n)) {
                taken = n;
                return Result::Signalled;
            }
        }
        const Stay stay(*this, least);
        if (!clock().blockUntil(
                deadline, [this, least] { return m_cancelled.load() || m_count.load() >= least; }, m_point))
            return Result::TimedOut;
    }
}

bool Semaphore::signal() { return signal(1); }

bool Semaphore::signal(int n)
{
    if (n <= 0)
        return true;
    int current = m_count.load();
    int added;
    do {
        // With a maximum of 10 and a count of 8, signal(5) adds 2 and answers false; at 10 it adds
        // nothing.
        added = std::min(n, m_maximum - current);
        if (added <= 0)
            return false;
    } while (!m_count.compare_exchange_weak(current, current + added));
    if (current + added >= m_wakeAt.load())
        clock().notify(m_point);
    return added == n;
}

void Semaphore::cancel()
{
    m_cancelled = true;
    clock().notify(m_point);
}

}  // namespace platform
