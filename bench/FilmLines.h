// Film-scan lines for the line-pipeline benchmarks: 10200 pixels, a 36 mm film frame across at
// 7200 dpi, in a ring of different lines of random samples, as a scan's line ring holds them; and
// a plain copy of each line, the yardstick that the pipeline's steps are read against.
// Counters: bytes_per_second and samples/s count the line samples passed through.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <vector>

namespace film_lines {

constexpr int kLinePixels = 10200;
constexpr int kRingLines = 16;  // about 1 MB of 48-bit lines: what a scan's line ring keeps warm

template <typename T>
std::vector<T> RandomLines(std::size_t samples)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<unsigned> value(0, 0xFFFF);
    std::vector<T> lines(samples);
    for (T& v : lines)
        v = static_cast<T>(value(rng));
    return lines;
}

template <typename T>
void SetCounters(benchmark::State& state, std::int64_t samples)
{
    state.SetBytesProcessed(samples * static_cast<std::int64_t>(sizeof(T)));
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// A copy of each line of spp samples per pixel.
template <typename T>
void Copy(benchmark::State& state, int spp)
{
    const std::size_t lineSamples = static_cast<std::size_t>(kLinePixels) * static_cast<std::size_t>(spp);
    const std::vector<T> src = RandomLines<T>(lineSamples * kRingLines);
    std::vector<T> dst(lineSamples);
    std::size_t line = 0;
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data() + line * lineSamples, lineSamples * sizeof(T));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        line = (line + 1) % kRingLines;
    }
    SetCounters<T>(state, state.iterations() * static_cast<std::int64_t>(lineSamples));
}

// Seconds of CPU time of the calling thread: rates compared with each other stay comparable on a
// busy machine.
inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes a second of memcpy of lines of this size from a ring of such lines, in thread CPU time,
// the best of five rounds; timed once per size in a run.
inline double MemcpyRate(int lineBytes)
{
    static std::map<int, double> rates;
    auto found = rates.find(lineBytes);
    if (found != rates.end())
        return found->second;
    const std::vector<uint8_t> ring = RandomLines<uint8_t>(static_cast<size_t>(lineBytes) * kRingLines);
    std::vector<uint8_t> dst(static_cast<size_t>(lineBytes));
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const int copies = std::max(64, (64 << 20) / lineBytes);
        const double start = ThreadSeconds();
        for (int i = 0; i < copies; ++i) {
            std::memcpy(dst.data(), ring.data() + static_cast<size_t>(i % kRingLines) * lineBytes, dst.size());
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
        const double took = ThreadSeconds() - start;
        if (took > 0)
            best = std::max(best, static_cast<double>(copies) * lineBytes / took);
    }
    rates[lineBytes] = best;
    return best;
}

}  // namespace film_lines
