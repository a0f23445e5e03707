// Virtual time, tasks and semaphores: time moves only when every thread waits.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "DeathTestStyle.h"
#include "Semaphore.h"
#include "Task.h"

using platform::Micros;
using platform::Semaphore;
using platform::WaitPoint;

namespace {

// Micros counts microseconds, so a number of milliseconds is multiplied by this before it is
// compared with now(): the 1000-second sleep below is 1000 * 1000 * kMs, or 1,000,000,000.
constexpr Micros kMs = 1000;

TEST(VirtualClock, LongSleepAndTimeOutPassAtOnce)
{
    platform::ScopedVirtualClock clock;
    const Micros start = platform::clock().now();
    const uint32_t ticks = platform::TickCount();
    platform::SleepMs(1000 * 1000);  // a 1000-second time-out
    EXPECT_EQ(platform::clock().now() - start, 1000 * 1000 * kMs);
    // Ticks are sixtieths of a second, so 1000 seconds give 60000. The unsigned difference stays
    // right even if the counter wraps in between.
    EXPECT_EQ(platform::TickCount() - ticks, 60000u);

    Semaphore nothing(0, 1);
    EXPECT_EQ(nothing.wait(16000), Semaphore::Result::TimedOut);
    EXPECT_EQ(platform::clock().now() - start, (1000 * 1000 + 16000) * kMs);
}

TEST(VirtualClock, ThreadsSeeEventsInTimeOrder)
{
    // Declared before the semaphore and the task, so it is destroyed after them; a clock that goes
    // while a thread of its own still runs ends the program.
    platform::ScopedVirtualClock clock;
    const Micros start = platform::clock().now();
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
    for (int i = 1; i <= 3; ++i) {
        // The timed-out wait left the host at 50 ms, so these waits end at 100, 200 and 300 ms.
        // The reading taken after each wait shows that the producer's next sleep has not carried
        // time past the host.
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
    // The worker is busy for 30 ms of real time, three times this time-out. On a clock that
    // followed real time the wait would end as TimedOut.
    EXPECT_EQ(done.wait(10), Semaphore::Result::Signalled);
    EXPECT_EQ(platform::clock().now(), start);
    worker.join();
}

TEST(VirtualClock, TimeMovesOnWhenAWorkingThreadLeaves)
{
    platform::ScopedVirtualClock clock;
    const Micros start = platform::clock().now();
    Semaphore never(0, 1);
    platform::Task worker;
    // This body signals nothing and makes no call to the clock, so only its return can let time go
    // on.
    ASSERT_TRUE(worker.start([](platform::Task&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
    // The worker keeps time still while it works; once it is gone the wait runs out.
    EXPECT_EQ(never.wait(100), Semaphore::Result::TimedOut);
    // Exactly 100 ms: the worker's 20 ms of real time add nothing to virtual time.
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
        // spend() moves virtual time on by 250 ms on behalf of this thread. The signal comes after
        // it, so the host, whose time-out is far later, wakes at 250 ms.
        platform::clock().spend(250 * kMs);
        ready.signal();
    }));
    EXPECT_EQ(ready.wait(16000), Semaphore::Result::Signalled);
    EXPECT_EQ(platform::clock().now() - start, 250 * kMs);
    device.join();
}

// Three threads with many wake-ups at the same virtual instants: the host waits for lines on a
// semaphore, a task sleeps and posts them, another polls every 5 ms and looks at the count. The
// transcript says who ran in which order and what each saw.
std::vector<std::string> ThreeThreadTranscript(platform::ClockSeed seed)
{
    platform::ScopedVirtualClock clock(platform::VirtualClock::kDefaultStart, seed);
    const Micros start = platform::clock().now();
    std::mutex mutex;
    std::vector<std::string> transcript;
    // Reads the clock before taking the mutex and makes no clock call while holding it. The clock
    // knows nothing of a std::mutex: a thread blocked on one counts as running and would hold time
    // still.
    auto note = [&](const std::string& what) {
        const Micros at = (platform::clock().now() - start) / kMs;
        std::lock_guard lock(mutex);
        transcript.push_back(what + "@" + std::to_string(at));
    };
    Semaphore lines(0, 8);
    platform::Task sleeper("sleeper");
    platform::Task poller("poller");
    EXPECT_TRUE(sleeper.start([&](platform::Task& self) {
        // Sleeps of 5 and 10 ms in turn put the six lines at 5, 15, 20, 30, 35 and 45 ms. The note
        // comes before the signal, so "line" stands ahead of the "host" entry it causes.
        for (int i = 0; i < 6 && self.sleepMs(i % 2 ? 10 : 5); ++i) {
            note("line");
            lines.signal();
        }
    }));
    EXPECT_TRUE(poller.start([&](platform::Task& self) {
        // Every line falls on a multiple of 5 ms, so the poller is due at the same instant.
        // Whether it sees a count of 0 or 1 there depends on who gets the turn first, and that is
        // what a seed decides.
        while (self.sleepMs(5))
            note("poll " + std::to_string(lines.count()));
    }));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(lines.wait(1000), Semaphore::Result::Signalled);
        note("host");
    }
    // The poller's loop ends only when a stop makes sleepMs() return false, so the request must
    // come before the join. The sleeper ends by itself after six lines.
    poller.requestStop();
    poller.join();
    sleeper.join();
    return transcript;
}

TEST(VirtualClock, SameSeedSameInterleaving)
{
    const std::vector<std::string> first = ThreeThreadTranscript(7);
    // Whatever the order, the host takes each line at the instant it comes.
    std::vector<std::string> host;
    // Only the host's entries have fixed times and order for any seed; the "poll" and "line"
    // entries may change places around them.
    std::copy_if(first.begin(), first.end(), std::back_inserter(host), [](const auto& s) { return s.starts_with("host"); });
    EXPECT_EQ(host, (std::vector<std::string>{"host@5", "host@15", "host@20", "host@30", "host@35", "host@45"}));
    for (int run = 0; run < 50; ++run)
        ASSERT_EQ(ThreeThreadTranscript(7), first) << "run " << run;
}

TEST(VirtualClock, SeedsDrawDifferentInterleavings)
{
    std::set<std::vector<std::string>> seen;
    // Two seeds may well draw the same order, so the test asks only that eight of them give at
    // least two different transcripts.
    for (uint64_t seed = 1; seed <= 8; ++seed)
        seen.insert(ThreeThreadTranscript(seed));
    EXPECT_GE(seen.size(), 2u);
}

using VirtualClockDeathTest = ::testing::Test;

TEST_F(VirtualClockDeathTest, MisusesStopTheProgramWithAMessage)
{
    UseDeathTestStyle();
    // Each EXPECT_DEATH body runs in a child process, so the stuck clock ends with it. Here the
    // only thread waits without a deadline, and there is no later instant to move time to.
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
    // body still loops: nobody has asked it to stop.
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

// A wait that never ends beside a task that polls for ever: time would run on without end.
TEST_F(VirtualClockDeathTest, HorizonStopsAWaitThatNeverEnds)
{
    UseDeathTestStyle();
    // The poller always has a next deadline, so the clock never finds every thread without one;
    // only the horizon of 3600 s ends the run. The poller's next wake-up, 100 ms past it, is the
    // 3600.100 s in the message. The seed part accepts both forms because the environment can
    // choose either.
    EXPECT_DEATH(
        {
            platform::ScopedVirtualClock clock;
            clock.get().nameThisThread("scan host");
            clock.get().setHorizon(3600 * 1000 * kMs);
            platform::Task poller("button poller");
            poller.start([](platform::Task& self) {
                while (self.sleepMs(100)) {
                }
            });
            Semaphore never(0, 1);
            never.wait(Semaphore::kWaitForever);
        },
        "horizon of 3600.000 s is reached.*3600.000 s after the start; (seed [0-9]+|free order) .*\n"
        "  'scan host' waits with no deadline\n"
        "  'button poller' waits until 3600.100 s");
}

// A thread that loops without waiting through the clock while another waits on it.
TEST_F(VirtualClockDeathTest, BusyLoopIsReported)
{
    UseDeathTestStyle();
    // The host's deadline is 1 s of virtual time, which cannot come while the spinner runs. The
    // limit is therefore measured in real time, here 200 ms. The host has been given no name and
    // is reported as 'host'.
    EXPECT_DEATH(
        {
            platform::ScopedVirtualClock clock;
            clock.get().setFrozenLimit(std::chrono::milliseconds(200));
            std::atomic<bool> done{false};
            platform::Task spinner("spinner");
            spinner.start([&](platform::Task&) {
                while (!done.load()) {
                }
            });
            Semaphore line(0, 1);
            line.wait(1000);
        },
        "time is frozen: 'spinner' runs on without waiting.*\n"
        "  'host' waits until 1.000 s\n"
        "  'spinner' runs, for [0-9.]+ s of real time");
}

TEST_F(VirtualClockDeathTest, SeedComesFromTheEnvironment)
{
    struct Case {
        const char* value;
        platform::ClockSeed seed;
    };
    // A null value stands for an unset variable. "0x10" giving 16 shows that a hexadecimal prefix
    // is understood, and "free" gives a seed without a value.
    const Case cases[] = {{nullptr, platform::kDefaultClockSeed}, {"42", 42}, {"0x10", 16}, {"free", std::nullopt}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("QUENLOR_CLOCK_SEED", c.value, 1);
        else
            unsetenv("QUENLOR_CLOCK_SEED");
        EXPECT_EQ(platform::ClockSeedFromEnvironment(), c.seed) << (c.value ? c.value : "unset");
        // A clock built without a seed argument takes the one from the environment.
        EXPECT_EQ(platform::VirtualClock(0).seed(), c.seed);
    }
    setenv("QUENLOR_CLOCK_SEED", "7x", 1);
    EXPECT_DEATH(platform::ClockSeedFromEnvironment(), "QUENLOR_CLOCK_SEED=7x is neither a number nor \"free\"");
    // Later tests in this process build clocks without naming a seed and would otherwise stop on
    // the bad value.
    unsetenv("QUENLOR_CLOCK_SEED");
}

TEST(RealClock, TimedWaitsEndAndStopsWakeFarWaits)
{
    Semaphore s(0, 1);
    EXPECT_EQ(s.wait(1), Semaphore::Result::TimedOut);
    platform::Task waiter;
    std::atomic<bool> cancelled{false};
    ASSERT_TRUE(waiter.start([&](platform::Task&) {
        // 2^50 ms is about 35,000 years. Turned into nanoseconds it would be about 1.1e21, more
        // than a signed 64-bit count holds.
        cancelled = s.wait(int64_t{1} << 50) == Semaphore::Result::Cancelled;  // far beyond any clock
    }));
    platform::Task sleeper;
    std::atomic<bool> sleptWholeTime{true};
    ASSERT_TRUE(sleeper.start([&](platform::Task& self) { sleptWholeTime = self.sleepMs(UINT32_MAX); }));
    // Either task may not have begun its wait yet. The result is the same, since a cancel also
    // ends later waits and a stop requested early still makes the sleep return false.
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
    // Makes sure the first body is running before the second start is tried, so the refusal below
    // does not depend on timing.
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
    // A signal that does not fit is refused and leaves the count at its maximum of 2.
    EXPECT_FALSE(s.signal());
    EXPECT_EQ(s.count(), 2);
    const Micros start = platform::clock().now();
    EXPECT_EQ(s.wait(0), Semaphore::Result::Signalled);
    EXPECT_EQ(s.wait(1000), Semaphore::Result::Signalled);
    EXPECT_EQ(platform::clock().now(), start);  // a count at hand costs no time
    EXPECT_EQ(s.wait(0), Semaphore::Result::TimedOut);
    // A starting count above the maximum is cut down to it.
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
    // Virtual time can pass these 10 ms only once both tasks wait, so both are surely asleep on
    // the semaphore when it is cancelled.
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
    s.cancel();
    waiter.join();
    EXPECT_TRUE(cancelled);
}

// A wait on a point of its own is woken by that point's notifications only: on the real clock and
// on the free virtual clock (the seeded one wakes nobody on a notification: it looks at every
// condition when the turn passes), other points' and the clock's own notifications leave it
// asleep, so its condition is not even looked at.
void ExpectOnlyItsOwnPointWakes()
{
    // Counts how often the waiter's condition is evaluated; a wake-up shows as one more look even
    // when the condition is still false.
    std::atomic<int> looks{0};
    std::atomic<bool> go{false};
    WaitPoint mine;
    WaitPoint other;
    platform::Task waiter;
    ASSERT_TRUE(waiter.start([&](platform::Task&) {
        platform::clock().blockUntil(platform::kForever, [&] { ++looks; return go.load(); }, mine);
    }));
    while (looks.load() == 0)
        std::this_thread::yield();
    // The first look happens just before the waiter goes to sleep. This pause lets it get there,
    // so that the number read next is a settled one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int asleep = looks.load();
    for (int i = 0; i < 100; ++i) {
        platform::clock().notify(other);
        platform::clock().notify();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(looks.load(), asleep);
    // Must be set before the notification: a waiter that woke and still saw false would sleep
    // again, with no deadline and no further notification to wake it.
    go = true;
    platform::clock().notify(mine);
    waiter.join();
    EXPECT_GT(looks.load(), asleep);
}

TEST(WaitPoint, RealClockWakesOnlyTheWaitersOfThePointNotified) { ExpectOnlyItsOwnPointWakes(); }

TEST(WaitPoint, FreeVirtualClockWakesOnlyTheWaitersOfThePointNotified)
{
    platform::ScopedVirtualClock clock(platform::VirtualClock::kDefaultStart, std::nullopt);
    ExpectOnlyItsOwnPointWakes();
}

TEST(Semaphore, TakeWaitsForTheFewestAskedForAndTakesWhatIsThere)
{
    platform::ScopedVirtualClock clock;
    const Micros start = platform::clock().now();
    Semaphore s(0, 10);
    platform::Task producer;
    ASSERT_TRUE(producer.start([&](platform::Task& self) {
        // Counts come at 10, 20 and so on up to 80 ms.
        for (int i = 0; i < 8 && self.sleepMs(10); ++i)
            s.signal();
    }));
    int taken = -1;
    EXPECT_EQ(s.take(5, 8, 1000, taken), Semaphore::Result::Signalled);
    EXPECT_EQ(taken, 5);
    EXPECT_EQ(platform::clock().now() - start, 50 * kMs) << "woken when the fifth count came";
    // Asked at 50 ms for two counts within 5 ms, while the sixth comes only at 60 ms.
    EXPECT_EQ(s.take(2, 2, 5, taken), Semaphore::Result::TimedOut);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(s.count(), 0) << "a wait that timed out takes nothing";
    // Runs from 55 to 155 ms, past the last three counts at 60, 70 and 80 ms.
    platform::SleepMs(100);
    EXPECT_EQ(s.take(1, 8, 0, taken), Semaphore::Result::Signalled);
    EXPECT_EQ(taken, 3) << "every count there, up to the most asked for";
    producer.join();

    Semaphore small(0, 4);
    EXPECT_TRUE(small.signal(3));
    // Returns false because not all three fit, yet the one that does is added: 3 becomes 4.
    EXPECT_FALSE(small.signal(3)) << "only one more fits";
    EXPECT_EQ(small.count(), 4);
    // A request for nine could never be met with a maximum of 4, so it is lowered to 4 and
    // succeeds at once.
    EXPECT_EQ(small.take(9, 9, 0, taken), Semaphore::Result::Signalled) << "never more than the maximum asked";
    EXPECT_EQ(taken, 4);
    small.cancel();
    EXPECT_EQ(small.take(1, 1, 1000, taken), Semaphore::Result::Cancelled);
}

// A voluntary switch is counted when a thread gives up the processor to wait, so the difference
// between two readings tells about how often it slept. It must be called on the thread being
// measured.
long VoluntarySwitchesOfThisThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// On the real clock a thread that waits for a batch of counts sleeps through the signals that do
// not complete the batch: it is woken about once, not once a signal.
TEST(Semaphore, RealClockBatchWaiterSleepsThroughSignalsThatDoNotCompleteIt)
{
    constexpr int kCounts = 40;
    Semaphore s(0, kCounts);
    std::atomic<long> switches{-1};
    std::atomic<int> taken{0};
    Semaphore started(0, 1);
    platform::Task waiter;
    ASSERT_TRUE(waiter.start([&](platform::Task&) {
        // Signalled before the first reading, so that waking the host is not counted among the
        // switches of the wait itself.
        started.signal();
        const long before = VoluntarySwitchesOfThisThread();
        int n = 0;
        s.take(kCounts, kCounts, 60'000, n);
        switches = VoluntarySwitchesOfThisThread() - before;
        taken = n;
    }));
    ASSERT_EQ(started.wait(60'000), Semaphore::Result::Signalled);
    for (int i = 0; i < kCounts; ++i) {
        // The pause gives a waiter time to wake and sleep again after each signal. Without it many
        // signals could fall into one wake-up and hide the extra ones.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.signal();
    }
    waiter.join();
    EXPECT_EQ(taken.load(), kCounts);
#if !defined(QUENLOR_TESTS_EMULATED)
    // Under a user-mode emulator the host thread's switches are the emulator's, not the waiter's.
    EXPECT_LE(switches.load(), 5) << "woken by signals that left the batch incomplete";
#endif
}

}  // namespace
