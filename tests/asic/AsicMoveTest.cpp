// Carriage and feeder moves: the split of a distance into the chip's fast-move fields, what a
// move puts on the wire and leaves in the register image, the position it keeps, the waits on
// the virtual clock and the sensors. The chip's status registers are set by the test where a
// state is needed that the device would not reach by itself (a motor that never stops).
#include "SimulatedAsic.h"
#include "asic/AsicMove.h"
#include "controller/SimChip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace asic_move;
using Lines = std::vector<std::string>;

// ---- Arithmetic --------------------------------------------------------------------------------

TEST(MoveMath, SplitOfADistance)
{
    struct Case {
        const char* name;
        int64_t steps;
        SplitRule rule;
        Split split;
    };
    const Case cases[] = {
        {"GL843, 1200 steps", 1200, CarriageRule(Range::GL843, 0), {255, 690}},
        {"GL841, 1200 steps", 1200, CarriageRule(Range::GL841, 0), {255, 180}},
        {"GL646, 1200 steps", 1200, CarriageRule(Range::GL646, 0), {255, 690}},
        {"GL841, 8 steps: FEEDL may be 0", 8, CarriageRule(Range::GL841, 0), {2, 0}},
        {"GL843 STEPTIM 1, below the divisor", 3, CarriageRule(Range::GL843, 1), {1, 1}},
        {"GL846 STEPTIM 2, 8 steps", 8, CarriageRule(Range::GL846, 2), {1, 1}},  // 8 - 8 * 1 = 0
        {"GL843, exactly 255 pairs", 510, CarriageRule(Range::GL843, 0), {255, 1}},
        {"GL841, exactly 255 quads", 1020, CarriageRule(Range::GL841, 0), {255, 0}},
        {"eject", 100000, FeederRule(0, 128), {128, 99744}},
        {"eject all", 300000, FeederRule(0, 255), {255, 299490}},
        {"feed with a fixed count", 1000, FeederRule(1, 128, 50), {50, 800}},
        {"fixed count beyond the distance", 1000, FeederRule(0, 128, 600), {600, 1}},
        {"fixed count, below the divisor", 3, FeederRule(1, 128, 50), {1, 1}},
        {"beyond 32 bits", int64_t{1} << 33, FeederRule(0, 255), {255, INT32_MAX}},
    };
    for (const Case& c : cases) {
        const Split s = SplitDistance(c.steps, c.rule);
        EXPECT_EQ(s.fmovno, c.split.fmovno) << c.name;
        EXPECT_EQ(s.feedl, c.split.feedl) << c.name;
    }
}

TEST(MoveMath, LoadDistance)
{
    EXPECT_EQ(LoadDistance(1200, 0, 0, 0), 1200);
    EXPECT_EQ(LoadDistance(1200, 2, 0, 0), 3600);
    EXPECT_EQ(LoadDistance(1200, 2, 500, 0), 500);   // the feeder's own load distance
    EXPECT_EQ(LoadDistance(1200, 2, 500, 250), 250);  // the fast move of a feeder scan before it
}

// ---- On the simulated scanner -------------------------------------------------------------------

// A 600 units-per-inch carriage on a 1200-step motor at half steps for fast moves: 300 units are
// 1200 steps. Fast moves at a constant speed.
struct MoveBench : AsicBench {
    explicit MoveBench(uint16_t release, bool motorData = true) : AsicBench(release)
    {
        asic.SystemClock(48);
        asic.Setting(PropRow::UnitDpi, {600});
        asic.Setting(PropRow::MotorDpi, {1200, 600});
        asic.Setting(PropRow::PaperForwardControl, {0, 0, 0});
        asic._FSTPSEL(1, false);
        if (motorData)
            asic.MotorData({{"Slope", Speeds({2000, 2000})}}, {{"MOTORBACKRATIO", Text("100")}});
        else
            asic.MotorData({});
        asic.ClearAllLink(false);
    }

