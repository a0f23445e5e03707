// The demo's scan path on a simulated scanner: a colour scan of the positive film frame of a film
// model (Ardo) at a low resolution, written as a TIFF file and read back: the chip's image with its
// tags, the holder's opaque edge above the lit frame, and the test chart upright with its gray
// wedge rising and, the scan calibrated, its uniform field flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ChartMeasure.h"
#include "DemoScan.h"
#include "DemoTestSupport.h"
#include "SupportFolder.h"
#include "TempDir.h"
#include "frontend/FrontEndShared.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimDevice.h"
#include "shell/SimScanner.h"

namespace {

class DemoScan : public testing::Test, protected DemoModelTest {
protected:
    void SetUp() override { Open("QuenlorArdo", 0x400); }
    void TearDown() override { Close(); }

    // Scans Ardo's positive frame at an eighth of the optical resolution in 24-bit colour through
    // the demo's path and reads the file back (an empty image when a step fails; what says why).
    ScanImage ScanPositive(std::string& what)
    {
        TestScanApi& s = on->object;
        const demo::Scan scan{demo::kPositive, true, 24, s.SensorDpi() / 8};
        path = dir.file(demo::FileName("QuenlorArdo", scan));
        return demo::ScanToFile(s, scan, path, what) ? ReadTiff(path) : ScanImage{};
    }

    TempDir dir;
    std::string path;
};

TEST_F(DemoScan, WritesTheChipsImageOfTheFrameWithTheHolderAboveIt)
{
    TestScanApi& s = on->object;
    std::string what;
    const ScanImage image = ScanPositive(what);
    ASSERT_GT(image.height, 0) << what;
    EXPECT_FALSE(s.m_semReady) << "the scan is stopped";
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    EXPECT_EQ(image.width, s.GetLineSpan().len);
    EXPECT_EQ(image.height, s.m_imgScan.nLines);
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.bits, 8);
    EXPECT_EQ(image.xDpi, s.m_imgScan.nXDpi);
    EXPECT_EQ(image.yDpi, s.m_imgScan.nYDpi);
    // The window starts at the page area's top, a tenth of an inch above the frame: the holder
    // lets (almost) no light through, the frame's film does. Without the page area's offset the
    // window lies on the holder alone; with the chip's shading left on and no shading loaded, or
    // without tone curves, every sample is the same.
    auto rowMean = [&](int y) {
        double sum = 0;
        for (int x = image.width / 4; x < image.width * 3 / 4; ++x)
            sum += image.at(x, y, 1);
        return sum / (image.width / 2);
    };
    const double holder = rowMean(static_cast<int>(0.05 * image.yDpi));
    const double film = rowMean(static_cast<int>(0.3 * image.yDpi));
    EXPECT_GT(film, holder + 0.1) << "holder " << holder << ", film " << film;
}

