// The analog front-end object: which chip it decides is fitted, the channels it addresses, gains
// and offsets in each chip's registers, the two adjustments and the two-point measurement, first
// through the image alone (nothing sent), then on the simulated scanner, whose transcript shows
// what went on the wire.
#include "FrontEndBench.h"
#include "PendingRegisters.h"
#include "afe/Afe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

using sim::FrontEndType;
using Bytes = std::vector<uint8_t>;

// Both parameterized suites run over this list. The enum values must match the CAfe type
// constants, because AfeOnDevice casts the enum to int and compares it with AfeIs().
constexpr FrontEndType kChips[] = {FrontEndType::WM8199, FrontEndType::AD9826, FrontEndType::ES8140,
                                   FrontEndType::HT82V36};

// Front-end registers of the gain and offset codes of channels 0 to 2 (and 3, all channels).
struct Layout {
    // Indexed red, green, blue, then the all-channel register. 0xFF in the last place means the
    // chip has no such register, and AllChannelGainReachesTheChipsThatHaveIt branches on it.
    std::array<uint8_t, 4> gain;
    std::array<uint8_t, 4> offset;
    // Doubles as the highest gain code, so the round-trip test counts from 0 up to this mask.
    uint16_t gainMask;
    // 0x1FF marks the chips whose offset is sign and magnitude: bit 8 is the sign and the low
    // eight bits the size, so 0x105 is -5. The chips with 0x00FF take a plain code from 0 to 255.
    uint16_t offsetMask;
};

// Written out by hand instead of being taken from the code under test, so that a wrong register
// there cannot also shift the expectation. AD9826 and HT82V36 leave the switch and share the final
// return.
Layout LayoutOf(FrontEndType type)
{
    switch (type) {
    case FrontEndType::WM8199:
        return {{0x28, 0x29, 0x2A, 0x2B}, {0x20, 0x21, 0x22, 0x23}, 0x00FF, 0x00FF};
    case FrontEndType::ES8140:
        return {{0x28, 0x29, 0x2A, 0x2B}, {0x20, 0x21, 0x22, 0x23}, 0x000F, 0x00FF};
    case FrontEndType::AD9826:
    case FrontEndType::HT82V36:
        break;
    }
    return {{2, 3, 4, 0xFF}, {5, 6, 7, 0xFF}, 0x003F, 0x01FF};
}

// An object without a device whose image selects the chip; nothing in it is pending.
class Afe : public ::testing::TestWithParam<FrontEndType> {
protected:
    void SetUp() override { Fit(GetParam()); }

    // Two pending lists are emptied: true names the front end's, false the controller's. Without
    // this, entries marked while the chip is being selected would show up in a test's expected
    // list.
    void Fit(FrontEndType type)
    {
        afe.Fit(type);
        afe.ClearAllLink(true);
        afe.ClearAllLink(false);
    }
    uint16_t* Entries() { return afe.GetAfeBuf(); }
    // Front-end registers awaiting a send, in the order they were first marked. Tests compare it
    // as a sequence, so the order of the setter calls matters.
    Bytes Pending() { return PendingRegisters(afe, true); }

    TestAfe afe;
};

std::string ChipName(const testing::TestParamInfo<FrontEndType>& info) { return sim::FrontEndName(info.param); }

// ---- Type -----------------------------------------------------------------------------------

TEST(AfeType, DecidedFromRegisterFourTheSettingAndTheRelease)
{
    struct Case {
        uint8_t reg04;
        int ht8236;
        uint16_t release;
        int type;
    };
    const Case cases[] = {
        {0x02, 0, 0x400, CAfe::kAD9826},  {0x02, 2, 0x400, CAfe::kAD9826},
        {0x02, -1, 0x400, CAfe::kAD9826}, {0x02, 1, 0x400, CAfe::kHT82V36},
        {0x02, 1, 0x100, CAfe::kHT82V36},  // register 0x04 comes before the release
        {0xFE, 0, 0x600, CAfe::kAD9826},   // only bits 0-1 count
        {0x03, 0, 0x2FF, CAfe::kES8140},  {0x03, 0, 0x300, CAfe::kWM8199},
        {0x01, 0, 0x2FF, CAfe::kES8140},  {0x01, 1, 0x300, CAfe::kWM8199},
        {0x00, 0, 0x000, CAfe::kES8140},  {0x04, 1, 0x602, CAfe::kWM8199},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, because the first AfeIs() answer sticks.
        TestAfe afe;
        afe.GetRegBuf()[0x04] = c.reg04;
        afe.Setting(PropRow::HT8236, {c.ht8236});
        afe.Bcd(c.release);
        EXPECT_EQ(afe.AfeIs(), c.type) << std::hex << "register 0x04 " << int(c.reg04) << " HT8236 " << c.ht8236
                                       << " release " << c.release;
    }
}

