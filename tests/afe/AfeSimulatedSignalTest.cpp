// The driver's front-end object against the simulated front end's electrical model: for each chip,
// a gain and an offset set through CAfe move the simulated signal as the driver's own formulas
// predict, within one code, and the two-point offset calibration brings the dark level to 0.
#include "FrontEndBench.h"
#include "analog/SimFrontEnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using sim::FrontEndType;

struct SignalCase {
    const char* name;
    FrontEndType type;
    sim::SimAnalog analog;
    int rotate = 0;           // AfeRegRotate
    bool inputRange = false;  // ADInputRange set to the part's offset step: the fixed-scale path
};

std::ostream& operator<<(std::ostream& os, const SignalCase& c) { return os << c.name; }

constexpr sim::SimAnalog kEightBit{
    .darkLevel = 4000, .countsPerOffsetCode = 110, .zeroDarkCode = 90, .whiteLevel = 40000};
constexpr sim::SimAnalog kInverted{
    .darkLevel = 4000, .countsPerOffsetCode = 110, .zeroDarkCode = 170, .whiteLevel = 40000, .inverted = true};
constexpr sim::SimAnalog kNineBit{
    .darkLevel = 3500, .countsPerOffsetCode = 40, .zeroDarkCode = 60, .whiteLevel = 30000};
// The ES8140 measures at code 0: its output inverted, the dark level falls from there.
constexpr sim::SimAnalog kES8140{.darkLevel = 4000, .zeroDarkCode = 90, .whiteLevel = 40000, .inverted = true};

const SignalCase kCases[] = {
    {"WM8199", FrontEndType::WM8199, kEightBit},
    {"WM8199Inverted", FrontEndType::WM8199, kInverted},
    {"WM8199Rotated", FrontEndType::WM8199, kEightBit, 1},
    {"AD9826", FrontEndType::AD9826, kNineBit},
    {"AD9826InputRange", FrontEndType::AD9826, kNineBit, 0, true},
    {"ES8140Inverted", FrontEndType::ES8140, kES8140},
    {"HT82V36", FrontEndType::HT82V36, kNineBit},
    {"HT82V36Rotated", FrontEndType::HT82V36, kNineBit, -1},
};

class AfeSignal : public testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override
    {
        const SignalCase& c = GetParam();
        std::string why;
        ASSERT_TRUE(sim::CheckFrontEndConstants(c.type, c.analog, &why)) << why;
        m_bench = std::make_unique<AfeBench>(c.type, 0, [&c](sim::SimConfig& config) { config.analog = c.analog; });
        ASSERT_TRUE(m_bench->opened);
        TestAfe& afe = m_bench->afe;
        ASSERT_EQ(afe.AfeIs(), static_cast<int>(c.type));
        afe.Setting(PropRow::AfeRegRotate, {c.rotate});
        // The input range in dark-level units per offset step, as the part's step: 256 * [0] / [1].
        const int range = static_cast<int>(std::lround(c.analog.countsPerOffsetCode * 10));
        afe.Setting(PropRow::ADInputRange, {c.inputRange ? range : 0, 2560});
        if (c.analog.inverted) {
            uint16_t* image = afe.GetAfeBuf();
            image[2] = static_cast<uint16_t>(image[2] | 0x04);
            ASSERT_TRUE(afe.WriteAfe(2, image[2]));
        }
    }

    TestAfe& Afe() { return m_bench->afe; }
    const sim::SimAnalog& Analog() const { return GetParam().analog; }
    // The simulated channel that the driver's channel ch addresses.
    int Wired(int ch) const { return ((ch + GetParam().rotate) % 3 + 3) % 3; }
    // What the simulated front end makes of a signal on the driver's channel ch.
    int Out(int ch, double signal)
    {
        const int wired = Wired(ch);
        return m_bench->dev->withChip([&](sim::SimChip& chip) { return int{chip.frontEnd().convert(wired, signal)}; });
    }
    int DeviceOffsetCode(int ch)
    {
        const int wired = Wired(ch);
        return m_bench->dev->withChip([&](sim::SimChip& chip) { return chip.frontEnd().offsetCode(wired); });
    }
    // The driver's offset value for a signed code (sign and magnitude on the 9-bit parts).
    int OffsetValue(int code) const
    {
        const bool nineBit = GetParam().type == FrontEndType::AD9826 || GetParam().type == FrontEndType::HT82V36;
        return nineBit && code < 0 ? 256 - code : code;
    }
    double Step() const { return sim::FrontEndOffsetStep(GetParam().type, Analog()); }

    std::unique_ptr<AfeBench> m_bench;
};

