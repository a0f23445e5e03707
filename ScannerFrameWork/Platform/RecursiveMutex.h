// A recursive mutex whose waiters are known to the driver's clock.
//
// A thread that waits for it counts as blocked, so the virtual clock of the tests can move on
// while the holder spends device time; with a plain std::recursive_mutex the holder's device
// step would never end, because a thread stuck in the mutex looks busy to the clock. With the
// real clock it behaves as a std::recursive_mutex. Usable with std::lock_guard and
// std::unique_lock.
#pragma once

#include <atomic>
#include <thread>

namespace platform {

class RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();  // only by the holding thread

    bool heldByCurrentThread() const { return m_owner.load() == std::this_thread::get_id(); }

private:
    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0;  // touched by the holder only
};

}  // namespace platform