TEST(AfeType, FirstAnswerIsKept)
{
    // Changes in turn the setting, then the register and release, each of which would lead to
    // another chip if the decision were taken again.
    TestAfe afe;
    afe.GetRegBuf()[0x04] = 0x02;
    afe.Bcd(0x400);
    ASSERT_EQ(afe.AfeIs(), CAfe::kAD9826);
    afe.Setting(PropRow::HT8236, {1});
    EXPECT_EQ(afe.AfeIs(), CAfe::kAD9826);
    afe.GetRegBuf()[0x04] = 0x00;
    afe.Bcd(0x200);
    EXPECT_EQ(afe.AfeIs(), CAfe::kAD9826);
}

TEST(AfeState, StartsUndecidedWithSpansOfOneAndNoRange)
{
    // Built over memory full of garbage, as a heap block may be.
    alignas(TestAfe) static unsigned char storage[sizeof(TestAfe)];
    // With 0xA5 in each byte, a member the constructor forgets to set cannot pass as the expected
    // 1 or 0 by luck.
    std::memset(storage, 0xA5, sizeof storage);
    TestAfe* afe = new (storage) TestAfe;
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(afe->RefSpan(c), 1) << c;
    EXPECT_EQ(afe->RefRange(), 0);
    afe->Fit(FrontEndType::WM8199, 0x400);
    EXPECT_EQ(afe->AfeIs(), CAfe::kWM8199);  // decided now, not before
    // Placement new has no matching delete here, so the destructor is called by hand.
    afe->~TestAfe();
}

// ---- Channels -------------------------------------------------------------------------------

TEST(AfeChannels, RotationAddressesTheRotatedRegisterAndRefusesOthers)
{
    // Channels 0 to 2 move to (ch + rotate) mod 3 with a result that is never negative; channel 3,
    // all channels, stays put. Rotate -5 acts like 1, since -5 + 6 = 1, and so does INT_MIN.
    // INT_MAX leaves remainder 1, so channel 2 lands on 0; adding the two before reducing would
    // overflow an int.
    struct Case {
        int rotate;
        int ch;
        int reg;  // index into the layout's registers; -1 refused
    };
    const Case cases[] = {
        {0, 0, 0},   {0, 1, 1},  {0, 2, 2},   {0, 3, 3},  {0, 4, -1}, {0, -1, -1},
        {1, 0, 1},   {1, 1, 2},  {1, 2, 0},   {1, 3, 3},  {1, 4, -1},
        {-1, 0, 2},  {-1, 1, 0}, {-1, 2, 1},  {-1, 3, 3}, {-1, -1, -1},
        {4, 0, 1},   {-5, 0, 1}, {INT_MIN, 0, 1}, {INT_MAX, 2, 0},
        {2, INT_MAX, -1}, {2, INT_MIN, -1},
    };
    const Layout l = LayoutOf(FrontEndType::WM8199);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " channel " << c.ch);
        TestAfe afe;
        afe.Fit(FrontEndType::WM8199, 0x400);
        afe.Setting(PropRow::AfeRegRotate, {c.rotate});
        uint16_t* e = afe.GetAfeBuf();
        std::fill(e, e + MAXAFEREGS, 0);
        // Selecting the chip and the rotation may have left entries listed; the lists compared
        // below must hold just the two setter calls.
        afe.ClearAllLink(true);

        const bool gain = afe.Gain(0x51, c.ch, false);
        const bool offset = afe.Offset(0x62, c.ch, false);
        if (c.reg < 0) {
            EXPECT_FALSE(gain);
            EXPECT_FALSE(offset);
            EXPECT_TRUE(std::all_of(e, e + MAXAFEREGS, [](uint16_t v) { return v == 0; }));
            EXPECT_TRUE(PendingRegisters(afe, true).empty());
            // A read that slipped through to a real register would now return 9, so the 0 expected
            // below proves that the channel was refused.
            e[l.gain[0]] = e[l.gain[1]] = e[l.gain[2]] = e[l.offset[0]] = e[l.offset[1]] = e[l.offset[2]] = 9;
            e[l.offset[3]] = 9;
            EXPECT_EQ(afe.ReadGain(c.ch, false), 0);
            EXPECT_EQ(afe.Offset(c.ch, false), 0);
            continue;
        }
        EXPECT_TRUE(gain);
        EXPECT_TRUE(offset);
        EXPECT_EQ(e[l.gain[c.reg]], 0x51);
        EXPECT_EQ(e[l.offset[c.reg]], 0x62);
        EXPECT_EQ(PendingRegisters(afe, true), (Bytes{l.gain[c.reg], l.offset[c.reg]}));
        EXPECT_EQ(afe.ReadGain(c.ch, false), c.reg == 3 ? 0 : 0x51);  // the all-channel gain is not read
        EXPECT_EQ(afe.Offset(c.ch, false), 0x62);
        // RegRotate changes its argument in place, hence the copy.
        int rotated = c.ch;
        afe.RegRotate(rotated);
        EXPECT_EQ(rotated, c.reg);
    }
}

