// The test chart scanned through the demo's scan path on the simulated scanners and measured: a
// GL843 film model's positive frame and a GL846 model's reflective bed, in gray and colour at two
// resolutions each. Each image shows the chart as printed (cross centres where they belong, the
// wedge rising, colour patches led by their own channels) and a colour image its three rows in
// register: across the slanted edge and the uniform field's top edge the channels' crossings lie
// within half a pixel of each other. Calibration is skipped, so flatness is not checked. And every
// scan of each model's demo run, in the demo's order on one engine, shows the chart where the window
// it asked for puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChartCrosses.h"
#include "ChartMeasure.h"
#include "DemoScan.h"
#include "DemoTestSupport.h"
#include "TempDir.h"
#include "frontend/FrontEndShared.h"

namespace {

struct RoundTrip {
    const char* model;
    uint16_t release;
    int source;
    bool color;
    int divisor;  // of the optical resolution (film), or 0 with dpi
    int dpi;
};

void PrintTo(const RoundTrip& r, std::ostream* os)
{
    *os << r.model << " " << demo::SourceName(r.source) << (r.color ? " colour " : " gray ")
        << (r.divisor ? "optical/" + std::to_string(r.divisor) : std::to_string(r.dpi) + " dpi");
}

class ChartRoundTrip : public testing::TestWithParam<RoundTrip>, protected DemoModelTest {
protected:
    void SetUp() override { Open(GetParam().model, GetParam().release); }
    void TearDown() override { Close(); }

    TempDir dir;
};

TEST_P(ChartRoundTrip, ShowsTheChartAsPrintedWithItsRowsInRegister)
{
    const RoundTrip& r = GetParam();
    TestScanApi& s = on->object;
    const int dpi = r.divisor ? s.SensorDpi() / r.divisor : r.dpi;
    const demo::Scan scan{r.source, r.color, r.color ? 24 : 8, dpi};
    const std::string path = dir.file(demo::FileName(r.model, scan));
    std::string what;
    ASSERT_TRUE(demo::ScanToFile(s, scan, path, what)) << what;
    const ScanImage image = ReadTiff(path);
    ASSERT_GT(image.height, 0);

    std::string why;
    const std::optional<ChartFit> fit = FindChart(image, &why);
    ASSERT_TRUE(fit) << why;
    ChartCriteria criteria;
    criteria.widthInches = demo::ChartWindow(r.source).width;
    criteria.patches = r.color;
    criteria.flat = false;  // not calibrated: the light's fall-off shows
    const std::vector<std::string> faults = ChartFaults(image, *fit, criteria);
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);

    // Where the crosses lie against where the chart's size puts them, for the record.
    const double across = 0.90 * criteria.widthInches * image.xDpi;
    const double down = 0.85 * criteria.widthInches / sim::chart::kAspect * image.yDpi;
    const ChartPoint& tl = fit->crosses[0];
    RecordProperty("dpi", std::to_string(image.xDpi) + " x " + std::to_string(image.yDpi));
    RecordProperty("crossAcrossError", std::to_string(fit->crosses[1].x - tl.x - across));
    RecordProperty("crossDownError", std::to_string(fit->crosses[2].y - tl.y - down));

    if (!r.color)
        return;
    const EdgePositions at = EdgeRegistration(image, *fit);
    for (const Channels* v : {&at.x, &at.y}) {
        const auto [low, high] = std::minmax({(*v)[0], (*v)[1], (*v)[2]});
        RecordProperty(v == &at.x ? "registrationAcross" : "registrationDown", std::to_string(high - low));
        EXPECT_LE(high - low, 0.5) << (v == &at.x ? "slanted edge x" : "field's top edge y") << ": R "
                                   << (*v)[0] << ", G " << (*v)[1] << ", B " << (*v)[2];
    }
}

