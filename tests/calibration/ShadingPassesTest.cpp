// The dark and white shading passes on simulated scanners: after both, the chip's shading makes
// the chart's uniform field flat (it is far from flat without them) and 16-bit samples of the gray
// wedge proportional to its values; settings the passes cannot measure with are refused before
// the device is touched; a failed read or coefficient write fails the pass with the chip stopped,
// the lamp lit and the fields given back.
//
// The front end runs with the offsets and gains of the model's settings, and with those its offset
// and gain steps find. The scans are a few lines across one band of the chart, so they measure the same whether
// or not the carriage moves while the lines come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "ChartBand.h"
#include "ScanOnScanner.h"
#include "mechanics/SimChart.h"

namespace {

using namespace chart_band;

struct ShadeCase {
    const char* model;
    uint16_t release;
    int source;
    int dpi;
    int bits = 48;            // 48-bit colour or 16-bit gray
    bool offsetGain = false;  // the front end's offset and gain steps run first
};

std::string CaseName(const testing::TestParamInfo<ShadeCase>& info)
{
    return std::string(info.param.model) + (info.param.source == kReflective ? "Reflective" : "Positive") +
           (info.param.bits == 16 ? "Gray" : "") + (info.param.offsetGain ? "AfterOffsetAndGain" : "");
}

class ShadingPasses : public testing::TestWithParam<ShadeCase> {
protected:
    void SetUp() override
    {
        on = OpenModelScanner(GetParam().model, GetParam().release);
        ASSERT_TRUE(on);
    }
    void TearDown() override { CloseModelScanner(on); }

    // Sets the engine up for the case's depth over [u0, u1) of the chart's width, lines lines from v
    // of its height down.
    bool SetUpBand(double u0, double u1, double v, int lines)
    {
        TestScan& s = on->object;
        const ShadeCase& c = GetParam();
        RequestBand(s, c.source, c.dpi, u0, u1, v, lines, c.bits);
        // The source's lamp warm before anything is measured, as a scan start leaves it.
        if (!s.SetScanParam() || !s.GetLayout() || !WarmUpLamp(s, c.source))
            return false;
        if (c.bits == 16) {
            // The green channel, as a host asks for gray through the scanner API's request (this
            // object has none).
            s.m_nGrayFilter = 2;
            s._FILTER(2, false);
        }
        // Calibration starts with the carriage at home, where the scan before left it.
        s.HomeCarriage();
        s.WaitHomeStop(30000);
        return s.IsHome();
    }

    // The band scanned after the set-up: with the chip's shading as calibration left it, or off;
    // from where calibration left the carriage (the white lines' travel is counted in).
    Band Scan(bool shading) { return ScanBand(on->object, shading); }

    // The offset and gain steps when the case asks for them.
    bool OffsetAndGain()
    {
        TestScan& s = on->object;
        return !GetParam().offsetGain || (s.ZeroOffset() && s.MaximizeGain());
    }

    static std::string CaseLabel()
    {
        const ShadeCase& c = GetParam();
        return std::string(c.model) + (c.source == kReflective ? " reflective " : " positive ") +
               (c.bits == 16 ? "gray16 " : "colour48 ") + std::to_string(c.dpi) + " dpi" +
               (c.offsetGain ? " after offset and gain" : " (the settings' offsets and gains)");
    }