TEST_F(DemoScan, ARefusedSetUpLeavesNoFile)
{
    const demo::Scan scan{demo::kPositive, true, 24, 0};
    const std::string path = dir.file("refused.tif");
    std::string what;
    EXPECT_FALSE(demo::ScanToFile(on->object, scan, path, what));
    EXPECT_EQ(what, "set-up refused");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DemoScan, PositiveFrameInColourShowsTheChartWithItsWedgeRisingAndItsFieldFlat)
{
    std::string what;
    const ScanImage image = ScanPositive(what);
    ASSERT_GT(image.height, 0) << what;
    std::string why;
    const std::optional<ChartFit> fit = FindChart(image, &why);
    ASSERT_TRUE(fit) << why << " (" << what << ")";
    const auto wedge = WedgeMeans(image, *fit);
    for (int k = 1; k < sim::chart::kWedgeSteps; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_GT(wedge[k][c], wedge[k - 1][c]) << "step " << k << " channel " << c;
    const Channels flatness = Flatness(image, *fit);
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(flatness[c], 0.015) << "channel " << c;
}

// Both sides of a chart sheet in the duplex feeder of Cyra through the demo's path: the feeder
// calibrated on its calibration sheet, then two files of the chip's image of one side each, each
// showing the chart as a calibrated scan must (upright, flat, the wedge rising, the patches in
// their colours, an inch from the sheet's corner), the scan stopped and the engine back on the front side; calibrated but without
// a sheet in the tray, the scan fails and leaves no file.
class DemoFeederScan : public testing::Test, protected DemoModelTest {
protected:
    void SetUp() override { Open("QuenlorCyra", 0x600); }
    void TearDown() override
    {
        Close();
        UnregisterEngineCapabilities();  // the demo registered them
    }

    void PutSheetInTray(sim::SimSheetKind kind)
    {
        const sim::SimConfig config = on->dev->config();
        const int perInch = config.motor.feederStepsPerInch > 0 ? config.motor.feederStepsPerInch : config.motor.stepsPerInch;
        on->dev->withScanner([&](sim::SimScanner& d) {
            d.mechanics().loadSheet(static_cast<uint64_t>(config.scene.feeder.sheetLength * perInch), kind);
            return 0;
        });
    }

    SupportFolder support;
    TempDir dir;
    const demo::Scan scan{demo::kFeeder, true, 24, 150, true};
};

TEST_F(DemoFeederScan, BothSidesOfTheSheetShowTheChartAfterTheFeedersCalibration)
{
    TestScanApi& s = on->object;
    std::string what;
    PutSheetInTray(sim::SimSheetKind::Calibration);
    ASSERT_TRUE(demo::CalibrateFeeder(s, what)) << what;
    EXPECT_TRUE(support.has("ACBF150.SHD") && support.has("ACBR150.SHD"));
    PutSheetInTray(sim::SimSheetKind::Chart);
    const std::string front = dir.file(demo::FileName("QuenlorCyra", scan));
    const std::string rear = dir.file(demo::FileName("QuenlorCyra", scan, true));
    ASSERT_TRUE(demo::ScanSidesToFiles(s, scan, front, rear, what)) << what;
    EXPECT_EQ(s.m_nSide, TestScanApi::kSideFront);
    EXPECT_FALSE(s.m_semReady) << "the scan is stopped";
    for (const std::string& path : {front, rear}) {
        SCOPED_TRACE(path);
        const ScanImage image = ReadTiff(path);
        ASSERT_GT(image.height, 0);
        EXPECT_EQ(image.width, s.GetLineSpan().len);
        EXPECT_EQ(image.channels, 3);
        EXPECT_EQ(image.xDpi, 150);
        std::string why;
        const std::optional<ChartFit> fit = FindChart(image, &why);
        ASSERT_TRUE(fit) << why << " (" << what << ")";
        std::string faults;
        for (const std::string& f : ChartFaults(image, *fit, ChartCriteria{}))
            faults += f + "; ";
        EXPECT_EQ(faults, "");
        // The top-left cross where the window from the sheet's corner puts it: the sheet's leading
        // edge at the first line, its left edge at the first pixel.
        const demo::Window chart = demo::ChartWindow(demo::kFeeder), window = demo::ScanWindow(demo::kFeeder);
        EXPECT_NEAR(fit->crosses[0].x, (chart.x + 0.05 * chart.width - window.x) * image.xDpi, 1.5);
        EXPECT_NEAR(fit->crosses[0].y, (chart.y + 0.075 * chart.height - window.y) * image.yDpi, 1.5);
    }
}

TEST_F(DemoFeederScan, NoSheetInTheTrayLeavesNoFile)
{
    std::string what;
    PutSheetInTray(sim::SimSheetKind::Calibration);
    ASSERT_TRUE(demo::CalibrateFeeder(on->object, what)) << what;
    EXPECT_FALSE(demo::ScanSidesToFiles(on->object, scan, dir.file("front.tif"), dir.file("rear.tif"), what));
    EXPECT_NE(what.find("did not come"), std::string::npos) << what;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(on->object.m_nSide, TestScanApi::kSideFront);
}

// Every film model's scan windows cover the simulated holder's frames: the window the engine
// takes (the source's page area from its settings and the window's offset in it) holds the whole
// frame, as far as the film area reaches across, centred on it (as much of the frame or the holder
// on either side), with no more than the demo's tenth of an inch of holder above and below it.
struct FrameCase {
    const char* model;
    uint16_t release;
    int source;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.model << " " << demo::SourceName(c.source); }

class DemoFilmFrame : public testing::TestWithParam<FrameCase>, protected DemoModelTest {
protected:
    void TearDown() override { Close(); }
};

TEST_P(DemoFilmFrame, TheScanWindowCoversTheHoldersFrame)
{
    const FrameCase& c = GetParam();
    Open(c.model, c.release);
    TestScanApi& s = on->object;
    const int dpi = s.SensorDpi() / 8;
    ASSERT_TRUE(demo::SetUpScan(s, demo::Scan{c.source, true, 24, dpi}));

    const sim::SimSceneLayout::FilmHolder& holder = on->dev->config().scene.film;
    ASSERT_TRUE(holder.present);
    const double frameX = c.source == demo::kPositive ? holder.positiveX : holder.negativeX;
    const double frameY = c.source == demo::kPositive ? holder.positiveY : holder.negativeY;
    const double frameWidth = 36 / 25.4, frameHeight = 24 / 25.4;
    // The window in inches from the sensor's first element and the line seen at home.
    const double unit = s.UnitDpi();
    const double pageLeft = (s.m_AreaPage[0] + s.m_AreaPage[4] * s.m_AreaOrigin[0]) / unit;
    const double pageTop = (s.m_AreaPage[1] + s.m_AreaPage[4] * s.m_AreaOrigin[1]) / unit;
    const tagIMG& img = s.m_imgOut;
    const double left = pageLeft + static_cast<double>(img.nX) / img.nXDpi;
    const double top = pageTop + static_cast<double>(img.nY) / img.nYDpi;
    const double right = left + static_cast<double>(img.nPixels) / img.nXDpi;
    const double bottom = top + static_cast<double>(img.nLines) / img.nYDpi;
    const double pixel = 1.0 / dpi;
    const double pageRight = pageLeft + static_cast<double>(s.PageSize()[c.source == demo::kPositive ? 2 : 4]) / unit;
    EXPECT_LE(left, std::max(frameX, pageLeft) + pixel);
    EXPECT_GE(right, std::min(frameX + frameWidth, pageRight) - pixel);
    EXPECT_NEAR(left - frameX, frameX + frameWidth - right, 2 * pixel) << "centred across the frame";
    EXPECT_LE(top, frameY + pixel);
    EXPECT_GE(bottom, frameY + frameHeight - pixel);
    EXPECT_LE(right - left, std::max(frameWidth, pageRight - pageLeft) + 2 * pixel);
    EXPECT_LE(bottom - top, frameHeight + 0.2 + 2 * pixel);
}

INSTANTIATE_TEST_SUITE_P(Models, DemoFilmFrame,
                         testing::Values(FrameCase{"QuenlorArdo", 0x400, demo::kPositive},
                                         FrameCase{"QuenlorArdo", 0x400, demo::kNegative},
                                         FrameCase{"QuenlorBexa", 0x500, demo::kPositive},
                                         FrameCase{"QuenlorCyra", 0x600, demo::kPositive},
                                         FrameCase{"QuenlorCyra", 0x600, demo::kNegative},
                                         FrameCase{"QuenlorDova", 0x602, demo::kNegative}));

}  // namespace
