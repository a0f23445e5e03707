// The simulated scanner's scenes: the chart built from its definition, exact area sampling, and
// each model's bed, film holder and feeder sheets where its data puts them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ModelTable.h"
#include "SimConfig.h"
#include "SimulatedScanner.h"
#include "mechanics/SimScene.h"
#include "settings/ModelInfo.h"

namespace {

using sim::ChartPlacement;
using sim::Rgb;
using sim::SimScene;

// The mean of a channel over [x0, x1) x [y0, y1) by the midpoint rule on n x n points.
double Supersampled(const SimScene& scene, int c, double x0, double x1, double y0, double y1, int n)
{
    double sum = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            sum += scene.valueAt(c, x0 + (i + 0.5) * (x1 - x0) / n, y0 + (j + 0.5) * (y1 - y0) / n);
    return sum / (n * n);
}

sim::SimConfig ModelConfig(const char* name)
{
    for (const ModelInfo& model : kModels)
        if (std::strcmp(model.name, name) == 0)
            return sim::SimConfig::ForModel(SimulatedModel(model));
    ADD_FAILURE() << name;
    return {};
}

// ---------------------------------------------------------------------------------------------
// The chart as the scene builds it reads as its definition at every point: as printed, mirrored,
// and as a negative.

TEST(SimScene, ChartAreasReadAsTheDefinitionEverywhere)
{
    const struct {
        const char* name;
        bool mirrored, negative;
    } cases[] = {{"Printed", false, false}, {"Mirrored", true, false}, {"Negative", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimScene scene(Rgb{0.5f, 0.25f, 0.125f});
        const ChartPlacement at{1.25, 2.5, 6, 4, c.mirrored, c.negative};
        scene.paintChart(at);
        int wrong = 0;
        // A grid that does not fall on the chart's boundaries, with a margin outside the chart.
        const int nu = 614, nv = 418;
        for (int j = -10; j < nv + 10; ++j) {
            for (int i = -10; i < nu + 10; ++i) {
                const double u = (i + 0.5) / nu, v = (j + 0.5) / nv;
                const bool inside = u >= 0 && u < 1 && v >= 0 && v < 1;
                Rgb want = inside ? sim::chart::ValueAt(c.mirrored ? 1 - u : u, v) : scene.background();
                if (inside && c.negative)
                    want = sim::chart::Negative(want);
                for (int ch = 0; ch < 3; ++ch)
                    wrong += scene.valueAt(ch, at.x + u * at.width, at.y + v * at.height) != want[ch];
            }
        }
        EXPECT_EQ(wrong, 0);
        // Areas never overlap: their sizes add up to the chart's.
        double total = 0;
        for (const sim::SceneArea& a : scene.areas())
            total += (a.x1 - a.x0) * (a.y1 - a.y0);
        EXPECT_NEAR(total, at.width * at.height, 1e-9);
    }
}

TEST(SimScene, ChartPointsHoldTheirValues)
{
    using namespace sim::chart;
    // Straight from the definition: a cross centre, a pad beside its cross, wedge ends, a patch,
    // both sides of the edge (its top leans right), the uniform field, the background.
    const struct {
        double u, v;
        Rgb value;
    } cases[] = {
        {0.05, 0.075, kCross},           {0.95 + 0.002, 0.925 + 0.03, kCross}, {0.95 + 0.02, 0.925 + 0.03, kPad},
        {0.104, 0.2, sim::Gray(0.03f)},  {0.896, 0.2, sim::Gray(0.90f)},            {0.10 + 4.5 * 0.8 / 6, 0.4, kPatch[4]},
        {0.255, 0.56, kEdgeDark},        {0.245, 0.89, kEdgeLight},             {0.7, 0.7, kUniform},
        {0.45, 0.7, kBackground},        {0.01, 0.01, kBackground},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
        EXPECT_EQ(ValueAt(c.u, c.v), c.value);
    }
}

// ---------------------------------------------------------------------------------------------
// A footprint's value is the area-weighted mean of what it covers, exactly, for straight and
// slanted edges alike, at any pitch and size.

TEST(SimScene, RowSamplesAreAreaMeans)
{
    SimScene scene(sim::scene::kPaper);
    scene.paintChart({0.5, 0.5, 6, 4, false, false});
    scene.paintChart({7.0, 0.5, 6, 4, true, true});
    const struct {
        double y0, height, x0, pitch, width;
        int count;
    } rows[] = {
        {1.15, 1 / 300.0, 0.4, 1 / 300.0, 1 / 300.0, 3900},     // across the pads and the crosses
        {3.35, 1 / 75.0, 0.45, 1 / 75.0, 1 / 75.0, 960},        // the slanted edges
        {0.52, 0.031, 0.45, 1 / 50.0, 0.03, 640},               // wide footprints, apart and overlapping
        {4.47, 1 / 1200.0, 1.00, 1 / 1200.0, 1 / 2400.0, 9000}, // the lower pads at a fine pitch
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.y0);
        for (int c = 0; c < 3; ++c) {
            std::vector<float> out(2 * r.count, -1);
            scene.sampleRow(c, r.y0, r.y0 + r.height, r.x0, r.pitch, r.width, r.count, out.data(), 2);
            double worst = 0;
            int checked = 0;
            for (int i = 1; i + 1 < r.count; ++i) {
                // Every footprint beside a change of value, and a sparse sample of the rest.
                const float here = out[2 * i];
                if (here == out[2 * i - 2] && here == out[2 * i + 2] && i % 50 != 0)
                    continue;
                ++checked;
                const double x = r.x0 + i * r.pitch;
                worst = std::max(worst, std::fabs(out[2 * i] - Supersampled(scene, c, x, x + r.width, r.y0,
                                                                            r.y0 + r.height, 40)));
            }
            // The midpoint rule's own error on a straddled edge stays below 1/40 of its step.
            EXPECT_LT(worst, 0.9 / 40);
            EXPECT_GT(checked, 20);
            EXPECT_EQ(out[1], -1) << "stride kept";
        }
    }
}

TEST(SimScene, FootprintAcrossAnEdgeMixesByArea)
{
    SimScene scene(Rgb{0, 0, 0});
    scene.paint(sim::SimRect{1, 0, 1, 1}, Rgb{1, 1, 1});
    // Footprints of 0.1 inch from 0.93 on, 0.5 apart: 30 % dark, then all light, then 70 % light.
    float out[3];
    scene.sampleRow(0, 0.25, 0.5, 0.93, 0.5, 0.1, 3, out);
    EXPECT_NEAR(out[0], 0.3, 1e-6);
    EXPECT_NEAR(out[1], 1.0, 1e-6);
    EXPECT_NEAR(out[2], 0.7, 1e-6);

    // A footprint half over the top edge of the area sees half of it; one of no size, the point.
    scene.sampleRow(0, 0.95, 1.05, 1.2, 1, 0.1, 1, out);
    EXPECT_NEAR(out[0], 0.5, 1e-6);
    scene.sampleRow(0, 0.5, 0.5, 1.5, 1, 0, 2, out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 0.0f);

    // Right to left, the same footprints in the other order; no pitch, one footprint repeated.
    scene.sampleRow(0, 0.25, 0.5, 1.93, -0.5, 0.1, 3, out);
    EXPECT_NEAR(out[0], 0.7, 1e-6);
    EXPECT_NEAR(out[2], 0.3, 1e-6);
    scene.sampleRow(0, 0.25, 0.5, 0.93, 0, 0.1, 3, out);
    EXPECT_NEAR(out[2], 0.3, 1e-6);

    // The slanted edge splits a footprint centred on it in halves, whatever its tilt.
    SimScene edge(Rgb{0, 0, 0});
    edge.paintChart({0, 0, 6, 4, false, false});
    const double xc = 6 * sim::chart::kEdgeBox.uc(), yc = 4 * sim::chart::kEdgeBox.vc();
    edge.sampleRow(1, yc - 0.05, yc + 0.05, xc - 0.05, 1, 0.1, 1, out);
    EXPECT_NEAR(out[0], (0.03 + 0.90) / 2, 1e-6);
}

// ---------------------------------------------------------------------------------------------
// Each model's scenes lie where its data puts them.

TEST(SimScene, CyraBedHoldsHousingStripMarksAndThePageWithItsChart)
{
    const sim::SimConfig config = ModelConfig("QuenlorCyra");
    const sim::SimSceneLayout& layout = config.scene;
    ASSERT_TRUE(layout.bed.present);
    const sim::SimScenes scenes = sim::SimScenes::Build(layout);
    const SimScene& bed = scenes.reflective;
    using namespace sim::scene;
    // 1/600 inch units: the sensor at home sees the housing; the strip covers the shading area
    // (60..120 down, 60..5160 across); the marks lie between the strip and the page.
    EXPECT_EQ(bed.valueAt(1, 1.0, 0.0), kHousing[1]);
    EXPECT_EQ(bed.valueAt(1, 0.02, 1.0), kHousing[1]) << "left of the glass";
    for (double x : {60 / 600.0, 2600 / 600.0, 5159 / 600.0})
        for (double y : {60 / 600.0, 119 / 600.0})
            EXPECT_EQ(bed.valueAt(1, x, y), kStrip[1]) << x << ", " << y;
    EXPECT_EQ(bed.valueAt(1, 45 / 600.0, 160 / 600.0), kMark[1]) << "vertical band";
    EXPECT_EQ(bed.valueAt(1, 300 / 600.0, 220 / 600.0), kMark[1]) << "horizontal band";
    EXPECT_EQ(bed.valueAt(1, 300 / 600.0, 180 / 600.0), kLid[1]) << "above the horizontal band";
    EXPECT_EQ(bed.valueAt(1, 0.5, 0.5), kPaper[1]) << "page outside the chart";
    // The chart 1 inch right of and below the page's corner (0.1, 0.4 inch), 6 x 4 inches.
    for (double u : {0.05, 0.31, 0.77})
        for (double v : {0.075, 0.2, 0.42, 0.7})
            EXPECT_EQ(bed.valueAt(0, 1.1 + 6 * u, 1.4 + 4 * v), sim::chart::ValueAt(u, v)[0]) << u << ", " << v;
}

TEST(SimScene, FilmHolderIsOpaqueButForItsWindowAndFrames)
{
    for (const char* model : {"QuenlorArdo", "QuenlorBexa", "QuenlorCyra", "QuenlorDova"}) {
        SCOPED_TRACE(model);
        const sim::SimSceneLayout::FilmHolder& film = ModelConfig(model).scene.film;
        ASSERT_TRUE(film.present);
        const SimScene& holder = sim::SimScenes::Build(ModelConfig(model).scene).transparency;
        using namespace sim::scene;
        EXPECT_EQ(holder.valueAt(0, film.window.x + film.window.width / 2, film.window.y + film.window.height / 2),
                  kWindow[0]);
        EXPECT_EQ(holder.valueAt(0, film.window.x + film.window.width / 2, film.window.bottom() + 0.01), kHolder[0]);
        // Frames 36 x 24 mm, the positive as printed, the negative base x (1.02 - value).
        for (double u : {0.05, 0.31, 0.61, 0.95})
            for (double v : {0.075, 0.2, 0.42, 0.7}) {
                const Rgb printed = sim::chart::ValueAt(u, v);
                const Rgb negative = sim::chart::Negative(printed);
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ(holder.valueAt(c, film.positiveX + u * kFilmFrameWidth,
                                             film.positiveY + v * kFilmFrameHeight),
                              printed[c]);
                    EXPECT_EQ(holder.valueAt(c, film.negativeX + u * kFilmFrameWidth,
                                             film.negativeY + v * kFilmFrameHeight),
                              negative[c]);
                }
            }
        EXPECT_EQ(holder.valueAt(0, film.positiveX - 0.01, film.positiveY + 0.1), kHolder[0]);
        EXPECT_LT(film.positiveY + kFilmFrameHeight, film.negativeY) << "frames apart";
    }
}