    std::unique_ptr<ScanOnScanner> on;
};

// The uniform field, [0.50, 0.90) of the chart's width, a few lines at 0.72 of its height.

TEST_P(ShadingPasses, MakeTheUniformFieldFlat)
{
    TestScan& s = on->object;
    ASSERT_TRUE(SetUpBand(kFieldU0, kFieldU1, kFieldV, kBandLines));
    const Band raw = Scan(false);
    ASSERT_EQ(raw.lines, kBandLines);
    const double rawFlatness = Flatness(raw);

    ASSERT_TRUE(SetUpBand(kFieldU0, kFieldU1, kFieldV, kBandLines));
    ASSERT_TRUE(OffsetAndGain());
    ASSERT_TRUE(s.DarkShading());
    EXPECT_TRUE(s.m_pScanBuf) << "the dark words stay for the white pass";
    ASSERT_TRUE(s.WhiteShading());
    EXPECT_FALSE(s.m_pScanBuf) << "the white pass releases the work buffer";
    EXPECT_EQ(s._DVDSET(false), 1);
    const Band shaded = Scan(true);
    ASSERT_EQ(shaded.lines, kBandLines);
    const double flatness = Flatness(shaded);
    std::printf("[ figures  ] %s: uniform field spread %.2f %% without shading, %.2f %% with\n",
                CaseLabel().c_str(), 100 * rawFlatness,
                100 * flatness);
    EXPECT_GT(rawFlatness, 0.015) << "without shading the field is not flat";
    EXPECT_LE(flatness, 0.015);
    // Not clipped: the field lies well inside the 16-bit range.
    for (int c = 0; c < shaded.channels; ++c) {
        const double level = shaded.mean(0, shaded.pixels, c);
        EXPECT_GT(level, 10000) << "channel " << c;
        EXPECT_LT(level, 65000) << "channel " << c;
    }
}

TEST_P(ShadingPasses, MakeTheWedgeProportional)
{
    TestScan& s = on->object;
    // The wedge's row, [0.10, 0.90) of the width, in the middle of [0.15, 0.30) down.
    ASSERT_TRUE(SetUpBand(0.10, 0.90, 0.225, kBandLines));
    ASSERT_TRUE(OffsetAndGain());
    ASSERT_TRUE(s.DarkShading());
    ASSERT_TRUE(s.WhiteShading());
    const Band band = Scan(true);
    ASSERT_EQ(band.lines, kBandLines);
    const double step = band.pixels / static_cast<double>(sim::chart::kWedgeSteps);
    std::vector<double> value, measured[3];
    for (int k = 0; k < sim::chart::kWedgeSteps; ++k) {
        const double v = sim::chart::kWedge[k];
        if (v <= 0.10)
            continue;
        value.push_back(v);
        const int x0 = static_cast<int>(std::lround((k + 0.25) * step));
        const int x1 = static_cast<int>(std::lround((k + 0.75) * step));
        for (int c = 0; c < band.channels; ++c)
            measured[c].push_back(band.mean(x0, x1, c));
    }
    for (int c = 0; c < band.channels; ++c) {
        // The slope through the origin that fits best; every step within 2 % of it.
        double num = 0, den = 0;
        for (size_t k = 0; k < value.size(); ++k) {
            num += value[k] * measured[c][k];
            den += value[k] * value[k];
        }
        const double slope = num / den;
        double worst = 0;
        for (size_t k = 0; k < value.size(); ++k) {
            const double deviation = measured[c][k] / (slope * value[k]) - 1;
            worst = std::max(worst, std::fabs(deviation));
            EXPECT_LE(std::fabs(deviation), 0.02) << "channel " << c << ", wedge value " << value[k];
        }
        std::printf("[ figures  ] %s channel %d: wedge steps above 0.10 within %.2f %% of proportional\n",
                    CaseLabel().c_str(), c, 100 * worst);
    }
}

// The failure paths on one model (Cyra, GL846, reflective), on the uniform field's band.
class ShadingPassFailures : public ShadingPasses {
protected:
    void SetUp() override
    {
        ShadingPasses::SetUp();
        ASSERT_TRUE(SetUpBand(kFieldU0, kFieldU1, kFieldV, kBandLines));
        on->dev->transcript().clear();
    }
    // The chip stopped and its lamp lit, as the device holds them.
    void ExpectChipStoppedAndLit()
    {
        EXPECT_EQ(on->Peek(0x01) & 0x01, 0) << "SCAN";
        EXPECT_NE(on->Peek(0x03) & 0x10, 0) << "LAMPPWR";
    }
};

struct SettingsCase {
    const char* what;
    std::vector<int> darkFilter;
    std::vector<int> motorDpi;
    bool answer;
};

TEST_P(ShadingPassFailures, TheDarkPassAnswersSettingsItCannotMeasureWithBeforeTouchingTheDevice)
{
    TestScan& s = on->object;
    const SettingsCase cases[] = {
        {"no lines asked for", {0, 2, 2}, {1200, 600}, true},
        {"as many lines as dropped", {4, 2, 2}, {1200, 600}, false},
        {"fewer lines than dropped", {3, 2, 2}, {1200, 600}, false},
        {"an extra move whose way back divides by MotorDpi 0", {16, 2, 2, 0, 30}, {0, 600}, false},
    };
    for (const SettingsCase& c : cases) {
        s.Setting(PropRow::PixelDarkFilter, c.darkFilter);
        s.Setting(PropRow::MotorDpi, c.motorDpi);
        on->dev->transcript().clear();
        EXPECT_EQ(s.DarkShading(), c.answer) << c.what;
        EXPECT_EQ(on->dev->transcript().count(), 0u) << c.what;
        EXPECT_FALSE(s.m_pScanBuf) << c.what;
    }
    // The chip's shading off: nothing to do.
    s.Setting(PropRow::PixelDarkFilter, {16, 2, 2});
    s.Setting(PropRow::MotorDpi, {1200, 600});
    s._DVDSET(0, false);
    on->dev->transcript().clear();
    EXPECT_TRUE(s.DarkShading());
    EXPECT_TRUE(s.WhiteShading());
    EXPECT_EQ(on->dev->transcript().count(), 0u);
}

TEST_P(ShadingPassFailures, AFailedLineReadFailsTheDarkPassWithTheChipStoppedAndTheLampLit)
{
    TestScan& s = on->object;
    const int feedl = s._FEEDL(false);
    on->dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::BulkIn, -1, -1, -1, 2, 1, 0});
    EXPECT_FALSE(s.DarkShading());
    ExpectChipStoppedAndLit();
    EXPECT_EQ(s._DVDSET(false), 1);
    EXPECT_EQ(s._FEEDL(false), feedl);
    // The white pass that follows finds no dark words: it measures with the chip's shading off and
    // makes its own buffer.
    EXPECT_TRUE(s.WhiteShading());
    EXPECT_FALSE(s.m_pScanBuf);
}

