// The simulated analog front end's electrical model: per part, the codes its registers hold act on
// a sensor signal as the part's gain and offset rows say (offset before the gain, output clamped to
// 16 bits), and the check that refuses a model whose constants cannot be calibrated.
#include "analog/SimFrontEnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PropertyList.h"
#include "afe/AfeGain.h"

namespace {

using sim::FrontEndType;
using sim::SimAnalog;
using sim::SimFrontEnd;

// The tests that loop over the parts cover only those listed here.
constexpr FrontEndType kParts[] = {FrontEndType::WM8199, FrontEndType::AD9826, FrontEndType::ES8140,
                                   FrontEndType::HT82V36};

// Separates the two register layouts used below. The same two parts also have no output inversion
// and no all-channel registers, so the tests use this for the inversion as well.
bool NineBit(FrontEndType type) { return type == FrontEndType::AD9826 || type == FrontEndType::HT82V36; }

// Writes a channel's gain and offset code where the part keeps them (a negative offset in sign and
// magnitude on the 9-bit parts).
void SetCodes(SimFrontEnd& fe, int ch, int gain, int offset)
{
    // The 9-bit parts keep gains in registers 2 to 4 and offsets in 5 to 7; the others keep gains
    // from 0x28 and offsets from 0x20. Register 2 therefore means the red gain on one kind and
    // holds the inversion bit on the other.
    if (NineBit(fe.type())) {
        fe.write(static_cast<uint8_t>(2 + ch), static_cast<uint16_t>(gain));
        // Bit 8 is the sign and the low eight bits the magnitude: -5 is written as 0x105, 5 as
        // 0x005.
        fe.write(static_cast<uint8_t>(5 + ch), static_cast<uint16_t>(offset < 0 ? 0x100 | -offset : offset));
    } else {
        fe.write(static_cast<uint8_t>(0x28 + ch), static_cast<uint16_t>(gain));
        fe.write(static_cast<uint8_t>(0x20 + ch), static_cast<uint16_t>(offset));
    }
}

// Constants the part can be calibrated with: the ES8140 measures at code 0, so its output must be
// inverted for its dark level to fall as the code rises from there.
SimAnalog Calibratable(FrontEndType type)
{
    SimAnalog analog;
    // Inverted, the ES8140's dark level at code 0 lies 96 steps above zero, about 15420 counts,
    // which can be measured. Not inverted it would lie as far below zero and be clipped.
    if (type == FrontEndType::ES8140) {
        analog.inverted = true;
        analog.zeroDarkCode = 96;
    }
    return analog;
}

// A front end whose output follows the constants' polarity.
SimFrontEnd Powered(FrontEndType type, const SimAnalog& analog)
{
    SimFrontEnd fe(type, analog);
    // The constants only describe the polarity; the part inverts once bit 0x04 of register 2 is
    // set. On a 9-bit part this write would change the red gain instead, so it must stay behind
    // the condition.
    if (analog.inverted)
        fe.write(2, 0x04);
    return fe;
}

// ---------------------------------------------------------------------------------------------
// Gain

TEST(SimulatedFrontEnd, GainCodesInTheChannelsRegistersActAsThePartsRows)
{
    // The parts' realised gains at the codes their rows name.
    const struct {
        FrontEndType type;
        int code;
        // The listed gains fit a rule per part: 208 / (283 - code) for the WM8199, 0.5 + code / 4
        // for the ES8140, and 6 / (1 + 5 * (63 - code) / 63) for the AD9826. The HT82V36 follows
        // the AD9826's form with 5.85 and 4.85 in place of 6 and 5.
        double gain;
    } cases[] = {
        {FrontEndType::WM8199, 0, 0.7349823}, {FrontEndType::WM8199, 75, 1.0},    {FrontEndType::WM8199, 179, 2.0},
        {FrontEndType::WM8199, 255, 7.4285714}, {FrontEndType::AD9826, 0, 1.0},  {FrontEndType::AD9826, 37, 1.9585492},
        {FrontEndType::AD9826, 63, 6.0},        {FrontEndType::ES8140, 0, 0.5},   {FrontEndType::ES8140, 2, 1.0},
        {FrontEndType::ES8140, 6, 2.0},         {FrontEndType::ES8140, 15, 4.25}, {FrontEndType::HT82V36, 0, 1.0},
        {FrontEndType::HT82V36, 37, 1.9489688}, {FrontEndType::HT82V36, 63, 5.85},
    };
    // The highest gain in the table, 7.4285714, brings this to about 59429, short of 65535, so no
    // case is hidden by the clamp.
    constexpr double kLight = 8000;  // above dark; at the highest gain still below full scale
    for (const auto& c : cases) {
        const SimAnalog analog = Calibratable(c.type);
        // At this offset code the offset adds nothing, so the output is the light times the gain.
        const int zero = static_cast<int>(analog.zeroDarkCode);
        for (int ch = 0; ch < 3; ++ch) {
            SCOPED_TRACE(std::string(sim::FrontEndName(c.type)) + " code " + std::to_string(c.code) + " channel " +
                         std::to_string(ch));
            SimFrontEnd fe = Powered(c.type, analog);
            // All channels start at the lowest gain and only the one under test is then changed,
            // so a write that reached a neighbour's register would show in the check of the other
            // channels.
            for (int other = 0; other < 3; ++other)
                SetCodes(fe, other, 0, zero);
            SetCodes(fe, ch, c.code, zero);
            // The output is a whole number, hence a tolerance of one count.
            EXPECT_NEAR(fe.convert(ch, analog.darkLevel + kLight), kLight * c.gain, 1.0);
            const double lowest = sim::FrontEndGain(c.type, 0);
            for (int other = 0; other < 3; ++other) {
                if (other != ch) {
                    EXPECT_NEAR(fe.convert(other, analog.darkLevel + kLight), kLight * lowest, 1.0) << "other channel";
                }
            }
        }
    }
}

// The simulator's gain rows are its own; they must still be the same rows as the driver's.
TEST(SimulatedFrontEnd, GainRowsAgreeWithTheDriversOnEveryCode)
{
    for (FrontEndType type : kParts) {
        SCOPED_TRACE(sim::FrontEndName(type));
        // The cast goes by number, so both enumerations must list the parts with the same values;
        // a part added to one alone would be compared with the wrong rows.
        const auto driverType = static_cast<afe_gain::AfeType>(static_cast<int>(type));
        // Stops the test here on a mismatch, so that the loop does not ask the driver for a code
        // beyond its range.
        ASSERT_EQ(sim::FrontEndMaxGainCode(type), afe_gain::MaxGainCode(driverType));
        for (int code = 0; code <= sim::FrontEndMaxGainCode(type); ++code)
            EXPECT_NEAR(sim::FrontEndGain(type, code), afe_gain::RealisedGain(driverType, code), 1e-12) << code;
    }
}

TEST(SimulatedFrontEnd, RegisterMeaningPerPart)
{
    {
        SCOPED_TRACE("the ES8140's gain is bits 0-3");
        SimFrontEnd fe(FrontEndType::ES8140);
        // 0x13 has bit 4 set as well; only the low four bits, 3, may count.
        fe.write(0x29, 0x13);
        EXPECT_EQ(fe.gainCode(1), 3);
    }
    {
        SCOPED_TRACE("the AD9826's gain is bits 0-5");
        SimFrontEnd fe(FrontEndType::AD9826);
        // Register 4 belongs to channel 2. The low six bits of 0x1C5 are 5, and the bits above
        // them are dropped.
        fe.write(4, 0x1C5);
        EXPECT_EQ(fe.gainCode(2), 5);
    }
    for (FrontEndType type : {FrontEndType::WM8199, FrontEndType::ES8140}) {
        SCOPED_TRACE(std::string(sim::FrontEndName(type)) + ": 0x23 and 0x2B set all three channels");
        SimFrontEnd fe(type);
        fe.write(0x23, 0x57);
        // 9 fits in the ES8140's four gain bits, so both parts must read back the same code.
        fe.write(0x2B, 0x09);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(fe.offsetCode(ch), 0x57);
            EXPECT_EQ(fe.gainCode(ch), 0x09);
        }
        fe.write(0x21, 0x10);
        EXPECT_EQ(fe.offsetCode(0), 0x57) << "a channel's own register stays its own";
        EXPECT_EQ(fe.offsetCode(1), 0x10);
    }
    for (FrontEndType type : {FrontEndType::AD9826, FrontEndType::HT82V36}) {
        SCOPED_TRACE(std::string(sim::FrontEndName(type)) + ": offsets in sign and magnitude");
        SimFrontEnd fe(type);
        fe.write(5, 0x105);
        fe.write(6, 0x005);
        // The largest magnitude, all eight bits set under the sign: -255, not -1 as two's
        // complement would read it.
        fe.write(7, 0x1FF);
        EXPECT_EQ(fe.offsetCode(0), -5);
        EXPECT_EQ(fe.offsetCode(1), 5);
        EXPECT_EQ(fe.offsetCode(2), -255);
        fe.write(0x23, 0x57);  // no all-channel register here
        EXPECT_EQ(fe.offsetCode(0), -5);
    }
}