TEST_P(AfeSignal, GainMovesTheSignalByTheRealisedGain)
{
    constexpr double kLight = 8000;
    const int zero = static_cast<int>(Analog().zeroDarkCode);
    for (int ch = 0; ch < 3; ++ch) {
        ASSERT_TRUE(Afe().Offset(OffsetValue(zero), ch, true));
        for (double wish : {0.25, 1.0, 1.37, 2.0, 3.3, 5.5, 8.0}) {
            SCOPED_TRACE("channel " + std::to_string(ch) + " gain " + std::to_string(wish));
            double g = wish;
            ASSERT_TRUE(Afe().Gain(g, ch, true));
            EXPECT_NEAR(Out(ch, Analog().darkLevel + kLight), kLight * g, 1.0);
            EXPECT_NEAR(Out(ch, Analog().darkLevel + kLight), kLight * Afe().Gain(ch, false), 1.0);
        }
    }
}

// The engine's offset calibration: two dark measurements at unit gain, then the adjustment to the
// dark level 0, which lands on the part's zero-dark code.
TEST_P(AfeSignal, TwoPointCalibrationBringsTheDarkLevelToZero)
{
    const double dark = Analog().darkLevel;
    ASSERT_TRUE(Afe().UnitGain(true));
    int d1[3], d2[3], span[3];
    for (int ch = 0; ch < 3; ++ch) {
        ASSERT_TRUE(Afe().Offset(Afe().MinRefDAC(), ch, true));
        d1[ch] = Out(ch, dark);
    }
    for (int ch = 0; ch < 3; ++ch) {
        ASSERT_TRUE(Afe().Offset(Afe().MaxRefDAC(), ch, true));
        d2[ch] = Out(ch, dark);
        span[ch] = d2[ch] - d1[ch];
    }
    ASSERT_TRUE(Afe().SetRefDAC(span));
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_GT(d2[ch], 0) << "measured, not clipped";
        EXPECT_LT(d2[ch], 65535) << "measured, not clipped";
        ASSERT_TRUE(Afe().AdjustOffset(-d2[ch], ch, true));
        EXPECT_NEAR(DeviceOffsetCode(ch), Analog().zeroDarkCode, 1.0);
        EXPECT_LE(Out(ch, dark), Step() + 1) << "within one offset code of 0";
    }
}

// An adjustment by a moves the dark level by a, within one offset code at the channel's gain: at
// unit gain on the measured scale, and also at a higher gain on the fixed scales, which take the
// gain into account.
TEST_P(AfeSignal, AdjustOffsetMovesTheDarkLevelByWhatWasAsked)
{
    const SignalCase& c = GetParam();
    const double dark = Analog().darkLevel;
    const bool fixedScale = c.type == FrontEndType::ES8140 || c.inputRange;
    // The measurement the fixed scales do not need.
    ASSERT_TRUE(Afe().UnitGain(true));
    int span[3];
    for (int ch = 0; ch < 3; ++ch) {
        ASSERT_TRUE(Afe().Offset(Afe().MinRefDAC(), ch, true));
        span[ch] = Out(ch, dark);
        ASSERT_TRUE(Afe().Offset(Afe().MaxRefDAC(), ch, true));
        span[ch] = Out(ch, dark) - span[ch];
    }
    ASSERT_TRUE(Afe().SetRefDAC(span));

    // A dark level well above 0, from where the adjustments go both ways.
    const int above = static_cast<int>(Analog().zeroDarkCode) + (Analog().inverted ? -40 : 40);
    const std::vector<double> wishes = fixedScale ? std::vector<double>{1.0, 2.0} : std::vector<double>{1.0};
    for (double wish : wishes) {
        for (int ch = 0; ch < 3; ++ch) {
            double g = wish;
            ASSERT_TRUE(Afe().Gain(g, ch, true));
            ASSERT_TRUE(Afe().Offset(OffsetValue(above), ch, true));
            for (int a : {1500, -900, 333, -2000}) {
                SCOPED_TRACE("gain " + std::to_string(g) + " channel " + std::to_string(ch) + " by " +
                             std::to_string(a));
                const int before = Out(ch, dark);
                ASSERT_TRUE(Afe().AdjustOffset(a, ch, true));
                const int moved = Out(ch, dark) - before;
                EXPECT_LE(std::abs(moved - a), g * Step() + 1);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, AfeSignal, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
