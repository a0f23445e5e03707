#include "Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class Clock::ThreadToken {
public:
    virtual ~ThreadToken() = default;
};

namespace {

constexpr Micros kLongestRealWait = 3600ull * 1000 * 1000;

class RealClock final : public Clock {
public:
    Micros now() override
    {
        using namespace std::chrono;
        return static_cast<Micros>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }

    bool blockUntil(Micros deadline, const std::function<bool()>& ready) override
    {
        using namespace std::chrono;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (ready())
                return true;
            if (deadline == kForever) {
                m_cv.wait(lock);
                continue;
            }
            const Micros current = now();
            if (current >= deadline)
                return false;
            // Wake at least hourly: a far deadline would overflow the clock's nanoseconds.
            const Micros until = std::min(deadline, current + kLongestRealWait);
            m_cv.wait_until(lock, steady_clock::time_point(microseconds(until)));
        }
    }

    void notify() override
    {
        std::lock_guard lock(m_mutex);
        m_cv.notify_all();
    }

    void spend(Micros) override {}
    std::shared_ptr<ThreadToken> enterThread() override { return nullptr; }
    void adoptThread(std::shared_ptr<ThreadToken>) override {}

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

RealClock g_realClock;
std::atomic<Clock*> g_clock{&g_realClock};

Micros SaturatingAdd(Micros a, Micros b) { return a > kForever - b ? kForever : a + b; }

}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void installClock(Clock* c) { g_clock.store(c ? c : &g_realClock, std::memory_order_release); }

// ---------------------------------------------------------------------------------------------
// Virtual clock

struct VirtualClock::State {
    struct Waiter {
        Micros deadline;
        const std::function<bool()>* ready;
    };

    std::mutex mutex;
    std::condition_variable cv;
    Micros now = 0;
    int participants = 0;
    std::vector<Waiter*> waiters;

    // Time may move only when every participating thread waits and none of them can go on.
    void AdvanceIfIdle()
    {
        if (waiters.empty() || static_cast<int>(waiters.size()) < participants)
            return;
        Micros next = kForever;
        for (Waiter* w : waiters) {
            if ((*w->ready)() || w->deadline <= now) {
                cv.notify_all();  // somebody can go on: let it run first
                return;
            }
            next = std::min(next, w->deadline);
        }
        if (next == kForever) {
            std::fprintf(stderr, "virtual clock: every thread waits without a deadline\n");
            std::abort();
        }
        now = next;
        cv.notify_all();
    }

    void Leave()
    {
        std::lock_guard lock(mutex);
        --participants;
        AdvanceIfIdle();
    }
};

namespace {

// A participation of one thread in one virtual clock; leaving happens when the token dies.
class VirtualToken final : public Clock::ThreadToken {
public:
    explicit VirtualToken(std::weak_ptr<VirtualClock::State> state) : m_state(std::move(state)) {}
    ~VirtualToken() override
    {
        if (auto state = m_state.lock())
            state->Leave();
    }
    bool BelongsTo(const std::shared_ptr<VirtualClock::State>& state) const { return m_state.lock() == state; }

private:
    std::weak_ptr<VirtualClock::State> m_state;
};

// The participations of the current thread; released when the thread ends.
thread_local std::vector<std::shared_ptr<Clock::ThreadToken>> t_participations;

bool IsParticipant(const std::shared_ptr<VirtualClock::State>& state)
{
    return std::any_of(t_participations.begin(), t_participations.end(), [&](const auto& token) {
        return static_cast<VirtualToken*>(token.get())->BelongsTo(state);
    });
}

}  // namespace

VirtualClock::VirtualClock(Micros start) : m_state(std::make_shared<State>()) { m_state->now = start; }

VirtualClock::~VirtualClock()
{
    std::erase_if(t_participations, [&](const auto& token) {
        return static_cast<VirtualToken*>(token.get())->BelongsTo(m_state);
    });
    // Threads of this clock that still run would go on waiting on a clock that is gone.
    std::lock_guard lock(m_state->mutex);
    if (m_state->participants > 0 || !m_state->waiters.empty()) {
        std::fprintf(stderr, "virtual clock: destroyed while %d of its threads still run\n", m_state->participants);
        std::abort();
    }
}

Micros VirtualClock::now()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->now;
}

std::shared_ptr<Clock::ThreadToken> VirtualClock::enterThread()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->participants;
    return std::make_shared<VirtualToken>(m_state);
}

void VirtualClock::adoptThread(std::shared_ptr<ThreadToken> token)
{
    if (token)
        t_participations.push_back(std::move(token));
}

bool VirtualClock::blockUntil(Micros deadline, const std::function<bool()>& ready)
{
    // Time may only move when the clock knows every thread that could still act; a thread it does
    // not know could be busy, so its wait is a mistake in how the thread was made.
    if (!IsParticipant(m_state)) {
        std::fprintf(stderr, "virtual clock: a thread not started as a platform::Task waits on it\n");
        std::abort();
    }
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    State::Waiter self{deadline, &ready};
    s.waiters.push_back(&self);
    bool result;
    for (;;) {
        if (ready()) {
            result = true;
            break;
        }
        if (s.now >= deadline) {
            result = false;
            break;
        }
        s.AdvanceIfIdle();
        if (s.now >= deadline || ready())
            continue;
        s.cv.wait(lock);
    }
    std::erase(s.waiters, &self);
    return result;
}

void VirtualClock::notify()
{
    std::lock_guard lock(m_state->mutex);
    m_state->cv.notify_all();
}

void VirtualClock::spend(Micros duration)
{
    if (duration == 0)
        return;
    blockUntil(SaturatingAdd(now(), duration), [] { return false; });
}

void VirtualClock::advance(Micros duration)
{
    std::lock_guard lock(m_state->mutex);
    m_state->now = SaturatingAdd(m_state->now, duration);
    m_state->cv.notify_all();
}

ScopedVirtualClock::ScopedVirtualClock(Micros start) : m_clock(start), m_previous(&clock())
{
    m_clock.adoptThread(m_clock.enterThread());
    installClock(&m_clock);
}

ScopedVirtualClock::~ScopedVirtualClock() { installClock(m_previous); }

// ---------------------------------------------------------------------------------------------

uint32_t TickCount() { return static_cast<uint32_t>(clock().now() * 60 / 1000000); }

void SleepUs(Micros us)
{
    Clock& c = clock();
    c.blockUntil(SaturatingAdd(c.now(), us), [] { return false; });
}

void SleepMs(uint32_t ms) { SleepUs(static_cast<Micros>(ms) * 1000); }

Micros DeadlineAfterMs(uint64_t ms)
{
    if (ms > kForever / 1000)
        return kForever;
    return SaturatingAdd(clock().now(), ms * 1000);
}

}  // namespace platform
