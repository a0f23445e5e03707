// Duplex feeder scans on the simulated Cyra (a GL846 with a feeder whose two sensors the chip
// reads in series): the scan task splits each double-width chip line into the front side's ring
// and the rear side's, and GetLine serves the side asked for, exactly as the chip's test pattern
// says and with the test chart of both sheet sides where they should be; colour-to-gray duplex
// lines split by channel. Feeder scenarios on the virtual clock: the cover opened while the task
// reads chunk by chunk, and the page end found at a chunk boundary; the calibration sheet through
// the feeder's sensors.
#include "Bundle.h"
#include "ChartMeasure.h"
#include "ModelTable.h"
#include "ScanImage.h"
#include "ScanOnScanner.h"
#include "SimConfig.h"
#include "SimFaults.h"
#include "SimulatedScanner.h"
#include "TestModel.h"
#include "controller/SimChip.h"
#include "controller/SimImagePath.h"
#include "frontend/FrontEndShared.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimScanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kRelease = 0x600;
constexpr int kPixels = 64;
constexpr int kFront = 0;
constexpr int kRear = 1;

sim::SimConfig CyraConfig()
{
    for (const ModelInfo& m : kModels)
        if (std::string(m.name) == "QuenlorCyra")
            return sim::SimConfig::ForModel(SimulatedModel(m));
    ADD_FAILURE() << "no Cyra";
    return {};
}

class DuplexScan : public testing::Test {
protected:
    void SetUp() override
    {
        on = OpenModelScanner("QuenlorCyra", kRelease, [this](sim::SimConfig& c) {
            c = CyraConfig();
            Wire(c);
        });
        ASSERT_NE(on, nullptr);
        scan().Setting(PropRow::DiscardLine, {0});
    }
    void TearDown() override
    {
        if (on)
            scan().StopScan();
        CloseModelScanner(on);
    }

    // What a fixture changes in the scanner's wiring.
    virtual void Wire(sim::SimConfig&) {}

    TestScan& scan() { return on->object; }
    template <class Fn>
    auto Mechanics(Fn fn)
    {
        return on->dev->withScanner([&](sim::SimScanner& d) { return fn(d.mechanics()); });
    }

    // A 16-bit gray duplex feeder image of `lines` lines from the test pattern, one sensor element
    // a pixel, programmed as the scan set-up leaves a duplex gray scan (CCDLMT 1: both sensors),
    // or a colour-to-gray duplex one (colour read-outs, the model's switch for them on).
    void ProgramPattern(int lines, int side = 6, bool colorToGray = false)
    {
        TestScan& s = scan();
        s.Setting(PropRow::EnablePattern, {1});
        s.m_nSource = 4;
        s.m_nScanSource = 4;
        s.m_nSide = side;
        s.m_bColorToGray = colorToGray;
        tagIMG img = {};
        img.nBits = 16;
        img.nXDpi = s.SensorDpi() / s.SensorSpeed();
        img.nYDpi = 300;
        img.nPixels = kPixels;
        img.nBytesPerLine = 2 * kPixels;
        img.nLines = lines;
        s.m_imgScan = img;
        s.m_imgUser = img;
        s._LINEART(0, false);
        s._GMMENB(0, false);
        if (colorToGray) {
            s._FILTER(0, false);
            s._GPOE10(1, false);
            s._GPIO10(0, false);
            s._GPIO23(0, false);
        } else {
            s._FILTER(2, false);
            s._CCDLMT(side == 6 ? 1 : 0, false);
        }
        ASSERT_TRUE(s.StartScan1());
        startPixel = static_cast<uint32_t>(s._STRPIXEL(false));
    }

