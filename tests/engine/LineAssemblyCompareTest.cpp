// Line assembly against the code it replaced (LineAssemblyReference.h), byte for byte, on random
// rings: every layout the reader serves (gray, staggered gray, colour rows in either channel order,
// line-rate colour, staggered colour), 8- and 16-bit samples, with and without blending (weights
// of small and large divisors, and weights out of range that take the formula), line after line
// through the ring's wrap, with the vector kernels and with the portable ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "LineAssemblyReference.h"
#include "engine/LineTemplates.h"

namespace {

// Builds random rings of samples, runs two implementations of the same line functions over each,
// and fails on the first difference. For each case the test body picks the depth and ring size,
// PlaceRows turns the shape into rows, step, length and row pointers, and RandomWeights then adds
// weights, for which it needs the row count. RunCase selects the function pair for the shape, and
// Compare calls both sides in step on separate pointer arrays over one ring. The fixture chooses
// the kernels before the body runs, so one body serves both settings.
enum class Shape { Gray, GrayStep2, StaggeredGray, Colour, ColourBGR, LineRate, LineRateBGR, StaggeredColour, StaggeredBGR };

const char* Name(Shape s)
{
    switch (s) {
    case Shape::Gray: return "gray";
    case Shape::GrayStep2: return "gray, every second sample";
    case Shape::StaggeredGray: return "staggered gray";
    case Shape::Colour: return "colour";
    case Shape::ColourBGR: return "colour, blue first";
    case Shape::LineRate: return "line-rate colour";
    case Shape::LineRateBGR: return "line-rate colour, blue first";
    case Shape::StaggeredColour: return "staggered colour";
    case Shape::StaggeredBGR: return "staggered colour, blue first";
    }
    return "";
}

// One random layout, filled in stages: the test body sets shape, depth and ring size, then
// PlaceRows and RandomWeights set the rest. The pointers in ptr refer to the ring's buffer, so the
// ring must not be resized while the case is in use.
struct Case {
    Shape shape;
    int bps;
    int lineSamples;  // samples of a ring line
    int lines;        // ring lines
    int len;          // pixels (pixel pairs for staggered rows count two)
    // Samples between one pixel (or pixel pair) and the next within a row.
    int step;
    // Number of row pointers, 1, 2, 3 or 6; staggered shapes hold the even pixels' rows in the
    // first half and the odd pixels' in the second.
    int rows;
    std::vector<uint8_t*> ptr;  // into the ring
    std::vector<int> frac;      // empty: no blending
    int div = 0;
};

// Rows of a shape: each its line in the ring and its sample offset in the line.
void PlaceRows(Case& c, std::vector<uint8_t>& ring, std::mt19937& rng)
{
    std::vector<int> offsets;
    switch (c.shape) {
    case Shape::Gray: c.rows = 1; c.step = 1; offsets = {0}; break;
    case Shape::GrayStep2: c.rows = 1; c.step = 2; offsets = {0}; break;
    case Shape::StaggeredGray: c.rows = 2; c.step = 2; offsets = {0, 1}; break;
    // With these offsets each pointer, less its channel's place, falls on a line start, so the
    // reference takes its masked interleave when there is no blending.
    case Shape::Colour: c.rows = 3; c.step = 3; offsets = {0, 1, 2}; break;
    // The third pointer sits at the line start, less than two samples in, so the reference's
    // MaskedGatherFits refuses it and its plain loop runs.
    case Shape::ColourBGR: c.rows = 3; c.step = 3; offsets = {2, 1, 0}; break;
    case Shape::LineRate:
    case Shape::LineRateBGR: {
        c.rows = 3;
        c.step = 1;
        const int plane = c.lineSamples / 3;
        offsets = c.shape == Shape::LineRate ? std::vector<int>{0, plane, 2 * plane} : std::vector<int>{2 * plane, plane, 0};
        break;
    }
    case Shape::StaggeredColour: c.rows = 6; c.step = 6; offsets = {0, 1, 2, 3, 4, 5}; break;
    case Shape::StaggeredBGR: c.rows = 6; c.step = 6; offsets = {2, 1, 0, 5, 4, 3}; break;
    }
    // The most pixel groups whose samples all lie in the line, and for staggered rows one more
    // pixel when the even rows have room for it; the whole of it, or less.
    int groups = INT32_MAX;
    for (int i = 0; i < c.rows; ++i)
        groups = std::min(groups, (c.lineSamples - 1 - offsets[i]) / c.step + 1);
    groups = std::max(groups, 0);
    int most = groups;
    // For example, 11 gray samples at offsets 0 and 1, step 2, give 5 pairs; the even row still
    // has sample 10, so the most is 11 pixels. With 10 samples it stays at 10.
    if (c.rows == 2 || c.rows == 6) {
        most = 2 * groups;
        bool more = true;
        for (int i = 0; i < c.rows / 2; ++i)
            more = more && offsets[i] + groups * c.step <= c.lineSamples - 1;
        most += more ? 1 : 0;
    }
    c.len = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? most
                                                                : std::uniform_int_distribution<int>(0, std::max(most, 0))(rng);
    c.ptr.clear();
    std::uniform_int_distribution<int> line(0, c.lines - 1);
    // Each row draws its ring line independently, so rows reach the wrap on different calls and a
    // blending partner can itself lie across it.
    for (int i = 0; i < c.rows; ++i)
        c.ptr.push_back(ring.data() + (static_cast<size_t>(line(rng)) * c.lineSamples + offsets[i]) * c.bps);
}

// Gives each row its own sample's share of div, the partner line getting div - f: f = div keeps
// the own sample, f = 0 takes the partner's. An empty frac means no blending, which a single-row
// shape always gets.
void RandomWeights(Case& c, std::mt19937& rng)
{
    c.frac.clear();
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
    if (kind == 0 || c.rows == 1)
        return;
    // With 16-bit samples and divisor 65535 the weighted sum can reach 65535 * 65535, past a
    // signed 32-bit integer; the reference sums in 64 bits.
    static const int kDivs[] = {2, 3, 4, 7, 600, 1200, 2400, 4800, 9600, 12800, 65535, 40000};
    c.div = kDivs[std::uniform_int_distribution<size_t>(0, std::size(kDivs) - 1)(rng)];
    for (int i = 0; i < c.rows; ++i) {
        const int w = std::uniform_int_distribution<int>(0, 4)(rng);
        int f = w == 0 ? c.div : w == 1 ? 0 : std::uniform_int_distribution<int>(0, c.div)(rng);
        // The added 1 puts even f = 0 outside 0 to div. With div 7 and f 3 the weight becomes -4
        // or 11; at 11, samples 255 and 0 give 2805 / 7 = 400, which an 8-bit store narrows to
        // 144.
        if (kind == 5 && i == 1)
            f = std::uniform_int_distribution<int>(0, 1)(rng) ? -f - 1 : c.div + f + 1;  // out of range
        // Divisor 1200 gives 0, 400 and 800, but divisor 2 gives 2 / 3 = 0, so there each row is
        // wholly its partner's sample.
        if (kind == 4)
            f = c.div / 3 * (i % 3);  // weights of one small reduced divisor
        c.frac.push_back(f);
    }
}

// Each side advances its own copy of the pointers, and these are compared too, since a wrong
// advance would otherwise show only on a later line.
template <typename New, typename Old>
void Compare(const Case& c, New assembleNew, Old assembleOld)
{
    std::vector<uint8_t*> ptrNew = c.ptr;
    std::vector<uint8_t*> ptrOld = c.ptr;
    // Six rows still make three channels a pixel. The 64 spare bytes keep their 0xA5 fill unless a
    // call writes past the line, so a stray write on one side shows up as a difference.
    const size_t outBytes = static_cast<size_t>(std::max(c.len, 0)) * static_cast<size_t>(c.rows == 1 ? 1 : c.rows == 2 ? 1 : 3) * c.bps + 64;
    for (int n = 0; n < c.lines + 2; ++n) {
        std::vector<uint8_t> outNew(outBytes, 0xA5);
        std::vector<uint8_t> outOld(outBytes, 0xA5);
        assembleNew(outNew.data(), ptrNew.data());
        assembleOld(outOld.data(), ptrOld.data());
        ASSERT_EQ(outNew, outOld) << "line " << n;
        ASSERT_EQ(ptrNew, ptrOld) << "line " << n;
    }
}

// P's pointee is the sample type and must match c.bps, because the functions take step and line
// length in samples but the pointers in bytes.
template <typename P>
void RunCase(Case& c, std::vector<uint8_t>& ring)
{
    uint8_t* start = ring.data();
    uint8_t* end = ring.data() + ring.size();
    // Unblended cases pass a null frac and a zero div together.
    const int* frac = c.frac.empty() ? nullptr : c.frac.data();
    const int div = c.frac.empty() ? 0 : c.div;
    switch (c.shape) {
    case Shape::Gray:
    case Shape::GrayStep2:
        Compare(c, [&](uint8_t* d, uint8_t** p) { GetGrayLine<P>(d, p, start, end, c.len, c.step, c.lineSamples); },
                   [&](uint8_t* d, uint8_t** p) { reference::GetGrayLine<P>(d, p, start, end, c.len, c.step, c.lineSamples); });
        break;
    case Shape::StaggeredGray:
        Compare(
            c, [&](uint8_t* d, uint8_t** p) { GetStaggeredGrayLine<P>(d, p, start, end, c.len, c.step, c.lineSamples, frac, div); },
            [&](uint8_t* d, uint8_t** p) {
                reference::GetStaggeredGrayLine<P>(d, p, start, end, c.len, c.step, c.lineSamples, frac, div);
            });
        break;
    case Shape::Colour:
    case Shape::ColourBGR:
    case Shape::LineRate:
    case Shape::LineRateBGR:
        Compare(
            c, [&](uint8_t* d, uint8_t** p) { GetColorLine<P>(d, p, start, end, c.len, c.step, c.lineSamples, frac, div); },
            [&](uint8_t* d, uint8_t** p) { reference::GetColorLine<P>(d, p, start, end, c.len, c.step, c.lineSamples, frac, div); });
        break;
    case Shape::StaggeredColour:
    case Shape::StaggeredBGR:
        Compare(
            c, [&](uint8_t* d, uint8_t** p) { GetStaggeredColorLine<P>(d, p, start, end, c.len, c.step, c.lineSamples, frac, div); },
            [&](uint8_t* d, uint8_t** p) {
                reference::GetStaggeredColorLine<P>(d, p, start, end, c.len, c.step, c.lineSamples, frac, div);
            });
        break;
    }
}

class LineAssemblyCompare : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { line_assembly::UseVectorKernels(GetParam()); }
    // Restores the vector kernels whichever parameter ran, also after a failed assertion, so the
    // portable setting doesn't carry over to later tests.
    void TearDown() override { line_assembly::UseVectorKernels(true); }
};