// ---- Gain -----------------------------------------------------------------------------------

TEST(AfeGain, WishesBecomeCodesInTheChannelRegisters)
{
    // A wish is cut down to the code below it, not rounded to the nearest, and clamped to the
    // field. WM8199 realises 208 / (283 - code), so 2.0 is code 179 exactly. ES8140 realises 0.5 +
    // code / 4, so 2.0 is code 6. On AD9826 the wish 2.0 works out at 37.8, which becomes 37 and
    // realises about 1.96. NaN and minus infinity end at code 0, plus infinity at the top code.
    struct Case {
        FrontEndType type;
        double wish;
        int code;
        double realised;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {FrontEndType::WM8199, 1.0, 75, 1.0},         {FrontEndType::AD9826, 1.0, 0, 1.0},
        {FrontEndType::ES8140, 1.0, 2, 1.0},          {FrontEndType::HT82V36, 1.0, 0, 1.0},
        {FrontEndType::WM8199, 2.0, 179, 2.0},        {FrontEndType::AD9826, 2.0, 37, 6 / (6 - 5.0 * 37 / 63)},
        {FrontEndType::ES8140, 2.0, 6, 2.0},          {FrontEndType::HT82V36, 2.0, 37, 5.85 / (5.85 - 4.85 * 37 / 63)},
        {FrontEndType::WM8199, 8.0, 255, 208.0 / 28}, {FrontEndType::AD9826, 8.0, 63, 6.0},
        {FrontEndType::ES8140, 8.0, 15, 4.25},        {FrontEndType::HT82V36, 8.0, 63, 5.85},
        {FrontEndType::WM8199, 0.5, 0, 208.0 / 283},  {FrontEndType::AD9826, 0.5, 0, 1.0},
        {FrontEndType::ES8140, 0.5, 0, 0.5},          {FrontEndType::HT82V36, 0.5, 0, 1.0},
        {FrontEndType::WM8199, 0.0, 0, 208.0 / 283},  {FrontEndType::ES8140, -3.0, 0, 0.5},
        {FrontEndType::AD9826, std::nan(""), 0, 1.0}, {FrontEndType::WM8199, inf, 255, 208.0 / 28},
        {FrontEndType::ES8140, -inf, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << sim::FrontEndName(c.type) << " wish " << c.wish);
        TestAfe afe;
        afe.Fit(c.type);
        const Layout l = LayoutOf(c.type);
        for (int ch = 0; ch < 3; ++ch) {
            // The double overload takes the wish by reference and overwrites it with the gain the
            // chip realises, so it needs a fresh variable for each channel.
            double g = c.wish;
            EXPECT_TRUE(afe.Gain(g, ch, false));
            EXPECT_NEAR(g, c.realised, 1e-12);
            EXPECT_EQ(afe.GetAfeBuf()[l.gain[ch]] & l.gainMask, c.code);
            EXPECT_EQ(afe.ReadGain(ch, false), c.code);
            EXPECT_EQ(afe.Gain(ch, false), g);
        }
    }
}

// Takes each code to its gain and back. Because wishes are cut downwards, a realised gain that
// comes out a hair too small in floating point would drop to the code below; the conversion has to
// absorb that error for the code to survive.
TEST_P(Afe, EveryCodeRoundTripsThroughItsRealisedGain)
{
    const int top = LayoutOf(GetParam()).gainMask;
    for (int code = 0; code <= top; ++code) {
        const int ch = code % 3;
        // An int argument selects the overload that stores a raw code, while the double g further
        // down selects the one that converts a wish. Changing the type of either variable changes
        // what is tested.
        ASSERT_TRUE(afe.Gain(code, ch, false));
        double g = afe.Gain(ch, false);
        const double realised = g;
        // Moves the register off the code first, so that a conversion which wrote nothing would be
        // noticed.
        ASSERT_TRUE(afe.Gain(code == 0 ? 1 : 0, ch, false));
        ASSERT_TRUE(afe.Gain(g, ch, false));
        EXPECT_EQ(afe.ReadGain(ch, false), code);
        EXPECT_EQ(g, realised) << code;
    }
}

