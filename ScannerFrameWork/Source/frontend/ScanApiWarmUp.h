// The lamp's warm-up before a scan: the ticks still to wait, and whether a warm-up already ran to
// its end in this process (the shorter Add-On FastWarmUpTime applies from then on).
#pragma once

#include <atomic>
#include <cstdint>

// Set when a scan start's warm-up wait ran to its end on a model whose LampWarm is above 0; stays
// set for the life of the process.
extern std::atomic<bool> g_PreWarmUp;

namespace warm_up {

// Ticks per second, and the whole warm-up when the settings give none (30 s).
inline constexpr int64_t kTicksPerSecond = 60;
inline constexpr int32_t kDefaultTicks = 1800;

// The whole warm-up in ticks: the Add-On FastWarmUpTime seconds once a warm-up has run to its end
// (preWarmedUp) and the settings give it, else the Add-On WarmUpTime seconds when given, else
// kDefaultTicks. Seconds below 0 count as 0; a time past the int range is held at its top.
int32_t TotalTicks(bool given, int seconds, bool preWarmedUp, bool fastGiven, int fastSeconds);

// What is left of total for a lamp that came on at startTick (0: no start recorded, the whole
// time), at tick now: the whole time for a start ahead of now (the ticks compared as a signed
// 32-bit difference, so a wrapped tick count is still behind), else total less the ticks since,
// 0 once they reach it.
int32_t TicksLeft(int32_t total, uint32_t startTick, uint32_t now);

}  // namespace warm_up
