// The analog front end's arithmetic by tables of cases: gain codes and realised gains per chip,
// and the channel rotation.
#include "afe/AfeGain.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace afe_gain;

// Checks the conversion between a wished gain and a chip's gain code in both directions, and the
// mapping of a channel through a rotation. The rule behind the gain tests is that a wish selects
// the highest code whose gain does not exceed it, clamped to the ends of the chip's code range.
// Fixed tables pin known values, while loops over these chips check the same rule at each code and
// at extreme inputs. The functions under test are called with plain values, so the tests need no
// device and no set order.
constexpr AfeType kChips[] = {AfeType::WM8199, AfeType::AD9826, AfeType::ES8140, AfeType::HT82V36};

// Labels failure messages. With no default case, compilers that check switches over enums can
// point out a chip added without a name.
const char* Name(AfeType type)
{
    switch (type) {
    case AfeType::WM8199:
        return "WM8199";
    case AfeType::AD9826:
        return "AD9826";
    case AfeType::ES8140:
        return "ES8140";
    case AfeType::HT82V36:
        return "HT82V36";
    }
    return "?";
}

TEST(AfeGainMath, CodeRangePerChip)
{
    EXPECT_EQ(MaxGainCode(AfeType::WM8199), 255);
    EXPECT_EQ(MaxGainCode(AfeType::AD9826), 63);
    EXPECT_EQ(MaxGainCode(AfeType::ES8140), 15);
    EXPECT_EQ(MaxGainCode(AfeType::HT82V36), 63);
}

TEST(AfeGainMath, CodesAndRealisedGainsPerChip)
{
    // The realised gain is worked out from the code, not the wish, so it usually lies a little
    // below the wish.
    struct Case {
        AfeType type;
        double wish;
        int code;
        double realised;
    };
    // The WM8199 rows fit 208 / (283 - code): code 144 gives 208 / 139 = 1.4964 and code 145 gives
    // 1.5072, so a wish of 1.5 takes 144. The ES8140 rows fit 0.5 + 0.25 * code, so 1.3 takes code
    // 3, which gives 1.25.
    const Case cases[] = {
        // Unit gain.
        {AfeType::WM8199, 1.0, 75, 1.0},
        {AfeType::AD9826, 1.0, 0, 1.0},
        {AfeType::ES8140, 1.0, 2, 1.0},
        {AfeType::HT82V36, 1.0, 0, 1.0},
        // Twice.
        {AfeType::WM8199, 2.0, 179, 2.0},
        {AfeType::AD9826, 2.0, 37, 1.9585492},
        {AfeType::ES8140, 2.0, 6, 2.0},
        {AfeType::HT82V36, 2.0, 37, 1.9489688},
        // Above the range: the highest code.
        {AfeType::WM8199, 8.0, 255, 7.4285714},
        {AfeType::AD9826, 8.0, 63, 6.0},
        {AfeType::ES8140, 8.0, 15, 4.25},
        {AfeType::HT82V36, 8.0, 63, 5.85},
        // Below the range: code 0, whose gain is above the wish.
        {AfeType::WM8199, 0.5, 0, 0.7349823},
        {AfeType::AD9826, 0.5, 0, 1.0},
        {AfeType::ES8140, 0.5, 0, 0.5},
        {AfeType::HT82V36, 0.5, 0, 1.0},
        {AfeType::ES8140, 0.9, 1, 0.75},
        {AfeType::WM8199, 0.9, 51, 0.8965517},
        // Between two codes: the lower one.
        {AfeType::WM8199, 1.5, 144, 1.4964029},
        {AfeType::AD9826, 1.5, 25, 1.4940711},
        {AfeType::ES8140, 1.3, 3, 1.25},
        {AfeType::HT82V36, 1.5, 25, 1.4902952},
        {AfeType::WM8199, 3.0, 213, 2.9714286},
        {AfeType::AD9826, 3.0, 50, 2.953125},
        {AfeType::HT82V36, 3.0, 50, 2.9238397},
        {AfeType::WM8199, 1.01, 77, 1.0097087},
        {AfeType::AD9826, 1.01, 0, 1.0},
        {AfeType::ES8140, 1.01, 2, 1.0},
    };
    for (const Case& c : cases) {
        const int code = GainCode(c.type, c.wish);
        EXPECT_EQ(code, c.code) << Name(c.type) << " gain " << c.wish;
        // The table's gains are rounded to seven decimals, which the tolerance of 1e-6 covers.
        EXPECT_NEAR(RealisedGain(c.type, code), c.realised, 1e-6) << Name(c.type) << " gain " << c.wish;
    }
}

