// The lamp's warm-up before a scan.
#include "frontend/ScanApiWarmUp.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "Clock.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiArithmetic.h"

// Works out how long a scan start still has to wait for the lamp: GetWarmupTick gathers the
// settings, this flag and the lamp's start tick, TotalTicks picks the whole time, and TicksLeft
// takes off what has passed.
std::atomic<bool> g_PreWarmUp{false};

namespace warm_up {

namespace {

int32_t Ticks(int seconds)
{
    // Multiplied in 64 bits because 35791395 seconds already gives 2147483700 ticks, past the
    // int32_t top that the next line holds it to.
    const int64_t ticks = int64_t{std::max(seconds, 0)} * kTicksPerSecond;
    return static_cast<int32_t>(std::min<int64_t>(ticks, std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t TotalTicks(bool given, int seconds, bool preWarmedUp, bool fastGiven, int fastSeconds)
{
    if (preWarmedUp && fastGiven)
        return Ticks(fastSeconds);
    return given ? Ticks(seconds) : kDefaultTicks;
}

int32_t TicksLeft(int32_t total, uint32_t startTick, uint32_t now)
{
    const std::optional<int64_t> elapsed = lamp_times::TicksOn(startTick, now);
    if (!elapsed)
        return total;
    // With a total of 1800, 600 elapsed ticks leave 1200, and 1800 or more leave 0.
    return *elapsed < total ? static_cast<int32_t>(total - *elapsed) : 0;
}

}  // namespace warm_up

int CScanApi::GetWarmupTick()
{
    const int start = LampTick();
    m_nLampTick = start;
    int seconds = 0;
    int fastSeconds = 0;
    const bool given = ReadAddOn("WarmUpTime", &seconds, 1);
    const bool preWarmedUp = g_PreWarmUp.load();
    const bool fastGiven = preWarmedUp && ReadAddOn("FastWarmUpTime", &fastSeconds, 1);
    return warm_up::TicksLeft(warm_up::TotalTicks(given, seconds, preWarmedUp, fastGiven, fastSeconds),
                              static_cast<uint32_t>(start), platform::TickCount());
}
