// Throughput of the software gamma on 16-bit lines (MapColor48, MapGray16), beside a plain copy of
// the same bytes in the same run, so that it reads as a share of memory bandwidth.
//
// Lines: 10200 pixels, a 36 mm film frame across at 7200 dpi; 48-bit colour and 16-bit gray. Each
// benchmark walks a ring of different lines of random samples, as a scan's line ring does, and maps
// them in place. bytes_per_second and samples/s count the line bytes mapped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Map.h"

namespace {

constexpr int kLinePixels = 10200;
constexpr int kRingLines = 16;  // about 1 MB of 48-bit lines: what a scan's line ring keeps warm

class BenchMap : public CMap {};

std::vector<uint16_t> RandomLines(std::size_t samples)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<unsigned> value(0, 0xFFFF);
    std::vector<uint16_t> lines(samples);
    for (uint16_t& v : lines)
        v = static_cast<uint16_t>(value(rng));
    return lines;
}

// Tables that map the samples one to one (R and B complement, G identity), so that mapping a line
// over and over keeps its samples spread across each whole table.
void BuildTables(CMap& map)
{
    for (int channel = 0; channel < 3; ++channel)
        map.SetMap(nullptr, 16, channel);
    map.InverseMap(true);
    map.SetMap(nullptr, 16, 1);
}

void SetCounters(benchmark::State& state, std::size_t lineSamples)
{
    const std::int64_t samples = state.iterations() * static_cast<std::int64_t>(lineSamples);
    state.SetBytesProcessed(samples * static_cast<std::int64_t>(sizeof(uint16_t)));
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// A copy of each line: the yardstick.
void Copy(benchmark::State& state, int spp)
{
    const std::size_t lineSamples = static_cast<std::size_t>(kLinePixels) * static_cast<std::size_t>(spp);
    const std::vector<uint16_t> src = RandomLines(lineSamples * kRingLines);
    std::vector<uint16_t> dst(lineSamples);
    std::size_t line = 0;
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data() + line * lineSamples, lineSamples * sizeof(uint16_t));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        line = (line + 1) % kRingLines;
    }
    SetCounters(state, lineSamples);
}

void Map(benchmark::State& state, int spp)
{
    const std::size_t lineSamples = static_cast<std::size_t>(kLinePixels) * static_cast<std::size_t>(spp);
    std::vector<uint16_t> lines = RandomLines(lineSamples * kRingLines);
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
    SetCounters(state, lineSamples);
}

void BM_Copy48(benchmark::State& state) { Copy(state, 3); }
void BM_MapColor48(benchmark::State& state) { Map(state, 3); }
void BM_Copy16(benchmark::State& state) { Copy(state, 1); }
void BM_MapGray16(benchmark::State& state) { Map(state, 1); }

BENCHMARK(BM_Copy48);
BENCHMARK(BM_MapColor48);
BENCHMARK(BM_Copy16);
BENCHMARK(BM_MapGray16);

}  // namespace

BENCHMARK_MAIN();
