// Throughput of the software gamma on 16-bit lines (MapColor48, MapGray16), beside a plain copy of
// the same bytes in the same run, so that it reads as a share of memory bandwidth.
//
// Lines (FilmLines.h): 48-bit colour and 16-bit gray film-scan lines of random samples, each mapped
// in place. bytes_per_second and samples/s count the line samples mapped.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FilmLines.h"
#include "engine/Map.h"

namespace {

using film_lines::kLinePixels;
using film_lines::kRingLines;

class BenchMap : public CMap {};

// Tables that map the samples one to one (R and B complement, G identity), so that mapping a line
// over and over keeps its samples spread across each whole table.
void BuildTables(CMap& map)
{
    for (int channel = 0; channel < 3; ++channel)
        map.SetMap(nullptr, 16, channel);
    map.InverseMap(true);
    map.SetMap(nullptr, 16, 1);
}

void Map(benchmark::State& state, int spp)
{
    const std::size_t lineSamples = static_cast<std::size_t>(kLinePixels) * static_cast<std::size_t>(spp);
    std::vector<uint16_t> lines = film_lines::RandomLines<uint16_t>(lineSamples * kRingLines);
    BenchMap map;
    BuildTables(map);
    std::size_t line = 0;
    for (auto _ : state) {
        uint16_t* samples = lines.data() + line * lineSamples;
        if (spp == 3)
            map.MapColor48(samples, kLinePixels);
        else
            map.MapGray16(samples, kLinePixels);
        benchmark::DoNotOptimize(samples);
        benchmark::ClobberMemory();
        line = (line + 1) % kRingLines;
    }
    film_lines::SetCounters<uint16_t>(state, state.iterations() * static_cast<std::int64_t>(lineSamples));
}

void Colour48Copy(benchmark::State& state) { film_lines::Copy<uint16_t>(state, 3); }
void Colour48Map(benchmark::State& state) { Map(state, 3); }
void Gray16Copy(benchmark::State& state) { film_lines::Copy<uint16_t>(state, 1); }
void Gray16Map(benchmark::State& state) { Map(state, 1); }

BENCHMARK(Colour48Copy);
BENCHMARK(Colour48Map);
BENCHMARK(Gray16Copy);
BENCHMARK(Gray16Map);

}  // namespace

BENCHMARK_MAIN();
