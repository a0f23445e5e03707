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
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

using Micros = uint64_t;
inline constexpr Micros kForever = UINT64_MAX;

class Clock {
public:
    virtual ~Clock() = default;

    virtual Micros now() = 0;

    // Blocks the calling thread until ready() holds (answers true) or the clock reaches deadline
    // (answers false). ready() may be evaluated by any thread, so it must only look, never change
    // state; whoever makes it true calls notify() afterwards. Every blocking wait of the driver
    // goes through here: a thread blocked anywhere else looks busy to the virtual clock.
    virtual bool blockUntil(Micros deadline, const std::function<bool()>& ready) = 0;

    // Wakes the blocked threads so that they look at their conditions again.
    virtual void notify() = 0;

    // The simulated scanner spends device time on behalf of the calling thread.
    virtual void spend(Micros duration) = 0;

    // Counts a thread that is about to be started as running, before it exists, so that time
    // cannot move between its creation and its first step. Its token is handed to the new thread.
    class ThreadToken;
    virtual std::shared_ptr<ThreadToken> enterThread() = 0;
    // Called on the new thread with the token enterThread gave.
    virtual void adoptThread(std::shared_ptr<ThreadToken> token) = 0;
};

// The installed clock: the real one unless a test installed another.
Clock& clock();
// Installs c (nullptr: the real clock again). The caller keeps c alive while it is installed.
void installClock(Clock* c);

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Micros start = 1000ull * 1000 * 1000);
    ~VirtualClock() override;

    Micros now() override;
    bool blockUntil(Micros deadline, const std::function<bool()>& ready) override;
    void notify() override;
    void spend(Micros duration) override;
    std::shared_ptr<ThreadToken> enterThread() override;
    void adoptThread(std::shared_ptr<ThreadToken> token) override;

    // Moves time forward from outside the simulation (a test that lets time pass between steps).
    void advance(Micros duration);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Installs a VirtualClock for the lifetime of the object and makes the constructing thread a
// participant.
class ScopedVirtualClock {
public:
    explicit ScopedVirtualClock(Micros start = 1000ull * 1000 * 1000);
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
