/*
 * Turns two environment variables into a process-wide virtual clock. The seed text is parsed
 * before anything is built, so a value that does not parse leaves the real clock in place. A
 * successful install ends with an info message that describes the seed.
 */
#include "ClockEnvironment.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "Log.h"

namespace platform {

bool ParseClockSeed(const char* text, ClockSeed& seed)
{
    if (!text || !*text) {
        seed = kDefaultClockSeed;
        return true;
    }
    if (std::string_view(text) == "free") {
        // An absent seed stands for "free", as distinct from the default seed that empty text
        // gets.
        seed = std::nullopt;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    // strtoull takes a minus sign and wraps, so "-1" would read as 2^64-1 without the test on the
    // first character. Overflow shows only in errno, hence the reset before the call.
    if (*end != '\0' || errno != 0 || *text == '-')
        return false;
    seed = static_cast<uint64_t>(value);
    return true;
}

bool InstallClockFromEnvironment()
{
    const char* text = std::getenv("QUENLOR_VIRTUAL_CLOCK");
    if (!text || !*text || std::string_view(text) == "0")
        return false;
    if (std::string_view(text) != "1") {
        std::fprintf(stderr, "quenlor: QUENLOR_VIRTUAL_CLOCK=%s is neither 0 nor 1; the real clock is used\n", text);
        return false;
    }
    const char* seedText = std::getenv("QUENLOR_CLOCK_SEED");
    ClockSeed seed;
    if (!ParseClockSeed(seedText, seed)) {
        std::fprintf(stderr,
                     "quenlor: QUENLOR_CLOCK_SEED=%s is neither a number nor \"free\"; the real clock is used "
                     "(QUENLOR_VIRTUAL_CLOCK=1)\n",
                     seedText);
        return false;
    }
    // Lives as long as the process: the loading thread and the driver's tasks may still wait on it
    // while the process ends, after every static object is gone. Never installed twice.
    static std::atomic<bool> installed{false};
    // exchange hands back the earlier value, so just the first call to get here builds a clock.
    if (installed.exchange(true))
        return true;
    auto* virtualClock = new VirtualClock(VirtualClock::kDefaultStart, seed);
    virtualClock->adoptThread(virtualClock->enterThread("host"));
    installClock(virtualClock);
    Log(kLogInfo, "clock: virtual (QUENLOR_VIRTUAL_CLOCK=1), %s", virtualClock->describeSeed().c_str());
    return true;
}

}  // namespace platform