// ---------------------------------------------------------------------------------------------
// Offset

TEST(SimulatedFrontEnd, OffsetMovesTheSignalBeforeTheGain)
{
    for (FrontEndType type : kParts) {
        const SimAnalog analog = Calibratable(type);
        // The ES8140 has a step of its own, so the step is asked for and not taken from
        // countsPerOffsetCode.
        const double step = sim::FrontEndOffsetStep(type, analog);
        // With an inverted output a higher offset code lowers the signal.
        const double polarity = analog.inverted ? -1 : 1;
        const int zero = static_cast<int>(analog.zeroDarkCode);
        // Code 1 and the middle of the range: 127 on the WM8199, 31 on the 6-bit gains and 7 on
        // the ES8140. Two gains tell an offset added before the gain from one added after it,
        // which would not scale.
        for (int gain : {1, sim::FrontEndMaxGainCode(type) / 2}) {
            SCOPED_TRACE(std::string(sim::FrontEndName(type)) + " gain code " + std::to_string(gain));
            const double g = sim::FrontEndGain(type, gain);
            SimFrontEnd fe = Powered(type, analog);
            for (int delta : {0, 7, -7, 15}) {
                // With a step of 100 counts, 7 codes up move the signal by 700 before the gain. On
                // the WM8199 at gain code 1 (208 / 282) the dark output is then about 516, and
                // 3000 of light gives about 2729. Seven codes down would make the dark output
                // negative, so it reads 0, while the light still shows the shift: 2300 counts give
                // about 1696.
                SetCodes(fe, 1, gain, zero + delta);
                // Dark: the offset alone, which is 0 (or clipped there) at the zero-dark code.
                EXPECT_NEAR(fe.convert(1, analog.darkLevel), std::max(0.0, g * polarity * step * delta), 1.0)
                    << "delta " << delta;
                // With light: light and offset together through the gain.
                EXPECT_NEAR(fe.convert(1, analog.darkLevel + 3000),
                            std::max(0.0, g * (3000 + polarity * step * delta)), 1.0)
                    << "delta " << delta;
            }
        }
    }
}

