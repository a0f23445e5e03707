// How fast the simulated scanner's scenes are sampled: one sensor line, every element, three
// colour rows, as the optics will ask for it once per line.
//
// Line: the widest model's sensor (41280 elements at 4800 dpi, 8.6 inches) across the bed where
// the chart lies, its slanted edge and crosses included. A USB 2.0 scanner delivers such a line of
// 48-bit colour (about 248 KB) some 160 times a second at best; the scene has to stay well above
// that, since the rest of the optics and the scan engine share the same budget.
#include <benchmark/benchmark.h>

#include <vector>

#include "mechanics/SimScene.h"

namespace {

constexpr int kElements = 41280;
constexpr double kDpi = 4800;

void SceneLine(benchmark::State& state)
{
    sim::SimSceneLayout layout;
    layout.bed.present = true;
    layout.bed.glass = {0.05, 0.05, 8.55, 14.5};
    layout.bed.strip = {0.05, 0.075, 8.55, 0.15};
    layout.bed.page = {0.1, 0.4, 8.5, 14};
    const sim::SimScenes scenes = sim::SimScenes::Build(layout);
    std::vector<float> line(3 * kElements);
    double y = 1.4;  // the page's chart spans 1.4 to 5.4 inches down
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c)
            scenes.reflective.sampleRow(c, y, y + 1 / kDpi, 0, 1 / kDpi, 1 / kDpi, kElements, &line[c], 3);
        benchmark::DoNotOptimize(line.data());
        y = y < 5.4 ? y + 1 / 1200.0 : 1.4;
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["elements/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kElements * 3, benchmark::Counter::kIsRate);
}
BENCHMARK(SceneLine);

}  // namespace

BENCHMARK_MAIN();
