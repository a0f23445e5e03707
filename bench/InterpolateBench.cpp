// Throughput of resolution resampling on film-scan lines, beside a plain copy of the same bytes in
// the same run, so that it reads as a share of memory bandwidth.
//
// Lines: 10200 pixels, a 36 mm film frame across at 7200 dpi; 48-bit and 24-bit colour (three
// 16-bit or 8-bit samples per pixel), 8- and 16-bit gray. Resolutions: 5000 dpi (a reduction by
// less than two, 36:25), 3600 (by two) and 1234 (by almost six, 3600:617). Each benchmark walks a ring of different source lines, as a scan does.
// Counters: bytes_per_second and samples/s count the source line read per line step (for InterpolateX
// one source line per call; for InterpolateY every source line taken, however often it is passed);
// of_memcpy is that rate over the rate of memcpy of lines of the same size from the same kind of
// ring, timed in this run (both in CPU time of the thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "FilmLines.h"
#include "engine/Interpolate.h"

namespace {

constexpr int kScanDpi = 7200;

using film_lines::Copy;
using film_lines::kLinePixels;
using film_lines::kRingLines;
using film_lines::RandomLines;
using film_lines::SetCounters;

void OfMemcpy(benchmark::State& state, double seconds, double bytes, int lineBytes)
{
    if (seconds > 0)
        state.counters["of_memcpy"] = bytes / seconds / film_lines::MemcpyRate(lineBytes);
}

// One source line resampled within itself per iteration.
template <typename T>
void Pixels(benchmark::State& state, int spp)
{
    const int tardpi = static_cast<int>(state.range(0));
    const std::size_t lineSamples = static_cast<std::size_t>(kLinePixels) * static_cast<std::size_t>(spp);
    const std::vector<T> src = RandomLines<T>(lineSamples * kRingLines);
    const int outPixels = static_cast<int>(std::int64_t{kLinePixels} * tardpi / kScanDpi);
    std::vector<T> dst(static_cast<std::size_t>(outPixels) * static_cast<std::size_t>(spp));
    const int dstBytes = static_cast<int>(dst.size() * sizeof(T));
    std::size_t line = 0;
    const double began = film_lines::ThreadSeconds();
    for (auto _ : state) {
        const bool ok = InterpolateX<T>(src.data() + line * lineSamples, dst.data(), kScanDpi, tardpi, spp, dstBytes);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        line = (line + 1) % kRingLines;
    }
    const double took = film_lines::ThreadSeconds() - began;
    SetCounters<T>(state, state.iterations() * static_cast<std::int64_t>(lineSamples));
    const int lineBytes = static_cast<int>(lineSamples * sizeof(T));
    OfMemcpy(state, took, static_cast<double>(state.iterations()) * lineBytes, lineBytes);
}

// One call per iteration, driven as a scan's read loop drives it.
template <typename T>
void Lines(benchmark::State& state, int spp)
{
    const int tardpi = static_cast<int>(state.range(0));
    const std::size_t lineSamples = static_cast<std::size_t>(kLinePixels) * static_cast<std::size_t>(spp);
    const int bytes = static_cast<int>(lineSamples * sizeof(T));
    const std::vector<T> src = RandomLines<T>(lineSamples * kRingLines);
    std::vector<T> dst(lineSamples);
    if (InterpolateY<T>(nullptr, nullptr, kScanDpi, tardpi, bytes, false) != 0) {
        state.SkipWithError("set-up refused");
        return;
    }
    std::size_t line = 0;
    std::int64_t taken = 0;
    const double began = film_lines::ThreadSeconds();
    for (auto _ : state) {
        const int answer = InterpolateY<T>(src.data() + line * lineSamples, dst.data(), 0, 0, 0, false);
        benchmark::DoNotOptimize(answer);
        benchmark::ClobberMemory();
        if (answer & kInterpolateNextLine) {
            line = (line + 1) % kRingLines;
            ++taken;
        }
    }
    const double took = film_lines::ThreadSeconds() - began;
    InterpolateY<T>(nullptr, nullptr, 0, 0, 0, false);
    SetCounters<T>(state, taken * static_cast<std::int64_t>(lineSamples));
    OfMemcpy(state, took, static_cast<double>(taken) * bytes, bytes);
}

void Colour48Copy(benchmark::State& state) { Copy<unsigned short>(state, 3); }
void Colour48X(benchmark::State& state) { Pixels<unsigned short>(state, 3); }
void Colour48Y(benchmark::State& state) { Lines<unsigned short>(state, 3); }
void Colour24X(benchmark::State& state) { Pixels<unsigned char>(state, 3); }
void Colour24Y(benchmark::State& state) { Lines<unsigned char>(state, 3); }
void Gray16X(benchmark::State& state) { Pixels<unsigned short>(state, 1); }
void Gray16Y(benchmark::State& state) { Lines<unsigned short>(state, 1); }
void Gray8Copy(benchmark::State& state) { Copy<unsigned char>(state, 1); }
void Gray8X(benchmark::State& state) { Pixels<unsigned char>(state, 1); }
void Gray8Y(benchmark::State& state) { Lines<unsigned char>(state, 1); }

void Targets(benchmark::internal::Benchmark* b)
{
    b->ArgName("to_dpi");
    for (int dpi : {5000, 3600, 1234})
        b->Arg(dpi);
}

BENCHMARK(Colour48Copy);
BENCHMARK(Colour48X)->Apply(Targets);
BENCHMARK(Colour48Y)->Apply(Targets);
BENCHMARK(Colour24X)->Apply(Targets);
BENCHMARK(Colour24Y)->Apply(Targets);
BENCHMARK(Gray16X)->Apply(Targets);
BENCHMARK(Gray16Y)->Apply(Targets);
BENCHMARK(Gray8Copy);
BENCHMARK(Gray8X)->Apply(Targets);
BENCHMARK(Gray8Y)->Apply(Targets);

}  // namespace

BENCHMARK_MAIN();
