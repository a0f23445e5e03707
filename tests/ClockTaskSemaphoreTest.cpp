// Virtual time, tasks and semaphores: time moves only when every thread waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Clock.h"
#include "Semaphore.h"
#include "Task.h"

using platform::Micros;
using platform::Semaphore;

namespace {

// Checks clocks, semaphores and tasks against each other, mostly under a ScopedVirtualClock, where
// elapsed time can be compared exactly instead of within a tolerance. A typical test notes the
// start time, starts a Task, waits on a Semaphore that the task signals and compares the
// difference in microseconds. The clock is declared first and the tasks are joined before it
// leaves scope, because it stops the program if threads still run then. Two tests use the real
// clock and so assert results but no durations.
constexpr Micros kMs = 1000;

TEST(VirtualClock, LongSleepAndTimeOutPassAtOnce)
{
    platform::ScopedVirtualClock clock;
    const Micros start = platform::clock().now();
    const uint32_t ticks = platform::TickCount();
    platform::SleepMs(1000 * 1000);  // a 1000-second time-out
    EXPECT_EQ(platform::clock().now() - start, 1000 * 1000 * kMs);
    // 1000 seconds give 60000 ticks, so TickCount runs at 60 ticks a second, not in milliseconds.
    EXPECT_EQ(platform::TickCount() - ticks, 60000u);

    Semaphore nothing(0, 1);
    EXPECT_EQ(nothing.wait(16000), Semaphore::Result::TimedOut);
    // The timed-out wait adds its full 16000 ms to the sleep before it: 1,016,000 ms since the
    // start.
    EXPECT_EQ(platform::clock().now() - start, (1000 * 1000 + 16000) * kMs);
}

TEST(VirtualClock, ThreadsSeeEventsInTimeOrder)
{
    platform::ScopedVirtualClock clock;
    const Micros start = platform::clock().now();
    // Room for 8 signals, so none of the producer's three could be refused if the waiter fell
    // behind.
    Semaphore line(0, 8);
    platform::Task producer;
    ASSERT_TRUE(producer.start([&](platform::Task& self) {
        for (int i = 0; i < 3 && !self.stopRequested(); ++i) {
            self.sleepMs(100);
            line.signal();
        }
    }));
    // The first line comes 100 ms in: a 50 ms wait times out at 50 ms exactly.
    EXPECT_EQ(line.wait(50), Semaphore::Result::TimedOut);
    EXPECT_EQ(platform::clock().now() - start, 50 * kMs);
    // Signals fall at 100, 200 and 300 ms. The first wait here starts at 50 ms and so lasts only
    // 50 ms, the other two 100 ms each.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(line.wait(16000), Semaphore::Result::Signalled);
        EXPECT_EQ(platform::clock().now() - start, i * 100 * kMs);
    }
    producer.join();
    EXPECT_FALSE(producer.running());
}

TEST(VirtualClock, TimeStandsStillWhileAThreadWorks)
{
    platform::ScopedVirtualClock clock;
    const Micros start = platform::clock().now();
    Semaphore done(0, 1);
    platform::Task worker;
    ASSERT_TRUE(worker.start([&](platform::Task&) {
        // Busy without touching the clock: the waiter's 10 ms must not pass meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        done.signal();
    }));
    EXPECT_EQ(done.wait(10), Semaphore::Result::Signalled);
    // Neither the 30 ms of real time nor any part of the 10 ms time-out shows on the virtual
    // clock.
    EXPECT_EQ(platform::clock().now(), start);
    worker.join();
}

