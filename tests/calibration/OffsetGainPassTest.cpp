// The offset and gain passes on the simulated scanner of every model, for each light source it
// calibrates: after the offset step the optical-black pixels of every channel read above zero,
// within 1 % of full scale, with an offset code the interpolation found inside its range; after the gain step the white strip (or the transparency
// unit's clear window) reads within 3 % of the model's target on every channel, and the offset
// measured again at that gain holds the dark level as before. A bulk read that fails mid-pass fails
// the pass with the chip stopped and no transaction left open, and so do optical-black pixels
// outside the line; a register image with the chip's
// shading off or its test mode on makes both steps answer true without a request.
#include "ScanOnScanner.h"
#include "SimFaults.h"
#include "analog/SimFrontEnd.h"
#include "calibration/CalibrationKernels.h"
#include "shell/SimDevice.h"
#include "shell/SimScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct PassCase {
    const char* model;
    uint16_t release;
    int source;  // 0 reflective, 1 positive film, 2 negative film
};

std::ostream& operator<<(std::ostream& os, const PassCase& c) { return os << c.model << " source " << c.source; }

constexpr double kFullScale = 65535;

class OffsetGainPass : public testing::TestWithParam<PassCase> {
protected:
    void SetUp() override
    {
        on = OpenModelScanner(GetParam().model, GetParam().release);
        ASSERT_NE(on, nullptr);
        PreparePass();
    }
    void TearDown() override { CloseModelScanner(on); }

    TestScan& scan() { return on->object; }

    // The scan state of one colour calibration pass of the case's source, its lamp warm, the
    // carriage at home.
    void PreparePass()
    {
        TestScan& s = scan();
        const int source = GetParam().source;
        s.m_nSource = source;
        s.m_nScanSource = source;
        s.m_nSide = 2;
        const int dpi = 600;
        s.m_imgOut = {};
        s.m_imgOut.nBits = 24;
        s.m_imgOut.nXDpi = dpi;
        s.m_imgOut.nYDpi = dpi;
        s.m_imgOut.nPixels = dpi;
        s.m_imgOut.nBytesPerLine = dpi * 3;
        s.m_imgOut.nLines = 1;
        s.m_imgOut.nAlign = 1;
        s.m_imgOut.nThreshold = 128;
        ASSERT_TRUE(s.SetScanParam());
        ASSERT_TRUE(WarmUpLamp(s, source));
        std::copy_n(s.AreaOrigin(), 2, s.m_AreaOrigin);
        std::copy_n(s.AreaPage(), 5, s.m_AreaPage);
        std::copy_n(s.AreaShading(), 5, s.m_AreaShading);
        std::copy_n(s.AdfOrigin(), 2, s.m_AdfOrigin);
        s.Position(0);
        ASSERT_TRUE(s.IsHome());
        ASSERT_EQ(s._DVDSET(false), 1) << "the settings switch the chip's shading on";
    }

    // SCAN as the device holds it (register 0x01 bit 0 on every chip), read without touching the
    // register image.
    int ChipScanning() { return on->Peek(0x01) & 0x01; }

    int Dummy() { return scan()._TGW(false) + 2 * scan()._TGSHLD(false); }

    // One stationary line of the window (sensor pixels after the dummy pixels) read through the
    // chip with its shading and tone maps off, as 16-bit words.
    std::vector<uint16_t> ReadLine(int start, int width)
    {
        TestScan& s = scan();
        s._STRPIXEL(Dummy() + start, false);
        s._ENDPIXEL(Dummy() + start + width, false);
        s._DVDSET(0, false);
        s._GMMENB(0, false);
        s._LINEART(0, false);
        s._BITSET(1, false);
        EXPECT_TRUE(s.WriteAllReg());
        std::vector<uint16_t> words(static_cast<size_t>(s.LineBytes()) / 2);
        int levels[3];
        EXPECT_TRUE(s.ScanWhite(reinterpret_cast<unsigned char*>(words.data()), s.LineBytes(), levels, 4));
        s._DVDSET(1, false);
        return words;
    }