TEST_P(Afe, UnitGainOnTheThreeChannelsOnly)
{
    const Layout l = LayoutOf(GetParam());
    // The codes that realise exactly 1.0: 208 / (283 - 75) on WM8199, 0.5 + 2 / 4 on ES8140, and
    // code 0 on the other two.
    const int unit = GetParam() == FrontEndType::WM8199 ? 75 : GetParam() == FrontEndType::ES8140 ? 2 : 0;
    for (int ch = 0; ch < 3; ++ch)
        Entries()[l.gain[ch]] = 0x0A;
    EXPECT_TRUE(afe.UnitGain(false));
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(Entries()[l.gain[ch]], unit) << ch;
    EXPECT_EQ(Pending(), (Bytes{l.gain[0], l.gain[1], l.gain[2]}));
}

TEST_P(Afe, AllChannelGainReachesTheChipsThatHaveIt)
{
    const Layout l = LayoutOf(GetParam());
    // 0x1F3 is wider than both fields: WM8199 keeps 0xF3, ES8140 keeps 3.
    EXPECT_TRUE(afe.Gain(0x1F3, 3, false));  // cut to the field
    if (l.gain[3] == 0xFF) {
        EXPECT_TRUE(Pending().empty());  // nothing to set, answered true
        EXPECT_TRUE(afe.Offset(7, 3, false));
        EXPECT_TRUE(Pending().empty());
        EXPECT_EQ(afe.Offset(3, false), 0);
        EXPECT_EQ(afe._aINVOP(false), 0);
        return;
    }
    EXPECT_EQ(Entries()[l.gain[3]], 0x1F3 & l.gainMask);
    EXPECT_TRUE(afe.Offset(7, 3, false));
    EXPECT_EQ(afe.Offset(3, false), 7);
    EXPECT_EQ(Pending(), (Bytes{l.gain[3], l.offset[3]}));
}

// The new wish is the channel's realised gain times pct / 100, and pct comes back as the part
// still missing, rounded to the nearest. ES8140 at code 2 (gain 1.0) asked for 90 wishes 0.9, gets
// code 1 (gain 0.75) and reports 90 / 0.75 = 120. AD9826 asked for 200 realises 1.96 and reports
// 102. A channel at 100 is left out of the pending list, but one whose code cannot move, such as
// WM8199 at 255 asked for 200, is still listed.
TEST(AfeGain, AdjustGainScalesEachChannelAndReportsWhatItLeft)
{
    struct Case {
        const char* what;
        FrontEndType type;
        std::array<int, 3> codes;  // before
        std::array<int, 3> pct;
        std::array<int, 3> after;
        std::array<int, 3> pctAfter;
        Bytes pending;
    };
    const Case cases[] = {
        {"AD9826 doubles red only", FrontEndType::AD9826, {0, 0, 0}, {200, 100, 100}, {37, 0, 0}, {102, 100, 100}, {2}},
        {"HT82V36 doubles red only", FrontEndType::HT82V36, {0, 0, 0}, {200, 100, 100}, {37, 0, 0}, {103, 100, 100}, {2}},
        {"WM8199 met exactly", FrontEndType::WM8199, {75, 179, 75}, {200, 50, 100}, {179, 75, 75}, {100, 100, 100},
         {0x28, 0x29}},
        {"ES8140 met exactly", FrontEndType::ES8140, {2, 6, 4}, {200, 50, 150}, {6, 2, 7}, {100, 100, 100},
         {0x28, 0x29, 0x2A}},
        {"ES8140 between codes", FrontEndType::ES8140, {2, 2, 2}, {110, 90, 130}, {2, 1, 3}, {110, 120, 104},
         {0x28, 0x29, 0x2A}},
        {"WM8199 at the top keeps the whole wish", FrontEndType::WM8199, {255, 0, 0}, {200, 0, 100}, {255, 0, 0},
         {200, 0, 100}, {0x28, 0x29}},
        {"extreme wishes saturate", FrontEndType::WM8199, {0, 255, 75}, {INT_MAX, INT_MIN, 100}, {255, 0, 75},
         {static_cast<int>(std::trunc(INT_MAX * (208.0 / 283.0) / (208.0 / 28.0) + 0.5)), INT_MIN, 100}, {0x28, 0x29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestAfe afe;
        afe.Fit(c.type);
        const Layout l = LayoutOf(c.type);
        for (int ch = 0; ch < 3; ++ch)
            afe.GetAfeBuf()[l.gain[ch]] = static_cast<uint16_t>(c.codes[ch]);
        afe.ClearAllLink(true);
        // AdjustGain writes its answer back into the array, so it works on a copy of the constant
        // case.
        int pct[3] = {c.pct[0], c.pct[1], c.pct[2]};
        EXPECT_TRUE(afe.AdjustGain(pct, false));
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(afe.ReadGain(ch, false), c.after[ch]) << ch;
            EXPECT_EQ(pct[ch], c.pctAfter[ch]) << ch;
        }
        EXPECT_EQ(PendingRegisters(afe, true), c.pending);
    }
}

// ---- Offset ---------------------------------------------------------------------------------

TEST(AfeOffset, RefDacDefaultsSettingsAndRange)
{
    struct Case {
        FrontEndType type;
        bool inverted;
        std::array<int, 2> refDac;
        int min, max, range;
    };
    const Case cases[] = {
        {FrontEndType::WM8199, false, {0, 0}, 128, 255, 127},
        {FrontEndType::WM8199, true, {0, 0}, 128, 0, -128},
        {FrontEndType::WM8199, true, {0, 200}, 128, 200, 72},
        {FrontEndType::AD9826, true, {0, 0}, 128, 255, 127},  // no inversion bit on this chip
        {FrontEndType::HT82V36, false, {40, 0}, 40, 255, 215},
        {FrontEndType::ES8140, false, {0, 0}, 0, 0, 0},
        {FrontEndType::ES8140, true, {10, 90}, 10, 90, 80},
        {FrontEndType::AD9826, false, {INT_MIN, INT_MAX}, INT_MIN, INT_MAX, INT_MAX},  // saturated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << sim::FrontEndName(c.type) << " inverted " << c.inverted << " RefDac "
                                        << c.refDac[0] << "," << c.refDac[1]);
        TestAfe afe;
        afe.Fit(c.type);
        // 0xFB sets the other seven bits of the low byte and leaves bit 2 clear, which shows that
        // the inversion is read from bit 2 alone.
        afe.GetAfeBuf()[2] = c.inverted ? 0x04 : 0xFB;
        afe.Setting(PropRow::RefDac, {c.refDac[0], c.refDac[1]});
        EXPECT_EQ(afe.MinRefDAC(), c.min);
        EXPECT_EQ(afe.MaxRefDAC(), c.max);
        // The spans are later divisors in AdjustOffset, which is why 0 is stored as 1 while a
        // negative span keeps its sign.
        const int spans[3] = {0, -7, 300};
        EXPECT_TRUE(afe.SetRefDAC(spans));
        EXPECT_EQ(afe.RefRange(), c.range);
        EXPECT_EQ(afe.RefSpan(0), 1);  // never 0
        EXPECT_EQ(afe.RefSpan(1), -7);
        EXPECT_EQ(afe.RefSpan(2), 300);
    }
}