// Compares directions only: the output at offset codes 100 and 110 is taken before and after
// setting the bit. The lowest gain and a mid-range signal keep the values off both clamps, where a
// shift could not be seen.
TEST(SimulatedFrontEnd, InversionBitReversesTheOffsetOnlyWhereThePartHasIt)
{
    for (FrontEndType type : kParts) {
        SCOPED_TRACE(sim::FrontEndName(type));
        SimFrontEnd fe(type);
        SetCodes(fe, 0, 0, 100);
        const uint16_t before = fe.convert(0, 30000);
        SetCodes(fe, 0, 0, 110);
        const uint16_t raised = fe.convert(0, 30000);
        // Keeps the register's other bits. On a 9-bit part this raises the red gain code from 0 to
        // 4, and the SetCodes call below puts it back; on the other parts SetCodes does not touch
        // register 2, so the inversion stays on.
        fe.write(2, static_cast<uint16_t>(fe.read(2) | 0x04));
        const bool hasInversion = !NineBit(type);
        EXPECT_EQ(fe.outputInverted(), hasInversion);
        SetCodes(fe, 0, 0, 100);
        const uint16_t invertedBefore = fe.convert(0, 30000);
        SetCodes(fe, 0, 0, 110);
        const uint16_t invertedRaised = fe.convert(0, 30000);
        EXPECT_GT(raised, before);
        if (hasInversion) {
            EXPECT_LT(invertedRaised, invertedBefore);
        } else {
            EXPECT_GT(invertedRaised, invertedBefore) << "register 2 is the red gain here";
        }
    }
}

