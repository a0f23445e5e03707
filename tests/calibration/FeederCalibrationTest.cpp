// The document feeder's explicit calibration on the simulated duplex model (Cyra): the sheet's
// sensor test by table, the sets each walk makes (duplex, with a slave controller, colour to gray,
// two power cycles, sides that use the reflective set), the walk that stops at a failed
// resolution, the cover opened between resolutions, and the engine's state after every way out;
// the duplex offset and gain steps and the duplex shading passes on a line of both sides.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ChartMeasure.h"
#include "ModelCalibration.h"
#include "ScanImage.h"
#include "ScanOnScanner.h"
#include "SimConfig.h"
#include "SupportFolder.h"
#include "calibration/CalibrationKernels.h"
#include "frontend/FrontEndShared.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimScanner.h"
#include <cstring>
#include <optional>
#include "Clock.h"
#include "SimFaults.h"
#include "calibration/ShadingRecord.h"
#include <algorithm>

namespace {

using model_calibration::ModelCalibration;
using test_model::kCyra;
using Keys = ModelCalibration::Keys;

// The sheet's sensor test: the sheet seen in the tray (the document sensor as the feeder's paper
// check reads it, inverted below release 0x600), the paper path clear, the cover closed.
TEST(FeederCalibration, SheetSensorTestTable)
{
    struct Case {
        uint16_t release;
        bool document, feeder, cover;
        bool waiting;
    } cases[] = {
        {0x400, false, true, true, true},
        {0x400, true, true, true, false},
        {0x400, false, false, true, false},
        {0x400, false, true, false, false},
        {0x5FF, false, true, true, true},
        {0x5FF, true, true, true, false},
        {0x600, true, true, true, true},
        {0x600, false, true, true, false},
        {0x600, true, false, true, false},
        {0x600, true, true, false, false},
        {0x602, true, true, true, true},
        {0x602, false, false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(calibration::CalibrationSheetWaiting(c.release, c.document, c.feeder, c.cover), c.waiting)
            << std::hex << c.release << " document " << c.document << " feeder " << c.feeder << " cover " << c.cover;
}

// The feeder sets a calibration leaves in the support folder.
std::vector<std::string> Files(const SupportFolder& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Join(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

// The engine's state after any way out of the calibration.
void ExpectStateRestored(TestScan& s)
{
    EXPECT_EQ(s.m_nSide, 2);
    EXPECT_FALSE(s.CalibrationStatus());
    EXPECT_FALSE(s.m_bColorToGray);
    EXPECT_FALSE(s.m_bTrueGray);
    EXPECT_FALSE(s.m_bRearSide);
    EXPECT_FALSE(s.m_bBusPower);
}

// The duplex model with the resolutions it keeps sets for, a support folder for the files, its
// records patched (the feeder's sizes its share of the image memory) and, unless a case says
// otherwise, the calibration sheet in the tray. The model has a flatbed: the feeder's motor is
// selected apart from the carriage's. The device's requests are counted, not recorded (a walk
// moves hundreds of megabytes of lines).
class FeederCalibrationRun {
public:
    // serial: the unit's serial number (0: the model's own unit).
    explicit FeederCalibrationRun(ModelCalibration::Keys keys = {}, bool sheet = true, int serial = 0)
    {
        bool resolutions = false;
        for (const auto& [key, value] : keys)
            resolutions = resolutions || key == "ShadingFile";
        if (!resolutions)
            keys.insert(keys.begin(), {"ShadingFile", "300, 600, 0, 0"});
        m = std::make_unique<ModelCalibration>(kCyra, keys, serial);
        m->on->dev->transcript().setRecording(false);
        if (sheet)
            m->on->dev->withScanner([c = m->on->dev->config()](sim::SimScanner& d) {
                d.mechanics().loadSheet(static_cast<uint64_t>(c.scene.feeder.sheetLength * c.motor.feederStepsPerInch),
                                        sim::SimSheetKind::Calibration);
                return 0;
            });
    }

    TestScan& scan() { return m->scan(); }
    template <class Fn>
    auto Mechanics(Fn fn)
    {
        return m->on->dev->withScanner([&](sim::SimScanner& d) { return fn(d.mechanics()); });
    }
    // A sheet at the paper-path sensor (what the eject moves past it), read as the device reads it.
    bool SheetAtSensor()
    {
        return Mechanics([](sim::SimMechanics& mm) { return mm.paperAtSensor(); });
    }
    // The first bulk read of the device fails (and every one after skip others).
    void FailBulkRead(int skip = 0)
    {
        m->on->dev->faults().add({.kind = sim::SimFaultKind::Fail, .target = sim::SimFaultTarget::BulkIn, .skip = skip});
    }

    SupportFolder folder;
    std::unique_ptr<ModelCalibration> m;
};

// Tests of what the walks make, answer and leave behind, not of the sets' values, measure each
// shading pass on 4 lines (one dropped at each end) instead of the model's 16: the same walks,
// a quarter of the lines to make and trim.
ModelCalibration::Keys Brief(ModelCalibration::Keys keys = {})
{
    keys.insert(keys.begin(), {{"PixelDarkFilter", "4, 1, 1, 0, 0, 0"}, {"PixelGainFilter", "4, 1, 1, 300, 0, 0"}});
    return keys;
}

// The sets each feeder walks make, by the settings: the front and rear side and the pair on one
// chip per resolution; with a slave controller no pair; a colour-to-gray pair; both power cycles;
// sides that take the reflective set save nothing; a simplex feeder one set per resolution. The
// sheet is loaded, ejected after success, and the engine left on the front side with its flags
// clear.
TEST(FeederCalibration, WalksMakeTheSetsTheSettingsAsk)
{
    struct Case {
        const char* what;
        ModelCalibration::Keys keys;
        std::string files;
    } cases[] = {
        {"duplex", {}, "ACBF300.SHD ACBF600.SHD ACBR300.SHD ACBR600.SHD ACF300.SHD ACF600.SHD ACR300.SHD ACR600.SHD"},
        {"slave controller", {{"Slave", "1"}}, "ACF300.SHD ACF600.SHD ACR300.SHD ACR600.SHD"},
        {"colour to gray",
         {{"ColorToDuplexGray", "1, 2"}},
         "ACBF300.SHD ACBF600.SHD ACBR300.SHD ACBR600.SHD ACF300.SHD ACF600.SHD ACR300.SHD ACR600.SHD AGBF300.SHD "
         "AGBF600.SHD"},
        {"two power cycles",
         {{"SystemPowerReg", "1, 0, 0"}},
         "ACBF300.SHD ACBF600.SHD ACBFBus300.SHD ACBFBus600.SHD ACBR300.SHD ACBR600.SHD ACBRBus300.SHD "
         "ACBRBus600.SHD ACF300.SHD ACF600.SHD ACFBus300.SHD ACFBus600.SHD ACR300.SHD ACR600.SHD ACRBus300.SHD "
         "ACRBus600.SHD"},
        {"front from the flatbed",
         {{"ShadingFileFromFB", "1, 0"}},
         "ACBF300.SHD ACBF600.SHD ACBR300.SHD ACBR600.SHD ACR300.SHD ACR600.SHD"},
        {"simplex", {{"AdfDuplex", "0"}, {"AdfCaps", "0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 150, 0, 0"}}, "AC300.SHD AC600.SHD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FeederCalibrationRun run(Brief(c.keys));
        ASSERT_TRUE(run.m->ok);
        TestScan& s = run.scan();
        EXPECT_EQ(s.CisAdfCalibration(), 0);
        EXPECT_EQ(Join(Files(run.folder)), c.files);
        EXPECT_FALSE(run.SheetAtSensor()) << "the sheet ejected";
        EXPECT_FALSE(s.m_bAdfFeed);
        ExpectStateRestored(s);
        if (std::string(c.what) == "colour to gray") {
            EXPECT_EQ(s.m_nGrayFilter, 2);
        }
    }
}

// A failed pass at the first resolution: the simplex walk stops there (no set of the second
// resolution), the answer is -91 and the sheet stays in the feeder; on a duplex feeder the other
// passes of that resolution still run, but no further resolution and no colour-to-gray walk.
TEST(FeederCalibration, FailureAtTheFirstResolutionEndsTheWalk)
{
    {
        SCOPED_TRACE("simplex");
        FeederCalibrationRun run(Brief({{"AdfDuplex", "0"}, {"AdfCaps", "0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 150, 0, 0"}}));
        ASSERT_TRUE(run.m->ok);
        run.FailBulkRead();
        TestScan& s = run.scan();
        EXPECT_EQ(s.CisAdfCalibration(), CScan::kAdfCalibrationFailed);
        EXPECT_EQ(Join(Files(run.folder)), "");
        EXPECT_TRUE(run.SheetAtSensor()) << "the sheet is not ejected";
        EXPECT_TRUE(s.m_bAdfFeed);
        ExpectStateRestored(s);
    }
    {
        SCOPED_TRACE("duplex with colour to gray");
        FeederCalibrationRun run(Brief({{"ColorToDuplexGray", "1, 2"}}));
        ASSERT_TRUE(run.m->ok);
        run.FailBulkRead();
        TestScan& s = run.scan();
        EXPECT_EQ(s.CisAdfCalibration(), CScan::kAdfCalibrationFailed);
        EXPECT_EQ(Join(Files(run.folder)), "ACBF300.SHD ACBR300.SHD ACR300.SHD");
        EXPECT_TRUE(run.SheetAtSensor());
        EXPECT_TRUE(s.m_bAdfFeed);
        ExpectStateRestored(s);
    }
}

// The sheet's load move fails (every register write refused once the sensor test's three switch
// writes have passed): the calibration fails as such (-91), not as a missing sheet, and nothing is
// measured or saved.
TEST(FeederCalibration, AFailedLoadFailsTheCalibration)
{
    FeederCalibrationRun run;
    ASSERT_TRUE(run.m->ok);
    run.m->on->dev->faults().add(
        {.kind = sim::SimFaultKind::Fail, .target = sim::SimFaultTarget::Control, .direction = 0, .skip = 3, .times = -1});
    TestScan& s = run.scan();
    EXPECT_EQ(s.CisAdfCalibration(), CScan::kAdfCalibrationFailed);
    run.m->on->dev->faults().clear();
    EXPECT_EQ(Join(Files(run.folder)), "");
    ExpectStateRestored(s);
}

// Two cycles: a failure in the bus-powered one stops that cycle's walk, the mains-powered cycle
// makes every set, and the answer is the second cycle's.
TEST(FeederCalibration, TheSecondCycleDecides)
{
    FeederCalibrationRun run(Brief({{"SystemPowerReg", "1, 0, 0"}}));
    ASSERT_TRUE(run.m->ok);
    run.FailBulkRead();
    TestScan& s = run.scan();
    EXPECT_EQ(s.CisAdfCalibration(), 0);
    EXPECT_EQ(Join(Files(run.folder)),
              "ACBF300.SHD ACBF600.SHD ACBFBus300.SHD ACBR300.SHD ACBR600.SHD ACBRBus300.SHD ACF300.SHD ACF600.SHD "
              "ACR300.SHD ACR600.SHD ACRBus300.SHD");
    EXPECT_FALSE(run.SheetAtSensor());
    ExpectStateRestored(s);
}

// Without the calibration sheet notice nothing is tested, loaded or ejected: the passes run on
// whatever the feeder holds (here nothing: the backing).
TEST(FeederCalibration, WithoutTheSheetNoticeNothingIsLoaded)
{
    FeederCalibrationRun run(Brief({{"NoticeCalibrateSheet", "0, 0"}}), false);
    ASSERT_TRUE(run.m->ok);
    TestScan& s = run.scan();
    s.m_bAdfFeed = false;
    EXPECT_EQ(s.CisAdfCalibration(), 0);
    EXPECT_EQ(Files(run.folder).size(), 8u);
    EXPECT_FALSE(run.SheetAtSensor());
    EXPECT_FALSE(s.m_bAdfFeed) << "untouched";
}

// The sheet's sensor test on the device: no sheet in the tray, or the cover open, answers -97
// with nothing moved and no set made.
TEST(FeederCalibration, SheetNotInPlaceIsRefused)
{
    for (const bool coverOpen : {false, true}) {
        SCOPED_TRACE(coverOpen ? "cover open" : "no sheet");
        FeederCalibrationRun run({}, coverOpen);
        ASSERT_TRUE(run.m->ok);
        run.Mechanics([&](sim::SimMechanics& mm) { mm.setCoverOpen(coverOpen); });
        TestScan& s = run.scan();
        EXPECT_EQ(s.CisAdfCalibration(), CScan::kAdfCalibrationSheet);
        EXPECT_TRUE(run.folder.empty());
        EXPECT_FALSE(run.SheetAtSensor());
        EXPECT_FALSE(s.m_bAdfFeed);
        ExpectStateRestored(s);
    }
}

// The cover opened while the walk runs: the next resolution's cover test answers -82, and the
// engine's side and flags are restored all the same (the first cycle's bus-powered flag
// included); the sheet stays in.
TEST(FeederCalibration, CoverOpenedMidCycleRestoresTheEngineState)
{
    platform::Micros whole = 0;
    {
        FeederCalibrationRun run(Brief({{"SystemPowerReg", "1, 0, 0"}}));
        const platform::Micros start = platform::clock().now();
        ASSERT_EQ(run.scan().CisAdfCalibration(), 0);
        whole = platform::clock().now() - start;
    }
    FeederCalibrationRun run(Brief({{"SystemPowerReg", "1, 0, 0"}}));
    ASSERT_TRUE(run.m->ok);
    // During the first resolution of the first (bus-powered) of two cycles.
    run.m->on->dev->faults().add({.kind = sim::SimFaultKind::CoverOpen,
                                  .target = sim::SimFaultTarget::Device,
                                  .when = sim::SimWhen::Time,
                                  .at = static_cast<int64_t>(platform::clock().now() + whole / 8)});
    TestScan& s = run.scan();
    EXPECT_EQ(s.CisAdfCalibration(), CScan::kAdfCalibrationCoverOpen);
    EXPECT_FALSE(run.folder.empty()) << "the first resolution's sets were made";
    EXPECT_FALSE(run.folder.has("ACFBus600.SHD")) << "no set after the cover opened";
    EXPECT_TRUE(run.SheetAtSensor());
    EXPECT_TRUE(s.m_bAdfFeed) << "the sheet is still in";
    ExpectStateRestored(s);
}

// ---- Duplex steps on a line of both sides ----------------------------------------------------

// The duplex model set up for a pass over both sides of the calibration sheet at the shading
// position: a colour pass at 300 dpi of side 6 (both sensors).
class DuplexSteps : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(run.m->ok);
        TestScan& s = run.scan();
        s.m_nSide = 6;
        CScan::SHADING pass{4, 24, 300, false};
        s.SetShadingParam(&pass);
        ASSERT_TRUE(s.MotorSel(4));
        ASSERT_TRUE(s.HomeSel(4));
        ASSERT_TRUE(s.AdfLoadPaper(true));
        s.WaitMotorStop(10000);
        ASSERT_TRUE(s._FEEDL(s.AdfShadingPosStep() * s._STEPSEL(false), true));
        ASSERT_TRUE(s._MOVE(1, true));
        s.WaitMotorStop(10000);
        s.Position(0);
        ASSERT_EQ(s._DVDSET(false), 1);
        run.m->on->dev->transcript().clear();
        run.m->on->dev->transcript().setRecording(true);
    }
    // Lengths of the bulk reads since the set-up.
    std::vector<uint32_t> BulkReads()
    {
        std::vector<uint32_t> lengths;
        for (const sim::SimRequest& r : run.m->on->dev->transcript().requests())
            if (r.kind == sim::SimRequestKind::BulkIn)
                lengths.push_back(r.length);
        return lengths;
    }

    FeederCalibrationRun run;
};

// The duplex offset and gain steps read lines of both sides (twice a side's bytes), leave the
// front end's gain above unity on each channel (the sheet is darker than full scale at unit gain)
// and give back the fields they changed.
TEST_F(DuplexSteps, OffsetAndGainReadBothSides)
{
    TestScan& s = run.scan();
    ASSERT_TRUE(s.DuplexZeroOffset());
    ASSERT_TRUE(s.DuplexMaximizeGain());
    const std::vector<uint32_t> reads = BulkReads();
    ASSERT_FALSE(reads.empty());
    uint32_t total = 0;
    for (uint32_t n : reads)
        total += n;
    // Two dark lines, one white line and two dark lines again, each of both sides; the register
    // image keeps the last (dark) measurement's window, whose line is one side's.
    const uint32_t side = static_cast<uint32_t>(s.LineBytes());
    EXPECT_GE(total, 4u * 2u * side) << "four dark lines of both sides, and a white one";
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(s.Gain(c, false), 1.0) << "channel " << c;
    EXPECT_EQ(s._DVDSET(false), 1);
    EXPECT_FALSE(run.m->on->dev->bulkActive());

    // With the chip's test mode on, both answer true without a request.
    s._OPTEST(1, false);
    run.m->on->dev->transcript().clear();
    EXPECT_TRUE(s.DuplexZeroOffset());
    EXPECT_TRUE(s.DuplexMaximizeGain());
    EXPECT_EQ(run.m->on->dev->transcript().count(), 0u);
    s._OPTEST(0, false);
}

// The duplex dark and white passes: each side gets its own words, the white pass completes each
// side from that side's dark words, and each side's set is saved to its own file (the rear one
// last, the rear-side flag left set).
TEST_F(DuplexSteps, ShadingPassesGiveEachSideItsOwnWords)
{
    TestScan& s = run.scan();
    ASSERT_TRUE(s.DuplexDarkShading());
    const size_t words = static_cast<size_t>(s.LineBytes()) / 2;
    std::vector<uint32_t> dark[2];
    for (int side = 0; side < 2; ++side) {
        ASSERT_TRUE(s.m_pDuplexShading[side]) << side;
        const auto* w = reinterpret_cast<const uint32_t*>(s.m_pDuplexShading[side].get());
        dark[side].assign(w, w + words);
    }
    EXPECT_NE(dark[0], dark[1]) << "the two sensors' dark levels differ";

    CScan::SHADING pass{4, 24, 300, false};
    ASSERT_TRUE(s.DuplexWhiteShading(&pass));
    EXPECT_TRUE(s.m_bRearSide);
    EXPECT_FALSE(s.m_pScanBuf);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "front" : "rear");
        const std::string name = side == 0 ? "ACBF300.SHD" : "ACBR300.SHD";
        ASSERT_TRUE(run.folder.has(name));
        ShadingHeader header{};
        std::vector<uint8_t> block;
        ASSERT_EQ(shading_store::ReadShadingFile(run.folder.file(name), 300, 300, header, block),
                  shading_store::Refusal::None);
        const size_t n = std::min(block.size() / 4, words);
        ASSERT_GT(n, 0u);
        size_t same = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t savedDark = static_cast<uint16_t>(block[4 * i] | block[4 * i + 1] << 8);
            same += savedDark == static_cast<uint16_t>(dark[side][i]) ? 1 : 0;
        }
        EXPECT_EQ(same, n) << "the side's own dark words";
    }
}

// ---- End to end ---------------------------------------------------------------------------------

// The feeder calibrated on its calibration sheet, then a duplex colour scan of the chart sheet
// with the stored pair loaded by the scan's calibration: on each side the chart as printed (crosses
// at their distances, not mirrored), the wedge rising, the colour patches led by their channels,
// the uniform field flat and the edge sharp. The duplex colour lines come with their greens crossed
// between the sides, which the calibration's split and the scan's both undo; the image memory's
// plan must leave each side's whole-line set its own room. On two units of the model, whose
// sensors' patterns differ, each calibrated image passes alike.
class FeederCalibrationEndToEnd : public testing::TestWithParam<int> {};

TEST_P(FeederCalibrationEndToEnd, BothSidesOfTheChartAfterCalibration)
{
    constexpr int kDpi = 150;
    FeederCalibrationRun run(Keys{{"ShadingFile", "150, 300, 0, 0"}}, true, GetParam());
    ASSERT_TRUE(run.m->ok);
    TestScan& s = run.scan();
    ASSERT_EQ(DeviceCap.pSource[kApiAdf], &AdfCap) << "the feeder's record sizes its share of the image memory";
    ASSERT_EQ(s.CisAdfCalibration(), 0);
    ASSERT_TRUE(run.folder.has("ACBF150.SHD") && run.folder.has("ACBR150.SHD"));

    const sim::SimConfig config = run.m->on->dev->config();
    RequestFeederDuplexColour(s, kDpi);
    const int lines = s.m_imgOut.nLines;
    s.CalibrationStatus(false);
    ASSERT_TRUE(s.Calibration()) << "the stored pair loads";
    ASSERT_TRUE(s.GetLayout());
    ASSERT_TRUE(s.MotorSel(4));
    run.Mechanics([&](sim::SimMechanics& m) {
        m.loadSheet(static_cast<uint64_t>(config.scene.feeder.sheetLength * config.motor.feederStepsPerInch));
    });
    s.m_bAdfFeed = true;
    ASSERT_TRUE(s.StartScan1());
    ASSERT_EQ(s._DVDSET(false), 1) << "the chip shades the scan";
    ASSERT_TRUE(s.StartScan2(0));

    const int chipPixels = s.m_imgScan.nPixels;
    ScanImage sides[2] = {ScanImage::Make(chipPixels, lines, 3, 8, kDpi, kDpi),
                          ScanImage::Make(chipPixels, lines, 3, 8, kDpi, kDpi)};
    std::vector<uint8_t> line(static_cast<size_t>(s.m_imgScan.nBytesPerLine));
    for (int n = 0; n < lines; ++n)
        for (int side : {0, 1}) {
            s.m_bReadRear = side == 1;
            ASSERT_TRUE(s.GetLine(line.data())) << n;
            std::memcpy(sides[side].bytes.data() + size_t(n) * sides[side].bytesPerLine(), line.data(),
                        sides[side].bytesPerLine());
        }
    s.StopScan();
    for (int side : {0, 1}) {
        SCOPED_TRACE(side == 0 ? "front" : "rear");
        std::string why;
        const std::optional<ChartFit> fit = FindChart(sides[side], &why);
        ASSERT_TRUE(fit) << why;
        const Channels flat = Flatness(sides[side], *fit);
        std::printf("[ figures  ] %s side: uniform field spread %.2f %% %.2f %% %.2f %%\n", side == 0 ? "front" : "rear",
                    100 * flat[0], 100 * flat[1], 100 * flat[2]);
        const std::vector<std::string> faults = ChartFaults(sides[side], *fit, ChartCriteria{});
        std::string all;
        for (const std::string& f : faults)
            all += f + "; ";
        EXPECT_TRUE(faults.empty()) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Units, FeederCalibrationEndToEnd, testing::Values(0, 1300002),
                         [](const testing::TestParamInfo<int>& i) {
                             return i.param == 0 ? std::string("ModelsOwn") : "Serial" + std::to_string(i.param);
                         });

}  // namespace
