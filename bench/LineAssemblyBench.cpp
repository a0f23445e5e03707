// Throughput of line assembly (LineTemplates.h): one output line per iteration gathered from a
// ring of film-scan lines, for each layout the reader serves, beside a plain copy of the same
// bytes measured in the same run.
//
// Lines (FilmLines.h): 10200 pixels of random samples in a ring of 16 lines plus the rows' delay
// lines. Colour rows lie 2 and 4 lines apart; staggered rows 4 lines below. Blended rows take
// weights of a small reduced divisor (1/3, as 1200 of 3600 dpi gives) or of a large one (617, 1234
// and 2000 of 2400, as an odd resolution gives). Counters:
// bytes_per_second counts the bytes of the assembled lines; of_memcpy is that rate over the rate
// of memcpy of lines of the same size from the same kind of ring, timed in this run (both in CPU
// time of the thread).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <vector>

#include "FilmLines.h"
#include "engine/LineTemplates.h"

namespace {

using film_lines::kLinePixels;
using film_lines::MemcpyRate;
using film_lines::ThreadSeconds;
using film_lines::kRingLines;

enum class Layout {
    Gray,             // one row, consecutive samples
    StaggeredGray,    // even and odd pixels from rows 4 lines apart
    Colour,           // pixel-interleaved R, G, B rows 2 lines apart
    ColourBGR,        // the same with the pointers in blue-to-red order of the line
    ColourLineRate,   // three planes a line
    StaggeredColour,  // six rows
    OneBit,           // the chip's packed line copied whole
};

// Rows between lines: every sample blended with the line before.
enum class Blend { None, Small, Large };

struct Shape {
    int bps;            // bytes a sample
    int lineBytes;      // of a ring line
    int outBytes;       // of an assembled line
    int delayLines;
};

Shape ShapeOf(Layout layout, int bps)
{
    switch (layout) {
    case Layout::Gray: return {bps, kLinePixels * bps, kLinePixels * bps, 1};
    case Layout::StaggeredGray: return {bps, kLinePixels * bps, kLinePixels * bps, 5};
    case Layout::OneBit: return {1, kLinePixels / 8, kLinePixels / 8, 1};
    case Layout::StaggeredColour: return {bps, 3 * kLinePixels * bps, 3 * kLinePixels * bps, 9};
    default: return {bps, 3 * kLinePixels * bps, 3 * kLinePixels * bps, 5};
    }
}

template <typename P>
void Assemble(benchmark::State& state, Layout layout, Blend blend = Blend::None)
{
    using T = std::remove_pointer_t<P>;
    const int bps = static_cast<int>(sizeof(T));
    const Shape shape = ShapeOf(layout, bps);
    const int lines = kRingLines + shape.delayLines;
    std::vector<uint8_t> ring = film_lines::RandomLines<uint8_t>(static_cast<size_t>(shape.lineBytes) * lines);
    std::vector<uint8_t> dst(static_cast<size_t>(shape.outBytes));
    uint8_t* start = ring.data();
    uint8_t* end = start + ring.size();
    auto at = [&](int line, int sample) { return start + static_cast<ptrdiff_t>(line) * shape.lineBytes + sample * bps; };
    const int lineLength = shape.lineBytes / bps;
    uint8_t* ptr[6] = {};
    int small[6] = {1, 2, 1, 2, 1, 2};
    int large[6] = {617, 1234, 2000, 617, 1234, 2000};
    const int* frac = blend == Blend::None ? nullptr : blend == Blend::Small ? small : large;
    const int div = blend == Blend::None ? 0 : blend == Blend::Small ? 3 : 2400;
    switch (layout) {
    case Layout::Gray:
    case Layout::OneBit: ptr[0] = at(0, 0); break;
    case Layout::StaggeredGray:
        ptr[0] = at(0, 0);
        ptr[1] = at(4, 1);
        break;
    case Layout::Colour:
        for (int c = 0; c < 3; ++c)
            ptr[c] = at(2 * c, c);
        break;
    case Layout::ColourBGR:
        for (int c = 0; c < 3; ++c)
            ptr[c] = at(2 * c, 2 - c);
        break;
    case Layout::ColourLineRate:
        for (int c = 0; c < 3; ++c)
            ptr[c] = at(2 * c, c * kLinePixels);
        break;
    case Layout::StaggeredColour:
        for (int i = 0; i < 6; ++i)
            ptr[i] = at(2 * (i % 3) + (i >= 3 ? 4 : 0), i % 3 + (i >= 3 ? 3 : 0));
        break;
    }
    const double began = ThreadSeconds();
    for (auto _ : state) {
        switch (layout) {
        case Layout::Gray: GetGrayLine<P>(dst.data(), ptr, start, end, kLinePixels, 1, lineLength); break;
        case Layout::OneBit:
            GetGrayLine<unsigned char*>(dst.data(), ptr, start, end, shape.lineBytes, 1, shape.lineBytes);
            break;
        case Layout::StaggeredGray:
            GetStaggeredGrayLine<P>(dst.data(), ptr, start, end, kLinePixels, 2, lineLength, frac, div);
            break;
        case Layout::Colour:
        case Layout::ColourBGR:
            GetColorLine<P>(dst.data(), ptr, start, end, kLinePixels, 3, lineLength, frac, div);
            break;
        case Layout::ColourLineRate:
            GetColorLine<P>(dst.data(), ptr, start, end, kLinePixels, 1, lineLength, frac, div);
            break;
        case Layout::StaggeredColour:
            GetStaggeredColorLine<P>(dst.data(), ptr, start, end, kLinePixels, 6, lineLength, frac, div);
            break;
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    const double took = ThreadSeconds() - began;
    const double bytes = static_cast<double>(state.iterations()) * shape.outBytes;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (took > 0)
        state.counters["of_memcpy"] = bytes / took / MemcpyRate(shape.outBytes);
}

void Colour24Copy(benchmark::State& state) { film_lines::Copy<uint8_t>(state, 3); }
void Colour24(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::Colour); }
void Colour24PixelBGR(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::ColourBGR); }
void Colour24LineRate(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::ColourLineRate); }
void Colour24Blended(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::Colour, Blend::Small); }
void Colour24BlendedFine(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::Colour, Blend::Large); }
void Colour24LineRateBlended(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::ColourLineRate, Blend::Small); }
void Colour24Staggered(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::StaggeredColour); }
void Colour24StaggeredBlended(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::StaggeredColour, Blend::Small); }
void Colour48(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::Colour); }
void Colour48PixelBGR(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::ColourBGR); }
void Colour48LineRate(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::ColourLineRate); }
void Colour48Blended(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::Colour, Blend::Small); }
void Colour48BlendedFine(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::Colour, Blend::Large); }
void Colour48Staggered(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::StaggeredColour); }
void Colour48StaggeredBlended(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::StaggeredColour, Blend::Small); }
void Gray8(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::Gray); }
void Gray8Staggered(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::StaggeredGray); }
void Gray8StaggeredBlended(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::StaggeredGray, Blend::Small); }
void Gray16(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::Gray); }
void Gray16Staggered(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::StaggeredGray); }
void Gray16StaggeredBlended(benchmark::State& state) { Assemble<unsigned short*>(state, Layout::StaggeredGray, Blend::Small); }
void OneBit(benchmark::State& state) { Assemble<unsigned char*>(state, Layout::OneBit); }

BENCHMARK(Colour24Copy);
BENCHMARK(Colour24);
BENCHMARK(Colour24PixelBGR);
BENCHMARK(Colour24LineRate);
BENCHMARK(Colour24Blended);
BENCHMARK(Colour24BlendedFine);
BENCHMARK(Colour24LineRateBlended);
BENCHMARK(Colour24Staggered);
BENCHMARK(Colour24StaggeredBlended);
BENCHMARK(Colour48);
BENCHMARK(Colour48PixelBGR);
BENCHMARK(Colour48LineRate);
BENCHMARK(Colour48Blended);
BENCHMARK(Colour48BlendedFine);
BENCHMARK(Colour48Staggered);
BENCHMARK(Colour48StaggeredBlended);
BENCHMARK(Gray8);
BENCHMARK(Gray8Staggered);
BENCHMARK(Gray8StaggeredBlended);
BENCHMARK(Gray16);
BENCHMARK(Gray16Staggered);
BENCHMARK(Gray16StaggeredBlended);
BENCHMARK(OneBit);

}  // namespace

BENCHMARK_MAIN();