TEST_P(ShadingPassFailures, AFailedCoefficientWriteFailsTheWhitePass)
{
    TestScan& s = on->object;
    ASSERT_TRUE(s.DarkShading());
    // Every write of the chip's memory fails once the white lines are in.
    on->dev->faults().add({.kind = sim::SimFaultKind::Fail,
                           .target = sim::SimFaultTarget::BulkOut,
                           .times = -1,
                           .when = sim::SimWhen::Line,
                           .at = s.PixelGainFilter()[0]});
    EXPECT_FALSE(s.WhiteShading());
    on->dev->faults().clear();
    ExpectChipStoppedAndLit();
    EXPECT_FALSE(s.m_pScanBuf);
    EXPECT_EQ(s._DVDSET(false), 1);
}

// The transparency unit's white reference (CisTAShadingArea value 1) is a place in the holder:
// from a carriage standing a little above it, the white pass goes there (by the difference), not
// that far on (which would be the opaque holder below the clear window).
using TransparencyShadingArea = ShadingPasses;

TEST_P(TransparencyShadingArea, IsReachedFromWhereTheCarriageStands)
{
    TestScan& s = on->object;
    ASSERT_TRUE(SetUpBand(kFieldU0, kFieldU1, kFieldV, kBandLines));
    const int area = s.CisTAShadingArea()[1];
    ASSERT_GT(area, 0);
    ASSERT_TRUE(s.MoveCarriage(area * 5 / 6, false));
    s.WaitMotorStop(10000);
    ASSERT_TRUE(s.DarkShading());
    ASSERT_TRUE(s.WhiteShading());
    const Band shaded = Scan(true);
    ASSERT_EQ(shaded.lines, kBandLines);
    EXPECT_LE(Flatness(shaded), 0.015);
    for (int c = 0; c < shaded.channels; ++c) {
        EXPECT_GT(shaded.mean(0, shaded.pixels, c), 10000) << "channel " << c;
        EXPECT_LT(shaded.mean(0, shaded.pixels, c), 65000) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Cyra, TransparencyShadingArea,
                         testing::Values(ShadeCase{"QuenlorCyra", 0x600, kPositive, 1200}), CaseName);

TEST_P(ShadingPassFailures, AContactSensorHasItsLightBackAfterTheDarkPass)
{
    TestScan& s = on->object;
    ASSERT_TRUE(s._CISSET(1, false));
    ASSERT_TRUE(s.IsCis());
    s.DarkShading();
    ExpectChipStoppedAndLit();
}

INSTANTIATE_TEST_SUITE_P(Cyra, ShadingPassFailures,
                         testing::Values(ShadeCase{"QuenlorCyra", 0x600, kReflective, 300}), CaseName);

INSTANTIATE_TEST_SUITE_P(Models, ShadingPasses,
                         testing::Values(ShadeCase{"QuenlorArdo", 0x400, kPositive, 900},
                                         ShadeCase{"QuenlorCyra", 0x600, kReflective, 300},
                                         ShadeCase{"QuenlorCyra", 0x600, kPositive, 1200},
                                         ShadeCase{"QuenlorCyra", 0x600, kReflective, 300, 16},
                                         ShadeCase{"QuenlorArdo", 0x400, kPositive, 900, 48, true},
                                         ShadeCase{"QuenlorCyra", 0x600, kReflective, 300, 48, true},
                                         ShadeCase{"QuenlorCyra", 0x600, kPositive, 1200, 48, true},
                                         ShadeCase{"QuenlorCyra", 0x600, kReflective, 300, 16, true}),
                         CaseName);

}  // namespace