TEST(AfeGainMath, EveryCodeRoundTripsAndAGainJustBelowSelectsTheCodeBelow)
{
    for (AfeType type : kChips) {
        // Starting from 0 makes the first comparison check that code 0 has a positive gain. Gains
        // must then rise strictly with the code, or the highest code not above a wish could not be
        // found by order.
        double previous = 0.0;
        for (int code = 0; code <= MaxGainCode(type); ++code) {
            const double gain = RealisedGain(type, code);
            ASSERT_TRUE(std::isfinite(gain)) << Name(type) << " code " << code;
            EXPECT_GT(gain, previous) << Name(type) << " code " << code;
            previous = gain;
            // Exact doubles are used on purpose: a code's own gain must give that code back even
            // where the division behind it was rounded.
            EXPECT_EQ(GainCode(type, gain), code) << Name(type) << " code " << code;
            // This is the largest double below the gain, so a tolerance added in GainCode to pass
            // the check above would fail here. On the ES8140, 1.0 selects code 2 and the next
            // double down selects code 1.
            const double below = std::nextafter(gain, 0.0);
            EXPECT_EQ(GainCode(type, below), code == 0 ? 0 : code - 1) << Name(type) << " code " << code;
        }
    }
}

// Converting a double that does not fit an int is undefined in C++, so the limits have to be
// applied while the value is still a double. NaN needs care of its own, since its ordered
// comparisons are false; it must end at code 0.
TEST(AfeGainMath, GainsOutsideTheRangeAreClampedBeforeTheyBecomeCodes)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The most negative finite double; min() would be the smallest positive normal one.
    constexpr double lowest = std::numeric_limits<double>::lowest();
    constexpr double denormal = std::numeric_limits<double>::denorm_min();
    for (AfeType type : kChips) {
        // 0 and below would give the highest code through the quotient of WM8199's formula.
        for (double g : {0.0, -0.0, -1.0, -1e300, lowest, -inf, nan, -nan, denormal})
            EXPECT_EQ(GainCode(type, g), 0) << Name(type) << " gain " << g;
        for (double g : {1e300, std::numeric_limits<double>::max(), inf})
            EXPECT_EQ(GainCode(type, g), MaxGainCode(type)) << Name(type) << " gain " << g;
    }
}

TEST(AfeGainMath, CodesOutsideTheFieldCountAsItsEnds)
{
    for (AfeType type : kChips) {
        EXPECT_EQ(RealisedGain(type, -1), RealisedGain(type, 0)) << Name(type);
        EXPECT_EQ(RealisedGain(type, INT_MIN), RealisedGain(type, 0)) << Name(type);
        // One past the end shows that the clamp uses each chip's own limit, such as 15 on the
        // ES8140, rather than a shared one.
        EXPECT_EQ(RealisedGain(type, MaxGainCode(type) + 1), RealisedGain(type, MaxGainCode(type))) << Name(type);
        EXPECT_EQ(RealisedGain(type, INT_MAX), RealisedGain(type, MaxGainCode(type))) << Name(type);
    }
    // WM8199's code 283 would divide by 0.
    EXPECT_TRUE(std::isfinite(RealisedGain(AfeType::WM8199, 283)));
}

// Channels 0 to 2 map to (ch + rotate) modulo 3, brought back to a non-negative result; channel 3
// stands for all of them and stays as it is.
TEST(AfeGainMath, ChannelRotation)
{
    struct Case {
        int rotate;
        int ch;
        std::optional<int> addressed;
    };
    // At the extremes the rotation has to be reduced before the channel is added: INT_MAX % 3 is
    // 1, and 2 + 1 wraps to 0, whereas INT_MAX + 2 would overflow. INT_MIN % 3 is -2, which raised
    // by 3 gives 1.
    const Case cases[] = {
        // No rotation.
        {0, 0, 0},
        {0, 1, 1},
        {0, 2, 2},
        {0, 3, 3},
        // Forward: red addresses green, green blue, blue red.
        {1, 0, 1},
        {1, 1, 2},
        {1, 2, 0},
        {4, 0, 1},
        {2, 0, 2},
        {3, 2, 2},
        // Backward: the negative remainder is raised by 3.
        {-1, 0, 2},
        {-1, 1, 0},
        {-1, 2, 1},
        {-2, 0, 1},
        {-4, 0, 2},
        // Far rotations do not overflow.
        {INT_MAX, 2, 0},
        {INT_MIN, 0, 1},
        // All channels stay all channels.
        {1, 3, 3},
        {-1, 3, 3},
        {2, 3, 3},
        {INT_MIN, 3, 3},
        // Any other channel is refused, and is not rotated into range.
        {0, -1, std::nullopt},
        {0, 4, std::nullopt},
        {1, -1, std::nullopt},
        {-1, 4, std::nullopt},
        {2, 5, std::nullopt},
        {1, INT_MAX, std::nullopt},
        {-1, INT_MIN, std::nullopt},
    };
    // The call takes the channel first, while the table lists the rotation first. Comparing
    // optionals lets one check cover both mapped and refused channels.
    for (const Case& c : cases)
        EXPECT_EQ(RotateChannel(c.ch, c.rotate), c.addressed) << "rotate " << c.rotate << " channel " << c.ch;
}

}  // namespace
