// The calibration sequence on the simulated scanner: a scan's calibration once per scan (a second
// call makes no device request), the transparency unit that is not ready (no switch-over left
// behind, the scan not calibrated, -87 from the explicit film calibrations), a stored set that is
// missing, the steps SkipAutoAfe leaves out, the set-up of one pass, and film sets kept out of the
// flash slots.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "Bundle.h"
#include "ChartBand.h"
#include "Clock.h"
#include "PropertyList.h"
#include "ScanOnScanner.h"
#include "SupportFolder.h"
#include "TestModel.h"
#include "ModelCalibration.h"

namespace {

using sim::SimFault;
using sim::SimFaultKind;
using sim::SimFaultTarget;
using sim::SimWhen;

using test_model::kArdo;
using test_model::kBexa;
using test_model::kCyra;
using test_model::kDova;
using Model = test_model::ModelCase;
using model_calibration::ModelCalibration;

constexpr uint8_t kReadyRegister = 0x6D;  // the transparency unit's ready input: GPIO 8, bit 7

TEST(CalibrationSequence, ShadingResolutionsStopAtTheFirstValueBelowOne)
{
    struct Case {
        std::vector<int> values;
        std::vector<int> dpis;
    } cases[] = {
        {{0, 0, 0, 0}, {}},
        {{300, 600, 0, 0}, {300, 600}},
        {{300, 600, 1200, 2400}, {300, 600, 1200, 2400}},
        {{300, 0, 600, 1200}, {300}},
        {{-1, 300}, {}},
    };
    ScanOnScanner on(0x400);
    for (const Case& c : cases) {
        on.object.Setting(PropRow::ShadingFile, c.values);
        EXPECT_EQ(on.object.ShadingResolutions(), c.dpis);
    }
}

// One pass's image spans the source's page (the capability record's width, patched from the
// settings: Bexa's film 1680 of 1200 units, 1.4 inches) at the request's resolution; the header's
// count covers the page from the sensor's first pixel (page left 100 and width 1680 of 1200
// units, the origin 0), interleaved on this pixel-rate chip.
TEST(CalibrationSequence, PassSetUpSpansThePageAndSizesTheHeader)
{
    ModelCalibration m(kBexa);
    ASSERT_TRUE(m.ok);
    TestScan& s = m.scan();
    struct Case {
        int source, bits, dpi;
        int pixels;
        uint32_t count;
    } cases[] = {
        {1, 24, 900, 1260, 3 * (1780 * 900 / 1200)},
        {2, 8, 1800, 2520, 3 * (1780 * 1800 / 1200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source << " dpi " << c.dpi);
        s.m_ShadingHeader.offset[1] = 77;
        CScan::SHADING request{c.source, c.bits, c.dpi, false};
        EXPECT_TRUE(s.SetShadingParam(&request));
        EXPECT_EQ(s.m_nSource, c.source);
        EXPECT_EQ(s.m_imgOut.nPixels, c.pixels);
        EXPECT_EQ(s.m_imgOut.nBytesPerLine, (c.pixels * c.bits + 7) / 8);
        EXPECT_EQ(s.m_imgOut.nLines, 1);
        EXPECT_EQ(s.m_ShadingHeader.dpi, static_cast<uint32_t>(c.dpi));
        EXPECT_EQ(s.m_ShadingHeader.count, c.count);
        EXPECT_EQ(s.m_ShadingHeader.stride, 1u);
        EXPECT_EQ(s.m_ShadingHeader.offset[1], 77) << "the codes stay";
    }
}

// The feeder's first page switches the home sensor and the feeder outputs over for calibration;
// when the transparency unit then answers not ready, the calibration fails with -2, and nothing
// stays switched over, no work buffer stays held and the scan does not count as calibrated.
TEST(CalibrationSequence, UnitNotReadyUndoesTheFeederSwitchOver)
{
    ModelCalibration m(kCyra, {{"CisTAReadyMask", "0x6D, 0x80, 0x80"}});
    ASSERT_TRUE(m.ok);
    TestScan& s = m.scan();
    m.Request(CRegistry::kSourceAdf, 300);
    s.m_nAdfPages = 0;
    s.m_pScanBuf = CScan::NewZeroedBuffer(64);
    // The feeder's scan has its home sensor and outputs on the feeder.
    ASSERT_TRUE(s.HomeSel(CRegistry::kSourceAdf));
    ASSERT_TRUE(s._ADFSEL(1, true) && s._GPOADF(1, true));
    const uint8_t homeSwitch = m.on->Peek(0x6C);
    m.UnitNotReady();
    m.on->dev->transcript().clear();

    EXPECT_FALSE(s.Calibration());
    EXPECT_EQ(s.GetLastError(), CScan::kErrorTransparency);
    EXPECT_FALSE(s.CalibrationStatus());
    EXPECT_FALSE(s.m_pScanBuf);
    EXPECT_EQ(m.on->Peek(0x6C), homeSwitch);
    EXPECT_EQ(m.on->Peek(0x0A) & 0x20, 0x20) << "ADFSEL back on";
    EXPECT_EQ(m.on->Peek(0x6B) & 0x01, 0x01) << "GPOADF back on";
    bool switched = false;
    for (const std::string& line : m.on->dev->transcript().lines())
        switched = switched || line.find("6C") != std::string::npos;
    EXPECT_TRUE(switched) << "the home sensor was switched over and back";

    // A later call calibrates again (and is refused again) rather than answering calibrated.
    const size_t before = m.Requests();
    EXPECT_FALSE(s.Calibration());
    EXPECT_GT(m.Requests(), before);
}

// The film model that reports its transparency unit: not ready, the explicit film calibrations
// answer -87 without a pass, and a scan's calibration fails with -2 whatever its source.
TEST(CalibrationSequence, UnitNotReadyRefusesFilmCalibrations)
{
    ModelCalibration m(kBexa);
    ASSERT_TRUE(m.ok);
    TestScan& s = m.scan();
    m.UnitNotReady();
    SupportFolder folder;
    EXPECT_EQ(s.CisPositiveCalibration(), CScan::kCalibrationTransparencyNotReady);
    EXPECT_EQ(s.CisNegativeCalibration(), CScan::kCalibrationTransparencyNotReady);
    EXPECT_EQ(s.CisTpaCalibration(), CScan::kCalibrationTransparencyNotReady);
    EXPECT_TRUE(folder.empty()) << "no pass ran";
    s.ReadSettings(1, 24, -1, -1);
    m.Request(1, s.SensorDpi() / 8);
    EXPECT_FALSE(s.Calibration());
    EXPECT_EQ(s.GetLastError(), CScan::kErrorTransparency);
    EXPECT_FALSE(s.CalibrationStatus());
}

TEST(CalibrationSequence, SheetFeederHasNoCalibrationAndTouchesNothing)
{
    ModelCalibration m(kCyra);
    ASSERT_TRUE(m.ok);
    m.on->dev->transcript().clear();
    EXPECT_EQ(m.scan().CisSheetfedCalibration(), CScan::kCalibrationNoSource);
    EXPECT_EQ(m.Requests(), 0u);
}

// A model that keeps stored shading and has none stored yet: the scan's calibration fails with -1
// and the scan stays uncalibrated.
TEST(CalibrationSequence, MissingStoredSetFailsTheScansCalibration)
{
    ModelCalibration m(kArdo, {{"ShadingFile", "900, 1800, 0, 0"}});
    ASSERT_TRUE(m.ok);
    SupportFolder folder;
    TestScan& s = m.scan();
    m.Request(1, 900);
    EXPECT_FALSE(s.Calibration());
    EXPECT_EQ(s.GetLastError(), CScan::kErrorShading);
    EXPECT_FALSE(s.CalibrationStatus());
}

// With every step skipped the calibration succeeds with the chip's shading off; it leaves its
// header with the front end's codes for the next feeder page, and a second call in the same scan
// answers at once without a device request.
TEST(CalibrationSequence, SecondCalibrationOfAScanMakesNoDeviceRequest)
{
    ModelCalibration m(kCyra, {{"SkipAutoAfe", "1, 1, 1"}});
    ASSERT_TRUE(m.ok);
    TestScan& s = m.scan();
    m.Request(CRegistry::kSourceReflective, 300);
    // What a previous calibration left: every field must come from this one.
    std::memset(&g_ShadingPrev, 0x5A, sizeof g_ShadingPrev);
    ASSERT_TRUE(s.Calibration());
    EXPECT_TRUE(s.CalibrationStatus());
    EXPECT_EQ(s._DVDSET(false), 0);
    ShadingHeader expected = s.m_ShadingHeader;
    for (int c = 0; c < 3; ++c) {
        expected.offset[c] = static_cast<uint16_t>(s.Offset(c, false));
        expected.gain[c] = static_cast<uint16_t>(s.ReadGain(c, false));
    }
    EXPECT_EQ(g_ShadingPrev, expected);

    m.on->dev->transcript().clear();
    EXPECT_TRUE(s.Calibration());
    EXPECT_EQ(m.Requests(), 0u);
}

// The steps SkipAutoAfe leaves out of a scan's live calibration, told apart by the lines each
// reads from the chip: offset and gain, dark and white shading add up to the whole calibration;
// without both shading steps the chip's shading goes off.
TEST(CalibrationSequence, SkipAutoAfeLeavesOutItsSteps)
{
    struct Case {
        const char* skip;
        int dvdset;
        size_t reads = 0;
    } cases[] = {
        {"0, 0, 0", 1}, {"1, 0, 0", 1}, {"0, 1, 1", 0}, {"0, 1, 0", 1}, {"0, 0, 1", 1}, {"1, 1, 1", 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.skip);
        ModelCalibration m(kCyra, {{"SkipAutoAfe", c.skip}});
        ASSERT_TRUE(m.ok);
        TestScan& s = m.scan();
        using namespace chart_band;
        RequestBand(s, kReflective, 300, kFieldU0, kFieldU1, kFieldV, kBandLines);
        m.on->dev->transcript().clear();
        ASSERT_TRUE(s.Calibration());
        EXPECT_EQ(s._DVDSET(false), c.dvdset);
        for (const sim::SimRequest& r : m.on->dev->transcript().requests())
            c.reads += r.kind == sim::SimRequestKind::BulkIn ? 1 : 0;
    }
    const size_t all = cases[0].reads, shading = cases[1].reads, frontEnd = cases[2].reads;
    const size_t white = cases[3].reads - frontEnd, dark = cases[4].reads - frontEnd;
    EXPECT_GT(frontEnd, 0u);
    EXPECT_GT(white, 0u);
    EXPECT_GT(dark, 0u);
    EXPECT_EQ(all, frontEnd + shading);
    EXPECT_EQ(shading, dark + white);
    EXPECT_EQ(cases[5].reads, 0u);
}

// A film pass selects no flash slot: on a model that keeps its colour sets in flash, the film
// calibration after a reflective slot was chosen saves its sets as files and leaves the flash's
// reflective and feeder slots erased.
TEST(CalibrationSequence, FilmSetsNeverGoToAFlashSlot)
{
    ModelCalibration m(kDova, {{"ShadingFile", "900, 0, 0, 0"}, {"SaveShadingToFlash", "1"}});
    ASSERT_TRUE(m.ok);
    SupportFolder folder;
    TestScan& s = m.scan();
    ASSERT_TRUE(s.ShadingInFlash());
    ASSERT_TRUE(s.GetShadingFlashAddrSize(&s.m_dwFlashAddr, &s.m_dwFlashSize, 0, 24, 300, 2, false, false));
    ASSERT_EQ(s.CisPositiveCalibration(), 0);
    EXPECT_EQ(s.m_dwFlashSize, 0u);
    EXPECT_TRUE(folder.has("PC900.SHD"));
    EXPECT_TRUE(folder.has("PG900.SHD"));
    std::vector<uint8_t> slots(0xC0000 - 0x30000);
    ASSERT_TRUE(s.SFlash_Read(0x30000, slots.data(), static_cast<uint32_t>(slots.size())));
    EXPECT_EQ(std::count(slots.begin(), slots.end(), 0xFF), static_cast<std::ptrdiff_t>(slots.size()))
        << "the slots stay erased";
}

// The explicit reflective calibration makes a colour and a gray pass per stored resolution; when
// the colour sets cannot be saved (no support folder) it still runs every pass and answers -89.
TEST(CalibrationSequence, ExplicitCalibrationRunsEveryPassAndReportsAFailedColourPass)
{
    auto run = [](bool withFolder, size_t& reads) {
        ModelCalibration m(kCyra, {{"ShadingFile", "300, 600, 0, 0"}});
        EXPECT_TRUE(m.ok);
        std::unique_ptr<SupportFolder> folder;
        if (withFolder)
            folder = std::make_unique<SupportFolder>();
        m.on->dev->transcript().clear();
        const int answer = m.scan().CisReflectionCalibration();
        reads = 0;
        for (const sim::SimRequest& r : m.on->dev->transcript().requests())
            reads += r.kind == sim::SimRequestKind::BulkIn ? 1 : 0;
        if (folder) {
            for (const char* name : {"RC300.SHD", "RC600.SHD", "RG300.SHD", "RG600.SHD"})
                EXPECT_TRUE(folder->has(name)) << name;
        }
        return answer;
    };
    size_t saved = 0, unsaved = 0;
    EXPECT_EQ(run(true, saved), 0);
    EXPECT_EQ(run(false, unsaved), CScan::kCalibrationFailed);
    EXPECT_GT(saved, 0u);
    EXPECT_EQ(unsaved, saved) << "every pass ran";
}

// ---- End to end -------------------------------------------------------------------------------

struct EndToEndCase {
    Model model;
    int source;
    int dpi;
};

std::string EndToEndName(const testing::TestParamInfo<EndToEndCase>& info)
{
    static const char* const kSources[] = {"Reflective", "Positive", "Negative"};
    return std::string(info.param.model.model + 7) + kSources[info.param.source];
}

class CalibrationEndToEnd : public testing::TestWithParam<EndToEndCase> {};

// A scan's live calibration converges on every model and light source; afterwards the chart's
// uniform field is flat (on the reflective bed and the positive; a negative's orange base decides
// its field), which it is far from without shading.
TEST_P(CalibrationEndToEnd, ConvergesAndFlattensTheUniformField)
{
    const EndToEndCase& c = GetParam();
    ModelCalibration m(c.model);
    ASSERT_TRUE(m.ok);
    TestScan& s = m.scan();
    using namespace chart_band;
    RequestBand(s, c.source, c.dpi, kFieldU0, kFieldU1, kFieldV, kBandLines);
    ASSERT_TRUE(s.SetScanParam() && s.GetLayout());
    ASSERT_TRUE(WarmUpLamp(s, c.source)) << "as a scan start waits";
    const Band raw = ScanBand(s, false);
    ASSERT_EQ(raw.lines, kBandLines);

    RequestBand(s, c.source, c.dpi, kFieldU0, kFieldU1, kFieldV, kBandLines);
    s.CalibrationStatus(false);
    ASSERT_TRUE(s.Calibration());
    EXPECT_EQ(s._DVDSET(false), 1);
    EXPECT_FALSE(s.m_pScanBuf) << "the work buffer is released";
    const Band shaded = ScanBand(s, true);
    ASSERT_EQ(shaded.lines, kBandLines);
    std::printf("[ figures  ] %s source %d at %d dpi: uniform field spread %.2f %% without shading, %.2f %% "
                "after Calibration\n",
                c.model.model, c.source, c.dpi, 100 * Flatness(raw), 100 * Flatness(shaded));
    for (int ch = 0; ch < 3; ++ch) {
        const double level = shaded.mean(0, shaded.pixels, ch);
        EXPECT_GT(level, 2000) << "channel " << ch;
        EXPECT_LT(level, 65000) << "channel " << ch;
    }
    if (c.source != kNegative) {
        EXPECT_GT(Flatness(raw), 0.015) << "without shading the field is not flat";
        EXPECT_LE(Flatness(shaded), 0.015);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, CalibrationEndToEnd,
                         testing::Values(EndToEndCase{kArdo, 1, 900}, EndToEndCase{kArdo, 2, 900},
                                         EndToEndCase{kBexa, 1, 900}, EndToEndCase{kBexa, 2, 900},
                                         EndToEndCase{kCyra, 0, 300}, EndToEndCase{kCyra, 1, 1200},
                                         EndToEndCase{kCyra, 2, 1200}, EndToEndCase{kDova, 1, 900},
                                         EndToEndCase{kDova, 2, 900}),
                         EndToEndName);

// The stored path: Ardo's dated series keeps its film shading. The explicit calibration saves a
// set per resolution; a new driver instance on a new scanner loads the set that fits its scan
// without a live pass (no line is read before the scan) and gives the same flat field as the
// instance that calibrated.
TEST(CalibrationStored, ASetSavedByOneInstanceGivesTheSameFlatScanInAnother)
{
    using namespace chart_band;
    SupportFolder folder;
    constexpr int kDatedSerial = 20100611;
    Band first;
    {
        ModelCalibration a(kArdo, {}, kDatedSerial);
        ASSERT_TRUE(a.ok);
        TestScan& s = a.scan();
        ASSERT_EQ(s.ShadingFile()[0], 900) << "the dated settings keep shading";
        // The host lets the lamp warm up before it asks for the calibration.
        ASSERT_TRUE(WarmUpLamp(s, kPositive));
        ASSERT_EQ(s.CisPositiveCalibration(), 0);
        for (const char* name : {"PC900.SHD", "PC1800.SHD", "PC3600.SHD", "PC7200.SHD", "PG900.SHD"})
            EXPECT_TRUE(folder.has(name)) << name;
        RequestBand(s, kPositive, 900, kFieldU0, kFieldU1, kFieldV, kBandLines);
        s.CalibrationStatus(false);
        ASSERT_TRUE(s.Calibration());
        first = ScanBand(s, true);
        ASSERT_EQ(first.lines, kBandLines);
    }
    ModelCalibration b(kArdo, {}, kDatedSerial);
    ASSERT_TRUE(b.ok);
    TestScan& s = b.scan();
    ASSERT_TRUE(WarmUpLamp(s, kPositive)) << "as a scan start waits";
    RequestBand(s, kPositive, 900, kFieldU0, kFieldU1, kFieldV, kBandLines);
    s.CalibrationStatus(false);
    b.on->dev->transcript().clear();
    ASSERT_TRUE(s.Calibration());
    size_t reads = 0;
    for (const sim::SimRequest& r : b.on->dev->transcript().requests())
        reads += r.kind == sim::SimRequestKind::BulkIn ? 1 : 0;
    EXPECT_EQ(reads, 0u) << "no live pass";
    const Band second = ScanBand(s, true);
    ASSERT_EQ(second.lines, kBandLines);
    EXPECT_LE(Flatness(second), 0.015);
    for (int ch = 0; ch < 3; ++ch) {
        const double a = first.mean(0, first.pixels, ch), b2 = second.mean(0, second.pixels, ch);
        EXPECT_NEAR(b2 / a, 1.0, 0.01) << "channel " << ch;
    }
}

}  // namespace