TEST_P(LineAssemblyCompare, EveryLayoutDepthAndWeightGivesTheBytesItGaveBefore)
{
    // The fixed seed gives both kernel settings the same cases. An added or removed draw shifts
    // every later case.
    std::mt19937 rng(20261218);
    const Shape shapes[] = {Shape::Gray,         Shape::GrayStep2, Shape::StaggeredGray,   Shape::Colour,      Shape::ColourBGR,
                            Shape::LineRate,     Shape::LineRateBGR, Shape::StaggeredColour, Shape::StaggeredBGR};
    for (const Shape shape : shapes) {
        for (int bps : {1, 2}) {
            for (int round = 0; round < 24; ++round) {
                Case c;
                c.shape = shape;
                c.bps = bps;
                // Lines from a few pixels to a few hundred, some a whole number of vector blocks.
                const int pixels = round % 4 == 0 ? 96 * std::uniform_int_distribution<int>(1, 4)(rng)
                                                  : std::uniform_int_distribution<int>(1, 400)(rng);
                // Up to two spare samples leave lines that aren't whole pixels. Line-rate shapes
                // add whole threes, because PlaceRows divides the line into three equal planes.
                c.lineSamples = pixels * (shape == Shape::Gray || shape == Shape::GrayStep2 || shape == Shape::StaggeredGray ? 1 : 3) +
                                std::uniform_int_distribution<int>(0, 2)(rng) * (shape == Shape::LineRate || shape == Shape::LineRateBGR ? 3 : 1);
                // At least two lines, so the partner one line back is never the row's own line.
                c.lines = std::uniform_int_distribution<int>(2, 9)(rng);
                std::vector<uint8_t> ring(static_cast<size_t>(c.lines) * c.lineSamples * bps);
                for (uint8_t& b : ring)
                    b = static_cast<uint8_t>(rng());
                PlaceRows(c, ring, rng);
                RandomWeights(c, rng);
                SCOPED_TRACE(testing::Message() << Name(shape) << ", " << 8 * bps << "-bit, round " << round << ", "
                                                << c.lines << " lines of " << c.lineSamples << " samples, len " << c.len
                                                << (c.frac.empty() ? ", unblended" : ", blended over " + std::to_string(c.div)));
                if (bps == 1)
                    RunCase<unsigned char*>(c, ring);
                else
                    RunCase<unsigned short*>(c, ring);
                // A failed ASSERT in Compare returns from Compare alone, so the loops have to be
                // stopped here.
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// The names end the test's full name, so a filter can run one kernel setting alone.
INSTANTIATE_TEST_SUITE_P(Kernels, LineAssemblyCompare, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Widest" : "Portable"; });

}  // namespace
