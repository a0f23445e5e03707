// The chart-measuring test library: a scene rendered straight into an image (at a chosen
// resolution, offset and scale, with blur and noise) is found and measured as it was rendered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "ChartMeasure.h"
#include "ScanImage.h"
#include "mechanics/SimScene.h"

namespace {

namespace chart = sim::chart;
using sim::ChartPlacement;
using sim::SimScene;

// A page with the chart 6 x 4 inches at (1, 1), and a film frame of 36 x 24 mm.
const ChartPlacement kPageChart{1, 1, 6, 4, false, false};
const ChartPlacement kFilmChart{0.1, 0.2, 36 / 25.4, 24 / 25.4, false, false};

SimScene PageScene(const ChartPlacement& at = kPageChart)
{
    SimScene scene(sim::scene::kPaper);
    scene.paintChart(at);
    return scene;
}

// A scan of the chart with a margin of a tenth of its width around it.
SyntheticScan Around(const ChartPlacement& at, double xDpi, double yDpi)
{
    SyntheticScan how;
    how.xDpi = xDpi, how.yDpi = yDpi;
    how.x = at.x - 0.1 * at.width + 0.37 / xDpi;  // not on a pixel boundary
    how.y = at.y - 0.1 * at.width + 0.61 / yDpi;
    how.width = static_cast<int>(1.2 * at.width * xDpi);
    how.height = static_cast<int>((at.height + 0.2 * at.width) * yDpi);
    return how;
}

// Where a chart place lands in the image, in pixels.
ChartPoint Expected(const ChartPlacement& at, const SyntheticScan& how, double u, double v)
{
    return {(at.x + u * at.width - how.x) * how.xDpi / how.xScale, (at.y + v * at.height - how.y) * how.yDpi / how.yScale};
}

ChartFit Find(const ScanImage& image)
{
    std::string why;
    const std::optional<ChartFit> fit = FindChart(image, &why);
    EXPECT_TRUE(fit) << why;
    return fit.value_or(ChartFit{});
}

// ---------------------------------------------------------------------------------------------
// The crosses are found where they were rendered, at any resolution, depth, channel count,
// offset and scale, through blur and noise.

TEST(ChartMeasure, FindsTheCrossesWhereTheyWereRendered)
{
    const struct {
        const char* name;
        ChartPlacement at;
        double xDpi, yDpi, xScale, yScale, blur, noise;
        int channels, bits;
    } cases[] = {
        {"Page150Color16", kPageChart, 150, 150, 1, 1, 0.5, 0.005, 3, 16},
        {"Page100Gray8", kPageChart, 100, 100, 1, 1, 0.7, 0.01, 1, 8},
        {"Page75x150Scaled", kPageChart, 75, 150, 1.013, 0.991, 0.5, 0.003, 3, 8},
        {"Film1200Gray16", kFilmChart, 1200, 1200, 1, 1, 1.0, 0.004, 1, 16},
        {"Film600x300Color16", kFilmChart, 600, 300, 0.995, 1.004, 0.6, 0.004, 3, 16},
        {"FilmNegative600", {0.1, 0.2, 36 / 25.4, 24 / 25.4, false, true}, 600, 600, 1, 1, 0.5, 0.002, 3, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimScene scene(c.at.negative ? sim::scene::kHolder : sim::scene::kPaper);
        scene.paintChart(c.at);
        SyntheticScan how = Around(c.at, c.xDpi, c.yDpi);
        how.xScale = c.xScale, how.yScale = c.yScale, how.blur = c.blur, how.noise = c.noise;
        how.channels = c.channels, how.bits = c.bits;
        const ScanImage image = RenderScan(scene, how);
        const ChartFit fit = Find(image);
        for (int i = 0; i < 4; ++i) {
            const ChartPoint want = Expected(c.at, how, chart::kPadCentres[i][0], chart::kPadCentres[i][1]);
            EXPECT_NEAR(fit.crosses[i].x, want.x, 0.15) << "cross " << i;
            EXPECT_NEAR(fit.crosses[i].y, want.y, 0.15) << "cross " << i;
        }
        const ChartPoint far = fit.at(0.9, 0.7), want = Expected(c.at, how, 0.9, 0.7);
        EXPECT_NEAR(far.x, want.x, 0.3);
        EXPECT_NEAR(far.y, want.y, 0.3);
    }
}

TEST(ChartMeasure, NoChartIsNoFit)
{
    SimScene blank(sim::scene::kPaper);
    blank.paint(sim::SimRect{1, 1, 2, 2}, chart::kPad);  // a bright square without a cross
    SyntheticScan how = Around(kPageChart, 100, 100);
    std::string why;
    EXPECT_FALSE(FindChart(RenderScan(blank, how), &why));
    EXPECT_NE(why.find("no four registration crosses"), std::string::npos) << why;
    // Half a chart is no chart either.
    how.width /= 2;
    EXPECT_FALSE(FindChart(RenderScan(PageScene(), how)));
}

// ---------------------------------------------------------------------------------------------
// Means, flatness, the edge and registration come out as rendered.

TEST(ChartMeasure, WedgeAndPatchMeansAreTheRenderedValues)
{
    for (bool negative : {false, true}) {
        SCOPED_TRACE(negative ? "negative" : "positive");
        const ChartPlacement at{0.1, 0.2, 36 / 25.4, 24 / 25.4, false, negative};
        SimScene scene(sim::scene::kHolder);
        scene.paintChart(at);
        SyntheticScan how = Around(at, 600, 600);
        how.blur = 1, how.noise = 0.01;
        const ScanImage image = RenderScan(scene, how);
        const ChartFit fit = Find(image);
        auto value = [&](const sim::Rgb& v) { return negative ? chart::Negative(v) : v; };
        const auto wedge = WedgeMeans(image, fit);
        for (int k = 0; k < chart::kWedgeSteps; ++k)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(wedge[k][c], value(sim::Gray(chart::kWedge[k]))[c], 0.002) << "step " << k;
        const auto patches = PatchMeans(image, fit);
        for (int k = 0; k < chart::kPatches; ++k)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(patches[k][c], value(chart::kPatch[k])[c], 0.002) << "patch " << k;
    }
    // A gray image gives its one value in every channel.
    SyntheticScan how = Around(kPageChart, 100, 100);
    how.channels = 1;
    const ScanImage gray = RenderScan(PageScene(), how);
    const Channels yellow = PatchMeans(gray, Find(gray))[5];
    EXPECT_NEAR(yellow[0], (0.85 + 0.80 + 0.10) / 3, 1.0 / 255);
    EXPECT_EQ(yellow[0], yellow[2]);
}

TEST(ChartMeasure, FlatnessIsTheSpreadOfColumnAndRowMeans)
{
    SyntheticScan how = Around(kPageChart, 150, 150);
    how.noise = 0.002;
    ScanImage image = RenderScan(PageScene(), how);
    const ChartFit fit = Find(image);
    for (double f : Flatness(image, fit))
        EXPECT_LT(f, 0.002);
    // Light falling off by 3 % per 1000 columns in green only; the central 80 % of the field is
    // 0.32 of the chart's width wide.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.set(x, y, 1, image.at(x, y, 1) * (1 - 0.03 * x / 1000));
    const Channels flat = Flatness(image, fit);
    EXPECT_LT(flat[0], 0.002);
    EXPECT_NEAR(flat[1], 0.03 * 0.32 * fit.sx / 1000, 0.002);
}

// 10 % to 90 % of a step edge area-sampled by pixels and blurred as the synthetic scanner blurs:
// the spread of the step through the pixel box and the sampled Gaussian.
double ExpectedRise(double sigma)
{
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> g(2 * r + 1, 0);
    double sum = 0;
    for (int k = -r; k <= r; ++k)
        sum += g[k + r] = sigma > 0 ? std::exp(-0.5 * k * k / (sigma * sigma)) : 1;
    auto esf = [&](double d) {
        double v = 0;
        for (int k = -r; k <= r; ++k)
            v += g[k + r] / sum * std::clamp(d - k + 0.5, 0.0, 1.0);
        return v;
    };
    auto at = [&](double level) {
        double d = -10;
        while (esf(d) < level)
            d += 0.001;
        return d;
    };
    return at(0.9) - at(0.1);
}

TEST(ChartMeasure, EdgeRiseIsTheRenderedSpread)
{
    for (double sigma : {0.0, 0.5, 1.0, 2.0}) {
        SCOPED_TRACE(sigma);
        SyntheticScan how = Around(kPageChart, 100, 100);
        how.blur = sigma, how.noise = 0.003;
        const ScanImage image = RenderScan(PageScene(), how);
        const ChartFit fit = Find(image);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(EdgeRise(image, fit, c), ExpectedRise(sigma), 0.1) << "channel " << c;
    }
}

TEST(ChartMeasure, RegistrationShowsChannelsRenderedApart)
{
    // Each channel scanned on its own, red 0.3 pixel lower and blue 0.45 pixel to the right.
    const SimScene scene = PageScene();
    SyntheticScan how = Around(kPageChart, 150, 150);
    how.blur = 0.5, how.noise = 0.002;
    ScanImage image = RenderScan(scene, how);
    const double shift[3][2] = {{0, 0.3}, {0, 0}, {0.45, 0}};
    for (int c : {0, 2}) {
        SyntheticScan moved = how;
        moved.x += shift[c][0] / how.xDpi, moved.y += shift[c][1] / how.yDpi, moved.seed = 7 + c;
        const ScanImage part = RenderScan(scene, moved);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                image.set(x, y, c, part.at(x, y, c));
    }
    const EdgePositions at = EdgeRegistration(image, Find(image));
    for (int c : {0, 2}) {
        SCOPED_TRACE(c);
        // Scanning from further on moves what is seen back by as much.
        EXPECT_NEAR(at.x[c] - at.x[1], -shift[c][0], 0.05);
        EXPECT_NEAR(at.y[c] - at.y[1], -shift[c][1], 0.05);
    }
    // And the edges lie where the chart puts them.
    EXPECT_NEAR(at.x[1], Expected(kPageChart, how, chart::kEdgeBox.uc(), 0).x, 0.1);
    EXPECT_NEAR(at.y[1], Expected(kPageChart, how, 0, chart::kUniformBox.v0).y, 0.1);
}

// ---------------------------------------------------------------------------------------------
// The checks of a good scan pass a good rendering and name each fault of a bad one.

TEST(ChartMeasure, FaultsNameWhatAScanGotWrong)
{
    // Paints a chart box of the page chart over with a value.
    auto over = [](SimScene& scene, const sim::ChartBox& b, const sim::Rgb& value) {
        const ChartPlacement& at = kPageChart;
        scene.paint(sim::SimRect{at.x + at.width * b.u0, at.y + at.height * b.v0, at.width * (b.u1 - b.u0),
                                 at.height * (b.v1 - b.v0)},
                    value);
    };
    const struct {
        const char* name;
        std::function<void(SimScene&, SyntheticScan&)> spoil;
        double blueFallOff;  // across the image
        const char* fault;   // "" for none
    } cases[] = {
        {"Good", {}, 0, ""},
        {"ResolutionOff", [](SimScene&, SyntheticScan& how) { how.xScale = 1.006; }, 0, "top crosses"},
        {"Blurred", [](SimScene&, SyntheticScan& how) { how.blur = 1.5; }, 0, "edge rise"},
        {"WedgeStepTooDark", [&](SimScene& s, SyntheticScan&) { over(s, chart::WedgeStep(6), sim::Gray(0.2f)); }, 0,
         "wedge step 6 not above step 5"},
        {"RedPatchBlue", [&](SimScene& s, SyntheticScan&) { over(s, chart::Patch(0), chart::kPatch[2]); }, 0,
         "patch 0 led by B"},
        {"FieldNotFlat", {}, 0.15, "uniform field spread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimScene scene = PageScene();
        SyntheticScan how = Around(kPageChart, 100, 100);
        how.blur = 0.5, how.noise = 0.002;
        if (c.spoil)
            c.spoil(scene, how);
        ScanImage image = RenderScan(scene, how);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                image.set(x, y, 2, image.at(x, y, 2) * (1 - c.blueFallOff * x / image.width));
        const std::vector<std::string> faults = ChartFaults(image, Find(image), {});
        if (*c.fault == '\0') {
            EXPECT_TRUE(faults.empty()) << faults.front();
            continue;
        }
        ASSERT_FALSE(faults.empty());
        EXPECT_NE(faults.front().find(c.fault), std::string::npos) << faults.front();
    }
}

}  // namespace
