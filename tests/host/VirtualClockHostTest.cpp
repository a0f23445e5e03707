// A model library on the virtual clock, asked for by the environment of the host that loads it:
// the lamp's warm-up of a scan start (Ardo's 30 s) passes in virtual time, the loading thread and
// the driver's button task taking part, and the same seed gives the same run twice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ChildHost.h"
#include "HostRecords.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the progress callback heard, in the child.
struct Heard {
    std::vector<std::pair<int, int>> calls;
    Clock::time_point firstWarmUp, lastWarmUp;
    int events = 0;
};
Heard g_heard;

int OnProgress(int code, int value)
{
    g_heard.calls.emplace_back(code, value);
    if (code == 1) {
        const Clock::time_point now = Clock::now();
        if (g_heard.lastWarmUp == Clock::time_point{})
            g_heard.firstWarmUp = now;
        g_heard.lastWarmUp = now;
    }
    return 0;
}

int OnEvent(int, int, void*)
{
    ++g_heard.events;
    return 0;
}

// Registers with an event callback (its button task runs beside the host), starts a film scan
// for the position only (the whole warm-up, then the origin), stops and unregisters. The text:
// the answers, the progress calls, and the real milliseconds between the first and the last
// call of the warm-up.
std::string WarmUpRun(void* const* slots)
{
    const host::Table api(slots);
    std::string text;
    char line[96];
    const int registered = api.Register();
    const int callback = api.EventCallback(&OnEvent, nullptr, true);
    host::ScanProperty film = {};
    film.source = 2;  // negative film
    film.mode = 1;
    film.bitsPerChannel = 8;
    film.xDpi = film.yDpi = 150;
    film.left = film.top = 0.1;
    film.width = film.height = 0.2;
    film.unit = 1;
    host::StartScan start = {};
    start.property = &film;
    start.flags = 2 << 13;
    start.positionOnly = 1;
    start.progress = &OnProgress;
    const int started = api.StartScan(&start);
    const int stopped = api.StopScan();
    const int unregistered = api.Unregister();
    std::snprintf(line, sizeof line, "register %d callback %d start %d stop %d unregister %d\n", registered,
                  callback, started, stopped, unregistered);
    text += line;
    for (const auto& [code, value] : g_heard.calls)
        text += std::to_string(code) + ":" + std::to_string(value) + " ";
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(g_heard.lastWarmUp - g_heard.firstWarmUp).count();
    text += "\nreal " + std::to_string(realMs) + "\n";
    return text;
}

struct WarmUp {
    std::string answers;
    std::vector<int> ticksLeft;  // of the warm-up calls, in order
    long realMs = -1;
};

WarmUp Parse(const std::string& text)
{
    WarmUp w;
    const size_t first = text.find('\n');
    w.answers = text.substr(0, first);
    const size_t real = text.find("\nreal ");
    std::string calls = text.substr(first + 1, real == std::string::npos ? std::string::npos : real - first - 1);
    for (size_t p = 0; p < calls.size();) {
        const size_t end = calls.find(' ', p);
        const std::string call = calls.substr(p, end - p);
        if (call.rfind("1:", 0) == 0)
            w.ticksLeft.push_back(std::stoi(call.substr(2)));
        p = end == std::string::npos ? calls.size() : end + 1;
    }
    if (real != std::string::npos)
        w.realMs = std::stol(text.substr(real + 6));
    return w;
}

const host::Environment kVirtual = {{"QUENLOR_SIMULATOR", "1"}, {"QUENLOR_VIRTUAL_CLOCK", "1"}};

// Position only answers -89 once the origin is found; every warm-up pass of 100 ms of the 30 s is
// heard, and the span that holds 29 s and more of ticks passes in less than half its time.
TEST(HostVirtualClock, WarmUpPassesInVirtualTime)
{
    const host::ChildRun run = host::RunInChild("QuenlorArdo", kVirtual, &WarmUpRun);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const WarmUp w = Parse(run.output);
    EXPECT_EQ(w.answers, "register 0 callback 0 start -89 stop 0 unregister 0") << run.errors;
    ASSERT_GE(w.ticksLeft.size(), 250u) << run.output;
    EXPECT_GE(w.ticksLeft.front(), 29 * 60);
    EXPECT_LE(w.ticksLeft.back(), 6);
    const double virtualMs = (w.ticksLeft.front() - w.ticksLeft.back()) * 1000.0 / 60;
    EXPECT_LT(static_cast<double>(w.realMs), virtualMs / 2) << "real ms for " << virtualMs << " virtual ms";
}

// Two processes with one seed: the same answers and the same ticks at every call.
TEST(HostVirtualClock, SameSeedSameRun)
{
    host::Environment env = kVirtual;
    env.emplace_back("QUENLOR_CLOCK_SEED", "7");
    const host::ChildRun a = host::RunInChild("QuenlorArdo", env, &WarmUpRun);
    const host::ChildRun b = host::RunInChild("QuenlorArdo", env, &WarmUpRun);
    ASSERT_EQ(a.exitCode, 0) << a.errors;
    ASSERT_EQ(b.exitCode, 0) << b.errors;
    const WarmUp wa = Parse(a.output);
    const WarmUp wb = Parse(b.output);
    EXPECT_EQ(wa.answers, wb.answers);
    EXPECT_FALSE(wa.ticksLeft.empty());
    EXPECT_EQ(wa.ticksLeft, wb.ticksLeft);
}

// A value the library cannot take: a message naming the variable while it loads, and the real
// clock (not waited for here).
TEST(HostVirtualClock, MalformedValuesAreNamed)
{
    const struct {
        host::Environment env;
        const char* message;
    } cases[] = {
        {{{"QUENLOR_VIRTUAL_CLOCK", "yes"}}, "QUENLOR_VIRTUAL_CLOCK=yes is neither 0 nor 1"},
        {{{"QUENLOR_VIRTUAL_CLOCK", "1"}, {"QUENLOR_CLOCK_SEED", "7x"}}, "QUENLOR_CLOCK_SEED=7x is neither"},
        {{{"QUENLOR_VIRTUAL_CLOCK", "0"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.back().second);
        const host::ChildRun run = host::RunInChild("QuenlorArdo", c.env, [](void* const*) { return std::string(); });
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        if (c.message)
            EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        else
            EXPECT_EQ(run.errors, "");
    }
}

}  // namespace
