#include "Semaphore.h"

#include <algorithm>

#include "Clock.h"

namespace platform {

Semaphore::Semaphore(int initial, int maximum)
    : m_count(std::clamp(initial, 0, std::max(maximum, 0))), m_maximum(std::max(maximum, 0))
{
}

Semaphore::~Semaphore() { cancel(); }

Semaphore::Result Semaphore::wait(int64_t timeoutMs)
{
    const Micros deadline = timeoutMs < 0 ? kForever : DeadlineAfterMs(static_cast<uint64_t>(timeoutMs));
    for (;;) {
        if (m_cancelled.load())
            return Result::Cancelled;
        int available = m_count.load();
        while (available > 0) {
            if (m_count.compare_exchange_weak(available, available - 1))
                return Result::Signalled;
        }
        if (!clock().blockUntil(deadline, [this] { return m_cancelled.load() || m_count.load() > 0; }))
            return Result::TimedOut;
    }
}

bool Semaphore::signal()
{
    int current = m_count.load();
    do {
        if (current >= m_maximum)
            return false;
    } while (!m_count.compare_exchange_weak(current, current + 1));
    clock().notify();
    return true;
}

void Semaphore::cancel()
{
    m_cancelled = true;
    clock().notify();
}

}  // namespace platform
