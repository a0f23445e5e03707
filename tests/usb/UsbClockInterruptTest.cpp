// The clocks on the USB side of the controller and the interrupt status: what is sent for each
// generation, what the simulated chip then runs at, and how events are polled.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Clock.h"
#include "SimulatedUsb.h"

namespace {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Clocks

struct ClockCase {
    // Becomes the end of the test's name through the generator at the instantiation, so it must be
    // unique in the table and hold only letters, digits and underscores.
    const char* name;
    uint16_t release;
    std::function<bool(TestUsb&)> op;
    // Compared whole with the transcript, so an extra, missing or reordered transfer fails the
    // case; an empty list demands that nothing was sent.
    Lines wire;
    bool result;
    int recorded;      // SysClock() afterwards
    int chipSystem;    // what the simulated chip runs at afterwards (0: not set)
    // Rows for the system clock leave this out and so also check that their request did not touch
    // the bus clock.
    int chipBus = 0;
};

std::ostream& operator<<(std::ostream& os, const ClockCase& c) { return os << c.name; }

// The byte for one frequency depends on the release: 48 is sent as B4 on 0x400 but as 0D on 0x600.
// Result, record and traffic are separate outcomes. On 0x200 a request for 48 succeeds and is
// recorded with nothing sent; 33 on 0x400 fails and sends nothing, yet is still recorded; 0 and
// -48 fail and leave the record alone.
const ClockCase kClockCases[] = {
    {"System48On400", 0x400, [](TestUsb& io) { return io.SysClock(48); }, {"W8C 0010: B4"}, true, 48, 48},
    {"System48On600", 0x600, [](TestUsb& io) { return io.SysClock(48); }, {"W8C 0010: 0D"}, true, 48, 48},
    {"System48On200NotProgrammed", 0x200, [](TestUsb& io) { return io.SysClock(48); }, {}, true, 48, 0},
    {"System12On300", 0x300, [](TestUsb& io) { return io.SysClock(12); }, {"W8C 0010: 84"}, true, 12, 12},
    {"System24On500", 0x500, [](TestUsb& io) { return io.SysClock(24); }, {"W8C 0010: 94"}, true, 24, 24},
    {"System30On400", 0x400, [](TestUsb& io) { return io.SysClock(30); }, {"W8C 0010: A4"}, true, 30, 30},
    {"System40On500", 0x500, [](TestUsb& io) { return io.SysClock(40); }, {"W8C 0010: D4"}, true, 40, 40},
    {"System60On500", 0x500, [](TestUsb& io) { return io.SysClock(60); }, {"W8C 0010: C4"}, true, 60, 60},
    {"System24On602", 0x602, [](TestUsb& io) { return io.SysClock(24); }, {"W8C 0010: 0A"}, true, 24, 24},
    {"System60On602", 0x602, [](TestUsb& io) { return io.SysClock(60); }, {"W8C 0010: 0E"}, true, 60, 60},
    {"System12NotOn600ButRecorded", 0x600, [](TestUsb& io) { return io.SysClock(12); }, {}, false, 12, 0},
    {"UnknownClockRecorded", 0x400, [](TestUsb& io) { return io.SysClock(33); }, {}, false, 33, 0},
    {"ZeroNeverRecorded", 0x400, [](TestUsb& io) { return io.SysClock(0); }, {}, false, 30, 0},
    {"NegativeNeverRecorded", 0x200, [](TestUsb& io) { return io.SysClock(-48); }, {}, false, 30, 0},
    {"Bus60On602", 0x602, [](TestUsb& io) { return io.AhbClock(60, true); }, {"W8C 0013: 0E"}, true, 30, 0, 60},
    {"Bus30On600", 0x600, [](TestUsb& io) { return io.AhbClock(30, false); }, {"W8C 0013: 0B"}, true, 30, 0, 30},
    {"Bus12NotOn600", 0x600, [](TestUsb& io) { return io.AhbClock(12, false); }, {}, false, 30, 0, 0},
    {"NoBusClockBelow600", 0x500, [](TestUsb& io) { return io.AhbClock(60, false); }, {}, true, 30, 0, 0},
};

class UsbClocks : public testing::TestWithParam<ClockCase> {};

TEST_P(UsbClocks, PerGeneration)
{
    const ClockCase& c = GetParam();
    UsbBench bench(c.release);
    ASSERT_TRUE(bench.opened);
    // The record reads 30 before any request. Rows that expect 30 afterwards rely on this: it
    // shows that a refused zero or a bus clock request left the record as it was.
    EXPECT_EQ(bench.io.SysClock(), 30);
    EXPECT_EQ(c.op(bench.io), c.result);
    EXPECT_EQ(bench.dev->transcript().lines(), c.wire);
    EXPECT_EQ(bench.io.SysClock(), c.recorded);
    // The chip works out its own clocks from what it received, so this checks the meaning of the
    // byte and not just its value. For UnknownClockRecorded the two sides differ on purpose: the
    // record says 33 while the chip still reports 0.
    bench.dev->withChip([&](sim::SimChip& chip) {
        EXPECT_EQ(chip.systemClockMhz(), c.chipSystem);
        EXPECT_EQ(chip.ahbClockMhz(), c.chipBus);
    });
}

INSTANTIATE_TEST_SUITE_P(Generations, UsbClocks, testing::ValuesIn(kClockCases),
                         [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Interrupt status

struct InterruptCase {
    const char* name;
    uint16_t release;
    std::vector<uint8_t> events;  // queued on the chip first
    int ms;
    Lines wire;
    // Also gives the expected return value: the poll must return true exactly when this is not 0.
    uint8_t v;
    bool sleeps;  // for ms
};

std::ostream& operator<<(std::ostream& os, const InterruptCase& c) { return os << c.name; }

// The rows for 0x301 and 0x302 mark the boundary: with the same event 0x19 queued, 0x301 sends no
// request and reports 0, while 0x302 reads one byte at index 0x21 and gets the event.
const InterruptCase kInterruptCases[] = {
    {"NoStatusOn301", 0x301, {0x19}, 100, {}, 0, false},
    {"NoStatusOn200", 0x200, {0x19}, 100, {}, 0, false},
    {"NoEventOn302Sleeps", 0x302, {}, 100, {"R8E 0021 #1: 00"}, 0, true},
    {"EventOn302", 0x302, {0x19}, 100, {"R8E 0021 #1: 19"}, 0x19, false},
    {"EventOn306", 0x306, {0x02}, 10, {"R8E 0021 #1: 02"}, 0x02, false},
    {"NoEventOn400ShortSleep", 0x400, {}, 10, {"R8E 0021 #1: 00"}, 0, true},
    {"EventOn500", 0x500, {0x81}, 100, {"R8E 0021 #1: 81"}, 0x81, false},
    {"OldestEventFirstOn602", 0x602, {0x07, 0x08}, 100, {"R8E 0021 #1: 07"}, 0x07, false},
    {"LegacyPollDoesNotSleep", 0x600, {}, 0, {"R8E 0021 #1: 00"}, 0, false},
};

class UsbInterrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(UsbInterrupt, Poll)
{
    const InterruptCase& c = GetParam();
    UsbBench bench(c.release);
    ASSERT_TRUE(bench.opened);
    bench.dev->withChip([&](sim::SimChip& chip) {
        for (uint8_t e : c.events)
            chip.raiseInterrupt(e);
    });
    // No row expects 0xEE, so the later comparison proves that the poll writes its output in every
    // case, also when there is no event or the release has no status to read.
    uint8_t v = 0xEE;
    const platform::Micros start = platform::clock().now();
    EXPECT_EQ(bench.io.Interrupt(v, c.ms), c.v != 0);
    const platform::Micros took = platform::clock().now() - start;
    EXPECT_EQ(v, c.v);
    EXPECT_EQ(bench.dev->transcript().lines(), c.wire);
    // The clock counts microseconds, so a row with 100 ms must take at least 100000 of them. A
    // poll that finds an event, or has no status to read, must return in under 1000, whatever wait
    // was asked for.
    if (c.sleeps)
        EXPECT_GE(took, static_cast<platform::Micros>(c.ms) * 1000) << "slept";
    else
        EXPECT_LT(took, 1000u) << "did not sleep";
}

INSTANTIATE_TEST_SUITE_P(Generations, UsbInterrupt, testing::ValuesIn(kInterruptCases),
                         [](const testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

// Events come one per poll in the order raised; a read that fails is no event, not the last one
// again.
TEST(UsbInterruptSequence, QueueOrderAndFailedReads)
{
    UsbBench bench(0x400);
    ASSERT_TRUE(bench.opened);
    bench.dev->withChip([](sim::SimChip& chip) {
        chip.raiseInterrupt(0x19);
        chip.raiseInterrupt(0x1A);
    });
    uint8_t v = 0;
    EXPECT_TRUE(bench.io.Interrupt(v, 100));
    EXPECT_EQ(v, 0x19);
    // Matches the status read that the poll makes (8E at index 21 in the transcript) and fails it
    // once. The poll after it succeeds with 0x1A, so the failed read did not take the event from
    // the queue.
    bench.dev->faults().add({.kind = sim::SimFaultKind::Fail, .command = 0x8E, .index = 0x21});
    EXPECT_FALSE(bench.io.Interrupt(v, 100));
    // The variable still held 0x19 from the first poll; without clearing it on failure, a caller
    // that looks at the value alone would handle that event twice.
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(bench.io.Interrupt(v, 100));
    EXPECT_EQ(v, 0x1A);
    EXPECT_FALSE(bench.io.Interrupt(v, 100));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(bench.io.CloseAdfInterrupt());
}

}  // namespace