TEST(SimulatedFrontEnd, OutputClampedToSixteenBitsAndRounded)
{
    // Passes the signal through unchanged, which leaves only the rounding and the clamp to be
    // seen.
    const sim::SimChannelStage unit{1.0, 0.0};
    EXPECT_EQ(unit.apply(1.49), 1);
    EXPECT_EQ(unit.apply(1.5), 2);
    EXPECT_EQ(unit.apply(65534.4), 65534);
    EXPECT_EQ(unit.apply(65534.6), 65535);
    EXPECT_EQ(unit.apply(1e9), 65535);
    EXPECT_EQ(unit.apply(std::numeric_limits<double>::infinity()), 65535);
    EXPECT_EQ(unit.apply(-0.4), 0);
    EXPECT_EQ(unit.apply(-1e9), 0);
    // A NaN fails every ordered comparison, so it can slip through a plain clamp, and converting
    // it to an integer is undefined; it needs a result of its own.
    EXPECT_EQ(unit.apply(std::numeric_limits<double>::quiet_NaN()), 0);

    // Through the part: light beyond what the gain leaves room for, and a signal below the dark level.
    SimFrontEnd fe(FrontEndType::WM8199);
    // The highest gain at the zero-dark offset: 20000 counts of light would come to about 148571
    // and must stop at 65535.
    SetCodes(fe, 2, 255, 96);
    EXPECT_EQ(fe.convert(2, fe.analog().darkLevel + 20000), 65535);
    EXPECT_EQ(fe.convert(2, fe.analog().darkLevel - 100), 0);
    // Channels run from 0 to 2; one beyond them reads as 0.
    EXPECT_EQ(fe.convert(3, 30000), 0) << "no such channel";
}

// ---------------------------------------------------------------------------------------------
// Constants a model can be calibrated with

