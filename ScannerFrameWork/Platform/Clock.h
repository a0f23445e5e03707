// Time for the driver: ticks of 1/60 s, sleeps and timed waits.
//
// Every time-out and sleep of the driver and every step of the simulated scanner goes through the
// installed clock. The real clock reads the system-wide monotonic clock (tick values are stored in
// the scanner and compared across processes). Tests install a VirtualClock: time stands still while
// any participating thread still has work and jumps to the next deadline once every participating
// thread is blocked in a sleep or a timed wait, the way a discrete-event simulator advances.
// Participants are the thread that installed the virtual clock and the platform::Task threads
// started while it is installed; a wait by any other thread, and destroying the clock while its
// tasks still run, stop the program with a message.
//
// Turns. A seeded virtual clock runs one participant at a time: the running thread keeps the turn
// until it waits through the clock (or ends); then, among the threads that can go on (a thread
// just started, a wait whose condition holds or whose deadline has come), the seed draws the one
// that runs next, and only when none can go on does time move. Whatever the threads do between
// two waits, the schedule depends on the seed alone: the same seed gives the same interleaving,
// and a failing seed replays. A thread blocked anywhere but in the clock (a plain mutex, a real
// sleep, a join) still has its turn: it keeps the others and time still until it waits through
// the clock, and the frozen-time stop below names it if that never happens. A free virtual clock lets every thread that can go on run at once,
// as the system schedules them (the ThreadSanitizer run uses it, so races between waits stay
// visible). QUENLOR_CLOCK_SEED chooses for the clocks a test does not seed itself: a number, or
// "free"; without it, seed 1.
//
// Stops. A run whose threads all wait past the horizon (a virtual-time limit, a virtual day by
// default) and a thread that runs on without waiting through the clock for longer than the frozen
// limit of real time while others wait on it (time is frozen for them) stop the program with a
// message that names each thread, tells what it waits for and gives the seed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

using Micros = uint64_t;
inline constexpr Micros kForever = UINT64_MAX;

// A condition of one object's own (a semaphore, a task, a mutex): the threads that wait on it are
// woken by its notifications only, not by every notification of the clock. Whoever makes a wait
// on it ready changes the state the wait looks at with a sequentially consistent atomic operation
// before calling notify with it; a notification that finds nobody waiting then costs one atomic
// load. It must outlive every wait on it.
class WaitPoint {
public:
    WaitPoint() = default;
    WaitPoint(const WaitPoint&) = delete;
    WaitPoint& operator=(const WaitPoint&) = delete;

private:
    friend struct WaitPointAccess;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<int> m_waiters{0};
};

class Clock {
public:
    virtual ~Clock() = default;

    virtual Micros now() = 0;

    // Blocks the calling thread until ready() holds (answers true) or the clock reaches deadline
    // (answers false). ready() may be evaluated by any thread, so it must only look, never change
    // state; whoever makes it true calls notify() afterwards. Every blocking wait of the driver
    // goes through here: a thread blocked anywhere else looks busy to the virtual clock.
    virtual bool blockUntil(Micros deadline, const std::function<bool()>& ready) = 0;
    // The same on a condition of the caller's own: only notify(point) wakes it.
    virtual bool blockUntil(Micros deadline, const std::function<bool()>& ready, WaitPoint& point) = 0;

    // Wakes the threads blocked without a wait point of their own so that they look at their
    // conditions again.
    virtual void notify() = 0;
    // Wakes the threads blocked on point.
    virtual void notify(WaitPoint& point) = 0;

    // The simulated scanner spends device time on behalf of the calling thread.
    virtual void spend(Micros duration) = 0;

    // Counts a thread that is about to be started as running, before it exists, so that time
    // cannot move between its creation and its first step. Its token is handed to the new thread;
    // the name is the one messages about the thread use.
    class ThreadToken;
    virtual std::shared_ptr<ThreadToken> enterThread(std::string name) = 0;
    // Called on the new thread with the token enterThread gave.
    virtual void adoptThread(std::shared_ptr<ThreadToken> token) = 0;
};

// The installed clock: the real one unless a test installed another.
Clock& clock();
// Installs c (nullptr: the real clock again). The caller keeps c alive while it is installed.
void installClock(Clock* c);

// How the threads of a virtual clock take turns: seeded, or free (no seed).
using ClockSeed = std::optional<uint64_t>;
inline constexpr uint64_t kDefaultClockSeed = 1;
// QUENLOR_CLOCK_SEED, or the default seed; a value that is neither a number nor "free" stops the
// program with a message.
ClockSeed ClockSeedFromEnvironment();

class VirtualClock final : public Clock {
public:
    static constexpr Micros kDefaultStart = 1000ull * 1000 * 1000;
    static constexpr Micros kDefaultHorizon = 24ull * 3600 * 1000 * 1000;  // a virtual day

    explicit VirtualClock(Micros start = kDefaultStart, ClockSeed seed = ClockSeedFromEnvironment());
    ~VirtualClock() override;

    Micros now() override;
    bool blockUntil(Micros deadline, const std::function<bool()>& ready) override;
    bool blockUntil(Micros deadline, const std::function<bool()>& ready, WaitPoint& point) override;
    void notify() override;
    void notify(WaitPoint& point) override;
    void spend(Micros duration) override;
    std::shared_ptr<ThreadToken> enterThread(std::string name) override;
    void adoptThread(std::shared_ptr<ThreadToken> token) override;

    // Moves time forward from outside the simulation (a test that lets time pass between steps).
    void advance(Micros duration);

    // Names the calling participant in messages (the thread that installed the clock is "host").
    void nameThisThread(std::string name);
    // The virtual time after the start beyond which no wait may reach.
    void setHorizon(Micros span);
    // The real time a thread may run without waiting through the clock while others wait; by
    // default 10 s, scaled up in sanitizer builds, or QUENLOR_CLOCK_FROZEN_SECONDS.
    void setFrozenLimit(std::chrono::milliseconds limit);

    ClockSeed seed() const;
    // "seed N (QUENLOR_CLOCK_SEED=N replays it)" or the free order, for messages.
    std::string describeSeed() const;
    // The seed description of the virtual clock made last in this process, and how many have been
    // made: a test's failure report names the seed its clocks ran with.
    static std::string LastSeedDescription();
    static uint64_t ClocksMade();

    struct State;

private:
    bool Block(Micros deadline, const std::function<bool()>& ready, const WaitPoint* point);

    std::shared_ptr<State> m_state;
};

// Installs a VirtualClock for the lifetime of the object and makes the constructing thread a
// participant, named "host".
class ScopedVirtualClock {
public:
    explicit ScopedVirtualClock(Micros start = VirtualClock::kDefaultStart,
                                ClockSeed seed = ClockSeedFromEnvironment());
    ~ScopedVirtualClock();
    ScopedVirtualClock(const ScopedVirtualClock&) = delete;
    ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
    VirtualClock& get() { return m_clock; }

private:
    VirtualClock m_clock;
    Clock* m_previous;
};

// Ticks of 1/60 s of the installed clock.
uint32_t TickCount();
void SleepMs(uint32_t ms);
void SleepUs(Micros us);
// Microseconds from now to the deadline after `ms` milliseconds, saturating.
Micros DeadlineAfterMs(uint64_t ms);

}  // namespace platform
