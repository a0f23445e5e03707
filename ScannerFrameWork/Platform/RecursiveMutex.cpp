/*
 * Ownership is an atomic thread id beside a queue of waiting ids. A locker takes the free mutex or
 * queues and sleeps on the clock, and the last unlock writes the next owner itself, so the mutex
 * is never free while the queue holds someone.
 */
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
    std::lock_guard queue(m_queueMutex);
    if (m_owner.load() != std::thread::id{} || !m_waiting.empty())
        return false;
    m_owner.store(self);
    m_depth = 1;
    return true;
}

void RecursiveMutex::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner.load() == self) {
        ++m_depth;
        return;
    }
    {
        std::lock_guard queue(m_queueMutex);
        if (m_owner.load() == std::thread::id{} && m_waiting.empty()) {
            m_owner.store(self);
            m_depth = 1;
            return;
        }
        m_waiting.push_back(self);
    }
    // The unlocking thread makes this one the owner.
    clock().blockUntil(kForever, [this, self] { return m_owner.load() == self; }, m_point);
    // Set here and not by the unlocking thread, whose own count ended at 0: the depth belongs to
    // the owner.
    m_depth = 1;
}

void RecursiveMutex::unlock()
{
    if (--m_depth != 0)
        return;
    {
        std::lock_guard queue(m_queueMutex);
        if (m_waiting.empty()) {
            m_owner.store(std::thread::id{});
            return;
        }
        m_owner.store(m_waiting.front());
        m_waiting.pop_front();
    }
    clock().notify(m_point);
}

}  // namespace platform