TEST(SimScene, FeederSheetsCarryTheChartOnBothSides)
{
    sim::SimSceneLayout layout = ModelConfig("QuenlorCyra").scene;
    ASSERT_TRUE(layout.feeder.present);
    EXPECT_FALSE(layout.feeder.rearMirrored) << "Cyra's rear sensor reads its side in print order";
    // A rear sensor mounted either way: seeing its side mirrored across the sheet (the same chart,
    // read right to left) or as printed.
    for (bool rearMirrored : {true, false}) {
        SCOPED_TRACE(rearMirrored ? "rear mirrored" : "rear as printed");
        layout.feeder.rearMirrored = rearMirrored;
        const sim::SimScenes scenes = sim::SimScenes::Build(layout);
        const auto& f = layout.feeder;
        using namespace sim::scene;
        EXPECT_EQ(scenes.feederFront.valueAt(1, f.sheetLeft + 1, -0.01), kFeederBacking[1]) << "before the sheet";
        EXPECT_EQ(scenes.feederFront.valueAt(1, f.sheetLeft + 0.5, 0.5), kPaper[1]);
        EXPECT_EQ(scenes.feederFront.valueAt(1, f.sheetLeft + 1, f.sheetLength + 0.01), kFeederBacking[1]);
        for (double u : {0.05, 0.24, 0.26, 0.6, 0.95})
            for (double v : {0.075, 0.2, 0.42, 0.7}) {
                const double x = f.sheetLeft + 1 + 6 * u, y = 1 + 4 * v;
                const double rearX = rearMirrored ? 2 * f.sheetLeft + f.sheetWidth - x : x;
                EXPECT_EQ(scenes.feederFront.valueAt(0, x, y), sim::chart::ValueAt(u, v)[0]);
                EXPECT_EQ(scenes.feederRear.valueAt(0, rearX, y), sim::chart::ValueAt(u, v)[0]) << u << ", " << v;
            }
    }
}

