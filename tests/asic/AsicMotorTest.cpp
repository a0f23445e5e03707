// Motor-table arithmetic by tables of cases, then the CAsic operations over it through the
// register image (no device).
#include "asic/Asic.h"
#include "asic/AsicMotor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

using namespace asic_motor;

// ---- Arithmetic -------------------------------------------------------------------------------

TEST(AsicMotorMath, GammaCurveSpeeds)
{
    struct Case {
        int start, top, exponent;
        std::initializer_list<std::pair<int, int>> entries;  // index, speed
    };
    const Case cases[] = {
        {50, 1000, 100, {{255, 1000}, {254, 996}, {2, 7}, {1, 3}, {0, 1}}},  // a straight line
        {300, 2000, 200, {{255, 2000}, {128, 1416}, {64, 1001}, {1, 125}, {0, 375}}},
        {10, 1000, 100, {{1, 3}, {0, 1}}},  // 10 % of 3 is 0, kept at 1
    };
    for (const Case& c : cases) {
        std::array<uint16_t, 256> t{};
        ASSERT_TRUE(GammaCurve(c.start, c.top, c.exponent, t.data(), 256));
        for (auto [i, speed] : c.entries)
            EXPECT_EQ(t[i], speed) << "start " << c.start << " exponent " << c.exponent << " entry " << i;
        EXPECT_TRUE(std::is_sorted(t.begin() + 1, t.end()));
    }
}

TEST(AsicMotorMath, GammaCurveSaturatesAndRefusesNoCurve)
{
    std::array<uint16_t, 2> t{};
    ASSERT_TRUE(GammaCurve(200, 70000, 100, t.data(), 2));
    EXPECT_EQ(t[1], 0xFFFF);  // not 70000 cut to 16 bits
    EXPECT_EQ(t[0], 0xFFFF);

    // An exponent of 0 or below is no curve; a single entry has no slope. The table stays.
    std::array<uint16_t, 8> kept;
    kept.fill(77);
    for (int exponent : {0, -100})
        EXPECT_FALSE(GammaCurve(50, 1000, exponent, kept.data(), 8)) << exponent;
    EXPECT_FALSE(GammaCurve(50, 1000, 100, kept.data(), 1));
    EXPECT_FALSE(GammaCurve(50, 1000, 100, kept.data(), 0));
    EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](uint16_t v) { return v == 77; }));
}