TEST(VirtualClock, TimeMovesOnWhenAWorkingThreadLeaves)
{
    platform::ScopedVirtualClock clock;
    const Micros start = platform::clock().now();
    Semaphore never(0, 1);
    platform::Task worker;
    // Ends without signalling, so the wait below can finish only if the clock stops counting this
    // thread as working.
    ASSERT_TRUE(worker.start([](platform::Task&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
    // The worker keeps time still while it works; once it is gone the wait runs out.
    EXPECT_EQ(never.wait(100), Semaphore::Result::TimedOut);
    EXPECT_EQ(platform::clock().now() - start, 100 * kMs);
    worker.join();
}

TEST(VirtualClock, DeviceTimeIsSpentByTheCallingThread)
{
    platform::ScopedVirtualClock clock;
    const Micros start = platform::clock().now();
    Semaphore ready(0, 1);
    platform::Task device;
    ASSERT_TRUE(device.start([&](platform::Task&) {
        // Unlike the real sleep in the tests above, spend() does move virtual time: the signal
        // comes at 250 ms, well inside the 16-second wait.
        platform::clock().spend(250 * kMs);
        ready.signal();
    }));
    EXPECT_EQ(ready.wait(16000), Semaphore::Result::Signalled);
    EXPECT_EQ(platform::clock().now() - start, 250 * kMs);
    device.join();
}

using VirtualClockDeathTest = ::testing::Test;

TEST_F(VirtualClockDeathTest, MisusesStopTheProgramWithAMessage)
{
    // The threadsafe style runs the test program afresh for each death statement instead of only
    // forking, which matters because these statements start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The only thread waits with no deadline, so there is no moment to which time could move on.
    EXPECT_DEATH(
        {
            platform::ScopedVirtualClock clock;
            Semaphore never(0, 1);
            never.wait(Semaphore::kWaitForever);
        },
        "every thread waits without a deadline");
    EXPECT_DEATH(
        {
            platform::ScopedVirtualClock clock;
            std::thread([] { platform::SleepMs(10); }).join();
        },
        "not started as a platform::Task");
    // The task is declared outside the clock's scope, so the clock is destroyed first, while the
    // loop still runs: nobody has asked it to stop.
    EXPECT_DEATH(
        {
            platform::Task task;
            {
                platform::ScopedVirtualClock clock;
                task.start([](platform::Task& self) {
                    while (self.sleepMs(10)) {
                    }
                });
            }
        },
        "destroyed while 1 of its threads still run");
}

TEST(RealClock, TimedWaitsEndAndStopsWakeFarWaits)
{
    Semaphore s(0, 1);
    EXPECT_EQ(s.wait(1), Semaphore::Result::TimedOut);
    platform::Task waiter;
    std::atomic<bool> cancelled{false};
    ASSERT_TRUE(waiter.start([&](platform::Task&) {
        // 2^50 ms must neither overflow into a deadline already past nor keep the cancel from
        // ending the wait.
        cancelled = s.wait(int64_t{1} << 50) == Semaphore::Result::Cancelled;  // far beyond any clock
    }));
    platform::Task sleeper;
    std::atomic<bool> sleptWholeTime{true};
    ASSERT_TRUE(sleeper.start([&](platform::Task& self) { sleptWholeTime = self.sleepMs(UINT32_MAX); }));
    // Nothing makes sure that either thread is waiting yet. The results must be the same when the
    // cancel or the stop comes before the wait begins.
    s.cancel();
    sleeper.requestStop();
    waiter.join();
    sleeper.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(sleptWholeTime);
}

TEST(Task, StopCutsASleepShort)
{
    platform::ScopedVirtualClock clock;
    std::atomic<bool> sleptWholeTime{true};
    platform::Task task;
    Semaphore started(0, 1);
    ASSERT_TRUE(task.start([&](platform::Task& self) {
        started.signal();
        sleptWholeTime = self.sleepMs(60 * 60 * 1000);
    }));
    // Holds the test until the body runs, so the second start() below meets a task that is busy.
    ASSERT_EQ(started.wait(1000), Semaphore::Result::Signalled);
    EXPECT_FALSE(task.start([](platform::Task&) {}));  // one body at a time
    task.requestStop();
    task.join();
    EXPECT_FALSE(sleptWholeTime);
}

TEST(Semaphore, CountStaysWithinItsMaximum)
{
    platform::ScopedVirtualClock clock;
    Semaphore s(0, 2);
    EXPECT_TRUE(s.signal());
    EXPECT_TRUE(s.signal());
    // A signal at the maximum is refused and leaves the count at 2, so exactly two waits succeed
    // below and the third finds nothing.
    EXPECT_FALSE(s.signal());
    EXPECT_EQ(s.count(), 2);
    const Micros start = platform::clock().now();
    EXPECT_EQ(s.wait(0), Semaphore::Result::Signalled);
    EXPECT_EQ(s.wait(1000), Semaphore::Result::Signalled);
    EXPECT_EQ(platform::clock().now(), start);  // a count at hand costs no time
    EXPECT_EQ(s.wait(0), Semaphore::Result::TimedOut);
    // A starting count above the maximum is cut down to it: 5 becomes 3.
    EXPECT_EQ(Semaphore(5, 3).count(), 3);
}

TEST(Semaphore, CancelWakesEveryWaiter)
{
    platform::ScopedVirtualClock clock;
    Semaphore s(0, 1);
    std::atomic<int> cancelled{0};
    platform::Task a, b;
    auto waitForever = [&](platform::Task&) {
        if (s.wait(Semaphore::kWaitForever) == Semaphore::Result::Cancelled)
            ++cancelled;
    };
    ASSERT_TRUE(a.start(waitForever));
    ASSERT_TRUE(b.start(waitForever));
    // Virtual time moves only when every thread waits, so these 10 ms pass only once both tasks
    // are inside wait(). The cancel then meets two real waiters.
    platform::SleepMs(10);
    s.cancel();
    a.join();
    b.join();
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(s.wait(1000), Semaphore::Result::Cancelled);  // later waits too
}

TEST(Semaphore, RealClockCancelWakesAWaiter)
{
    Semaphore s(0, 1);
    std::atomic<bool> cancelled{false};
    platform::Task waiter;
    ASSERT_TRUE(waiter.start([&](platform::Task&) { cancelled = s.wait(Semaphore::kWaitForever) == Semaphore::Result::Cancelled; }));
    // With no virtual sleep to order the threads, the cancel may come before or after the wait
    // starts; either way the wait must report Cancelled.
    s.cancel();
    waiter.join();
    EXPECT_TRUE(cancelled);
}

}  // namespace