struct AdjustCase {
    const char* what;
    FrontEndType type;
    int offset;                 // the channel's offset code before
    int gainCode;               // its gain code
    // Left uncalled, SetRefDAC has stored neither span nor range, so the object keeps its starting
    // span of 1 and range of 0.
    std::array<int, 3> spans;   // SetRefDAC; {0, 0, 0}: never called
    bool inverted;              // output inversion bit of WM8199 and ES8140
    std::array<int, 2> inputRange;
    int a;
    int after;
};

// Lets a failing case print its name.
std::ostream& operator<<(std::ostream& os, const AdjustCase& c) { return os << c.what; }

// On the measured line the move is a * range / span, cut towards zero. WM8199 at 128 moves by -50
// * 127 / 100 = -63 to 65; inverted, the range is -128 and the span -100, so it moves by -64 to
// 64. AD9826 at 0x105 is -5, and 20 * 127 / 254 = 10 brings it to 5, while -20 brings it to -15,
// stored as 0x10F. ES8140 moves by a * 204 / 32768 over the gain: 1000 gives 6 at gain 1 and 3 at
// gain 2, subtracted when inverted.
const AdjustCase kAdjustCases[] = {
    // Sign and magnitude on the AD9826 family, by the measured line (range 127).
    {"AD9826NegativeCodeRisesPastZero", FrontEndType::AD9826, 0x105, 0, {254, 254, 254}, false, {0, 0}, 20, 5},
    {"AD9826NegativeCodeFalls", FrontEndType::AD9826, 0x105, 0, {254, 254, 254}, false, {0, 0}, -20, 0x10F},
    {"HT82V36ClampedAtTheMagnitude", FrontEndType::HT82V36, 250, 9, {10, 10, 10}, false, {0, 0}, 5, 255},
    {"HT82V36ClampedNegative", FrontEndType::HT82V36, 0x1F0, 9, {10, 10, 10}, false, {0, 0}, -100000, 0x1FF},
    {"AD9826NegativeZeroIsZero", FrontEndType::AD9826, 0x100, 0, {127, 127, 127}, false, {0, 0}, 3, 3},
    // ... or the chip's input range over the realised gain.
    {"AD9826InputRangeAtUnitGain", FrontEndType::AD9826, 0, 0, {0, 0, 0}, false, {1, 256}, 10, 10},
    {"AD9826InputRangeAtTwice", FrontEndType::AD9826, 0, 37, {0, 0, 0}, false, {1, 256}, 10, 5},
    {"AD9826InputRangeDown", FrontEndType::AD9826, 3, 0, {0, 0, 0}, false, {2, 512}, -10, 0x107},
    {"AD9826InputRangeHugeProduct", FrontEndType::AD9826, 0, 0, {0, 0, 0}, false, {1, INT_MAX}, INT_MAX, 255},
    // WM8199 by the measured line, clamped to its codes.
    {"WM8199MeasuredLine", FrontEndType::WM8199, 128, 75, {100, 100, 100}, false, {0, 0}, -50, 65},
    {"WM8199InvertedLine", FrontEndType::WM8199, 128, 75, {-100, -100, -100}, true, {0, 0}, -50, 64},
    {"WM8199ClampedHigh", FrontEndType::WM8199, 128, 75, {1, 1, 1}, false, {0, 0}, INT_MAX, 255},
    {"WM8199ClampedLow", FrontEndType::WM8199, 128, 75, {1, 1, 1}, false, {0, 0}, INT_MIN, 0},
    {"WM8199BeforeAnyMeasurementStays", FrontEndType::WM8199, 128, 75, {0, 0, 0}, false, {0, 0}, 500, 128},
    {"AD9826BeforeAnyMeasurementStays", FrontEndType::AD9826, 0x110, 0, {0, 0, 0}, false, {0, 0}, 500, 0x110},
    // ES8140 by its fixed scale over the realised gain, the sign of its output, clamped to 8 bits.
    {"ES8140AtUnitGain", FrontEndType::ES8140, 100, 2, {0, 0, 0}, false, {0, 0}, 1000, 106},
    {"ES8140Inverted", FrontEndType::ES8140, 100, 2, {0, 0, 0}, true, {0, 0}, 1000, 94},
    {"ES8140AtTwice", FrontEndType::ES8140, 100, 6, {0, 0, 0}, false, {0, 0}, 1000, 103},
    {"ES8140ClampedHigh", FrontEndType::ES8140, 200, 2, {0, 0, 0}, false, {0, 0}, 100000, 255},
    {"ES8140ClampedLow", FrontEndType::ES8140, 20, 0, {0, 0, 0}, true, {0, 0}, INT_MAX, 0},
};

