// The motor tables: where each chip takes them, how they are built from the settings' motor data,
// fitted to the line period, and what their writes put on the wire of the simulated scanner.
#include "SimulatedAsic.h"
#include "asic/AsicMotor.h"
#include "shell/SimTranscript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace asic_motor;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Plan = std::vector<TableWrite>;

// Copies the plan's range into a vector, so that a case compares the number, order and length of
// its writes in one EXPECT_EQ.
Plan Writes(const TablePlan& plan) { return Plan(plan.begin(), plan.end()); }

// ---- Arithmetic --------------------------------------------------------------------------------

TEST(MotorTableMath, WritesPerGeneration)
{
    struct Case {
        const char* name;
        TablePlan plan;
        Plan writes;
    };
    // Each pair is a table number and its count of entries. On the GL843 and GL846 tables 1 and 2
    // take 256 << STEPTIM entries (1024 at STEPTIM 2, 512 at 1), while table 3 stays at 256.
    const Case cases[] = {
        {"scan GL646", ScanTableWrites(Range::GL646, 2), {{1, 256}}},
        {"scan GL841", ScanTableWrites(Range::GL841, 2), {{1, 512}, {2, 512}, {3, 512}}},
        {"scan GL843 STEPTIM 2", ScanTableWrites(Range::GL843, 2), {{1, 1024}, {2, 1024}, {3, 256}}},
        {"scan GL846 STEPTIM 1", ScanTableWrites(Range::GL846, 1), {{1, 512}, {2, 512}, {3, 256}}},
        {"fast GL646", FastTableWrites(Range::GL646, 100), {{2, 100}}},
        {"fast GL841", FastTableWrites(Range::GL841, 100), {{4, 100}}},
        {"fast GL843", FastTableWrites(Range::GL843, 100), {{4, 100}}},
        {"fast GL846", FastTableWrites(Range::GL846, 100), {{4, 100}, {5, 100}}},
        {"static GL646", StaticTableWrites(Range::GL646, 30), {{1, 30}}},
        {"static GL843", StaticTableWrites(Range::GL843, 30), {{1, 30}, {2, 30}, {3, 30}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Writes(c.plan), c.writes) << c.name;
}

TEST(MotorTableMath, LengthsAndSlots)
{
    // From the GL843 the length is 256 << STEPTIM, here 256 << 2 = 1024, and the 512 passed in
    // plays no part. The older ranges return that argument and ignore STEPTIM.
    EXPECT_EQ(CurveLength(Range::GL843, 2, 512), 1024);
    EXPECT_EQ(CurveLength(Range::GL846, 3, 512), kMaxEntries);
    // 256 << 7 = 32768 entries. The length is returned as it is, not capped, so whoever fills a
    // table has to compare it with kMaxEntries first.
    EXPECT_GT(CurveLength(Range::GL846, 7, 512), kMaxEntries);  // refused by the builder
    EXPECT_EQ(CurveLength(Range::GL841, 3, 512), 512);
    EXPECT_EQ(CurveLength(Range::GL646, 0, 256), 256);
    // A slot holds the chip's longest table and no more.
    EXPECT_EQ(SlotBytes(Range::GL646), 2 * 256);
    EXPECT_EQ(SlotBytes(Range::GL841), 2 * 512);
    // 2048 bytes are 1024 entries of two bytes, the length at STEPTIM 2. At STEPTIM 3 a curve
    // still fits kMaxEntries but no longer a slot, so the two limits need separate checks.
    EXPECT_EQ(SlotBytes(Range::GL843), 2048);
    EXPECT_EQ(SlotBytes(Range::GL846), 2048);
    // A constant table takes an entry per colour line where the sensor steps per line.
    EXPECT_EQ(StaticTableCount(Range::GL841, 100, true), 300);
    EXPECT_EQ(StaticTableCount(Range::GL843, 100, false), 100);
    EXPECT_EQ(StaticTableCount(Range::GL846, 100, true), 100);
}

TEST(MotorTableMath, SpeedsFromTheSettings)
{
    // The flatbed's ratio comes first, the paper feed's second.
    const int both[2] = {90, 70};
    const int flatbedOnly[2] = {90, 0};
    EXPECT_EQ(FastMoveRatio(both, false), 90);
    EXPECT_EQ(FastMoveRatio(both, true), 70);
    EXPECT_EQ(FastMoveRatio(flatbedOnly, true), 90);  // no paper-feed ratio: the flatbed's

    // The shift comes first and saturates, then the percentage is taken: 1000 << 1 = 2000, of
    // which 85 % is 1700. 40000 << 1 is cut to 65535, of which 85 % is 55704. With the ratio
    // first, 40000 would end at 65535 instead.
    std::array<uint16_t, 3> t{1000, 40000, 0};
    ScaleSpeeds(t.data(), 3, 1, 85);
    EXPECT_EQ(t, (std::array<uint16_t, 3>{1700, 55704, 0}));  // 80000 saturates before the ratio
    ScaleSpeeds(t.data(), 3, 0, 100);
    EXPECT_EQ(t, (std::array<uint16_t, 3>{1700, 55704, 0}));
    EXPECT_EQ(ScaleTop(3000, 2, 90), 10800);
    EXPECT_EQ(ScaleTop(30000, 3, 100), 0xFFFF);
}

TEST(MotorTableMath, ReferenceSelection)
{
    struct Case {
        int gpom, gpio, mask, gpoe, vref;
    };
    // If gpom is not zero the result is gpom & mask, otherwise gpio & gpoe. The choice is made
    // before masking, which is why 3, 3, 0, 3 gives 0 and does not fall back to the pins.
    const Case cases[] = {
        {0, 3, 0, 3, 3},  // no motor reference outputs: the general-purpose pins
        {0, 3, 0, 1, 1},  // only the enabled outputs
        {2, 1, 3, 3, 2},  // reference outputs win over the pins
        {3, 0, 1, 3, 1},  // masked by the move's reference field
        {3, 3, 0, 3, 0},  // masked to nothing: the pins are not asked
        {0, 0, 3, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vref(c.gpom, c.gpio, c.mask, c.gpoe), c.vref)
            << c.gpom << " " << c.gpio << " " << c.mask << " " << c.gpoe;
}

TEST(MotorTableMath, ScanStepPeriod)
{
    struct Case {
        const char* name;
        ScanStepInput in;
        // In the order valid, fits, period, timing. A clamped result is still valid but does not
        // fit, and its timing is meaningful; an invalid one carries nothing to rely on.
        ScanStep out;
    };
    // The base case: 10000 * 600 / 1200 = 5000 per motor step. The odd 301 shows the rounding:
    // when the unit goes up by one, the line period and the exposures are halved, and 301 becomes
    // 150.
    const LineTiming t{0, 10000, {100, 200, 301}};
    const Case cases[] = {
        {"line period per step", {t, 0, 0, 600, 1200, 0, 0, 12, false, 7}, {true, true, 5000, t}},
        {"dummy lines", {t, 1, 1, 600, 1200, 0, 0, 12, false, 7}, {true, true, 15000, t}},
        {"half steps", {t, 0, 0, 600, 600, 1, 0, 12, false, 7}, {true, true, 5000, t}},
        {"motor clock count", {t, 0, 0, 600, 1200, 0, 3, 12, false, 7}, {true, true, 15000, t}},
        {"three lines a step", {t, 0, 0, 600, 1200, 0, 0, 12, true, 7}, {true, true, 15000, t}},
        {"unit raised", {{0, 60000, {100, 200, 301}}, 0, 0, 2400, 1200, 0, 0, 12, false, 7},
         {true, true, 60000, {1, 30000, {50, 100, 150}}}},
        // 60000 * 25 * 4800 needs more than 32 bits
        {"64-bit product", {{0, 60000, {}}, 3, 3, 4800, 4800, 0, 0, 12, false, 7},
         {true, true, 46875, {5, 1875, {}}}},
        {"clamped at the largest unit", {{2, 65536, {}}, 0, 0, 4, 1, 0, 0, 12, false, 3},
         {true, false, 0xFFFF, {3, 32768, {}}}},
        {"no motor resolution", {t, 0, 0, 600, 0, 0, 0, 12, false, 7}, {false, true, 0, {}}},
    };
    // The unit rises until the step period fits 16 bits. For the 64-bit case 60000 * 25 = 1500000,
    // which at unit 4 is still 93750 and at unit 5 is 46875; the line period follows to 60000 / 32
    // = 1875. The last input is the largest unit allowed: at 3 the clamped case still has 131072
    // and stops at 0xFFFF, with its line period halved all the same.
    for (const Case& c : cases) {
        const ScanStep s = FitScanStep(c.in);
        EXPECT_EQ(s.valid, c.out.valid) << c.name;
        if (!c.out.valid)
            continue;
        EXPECT_EQ(s.fits, c.out.fits) << c.name;
        EXPECT_EQ(s.period, c.out.period) << c.name;
        EXPECT_EQ(s.timing, c.out.timing) << c.name;
    }
}

TEST(MotorTableMath, FlattenedTableAndStepCounts)
{
    const std::array<uint16_t, 5> falling{1000, 800, 600, 400, 200};
    struct Flat {
        int period, pos;
        std::array<uint16_t, 5> table;
    };
    // The first entry at or below the period gives the position, and everything from there on
    // becomes the period. For 500 that is the 400 at position 3, so positions 3 and 4 turn into
    // 500.
    const Flat flats[] = {
        {500, 3, {1000, 800, 600, 500, 500}},
        {600, 2, {1000, 800, 600, 600, 600}},  // an entry equal to the period starts the run
        {100, 4, {1000, 800, 600, 400, 100}},  // none at or below: the last entry
        {2000, 0, {2000, 2000, 2000, 2000, 2000}},
    };
    for (const Flat& f : flats) {
        std::array<uint16_t, 5> t = falling;
        EXPECT_EQ(FlattenTable(t.data(), 5, f.period), f.pos) << f.period;
        EXPECT_EQ(t, f.table) << f.period;
    }

    struct Steps {
        Range range;
        int pos, steptim, maxStep, k;
    };
    // Position p stands for p + 1 entries. The GL646 counts them singly, the GL841 in pairs (10
    // entries give 5), the later chips in groups of 2^STEPTIM, rounded up so that one entry at
    // STEPTIM 2 still counts 1. The result is held at 255, except on the GL841, where 512 entries
    // give 256.
    const Steps steps[] = {
        {Range::GL646, 0, 0, 256, 1},    {Range::GL646, 255, 0, 256, 255}, {Range::GL646, 9, 0, 256, 10},
        {Range::GL841, 9, 0, 512, 5},    {Range::GL841, 511, 0, 512, 256}, {Range::GL843, 5, 1, 512, 3},
        {Range::GL843, 1000, 0, 512, 255}, {Range::GL846, 0, 2, 512, 1},   {Range::GL846, 7, 2, 512, 2},
    };
    for (const Steps& s : steps)
        EXPECT_EQ(StepCount(s.range, s.pos, s.steptim, s.maxStep), s.k) << int(s.range) << " pos " << s.pos;

    // The speeds the chip reaches: table positions up to 255 x 2^STEPTIM - 1 (GL843, GL846), up
    // to maxStep - 2 before.
    EXPECT_EQ(LastCountedPosition(Range::GL846, 0, 512), 254);
    EXPECT_EQ(LastCountedPosition(Range::GL843, 2, 512), 1019);
    EXPECT_EQ(LastCountedPosition(Range::GL841, 3, 512), 510);
    EXPECT_EQ(LastCountedPosition(Range::GL646, 0, 256), 254);
    // 600 stands at position 2, so the last counted position must be 2 or more. This check is
    // needed beside FlattenTable, which answers with the last position even when no entry is fast
    // enough.
    EXPECT_TRUE(TableReaches(falling.data(), 5, 600, 4));
    EXPECT_TRUE(TableReaches(falling.data(), 5, 600, 2)) << "at the last counted position";
    EXPECT_FALSE(TableReaches(falling.data(), 5, 600, 1)) << "past the counted acceleration";
    EXPECT_FALSE(TableReaches(falling.data(), 5, 100, 1000)) << "faster than the table's fastest";

    // The reverse of StepCount: the register's count times the entries it stands for. The GL841
    // doubles whatever STEPTIM says, the GL843 and GL846 shift by STEPTIM (10 << 2 = 40), and the
    // GL646 keeps the count.
    EXPECT_EQ(AccelerationSteps(Range::GL841, 10, 3), 20);
    EXPECT_EQ(AccelerationSteps(Range::GL843, 10, 1), 20);
    EXPECT_EQ(AccelerationSteps(Range::GL846, 10, 2), 40);
    EXPECT_EQ(AccelerationSteps(Range::GL646, 10, 3), 10);
}

TEST(MotorTableMath, PhaseTablesAndEntryOrder)
{
    uint16_t t[kPhaseEntries];
    MotorPhaseTable(1, t);
    EXPECT_EQ(t[0], 0x0033);
    EXPECT_EQ(t[4], 0x0032);
    EXPECT_EQ(t[60], 0x0022);
    // Entries at multiples of 4 are compared with themselves, so what the loop checks is that the
    // other 48 are zero.
    for (int i = 0; i < kPhaseEntries; ++i)
        EXPECT_EQ(t[i], i % 4 == 0 ? t[i] : 0) << i;

    MotorPhaseTable(2, t);
    EXPECT_EQ(t[0], 0x3FC0);
    EXPECT_EQ(t[22], 0x28B1);
    EXPECT_EQ(t[63], 0x1FC5);
    // Bits 12 and 13 change once per quarter of the table, 16 entries each. Entry 22 is in the
    // second quarter, and 0x28B1 & 0x3000 is 0x2000.
    const int quarters[] = {0x3000, 0x2000, 0x0000, 0x1000};
    for (int i = 0; i < kPhaseEntries; ++i)
        EXPECT_EQ(t[i] & 0x3000, quarters[i / 16]) << i;

    // The buffer still holds the table of type 2, so the zeros show that a type without a table
    // overwrites all entries and does not just leave them.
    MotorPhaseTable(3, t);
    EXPECT_TRUE(std::all_of(std::begin(t), std::end(t), [](uint16_t v) { return v == 0; }));

    // Each entry goes out low byte first, whatever the byte order of the host.
    const uint16_t entries[] = {0x1234, 0xABCD};
    uint8_t bytes[4];
    PackEntries(entries, 2, bytes);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x34, 0x12, 0xCD, 0xAB}));
}