INSTANTIATE_TEST_SUITE_P(Gl843Film, ChartRoundTrip,
                         testing::Values(RoundTrip{"QuenlorArdo", 0x400, demo::kPositive, true, 8, 0},
                                         RoundTrip{"QuenlorArdo", 0x400, demo::kPositive, false, 8, 0},
                                         RoundTrip{"QuenlorArdo", 0x400, demo::kPositive, true, 4, 0},
                                         RoundTrip{"QuenlorArdo", 0x400, demo::kPositive, false, 4, 0},
                                         RoundTrip{"QuenlorArdo", 0x400, demo::kPositive, true, 0, 700}));
INSTANTIATE_TEST_SUITE_P(Gl846Bed, ChartRoundTrip,
                         testing::Values(RoundTrip{"QuenlorCyra", 0x600, demo::kReflective, true, 0, 150},
                                         RoundTrip{"QuenlorCyra", 0x600, demo::kReflective, false, 0, 150},
                                         RoundTrip{"QuenlorCyra", 0x600, demo::kReflective, true, 0, 300},
                                         RoundTrip{"QuenlorCyra", 0x600, demo::kReflective, false, 0, 300},
                                         RoundTrip{"QuenlorCyra", 0x600, demo::kReflective, true, 0, 200}));

// Every scan of a model's demo run (each source, colour and gray, each depth and resolution), in
// the order the demo makes them on one engine, so that whatever one scan leaves behind meets the
// next: the chart is found, its crosses lie the chart's distances apart (1.5 pixels), and its
// top-left cross lies where the window the scan asked for puts it: within 1.5 pixels across, and
// down within 1.5 pixels or, where the carriage's position unit (UnitDpi) is coarser than the
// image's lines, one and a half of those units (the moves and the travel the driver counts are
// whole units and steps: on Cyra's 600 units an inch film scans land up to 1.5 units low).
struct RunCase {
    const char* model;
    uint16_t release;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.model; }

class DemoRunChart : public testing::TestWithParam<RunCase>, protected DemoModelTest {
protected:
    void SetUp() override { Open(GetParam().model, GetParam().release); }
    void TearDown() override { Close(); }

    TempDir dir;
};

TEST_P(DemoRunChart, EveryScanShowsTheChartWhereItsWindowPutsIt)
{
    TestScanApi& s = on->object;
    const std::vector<demo::Scan> scans =
        demo::Scans(s.GetSupportSource(), s.FilmOnly() != 0, s.SensorDpi(), false);
    ASSERT_GE(scans.size(), 16u);
    for (const demo::Scan& scan : scans) {
        const std::string name = demo::FileName(GetParam().model, scan);
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        std::string what;
        ASSERT_TRUE(demo::ScanToFile(s, scan, path, what)) << what;
        const ScanImage image = ReadTiff(path);
        std::filesystem::remove(path);
        ASSERT_GT(image.height, 0);
        std::string why;
        const std::optional<ChartFit> fit = FindChart(image, &why);
        ASSERT_TRUE(fit) << why << " (" << what << ")";

        const double filmWidth = demo::FilmWidth(s, scan.source);
        const demo::Window chart = demo::ChartWindow(scan.source, filmWidth);
        const demo::Window window = demo::ScanWindow(scan.source, filmWidth);
        // The carriage is placed (and its travel counted) in whole units; the cross's centre is
        // found to a few hundredths of a pixel.
        const double unitLines = s.UnitDpi() > 0 ? image.yDpi / s.UnitDpi() : 0;
        ExpectChartCrosses(*fit, image, chart, window, 1.5 * std::max(1.0, unitLines) + 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, DemoRunChart,
                         testing::Values(RunCase{"QuenlorArdo", 0x400}, RunCase{"QuenlorBexa", 0x500},
                                         RunCase{"QuenlorCyra", 0x600}, RunCase{"QuenlorDova", 0x602}),
                         [](const testing::TestParamInfo<RunCase>& i) { return std::string(i.param.model); });

}  // namespace
