// The USB object's lock: recursive, waited for through the clock, and handed on to the waiting
// threads in the order they came.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Clock.h"
#include "RecursiveMutex.h"
#include "Task.h"

namespace {

// Two threads queue at a held lock, one after the other; the holder then unlocks and at once
// locks again. Each gets it in turn, the holder last: a thread that polls in a tight loop cannot
// keep the others out.
TEST(RecursiveMutex, HandedOnInTheOrderOfArrival)
{
    platform::ScopedVirtualClock clock;
    platform::RecursiveMutex mutex;
    std::vector<char> order;  // written only by the holder of mutex

    mutex.lock();
    mutex.lock();  // recursive: one unlock does not let it go
    platform::Task first, second;
    auto takeTurn = [&](char name) {
        return [&, name](platform::Task&) {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    ASSERT_TRUE(first.start(takeTurn('1')));
    platform::SleepMs(1);  // time moves only once the first thread waits at the lock
    ASSERT_TRUE(second.start(takeTurn('2')));
    platform::SleepMs(1);

    mutex.unlock();
    EXPECT_TRUE(mutex.heldByCurrentThread());
    mutex.unlock();
    EXPECT_FALSE(mutex.heldByCurrentThread());
    mutex.lock();
    order.push_back('h');
    mutex.unlock();
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<char>{'1', '2', 'h'}));
}

}  // namespace