    // Line `line` of a side as the test pattern gives it (the rear sensor's elements numbered on
    // from the front sensor's).
    std::vector<uint8_t> PatternLine(int side, uint64_t line, int row = 1) const
    {
        const uint32_t base = side == kRear ? static_cast<uint32_t>(on->dev->config().sensor.pixels) : 0;
        std::vector<uint8_t> out;
        for (uint32_t p = 0; p < kPixels; ++p) {
            const uint16_t v = sim::SimTestPattern(base + startPixel + p, line, row);
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
        return out;
    }

    // A sheet of that many inches in the feeder's tray, the motor on the feeder, and the scan
    // set-up's resolution one at which a 16-bit duplex scan first feeds the sheet to the
    // paper-path sensor.
    void LoadSheet(double inches)
    {
        scan().m_nSettingDpi = 300;
        const sim::SimMotor& motor = on->dev->config().motor;
        const int perInch = motor.feederStepsPerInch > 0 ? motor.feederStepsPerInch : motor.stepsPerInch;
        Mechanics([&](sim::SimMechanics& m) {
            m.setDrive(sim::SimDrive::Feeder);
            m.loadSheet(static_cast<uint64_t>(inches * perInch));
        });
    }

    bool Line(int side, std::vector<uint8_t>& line)
    {
        scan().m_bReadRear = side == kRear;
        line.assign(static_cast<size_t>(scan().m_imgScan.nBytesPerLine), 0);
        return scan().GetLine(line.data());
    }

    std::unique_ptr<ScanOnScanner> on;
    uint32_t startPixel = 0;
};

// Each side's lines in order, none lost or repeated, from its own sensor: the front side taken
// from the second half of the chip's line last pixel first, the rear side from the first half.
// The reader takes the sides in turn past several turns of the rings.
TEST_F(DuplexScan, TestPatternSidesComeApartExactly)
{
    ProgramPattern(60);
    TestScan& s = scan();
    ASSERT_NE(s.m_pDuplexBufA, nullptr);
    ASSERT_LT(s.m_nBufLines, 60) << "the rings turn over";
    EXPECT_EQ(s._LINCNT(false), s.m_nReadLines + s.LineAdd() + 2 * s.m_nDuplexGap);
    ASSERT_TRUE(s.StartScan2(0));
    std::vector<uint8_t> line;
    for (int n = 0; n < 60; ++n) {
        ASSERT_TRUE(Line(kFront, line)) << n;
        ASSERT_EQ(line, PatternLine(kFront, n)) << "front " << n;
        ASSERT_TRUE(Line(kRear, line)) << n;
        ASSERT_EQ(line, PatternLine(kRear, n)) << "rear " << n;
    }
    s.StopScan();
    EXPECT_EQ(s._SCAN(true), 0);
    EXPECT_TRUE(on->dev->withChip([](sim::SimChip& c) { return c.strict().empty(); }));
}

// Past the lines the task armed (the chip counts LineAdd and the sides' gap beyond them) no side
// gets a line: every line a side hands over is its next pattern line, the slots' older lines are
// never handed over again.
TEST_F(DuplexScan, NoLinePastTheArmedTransfer)
{
    scan().Setting(PropRow::LineAdd, {2});
    ProgramPattern(10);
    TestScan& s = scan();
    ASSERT_GT(s._LINCNT(false), s.m_nReadLines) << "the chip sends more than the task arms";
    ASSERT_TRUE(s.StartScan2(0));
    std::vector<uint8_t> line;
    int n = 0;
    for (; Line(kFront, line); ++n) {
        ASSERT_EQ(line, PatternLine(kFront, n)) << "front " << n;
        ASSERT_TRUE(Line(kRear, line)) << n;
        ASSERT_EQ(line, PatternLine(kRear, n)) << "rear " << n;
    }
    EXPECT_GE(n, 10);
    EXPECT_FALSE(Line(kRear, line));
}

// The next scan after a duplex one, of one side, is read as before.
TEST_F(DuplexScan, OneSideScanAfterADuplexOne)
{
    ProgramPattern(10);
    ASSERT_TRUE(scan().StartScan2(0));
    std::vector<uint8_t> line;
    ASSERT_TRUE(Line(kRear, line));
    scan().StopScan();
    ProgramPattern(10, 2);
    ASSERT_TRUE(scan().StartScan2(0));
    for (int n = 0; n < 10; ++n) {
        ASSERT_TRUE(scan().GetLine(line.data())) << n;
        ASSERT_EQ(line, PatternLine(kFront, n)) << n;
    }
}

// The cover opened while the task reads a feeder scan chunk by chunk: at the next chunk boundary
// the task finds it, the line reader answers false with the status -82 at once, the task stops the
// chip; with the cover closed again the next scan reads every line.
TEST_F(DuplexScan, CoverOpenedAtAChunkBoundary)
{
    TestScan& s = scan();
    s.Setting(PropRow::LimitScan, {4 * 4 * kPixels});  // four double-width 16-bit lines a chunk
    LoadSheet(20);
    ProgramPattern(60);
    ASSERT_TRUE(s.m_bAdfFeed) << "the sheet was fed to the sensor";
    on->dev->faults().add(sim::SimFault{.kind = sim::SimFaultKind::CoverOpen,
                                        .target = sim::SimFaultTarget::Device,
                                        .when = sim::SimWhen::Line,
                                        .at = 10});
    ASSERT_TRUE(s.StartScan2(0));
    std::vector<uint8_t> line;
    int read = 0;
    while (read < 60 && Line(kFront, line) && Line(kRear, line))
        ++read;
    EXPECT_LT(read, 16) << "ended at the first chunk boundary after the cover opened";
    EXPECT_EQ(s.m_nScanStatus, TestScan::kStatusCoverOpen);
    EXPECT_TRUE(s.m_bCoverOpen);
    const platform::Micros before = platform::clock().now();
    EXPECT_FALSE(Line(kFront, line));
    EXPECT_LT(platform::clock().now() - before, 1'000'000u) << "false at once, not after the line wait";
    platform::SleepMs(200);
    EXPECT_EQ(s._SCAN(true), 0) << "the task stopped the chip";
    s.StopScan();

    Mechanics([](sim::SimMechanics& m) { m.setCoverOpen(false); });
    s.m_nScanStatus = 0;  // as the front end's next scan start clears it
    s.m_bCoverOpen = false;
    s.m_bAdfFeed = false;
    LoadSheet(20);
    ProgramPattern(20);
    ASSERT_TRUE(s.StartScan2(0));
    for (int n = 0; n < 20; ++n) {
        ASSERT_TRUE(Line(kFront, line)) << n;
        ASSERT_EQ(line, PatternLine(kFront, n)) << n;
        ASSERT_TRUE(Line(kRear, line)) << n;
        ASSERT_EQ(line, PatternLine(kRear, n)) << n;
    }
}

// The page end: the paper feed brings a short sheet to the paper-path sensor; once the sensor
// reports the sheet gone (at a chunk boundary), the task reads the lines scanned so far plus the
// post-feed lines and no more, and the page's line count follows the table for this scan (a CCD
// duplex page: scanned + post-feed - 6, raised to even, less the held-back lines); the reader's
// next line does not come.
TEST_F(DuplexScan, PageEndFoundAtAChunkBoundary)
{
    TestScan& s = scan();
    s.Setting(PropRow::LimitScan, {4 * 4 * kPixels});
    LoadSheet(0.5);
    g_iScannerReadLines = 0;
    constexpr int kAsked = 1000;
    s._PSTFED(40, false);  // the chip scans on 40 lines past the sheet's end
    ProgramPattern(kAsked);
    ASSERT_TRUE(s.m_bAdfFeed) << "the sheet was fed to the sensor";
    ASSERT_TRUE(Mechanics([](sim::SimMechanics& m) { return m.paperAtSensor(); }));
    ASSERT_TRUE(s.StartScan2(0));
    std::vector<uint8_t> line;
    int read = 0;
    while (read < kAsked && Line(kFront, line)) {
        ASSERT_EQ(line, PatternLine(kFront, read)) << read;
        ASSERT_TRUE(Line(kRear, line)) << read;
        ++read;
    }
    EXPECT_TRUE(s.m_bPaperSeen);
    EXPECT_GT(read, 6);
    EXPECT_LT(read, kAsked / 2) << "the page ended early";
    // The chip ends its lines the post-feed after the sensor saw the sheet go; the task's count
    // starts from the lines scanned when it looked, which may be a few past that moment.
    const int page = (read - 6 + 1) / 2 * 2 - (s.m_nDelayLines - 1);
    EXPECT_NEAR(g_iScannerReadLines.load(), page, 4) << read << " lines read";
}

// Colour-to-gray duplex on a feeder whose colour read-outs a pin switches between the two sensors
// (GPIO 10, low; a wiring no model has): the chip sends colour lines of one side's width, the
// front side in the first channel last pixel first and the rear side in the second; the task
// splits them by channel into the two rings.
class DuplexColorToGrayScan : public DuplexScan {
protected:
    void Wire(sim::SimConfig& c) override { c.gpio.duplexGray = {10, true}; }
};

TEST_F(DuplexColorToGrayScan, SidesComeFromTheirChannels)
{
    ProgramPattern(20, 6, true);
    ASSERT_TRUE(scan().StartScan2(0));
    std::vector<uint8_t> line;
    for (int n = 0; n < 20; ++n) {
        ASSERT_TRUE(Line(kFront, line)) << n;
        ASSERT_EQ(line, PatternLine(kFront, n, 0)) << "front " << n;
        ASSERT_TRUE(Line(kRear, line)) << n;
        ASSERT_EQ(line, PatternLine(kRear, n, 1)) << "rear " << n;
    }
}

// The feeder's calibration sheet through the sensors the feeder calibration reads, with the
// model's own settings: in the tray the document sensor (on the home input once the feeder's is
// selected) sees it, the paper path is clear and the cover closed (an open cover reads so); loaded,
// it stands at the paper-path sensor with the tray empty; fed the model's steps to the shading
// position, both sensors' scan line lies on it and the paper-path sensor still sees it; ejected,
// the path is clear again.
TEST_F(DuplexScan, CalibrationSheetThroughTheFeederSensors)
{
    TestScan& s = scan();
    const sim::SimMotor motor = on->dev->config().motor;
    ASSERT_TRUE(s.HomeSel(4));
    EXPECT_FALSE(s.DocSensor()) << "the tray empty";
    Mechanics([&](sim::SimMechanics& m) {
        m.setCoverOpen(true);
        m.loadSheet(static_cast<uint64_t>(on->dev->config().scene.feeder.sheetLength * motor.feederStepsPerInch),
                    sim::SimSheetKind::Calibration);
    });
    EXPECT_FALSE(s.CoverSensor()) << "the cover open";
    Mechanics([](sim::SimMechanics& m) { m.setCoverOpen(false); });
    EXPECT_TRUE(s.CoverSensor());
    EXPECT_TRUE(s.DocSensor()) << "the sheet in the tray";
    EXPECT_TRUE(s.AdfSensor()) << "the paper path clear";

    ASSERT_TRUE(s.MotorSel(4));
    ASSERT_TRUE(s.AdfLoadPaper(true));
    s.WaitMotorStop(10000);
    EXPECT_FALSE(s.AdfSensor()) << "the sheet at the paper-path sensor";
    EXPECT_FALSE(s.DocSensor()) << "the tray empty again";
    const auto lead = [&] { return Mechanics([](sim::SimMechanics& m) { return m.sheetLead().value_or(-1); }); };
    EXPECT_GE(lead(), motor.feederSensorSteps);
    EXPECT_LT(lead(), motor.feederScanSteps) << "not yet under the scan line";

    const int steps = s.AdfShadingPosStep() * s._STEPSEL(false);
    ASSERT_GT(steps, 0);
    ASSERT_TRUE(s._FEEDL(steps, true));
    ASSERT_TRUE(s._MOVE(1, true));
    s.WaitMotorStop(10000);
    EXPECT_FALSE(s.AdfSensor()) << "the sheet still at the paper-path sensor";
    EXPECT_TRUE(s.CoverSensor());
    const std::optional<sim::SimSheetInPath> sheet = Mechanics([](sim::SimMechanics& m) { return m.sheetInPath(); });
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->kind, sim::SimSheetKind::Calibration);
    EXPECT_GT(sheet->lead, motor.feederScanSteps + motor.feederStepsPerInch / 4)
        << "the scan line a quarter inch or more into the sheet";