class AfeAdjustOffset : public testing::TestWithParam<AdjustCase> {};

TEST_P(AfeAdjustOffset, PerChip)
{
    const AdjustCase& c = GetParam();
    const Layout l = LayoutOf(c.type);
    // Repeats the case on each colour channel with a new object, so a mix-up of channel registers
    // or spans shows.
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE(ch);
        TestAfe afe;
        afe.Fit(c.type);
        afe.Setting(PropRow::ADInputRange, {c.inputRange[0], c.inputRange[1]});
        uint16_t* e = afe.GetAfeBuf();
        // Entry 2 holds the inversion bit on WM8199 and ES8140, but is red's gain register on
        // AD9826 and HT82V36. It is therefore written before the gain code, which must win when
        // the channel is red.
        e[2] = c.inverted ? 0x04 : 0x00;
        e[l.offset[ch]] = static_cast<uint16_t>(c.offset);
        e[l.gain[ch]] = static_cast<uint16_t>(c.gainCode);
        // With range 0 the measured line moves nothing, which is what the
        // BeforeAnyMeasurementStays cases rely on; calling SetRefDAC with zeros would instead
        // store a real range.
        if (c.spans != std::array<int, 3>{0, 0, 0}) {
            int spans[3] = {1, 1, 1};
            spans[ch] = c.spans[ch];  // only this channel's span counts
            ASSERT_TRUE(afe.SetRefDAC(spans));
        }
        afe.ClearAllLink(true);
        EXPECT_TRUE(afe.AdjustOffset(c.a, ch, false));
        EXPECT_EQ(e[l.offset[ch]], c.after);
        // The register is listed even when its value did not change, as in the cases that stay
        // where they were.
        EXPECT_EQ(PendingRegisters(afe, true), Bytes{l.offset[ch]});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AfeAdjustOffset, testing::ValuesIn(kAdjustCases),
                         [](const testing::TestParamInfo<AdjustCase>& info) { return info.param.what; });

