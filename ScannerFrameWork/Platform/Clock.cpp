#include "Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "ClockEnvironment.h"

namespace platform {

class Clock::ThreadToken {
public:
    virtual ~ThreadToken() = default;
};

struct WaitPointAccess {
    static std::mutex& Mutex(WaitPoint& p) { return p.m_mutex; }
    static std::condition_variable& Condition(WaitPoint& p) { return p.m_cv; }
    static std::atomic<int>& Waiters(WaitPoint& p) { return p.m_waiters; }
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
        std::unique_lock lock(m_mutex);
        return Wait(lock, m_cv, deadline, ready);
    }

    bool blockUntil(Micros deadline, const std::function<bool()>& ready, WaitPoint& point) override
    {
        std::unique_lock lock(WaitPointAccess::Mutex(point));
        std::atomic<int>& waiters = WaitPointAccess::Waiters(point);
        waiters.fetch_add(1);  // before ready() looks: a notifier that changed the state after sees it
        const bool result = Wait(lock, WaitPointAccess::Condition(point), deadline, ready);
        waiters.fetch_sub(1);
        return result;
    }

    void notify() override
    {
        std::lock_guard lock(m_mutex);
        m_cv.notify_all();
    }

    void notify(WaitPoint& point) override
    {
        if (WaitPointAccess::Waiters(point).load() == 0)
            return;
        // Taking the lock orders this after a waiter that looked at the old state is asleep.
        { std::lock_guard lock(WaitPointAccess::Mutex(point)); }
        WaitPointAccess::Condition(point).notify_all();
    }