// ---- Building from the settings (register image, no device) ------------------------------------

// A GL843 with a 250 ns motor clock: a speed s converts to the period 4000000 / s at TGTIME 0.
class MotorTables : public ::testing::Test {
protected:
    void SetUp() override { Release(0x400); }
    // Tests that go through several generations call this again for each case, so that no register
    // field of the last case remains. A release with another motor clock needs its own SystemClock
    // afterwards: 0x150 takes 96 to stay at 250 ns.
    void Release(uint16_t bcd)
    {
        asic.Bcd(bcd);
        asic.ClearImage();
        asic.SystemClock(48);
        // The flatbed's resolution, then the paper feed's.
        asic.Setting(PropRow::MotorDpi, {1200, 600});
    }
    // Returns the entries counted in m_iMotorSteps and no more; what lies behind them in the array
    // is not compared. Index 1 is the fast table, index 0 the scan table.
    std::vector<uint16_t> Table(bool fast) const
    {
        const int which = fast ? 1 : 0;
        return {asic.m_wMotorTable[which], asic.m_wMotorTable[which] + asic.m_iMotorSteps[which]};
    }

    TestAsic asic;
};

TEST_F(MotorTables, SourcesInTheirOrder)
{
    struct Case {
        const char* name;
        TestAsic::Values motor;
        TestAsic::Values addOn;
        bool fast = false;
        bool adf = false;
        std::function<void(TestAsic&)> fields = {};
        std::vector<uint16_t> first;  // the first periods; empty: no table
        int entries = 0;
    };
    // Slope speeds become periods: 1000 gives 4000000 / 1000 = 4000. The digits behind Slope are
    // the step type and the reference selection. A fast table first lowers the speed by its ratio,
    // so 85 % of 1000 gives 4705 and 25 % gives 16000. In a curve, 50 halves the period from entry
    // to entry (64000, then 32000, 16000), and 100 keeps it level.
    const Case cases[] = {
        {"slope with selectors first", {{"Slope00", Speeds({1000, 2000})}, {"Slope", Speeds({500})}}, {}, false, false,
         {}, {4000, 2000}, 2},
        {"empty slope data is no slope", {{"Slope00", Speeds({})}, {"Slope", Speeds({500, 1000, 4000})}}, {}, false,
         false, {}, {8000, 4000, 1000}, 3},
        {"slope before any curve", {{"CURVE", Text("50,64000,100")}, {"Slope", Speeds({1000})}}, {}, false, false, {},
         {4000}, 1},
        {"step type shifts and picks the slope", {{"Slope10", Speeds({1000})}, {"Slope", Speeds({7})}}, {}, false,
         false, [](TestAsic& a) { a._STEPSEL(1, false); }, {2000}, 1},
        {"reference selection picks the slope", {{"Slope03", Speeds({1000})}, {"Slope", Speeds({7})}}, {}, false,
         false,
         [](TestAsic& a) {
             // Both pins set and both enabled as outputs give a reference selection of 3, as no
             // motor reference output is set in the cleared image. Without the enable bits the
             // selection would be 0.
             a._GPIO11(1, false);
             a._GPIO12(1, false);
             a._GPOE11(1, false);
             a._GPOE12(1, false);
         },
         {4000}, 1},
        {"curve exponent 0 is no curve", {{"CURVE00", Text("50,1000,0")}, {"CURVE", Text("50,64000,100")}}, {}, false,
         false, {}, {32000, 16000}, 256},
        {"fast table at 85 % without a ratio", {{"Slope00", Speeds({1000})}}, {}, true, false, {}, {4705}, 1},
        {"fast table at the flatbed ratio", {{"Slope00", Speeds({1000})}}, {{"MOTORBACKRATIO", Text("50, 25")}}, true,
         false, {}, {8000}, 1},
        {"fast table at the paper-feed ratio", {{"Slope00", Speeds({1000})}}, {{"MOTORBACKRATIO", Text("50, 25")}},
         true, true, {}, {16000}, 1},
        {"paper-feed ratio 0 takes the flatbed's", {{"Slope00", Speeds({1000})}}, {{"MOTORBACKRATIO", Text("50, 0")}},
         true, true, {}, {8000}, 1},
        {"paper feed reads its own curve", {{"CURVE", Text("50,64000,100")}, {"ADFCURVE", Text("100,32000,100")}}, {},
         false, true, {}, {32000, 32000}, 256},
        {"curve of a STEPTIM the table cannot hold", {{"CURVE", Text("50,64000,100")}}, {}, false, false,
         [](TestAsic& a) {
             // STEPTIM 4 asks for 256 << 4 = 4096 entries, more than the array holds, so the
             // builder has to refuse before it writes any.
             a.Bcd(0x600);
             a._STEPTIM(4, false);
         },
         {}, 0},
        {"nothing found", {{"CURVE00", Text("50,1000,-5")}, {"Slope01", Speeds({1000})}}, {}, false, false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Release(0x400);
        ASSERT_TRUE(asic.MotorData(c.motor, c.addOn));
        asic.m_bAdfFeed = c.adf;
        if (c.fields)
            c.fields(asic);
        const int which = c.fast ? 1 : 0;
        // A recognisable old table of three sevens. A refused build must leave both the entries
        // and their count as they were, since a later write would still use them.
        std::fill(std::begin(asic.m_wMotorTable[which]), std::end(asic.m_wMotorTable[which]), 7);
        asic.m_iMotorSteps[which] = 3;

        uint16_t* t = nullptr;
        int n = 0;
        const bool built = asic.GetMotorTable(t, n, c.fast);
        ASSERT_EQ(built, !c.first.empty());
        if (!built) {
            EXPECT_EQ(Table(c.fast), std::vector<uint16_t>(3, 7)) << "the last table stays";
            continue;
        }
        // The caller gets a pointer into the object's own array, so the next successful build of
        // the same kind changes what it points to.
        EXPECT_EQ(t, asic.m_wMotorTable[which]);
        EXPECT_EQ(n, c.entries);
        EXPECT_EQ(asic.m_iMotorSteps[which], c.entries);
        // Only the leading periods are compared; for the curves the case lists two of 256.
        EXPECT_EQ(std::vector<uint16_t>(t, t + c.first.size()), c.first);
    }
}

TEST_F(MotorTables, StepCountsPerGeneration)
{
    // Periods 4000, 2000, 1000, 500; a line period of 1500 at the motor's resolution.
    struct Case {
        uint16_t release;
        int steptim;
        int sysClock;  // a 250 ns motor clock on each
        int stepno, steps;
        std::vector<uint16_t> table;
    };
    // 1000 at position 2 is the first period at or below 1500, so three entries are counted. The
    // GL841 counts in pairs and rounds up to 2, which reads back as 4 steps; the GL846 does the
    // same at STEPTIM 1.
    const Case cases[] = {
        {0x150, 0, 96, 3, 3, {4000, 2000, 1500, 1500}},
        {0x300, 0, 48, 2, 4, {4000, 2000, 1500, 1500}},
        {0x400, 0, 48, 3, 3, {4000, 2000, 1500, 1500}},
        {0x600, 1, 48, 2, 4, {4000, 2000, 1500, 1500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release);
        Release(c.release);
        asic.SystemClock(c.sysClock);
        ASSERT_TRUE(asic.MotorData({{"Slope", Speeds({1000, 2000, 4000, 8000})}}));
        asic._STEPTIM(c.steptim, false);
        asic._LPERIOD(1500, false);
        ASSERT_TRUE(asic.SetSTEPNO(1200, false));
        EXPECT_EQ(Table(false), c.table);
        EXPECT_EQ(asic._STEPNO(false), c.stepno);
        EXPECT_EQ(asic.GetRegs(0x24, 1), static_cast<uint32_t>(c.stepno)) << "FASTNO";
        EXPECT_EQ(asic.GetSTEPNO(false), c.steps);
    }
}

TEST_F(MotorTables, FittedPeriodFollowsATimingUnitRaisedByTheTable)
{
    // The period fits TGTIME 0 (40000), but a speed of 50 needs TGTIME 1: the period becomes
    // 20000, which the table reaches at its second entry.
    ASSERT_TRUE(asic.MotorData({{"Slope", Speeds({50, 100, 400})}}));
    asic._LPERIOD(40000, false);
    asic._EXPR(3000, false);
    ASSERT_TRUE(asic.SetSTEPNO(1200, false));
    EXPECT_EQ(asic._TGTIME(false), 1);
    EXPECT_EQ(asic._LPERIOD(false), 20000);
    EXPECT_EQ(asic._EXPR(false), 1500);
    // A speed of 50 would need the period 80000, which fits 16 bits only after halving. At unit 1
    // the three periods are 40000, 20000 and 5000, and the last is then flattened to the step
    // period of 20000.
    EXPECT_EQ(Table(false), (std::vector<uint16_t>{40000, 20000, 20000}));
    EXPECT_EQ(asic._STEPNO(false), 2);
}

// A line period faster than the motor's fastest step: the lines are taken further apart
// (LINESEL) until the table reaches the step period, so that the carriage keeps up with them; a
// period that not even LINESEL 15 brings within reach is refused.
TEST_F(MotorTables, LinesTheMotorCannotFollowAreSpacedOut)
{
    // Periods 4000 and 2000; a line period of 1500 needs 1500, LINESEL 1 makes it 3000.
    ASSERT_TRUE(asic.MotorData({{"Slope", Speeds({1000, 2000})}}));
    asic._LPERIOD(1500, false);
    asic._LINESEL(0, false);
    // 1500 lies below the fastest period of 2000 and cannot be reached. With LINESEL 1 the step
    // period is 3000, the entry 2000 is at or below it, and so position 1 is flattened to 3000.
    ASSERT_TRUE(asic.SetSTEPNO(1200, false));
    EXPECT_EQ(asic._LINESEL(false), 1);
    EXPECT_EQ(Table(false), (std::vector<uint16_t>{4000, 3000}));
    EXPECT_EQ(asic._STEPNO(false), 2);

    // The fastest step 40000: even 16 line periods (24000) are too short.
    ASSERT_TRUE(asic.MotorData({{"Slope", Speeds({100})}}));
    asic._LINESEL(0, false);
    EXPECT_FALSE(asic.SetSTEPNO(1200, false));
    // A refusal leaves LINESEL at the last value tried. A caller that tries again with other
    // settings has to set it back first, as done above before this call.
    EXPECT_EQ(asic._LINESEL(false), 15);
}

TEST_F(MotorTables, StepFitRefusals)
{
    ASSERT_TRUE(asic.MotorData({{"Slope", Speeds({1000, 2000})}}));
    // A value the fit would not produce here, so that a step count written by a refused call would
    // show.
    asic._STEPNO(9, false);

    // No motor resolution on the path: nothing is divided, nothing set.
    asic.m_bAdfFeed = true;
    asic.Setting(PropRow::MotorDpi, {1200, 0});
    EXPECT_FALSE(asic.SetSTEPNO(1200, false));
    EXPECT_EQ(asic._STEPNO(false), 9);

    // A period beyond 16 bits at the 2-bit timing unit of the GL646 range is clamped.
    Release(0x150);
    asic.SystemClock(96);
    ASSERT_TRUE(asic.MotorData({{"Slope", Speeds({1000, 2000})}}));
    asic._LPERIOD(60000, false);
    // 16 times the motor's resolution makes the step period 60000 * 16 = 960000. Unit 3 is the
    // largest here and leaves 120000, which is clamped to 0xFFFF; the line period becomes 60000 /
    // 8 = 7500. The call answers false, yet timing, table and step count have all been set.
    EXPECT_FALSE(asic.SetSTEPNO(1200 * 16, false));
    EXPECT_EQ(asic._TGTIME(false), 3);
    EXPECT_EQ(asic._LPERIOD(false), 7500);
    EXPECT_EQ(Table(false), (std::vector<uint16_t>{0xFFFF, 0xFFFF}));  // 500 and 250 at unit 3 are faster
    EXPECT_EQ(asic._STEPNO(false), 1);

    // No table: false after the timing is fitted.
    Release(0x400);
    ASSERT_TRUE(asic.MotorData({}));
    EXPECT_FALSE(asic.SetSTEPNO(1200, false));
}

// ---- Writes on the wire ------------------------------------------------------------------------------

Bytes Entries(const std::vector<uint16_t>& t)
{
    Bytes bytes(t.size() * 2);
    PackEntries(t.data(), static_cast<int>(t.size()), bytes.data());
    return bytes;
}

// Takes the left side by value and appends to that copy, so the expected transfers can be chained
// in wire order without changing the operands.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Hex(const Bytes& b) { return sim::HexBytes(b.data(), b.size()); }

// The bulk data of a write: its whole 512-byte packets in one transfer, then the rest padded
// with zeros to a packet of its own.
Lines Data(const Bytes& bytes)
{
    // 600 bytes give one transfer of 512 and a second of 512 that holds the other 88 and zeros. A
    // table of 1024 entries is 2048 bytes and goes out in a single transfer with no tail.
    const size_t whole = bytes.size() / 512 * 512;
    Lines lines;
    if (whole > 0)
        lines.push_back("BO " + std::to_string(whole) + ": " + Hex(Bytes(bytes.begin(), bytes.begin() + whole)));
    if (whole < bytes.size()) {
        Bytes tail(bytes.begin() + whole, bytes.end());
        tail.resize(512, 0);
        lines.push_back("BO 512: " + Hex(tail));
    }
    return lines;
}

// Four bytes, least significant first: 2048 becomes 00 08 00 00. The GL846 header uses the same
// form for its address.
std::string Length(size_t n) { return Hex({uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}); }

// Table k written where each generation keeps it (register image at its power-on zeros).
Lines TableWrite(uint16_t release, int k, const Bytes& bytes)
{
    // The header names the length of the table itself, not of the padded transfer.
    const std::string len = Length(bytes.size());
    if (release >= 0x600) {
        // Tables lie 0x4000 apart on the chip's bus, table 4 at 0x1000C000.
        const uint32_t a = 0x10000000u + (k - 1) * 0x4000u;
        return Lines{"W82 0001: " + Length(a) + " " + len} + Data(bytes) + Lines{"R8E 0018 #1: 00"};
    }
    if (release >= 0x400) {
        // Table 4 has the high byte 0x58. After the data the same byte is written again without
        // 0x40, here 0x18, so this generation ends a table with one more register write than the
        // others.
        const uint8_t high = static_cast<uint8_t>(0x40 + (k - 1) * 8);
        return Lines{"W83 0000: 5B " + Hex({high}) + " 5C 00", "W83 0000: 28", "W82 0000: 01 00 00 00 " + len} +
               Data(bytes) + Lines{"R8E 0018 #1: 00", "W83 0000: 5B " + Hex({uint8_t(high & ~0x40)})};
    }
    if (release >= 0x300) {
        // 32 units of 32 bytes are the 1024 bytes of a GL841 slot, so table 3 starts at 0x840. The
        // GL646 branch below steps by 16 units, its slot of 512 bytes.
        const uint16_t unit = static_cast<uint16_t>(0x800 + (k - 1) * 32);
        return Lines{"W83 0000: 2A " + Hex({uint8_t(unit >> 8)}) + " 2B " + Hex({uint8_t(unit)}), "W83 0000: 3C",
                     "W82 0000: 01 00 82 00 " + len} +
               Data(bytes) + Lines{"R8E 0018 #1: 00"};
    }
    // Before 0x300 the address registers travel as bulk data: four bytes of register and value
    // pairs behind a header of length 4, padded to a full packet. No status read follows the
    // table.
    const uint16_t unit = static_cast<uint16_t>(0x800 + (k - 1) * 16);
    return Lines{"W82 0000: 01 11 00 00 04 00 00 00"} + Data({0x2A, uint8_t(unit >> 8), 0x2B, uint8_t(unit)}) +
           Lines{"W83 0000: 3C", "W82 0000: 01 00 00 00 " + len} + Data(bytes);
}

// Steps of 7 keep the entries distinct over the whole array (300 + 7 * 2047 = 14629, well within
// 16 bits), so a table sent from a wrong offset or in a wrong order shows up.
std::vector<uint16_t> Ramp(int n, int from)
{
    std::vector<uint16_t> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        t[static_cast<size_t>(i)] = static_cast<uint16_t>(from + 7 * i);
    return t;
}

TEST(MotorTableWrites, ScanTablePerGeneration)
{
    struct Case {
        uint16_t release;
        int steptim;
        std::vector<int> counts;  // tables 1, 2, 3 ...
    };
    const Case cases[] = {
        {0x150, 0, {256}},
        {0x300, 0, {512, 512, 512}},
        {0x400, 1, {512, 512, 256}},
        {0x600, 2, {1024, 1024, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release);
        AsicBench bench(c.release);
        ASSERT_TRUE(bench.opened);
        const std::vector<uint16_t> table = Ramp(kMaxEntries, 300);
        std::copy(table.begin(), table.end(), bench.asic.m_wMotorTable[0]);
        bench.asic._STEPTIM(c.steptim, false);
        ASSERT_TRUE(bench.asic.WriteScanTable());
        Lines wire;
        // Each table starts again at the first entry: table 3 repeats the first 256 entries and
        // does not continue where table 2 ended.
        for (size_t k = 0; k < c.counts.size(); ++k)
            wire = wire + TableWrite(c.release, static_cast<int>(k + 1),
                                     Entries({table.begin(), table.begin() + c.counts[k]}));
        EXPECT_EQ(bench.dev->transcript().lines(), wire);
    }
}

TEST(MotorTableWrites, FastTableBuiltAndWrittenPerGeneration)
{
    for (uint16_t release : {0x400, 0x600}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        AsicBench bench(release);
        bench.asic.SystemClock(48);
        // The ratio of 100 keeps the speeds as given, so the periods are 40000 and 4000. Without
        // it the fast table would be built at 85 %.
        ASSERT_TRUE(bench.asic.MotorData({{"Slope", Speeds({100, 1000})}}, {{"MOTORBACKRATIO", Text("100")}}));
        ASSERT_TRUE(bench.asic.WriteFastTable());
        const Bytes periods = Entries({40000, 4000});
        Lines wire = TableWrite(release, 4, periods);
        if (release >= 0x600)
            wire = wire + TableWrite(release, 5, periods);
        EXPECT_EQ(bench.dev->transcript().lines(), wire);
    }
    // No motor data: nothing written.
    AsicBench bench(0x400);
    ASSERT_TRUE(bench.asic.MotorData({}));
    EXPECT_FALSE(bench.asic.WriteFastTable());
    EXPECT_TRUE(bench.dev->transcript().lines().empty());
}

TEST(MotorTableWrites, TablesLargerThanTheirSlotAreRefused)
{
    const std::vector<uint16_t> table = Ramp(kMaxEntries, 1);
    {
        AsicBench bench(0x600);
        // 1025 entries are 2050 bytes, one entry over the slot of 2048; the next line shows that a
        // full slot is accepted.
        EXPECT_FALSE(bench.asic.WriteMotorTable(1025, 1, table.data()));
        EXPECT_TRUE(bench.asic.WriteMotorTable(1024, 1, table.data()));
        bench.dev->transcript().clear();
        bench.asic._STEPTIM(3, false);  // 2048 entries
        EXPECT_FALSE(bench.asic.WriteScanTable());
        EXPECT_TRUE(bench.dev->transcript().lines().empty());
    }
    {
        // A colour scan on a contact sensor triples the constant table beyond the GL841's slot.
        AsicBench bench(0x300);
        bench.asic._CISSET(1, false);
        // 200 lines make 600 entries against the 512 of a slot; 170 make 510 and fit. The refusal
        // comes before the first of the three tables, so nothing reaches the wire.
        EXPECT_FALSE(bench.asic.WriteStaticScanTable(200, 5000));
        EXPECT_TRUE(bench.dev->transcript().lines().empty());
        ASSERT_TRUE(bench.asic.WriteStaticScanTable(170, 5000));
        const Bytes constant = Entries(std::vector<uint16_t>(510, 5000));
        EXPECT_EQ(bench.dev->transcript().lines(),
                  TableWrite(0x300, 1, constant) + TableWrite(0x300, 2, constant) + TableWrite(0x300, 3, constant));
    }
}

TEST(MotorTableWrites, AFailedWriteEndsTheCall)
{
    AsicBench bench(0x600);
    // The fault hits the bulk data, not the control request before it, so the header of the
    // failing table still appears in the transcript.
    bench.dev->faults().add({.kind = sim::SimFaultKind::Fail, .target = sim::SimFaultTarget::BulkOut});
    EXPECT_FALSE(bench.asic.WriteScanTable());
    const Lines wire = bench.dev->transcript().lines();
    // Each table on this chip starts with one W82 header, so counting the headers counts the
    // tables begun.
    const auto headers = std::count_if(wire.begin(), wire.end(), [](const std::string& l) { return l.rfind("W82", 0) == 0; });
    EXPECT_EQ(headers, 1) << "tables 2 and 3 are not written";
}

TEST(MotorTableWrites, PhaseTableOnTheGL846)
{
    uint16_t t[kPhaseEntries];
    {
        AsicBench bench(0x600);
        ASSERT_TRUE(bench.asic.WriteMotorPhaseTable(2));
        MotorPhaseTable(2, t);
        const Bytes bytes = Entries({t, t + kPhaseEntries});
        // 64 entries make 128 bytes: the header carries 128, while the bulk transfer is padded to
        // 512. The register writes have to come before the table, in this order.
        EXPECT_EQ(bench.dev->transcript().lines(),
                  (Lines{"W83 0000: C0 40", "W83 0000: C1 00", "W83 0000: C2 00", "W83 0000: C3 00", "W83 0000: C4 01",
                         "W83 0000: BB 00", "W83 0000: BC 00", "W83 0000: 9F 20", "W83 0000: 9F 00",
                         "W82 0001: 00 0A 00 01 " + Length(128)} +
                   Data(bytes) + Lines{"R8E 0018 #1: 00"}));
        bench.dev->transcript().clear();
        // A type without a phase table still sends a full table of zeros, here without the
        // register writes of type 2.
        ASSERT_TRUE(bench.asic.WriteMotorPhaseTable(3));
        EXPECT_EQ(bench.dev->transcript().lines(),
                  Lines{"W82 0001: 00 0A 00 01 " + Length(128)} + Data(Bytes(128, 0)) + Lines{"R8E 0018 #1: 00"});
    }
    // Below the GL846 the call succeeds without sending anything, so a caller need not ask for the
    // generation first.
    AsicBench bench(0x400);
    EXPECT_TRUE(bench.asic.WriteMotorPhaseTable(2));
    EXPECT_TRUE(bench.dev->transcript().lines().empty());
}

}  // namespace