// Channel 3 is refused here although Gain and Offset accept it: an adjustment needs a channel's
// own span, and there are just three.
TEST_P(Afe, AdjustOffsetRefusesChannelsOutsideTheThree)
{
    const int spans[3] = {1, 1, 1};
    afe.SetRefDAC(spans);
    // A copy of the whole image, because a refused call must leave no trace in any entry.
    std::vector<uint16_t> before(Entries(), Entries() + MAXAFEREGS);
    for (int ch : {3, -1, 4, INT_MIN, INT_MAX})
        EXPECT_FALSE(afe.AdjustOffset(10, ch, false)) << ch;
    EXPECT_EQ(std::vector<uint16_t>(Entries(), Entries() + MAXAFEREGS), before);
    EXPECT_TRUE(Pending().empty());
}

TEST_P(Afe, AdjustOffsetKeepsTheSpanOfTheChannelAsNamed)
{
    // Rotated by one: channel 0 sits in the green registers but keeps red's span.
    afe.Setting(PropRow::AfeRegRotate, {1});
    afe.Setting(PropRow::RefDac, {100, 200});
    const Layout l = LayoutOf(GetParam());
    Entries()[l.offset[1]] = 50;
    // The RefDac range is 200 - 100 = 100, so red's span of 50 gives a move of 10 * 100 / 50 = 20,
    // from 50 to 70. Taking a neighbour's span of 1 would give 1000 and clamp at 255.
    const int spans[3] = {50, 1, 1};
    afe.SetRefDAC(spans);
    ASSERT_TRUE(afe.AdjustOffset(10, 0, false));
    const int expected = GetParam() == FrontEndType::ES8140 ? 50 : 70;  // ES8140: 10 * 204 / 32768 is 0
    EXPECT_EQ(Entries()[l.offset[1]], expected);
    EXPECT_EQ(Pending(), Bytes{l.offset[1]});
}

INSTANTIATE_TEST_SUITE_P(Chips, Afe, testing::ValuesIn(kChips), ChipName);

// ---- On the device --------------------------------------------------------------------------

// The wire form of one front-end register written at once.
std::string AfeWrite(uint8_t a, uint16_t v)
{
    char line[64];
    // The register number follows 51, the high byte 3A and the low byte 3B. Blue's offset 0x10F on
    // AD9826 becomes "51 07 3A 01 3B 0F".
    std::snprintf(line, sizeof line, "W83 0000: 51 %02X 3A %02X 3B %02X", a, v >> 8, v & 0xFF);
    return line;
}

class AfeOnDevice : public testing::TestWithParam<FrontEndType> {};

TEST_P(AfeOnDevice, GainsAndOffsetsReachTheFrontEnd)
{
    AfeBench bench(GetParam());
    ASSERT_TRUE(bench.opened);
    ASSERT_EQ(bench.afe.AfeIs(), static_cast<int>(GetParam()));
    const Layout l = LayoutOf(GetParam());
    const bool nineBits = l.offsetMask == 0x1FF;

    double g = 2.0;
    EXPECT_TRUE(bench.afe.Gain(g, 1, true));
    const int code = bench.afe.ReadGain(1, false);
    // 0x10F needs bit 8, so on the nine-bit chips the high byte is not zero and losing it on the
    // wire would show.
    const int offset = nineBits ? 0x10F : 0x8F;
    EXPECT_TRUE(bench.afe.Offset(offset, 2, true));
    EXPECT_EQ(bench.dev->transcript().lines(),
              (std::vector<std::string>{AfeWrite(l.gain[1], code), AfeWrite(l.offset[2], offset)}));
    EXPECT_EQ(bench.dev->frontEndValue(l.gain[1]), code);
    EXPECT_EQ(bench.dev->frontEndValue(l.offset[2]), offset);
    // A value sent at once must not stay listed, or the next WriteAllAfe would send it again.
    EXPECT_TRUE(PendingRegisters(bench.afe, true).empty());

    // Pending changes go with the next send, in the order they were made.
    bench.dev->transcript().clear();
    EXPECT_TRUE(bench.afe.UnitGain(false));
    EXPECT_TRUE(bench.afe.Offset(0x40, 0, false));
    EXPECT_TRUE(bench.dev->transcript().lines().empty());
    ASSERT_TRUE(bench.afe.WriteAllAfe());
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(bench.dev->frontEndValue(l.gain[ch]), bench.afe.ReadGain(ch, false)) << ch;
    EXPECT_EQ(bench.dev->frontEndValue(l.offset[0]), 0x40);

    // A re-read takes what the device holds.
    bench.dev->withChip([&](sim::SimChip& chip) { chip.frontEnd().write(l.gain[2], 5); });
    // The image still holds the unit gain (75, 2 or 0), so 5 can only have come from the device.
    // It also fits the narrowest gain field, ES8140's four bits.
    EXPECT_EQ(bench.afe.ReadGain(2, true), 5);
    EXPECT_EQ(bench.afe.ReadGain(2, false), 5);
}