TEST(SimulatedFrontEnd, ConstantsThatCannotBeCalibratedAreRefused)
{
    // Starts from constants that are accepted and applies one change, so a refusal can be put down
    // to that change.
    auto with = [](FrontEndType type, auto change) {
        SimAnalog analog = Calibratable(type);
        change(analog);
        return analog;
    };
    const struct {
        const char* name;
        FrontEndType type;
        // The dark level at a reference code is the step times (code - zeroDarkCode), negated when
        // inverted, and must lie between the clamps, not on them. With the default step of 100 and
        // zero code of 96, an inverted WM8199 gives -3200 at code 128 and is refused; a zero code
        // of 160 gives 3200 there and 16000 at code 0, and is accepted. At the upper reference,
        // 255, a step of 420 gives 159 * 420 = 66780, beyond full scale.
        SimAnalog analog;
        // The white level is bounded on both sides: below full scale at unit gain, yet able to
        // reach it at the highest. For the AD9826's gain of 6, 10922 gives 65532 and is refused,
        // while 10922.5 gives exactly 65535 and is accepted.
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"WM8199", FrontEndType::WM8199, Calibratable(FrontEndType::WM8199), nullptr},
        {"AD9826", FrontEndType::AD9826, Calibratable(FrontEndType::AD9826), nullptr},
        {"ES8140Inverted", FrontEndType::ES8140, Calibratable(FrontEndType::ES8140), nullptr},
        {"HT82V36", FrontEndType::HT82V36, Calibratable(FrontEndType::HT82V36), nullptr},
        {"WM8199InvertedMeasuresAt128And0", FrontEndType::WM8199,
         with(FrontEndType::WM8199, [](SimAnalog& a) { a.inverted = true, a.zeroDarkCode = 160; }), nullptr},
        {"WM8199InvertedZeroBelow128", FrontEndType::WM8199,
         with(FrontEndType::WM8199, [](SimAnalog& a) { a.inverted = true; }),
         "FrontEnd: at the reference offset code 128 the dark level comes out as -3200, clipped at unit gain: "
         "the calibration cannot measure it"},
        {"ES8140NotInverted", FrontEndType::ES8140,
         with(FrontEndType::ES8140, [](SimAnalog& a) { a.inverted = false; }),
         "FrontEnd: at the reference offset code 0 the dark level comes out as -15420.2, clipped at unit gain: "
         "the calibration cannot measure it"},
        {"InversionOnAPartWithout", FrontEndType::HT82V36,
         with(FrontEndType::HT82V36, [](SimAnalog& a) { a.inverted = true; }),
         "FrontEnd.Inverted: the HT82V36 has no output inversion"},
        {"ZeroDarkCodeBeyond255", FrontEndType::AD9826,
         with(FrontEndType::AD9826, [](SimAnalog& a) { a.zeroDarkCode = 256; }),
         "FrontEnd.ZeroDarkCode 256 is outside 0 to 255"},
        {"ZeroDarkCodeBelow0", FrontEndType::WM8199,
         with(FrontEndType::WM8199, [](SimAnalog& a) { a.zeroDarkCode = -1; }),
         "FrontEnd.ZeroDarkCode -1 is outside 0 to 255"},
        {"DarkAtTheLowerReferenceIsZero", FrontEndType::WM8199,
         with(FrontEndType::WM8199, [](SimAnalog& a) { a.zeroDarkCode = 128; }),
         "FrontEnd: at the reference offset code 128 the dark level comes out as 0, clipped at unit gain: "
         "the calibration cannot measure it"},
        {"StepClipsAtTheUpperReference", FrontEndType::HT82V36,
         with(FrontEndType::HT82V36, [](SimAnalog& a) { a.countsPerOffsetCode = 420; }),
         "FrontEnd: at the reference offset code 255 the dark level comes out as 66780, clipped at unit gain: "
         "the calibration cannot measure it"},
        {"NoStep", FrontEndType::WM8199, with(FrontEndType::WM8199, [](SimAnalog& a) { a.countsPerOffsetCode = 0; }),
         "FrontEnd.CountsPerOffsetCode 0 is not above 0 and below 65535"},
        {"NegativeDarkLevel", FrontEndType::WM8199,
         with(FrontEndType::WM8199, [](SimAnalog& a) { a.darkLevel = -1; }),
         "FrontEnd.DarkLevel -1 is outside 0 to 65535"},
        {"DarkLevelNaN", FrontEndType::AD9826,
         with(FrontEndType::AD9826, [](SimAnalog& a) { a.darkLevel = std::nan(""); }),
         "FrontEnd.DarkLevel nan is outside 0 to 65535"},
        {"WhiteClipsAtUnitGain", FrontEndType::WM8199,
         with(FrontEndType::WM8199, [](SimAnalog& a) { a.whiteLevel = 65535; }),
         "FrontEnd.WhiteLevel 65535 is outside 1 to 65534 at unit gain"},
        {"WhiteTooFaintForTheHighestGain", FrontEndType::AD9826,
         with(FrontEndType::AD9826, [](SimAnalog& a) { a.whiteLevel = 10922; }),
         "FrontEnd.WhiteLevel 10922 does not reach full scale at the AD9826's highest gain (6)"},
        {"WhiteJustReachesFullScale", FrontEndType::AD9826,
         with(FrontEndType::AD9826, [](SimAnalog& a) { a.whiteLevel = 10922.5; }), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(sim::CheckFrontEndConstants(c.type, c.analog, &why), c.error == nullptr);
        // An accepted set must leave the text empty. The null case is turned into an empty string
        // because a std::string cannot be compared with a null pointer.
        EXPECT_EQ(why, c.error ? c.error : "");
    }
}