    // The dark level of each channel, the mean of its optical-black samples: at or above 0 (the
    // offset step aims at 0 and stops on the code at or above it) and within 1 % of full scale,
    // no sample at full scale, and the offset code that gives it inside the code range (found,
    // not clamped).
    void ExpectDarkInRange(const char* when)
    {
        TestScan& s = scan();
        const int* ob = s.OpticalBlack();
        const std::vector<uint16_t> line = ReadLine(0, calibration::DarkWindowWidth(ob[0], ob[1]));
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            int highest = 0;
            int zeros = 0;
            for (int i = 0; i < ob[1]; ++i) {
                const int v = line.at(static_cast<size_t>(3 * (ob[0] - 1 + i) + c));
                sum += v;
                highest = std::max(highest, v);
                zeros += v == 0;
            }
            const double mean = sum / ob[1];
            EXPECT_GT(mean, 0) << when << ", channel " << c << ": the dark level is clipped at 0";
            // At a level of exactly 0 the noise puts about half the samples at 0; one offset code
            // lower puts nearly all of them there.
            EXPECT_LT(4 * zeros, 3 * ob[1]) << when << ", channel " << c << ": the dark level lies below 0";
            EXPECT_LE(mean, 0.01 * kFullScale) << when << ", channel " << c;
            EXPECT_LT(highest, 65535) << when << ", channel " << c;
            const int magnitude = s.Offset(c, false) & 0xFF;
            EXPECT_GT(magnitude, 0) << when << ", channel " << c << ": offset code clamped";
            EXPECT_LT(magnitude, 255) << when << ", channel " << c << ": offset code clamped";
        }
    }

    // The white level of each channel (brightest mean of four neighbouring pixels) over the
    // shading strip, or the transparency unit's clear window, at the shading position.
    std::vector<int> WhiteLevels()
    {
        TestScan& s = scan();
        const int* ta = s.CisTAShadingArea();
        const int position = ta[1] > 0 ? ta[1] : s.m_AreaShading[1] + s.m_AreaShading[4] * s.m_AreaOrigin[1];
        s.WaitMotorStop(10000);
        if (position != s.Position())
            s.MoveCarriage(position - s.Position(), false);
        s.WaitMotorStop(10000);
        const auto units = [&](int u) {
            return *calibration::UnitsToSensorPixels(u, s.SensorDpi(), s.UnitDpi(), s.SensorSpeed());
        };
        const bool area = ta[0] != 0 || ta[2] != 0;
        const int start = area ? units(ta[0]) : 0;
        const int width = area ? units(ta[2]) : units(s.m_AreaOrigin[0] * s.m_AreaPage[4] + s.m_AreaPage[0] + s.m_AreaPage[2]);
        const std::vector<uint16_t> line = ReadLine(start, width);
        int white[3] = {};
        EXPECT_TRUE(calibration::WhiteLevels(line.data(), line.size() * 2, calibration::LineLayout::PixelRateColour, 4, white));
        return {white[0], white[1], white[2]};
    }

    std::unique_ptr<ScanOnScanner> on;
};

TEST_P(OffsetGainPass, DarkLevelAtOrJustAboveZeroThenWhiteOnTarget)
{
    TestScan& s = scan();
    ASSERT_TRUE(s.IsPixelRate());
    ASSERT_TRUE(s.ZeroOffset());
    ExpectDarkInRange("after the offset step");

    ASSERT_TRUE(s.MaximizeGain());
    if (s.CisTAShadingArea()[1] > 0) {
        EXPECT_TRUE(s.IsHome()) << "a gain step on the transparency unit's area ends at home";
    }
    ExpectDarkInRange("after the gain step");
    const std::vector<int> white = WhiteLevels();
    for (int c = 0; c < 3; ++c) {
        const int target = s.LineGain()[c];
        EXPECT_NEAR(white[c], target, 0.03 * target) << "channel " << c;
    }
    EXPECT_FALSE(on->dev->bulkActive());
    EXPECT_EQ(ChipScanning(), 0);
}

// Waiting for the lamp is the caller's part: the steps measure whatever light the lamp gives. Run
// the moment a cold lamp lights, the gain step fits the dim tube, and once the lamp is warm the
// white strip reads far above the model's target on every channel (the same steps on the warm lamp
// hit it within 3 %, above).
TEST_P(OffsetGainPass, OnALampJustLitTheGainOvershootsOnceItIsWarm)
{
    TestScan& s = scan();
    const int source = GetParam().source;
    ASSERT_TRUE(s.LampOn(false, -1));
    platform::SleepMs(30 * 60 * 1000);  // the tube cold again
    ASSERT_TRUE(s.LampOn(true, s.FilmOnly() != 0 || source != 0 ? 1 : 0));
    ASSERT_TRUE(s.ZeroOffset());
    ASSERT_TRUE(s.MaximizeGain());
    ASSERT_TRUE(WarmUpLamp(s, source));
    const std::vector<int> white = WhiteLevels();
    for (int c = 0; c < 3; ++c) {
        const int target = s.LineGain()[c];
        std::printf("[ figures  ] channel %d: white %.1f %% of the target, calibrated on a cold lamp\n", c,
                    100.0 * white[c] / target);
        EXPECT_GT(white[c], 1.03 * target) << "channel " << c;
    }
}

