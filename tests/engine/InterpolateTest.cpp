// Resolution resampling across lines (InterpolateY, with duplex sides) and within a line
// (InterpolateX): worked cases, refused calls, and agreement with an exact area-weighted average.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/Interpolate.h"

namespace {

using Line = std::vector<int>;

// ---------------------------------------------------------------------------------------------
// A caller's read loop around InterpolateY: passes a new source line when bit 0 of the side's last
// answer is set, keeps an output line when bit 1 is set, and stops when the side whose turn it is
// needs a source line and has none left. sides[s] are the source lines of side s.
struct LineRun {
    std::vector<int> answers;              // in call order
    std::vector<std::vector<Line>> lines;  // per side, the output lines
    bool ended = true;                     // false when the loop hit its guard
};

template <typename T>
LineRun RunLines(const std::vector<std::vector<Line>>& sides, int samples, T untouched)
{
    const std::size_t sideCount = sides.size();
    std::vector<std::size_t> next(sideCount, 0);
    std::vector<int> last(sideCount, kInterpolateNextLine);
    std::vector<std::vector<T>> current(sideCount);
    LineRun run;
    run.lines.resize(sideCount);
    std::size_t guard = 100000;
    for (std::size_t call = 0;; ++call) {
        if (--guard == 0) {
            run.ended = false;
            break;
        }
        const std::size_t side = call % sideCount;
        if (last[side] & kInterpolateNextLine) {
            if (next[side] == sides[side].size())
                break;
            const Line& line = sides[side][next[side]++];
            current[side].assign(line.begin(), line.end());  // exactly one line: a read past it shows
        }
        std::vector<T> out(static_cast<std::size_t>(samples), untouched);
        const int answer = InterpolateY<T>(current[side].data(), out.data(), 0, 0, 0, false);
        run.answers.push_back(answer);
        last[side] = answer;
        if (answer & kInterpolateLineReady)
            run.lines[side].emplace_back(out.begin(), out.end());
    }
    return run;
}

template <typename T>
int SetUpLines(int srcdpi, int tardpi, int samples, bool duplex)
{
    return InterpolateY<T>(nullptr, nullptr, srcdpi, tardpi, samples * static_cast<int>(sizeof(T)), duplex);
}

template <typename T>
void ResetLines()
{
    EXPECT_EQ(InterpolateY<T>(nullptr, nullptr, 0, 0, 0, false), 0);
}

// InterpolateX on a source of exactly the given samples (a read past them shows under the
// sanitizers); dst samples that the call must not write keep `untouched`.
template <typename T>
std::vector<int> RunPixels(const Line& source, int srcdpi, int tardpi, int spp, int dstSamples, T untouched,
                           bool* answer = nullptr)
{
    std::vector<T> src(source.begin(), source.end());
    std::vector<T> dst(static_cast<std::size_t>(dstSamples), untouched);
    const bool ok = InterpolateX<T>(src.data(), dst.data(), srcdpi, tardpi, spp,
                                    dstSamples * static_cast<int>(sizeof(T)));
    if (answer)
        *answer = ok;
    return {dst.begin(), dst.end()};
}

template <typename T>
class Interpolate : public ::testing::Test {
protected:
    void TearDown() override { ResetLines<T>(); }
};

using SampleTypes = ::testing::Types<unsigned char, unsigned short>;
TYPED_TEST_SUITE(Interpolate, SampleTypes);

// ---------------------------------------------------------------------------------------------
// Worked cases with single-sample lines or pixels, the same for both sample sizes.

constexpr int kUntouched = 0xAB;

struct WorkedCase {
    const char* name;
    enum Kind { Lines, DuplexLines, Pixels } kind;
    int srcdpi, tardpi;
    std::vector<Line> source;    // Lines: one line per value; DuplexLines: front values, rear values;
                                 // Pixels: the source samples
    std::vector<Line> expected;  // per side the output values; Pixels: the whole dst
    std::vector<int> answers;    // Lines and DuplexLines, in call order
    int spp = 1;                 // Pixels
};

const std::vector<WorkedCase> kWorkedCases = {
    {"lines 600 to 300 average pairs", WorkedCase::Lines, 600, 300,
     {{10, 20, 30, 40, 50, 60}}, {{15, 35, 55}}, {1, 3, 1, 3, 1, 3}},
    {"lines 300 to 600 repeat each line", WorkedCase::Lines, 300, 600,
     {{10, 20, 30}}, {{10, 10, 20, 20, 30, 30}}, {2, 3, 2, 3, 2, 3}},
    {"lines 600 to 400 weigh and truncate", WorkedCase::Lines, 600, 400,
     {{10, 20, 30, 40, 50, 60}}, {{13, 26, 43, 56}}, {1, 2, 1, 3, 1, 2, 1, 3}},
    {"lines at equal resolutions are copies", WorkedCase::Lines, 600, 600,
     {{10, 20, 30}}, {{10, 20, 30}}, {3, 3, 3}},
    {"duplex sides 600 to 300 each keep their own sums", WorkedCase::DuplexLines, 600, 300,
     {{10, 30}, {100, 201}}, {{20}, {150}}, {1, 1, 3, 3}},
    {"pixels 600 to 300", WorkedCase::Pixels, 600, 300,
     {{10, 20, 30, 40, 50, 60}}, {{15, 35, 55}}, {}},
    {"pixels 300 to 600", WorkedCase::Pixels, 300, 600,
     {{10, 20, 30}}, {{10, 10, 20, 20, 30, 30}}, {}},
    {"pixels 600 to 400", WorkedCase::Pixels, 600, 400,
     {{10, 20, 30, 40, 50, 60, 70}}, {{13, 26, 43, 56}}, {}},
    {"colour pixels 600 to 300", WorkedCase::Pixels, 600, 300,
     {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {{2, 3, 4, 8, 9, 10}}, {}, 3},
    {"a partial colour pixel at the end of dst stays unwritten", WorkedCase::Pixels, 600, 300,
     {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {{2, 3, 4, 8, 9, 10, kUntouched, kUntouched}}, {}, 3},
};

TYPED_TEST(Interpolate, WorkedCases)
{
    using T = TypeParam;
    for (const WorkedCase& c : kWorkedCases) {
        SCOPED_TRACE(c.name);
        if (c.kind == WorkedCase::Pixels) {
            const int dstSamples = static_cast<int>(c.expected[0].size());
            EXPECT_EQ(RunPixels<T>(c.source[0], c.srcdpi, c.tardpi, c.spp, dstSamples, kUntouched), c.expected[0]);
            continue;
        }
        const bool duplex = c.kind == WorkedCase::DuplexLines;
        ASSERT_EQ(SetUpLines<T>(c.srcdpi, c.tardpi, 1, duplex), 0);
        std::vector<std::vector<Line>> sides;
        for (const Line& values : c.source) {
            sides.emplace_back();
            for (int v : values)
                sides.back().push_back({v});
        }
        const LineRun run = RunLines<T>(sides, 1, static_cast<T>(kUntouched));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.answers, c.answers);
        for (std::size_t side = 0; side < c.expected.size(); ++side) {
            Line got;
            for (const Line& line : run.lines[side])
                got.push_back(line[0]);
            EXPECT_EQ(got, c.expected[side]) << "side " << side;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Calls that cannot be served are refused: nothing written, no endless loop for the caller.

TYPED_TEST(Interpolate, RefusedSetUpsLeaveNothingToCall)
{
    using T = TypeParam;
    struct Case {
        const char* name;
        int srcdpi, tardpi, bytes;
    } cases[] = {
        {"target resolution 0", 600, 0, 4},
        {"target resolution below 0", 600, -300, 4},
        {"source resolution 0", 0, 300, 4},
        {"source resolution below 0", -600, 300, 4},
        {"both below 0", -600, -300, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetUpLines<T>(600, 300, 2, false), 0);  // a working scan first: the refusal ends it
        EXPECT_EQ(InterpolateY<T>(nullptr, nullptr, c.srcdpi, c.tardpi, c.bytes, false), kInterpolateRefused);
        const T src[2] = {10, 20};
        T dst[2] = {kUntouched, kUntouched};
        EXPECT_EQ(InterpolateY<T>(src, dst, 600, 300, 4, false), kInterpolateRefused);
        EXPECT_EQ(dst[0], kUntouched);
        EXPECT_EQ(dst[1], kUntouched);
    }
}

TYPED_TEST(Interpolate, LineCallsOutsideAScanAreRefused)
{
    using T = TypeParam;
    const T src[1] = {10};
    T dst[1] = {kUntouched};
    // After the reset at the end of a scan, as before the first set-up.
    ResetLines<T>();
    EXPECT_EQ(InterpolateY<T>(src, dst, 600, 300, 1, false), kInterpolateRefused);
    ASSERT_EQ(SetUpLines<T>(600, 300, 1, false), 0);
    ResetLines<T>();
    EXPECT_EQ(InterpolateY<T>(src, dst, 600, 300, 1, false), kInterpolateRefused);
    EXPECT_EQ(dst[0], kUntouched);
}

TYPED_TEST(Interpolate, ReadLoopEndsWhenEveryCallIsRefused)
{
    using T = TypeParam;
    ResetLines<T>();
    std::vector<std::vector<Line>> sides(1, std::vector<Line>(5, Line{10}));
    const LineRun run = RunLines<T>(sides, 1, static_cast<T>(kUntouched));
    ASSERT_TRUE(run.ended) << "the loop passed the same source line forever";
    EXPECT_EQ(run.answers, std::vector<int>(5, kInterpolateRefused));  // each source line once
    EXPECT_TRUE(run.lines[0].empty());
}

TYPED_TEST(Interpolate, MissingOrSharedOutputIsRefusedAndDuplexSidesStayInStep)
{
    using T = TypeParam;
    ASSERT_EQ(SetUpLines<T>(600, 300, 1, true), 0);
    const T front1[1] = {10}, front2[1] = {30}, front3[1] = {50}, rear1[1] = {100}, rear2[1] = {200};
    T out[1] = {kUntouched};
    EXPECT_EQ(InterpolateY<T>(front1, out, 0, 0, 0, false), kInterpolateNextLine);
    EXPECT_EQ(InterpolateY<T>(rear1, nullptr, 0, 0, 0, false), kInterpolateRefused);  // the rear's turn is used
    EXPECT_EQ(InterpolateY<T>(front2, out, 0, 0, 0, false), kInterpolateNextLine | kInterpolateLineReady);
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(InterpolateY<T>(rear1, out, 0, 0, 0, false), kInterpolateNextLine);
    EXPECT_EQ(InterpolateY<T>(front3, out, 0, 0, 0, false), kInterpolateNextLine);
    EXPECT_EQ(InterpolateY<T>(rear2, out, 0, 0, 0, false), kInterpolateNextLine | kInterpolateLineReady);
    EXPECT_EQ(out[0], 150);

    // An output line that shares memory with the source line would overwrite units still needed.
    ASSERT_EQ(SetUpLines<T>(300, 600, 2, false), 0);
    T shared[3] = {10, 20, 30};
    EXPECT_EQ(InterpolateY<T>(shared, shared, 0, 0, 0, false), kInterpolateRefused);
    EXPECT_EQ(InterpolateY<T>(shared, shared + 1, 0, 0, 0, false), kInterpolateRefused);
    EXPECT_EQ(InterpolateY<T>(shared + 1, shared, 0, 0, 0, false), kInterpolateRefused);
    EXPECT_EQ(shared[0], 10);
    EXPECT_EQ(shared[1], 20);
    EXPECT_EQ(shared[2], 30);
}

TYPED_TEST(Interpolate, RefusedPixelCallsWriteNothing)
{
    using T = TypeParam;
    const Line source = {10, 20, 30, 40, 50, 60};
    struct Case {
        const char* name;
        int srcdpi, tardpi, spp, dstSamples;
    } cases[] = {
        {"target resolution 0", 600, 0, 1, 3},
        {"target resolution below 0", 600, -300, 1, 3},
        {"source resolution 0", 0, 300, 1, 3},
        {"source resolution below 0", -600, 300, 1, 3},
        {"no sample per pixel", 600, 300, 0, 3},
        {"more samples per pixel than the accumulators hold", 600, 300, 4, 4},
        {"negative sample per pixel", 600, 300, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        EXPECT_EQ(RunPixels<T>(source, c.srcdpi, c.tardpi, c.spp, c.dstSamples, kUntouched, &ok),
                  Line(static_cast<std::size_t>(c.dstSamples), kUntouched));
        EXPECT_FALSE(ok);
    }
    T src[6] = {10, 20, 30, 40, 50, 60};
    T dst[3] = {kUntouched, kUntouched, kUntouched};
    EXPECT_FALSE(InterpolateX<T>(src, dst, 600, 300, 1, -1));  // would be a huge count unsigned
    EXPECT_FALSE(InterpolateX<T>(nullptr, dst, 600, 300, 1, 3 * sizeof(T)));
    EXPECT_FALSE(InterpolateX<T>(src, nullptr, 600, 300, 1, 3 * sizeof(T)));
    EXPECT_EQ(dst[0], kUntouched);
    EXPECT_TRUE(InterpolateX<T>(src, dst, 600, 300, 1, 0));  // nothing asked, nothing written
    EXPECT_EQ(dst[0], kUntouched);
}

// The largest sums: an output element over srcdpi source elements that all hold the largest value
// but one, which holds one less, must come out one less than the largest (truncated, not rounded up
// by an inexact division), and all at the largest must give the largest. The resolutions are those
// where a division by multiplication with a 32-bit factor goes wrong for such a sum, the last ones
// whose sums fit 32 bits, and the first ones whose sums do not (a 32-bit sum would wrap there).
TYPED_TEST(Interpolate, LargestSumsDivideExactly)
{
    using T = TypeParam;
    constexpr int kMax = std::numeric_limits<T>::max();
    const std::vector<int> srcdpis = sizeof(T) == 1 ? std::vector<int>{11933303, 16843009, 16843013}
                                                    : std::vector<int>{46622, 65537, 65539};
    for (int srcdpi : srcdpis) {
        SCOPED_TRACE(srcdpi);
        std::vector<T> source(static_cast<std::size_t>(srcdpi), static_cast<T>(kMax));
        T pixel = kUntouched;
        source[1] = static_cast<T>(kMax - 1);
        EXPECT_TRUE(InterpolateX<T>(source.data(), &pixel, srcdpi, 1, 1, sizeof(T)));
        EXPECT_EQ(pixel, kMax - 1);
        source[1] = static_cast<T>(kMax);
        EXPECT_TRUE(InterpolateX<T>(source.data(), &pixel, srcdpi, 1, 1, sizeof(T)));
        EXPECT_EQ(pixel, kMax);

        ASSERT_EQ(SetUpLines<T>(srcdpi, 1, 2, false), 0);
        const T full[2] = {static_cast<T>(kMax), static_cast<T>(kMax)};
        const T lessOne[2] = {static_cast<T>(kMax - 1), static_cast<T>(kMax)};
        T out[2] = {0, 0};
        Line answers;
        for (int i = 0; i < srcdpi; ++i) {
            const int answer = InterpolateY<T>(i == 1 ? lessOne : full, out, 0, 0, 0, false);
            if (answer != kInterpolateNextLine)
                answers.push_back(answer);
        }
        EXPECT_EQ(answers, Line{kInterpolateNextLine | kInterpolateLineReady});  // one line, at the end
        EXPECT_EQ(out[0], kMax - 1);
        EXPECT_EQ(out[1], kMax);
    }
}

TYPED_TEST(Interpolate, ANewSetUpStartsAFreshOutputLine)
{
    using T = TypeParam;
    ASSERT_EQ(SetUpLines<T>(600, 400, 1, false), 0);
    const T a[1] = {10}, b[1] = {20}, c[1] = {30};
    T out[1] = {0};
    EXPECT_EQ(InterpolateY<T>(a, out, 0, 0, 0, false), kInterpolateNextLine);  // half-way through a line
    ASSERT_EQ(SetUpLines<T>(300, 300, 1, false), 0);
    EXPECT_EQ(InterpolateY<T>(b, out, 0, 0, 0, false), kInterpolateNextLine | kInterpolateLineReady);
    EXPECT_EQ(out[0], 20);
    ASSERT_EQ(SetUpLines<T>(600, 300, 1, true), 0);  // from simplex to duplex
    EXPECT_EQ(InterpolateY<T>(c, out, 0, 0, 0, false), kInterpolateNextLine);
    EXPECT_EQ(InterpolateY<T>(c, out, 0, 0, 0, false), kInterpolateNextLine);
}

TEST(InterpolateSixteenBit, StrayOddByteOfALineIsLeftAlone)
{
    using T = unsigned short;
    for (int tardpi : {300, 600}) {  // averaged lines and copied lines
        SCOPED_TRACE(tardpi);
        ASSERT_EQ(InterpolateY<T>(nullptr, nullptr, 600, tardpi, 3, false), 0);  // one sample and a byte
        const T src[2] = {1000, 0x1111};
        T out[2] = {0, 0x2222};
        int answer = 0;
        while (!(answer & kInterpolateLineReady))
            answer = InterpolateY<T>(src, out, 0, 0, 0, false);
        EXPECT_EQ(out[0], 1000);
        EXPECT_EQ(out[1], 0x2222);
    }
    EXPECT_EQ(InterpolateY<T>(nullptr, nullptr, 600, 300, 1, false), kInterpolateRefused);  // no whole sample
}

// ---------------------------------------------------------------------------------------------
// Agreement with a straightforward reference: output element k covers units [k srcdpi,
// (k+1) srcdpi), source element i covers [i tardpi, (i+1) tardpi); the output is the sum of each
// source value times its overlap, divided by srcdpi and truncated, all in 64-bit arithmetic.

std::int64_t ReferenceElement(const std::vector<int>& values, std::int64_t k, std::int64_t srcdpi,
                              std::int64_t tardpi)
{
    const std::int64_t lo = k * srcdpi;
    const std::int64_t hi = lo + srcdpi;
    std::uint64_t sum = 0;
    for (std::int64_t i = lo / tardpi; i * tardpi < hi; ++i) {
        const std::int64_t overlap = std::min(hi, (i + 1) * tardpi) - std::max(lo, i * tardpi);
        sum += static_cast<std::uint64_t>(values.at(static_cast<std::size_t>(i))) * static_cast<std::uint64_t>(overlap);
    }
    return static_cast<std::int64_t>(sum / static_cast<std::uint64_t>(srcdpi));
}

// The answers a caller sees for `count` source lines: line i is used up when its end reaches
// no further than the end of the output line k being made; k is ready once line i reaches its end.
std::vector<int> ReferenceAnswers(std::int64_t count, std::int64_t srcdpi, std::int64_t tardpi)
{
    std::vector<int> answers;
    std::int64_t i = 0, k = 0;
    while (i < count) {
        const std::int64_t sourceEnd = (i + 1) * tardpi, outputEnd = (k + 1) * srcdpi;
        if (sourceEnd < outputEnd) {
            answers.push_back(kInterpolateNextLine);
            ++i;
        } else if (sourceEnd == outputEnd) {
            answers.push_back(kInterpolateNextLine | kInterpolateLineReady);
            ++i, ++k;
        } else {
            answers.push_back(kInterpolateLineReady);
            ++k;
        }
    }
    return answers;
}

// Resolution pairs: common scan resolutions, arbitrary ones, and large nearly coprime ones whose
// sums need the slow and the wide division paths. The ratio stays below 40 to keep lines short.
std::pair<int, int> RandomResolutions(std::mt19937& rng)
{
    static const int kCommon[] = {50, 75, 100, 150, 200, 300, 400, 600, 1200, 1234, 2400, 3600, 4800, 5000, 7200, 9600};
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (;;) {
        int a, b;
        switch (pick(0, 3)) {
        case 0:
            a = kCommon[pick(0, 15)], b = kCommon[pick(0, 15)];
            break;
        case 1:
            a = pick(1, 20000), b = pick(1, 20000);
            break;
        case 2:
            a = pick(1, 40), b = pick(1, 40);
            break;
        default:
            a = pick(1000000, 20000000), b = a / pick(1, 30) + pick(-1000, 1000);
            break;
        }
        if (pick(0, 1))
            std::swap(a, b);
        if (a > 0 && b > 0 && a < 40 * static_cast<std::int64_t>(b))
            return {a, b};
    }
}

TYPED_TEST(Interpolate, LinesAgreeWithTheExactAverage)
{
    using T = TypeParam;
    std::mt19937 rng(20240611u + sizeof(T));
    std::uniform_int_distribution<int> sample(0, std::numeric_limits<T>::max());
    for (int trial = 0; trial < 1500; ++trial) {
        const auto [srcdpi, tardpi] = RandomResolutions(rng);
        const int samples = std::uniform_int_distribution<int>(1, 24)(rng);
        const bool duplex = trial % 3 == 0;
        const int sideCount = duplex ? 2 : 1;
        const int count = std::uniform_int_distribution<int>(1, 60)(rng);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << srcdpi << " to " << tardpi << " dpi, "
                                        << samples << " samples, " << count << " lines, duplex " << duplex);
        std::vector<std::vector<Line>> sides(static_cast<std::size_t>(sideCount));
        for (auto& lines : sides) {
            lines.resize(static_cast<std::size_t>(count), Line(static_cast<std::size_t>(samples)));
            const int flat = std::uniform_int_distribution<int>(0, 3)(rng);  // some lines all at the largest value
            for (Line& line : lines)
                for (int& v : line)
                    v = flat == 0 ? std::numeric_limits<T>::max() : sample(rng);
        }
        ASSERT_EQ(SetUpLines<T>(srcdpi, tardpi, samples, duplex), 0);
        const LineRun run = RunLines<T>(sides, samples, static_cast<T>(kUntouched));
        ASSERT_TRUE(run.ended);

        const std::vector<int> oneSide = ReferenceAnswers(count, srcdpi, tardpi);
        std::vector<int> expectedAnswers;
        for (int answer : oneSide)
            for (int side = 0; side < sideCount; ++side)
                expectedAnswers.push_back(answer);
        ASSERT_EQ(run.answers, expectedAnswers);

        for (int side = 0; side < sideCount; ++side) {
            const auto& lines = sides[static_cast<std::size_t>(side)];
            const auto& got = run.lines[static_cast<std::size_t>(side)];
            for (int j = 0; j < samples; ++j) {
                std::vector<int> column;
                for (const Line& line : lines)
                    column.push_back(line[static_cast<std::size_t>(j)]);
                for (std::size_t k = 0; k < got.size(); ++k)
                    ASSERT_EQ(got[k][static_cast<std::size_t>(j)],
                              ReferenceElement(column, static_cast<std::int64_t>(k), srcdpi, tardpi))
                        << "side " << side << ", output line " << k << ", sample " << j;
            }
        }
    }
}

TYPED_TEST(Interpolate, PixelsAgreeWithTheExactAverage)
{
    using T = TypeParam;
    std::mt19937 rng(19700101u + sizeof(T));
    std::uniform_int_distribution<int> sample(0, std::numeric_limits<T>::max());
    for (int trial = 0; trial < 3000; ++trial) {
        const auto [srcdpi, tardpi] = RandomResolutions(rng);
        const int spp = std::uniform_int_distribution<int>(1, 3)(rng);
        const int pixels = std::uniform_int_distribution<int>(0, 150)(rng);
        const int extra = std::uniform_int_distribution<int>(0, spp - 1)(rng);  // a partial pixel
        SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << srcdpi << " to " << tardpi << " dpi, "
                                        << spp << " samples per pixel, " << pixels << " pixels");
        const std::int64_t units = static_cast<std::int64_t>(pixels) * srcdpi;
        const std::int64_t sourcePixels = units / tardpi + (units % tardpi ? 1 : 0);
        Line source(static_cast<std::size_t>(sourcePixels * spp));
        const bool flat = trial % 5 == 0;
        for (int& v : source)
            v = flat ? std::numeric_limits<T>::max() : sample(rng);

        const Line got = RunPixels<T>(source, srcdpi, tardpi, spp, pixels * spp + extra, kUntouched);
        for (int c = 0; c < spp; ++c) {
            std::vector<int> channel;
            for (std::size_t i = static_cast<std::size_t>(c); i < source.size(); i += static_cast<std::size_t>(spp))
                channel.push_back(source[i]);
            for (int k = 0; k < pixels; ++k)
                ASSERT_EQ(got[static_cast<std::size_t>(k * spp + c)], ReferenceElement(channel, k, srcdpi, tardpi))
                    << "pixel " << k << ", sample " << c;
        }
        for (int e = 0; e < extra; ++e)
            ASSERT_EQ(got[static_cast<std::size_t>(pixels * spp + e)], kUntouched);
    }
}

}  // namespace
