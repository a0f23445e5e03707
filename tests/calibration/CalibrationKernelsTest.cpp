// The arithmetic of calibration as tables of cases: the word routines, the optical-black window
// and the levels of measured lines (single and duplex), the gain ratios with no light, the
// trimmed mean against a plain sort, the dark halves with floor and smoothing, the insertion sort,
// the measurement window, the work buffer's regions, the gain words, PostGain groups and targets,
// LINESEL and the white travel, the duplex split; and the CScan members over them with the
// register image's GAIN4 and CISSET.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "ScanOnScanner.h"
#include "afe/AfeGain.h"
#include "calibration/CalibrationKernels.h"

namespace {

using namespace calibration;
using Words = std::vector<uint16_t>;
using Coeffs = std::vector<uint32_t>;

// Copies a three-channel result into a vector, so that one comparison covers all channels and a
// failure prints the whole triple.
std::vector<int> Levels(const int l[3]) { return {l[0], l[1], l[2]}; }

// ---- Word routines -----------------------------------------------------------------------------

TEST(CalibrationWords, AveWordTakesEveryStepthWordAndCountZeroAnswersZero)
{
    // The 1000s sit only at odd indexes, so a step of 2 must pass over every one of them; a single
    // one taken by mistake would lift the mean far above 20.
    const Words w = {10, 1000, 20, 1000, 31, 1000};
    EXPECT_EQ(AveWord(w.data(), 3, 2), 20);  // (10 + 20 + 31) / 3, truncated
    // The count is the number of words taken, not the span they cover. All six here sum to 3061,
    // and 3061 / 6 = 510.17 is truncated.
    EXPECT_EQ(AveWord(w.data(), 6, 1), 510);
    EXPECT_EQ(AveWord(w.data(), 0, 1), 0);
    // A negative count takes the same way out as zero: no word is read and nothing is divided.
    EXPECT_EQ(AveWord(w.data(), -3, 1), 0);
    // A sum past 32 bits still gives the mean.
    const Words full(70000, 0xFFFF);
    // 70000 * 65535 = 4587450000 is above the 32-bit limit of 4294967295. A sum that wrapped would
    // give about 4178 instead of full scale.
    EXPECT_EQ(AveWord(full.data(), 70000, 1), 0xFFFF);
}

// Both routines split the counted words into consecutive groups of the window size, take each
// group's mean, and answer the largest or the smallest of these means. Single words therefore
// count only through their group.
TEST(CalibrationWords, MaxAndMinWordTakeGroupsOfWindowWordsAndAShorterLastGroup)
{
    struct Case {
        Words words;
        int step, window;
        uint16_t max, min;
    };
    // A short last group is divided by its own size. In the second row it is (90 + 100) / 2 = 95;
    // dividing by the window of 4 would give 47 and still beat 8, so the exact value matters. In
    // the step 2 row the means are 3, 15 and 7. With a window of 0 no group is formed, which
    // leaves the minimum above the maximum.
    const Case cases[] = {
        // 10 words, window 4: groups 0-3, 4-7 and 8-9.
        {{1, 1, 1, 1, 8, 8, 8, 8, 3, 5}, 1, 4, 8, 1},
        {{1, 1, 1, 1, 8, 8, 8, 8, 90, 100}, 1, 4, 95, 1},  // the short last group is the largest
        {{5, 5, 5, 5, 6, 6, 6, 6, 0, 2}, 1, 4, 6, 1},      // and the smallest
        // step 2 over 6 counted words: groups (0, 2) (4, 6) (8, 10) of the even words.
        {{2, 99, 4, 99, 10, 99, 20, 99, 7, 99, 7, 99}, 2, 2, 15, 3},
        // a window of 0 answers the starting values
        {{1, 2, 3}, 1, 0, 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        // The count is in words after stepping: the 12-word row with step 2 passes 6, and passing
        // 12 would read beyond the vector.
        const int count = static_cast<int>(c.words.size()) / c.step;
        EXPECT_EQ(MaxWord(c.words.data(), count, c.step, c.window), c.max) << ::testing::PrintToString(c.words);
        EXPECT_EQ(MinWord(c.words.data(), count, c.step, c.window), c.min) << ::testing::PrintToString(c.words);
    }
}

TEST(CalibrationWords, AverageWordPerLayout)
{
    // Both arrays hold the same two pixels, (10, 20, 30) and (12, 22, 32), once interleaved and
    // once channel after channel. The two colour layouts must therefore give equal levels, and
    // mixing them up would not.
    const Words pixel = {10, 20, 30, 12, 22, 32};
    const Words planar = {10, 12, 20, 22, 30, 32};
    int level[3];
    // The second argument counts words over all channels, here 2 pixels of 3. The return value is
    // the largest of the three levels.
    EXPECT_EQ(AverageWord(level, 6, pixel.data(), LineLayout::PixelRateColour), 31);
    EXPECT_EQ(Levels(level), (std::vector<int>{11, 21, 31}));
    EXPECT_EQ(AverageWord(level, 6, planar.data(), LineLayout::LineRateColour), 31);
    EXPECT_EQ(Levels(level), (std::vector<int>{11, 21, 31}));
    // Gray ignores the channel structure: all six words make one mean, 126 / 6 = 21, which is
    // copied to all three levels so that callers can treat every layout alike.
    EXPECT_EQ(AverageWord(level, 6, pixel.data(), LineLayout::Gray), 21);
    EXPECT_EQ(Levels(level), (std::vector<int>{21, 21, 21}));
}

// ---- Optical-black window ------------------------------------------------------------------------

TEST(CalibrationWindow, DarkWindowIs512OrTheOpticalBlackEndRaisedTo256)
{
    // The width is the last optical-black pixel, first + count - 1, raised to a multiple of 256
    // and never below 512.
    struct Case {
        int first, count, width;
    };
    // The pairs sit on either side of a step: 100 + 413 - 1 = 512 stays at 512, while one pixel
    // more ends at 513 and needs 768. The last case would overflow an int when added, and is held
    // to the largest multiple of 256 that an int can carry.
    for (const Case& c : {Case{1, 600, 768}, {5, 100, 512}, {100, 413, 512}, {100, 414, 768}, {1, 768, 768},
                          {1, 769, 1024}, {INT_MAX, INT_MAX, INT_MAX / 256 * 256}})
        EXPECT_EQ(DarkWindowWidth(c.first, c.count), c.width) << c.first << " " << c.count;
}

// The three buffers describe the same line, so one optical-black window must find the same pixels
// whatever the layout.
TEST(CalibrationWindow, DarkLevelsFromTheOpticalBlackPixelsOfEachLayout)
{
    // 8 pixels: optical black at pixels 3 to 5 (first 3, count 3).
    Words pixel(24), planar(24), gray(8);
    // The loop index counts from 0 but the window's first pixel counts from 1, so pixels 3 to 5
    // are indexes 2 to 4. Everything outside is 9000: a window shifted by one pixel would give a
    // mean of about 3000 in place of 103.
    for (int i = 0; i < 8; ++i) {
        for (int c = 0; c < 3; ++c) {
            const uint16_t v = static_cast<uint16_t>(i >= 2 && i <= 4 ? 100 * (c + 1) + i : 9000);
            pixel[3 * i + c] = v;
            planar[8 * c + i] = v;
        }
        gray[i] = static_cast<uint16_t>(i >= 2 && i <= 4 ? 50 + i : 9000);
    }
    int dark[3] = {};
    // The size is in bytes: 8 pixels * 3 channels * 2 bytes = 48. Channel 0 averages 102, 103 and
    // 104.
    ASSERT_TRUE(DarkLevels(pixel.data(), 48, LineLayout::PixelRateColour, 3, 3, dark));
    EXPECT_EQ(Levels(dark), (std::vector<int>{103, 203, 303}));
    ASSERT_TRUE(DarkLevels(planar.data(), 48, LineLayout::LineRateColour, 3, 3, dark));
    EXPECT_EQ(Levels(dark), (std::vector<int>{103, 203, 303}));
    // The gray mean of 52, 53 and 54 goes to all three channels.
    ASSERT_TRUE(DarkLevels(gray.data(), 16, LineLayout::Gray, 3, 3, dark));
    EXPECT_EQ(Levels(dark), (std::vector<int>{53, 53, 53}));
}

TEST(CalibrationWindow, AnOpticalBlackWindowOutsideTheLineIsRefused)
{
    // A window is accepted when first is at least 1, count is not negative and first + count - 1
    // does not pass the pixels of one channel. The channel's pixels follow from the bytes and the
    // layout: 16 bytes of gray and 48 bytes of colour are both 8 pixels.
    struct Case {
        LineLayout layout;
        size_t bytes;
        int first, count;
        bool ok;
    };
    // For the planar layout the limit is the plane and not the buffer: pixels 7 to 9 lie within
    // the 24 words, but the ninth belongs to the next channel. The last row's sum passes the int
    // range and must be refused, not wrap round to a small number.
    const Case cases[] = {
        {LineLayout::Gray, 16, 1, 8, true},            // the whole line
        {LineLayout::Gray, 16, 2, 8, false},           // one past its end
        {LineLayout::Gray, 16, 0, 4, false},           // starts before the line
        {LineLayout::Gray, 16, -5, 4, false},
        {LineLayout::Gray, 16, 1, -1, false},          // a negative count
        {LineLayout::Gray, 16, 9, 0, true},            // empty, at the end: level 0
        {LineLayout::PixelRateColour, 48, 6, 3, true},  // pixels 5 to 7 of 8
        {LineLayout::PixelRateColour, 48, 7, 3, false},
        {LineLayout::LineRateColour, 48, 6, 3, true},   // within the 8-word plane
        {LineLayout::LineRateColour, 48, 7, 3, false},  // would run into the next plane
        {LineLayout::Gray, 16, INT_MAX, INT_MAX, false},
    };
    // 24 words cover the largest size in the table. The contents do not matter, as only acceptance
    // is tested.
    const Words line(24, 77);
    for (const Case& c : cases) {
        // No level can be -1 after a success, so the value shows whether a call wrote its output.
        int dark[3] = {-1, -1, -1};
        EXPECT_EQ(DarkLevels(line.data(), c.bytes, c.layout, c.first, c.count, dark), c.ok)
            << static_cast<int>(c.layout) << " " << c.first << " " << c.count;
        if (!c.ok) {
            // A refusal leaves the caller's levels as they were, with no partial result.
            EXPECT_EQ(Levels(dark), (std::vector<int>{-1, -1, -1}));
        }
    }
}

// The line is cut into fixed groups of the given number of pixels, starting at its first pixel;
// the window does not slide. Pixels 2 to 5 are bright but straddle two groups, so no group is
// bright throughout.
TEST(CalibrationWindow, WhiteLevelsAreTheBrightestMeanOfFourPixels)
{
    // 8 pixels, channel c bright at pixels 2 to 5 (value 1000 * (c + 1)) with one spike elsewhere.
    Words pixel(24, 100), planar(24, 100), gray(8, 100);
    for (int c = 0; c < 3; ++c) {
        for (int i = 2; i < 6; ++i) {
            pixel[3 * i + c] = static_cast<uint16_t>(1000 * (c + 1));
            planar[8 * c + i] = static_cast<uint16_t>(1000 * (c + 1));
        }
        // Only the interleaved buffer gets the spike. It shows that single bright pixels are
        // averaged in, not rejected: channel 0 rises to 62100 / 4 = 15525.
        pixel[3 * 7 + c] = 60000;  // a spike in the second group of four pixels
    }
    int white[3];
    ASSERT_TRUE(WhiteLevels(pixel.data(), 48, LineLayout::PixelRateColour, 4, white));
    // pixels 0-3: two bright ones and two of 100; pixels 4-7: two bright, 100 and the spike
    EXPECT_EQ(Levels(white), (std::vector<int>{(1000 + 1000 + 100 + 60000) / 4, (2000 + 2000 + 100 + 60000) / 4,
                                               (3000 + 3000 + 100 + 60000) / 4}));
    // Without a spike both groups of a plane tie, at 550, 1050 and 1550 for the three channels.
    ASSERT_TRUE(WhiteLevels(planar.data(), 48, LineLayout::LineRateColour, 4, white));
    EXPECT_EQ(Levels(white), (std::vector<int>{(100 + 100 + 1000 + 1000) / 4, (100 + 100 + 2000 + 2000) / 4,
                                               (100 + 100 + 3000 + 3000) / 4}));
    // Now the second group is bright throughout, so its mean of 4000 is the answer and the first
    // group's 100 is passed over.
    for (int i = 4; i < 8; ++i)
        gray[i] = 4000;
    ASSERT_TRUE(WhiteLevels(gray.data(), 16, LineLayout::Gray, 4, white));
    EXPECT_EQ(Levels(white), (std::vector<int>{4000, 4000, 4000}));
    // A window of 0 is refused here, unlike in MaxWord and MinWord, which answer their starting
    // values.
    EXPECT_FALSE(WhiteLevels(gray.data(), 16, LineLayout::Gray, 0, white));
}

// White takes the brighter side and dark the smaller one, separately for each channel, so the
// three levels of a result may come from different sides.
TEST(CalibrationWindow, DuplexLevelsCombineTheTwoSides)
{
    // Sides of 4 gray pixels (8 bytes) or 2 colour pixels (12 bytes); the rear brighter in gray.
    const Words frontGray = {10, 10, 10, 10}, rearGray = {500, 500, 500, 500};
    int white[3];
    // The byte count is that of one side, not of both together. The call is repeated with the
    // sides exchanged, because the result must not depend on which of them is brighter.
    ASSERT_TRUE(DuplexWhiteLevels(frontGray.data(), rearGray.data(), 8, LineLayout::Gray, 4, white));
    EXPECT_EQ(Levels(white), (std::vector<int>{500, 500, 500}));
    ASSERT_TRUE(DuplexWhiteLevels(rearGray.data(), frontGray.data(), 8, LineLayout::Gray, 4, white));
    EXPECT_EQ(Levels(white), (std::vector<int>{500, 500, 500}));

    // Each side repeats one pixel, (100, 900, 300) in front and (700, 200, 400) at the rear. The
    // white result 700, 900, 400 mixes the sides: channel 1 comes from the front, the others from
    // the rear.
    const Words front = {100, 900, 300, 100, 900, 300}, rear = {700, 200, 400, 700, 200, 400};
    ASSERT_TRUE(DuplexWhiteLevels(front.data(), rear.data(), 12, LineLayout::PixelRateColour, 2, white));
    EXPECT_EQ(Levels(white), (std::vector<int>{700, 900, 400}));

    int dark[3];
    // The raw line is given values far from those of the split sides, so the result tells which
    // buffers were measured.
    const Words raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(DuplexDarkLevels(raw.data(), front.data(), rear.data(), 12, LineLayout::PixelRateColour, 1, 2, dark));
    EXPECT_EQ(Levels(dark), (std::vector<int>{100, 200, 300}));  // the smaller side per channel
    // Gray is measured on the line as read: words 0 and 1 of the raw line.
    ASSERT_TRUE(DuplexDarkLevels(raw.data(), front.data(), rear.data(), 12, LineLayout::Gray, 1, 2, dark));
    // (1 + 2) / 2 is 1.5, truncated to 1. The split sides would have given values in the hundreds.
    EXPECT_EQ(Levels(dark), (std::vector<int>{1, 1, 1}));
    // A window past one side is refused.
    EXPECT_FALSE(DuplexDarkLevels(raw.data(), front.data(), rear.data(), 12, LineLayout::PixelRateColour, 2, 2, dark));
}

// ---- Offset and gain -------------------------------------------------------------------------------

TEST(CalibrationGain, OffsetResponseIsTheLevelRiseOverTheRange)
{
    // The channels start at different levels but rise by the same 8600, so a response that mixed
    // channels or used the upper level alone would show.
    const int d0[3] = {400, 410, 420}, d1[3] = {9000, 9010, 9020};
    int r[3];
    OffsetResponse(d0, d1, r);
    EXPECT_EQ(Levels(r), (std::vector<int>{8600, 8600, 8600}));
}

// A ratio is target / white. A white or a target of 0 or below marks the channel as without light
// and sets its ratio to 0 instead of dividing.
TEST(CalibrationGain, RatiosBringTheWhiteToItsTargetAndNoLightGivesTheLowestCode)
{
    struct Case {
        int target[3], white[3];
        bool common;
        double ratio[3];
        bool noLight[3];
    };
    // With the common flag every channel gets the smallest of the three ratios, so that none is
    // raised past its target: 2.0, 2.5 and 1.25 all become 1.25. A dark channel counts with its 0
    // and pulls the others down to 0, yet only that channel carries the noLight mark, as the last
    // row shows.
    const Case cases[] = {
        {{50000, 50000, 50000}, {25000, 20000, 40000}, false, {2.0, 2.5, 1.25}, {}},
        {{50000, 50000, 50000}, {25000, 20000, 40000}, true, {1.25, 1.25, 1.25}, {}},
        {{50000, 50000, 50000}, {0, 20000, 40000}, false, {0.0, 2.5, 1.25}, {true, false, false}},
        {{0, 50000, -3}, {25000, 20000, 40000}, false, {0.0, 2.5, 0.0}, {true, false, true}},
        {{50000, 50000, 50000}, {-1, 0, 65535}, false, {0.0, 0.0, 50000.0 / 65535}, {true, true, false}},
        {{50000, 50000, 50000}, {25000, 0, 40000}, true, {0.0, 0.0, 0.0}, {false, true, false}},
    };
    for (const Case& c : cases) {
        const GainRatios g = WhiteGainRatios(c.target, c.white, c.common);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_DOUBLE_EQ(g.ratio[ch], c.ratio[ch]) << ch;
            EXPECT_EQ(g.noLight[ch], c.noLight[ch]) << ch;
            // Dividing by a white of 0 would give infinity, which must not reach the gain codes.
            ASSERT_TRUE(std::isfinite(g.ratio[ch]));
        }
    }
    // The ratio of a channel without light selects the lowest gain code of every front end.
    const int target[3] = {50000, 50000, 50000}, dark[3] = {0, 0, 0};
    // All three white levels are 0 here, so the ratio handed on is the 0.0 of the no-light case.
    // Each front end has its own gain formula, and each must turn this into code 0.
    const GainRatios none = WhiteGainRatios(target, dark, false);
    for (auto type : {afe_gain::AfeType::WM8199, afe_gain::AfeType::AD9826, afe_gain::AfeType::ES8140,
                      afe_gain::AfeType::HT82V36})
        EXPECT_EQ(afe_gain::GainCode(type, none.ratio[0]), 0) << static_cast<int>(type);
}

// ---- Trimmed mean -----------------------------------------------------------------------------------

// The trimmed mean of lines (each samples long) through the work buffer's rows.
std::vector<uint32_t> Trim(const std::vector<Words>& lines, int dropLow, int dropHigh)
{
    // At least one line is needed, since the first one sets the number of positions.
    const int n = static_cast<int>(lines[0].size());
    // The sums and the drop rows start with junk, as a reused work buffer would. A result is right
    // only if TrimBegin and TrimAdd set everything that is read later.
    std::vector<uint32_t> sums(n, 0xDEADBEEF);
    Words high(static_cast<size_t>(n) * dropHigh, 0xABCD), low(static_cast<size_t>(n) * dropLow, 0xABCD);
    // The struct only points into these vectors, which must outlive it. The high and low areas
    // hold one row of n words for each dropped value.
    const TrimRows rows{sums.data(), high.data(), low.data(), n, dropLow, dropHigh};
    // The order is fixed: begin once, add each line with its index counting up from 0, then finish
    // with the number of lines, which turns the sums into means.
    TrimBegin(rows);
    for (size_t i = 0; i < lines.size(); ++i)
        TrimAdd(rows, lines[i].data(), static_cast<int>(i));
    TrimFinish(rows, static_cast<int>(lines.size()));
    return sums;
}

// Rising, falling and mixed orders make new values enter the drop rows at either end and in the
// middle. The result must not depend on the order in which the lines arrive.
TEST(CalibrationTrim, DropsTheLowestAndHighestValuesOfEveryPosition)
{
    // One position reading 10 ... 80 in three orders; L = 8, D1 = D2 = 2: mean of 30 ... 60 = 45.
    for (const std::vector<uint16_t>& order :
         {std::vector<uint16_t>{10, 20, 30, 40, 50, 60, 70, 80}, {80, 70, 60, 50, 40, 30, 20, 10},
          {50, 10, 80, 30, 70, 20, 60, 40}}) {
        std::vector<Words> lines;
        // The second position is always one higher, so positions that got mixed up would not give
        // 46 beside 45.
        for (uint16_t v : order)
            lines.push_back({v, static_cast<uint16_t>(v + 1)});
        EXPECT_EQ(Trim(lines, 2, 2), (std::vector<uint32_t>{45, 46}));
        // Without drops this is the plain mean, 360 / 8 = 45, the same as with two dropped at each
        // end because the values are symmetric. The one-sided drops below tell the two ends apart.
        EXPECT_EQ(Trim(lines, 0, 0), (std::vector<uint32_t>{45, 46}));
        EXPECT_EQ(Trim(lines, 0, 3), (std::vector<uint32_t>{30, 31}));  // 10 ... 50
        EXPECT_EQ(Trim(lines, 3, 0), (std::vector<uint32_t>{60, 61}));  // 40 ... 80
    }
}

// The expected value is found the slow way, by sorting each position's values and averaging the
// middle, so it shares no code with the running method under test.
TEST(CalibrationTrim, MatchesASortOfEveryPositionOnRandomLines)
{
    // A fixed seed keeps the lines the same from run to run.
    std::mt19937 rng(23);
    struct Case {
        int lines, dropLow, dropHigh;
    };
    // The cases include a single line without drops, and five lines with four dropped from one
    // end, which leaves just the highest or the lowest value.
    for (const Case& c : {Case{1, 0, 0}, {3, 1, 1}, {5, 4, 0}, {5, 0, 4}, {16, 3, 5}, {32, 8, 8}}) {
        const int n = 17;
        std::vector<Words> lines(c.lines, Words(n));
        // Nine values over up to 32 lines give many ties, where dropping one equal value too many
        // or too few would show. The largest, 8 * 8191 = 65528, still fits a word.
        std::uniform_int_distribution<int> value(0, 8);  // many equal values
        for (Words& line : lines)
            for (uint16_t& v : line)
                v = static_cast<uint16_t>(value(rng) * 8191);
        const std::vector<uint32_t> got = Trim(lines, c.dropLow, c.dropHigh);
        for (int i = 0; i < n; ++i) {
            std::vector<uint32_t> column;
            for (const Words& line : lines)
                column.push_back(line[i]);
            std::sort(column.begin(), column.end());
            // The range leaves out dropLow entries at the start and dropHigh at the end of the
            // sorted column. The starting value 0u keeps the sum unsigned; 32 * 65528 is far below
            // its limit.
            const uint32_t sum = std::accumulate(column.begin() + c.dropLow, column.end() - c.dropHigh, 0u);
            EXPECT_EQ(got[i], sum / (c.lines - c.dropLow - c.dropHigh)) << c.lines << "/" << c.dropLow << "/"
                                                                       << c.dropHigh << " position " << i;
        }
    }
}

TEST(CalibrationTrim, SettingsThatLeaveNoLineOrNeedAZeroDivisorAreRefused)
{
    // At least one line must remain after the drops, no drop count may be negative and the lines
    // may not exceed kMaxTrimLines. The motor resolution and the filter steps must be nonzero only
    // when the pass has a way back.
    struct Case {
        int lines, dropLow, dropHigh;
        bool wayBack;
        int motorDpi, gainFilterSteps;
        bool ok;
    };
    // The comparison is strict: 4 lines with 2 + 2 drops leave nothing to divide by, and 0 lines
    // with no drops fail for the same reason. In the last row the sum of the drops would itself
    // pass the int range.
    const Case cases[] = {
        {8, 2, 2, false, 0, 0, true},  // no way back: the divisors are not needed
        {5, 2, 2, true, 1200, 1, true},
        {4, 2, 2, false, 1200, 1, false},  // L = D1 + D2
        {3, 2, 2, false, 1200, 1, false},
        {0, 0, 0, false, 1200, 1, false},
        {8, -1, 0, false, 1200, 1, false},
        {8, 0, -1, false, 1200, 1, false},
        {kMaxTrimLines, 0, 0, false, 1200, 1, true},
        {kMaxTrimLines + 1, 0, 0, false, 1200, 1, false},  // 32-bit sums could overflow
        {8, 2, 2, true, 0, 1, false},
        {8, 2, 2, true, 1200, 0, false},
        {INT_MAX, INT_MAX, INT_MAX, false, 1, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DarkPassSettingsValid(c.lines, c.dropLow, c.dropHigh, c.wayBack, c.motorDpi, c.gainFilterSteps),
                  c.ok)
            << c.lines << " " << c.dropLow << " " << c.dropHigh << " " << c.motorDpi << " " << c.gainFilterSteps;
}

TEST(CalibrationTrim, WayBackOfTheDarkPass)
{
    // STEPNO 8 at STEPSEL 1: 4 steps of 1200 dpi at unit 600: 2; 16 lines at step 4: 2400; plus 1.
    EXPECT_EQ(DarkWayBack(8, 1, 600, 1200, 16, 4), 2 + 2400 + 1);
    // Each zero hits a different term: the motor resolution divides the steps, the filter steps
    // divide the lines. Neither may be divided by, so there is no answer.
    EXPECT_EQ(DarkWayBack(8, 1, 600, 0, 16, 4), std::nullopt);
    EXPECT_EQ(DarkWayBack(8, 1, 600, 1200, 16, 0), std::nullopt);
    // STEPSEL divides the step number by a power of two, 8 becoming 4 at STEPSEL 1; a negative one
    // has no meaning there.
    EXPECT_EQ(DarkWayBack(8, -1, 600, 1200, 16, 4), std::nullopt);
    // INT_MAX * INT_MAX cannot be given back as an int, so the call answers nothing instead of a
    // wrapped distance.
    EXPECT_EQ(DarkWayBack(INT_MAX, 0, INT_MAX, 1, INT_MAX, 1), std::nullopt);
}

// ---- Dark halves ------------------------------------------------------------------------------------

Coeffs Darks(const Coeffs& words)
{
    // A coefficient word carries the dark value in its low 16 bits and the gain in its high 16
    // bits. This keeps the dark halves only.
    Coeffs d;
    for (uint32_t w : words)
        d.push_back(w & 0xFFFF);
    return d;
}

// The floor is the smallest mean from 1 to 0xFFFE; it is taken off every mean, and results below 0
// are held at 0. The values 0 and 0xFFFF do not set the floor but are still lowered by it.
TEST(CalibrationDark, FloorOfAContactSensorAndUnityGainHalves)
{
    struct Case {
        Coeffs means;
        bool floor;
        uint16_t unity;
        Coeffs dark;
    };
    // In the first row the floor is 3: 0 stays 0, 5 becomes 2, 3 becomes 0 and 0xFFFF becomes
    // 0xFFFC. In the last row, cutting 0x12345 to 16 bits would give 0x2345, a much too small dark
    // value.
    const Case cases[] = {
        {{0, 5, 3, 0xFFFF}, true, 0x2000, {0, 2, 0, 0xFFFC}},
        {{0, 5, 3, 0xFFFF}, false, 0x2000, {0, 5, 3, 0xFFFF}},
        {{0, 0xFFFF, 0}, true, 0x2000, {0, 0xFFFF, 0}},  // no mean within 1 to 0xFFFE: floor 0
        {{7, 9}, true, 0x4000, {0, 2}},
        {{0x12345, 3}, false, 0x2000, {0xFFFF, 3}},  // a mean past 16 bits is held
    };
    for (const Case& c : cases) {
        Coeffs means = c.means;
        // All bits start set, so both halves of every word must be written for the checks to pass.
        Coeffs words(means.size(), 0xFFFFFFFF);
        DarkRule rule;
        rule.floor = c.floor;
        rule.unity = c.unity;
        SetDarkShading(words.data(), means.data(), static_cast<int>(words.size()), 1, rule);
        EXPECT_EQ(Darks(words), c.dark) << ::testing::PrintToString(c.means);
        // The upper half is set to unity, which a later white pass replaces with the real gain.
        for (uint32_t w : words)
            EXPECT_EQ(w >> 16, c.unity);
    }
    // Every third word of an interleaved line: the others stay.
    Coeffs means = {9, 1, 1, 4, 1, 1}, words(6, 0);
    DarkRule rule;
    rule.floor = true;
    SetDarkShading(words.data(), means.data(), 2, 3, rule);
    EXPECT_EQ(words, (Coeffs{0x20000005, 0, 0, 0x20000000, 0, 0}));
}

// Each entry is compared with the mean of the window that starts at it and runs forward. The mean
// replaces it only if the difference is below the threshold.
TEST(CalibrationDark, SmoothingTakesTheForwardMeanWhenCloserThanTheThreshold)
{
    struct Case {
        Coeffs dark;
        uint16_t threshold;
        int window;
        Coeffs smoothed;
    };
    // With a window of 3 the third entry's mean is (130 + 100 + 100) / 3 = 110, a difference of
    // 20: not below 20, but below 21. Near the end the window shrinks to the entries left, so with
    // a window of 100 the first means are 530 / 5 = 106 and 430 / 4 = 107.
    const Case cases[] = {
        {{100, 100, 130, 100, 100}, 20, 3, {110, 110, 130, 100, 100}},
        {{100, 100, 130, 100, 100}, 21, 3, {110, 110, 110, 100, 100}},
        {{100, 100, 130, 100, 100}, 0, 3, {100, 100, 130, 100, 100}},
        {{100, 100, 130, 100, 100}, 50, 100, {106, 107, 110, 100, 100}},  // window past the end
        {{100, 100, 130, 100, 100}, 50, 1, {100, 100, 130, 100, 100}},
    };
    for (const Case& c : cases) {
        Coeffs words;
        for (uint32_t d : c.dark)
            words.push_back(0x20000000 | d);
        // The caller provides the scratch space, here as long as the words.
        Coeffs scratch(words.size());
        SmoothDarkWords(words.data(), scratch.data(), static_cast<int>(words.size()), 1, c.window, c.threshold);
        EXPECT_EQ(Darks(words), c.smoothed) << c.threshold << " " << c.window;
        // Smoothing rewrites the low half only; the gain half has to survive it.
        for (uint32_t w : words)
            EXPECT_EQ(w >> 16, 0x2000u);
    }
    // A window of 0 or below selects the default of 100.
    EXPECT_EQ(SmoothWindow(0), 100);
    EXPECT_EQ(SmoothWindow(-4), 100);
    EXPECT_EQ(SmoothWindow(7), 7);
}

// Without the override, the two halves are kept apart only when the first two resolutions are
// equal and the third argument is false. A last argument of 1 brings it about even where both
// conditions fail.
TEST(CalibrationDark, EvenAndOddPixelsAreSmoothedApartWhenTheRuleSaysSo)
{
    EXPECT_TRUE(SmoothEvenOddApart(1200, 1200, false, 0));
    EXPECT_FALSE(SmoothEvenOddApart(1200, 1200, true, 0));
    EXPECT_FALSE(SmoothEvenOddApart(600, 1200, false, 0));
    EXPECT_TRUE(SmoothEvenOddApart(600, 1200, true, 1));

    // Even pixels 100, odd 140 (a sensor whose halves differ): together they blur into 120.
    for (bool apart : {false, true}) {
        // With a window of 2 and a threshold too high to matter, the joint run averages 100 and
        // 140 to 120 everywhere but in the last entry, which has no successor. Run apart, each
        // half is constant and stays as it is.
        Coeffs means = {100, 140, 100, 140, 100, 140};
        Coeffs words(6);
        DarkRule rule;
        rule.smoothThreshold = 1000;
        rule.smoothWindow = 2;
        rule.evenOddApart = apart;
        SetDarkShading(words.data(), means.data(), 6, 1, rule);
        const Coeffs expected = apart ? Coeffs{100, 140, 100, 140, 100, 140} : Coeffs{120, 120, 120, 120, 120, 140};
        EXPECT_EQ(Darks(words), expected) << apart;
    }
}

// The rows lie one after another, and the row just behind the sorted ones is the new one. Each
// column is sorted by itself, so values of one row may end up in different rows.
TEST(CalibrationDark, SortWordInsertsTheNextRowIntoEachColumn)
{
    // Two columns, rows 3 sorted: column 0 10, 20, 30 with 15; column 1 1, 2, 3 with 9.
    Words v = {10, 1, 20, 2, 30, 3, 15, 9};
    // Column 0 moves 15 between 10 and 20, while column 1 leaves 9 at the end: the insertion point
    // is found per column.
    SortWord(v.data(), 3, 2);
    EXPECT_EQ(v, (Words{10, 1, 15, 2, 20, 3, 30, 9}));
    Words low = {10, 20, 30, 5};
    // The new value is the smallest, so the whole column shifts down by one place.
    SortWord(low.data(), 3, 1);
    EXPECT_EQ(low, (Words{5, 10, 20, 30}));
    Words equal = {10, 20, 30, 20};
    SortWord(equal.data(), 3, 1);
    EXPECT_EQ(equal, (Words{10, 20, 20, 30}));
    Words none = {10, 20, 30, 15};
    // With no sorted rows the first row is already in order. Later rows are not looked at, so 15
    // stays behind 30.
    SortWord(none.data(), 0, 1);
    EXPECT_EQ(none, (Words{10, 20, 30, 15}));
}

// ---- Measurement window ---------------------------------------------------------------------------

WindowInputs BaseWindow()
{
    // Every input has its own value where it can, so that a swapped field changes the result. The
    // 1200 / 600 pair makes one unit two sensor pixels.
    WindowInputs in;
    in.tgw = 10;
    in.tgshld = 5;
    in.dummyPixel = 4;
    in.areaOrigin0 = 60;
    in.adfOrigin0 = 30;
    in.areaPage0 = 12;
    in.areaPage2 = 5100;
    in.areaPage4 = 1;
    in.adfFindOrigin4 = 20;
    in.sensorDpi = 1200;
    in.sensorSpeed = 1;
    in.unitDpi = 600;
    in.asicDpi = 1200;
    in.xDpi = 300;
    in.xPos = 100;
    in.pixels = 2000;
    return in;
}

TEST(CalibrationMeasurementWindow, TheThreeCases)
{
    // The start of a line is 20 from tgw and tgshld plus DummyPixel 4. Only the white pass over
    // the scan window leaves DummyPixel out, which moves its start and end down by 4 but keeps the
    // width.
    struct Case {
        const char* name;
        bool scanWindowOnly, stored, whitePass, ccd;
        int source;
        std::optional<Window> window;
    };
    // Scan window: (12 + 60) * 1200 / 600 = 144, x 100 * 1200 / 300 = 400; width 2000 * 4 = 8000;
    // DPISET 300 * 1200 / 1200 = 300. Whole line: (60 + 12 + 5100) * 2 = 10344; a feeder's stored
    // set takes its own origin (30 + 12 + 5100) * 2 = 10284; a live feeder line on a CCD grows by
    // 20 * 300 / 600 = 10.
    const Case cases[] = {
        {"scan window", true, false, false, true, 0, Window{24, 568, 8568, 300}},
        {"scan window, white pass", true, false, true, true, 0, Window{20, 564, 8564, 300}},
        {"scan window, CCD feeder", true, false, false, true, 4, Window{24, 578, 8578, 300}},
        {"scan window, CIS feeder", true, false, false, false, 4, Window{24, 568, 8568, 300}},
        {"stored", false, true, false, true, 0, Window{24, 24, 24 + 10344, 1200}},
        {"stored, white pass keeps DummyPixel", false, true, true, true, 0, Window{24, 24, 24 + 10344, 1200}},
        {"stored feeder", false, true, false, true, 4, Window{24, 24, 24 + 10284, 1200}},
        {"live", false, false, false, true, 0, Window{24, 24, 24 + 10344, 1200}},
        {"live CCD feeder", false, false, false, true, 4, Window{24, 24, 24 + 10354, 1200}},
        {"live CIS feeder", false, false, false, false, 4, Window{24, 24, 24 + 10344, 1200}},
    };
    for (const Case& c : cases) {
        // Each case begins with fresh settings, so no flag carries over from the row before.
        WindowInputs in = BaseWindow();
        in.scanWindowOnly = c.scanWindowOnly;
        in.stored = c.stored;
        in.whitePass = c.whitePass;
        in.ccd = c.ccd;
        in.source = c.source;
        EXPECT_EQ(MeasurementWindow(in), c.window) << c.name;
    }
}

TEST(CalibrationMeasurementWindow, AnOddWidthIsRaisedAndBadSettingsAreRefused)
{
    WindowInputs in = BaseWindow();
    // Here one unit is one sensor pixel, which makes an odd width possible at all; at the base
    // settings' factor of 2 it would always be even.
    in.sensorDpi = 600;  // (60 + 12 + 5101) * 600 / 600 = 5173, raised to 5174
    in.areaPage2 = 5101;
    EXPECT_EQ(MeasurementWindow(in)->endpixel - MeasurementWindow(in)->strpixel, 5174);

    // Each change spoils a valid set in one respect, so the refusal can come from nothing else.
    struct Case {
        const char* name;
        bool scanWindowOnly;
        void (*change)(WindowInputs&);
    };
    // The negative width is (60 + 12 - 20000) * 2 = -39856. The last row multiplies two values
    // near INT_MAX, and must be refused before the result is cut to an int.
    const Case cases[] = {
        {"UnitDpi 0", false, [](WindowInputs& w) { w.unitDpi = 0; }},
        {"SensorSpeed 0", true, [](WindowInputs& w) { w.sensorSpeed = 0; }},
        {"x resolution 0", true, [](WindowInputs& w) { w.xDpi = 0; }},
        {"SensorSpeed above SensorDpi", true, [](WindowInputs& w) { w.sensorSpeed = 2400; }},
        {"negative width", false, [](WindowInputs& w) { w.areaPage2 = -20000; }},
        {"past the int range", false, [](WindowInputs& w) { w.areaPage2 = INT_MAX; w.sensorDpi = INT_MAX; w.unitDpi = 1; }},
    };
    for (const Case& c : cases) {
        WindowInputs bad = BaseWindow();
        bad.scanWindowOnly = c.scanWindowOnly;
        c.change(bad);
        EXPECT_EQ(MeasurementWindow(bad), std::nullopt) << c.name;
    }
    // These are the conversions by themselves: 600 units * 1200 / 600 = 1200 pixels, and below 300
    // scan pixels * 1200 / 2 / 300 = 600. A zero divisor answers nothing in both.
    EXPECT_EQ(UnitsToSensorPixels(600, 1200, 600, 1), 1200);
    EXPECT_EQ(UnitsToSensorPixels(600, 1200, 600, 0), std::nullopt);
    EXPECT_EQ(ScanPixelsToSensorPixels(300, 1200, 2, 300), 600);
    EXPECT_EQ(ScanPixelsToSensorPixels(300, 1200, 2, 0), std::nullopt);
}

// ---- Work buffer ------------------------------------------------------------------------------------

TEST(CalibrationWorkBuffer, RegionsFollowTheLeadInWhichGrowsWithWholeLineShading)
{
    // 1200-byte lines, D1 2, D2 3, the other pass keeps 7 rows.
    const auto w = ShadingWorkLayout(1200, 2, 3, 7, 16, 0);
    // The layout is optional, so it has to be checked before any offset is read.
    ASSERT_TRUE(w);
    EXPECT_EQ(w->leadIn, 192u);
    // The coefficients start right behind the lead-in. They and the sums take 32 bits for each
    // 16-bit sample, so each of them is two lines long, and the line itself adds a fifth.
    EXPECT_EQ(w->coefficients, 192u);
    EXPECT_EQ(w->sums, 192u + 2400);
    EXPECT_EQ(w->line, 192u + 4800);
    EXPECT_EQ(w->high, 192u + 6000);
    EXPECT_EQ(w->low, 192u + 6000 + 3 * 1200);
    // The rows for dropped values are sized for the hungrier pass: this one needs 2 + 3 = 5, the
    // other 7, so the total is 5 + 7 = 12 lines.
    EXPECT_EQ(w->total, 192u + 12 * 1200);

    // 17 interleaved pixels in front of the line need 204 bytes; the own drop rows decide when more.
    const auto wide = ShadingWorkLayout(1200, 4, 4, 2, 17, 0);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->leadIn, 204u);
    // Now this pass needs more, 4 + 4 = 8 rows against 2, which gives 5 + 8 = 13 lines.
    EXPECT_EQ(wide->total, 204u + 13 * 1200);
    EXPECT_GE(wide->coefficients, 12u * 17);

    // The page image of interleaved colour from the sums on.
    const auto paged = ShadingWorkLayout(1200, 0, 0, 0, 0, 6000);
    ASSERT_TRUE(paged);
    // The sums and the line take only 3600 bytes here, so the page image of 6000 decides the size.
    // It shares the space from the sums on and is not added behind them.
    EXPECT_EQ(paged->total, paged->sums + 6000);

    // Refused are a line of no bytes, an odd byte count that is no whole number of words, a
    // negative drop or pixel count, and a total past the int range. The last uses INT_MAX - 1, an
    // even number, so that only the overflow can refuse it.
    for (auto bad : {ShadingWorkLayout(0, 0, 0, 0, 0, 0), ShadingWorkLayout(1201, 0, 0, 0, 0, 0),
                     ShadingWorkLayout(1200, -1, 0, 0, 0, 0), ShadingWorkLayout(1200, 0, 0, 0, -1, 0),
                     ShadingWorkLayout(INT_MAX - 1, 0, 0, INT_MAX, 0, 0)})
        EXPECT_FALSE(bad);
}

// ---- White shading ------------------------------------------------------------------------------

TEST(CalibrationWhite, GainWordsBringTheMeanToTheTarget)
{
    // The gain word is target * unity / mean, held to 16 bits: 50000 * 0x2000 / 40000 = 0x2800. A
    // ratio of 10 would need 81920 and is held at 0xFFFF. A mean of 0 gets the same highest gain
    // without a division.
    struct Case {
        uint32_t mean, target;
        uint16_t unity, gain;
    };
    for (const Case& c : {Case{40000, 50000, 0x2000, 0x2800}, {5000, 50000, 0x2000, 0xFFFF}, {0, 50000, 0x2000, 0xFFFF},
                          {40000, 50000, 0x4000, 0x5000}, {65535, 0, 0x2000, 0}, {1, 65535, 0x4000, 0xFFFF}})
        EXPECT_EQ(GainWord(c.mean, c.target, c.unity), c.gain) << c.mean << " " << c.target << " " << c.unity;

    // The dark halves stay; every third word of an interleaved line.
    Coeffs words = {0x20000011, 0x20000022, 0x20000033, 0x20000044, 0x20000055, 0x20000066};
    const Coeffs means = {40000, 1, 1, 0, 1, 1};
    // Two entries with a step of 3 touch words 0 and 3 only. The mean of 0 gives word 3 the gain
    // 0xFFFF, while its dark half 0x0044 is kept.
    SetWhiteShading(words.data(), means.data(), 2, 3, 50000, 0x2000);
    EXPECT_EQ(words, (Coeffs{0x28000011, 0x20000022, 0x20000033, 0xFFFF0044, 0x20000055, 0x20000066}));
}

// The start is the index of the first of three neighbouring percentages within nine. The setup
// flag changes which group a given multiTG selects: 2 gives group 0 without it and group 6 with
// it.
TEST(CalibrationWhite, PostGainGroupAndPercentages)
{
    struct Case {
        int multiTG;
        bool setup;
        int start;
    };
    for (const Case& c : {Case{4, false, 3}, {2, false, 0}, {2, true, 6}, {6, false, 0}, {5, false, 6}, {3, true, 0},
                          {1, true, 3}, {0, true, 0}, {-4, true, 0}})
        EXPECT_EQ(PostGainStart(c.multiTG, c.setup), c.start) << c.multiTG << " " << c.setup;

    // Percentages of 0 or below count as not set and become 100, which leaves the target
    // unchanged.
    const int postGain[9] = {120, 0, -5, 90, 80, 70, 1, 2, 3};
    int pct[3];
    PostGainPercents(postGain, 0, false, pct);
    EXPECT_EQ(Levels(pct), (std::vector<int>{120, 100, 100}));
    // The second argument is the multiTG value and not an index: 4 selects start 3, hence 90, 80
    // and 70.
    PostGainPercents(postGain, 4, false, pct);
    EXPECT_EQ(Levels(pct), (std::vector<int>{90, 80, 70}));
}

// A target is pixelGain * remaining / 100, held between 0 and 65535. For example 50000 * 107 / 100
// = 53500, while 60000 * 120 / 100 = 72000 is held at 65535.
TEST(CalibrationWhite, TargetsIn64BitsHeldToSixteenBits)
{
    struct Case {
        int pixelGain[3], remaining[3];
        uint32_t target[3];
    };
    // In the last row INT_MAX * INT_MAX needs the 64-bit product; in 32 bits it would wrap and
    // could pass for a small or a negative target.
    const Case cases[] = {
        {{50000, 50000, 50000}, {100, 107, 100}, {50000, 53500, 50000}},
        {{60000, 40000, 1000}, {120, 100, 99}, {65535, 40000, 990}},
        {{-5, 50000, 50000}, {100, -100, 100}, {0, 0, 50000}},
        {{INT_MAX, INT_MAX, INT_MIN}, {INT_MAX, 100, INT_MAX}, {65535, 65535, 0}},
    };
    for (const Case& c : cases) {
        uint32_t t[3];
        WhiteTargets(c.pixelGain, c.remaining, t);
        EXPECT_EQ(std::vector<uint32_t>(t, t + 3), std::vector<uint32_t>(c.target, c.target + 3));
    }
}

TEST(CalibrationWhite, LineSelForACcdOnlyAndNeverFromAZeroDivisor)
{
    // The result is lineBytes * 2000 / (usbRate * line period), where the line period is lperiod *
    // pixelTime / 1000 and doubles at a TGTIME of 1.
    LineSelInputs ccd;
    ccd.lineBytes = 30000;
    ccd.usbRate = 10;
    ccd.lperiod = 3000;
    ccd.tgtime = 0;
    ccd.pixelTime = 1000;  // line period 3000; 30000 * 2000 / 30000 = 2000, held to 15
    struct Case {
        const char* name;
        void (*change)(LineSelInputs&);
        std::optional<int> linesel;
    };
    // With CISSET a colour line counts a third of its bytes: 20000000 / 12000000 is truncated to
    // 1. The two rows answering 0 also have a UsbRate of 0, so they show that the sensor type and
    // colour-to-gray are decided before the divisors are checked. A period of 1 * 999 / 1000
    // truncates to 0 and counts as a zero divisor.
    const Case cases[] = {
        {"held at 15", [](LineSelInputs&) {}, 15},
        {"computed", [](LineSelInputs& in) { in.usbRate = 4000; }, 5},  // 60000000 / 12000000
        {"computed 20 becomes 15", [](LineSelInputs& in) { in.usbRate = 1000; }, 15},
        {"TGTIME doubles the period", [](LineSelInputs& in) { in.usbRate = 2000; in.tgtime = 1; }, 5},
        {"a third of the bytes with CISSET", [](LineSelInputs& in) { in.usbRate = 4000; in.cisset = true; }, 1},
        {"CISSET on a gray line", [](LineSelInputs& in) { in.usbRate = 4000; in.cisset = true; in.gray = true; }, 5},
        {"contact sensor", [](LineSelInputs& in) { in.ccd = false; in.usbRate = 0; }, 0},
        {"colour to gray", [](LineSelInputs& in) { in.colorToGray = true; in.usbRate = 0; }, 0},
        {"UsbRate 0", [](LineSelInputs& in) { in.usbRate = 0; }, std::nullopt},
        {"PixelTime 0", [](LineSelInputs& in) { in.pixelTime = 0; }, std::nullopt},
        {"line period below 1", [](LineSelInputs& in) { in.lperiod = 1; in.pixelTime = 999; }, std::nullopt},
        {"negative rate", [](LineSelInputs& in) { in.usbRate = -5; }, std::nullopt},
    };
    for (const Case& c : cases) {
        // The change works on a copy, so each row differs from the base in its own fields only.
        LineSelInputs in = ccd;
        c.change(in);
        EXPECT_EQ(WhiteLineSel(in), c.linesel) << c.name;
    }
}

TEST(CalibrationWhite, TravelOfTheWhiteLinesSkipsAZeroStepTime)
{
    // 4 + 1 + 1 + 3000 * (2 + 1) * 16 / 1500 = 102
    WhiteTravel t = WhiteTravelSteps(4, 1, 1, 3000, 2, 16, 1500);
    EXPECT_EQ(t.steps, 102);
    EXPECT_FALSE(t.skipped);
    // With a step time of 0 the line term is left out and reported as skipped; the fixed steps 4 +
    // 1 + 1 remain.
    t = WhiteTravelSteps(4, 1, 1, 3000, 2, 16, 0);
    EXPECT_EQ(t.steps, 6);
    EXPECT_TRUE(t.skipped);
    // The product of the three factors passes even 64 bits, and adding 1 to the second passes an
    // int. The steps must still end at INT_MAX.
    EXPECT_EQ(WhiteTravelSteps(0, 0, 0, INT_MAX, INT_MAX, INT_MAX, 1).steps, INT_MAX);
}

// ---- Duplex split ---------------------------------------------------------------------------------

TEST(CalibrationDuplex, SplitOfGrayAndColourLines)
{
    // The rear side is the first half of the raw line in reading order; the front side is the
    // second half mirrored.
    Words front(4, 0), rear(4, 0);
    const Words gray = {1, 2, 3, 4, 5, 6, 7, 8};
    // The size is that of one side in bytes, 4 words here, so the raw line must hold twice as
    // much.
    ASSERT_TRUE(DuplexShadingProcess(gray.data(), front.data(), rear.data(), 8, 16, 4));
    EXPECT_EQ(front, (Words{8, 7, 6, 5}));
    EXPECT_EQ(rear, (Words{1, 2, 3, 4}));

    Words cf(6, 0), cr(6, 0);
    const Words colour = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(DuplexShadingProcess(colour.data(), cf.data(), cr.data(), 12, 48, 2));
    // The raw pixels are (1, 2, 3), (4, 5, 6), (7, 8, 9) and (10, 11, 12). The middle channel
    // comes from the other half: the first rear pixel takes 1 and 3 from pixel 0 but 8 from pixel
    // 2, and the first front pixel takes 10 and 12 from pixel 3 but 5 from pixel 1.
    EXPECT_EQ(cf, (Words{10, 5, 12, 7, 2, 9}));
    EXPECT_EQ(cr, (Words{1, 8, 3, 4, 11, 6}));
    // A depth of 24 gives the same split as 48, since the samples are words in either case.
    ASSERT_TRUE(DuplexShadingProcess(colour.data(), cf.data(), cr.data(), 12, 24, 2));
    EXPECT_EQ(cf, (Words{10, 5, 12, 7, 2, 9}));

    // Pixels that do not fit a half: nothing written.
    Words untouched(8, 0xEEEE);
    // Three colour pixels need 18 bytes and a side has 12. The calls below ask for five gray
    // pixels where four fit, give a side an odd number of bytes, and pass a negative count.
    EXPECT_FALSE(DuplexShadingProcess(colour.data(), untouched.data(), untouched.data() + 4, 12, 48, 3));
    EXPECT_FALSE(DuplexShadingProcess(gray.data(), untouched.data(), untouched.data() + 4, 8, 16, 5));
    EXPECT_FALSE(DuplexShadingProcess(gray.data(), untouched.data(), untouched.data() + 4, 7, 16, 3));
    EXPECT_FALSE(DuplexShadingProcess(gray.data(), untouched.data(), untouched.data() + 4, 8, 16, -1));
    EXPECT_EQ(untouched, Words(8, 0xEEEE));
    // Fewer pixels than a half holds: only those are written.
    Words part(4, 0xEEEE), partRear(4, 0xEEEE);
    // The front is mirrored over the pixels asked for and not over the whole half: words 5 and 6
    // become 6 and 5. The second half still begins at word 4, as set by the side's size.
    ASSERT_TRUE(DuplexShadingProcess(gray.data(), part.data(), partRear.data(), 8, 8, 2));
    EXPECT_EQ(part, (Words{6, 5, 0xEEEE, 0xEEEE}));
    EXPECT_EQ(partRear, (Words{1, 2, 0xEEEE, 0xEEEE}));
}

// ---- The CScan members ------------------------------------------------------------------------------

TEST(CalibrationMembers, UnityFloorAndSmoothingFollowTheRegisterImageAndSettings)
{
    ScanOnScanner bench(0x400);
    ASSERT_TRUE(bench.opened);
    TestScan& scan = bench.object;
    // The fourth value is the smoothing threshold. At 0 it keeps smoothing off, so the loop below
    // sees the floor and the unity value alone.
    scan.Setting(PropRow::PixelDarkFilter, {8, 2, 2, 0, 0, 0});
    scan.Setting(PropRow::EvenOdd, {0});
    // The test edits the register image directly between calls, so the members must read the bits
    // anew each time.
    uint8_t* image = scan.Image();

    for (bool gain4 : {false, true}) {
        for (bool cis : {false, true}) {
            // Only the one bit is changed and its neighbours keep their values: bit 3 of register
            // 0x06 selects unity 0x4000 or 0x2000, and bit 7 of register 0x01 makes the sensor a
            // contact sensor.
            image[0x06] = static_cast<uint8_t>(gain4 ? image[0x06] | 0x08 : image[0x06] & ~0x08);
            image[0x01] = static_cast<uint8_t>(cis ? image[0x01] | 0x80 : image[0x01] & ~0x80);
            ASSERT_EQ(scan.IsCis(), cis);
            unsigned int means[4] = {0, 5, 3, 0xFFFF};
            unsigned int words[4] = {};
            scan.SetDarkShading(words, means, 4, 1);
            const uint32_t unity = gain4 ? 0x4000 : 0x2000;
            // Only a contact sensor has the floor of 3 taken off; the unity bit has no influence
            // on the dark halves.
            const Coeffs expected = cis ? Coeffs{0, 2, 0, 0xFFFC} : Coeffs{0, 5, 3, 0xFFFF};
            EXPECT_EQ(Darks(Coeffs(words, words + 4)), expected) << gain4 << cis;
            EXPECT_EQ(words[0] >> 16, unity);
            EXPECT_EQ(scan.ShadingUnity(), unity);

            unsigned int white[2] = {0x11, 0x22};
            unsigned int whiteMeans[2] = {40000, 0};
            scan.SetWhiteShading(white, whiteMeans, 2, 1, 50000);
            // The white pass uses the same unity as the dark pass, so 50000 / 40000 gives 0x5000
            // or 0x2800. The dark half 0x11 must come through unchanged.
            EXPECT_EQ(white[0], ((gain4 ? 0x5000u : 0x2800u) << 16) | 0x11);
            EXPECT_EQ(white[1], 0xFFFF0022u);
        }
    }

    // PixelDarkFilter value 3 switches smoothing on, value 5 0 means a window of 100.
    image[0x01] = static_cast<uint8_t>(image[0x01] & ~0x80);
    scan.Setting(PropRow::PixelDarkFilter, {8, 2, 2, 20, 0, 3});
    scan.m_imgScan.nXDpi = scan.SensorDpi() / 2;  // not the sensor's resolution: all entries together
    unsigned int means[5] = {100, 100, 130, 100, 100};
    unsigned int words[5] = {};
    scan.SetDarkShading(words, means, 5, 1);
    // The third mean is (130 + 100 + 100) / 3 = 110, exactly the threshold of 20 away, so 130
    // stays. The contact-sensor bit was cleared first, as the floor of 100 would otherwise be
    // taken off every entry.
    EXPECT_EQ(Darks(Coeffs(words, words + 5)), (Coeffs{110, 110, 130, 100, 100}));
}

TEST(CalibrationMembers, DuplexSplitOnBytesAtAnyAddress)
{
    // The clock is declared before the scan object, so it is in place when that is built and is
    // still there when it is destroyed.
    platform::ScopedVirtualClock clock;
    TestScan scan;
    // One extra byte in front of each buffer puts the words at an odd address, where they cannot
    // be reached through a plain word pointer.
    std::vector<unsigned char> raw(1 + 16), front(1 + 8, 0xEE), rear(1 + 8, 0xEE);
    const Words gray = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(raw.data() + 1, gray.data(), 16);
    ASSERT_TRUE(scan.DuplexShadingProcess(raw.data() + 1, front.data() + 1, rear.data() + 1, 8, 16, 4));
    // The results are copied out bytewise for the same reason, and only then compared as words.
    Words f(4), r(4);
    std::memcpy(f.data(), front.data() + 1, 8);
    std::memcpy(r.data(), rear.data() + 1, 8);
    EXPECT_EQ(f, (Words{8, 7, 6, 5}));
    EXPECT_EQ(r, (Words{1, 2, 3, 4}));
    // The byte just before the front side shows that nothing was written ahead of the given
    // address.
    EXPECT_EQ(front[0], 0xEE);
    EXPECT_FALSE(scan.DuplexShadingProcess(raw.data() + 1, front.data() + 1, rear.data() + 1, 8, 16, 5));
}

}  // namespace
