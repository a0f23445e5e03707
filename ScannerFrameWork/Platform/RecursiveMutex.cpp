#include "RecursiveMutex.h"

#include "Clock.h"

namespace platform {

bool RecursiveMutex::try_lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner.load() == self) {
        ++m_depth;
        return true;
    }
    std::thread::id none{};
    if (!m_owner.compare_exchange_strong(none, self))
        return false;
    m_depth = 1;
    return true;
}

void RecursiveMutex::lock()
{
    while (!try_lock())
        clock().blockUntil(kForever, [this] { return m_owner.load() == std::thread::id{}; });
}

void RecursiveMutex::unlock()
{
    if (--m_depth != 0)
        return;
    m_owner.store(std::thread::id{});
    clock().notify();
}

}  // namespace platform