// A bulk read that fails: the first one of the offset step (its line at the lower reference code),
// the first one of the gain step (the white line).
TEST_P(OffsetGainPass, BulkFaultFailsThePassWithTheChipStopped)
{
    TestScan& s = scan();
    on->dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::BulkIn, -1, -1, -1, 0, 1, 0});
    EXPECT_FALSE(s.ZeroOffset());
    EXPECT_EQ(ChipScanning(), 0);
    EXPECT_FALSE(on->dev->bulkActive());
    EXPECT_EQ(s._DVDSET(false), 1) << "restored after a failure";

    ASSERT_TRUE(s.ZeroOffset());
    on->dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::BulkIn, -1, -1, -1, 0, 1, 0});
    EXPECT_FALSE(s.MaximizeGain());
    EXPECT_EQ(ChipScanning(), 0);
    EXPECT_FALSE(on->dev->bulkActive());
    for (int c = 0; c < 3; ++c)
        EXPECT_DOUBLE_EQ(s.Gain(c, false), 1.0) << "left at unit gain, channel " << c;
}

// Optical-black pixels that start before the line: a settings error that fails the offset step
// with the chip stopped, the offsets left at the code last sent, not adjusted from the bad window.
TEST_P(OffsetGainPass, OpticalBlackBeforeTheLineFailsTheOffsetStep)
{
    TestScan& s = scan();
    s.Setting(PropRow::OpticalBlack, {0, 64});
    EXPECT_FALSE(s.ZeroOffset());
    EXPECT_EQ(ChipScanning(), 0);
    EXPECT_FALSE(on->dev->bulkActive());
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(s.Offset(c, false), s.MinRefDAC()) << c;
}

// A channel without a target gets the front end's lowest gain code (no division by zero, no
// infinite gain); the others are calibrated as before and the step succeeds.
TEST_P(OffsetGainPass, ChannelWithoutTargetGetsTheLowestGain)
{
    TestScan& s = scan();
    const int target = s.LineGain()[1];
    s.Setting(PropRow::LineGain, {target, 0, target});
    ASSERT_TRUE(s.ZeroOffset());
    ASSERT_TRUE(s.MaximizeGain());
    EXPECT_EQ(s.ReadGain(1, false), 0);
    EXPECT_GT(s.ReadGain(0, false), 0);
    EXPECT_GT(s.ReadGain(2, false), 0);
}

TEST_P(OffsetGainPass, ShadingOffOrTestModeSendsNothing)
{
    TestScan& s = scan();
    const size_t before = on->dev->transcript().count();
    s._DVDSET(0, false);
    EXPECT_TRUE(s.ZeroOffset());
    EXPECT_TRUE(s.MaximizeGain());
    s._DVDSET(1, false);
    s._OPTEST(1, false);
    EXPECT_TRUE(s.ZeroOffset());
    EXPECT_TRUE(s.MaximizeGain());
    EXPECT_EQ(on->dev->transcript().count(), before);
}

INSTANTIATE_TEST_SUITE_P(Models, OffsetGainPass,
                         testing::Values(PassCase{"QuenlorArdo", 0x400, 1}, PassCase{"QuenlorArdo", 0x400, 2},
                                         PassCase{"QuenlorBexa", 0x500, 1}, PassCase{"QuenlorBexa", 0x500, 2},
                                         PassCase{"QuenlorCyra", 0x600, 0}, PassCase{"QuenlorCyra", 0x600, 1},
                                         PassCase{"QuenlorCyra", 0x600, 2}, PassCase{"QuenlorDova", 0x602, 1},
                                         PassCase{"QuenlorDova", 0x602, 2}),
                         [](const testing::TestParamInfo<PassCase>& info) {
                             return std::string(info.param.model) + "_Source" + std::to_string(info.param.source);
                         });

}  // namespace