    int Reg(uint8_t r, int count = 1)
    {
        return dev->withChip([&](sim::SimChip& c) {
            int v = 0;
            for (int i = 0; i < count; ++i)
                v = (v << 8) | c.readRegister(static_cast<uint8_t>(r + i));
            return v;
        });
    }
    void Status(uint8_t r, uint8_t v)
    {
        dev->withChip([&](sim::SimChip& c) { c.pokeRegister(r, v); });
    }
    // The chip's fast-move distance: FMOVNO, FEEDL, backward.
    struct Moved {
        int fmovno, feedl;
        bool backward;
        friend bool operator==(const Moved&, const Moved&) = default;
    };
    Moved Distance(uint8_t fmovnoRegister = 0x6A)
    {
        return {Reg(fmovnoRegister), Reg(0x3D, 3), (Reg(0x02) & 0x04) != 0};
    }
    Lines Wire() { return dev->transcript().lines(); }
    // Index of the first line that starts with `head` and holds `part`; -1 when none.
    long Find(const std::string& head, const std::string& part = "")
    {
        const Lines wire = Wire();
        for (size_t i = 0; i < wire.size(); ++i)
            if (wire[i].rfind(head, 0) == 0 && wire[i].find(part) != std::string::npos)
                return static_cast<long>(i);
        return -1;
    }
    platform::Micros Now() { return platform::clock().now(); }
};

constexpr platform::Micros kTick = 1000000 / 60;