    EXPECT_TRUE(s.AdfEjectPaper());
    s.WaitMotorStop(10000);
    EXPECT_TRUE(s.AdfSensor()) << "the path clear after the eject";
}

// The test chart on both sides of a feeder sheet, scanned in colour through the scan set-up as a
// front end drives it (calibration skipped: the chip's shading off; the paper-feed motor path
// selected, as the feeder's scan settings leave it before the start): on each side the four
// crosses found and the wedge rising left to right, so neither side comes mirrored.
TEST_F(DuplexScan, ChartOnBothSidesOfASheet)
{
    TestScan& s = scan();
    const sim::SimConfig config = on->dev->config();
    ASSERT_TRUE(config.scene.feeder.present);
    constexpr int kDpi = 150;
    RequestFeederDuplexColour(s, kDpi);
    const int lines = s.m_imgOut.nLines;
    ASSERT_TRUE(s.SetScanParam());
    ASSERT_TRUE(s.GetLayout());
    const int perInch = config.motor.feederStepsPerInch > 0 ? config.motor.feederStepsPerInch : config.motor.stepsPerInch;
    Mechanics([&](sim::SimMechanics& m) { m.loadSheet(static_cast<uint64_t>(config.scene.feeder.sheetLength * perInch)); });
    s.m_bAdfFeed = true;
    ASSERT_TRUE(s.StartScan1());
    s._DVDSET(0, false);
    ASSERT_TRUE(s.StartScan2(0));
    ASSERT_EQ(s.m_imgScan.nXDpi, kDpi);
    ASSERT_EQ(s.m_imgScan.nYDpi, kDpi);

    const int chipPixels = s.m_imgScan.nPixels;
    ScanImage sides[2] = {ScanImage::Make(chipPixels, lines, 3, 8, kDpi, kDpi),
                          ScanImage::Make(chipPixels, lines, 3, 8, kDpi, kDpi)};
    std::vector<uint8_t> line;
    for (int n = 0; n < lines; ++n)
        for (int side : {kFront, kRear}) {
            ASSERT_TRUE(Line(side, line)) << n;
            std::memcpy(sides[side].bytes.data() + size_t(n) * sides[side].bytesPerLine(), line.data(),
                        sides[side].bytesPerLine());
        }
    s.StopScan();
    for (int side : {kFront, kRear}) {
        SCOPED_TRACE(side == kFront ? "front" : "rear");
        std::string why;
        const std::optional<ChartFit> fit = FindChart(sides[side], &why);
        ASSERT_TRUE(fit) << why;
        const auto wedge = WedgeMeans(sides[side], *fit);
        for (int c = 0; c < 3; ++c)
            for (size_t k = 1; k < wedge.size(); ++k)
                EXPECT_GT(wedge[k][c], wedge[k - 1][c]) << "channel " << c << " step " << k;
    }
}

}  // namespace