TEST(SimScene, ModelsWithoutABedOrFeederSeeOnlyTheirBackground)
{
    const sim::SimScenes scenes = sim::SimScenes::Build(ModelConfig("QuenlorArdo").scene);
    EXPECT_TRUE(scenes.reflective.areas().empty());
    EXPECT_TRUE(scenes.feederFront.areas().empty());
    EXPECT_EQ(scenes.reflective.valueAt(0, 1, 1), sim::scene::kHousing[0]);
}

TEST(SimScene, SceneDataOutOfShapeIsRefused)
{
    using platform::PlistValue;
    auto dict = [](std::vector<std::string> keys, std::vector<PlistValue> values) {
        return PlistValue::MakeDictionary(std::move(keys), std::move(values));
    };
    auto ints = [](std::vector<int64_t> v) {
        std::vector<PlistValue> items;
        for (int64_t x : v)
            items.push_back(PlistValue::MakeInteger(x));
        return PlistValue::MakeArray(std::move(items));
    };
    auto scene = [&](const char* section, const char* key, PlistValue value) {
        return dict({"Scene"}, {dict({section}, {dict({key}, {std::move(value)})})});
    };
    const struct {
        const char* name;
        PlistValue data;
        const char* error;
    } cases[] = {
        {"ThreeValuesForARect", scene("Bed", "Glass", ints({1, 2, 3})), "Scene.Bed.Glass is not an array of x, y, width, height"},
        {"NegativeSize", scene("Bed", "Page", ints({0, 0, -5, 10})), "Scene.Bed.Page has a negative size"},
        {"NotAnInteger", scene("FilmHolder", "PositiveFrame", PlistValue::MakeArray({PlistValue::MakeString("1"), PlistValue::MakeInteger(2)})),
         "Scene.FilmHolder.PositiveFrame holds a value that is not a position"},
        {"SheetOfTwo", scene("Feeder", "Sheet", ints({1, 2})), "Scene.Feeder.Sheet is not an array of left, width, length"},
        {"MisspeltKey", scene("Bed", "Stripe", ints({0, 0, 1, 1})), "Scene.Bed.Stripe is not a key of the simulator data"},
        {"FramesWithoutTheHolder", scene("FilmHolder", "NegativeFrame", ints({0, 0})), "Scene.FilmHolder.Window is missing"},
        {"UnitZero", dict({"Scene"}, {dict({"Unit"}, {PlistValue::MakeInteger(0)})}), "Scene.Unit is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimConfig config;
        std::string error;
        EXPECT_FALSE(sim::ReadSimHardware(c.data, config, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(config.scene.bed.present || config.scene.film.present || config.scene.feeder.present);
    }
    // Positions count in the unit given.
    sim::SimConfig config;
    ASSERT_TRUE(sim::ReadSimHardware(dict({"Scene"}, {dict({"Unit", "Bed"}, {PlistValue::MakeInteger(400),
                                                                             dict({"Glass"}, {ints({40, 80, 800, 1200})})})}),
                                     config));
    EXPECT_TRUE(config.scene.bed.present);
    EXPECT_DOUBLE_EQ(config.scene.bed.glass.x, 0.1);
    EXPECT_DOUBLE_EQ(config.scene.bed.glass.bottom(), 3.2);
}

}  // namespace