TEST_P(AfeOnDevice, UnitGainStopsAtTheFirstFailedWrite)
{
    AfeBench bench(GetParam());
    ASSERT_TRUE(bench.opened);
    const Layout l = LayoutOf(GetParam());
    // skip = 1 lets the first write through and makes the second one fail.
    bench.dev->faults().add({.kind = sim::SimFaultKind::Fail, .command = 0x83, .direction = 0, .skip = 1});
    EXPECT_FALSE(bench.afe.UnitGain(true));
    const std::vector<std::string> wire = bench.dev->transcript().lines();
    ASSERT_EQ(wire.size(), 2u);  // red sent, green refused, blue never tried
    EXPECT_EQ(wire[0], AfeWrite(l.gain[0], bench.afe.ReadGain(0, false)));
    EXPECT_NE(wire[1].find(" !stall"), std::string::npos);
}

// With bit 7 of register 0x01 and bits 0 and 3 of register 0x87 set, Offset works on 16-bit
// controller registers, high byte first, instead of the front end. There the last argument makes
// no difference to a write: it goes out at once either way. Rotation does not apply, and channel 3
// is refused, unlike in the front end.
TEST_P(AfeOnDevice, DigitalOffsetsInTheControllerInstead)
{
    AfeBench bench(GetParam());
    ASSERT_TRUE(bench.opened);
    CAfe& afe = bench.afe;
    // A rotation is set on purpose: if it applied, channel 1 would not land in registers 0x83 and
    // 0x84.
    bench.afe.Setting(PropRow::AfeRegRotate, {1});
    uint8_t* reg = afe.GetRegBuf();
    reg[0x01] |= 0x80;  // CISSET
    reg[0x87] = 0x09;   // AUTOCONF, ENOFFSET
    const std::vector<uint16_t> frontEnd(afe.GetAfeBuf(), afe.GetAfeBuf() + MAXAFEREGS);

    // 300 is 0x012C, hence 0x01 in register 0x83 and 0x2C in 0x84.
    EXPECT_TRUE(afe.Offset(300, 1, false));  // at once, not rotated
    EXPECT_EQ(reg[0x83], 0x01);
    EXPECT_EQ(reg[0x84], 0x2C);
    EXPECT_EQ(afe.Offset(1, false), 300);
    EXPECT_EQ(afe.Offset(1, true), 300);
    EXPECT_TRUE(PendingRegisters(afe, true).empty());
    EXPECT_TRUE(PendingRegisters(afe).empty());
    const std::vector<std::string> wire = bench.dev->transcript().lines();
    // The write above accounts for the single line. Reading the offset back with true added no
    // traffic.
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_NE(wire[0].find("83 01 84 2C"), std::string::npos) << wire[0];
    EXPECT_EQ(bench.dev->registerValue(0x83), 0x01);
    EXPECT_EQ(bench.dev->registerValue(0x84), 0x2C);

    bench.dev->transcript().clear();
    EXPECT_TRUE(afe.Offset(-2, 0, true));  // 16 bits, two's complement
    EXPECT_EQ(afe.Offset(0, false), 0xFFFE);
    // Cut to 16 bits: 0x12345 keeps 0x2345.
    EXPECT_TRUE(afe.Offset(0x12345, 2, false));
    EXPECT_EQ(afe.Offset(2, false), 0x2345);
    for (int ch : {3, -1, 4}) {
        EXPECT_FALSE(afe.Offset(5, ch, true)) << ch;
        EXPECT_EQ(afe.Offset(ch, false), 0) << ch;
    }
    // One line for each of the two accepted offsets; the refused channels sent nothing.
    EXPECT_EQ(bench.dev->transcript().lines().size(), 2u);
    EXPECT_EQ(std::vector<uint16_t>(afe.GetAfeBuf(), afe.GetAfeBuf() + MAXAFEREGS), frontEnd)
        << "no front-end register touched";

    // Any of the three bits clear: the front end's own offsets again.
    for (auto [r, bit] : {std::pair{0x01, 0x80}, {0x87, 0x01}, {0x87, 0x08}}) {
        // Restores all three bits, so that each round clears exactly one of them.
        reg[0x01] |= 0x80;
        reg[0x87] = 0x09;
        reg[r] &= static_cast<uint8_t>(~bit);
        EXPECT_TRUE(afe.Offset(0x33, 0, false));
        EXPECT_EQ(afe.Offset(0, false), 0x33);
        // The controller still holds 0x2345 for channel 2, so reading 0 shows that the answer
        // comes from the front end.
        EXPECT_EQ(afe.Offset(2, false), 0);  // channel 0 sits in green, rotated
        afe.ClearAllLink(true);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, AfeOnDevice, testing::ValuesIn(kChips), ChipName);

}  // namespace