    void spend(Micros) override {}
    std::shared_ptr<ThreadToken> enterThread(std::string) override { return nullptr; }
    void adoptThread(std::shared_ptr<ThreadToken>) override {}

private:
    bool Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Micros deadline,
              const std::function<bool()>& ready)
    {
        using namespace std::chrono;
        for (;;) {
            if (ready())
                return true;
            if (deadline == kForever) {
                cv.wait(lock);
                continue;
            }
            const Micros current = now();
            if (current >= deadline)
                return false;
            // Wake at least hourly: a far deadline would overflow the clock's nanoseconds.
            const Micros until = std::min(deadline, current + kLongestRealWait);
            cv.wait_until(lock, steady_clock::time_point(microseconds(until)));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
};

RealClock g_realClock;
std::atomic<Clock*> g_clock{&g_realClock};

Micros SaturatingAdd(Micros a, Micros b) { return a > kForever - b ? kForever : a + b; }

[[noreturn]] void Fatal(const std::string& message)
{
    std::fprintf(stderr, "virtual clock: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Sanitizer builds run several times slower than plain ones; a thread that merely computes for a
// while there must not look like one that never waits.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENLOR_CLOCK_TSAN 1
#elif __has_feature(address_sanitizer)
#define QUENLOR_CLOCK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QUENLOR_CLOCK_TSAN)
constexpr int kSlowBuildFactor = 10;
#elif defined(__SANITIZE_ADDRESS__) || defined(QUENLOR_CLOCK_ASAN)
constexpr int kSlowBuildFactor = 5;
#else
constexpr int kSlowBuildFactor = 1;
#endif

std::chrono::milliseconds DefaultFrozenLimit()
{
    const char* text = std::getenv("QUENLOR_CLOCK_FROZEN_SECONDS");
    if (text && *text) {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (*end != '\0' || !(seconds > 0) || seconds > 1e9)
            Fatal(std::string("QUENLOR_CLOCK_FROZEN_SECONDS=") + text + " is not a number of seconds");
        return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
    }
    return std::chrono::milliseconds(10'000 * kSlowBuildFactor);
}

std::string Seconds(double seconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string DescribeSeed(const ClockSeed& seed)
{
    if (!seed)
        return "free order (QUENLOR_CLOCK_SEED=free)";
    const std::string n = std::to_string(*seed);
    return "seed " + n + " (QUENLOR_CLOCK_SEED=" + n + " replays it)";
}

std::mutex g_lastSeedMutex;
std::string g_lastSeed;
std::atomic<uint64_t> g_clocksMade{0};

}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void installClock(Clock* c) { g_clock.store(c ? c : &g_realClock, std::memory_order_release); }

ClockSeed ClockSeedFromEnvironment()
{
    const char* text = std::getenv("QUENLOR_CLOCK_SEED");
    ClockSeed seed;
    if (!ParseClockSeed(text, seed))
        Fatal(std::string("QUENLOR_CLOCK_SEED=") + text + " is neither a number nor \"free\"");
    return seed;
}

// ---------------------------------------------------------------------------------------------
// Virtual clock

struct VirtualClock::State {
    using RealTime = std::chrono::steady_clock;

    struct Participant {
        uint64_t number = 0;  // order of entry: candidates are listed in it
        std::string name;
        enum class Phase { Starting, Running, Waiting } phase = Phase::Starting;
        Micros deadline = kForever;                   // while waiting
        const std::function<bool()>* ready = nullptr;  // while waiting
        const WaitPoint* point = nullptr;             // while waiting: its own condition, or none
        RealTime::time_point since;                   // when it last began to run
        std::condition_variable cv;

        bool CanGoOn(Micros now) const
        {
            return phase == Phase::Starting || (phase == Phase::Waiting && (now >= deadline || (*ready)()));
        }
    };

    std::mutex mutex;
    Micros start = 0;
    Micros now = 0;
    Micros horizon = kDefaultHorizon;
    ClockSeed seed;
    uint64_t draws = 0;  // state of the generator the seed starts
    std::chrono::milliseconds frozenLimit{DefaultFrozenLimit()};
    uint64_t entered = 0;
    std::vector<std::unique_ptr<Participant>> participants;  // in order of entry
    Participant* turn = nullptr;                             // seeded: the one thread that may run
    std::vector<Participant*> candidates;                    // scratch of PassTurn

    // splitmix64: a small generator whose whole state is the seed and the number of draws.
    size_t Draw(size_t n)
    {
        if (n <= 1)
            return 0;
        uint64_t z = (draws += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<size_t>((z ^ (z >> 31)) % n);
    }

    bool Runs(const Participant& p) const { return seed ? turn == &p : p.phase != Participant::Phase::Waiting; }

    std::string Report(const std::string& what) const
    {
        const auto virtualSeconds = [this](Micros t) { return Seconds(static_cast<double>(t - start) / 1e6); };
        const RealTime::time_point realNow = RealTime::now();
        std::string text = what + ", " + virtualSeconds(now) + " after the start; " + DescribeSeed(seed) + "; threads:";
        for (const auto& p : participants) {
            text += "\n  '" + p->name + "' ";
            if (Runs(*p)) {
                const std::chrono::duration<double> ran = realNow - p->since;
                text += "runs, for " + Seconds(ran.count()) + " of real time without waiting through the clock";
            } else if (p->phase == Participant::Phase::Starting) {
                text += "is starting";
            } else if (p->deadline == kForever) {
                text += "waits with no deadline";
            } else {
                text += "waits until " + virtualSeconds(p->deadline);
            }
        }
        return text;
    }

    void WakeAll()
    {
        for (const auto& p : participants)
            p->cv.notify_all();
    }

    // Free: wakes the threads that wait on point (null: those without a point of their own).
    void WakeWaitersOn(const WaitPoint* point)
    {
        for (const auto& p : participants)
            if (p->phase == Participant::Phase::Waiting && p->point == point)
                p->cv.notify_all();
    }

    // Free: wakes the threads that can go on now.
    void WakeThoseThatCanGoOn()
    {
        for (const auto& p : participants)
            if (p->phase == Participant::Phase::Waiting && p->CanGoOn(now))
                p->cv.notify_all();
    }

    void MoveTimeTo(Micros next)
    {
        if (next == kForever)
            Fatal(Report("every thread waits without a deadline"));
        if (next > SaturatingAdd(start, horizon))
            Fatal(Report("the horizon of " + Seconds(static_cast<double>(horizon) / 1e6) +
                         " is reached: no thread can go on before it"));
        now = next;
    }

    // Free: time may move only when every participating thread waits and none of them can go on.
    void AdvanceIfIdle()
    {
        if (participants.empty())
            return;
        Micros next = kForever;
        for (const auto& p : participants) {
            if (p->phase != Participant::Phase::Waiting)
                return;
            if (p->CanGoOn(now)) {
                WakeThoseThatCanGoOn();  // somebody can go on: let it run first
                return;
            }
            next = std::min(next, p->deadline);
        }
        MoveTimeTo(next);
        WakeThoseThatCanGoOn();
    }

    // Seeded: the thread that had the turn waits or has left. The seed draws the next one among
    // those that can go on, in the order they entered; time moves only when none can.
    void PassTurn()
    {
        turn = nullptr;
        for (;;) {
            if (participants.empty())
                return;
            candidates.clear();
            Micros next = kForever;
            for (const auto& p : participants) {
                if (p->phase == Participant::Phase::Running)
                    return;  // a thread that entered without a turn still runs: it passes one on
                if (p->CanGoOn(now))
                    candidates.push_back(p.get());
                else
                    next = std::min(next, p->deadline);
            }
            if (!candidates.empty()) {
                turn = candidates[Draw(candidates.size())];
                turn->since = RealTime::now();
                turn->cv.notify_all();
                return;
            }
            MoveTimeTo(next);
        }
    }

    // Blocks a waiting participant until it is woken; waking on its own now and then, it looks
    // whether a running thread has kept time frozen for too long.
    void Sleep(Participant& self, std::unique_lock<std::mutex>& lock)
    {
        const auto poll = std::clamp(frozenLimit / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
        if (self.cv.wait_for(lock, poll) == std::cv_status::no_timeout)
            return;
        const RealTime::time_point realNow = RealTime::now();
        for (const auto& p : participants) {
            if (p.get() != &self && Runs(*p) && realNow - p->since > frozenLimit)
                Fatal(Report("time is frozen: '" + p->name + "' runs on without waiting through the clock while others wait"));
        }
    }

    void Leave(Participant* p)
    {
        std::lock_guard lock(mutex);
        std::erase_if(participants, [p](const auto& q) { return q.get() == p; });
        if (!seed)
            AdvanceIfIdle();
        else if (turn == p || turn == nullptr)
            PassTurn();
    }
};

namespace {

using Participant = VirtualClock::State::Participant;

// A participation of one thread in one virtual clock; leaving happens when the token dies.
class VirtualToken final : public Clock::ThreadToken {
public:
    VirtualToken(std::weak_ptr<VirtualClock::State> state, Participant* participant)
        : m_state(std::move(state)), m_participant(participant)
    {
    }
    ~VirtualToken() override
    {
        if (auto state = m_state.lock())
            state->Leave(m_participant);
    }
    bool BelongsTo(const std::shared_ptr<VirtualClock::State>& state) const
    {
        return !m_state.owner_before(state) && !state.owner_before(m_state);
    }
    Participant* participant() const { return m_participant; }

private:
    std::weak_ptr<VirtualClock::State> m_state;
    Participant* m_participant;  // lives in the state until this token dies
};

// The participations of the current thread; released when the thread ends.
thread_local std::vector<std::shared_ptr<Clock::ThreadToken>> t_participations;

Participant* ParticipantOf(const std::shared_ptr<VirtualClock::State>& state)
{
    for (const auto& token : t_participations) {
        auto* t = static_cast<VirtualToken*>(token.get());
        if (t->BelongsTo(state))
            return t->participant();
    }
    return nullptr;
}

}  // namespace

VirtualClock::VirtualClock(Micros start, ClockSeed seed) : m_state(std::make_shared<State>())
{
    m_state->start = m_state->now = start;
    m_state->seed = seed;
    m_state->draws = seed.value_or(0);
    std::lock_guard lock(g_lastSeedMutex);
    g_lastSeed = DescribeSeed(seed);
    ++g_clocksMade;
}

VirtualClock::~VirtualClock()
{
    std::erase_if(t_participations, [&](const auto& token) {
        return static_cast<VirtualToken*>(token.get())->BelongsTo(m_state);
    });
    // Threads of this clock that still run would go on waiting on a clock that is gone.
    std::lock_guard lock(m_state->mutex);
    if (!m_state->participants.empty()) {
        std::fprintf(stderr, "virtual clock: destroyed while %zu of its threads still run\n",
                     m_state->participants.size());
        std::abort();
    }
}

Micros VirtualClock::now()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->now;
}

std::shared_ptr<Clock::ThreadToken> VirtualClock::enterThread(std::string name)
{
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    auto p = std::make_unique<Participant>();
    p->number = s.entered++;
    p->name = name.empty() ? "task " + std::to_string(p->number) : std::move(name);
    p->since = State::RealTime::now();
    Participant* raw = p.get();
    s.participants.push_back(std::move(p));
    return std::make_shared<VirtualToken>(m_state, raw);
}

void VirtualClock::adoptThread(std::shared_ptr<ThreadToken> token)
{
    if (!token)
        return;
    Participant& self = *static_cast<VirtualToken*>(token.get())->participant();
    t_participations.push_back(std::move(token));
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    if (s.seed) {
        // A new thread runs once the seed gives it its turn (the first one takes a free turn).
        if (s.turn == nullptr)
            s.turn = &self;
        while (s.turn != &self)
            s.Sleep(self, lock);
    }
    self.phase = Participant::Phase::Running;
    self.since = State::RealTime::now();
}

bool VirtualClock::blockUntil(Micros deadline, const std::function<bool()>& ready)
{
    return Block(deadline, ready, nullptr);
}

bool VirtualClock::blockUntil(Micros deadline, const std::function<bool()>& ready, WaitPoint& point)
{
    return Block(deadline, ready, &point);
}

bool VirtualClock::Block(Micros deadline, const std::function<bool()>& ready, const WaitPoint* point)
{
    // Time may only move when the clock knows every thread that could still act; a thread it does
    // not know could be busy, so its wait is a mistake in how the thread was made.
    Participant* me = ParticipantOf(m_state);
    if (!me)
        Fatal("a thread not started as a platform::Task waits on it");
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    me->phase = Participant::Phase::Waiting;
    me->deadline = deadline;
    me->ready = &ready;
    me->point = point;
    // The wait's answer once its condition holds or its deadline has come; nothing before.
    const auto settled = [&]() -> std::optional<bool> {
        if (ready())
            return true;
        if (s.now >= deadline)
            return false;
        return std::nullopt;
    };
    bool result;
    if (s.seed) {
        if (s.turn == me || s.turn == nullptr)
            s.PassTurn();
        for (;;) {
            if (s.turn == me) {
                if (const std::optional<bool> answer = settled()) {
                    result = *answer;
                    break;
                }
                s.PassTurn();  // its condition changed back under it: draw again
                continue;
            }
            s.Sleep(*me, lock);
        }
    } else {
        for (;;) {
            if (const std::optional<bool> answer = settled()) {
                result = *answer;
                break;
            }
            s.AdvanceIfIdle();
            if (s.now >= deadline || ready())
                continue;
            s.Sleep(*me, lock);
        }
    }
    me->phase = Participant::Phase::Running;
    me->ready = nullptr;
    me->point = nullptr;
    me->since = State::RealTime::now();
    return result;
}

void VirtualClock::notify()
{
    // Seeded, the notifying thread has the turn and the next turn looks at every condition anew.
    if (!m_state->seed) {
        std::lock_guard lock(m_state->mutex);
        m_state->WakeWaitersOn(nullptr);
    }
}

void VirtualClock::notify(WaitPoint& point)
{
    if (!m_state->seed) {
        std::lock_guard lock(m_state->mutex);
        m_state->WakeWaitersOn(&point);
    }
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
    if (!m_state->seed)
        m_state->WakeAll();
}

void VirtualClock::nameThisThread(std::string name)
{
    Participant* me = ParticipantOf(m_state);
    std::lock_guard lock(m_state->mutex);
    if (me)
        me->name = std::move(name);
}

void VirtualClock::setHorizon(Micros span)
{
    std::lock_guard lock(m_state->mutex);
    m_state->horizon = span;
}

void VirtualClock::setFrozenLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(m_state->mutex);
    m_state->frozenLimit = std::max(limit, std::chrono::milliseconds(1));
    m_state->WakeAll();  // waiters look again at the new limit's pace
}

ClockSeed VirtualClock::seed() const { return m_state->seed; }

std::string VirtualClock::describeSeed() const { return DescribeSeed(m_state->seed); }

std::string VirtualClock::LastSeedDescription()
{
    std::lock_guard lock(g_lastSeedMutex);
    return g_lastSeed;
}

uint64_t VirtualClock::ClocksMade() { return g_clocksMade.load(); }

ScopedVirtualClock::ScopedVirtualClock(Micros start, ClockSeed seed) : m_clock(start, seed), m_previous(&clock())
{
    m_clock.adoptThread(m_clock.enterThread("host"));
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