namespace {

// A one-side colour feeder scan of a sheet whose sides differ (the chart in front, one mark
// behind), side 2 (front) or 4 (rear), through the scan set-up as a front end drives it
// (calibration skipped): the image of the side the set-up's side selection put on the front end.
class OneSideScan : public DuplexScan {
protected:
    ScanImage ScanSide(int side)
    {
        TestScan& s = scan();
        const sim::SimConfig config = on->dev->config();
        constexpr int kDpi = 150;
        RequestFeederDuplexColour(s, kDpi);
        s.m_nSide = side;
        // Without the feeder's pre-feed the sheet's leading edge reaches the scan line some way
        // into the scan: lines enough for the whole chart after it.
        s.m_imgOut.nLines = static_cast<int>(8.5 * kDpi);
        EXPECT_TRUE(s.SetScanParam());
        EXPECT_TRUE(s.GetLayout());
        const int perInch = config.motor.feederStepsPerInch > 0 ? config.motor.feederStepsPerInch : config.motor.stepsPerInch;
        Mechanics([&](sim::SimMechanics& m) {
            m.loadSheet(static_cast<uint64_t>(config.scene.feeder.sheetLength * perInch), sim::SimSheetKind::Sided);
        });
        s.m_bAdfFeed = true;
        EXPECT_TRUE(s.StartScan1());
        s._DVDSET(0, false);
        EXPECT_TRUE(s.StartScan2(0));
        // The chip's lines, at the scan's own resolution along the sheet.
        const int lines = s.m_imgScan.nLines;
        ScanImage image = ScanImage::Make(s.m_imgScan.nPixels, lines, 3, 8, s.m_imgScan.nXDpi, s.m_imgScan.nYDpi);
        std::vector<uint8_t> line;
        for (int n = 0; n < lines; ++n) {
            if (!Line(kFront, line)) {
                ADD_FAILURE() << "line " << n;
                break;
            }
            std::memcpy(image.bytes.data() + size_t(n) * image.bytesPerLine(), line.data(), image.bytesPerLine());
        }
        s.StopScan();
        return image;
    }

