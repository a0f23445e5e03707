// The demo's scan path on a simulated scanner: a colour scan of the positive film frame of a film
// model (Ardo) at a low resolution, written as a TIFF file and read back: the chip's image with its
// tags, the holder's opaque edge above the lit frame, and the test chart upright with its gray
// wedge rising. Calibration is skipped, so the field is not checked for flatness.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ChartMeasure.h"
#include "DemoScan.h"
#include "DemoTestSupport.h"
#include "TempDir.h"

namespace {

class DemoScan : public testing::Test, protected DemoModelTest {
protected:
    void SetUp() override { Open("QuenlorArdo", 0x400); }
    void TearDown() override { Close(); }

    // Scans Ardo's positive frame at an eighth of the optical resolution in 24-bit colour through
    // the demo's path and reads the file back (an empty image when a step fails; what says why).
    ScanImage ScanPositive(std::string& what)
    {
        TestScan& s = on->object;
        const demo::Scan scan{demo::kPositive, true, 24, s.SensorDpi() / 8};
        path = dir.file(demo::FileName("QuenlorArdo", scan));
        return demo::ScanToFile(s, scan, path, what) ? ReadTiff(path) : ScanImage{};
    }

    TempDir dir;
    std::string path;
};

TEST_F(DemoScan, WritesTheChipsImageOfTheFrameWithTheHolderAboveIt)
{
    TestScan& s = on->object;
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

TEST_F(DemoScan, PositiveFrameInColourShowsTheChartWithItsWedgeRising)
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
}

}  // namespace