TEST(CarriageMove, RegisterListThenFastTableThenMove)
{
    struct Case {
        uint16_t release;
        std::string tableHeader;  // where the fast table goes first
        std::string lastTable;    // where it goes last
    };
    const Case cases[] = {
        {0x400, "W83 0000: 5B 58 5C 00", "W83 0000: 5B 58 5C 00"},
        {0x600, "W82 0001: 00 C0 00 10", "W82 0001: 00 00 01 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release);
        MoveBench bench(c.release);
        bench.asic._LPERIOD(3000, false);
        bench.asic._ACDCDIS(1, false);
        bench.asic._FEEDL(77, false);
        ASSERT_TRUE(bench.asic.MoveCarriage(300, false));
        EXPECT_EQ(bench.asic.Position(), 300);

        const MoveBench::Moved expected{255, 690, false};
        EXPECT_EQ(bench.Distance(), expected);
        EXPECT_EQ(bench.Reg(0x02) & 0x18, 0x18) << "motor power and fast feed";
        const long list = bench.Find("W83 0000:", "6A FF");
        const long table = bench.Find(c.tableHeader);
        const long last = bench.Find(c.lastTable);
        const Lines wire = bench.Wire();
        ASSERT_GE(list, 0);
        EXPECT_LT(list, table);
        EXPECT_LE(table, last);
        EXPECT_EQ(wire.back(), "W83 0000: 0F 01") << "MOVE ends it";

        // The image holds the saved fields again, pending; MTRREV forward.
        EXPECT_EQ(bench.asic._LPERIOD(false), 3000);
        EXPECT_EQ(bench.asic._ACDCDIS(false), 1);
        EXPECT_EQ(bench.asic._FEEDL(false), 77);
        EXPECT_EQ(bench.asic._MTRREV(false), 0);
    }
}

TEST(CarriageMove, DistanceAndPosition)
{
    struct Case {
        const char* name;
        uint16_t release;
        int from, units;
        bool clamp;
        int position;
        MoveBench::Moved moved;
    };
    const Case cases[] = {
        {"forward", 0x400, 0, 300, false, 300, {255, 690, false}},
        {"back past home, clamped", 0x400, 300, -500, true, 0, {255, 690, true}},
        {"back past home", 0x400, 300, -500, false, 0, {255, 1490, true}},
        {"GL841: steps of four", 0x300, 0, 300, false, 300, {255, 180, false}},
        {"GL841: 8 steps", 0x300, 10, 2, false, 12, {2, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveBench bench(c.release);
        bench.asic.Position(c.from);
        ASSERT_TRUE(bench.asic.MoveCarriage(c.units, c.clamp));
        EXPECT_EQ(bench.asic.Position(), c.position);
        EXPECT_EQ(bench.Distance(), c.moved);
    }
}

TEST(CarriageMove, GL646MovesAtAShortLinePeriod)
{
    MoveBench bench(0x150);
    bench.asic.SystemClock(96);
    bench.asic._LPERIOD(3000, false);
    ASSERT_TRUE(bench.asic.MoveCarriage(300, false));
    EXPECT_EQ(bench.Reg(0x38, 2), 100) << "sent for the move";
    EXPECT_EQ(bench.Reg(0x6B), 255);
    EXPECT_EQ(bench.Reg(0x3D, 3), 690);
    EXPECT_EQ(bench.asic._LPERIOD(false), 3000) << "restored in the image";
}

TEST(CarriageMove, MovesThatDoNotStart)
{
    {
        // 1 unit is half a step: nothing moves, the position still counts it.
        MoveBench bench(0x400);
        bench.asic.Setting(PropRow::UnitDpi, {1200});
        bench.asic.Setting(PropRow::MotorDpi, {600, 600});
        bench.asic._FSTPSEL(0, false);
        EXPECT_FALSE(bench.asic.MoveCarriage(1, false));
        EXPECT_EQ(bench.asic.Position(), 1);
        EXPECT_TRUE(bench.Wire().empty());
    }
    {
        // No fast-move table: MOVE is not written, the position stays, the fields are restored.
        MoveBench bench(0x400, false);
        bench.asic.Position(40);
        bench.asic._LPERIOD(3000, false);
        EXPECT_FALSE(bench.asic.MoveCarriage(300, false));
        EXPECT_EQ(bench.asic.Position(), 40);
        EXPECT_EQ(bench.Find("W83 0000: 0F 01"), -1);
        EXPECT_EQ(bench.asic._LPERIOD(false), 3000);
        EXPECT_EQ(bench.asic._MTRREV(false), 0);
    }
    {
        // The register list fails.
        MoveBench bench(0x600);
        bench.asic.Position(40);
        bench.dev->faults().add({.kind = sim::SimFaultKind::Fail, .command = 0x83});
        EXPECT_FALSE(bench.asic.MoveCarriage(-20, false));
        EXPECT_EQ(bench.asic.Position(), 40);
        EXPECT_EQ(bench.Find("W83 0000: 0F 01"), -1);
    }
    {
        // No unit resolution: no steps.
        MoveBench bench(0x400);
        bench.asic.Setting(PropRow::UnitDpi, {0});
        EXPECT_FALSE(bench.asic.MoveCarriage(300, false));
        EXPECT_TRUE(bench.Wire().empty());
    }
}

TEST(CarriageMove, HomingStartsOnlyFromAnIdleMotor)
{
    MoveBench bench(0x400);
    bench.asic.Position(900);
    EXPECT_TRUE(bench.asic.HomeCarriage()) << "the simulated carriage rests at home";
    EXPECT_EQ(bench.asic.Position(), 0);

    bench.Status(0x41, 0x00);  // away from home
    bench.Status(0x40, 0x02);  // motor moving
    bench.dev->transcript().clear();
    EXPECT_FALSE(bench.asic.HomeCarriage());
    EXPECT_EQ(bench.Find("W83 0000: 0F 01"), -1);

    bench.Status(0x40, 0x00);
    EXPECT_FALSE(bench.asic.HomeCarriage());
    // 13 inches back: 7800 units, 31200 steps.
    const MoveBench::Moved expected{255, 31200 - 510, true};
    EXPECT_EQ(bench.Distance(), expected);
    EXPECT_EQ(bench.Wire().back(), "W83 0000: 0F 01");
}

TEST(MoveWaits, TimeOutsPassInVirtualTime)
{
    MoveBench bench(0x400);
    bench.dev->transcript().setRecording(false);

    // Idle: no wait, and no pause after it.
    platform::Micros start = bench.Now();
    bench.asic.WaitMotorStop(600);
    bench.asic.WaitScanStop(600);
    bench.asic.WaitHomeStop(600);
    EXPECT_LT(bench.Now() - start, kTick);

    bench.Status(0x41, 0x01);  // the motor never stops, the carriage never at home
    start = bench.Now();
    bench.asic.WaitMotorStop(600);
    EXPECT_GE(bench.Now() - start, (600 - 1) * kTick);
    EXPECT_LT(bench.Now() - start, 602 * kTick);

    start = bench.Now();
    bench.asic.WaitHomeStop(300);
    EXPECT_GE(bench.Now() - start, (300 - 1) * kTick);
    EXPECT_LT(bench.Now() - start, 302 * kTick);

    // At home with the motor still moving: still waiting.
    bench.Status(0x41, 0x08);
    bench.Status(0x40, 0x02);
    start = bench.Now();
    bench.asic.WaitHomeStop(120);
    EXPECT_GE(bench.Now() - start, (120 - 1) * kTick);

    bench.Status(0x40, 0x01);  // data enabled
    start = bench.Now();
    bench.asic.WaitScanStop(100);
    EXPECT_GE(bench.Now() - start, (100 - 1) * kTick);
}

TEST(MoveWaits, GL646ScanStopIsAFixedWait)
{
    MoveBench bench(0x150);
    bench.dev->transcript().setRecording(false);
    const platform::Micros start = bench.Now();
    bench.asic.WaitScanStop(500);
    EXPECT_GE(bench.Now() - start, 10 * kTick + 10000);
    EXPECT_LT(bench.Now() - start, 12 * kTick + 10000);
}

TEST(MoveSensors, ReadFromTheDevice)
{
    struct Case {
        uint16_t release;
        uint8_t r40, r41;
        bool home, doc, adf, jam;
    };
    const Case cases[] = {
        {0x250, 0x00, 0x08, true, true, false, false},   // below 0x258 the home input reports a document
        {0x300, 0x00, 0x08, true, false, false, false},  // from 0x258 inverted
        {0x300, 0x00, 0x00, false, true, false, false},
        {0x400, 0x48, 0x00, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release);
        MoveBench bench(c.release);
        bench.Status(0x40, c.r40);
        bench.Status(0x41, c.r41);
        bench.asic.Position(500);
        EXPECT_EQ(bench.asic.IsHome(), c.home);
        EXPECT_EQ(bench.asic.Position(), c.home ? 0 : 500);
        EXPECT_EQ(bench.asic.DocSensor(), c.doc);
        EXPECT_EQ(bench.asic.AdfSensor(), c.adf);
        EXPECT_EQ(bench.asic.DocumentJam(), c.jam);
    }
}

// ---- Feeder ------------------------------------------------------------------------------------

TEST(FeederMove, FeedWithTheSettingsControls)
{
    MoveBench bench(0x400);
    bench.asic.Setting(PropRow::PaperForwardControl, {0x21, 50, 2});
    bench.asic._STEPTIM(3, false);
    EXPECT_TRUE(bench.asic.MoveAdf(-1000, false));
    const MoveBench::Moved expected{50, 1, true};  // FEEDL 800 sent, then 1 by the stop
    EXPECT_EQ(bench.Distance(), expected);
    EXPECT_GE(bench.Find("W83 0000:", "3D 00 3E 03 3F 20"), 0) << "FEEDL 800 in the register list";
    EXPECT_EQ(bench.Reg(0x9D) & 0x0C, 1 << 2) << "STEPTIM 1";
    EXPECT_EQ(bench.Wire().front(), "W83 0000: 80 21");
    EXPECT_EQ(bench.asic.GetRegs(0x80, 1), 0x21u) << "not restored";
    EXPECT_EQ(bench.asic._STEPTIM(false), 3) << "restored in the image";
    EXPECT_EQ(bench.asic._MTRREV(false), 0);
}

TEST(FeederMove, EjectWaitsForTheSensorWithinItsTime)
{
    {
        MoveBench bench(0x400);
        EXPECT_TRUE(bench.asic.AdfEjectPaper()) << "the paper path is clear already";
        EXPECT_EQ(bench.Find("W82"), -1) << "nothing written";
        EXPECT_EQ(bench.Find("W83 0000: 0F"), -1);
    }
    MoveBench bench(0x400);
    bench.dev->transcript().setRecording(false);
    bench.asic.Setting(PropRow::PaperForwardControl, {0x21, 0, 0});
    bench.asic.Setting(PropRow::EjectPaperDelayTime, {300});
    bench.asic.SetRegs(0x80, 0x05, 1);
    bench.Status(0x40, 0x00);  // paper at the path sensor, whatever moves
    const platform::Micros start = bench.Now();
    EXPECT_FALSE(bench.asic.AdfEjectPaper());
    EXPECT_GE(bench.Now() - start, (300 - 1) * kTick);
    EXPECT_LT(bench.Now() - start, 302 * kTick);
    EXPECT_EQ(bench.Reg(0x6A), 128);
    EXPECT_EQ(bench.Reg(0x3D, 3), 1) << "stopped";
    EXPECT_EQ(bench.Reg(0x02) & 0x10, 0x10) << "motor power on again";
    EXPECT_EQ(bench.Reg(0x80), 0x05) << "register 0x80 back";
}

TEST(FeederMove, FailedWritesSkipTheWaitButStillStop)
{
    MoveBench bench(0x600, false);  // no fast-move table
    bench.asic.Setting(PropRow::EjectPaperDelayTime, {3000});
    bench.asic._LPERIOD(4000, false);
    bench.Status(0x40, 0x00);  // paper at the path sensor
    const platform::Micros start = bench.Now();
    EXPECT_FALSE(bench.asic.AdfEjectPaper());
    EXPECT_LT(bench.Now() - start, 60 * kTick);
    EXPECT_EQ(bench.Find("W83 0000: 0F 01"), -1) << "not started";
    EXPECT_GE(bench.Find("W83 0000: 02 08"), 0) << "motor power off";
    EXPECT_EQ(bench.asic._LPERIOD(false), 4000);

    bench.dev->transcript().clear();
    EXPECT_FALSE(bench.asic.AdfLoadPaper(true)) << "the feed never started";
    EXPECT_FALSE(bench.asic.AdfEjectAllPaper());
    EXPECT_FALSE(bench.asic.MoveAdf(1000, false));
    EXPECT_LT(bench.Now() - start, 60 * kTick);
}

// A feeder move whose writes fail answers false, whichever write it is: the paper-forward value,
// the register list, MOVE or the stop; the stop is still tried after a failed start.
TEST(FeederMove, AFailedWriteReachesTheAnswer)
{
    using Op = bool (*)(TestAsic&);
    const std::pair<const char*, Op> ops[] = {
        {"MoveAdf", [](TestAsic& a) { return a.MoveAdf(1000, false); }},
        {"AdfLoadPaper", [](TestAsic& a) { return a.AdfLoadPaper(false); }},
        {"AdfEjectAllPaper", [](TestAsic& a) { return a.AdfEjectAllPaper(); }},
    };
    // Lines of the clean run that the fault strikes: the first that starts with the text, after
    // the line of the one before.
    const std::vector<std::vector<std::string>> writes = {
        {"W83 0000: 80 21"},                     // paper forward (MoveAdf only)
        {"W83 0000: 3D"},                        // the register list
        {"W83 0000: 0F 01"},                     // MOVE
        {"W83 0000: 0F 01", "W83 0000: 02 "},    // the stop's motor power, after MOVE
    };
    for (const auto& [name, op] : ops) {
        MoveBench clean(0x400);
        clean.asic.Setting(PropRow::PaperForwardControl, {0x21, 0, 0});
        clean.Status(0x40, 0x40);  // the paper path clear
        clean.Status(0x41, 0x00);  // the tray empty
        ASSERT_TRUE(op(clean.asic)) << name << " without a fault";
        const Lines wire = clean.Wire();
        for (const std::vector<std::string>& heads : writes) {
            // The control writes before the struck one.
            long at = -1;
            for (const std::string& head : heads) {
                long i = at + 1;
                while (i < static_cast<long>(wire.size()) && wire[size_t(i)].rfind(head, 0) != 0)
                    ++i;
                at = i < static_cast<long>(wire.size()) ? i : -2;
                if (at < 0)
                    break;
            }
            if (at < 0)
                continue;  // not a write of this move
            const int skip = static_cast<int>(
                std::count_if(wire.begin(), wire.begin() + at, [](const std::string& l) { return l.rfind("W", 0) == 0; }));
            SCOPED_TRACE(testing::Message() << name << ": " << wire[size_t(at)]);
            MoveBench bench(0x400);
            bench.asic.Setting(PropRow::PaperForwardControl, {0x21, 0, 0});
            bench.Status(0x40, 0x40);
            bench.Status(0x41, 0x00);
            bench.dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::Control, -1, -1, 0, skip});
            EXPECT_FALSE(op(bench.asic));
            EXPECT_EQ(bench.dev->faults().pending(), 0u) << "the fault struck";
            EXPECT_EQ(bench.Reg(0x02) & 0x10, 0x10) << "stopped, the motor power on again";
        }
    }
}

TEST(FeederMove, LoadFeedsWhileTheSensorIsSet)
{
    struct Case {
        uint16_t release;
        bool full;
        int ticks;
        int fmovno;
    };
    const Case cases[] = {
        {0x400, false, 1000, 150},   // 600 units, halved: 300 steps
        {0x400, true, 10000, 128},  // 600 steps: 300 above the cap
        {0x600, false, 1000, 128},  // 6 inches: 14400 steps, halved
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release << " full " << c.full);
        MoveBench bench(c.release);
        bench.dev->transcript().setRecording(false);
        bench.asic.Setting(PropRow::AdfStepSel, {0});
        bench.Status(0x40, 0x40);  // the paper path stays clear: no sheet arrives
        const platform::Micros start = bench.Now();
        EXPECT_TRUE(bench.asic.AdfLoadPaper(c.full));
        EXPECT_GE(bench.Now() - start, (c.ticks - 1) * kTick);
        EXPECT_LT(bench.Now() - start, (c.ticks + 20) * kTick) << "the wait, after the writes";
        EXPECT_EQ(bench.Reg(0x6A), c.fmovno);
    }
}

TEST(FeederMove, EjectAllEndsAtItsLimit)
{
    MoveBench bench(0x400);
    bench.dev->transcript().setRecording(false);
    bench.Status(0x41, 0x08);  // the document sensor's input never reports the tray empty
    const platform::Micros start = bench.Now();
    EXPECT_TRUE(bench.asic.AdfEjectAllPaper());
    EXPECT_GE(bench.Now() - start, (30000 - 1) * kTick);
    EXPECT_EQ(bench.Reg(0x6A), 255);
}

}  // namespace
