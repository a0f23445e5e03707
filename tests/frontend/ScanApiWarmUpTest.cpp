// The lamp's warm-up before a scan: the whole time from the settings (the fast time after a full
// warm-up) and the ticks left since the lamp's start, as arithmetic and on a simulated scanner.
#include <gtest/gtest.h>

#include <cstdint>

#include "ApiHost.h"
#include "Clock.h"
#include "TestModel.h"
#include "asic/Asic.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"
#include "frontend/ScanApiWarmUp.h"

namespace {

using test_model::kArdo;

TEST(WarmUpTicks, Total)
{
    const struct {
        const char* name;
        bool given;
        int seconds;
        bool preWarmedUp, fastGiven;
        int fastSeconds;
        int32_t ticks;
    } cases[] = {
        {"no WarmUpTime", false, 99, false, false, 0, 1800},
        {"WarmUpTime 30", true, 30, false, false, 0, 1800},
        {"WarmUpTime 45", true, 45, false, false, 0, 2700},
        {"WarmUpTime 0", true, 0, false, false, 0, 0},
        {"negative seconds", true, -5, false, false, 0, 0},
        {"past the int range", true, 1 << 30, false, false, 0, INT32_MAX},
        {"fast time after a full warm-up", true, 45, true, true, 10, 600},
        {"fast time without WarmUpTime", false, 0, true, true, 5, 300},
        {"fast time before a full warm-up", true, 45, false, true, 10, 2700},
        {"no fast time given", true, 45, true, false, 10, 2700},
    };
    for (const auto& c : cases)
        EXPECT_EQ(warm_up::TotalTicks(c.given, c.seconds, c.preWarmedUp, c.fastGiven, c.fastSeconds), c.ticks)
            << c.name;
}

TEST(WarmUpTicks, Left)
{
    const struct {
        const char* name;
        int32_t total;
        uint32_t start, now;
        int32_t left;
    } cases[] = {
        {"no start tick", 1800, 0, 5000, 1800},
        {"on 10 s", 1800, 4400, 5000, 1200},
        {"on one tick short", 1800, 3201, 5000, 1},
        {"on exactly the time", 1800, 3200, 5000, 0},
        {"on for days", 1800, 1, 60u * 3600 * 24 * 5, 0},
        {"start ahead", 1800, 5600, 5000, 1800},
        {"tick count wrapped", 1800, 0xFFFFFF00u, 0x100, 1800 - 0x200},
        {"no warm-up", 0, 4400, 5000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(warm_up::TicksLeft(c.total, c.start, c.now), c.left) << c.name;
}

// Waits into the first millisecond of the next tick, so that what follows stays within one tick.
void ToTickStart()
{
    const platform::Micros now = platform::clock().now();
    const uint64_t tick = now * 60 / 1000000;
    const platform::Micros next = ((tick + 1) * 1000000 + 59) / 60;
    platform::SleepMs(static_cast<uint32_t>((next - now + 999) / 1000));
}

// Ardo (film only, WarmUpTime 30, FastWarmUpTime 5) with the transparency lamp its registration
// lit: the ticks left follow that lamp's start on the virtual clock.
TEST(WarmUpTicks, OnTheVirtualClock)
{
    ApiHost host(kArdo.model);
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(kArdo.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    ASSERT_NE(api, nullptr);
    const bool preWarmUp = g_PreWarmUp.load();

    const struct {
        const char* name;
        bool preWarmedUp;
        int64_t started;  // ticks before now; 0: no start recorded
        int left;
    } cases[] = {
        {"no start tick", false, 0, 1800},
        {"on 10 s", false, 600, 1200},
        {"on 30 s", false, 1800, 0},
        {"start ahead", false, -600, 1800},
        {"after a full warm-up: the fast time", true, 100, 200},
        {"after a full warm-up, on 10 s", true, 600, 0},
        {"after a full warm-up, no start tick", true, 0, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_PreWarmUp = c.preWarmedUp;
        ToTickStart();
        const int start = c.started == 0 ? 0 : static_cast<int>(platform::TickCount() - c.started);
        g_iLampStartTicks = start;
        api->m_nLampTick = 12345;
        EXPECT_EQ(api->GetWarmupTick(), c.left);
        EXPECT_EQ(api->m_nLampTick.load(), start);
    }
    g_PreWarmUp = preWarmUp;
}

}  // namespace