    // Whether an image shows the chart (the front side) rather than the rear side's mark.
    static bool ShowsTheChart(const ScanImage& image)
    {
        std::string why;
        return FindChart(image, &why).has_value();
    }
};

// Each one-side scan reads the side it asks for: the chart in front, behind no chart. With the
// side selection crossed (the switch's output wired the other way round, as a set-up writing the
// other side's level would leave it) the other sensor reaches the front end, and the same check
// sees the sides swapped.
struct SideCase {
    int side;
    bool crossed;
};
class OneSideScanOf : public OneSideScan, public testing::WithParamInterface<SideCase> {
protected:
    // Crossed: the side switch's output taken as active at the other level.
    void Wire(sim::SimConfig& c) override { c.gpio.rearSide.activeLow ^= GetParam().crossed; }
};

TEST_P(OneSideScanOf, ReadsTheSensorOfTheSideItAsksFor)
{
    const SideCase c = GetParam();
    EXPECT_EQ(ShowsTheChart(ScanSide(c.side)), (c.side == 2) != c.crossed);
}

INSTANTIATE_TEST_SUITE_P(Sides, OneSideScanOf,
                         testing::Values(SideCase{2, false}, SideCase{4, false}, SideCase{2, true}, SideCase{4, true}),
                         [](const testing::TestParamInfo<SideCase>& i) {
                             return std::string(i.param.side == 2 ? "Front" : "Rear") + (i.param.crossed ? "Crossed" : "");
                         });

}  // namespace
