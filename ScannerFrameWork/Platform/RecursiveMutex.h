// A recursive mutex whose waiters are known to the driver's clock, handed on in the order the
// waiters came.
//
// A thread that waits for it counts as blocked, so the virtual clock of the tests can move on
// while the holder spends device time; with a plain std::recursive_mutex the holder's device
// step would never end, because a thread stuck in the mutex looks busy to the clock. With the
// real clock it behaves as a std::recursive_mutex.
//
// The last unlock hands the mutex to the thread that has waited longest, which owns it from that
// moment: a thread that unlocks and locks again at once queues behind the others. So a polling
// thread cannot starve the others, and which thread gets the device next depends only on the
// order in which they asked. Usable with std::lock_guard and std::unique_lock.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "Clock.h"

namespace platform {

class RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock();
    bool try_lock();  // false also when others wait, even if nobody holds it this moment
    void unlock();    // only by the holding thread

    bool heldByCurrentThread() const { return m_owner.load() == std::this_thread::get_id(); }

private:
    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0;                  // touched by the holder only
    std::mutex m_queueMutex;               // held only to look at or change the queue and the owner
    std::deque<std::thread::id> m_waiting;  // oldest first
    WaitPoint m_point;                      // where the waiters wait for their turn
};

}  // namespace platform
