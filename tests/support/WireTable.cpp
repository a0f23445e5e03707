/*
 * Runs each table row on a bench of its own, then compares the operation's answer and the
 * transcript with the row's.
 */
#include "WireTable.h"

std::string WireCaseName(const testing::TestParamInfo<WireCase>& info) { return info.param.name; }

void RunWireCase(const WireCase& c, const WireTable& table)
{
    auto setup = [&](sim::SimConfig& config) {
        if (table.device)
            table.device(config);
        if (c.device)
            c.device(config);
    };
    UsbBench bench(c.release, setup, c.highSpeed.value_or(table.highSpeed));
    // A failed ASSERT returns here, before the operation runs on an unopened device.
    ASSERT_TRUE(bench.opened);
    ASSERT_EQ(bench.io.Bcd(), c.release);
    EXPECT_EQ(c.op(bench.io, *bench.dev), c.result);
    EXPECT_EQ(bench.dev->transcript().lines(), c.wire);
}