// Wraps the entries in the FrontEnd section that ReadSimHardware looks for. Keys and values pair
// up by position, so both lists need the same length and order.
platform::PlistValue FrontEndData(std::vector<std::string> keys, std::vector<platform::PlistValue> values)
{
    using platform::PlistValue;
    return PlistValue::MakeDictionary({"FrontEnd"}, {PlistValue::MakeDictionary(std::move(keys), std::move(values))});
}

TEST(SimulatedFrontEnd, ModelDataCarriesTheConstantsAndIsCheckedWhenRead)
{
    using platform::PlistValue;
    sim::SimConfig config;
    std::string error;
    // These constants pass only if Inverted is taken into account: with a zero code of 200 and a
    // step of 80.5 the dark level at code 128 is 5796 inverted and -5796 otherwise. Integers and
    // reals are both given, as either may carry a number.
    ASSERT_TRUE(sim::ReadSimHardware(
        FrontEndData({"Part", "DarkLevel", "CountsPerOffsetCode", "ZeroDarkCode", "WhiteLevel", "Inverted"},
                     {PlistValue::MakeString("WM8199"), PlistValue::MakeInteger(3000), PlistValue::MakeReal(80.5),
                      PlistValue::MakeInteger(200), PlistValue::MakeReal(25000.5),
                      PlistValue::MakeInteger(1, PlistValue::Type::Boolean)}),
        config, &error))
        << error;
    EXPECT_EQ(config.analog.darkLevel, 3000);
    // 80.5 and 25000.5 are exact in binary, so plain equality holds.
    EXPECT_EQ(config.analog.countsPerOffsetCode, 80.5);
    EXPECT_EQ(config.analog.zeroDarkCode, 200);
    EXPECT_EQ(config.analog.whiteLevel, 25000.5);
    EXPECT_TRUE(config.analog.inverted);

    const struct {
        const char* name;
        PlistValue data;
        const char* error;
    } refused[] = {
        {"Uncalibratable",
         FrontEndData({"Part", "ZeroDarkCode"}, {PlistValue::MakeString("AD9826"), PlistValue::MakeInteger(200)}),
         "FrontEnd: at the reference offset code 128 the dark level comes out as -7200, clipped at unit gain: "
         "the calibration cannot measure it"},
        {"ES8140StepIsItsOwn",
         FrontEndData({"Part", "Inverted", "CountsPerOffsetCode"},
                      {PlistValue::MakeString("ES8140"), PlistValue::MakeInteger(1, PlistValue::Type::Boolean),
                       PlistValue::MakeInteger(160)}),
         "FrontEnd.CountsPerOffsetCode is the ES8140's own step, not the model's"},
        {"NotANumber", FrontEndData({"WhiteLevel"}, {PlistValue::MakeString("bright")}),
         "FrontEnd.WhiteLevel is not a number"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // A fresh configuration for each row, marked with a dark level that none of the rows sets,
        // so that a refused read which had already stored something would show.
        sim::SimConfig kept;
        kept.analog.darkLevel = 1234;
        EXPECT_FALSE(sim::ReadSimHardware(c.data, kept, &error));
        // The string is shared by the rows, but their texts all differ, so one left over from the
        // row before would not match.
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(kept.analog.darkLevel, 1234) << "left as it was";
    }
}

}  // namespace