TEST(AsicMotorMath, StepTimeClamps)
{
    std::array<uint16_t, kMaxEntries> table{};
    for (int i = 0; i < kMaxEntries; ++i)
        table[i] = static_cast<uint16_t>(10000 - i);
    struct Case {
        int step, maxStep, entry;
    };
    const Case cases[] = {
        {0, 256, 0},    {1, 256, 0},   {2, 256, 1},      {-5, 512, 0},
        {300, 512, 299}, {600, 512, 510}, {600, 256, 254}, {5000, 4096, kMaxEntries - 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StepTime(table.data(), c.step, c.maxStep), table[c.entry]) << c.step << " of " << c.maxStep;
}

TEST(AsicMotorMath, StepsAndUnits)
{
    struct Case {
        int value, unitDpi, motorDpi, shift;
        int units;  // Step2Unit(value)
        int steps;  // Unit2Step(value)
    };
    const Case cases[] = {
        {100, 1200, 600, 0, 200, 50},
        {100, 1200, 600, 1, 100, 100},
        {7, 1200, 900, 0, 9, 5},     // truncated
        {-7, 1200, 900, 0, -9, -5},  // toward zero
        {3000000, 1200, 600, 0, 6000000, 1500000},   // products beyond 32 bits
        {2000000, 1200, 4800, 2, 125000, 32000000},
        {100, 1200, 0, 0, 0, 0},  // no motor resolution
        {100, 0, 600, 0, 0, 0},   // no unit resolution
        {INT_MIN, 1200, INT_MAX, 3, -150, INT_MIN},  // products beyond 64 bits saturate
        {INT_MAX, 1, INT_MAX, 3, 0, INT_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Step2Unit(c.value, c.unitDpi, c.motorDpi, c.shift), c.units)
            << c.value << " steps, " << c.unitDpi << "/" << c.motorDpi << "<<" << c.shift;
        EXPECT_EQ(Unit2Step(c.value, c.unitDpi, c.motorDpi, c.shift), c.steps)
            << c.value << " units, " << c.unitDpi << "/" << c.motorDpi << "<<" << c.shift;
    }
}

TEST(AsicMotorMath, MotorUnitTime)
{
    EXPECT_EQ(MotorUnitTime(Range::GL646, 3, 12, 48), 250);  // MCNTSET plays no part
    EXPECT_EQ(MotorUnitTime(Range::GL843, 0, 12, 48), 250);
    EXPECT_EQ(MotorUnitTime(Range::GL843, 3, 12, 48), 83);   // 4 clocks, truncated
    EXPECT_EQ(MotorUnitTime(Range::GL846, 0, 0, 48), 0);     // no pixel clock
    EXPECT_EQ(MotorUnitTime(Range::GL841, 1, 12, 0), 0);     // no system clock
}

TEST(AsicMotorMath, ConvertPPSRaisesTheUnitAndStartsAgainFromTheSpeeds)
{
    // In place: after the restart, the first entry converts from its speed, not its period.
    std::array<uint16_t, 2> t{100, 50};
    LineTiming timing{0, 30000, {1001, 2000, 3}};
    ASSERT_TRUE(ConvertPPS(t.data(), t.data(), 2, 250, timing, 7));
    EXPECT_EQ(t[0], 20000);
    EXPECT_EQ(t[1], 40000);
    EXPECT_EQ(timing, (LineTiming{1, 15000, {500, 1000, 1}}));

    // Fits at once: nothing else changes; a speed of 0 takes the whole base value.
    std::array<uint16_t, 3> speeds{0, 1, 62500};
    std::array<uint16_t, 3> periods{};
    timing = {6, 500, {1, 2, 3}};
    ASSERT_TRUE(ConvertPPS(speeds.data(), periods.data(), 3, 250, timing, 7));
    EXPECT_EQ(periods, (std::array<uint16_t, 3>{62500, 62500, 1}));
    EXPECT_EQ(timing, (LineTiming{6, 500, {1, 2, 3}}));
}

TEST(AsicMotorMath, ConvertPPSStopsAtTheLargestUnit)
{
    // A speed of 1 at 250 ns needs the unit 6: the 3-bit field reaches it, the 2-bit one does not.
    const uint16_t slow[] = {1000, 1};
    std::array<uint16_t, 2> t{7, 7};
    LineTiming timing{0, 40000, {800, 900, 1000}};
    EXPECT_FALSE(ConvertPPS(slow, t.data(), 2, 250, timing, MaxTimingField(Range::GL646)));
    EXPECT_EQ(t, (std::array<uint16_t, 2>{7, 7}));
    EXPECT_EQ(timing, (LineTiming{0, 40000, {800, 900, 1000}}));

    ASSERT_TRUE(ConvertPPS(slow, t.data(), 2, 250, timing, MaxTimingField(Range::GL843)));
    EXPECT_EQ(timing, (LineTiming{6, 625, {12, 14, 15}}));
    EXPECT_EQ(t, (std::array<uint16_t, 2>{62, 62500}));
    EXPECT_EQ(RescalePeriod(40000, 0, 6), 625);  // a period fitted before the raise
    EXPECT_EQ(RescalePeriod(40000, 2, 2), 40000);

    // Nothing fits a 1 ns clock even at unit 7; no clock at all converts nothing.
    timing = {0, 100, {}};
    EXPECT_FALSE(ConvertPPS(slow, t.data(), 2, 1, timing, 7));
    EXPECT_FALSE(ConvertPPS(slow, t.data(), 2, 0, timing, 7));
    EXPECT_EQ(timing, (LineTiming{0, 100, {}}));
}

// ---- Through the register image ------------------------------------------------------------

class MotorAsic : public CAsic {
public:
    void Setting(PropRow row, std::initializer_list<int> values)
    {
        std::copy(values.begin(), values.end(), WritablePropertyValues(m_prop[static_cast<int>(row)]));
    }
    void SystemClock(int mhz) { m_nSysClock = mhz; }
};

class AsicMotor : public ::testing::Test {
protected:
    void Release(uint16_t bcd)
    {
        asic.Bcd(bcd);
        std::memset(asic.GetRegBuf(), 0, MAXREGS);
        asic.ClearAllLink(false);
    }

    MotorAsic asic;
};

TEST_F(AsicMotor, StepsAndUnitsFollowThePathAndStepType)
{
    Release(0x400);
    asic.Setting(PropRow::UnitDpi, {1200});
    asic.Setting(PropRow::MotorDpi, {600, 300});
    asic._STEPSEL(1, false);
    asic._FSTPSEL(0, false);
    EXPECT_EQ(asic.Step2Unit(100, false), 100);
    EXPECT_EQ(asic.Step2Unit(100, true), 200);
    EXPECT_EQ(asic.Unit2Step(100, false), 100);
    asic.m_bAdfFeed = true;
    EXPECT_EQ(asic.Step2Unit(100, false), 200);
    EXPECT_EQ(asic.Unit2Step(100, true), 25);

    asic.Setting(PropRow::MotorDpi, {600, 0});  // a feeder path without a motor resolution
    EXPECT_EQ(asic.Step2Unit(100, true), 0);
    asic.Setting(PropRow::UnitDpi, {0});
    EXPECT_EQ(asic.Unit2Step(100, true), 0);
}

TEST_F(AsicMotor, StepTimeReadsTheTableOfTheMove)
{
    for (int i = 0; i < kMaxEntries; ++i) {
        asic.m_wMotorTable[0][i] = static_cast<uint16_t>(i + 1);
        asic.m_wMotorTable[1][i] = static_cast<uint16_t>(5000 + i);
    }
    Release(0x100);
    EXPECT_EQ(asic.StepTime(600, false), 255);
    Release(0x300);
    EXPECT_EQ(asic.StepTime(600, true), 5510);
    Release(0x600);
    EXPECT_EQ(asic.StepTime(1, true), 5000);
}

TEST_F(AsicMotor, ConvertPPSChangesTheTimingOnlyWhenItRaisesTheUnit)
{
    Release(0x400);
    asic.SystemClock(48);  // SCANMOD 0: 12 clocks, 250 ns
    asic._LPERIOD(30000, false);
    asic._EXPR(1001, false);
    asic._EXPG(2000, false);
    asic._EXPB(3, false);
    EXPECT_EQ(asic.MotorUnitTime(), 250);

    uint16_t t[2] = {100, 50};
    ASSERT_TRUE(asic.ConvertPPS(t, t, 2));
    EXPECT_EQ(t[0], 20000);
    EXPECT_EQ(t[1], 40000);
    EXPECT_EQ(asic._TGTIME(false), 1);
    EXPECT_EQ(asic._LPERIOD(false), 15000);
    EXPECT_EQ(asic._EXPR(false), 500);
    EXPECT_EQ(asic._EXPG(false), 1000);
    EXPECT_EQ(asic._EXPB(false), 1);

    asic.SystemClock(0);  // no motor clock: nothing converts, nothing changes
    uint16_t u[1] = {100};
    EXPECT_FALSE(asic.ConvertPPS(u, u, 1));
    EXPECT_EQ(u[0], 100);
    EXPECT_EQ(asic._TGTIME(false), 1);
    EXPECT_EQ(asic._LPERIOD(false), 15000);
}

}  // namespace
