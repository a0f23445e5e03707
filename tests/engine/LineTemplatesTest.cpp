// Line assembly templates on hand-made rings: where each output sample comes from for gray,
// staggered gray, colour (pixel-interleaved and line-rate, either channel order) and staggered
// colour lines of 8- and 16-bit samples, blending of rows that lie between lines, the pointers'
// one-line advance and wrap; and the in-place line operations (mirror, averaging, 1-bit packing).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/LineTemplates.h"

namespace {

// A ring of `lines` lines of `lineBytes` bytes whose sample at (line, index) has a value telling
// both apart: 8-bit samples line x 40 + index (mod 256), 16-bit samples line x 1000 + index + 300
// (so that both bytes matter).
struct HandRing {
    int bps;        // bytes a sample
    int lines;
    int lineBytes;
    std::vector<uint8_t> bytes;

    HandRing(int bytesPerSample, int lineCount, int bytesPerLine)
        : bps(bytesPerSample), lines(lineCount), lineBytes(bytesPerLine),
          bytes(static_cast<size_t>(lineCount) * static_cast<size_t>(bytesPerLine))
    {
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < lineBytes / bps; ++i)
                Put(l, i, Value(l, i));
    }
    int Value(int line, int index) const
    {
        return bps == 1 ? (line * 40 + index) & 0xFF : line * 1000 + index + 300;
    }
    void Put(int line, int index, int v)
    {
        uint8_t* p = &bytes[static_cast<size_t>(line) * lineBytes + static_cast<size_t>(index) * bps];
        if (bps == 1)
            *p = static_cast<uint8_t>(v);
        else
            line_assembly::Store<uint16_t>(p, static_cast<uint16_t>(v));
    }
    int At(int line, int index) const { return Value(((line % lines) + lines) % lines, index); }
    uint8_t* Start() { return bytes.data(); }
    uint8_t* End() { return bytes.data() + bytes.size(); }
    // A pointer to sample index of line.
    uint8_t* Ptr(int line, int index) { return Start() + static_cast<ptrdiff_t>(line) * lineBytes + index * bps; }
    int LineLength() const { return lineBytes / bps; }
};

std::vector<int> Samples(const std::vector<uint8_t>& line, int bps, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(bps == 1 ? line[static_cast<size_t>(i)] : line_assembly::Load<uint16_t>(&line[2 * static_cast<size_t>(i)]));
    return out;
}

// A row of the ring: the line it starts on and its sample offset in a line.
struct Row {
    int line;
    int offset;
};

// ---- Gray ----------------------------------------------------------------------------------------

TEST(LineTemplates, GrayLinesTakeEveryStepthSampleAndMoveOneRingLine)
{
    struct Case {
        int bps, step, len, lineSamples, lines, startLine;
    };
    // Plain lines, a line with surplus pixels (len below the line), a padded line, a stride of 2.
    for (const Case& c : {Case{1, 1, 10, 10, 4, 0}, Case{2, 1, 10, 10, 4, 2}, Case{1, 1, 7, 10, 3, 1},
                          Case{2, 1, 6, 9, 5, 4}, Case{1, 2, 5, 12, 4, 0}, Case{2, 2, 5, 12, 4, 3}}) {
        SCOPED_TRACE(testing::Message() << "bps " << c.bps << " step " << c.step << " len " << c.len);
        HandRing ring(c.bps, c.lines, c.lineSamples * c.bps);
        uint8_t* ptr[1] = {ring.Ptr(c.startLine, 0)};
        for (int n = 0; n < 2 * c.lines + 1; ++n) {
            std::vector<uint8_t> dst(static_cast<size_t>(c.len) * c.bps + 4, 0xEE);
            if (c.bps == 1)
                GetGrayLine<unsigned char*>(dst.data(), ptr, ring.Start(), ring.End(), c.len, c.step, c.lineSamples);
            else
                GetGrayLine<unsigned short*>(dst.data(), ptr, ring.Start(), ring.End(), c.len, c.step, c.lineSamples);
            std::vector<int> expected;
            for (int k = 0; k < c.len; ++k)
                expected.push_back(ring.At(c.startLine + n, k * c.step));
            EXPECT_EQ(Samples(dst, c.bps, c.len), expected) << "line " << n;
            EXPECT_EQ(dst[static_cast<size_t>(c.len) * c.bps], 0xEE) << "written past the line";
        }
        EXPECT_EQ(ptr[0], ring.Ptr((c.startLine + 2 * c.lines + 1) % c.lines, 0));
    }
}

TEST(LineTemplates, PackedLinesAdvanceExactlyOneChipLine)
{
    // A 1-bit chip line of 6 bytes whose window has surplus pixels: the bytes are copied whole and
    // the pointer moves on by the line's bytes alone, never by the surplus as well.
    HandRing ring(1, 3, 6);
    uint8_t* ptr[1] = {ring.Ptr(0, 0)};
    for (int n = 0; n < 7; ++n) {
        std::vector<uint8_t> dst(6);
        GetGrayLine<unsigned char*>(dst.data(), ptr, ring.Start(), ring.End(), 6, 1, 6);
        EXPECT_EQ(dst[0], ring.At(n, 0)) << n;
        EXPECT_EQ(dst[5], ring.At(n, 5)) << n;
    }
    EXPECT_EQ(ptr[0], ring.Ptr(1, 0));
}

// ---- Colour --------------------------------------------------------------------------------------

struct ColourCase {
    std::string name;
    int bps;          // 1 or 2
    bool lineRate;    // planes of each channel one after another
    bool swapped;     // pointers in blue, green, red order of the rows
    int pixels;       // of the chip line
    int len;          // assembled
    int padSamples;   // after the pixels (line alignment)
    int rowLines[3];  // line of the red, green, blue row for the first output line
};

TEST(LineTemplates, ColourLinesGatherEachChannelFromItsRow)
{
    const std::vector<ColourCase> cases = {
        {"24-bit pixel rate", 1, false, false, 21, 21, 0, {0, 2, 4}},
        {"48-bit pixel rate", 2, false, false, 21, 21, 0, {0, 2, 4}},
        {"24-bit PixelBGR", 1, false, true, 21, 21, 0, {0, 2, 4}},
        {"48-bit PixelBGR", 2, false, true, 9, 9, 0, {0, 2, 4}},
        {"24-bit surplus and padding", 1, false, false, 19, 17, 3, {4, 2, 0}},
        {"48-bit padding", 2, false, false, 17, 17, 1, {1, 1, 1}},
        {"24-bit line rate", 1, true, false, 20, 20, 0, {0, 1, 2}},
        {"48-bit line rate PixelBGR", 2, true, true, 20, 18, 0, {2, 1, 0}},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int lineSamples = 3 * c.pixels + c.padSamples;
        const int lines = 7;
        HandRing ring(c.bps, lines, lineSamples * c.bps);
        const int step = c.lineRate ? 1 : 3;
        // Channel c of the chip line: sample c of each pixel, or plane c.
        auto channelOffset = [&](int ch) { return c.lineRate ? ch * c.pixels : ch; };
        // The pointers in output order; with the channel order swapped the first pointer reads
        // the row and place of the third channel and the other way round.
        int order[3] = {0, 1, 2};
        if (c.swapped)
            std::swap(order[0], order[2]);
        uint8_t* ptr[3];
        for (int ch = 0; ch < 3; ++ch)
            ptr[ch] = ring.Ptr(c.rowLines[order[ch]], channelOffset(order[ch]));
        for (int n = 0; n < lines + 2; ++n) {
            std::vector<uint8_t> dst(static_cast<size_t>(c.len) * 3 * c.bps + 2, 0xEE);
            if (c.bps == 1)
                GetColorLine<unsigned char*>(dst.data(), ptr, ring.Start(), ring.End(), c.len, step, lineSamples, nullptr, 0);
            else
                GetColorLine<unsigned short*>(dst.data(), ptr, ring.Start(), ring.End(), c.len, step, lineSamples, nullptr, 0);
            std::vector<int> expected;
            for (int k = 0; k < c.len; ++k)
                for (int ch = 0; ch < 3; ++ch)
                    expected.push_back(ring.At(c.rowLines[order[ch]] + n, channelOffset(order[ch]) + k * step));
            ASSERT_EQ(Samples(dst, c.bps, 3 * c.len), expected) << "line " << n;
            EXPECT_EQ(dst[static_cast<size_t>(c.len) * 3 * c.bps], 0xEE) << "written past the line";
        }
    }
}

TEST(LineTemplates, ColourRowsBetweenLinesBlendWithTheLineBefore)
{
    // Weight 3 of 4 on the current line: current 200, line before 100 give (600 + 100) / 4 = 175.
    HandRing ring(1, 4, 3);
    for (int ch = 0; ch < 3; ++ch) {
        ring.Put(1, ch, 100);
        ring.Put(2, ch, 200);
    }
    uint8_t* ptr[3] = {ring.Ptr(2, 0), ring.Ptr(2, 1), ring.Ptr(2, 2)};
    const int frac[3] = {3, 4, 0};  // blended, whole line, all from the line before
    std::vector<uint8_t> dst(3);
    GetColorLine<unsigned char*>(dst.data(), ptr, ring.Start(), ring.End(), 1, 3, 3, frac, 4);
    EXPECT_EQ(Samples(dst, 1, 3), (std::vector<int>{175, 200, 100}));

    // The line before the ring's first line is its last.
    HandRing wrap(1, 3, 3);
    wrap.Put(2, 0, 10);
    wrap.Put(0, 0, 30);
    uint8_t* first[3] = {wrap.Ptr(0, 0), wrap.Ptr(0, 1), wrap.Ptr(0, 2)};
    const int half[3] = {1, 2, 2};
    GetColorLine<unsigned char*>(dst.data(), first, wrap.Start(), wrap.End(), 1, 3, 3, half, 2);
    EXPECT_EQ(dst[0], 20);
}

TEST(LineTemplates, SixteenBitBlendsNeverOverflow)
{
    // Full-scale samples with a divisor whose products pass 32 bits: the blend stays full scale.
    for (int div : {4800, 40000, 65535}) {
        HandRing ring(2, 2, 6);
        for (int l = 0; l < 2; ++l)
            for (int ch = 0; ch < 3; ++ch)
                ring.Put(l, ch, 65535);
        uint8_t* ptr[3] = {ring.Ptr(1, 0), ring.Ptr(1, 1), ring.Ptr(1, 2)};
        const int frac[3] = {div / 3, div - 1, 1};
        std::vector<uint8_t> dst(6);
        GetColorLine<unsigned short*>(dst.data(), ptr, ring.Start(), ring.End(), 1, 3, 3, frac, div);
        EXPECT_EQ(Samples(dst, 2, 3), (std::vector<int>{65535, 65535, 65535})) << div;
    }
}

// ---- Staggered sensors ---------------------------------------------------------------------------

TEST(LineTemplates, StaggeredGrayTakesEvenAndOddPixelsFromTwoRows)
{
    // An 8- and a 16-bit sensor whose odd pixels lie 4 lines below the even ones, with even and odd
    // line lengths and a window with surplus pixels.
    struct Case {
        int bps, pixels, len;
    };
    for (const Case& c : {Case{1, 10, 10}, Case{1, 9, 9}, Case{2, 9, 9}, Case{2, 10, 7}}) {
        SCOPED_TRACE(testing::Message() << "bps " << c.bps << " pixels " << c.pixels << " len " << c.len);
        const int lines = 9;
        HandRing ring(c.bps, lines, c.pixels * c.bps);
        uint8_t* ptr[2] = {ring.Ptr(0, 0), ring.Ptr(4, 1)};
        for (int n = 0; n < lines + 3; ++n) {
            std::vector<uint8_t> dst(static_cast<size_t>(c.len) * c.bps);
            if (c.bps == 1)
                GetStaggeredGrayLine<unsigned char*>(dst.data(), ptr, ring.Start(), ring.End(), c.len, 2, c.pixels, nullptr, 0);
            else
                GetStaggeredGrayLine<unsigned short*>(dst.data(), ptr, ring.Start(), ring.End(), c.len, 2, c.pixels, nullptr, 0);
            std::vector<int> expected;
            for (int k = 0; k < c.len; ++k)
                expected.push_back(ring.At(n + (k % 2 ? 4 : 0), k));
            ASSERT_EQ(Samples(dst, c.bps, c.len), expected) << "line " << n;
        }
        EXPECT_EQ(ptr[0], ring.Ptr((lines + 3) % lines, 0));
        EXPECT_EQ(ptr[1], ring.Ptr((4 + lines + 3) % lines, 1));
    }
}

TEST(LineTemplates, StaggeredColourTakesEvenAndOddPixelsFromSixRows)
{
    for (int bps : {1, 2}) {
        for (int pixels : {8, 7}) {
            SCOPED_TRACE(testing::Message() << "bps " << bps << " pixels " << pixels);
            const int lines = 12;
            HandRing ring(bps, lines, 3 * pixels * bps);
            // Colour rows 2 lines apart, odd pixels 3 lines below; the odd pixels' samples start one
            // pixel in.
            const int rowLine[6] = {0, 2, 4, 3, 5, 7};
            uint8_t* ptr[6];
            for (int i = 0; i < 6; ++i)
                ptr[i] = ring.Ptr(rowLine[i], i % 3 + (i >= 3 ? 3 : 0));
            for (int n = 0; n < lines + 1; ++n) {
                std::vector<uint8_t> dst(static_cast<size_t>(pixels) * 3 * bps);
                if (bps == 1)
                    GetStaggeredColorLine<unsigned char*>(dst.data(), ptr, ring.Start(), ring.End(), pixels, 6, 3 * pixels, nullptr, 0);
                else
                    GetStaggeredColorLine<unsigned short*>(dst.data(), ptr, ring.Start(), ring.End(), pixels, 6, 3 * pixels, nullptr, 0);
                std::vector<int> expected;
                for (int k = 0; k < pixels; ++k)
                    for (int ch = 0; ch < 3; ++ch)
                        expected.push_back(ring.At(n + rowLine[ch + (k % 2 ? 3 : 0)], 3 * k + ch));
                ASSERT_EQ(Samples(dst, bps, 3 * pixels), expected) << "line " << n;
            }
        }
    }
}

TEST(LineTemplates, StaggeredRowsBlendWithTheRingLineJustBefore)
{
    // A staggered gray line of 4 pixels (step 2, line length 4) blends each row with the same
    // place one ring line back, not with the line two back.
    HandRing ring(1, 5, 4);
    ring.Put(4, 0, 100);  // two lines before line 1, wrapped
    ring.Put(1, 0, 200);
    ring.Put(0, 0, 0);    // the line just before
    ring.Put(1, 1, 90);
    uint8_t* ptr[2] = {ring.Ptr(1, 0), ring.Ptr(1, 1)};
    const int frac[2] = {3, 4};
    std::vector<uint8_t> dst(4);
    GetStaggeredGrayLine<unsigned char*>(dst.data(), ptr, ring.Start(), ring.End(), 4, 2, 4, frac, 4);
    EXPECT_EQ(dst[0], 150);  // (200 x 3 + 0 x 1) / 4
    EXPECT_EQ(dst[1], 90);
}

// ---- Mirror, averaging, 1 bit --------------------------------------------------------------------

TEST(LineTemplates, MirrorReversesWholePixels)
{
    std::vector<uint8_t> gray = {1, 2, 3, 4, 5};
    gMirrorImage<unsigned char*, unsigned char>(gray.data(), 0, 1, 5);
    EXPECT_EQ(gray, (std::vector<uint8_t>{5, 4, 3, 2, 1}));

    std::vector<uint8_t> colour = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    gMirrorImage<unsigned char*, unsigned char>(colour.data(), 0, 3, 4);
    EXPECT_EQ(colour, (std::vector<uint8_t>{10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3}));

    std::vector<uint16_t> wide = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0xFFFF};
    gMirrorImage<unsigned short*, unsigned short>(reinterpret_cast<unsigned char*>(wide.data()), 0, 3, 2);
    EXPECT_EQ(wide, (std::vector<uint16_t>{0x0708, 0x090A, 0x0B0C, 0x0102, 0x0304, 0x0506, 0xFFFF}));

    std::vector<uint16_t> wideGray = {1, 2, 3, 0xABCD};
    gMirrorImage<unsigned short*, unsigned short>(reinterpret_cast<unsigned char*>(wideGray.data()), 0, 1, 3);
    EXPECT_EQ(wideGray, (std::vector<uint16_t>{3, 2, 1, 0xABCD}));
}

TEST(LineTemplates, AveragingUsesEachNeighbourBeforeItChanges)
{
    std::vector<uint8_t> gray = {10, 20, 40, 80, 200};
    line_assembly::AveragePixels<uint8_t>(gray.data(), 1, 4);
    // Over 4 pixels: the fourth has no neighbour within them and stays; the fifth is not touched.
    EXPECT_EQ(gray, (std::vector<uint8_t>{15, 30, 60, 80, 200}));

    std::vector<uint8_t> colour = {10, 100, 255, 20, 0, 255, 9, 9, 9};
    line_assembly::AveragePixels<uint8_t>(colour.data(), 3, 2);
    EXPECT_EQ(colour, (std::vector<uint8_t>{15, 50, 255, 20, 0, 255, 9, 9, 9}));

    std::vector<uint16_t> wide = {65535, 65533, 1};
    line_assembly::AveragePixels<uint16_t>(reinterpret_cast<uint8_t*>(wide.data()), 1, 3);
    EXPECT_EQ(wide, (std::vector<uint16_t>{65534, 32767, 1}));

    // With a limit only neighbours at most that far apart are averaged.
    std::vector<uint8_t> edges = {10, 14, 30, 31, 0};
    line_assembly::AveragePixels<uint8_t>(edges.data(), 1, 5, 4);
    EXPECT_EQ(edges, (std::vector<uint8_t>{12, 14, 30, 31, 0}));
}

TEST(LineTemplates, GrayToBwPacksMostSignificantFirstWithinTheOutput)
{
    const std::vector<uint8_t> src = {0, 255, 127, 128, 200, 0, 129, 1, 0};
    struct Case {
        int pixels, dstBytes;
        std::vector<uint8_t> expected;
    };
    // Threshold 128: below it black (bit cleared).
    for (const Case& c : {Case{9, 1, {0x5A, 0xEE}}, Case{9, 2, {0x5A, 0x7F}}, Case{3, 2, {0x5F, 0xEE}},
                          Case{0, 2, {0xEE, 0xEE}}, Case{9, 0, {0xEE, 0xEE}}}) {
        std::vector<uint8_t> dst(2, 0xEE);
        line_assembly::PackGrayToBw(src.data(), dst.data(), c.pixels, c.dstBytes, 128);
        EXPECT_EQ(dst, c.expected) << c.pixels << " pixels into " << c.dstBytes;
    }
    // The threshold compares unsigned: 0xFF is not below 0x80.
    std::vector<uint8_t> dst(1);
    const uint8_t bright[2] = {0xFF, 0x7F};
    line_assembly::PackGrayToBw(bright, dst.data(), 2, 1, 0x80);
    EXPECT_EQ(dst[0], 0xBF);
}

}  // namespace

// A raw duplex colour line, p = 2: first half (R, G, B) 1, 2, 3 | 4, 5, 6, second half 7, 8, 9 |
// 10, 11, 12. The greens at the same place of the halves change places; nothing past the pixels
// given, or past a half, moves.
TEST(LineTemplates, DuplexGreensGoBackToTheirOwnHalves)
{
    std::vector<uint8_t> line = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    line_assembly::UncrossDuplexGreens(line.data(), 6, 1, 2);
    EXPECT_EQ(line, (std::vector<uint8_t>{1, 8, 3, 4, 11, 6, 7, 2, 9, 10, 5, 12}));

    std::vector<uint8_t> one = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    line_assembly::UncrossDuplexGreens(one.data(), 6, 1, 1);
    EXPECT_EQ(one, (std::vector<uint8_t>{1, 8, 3, 4, 5, 6, 7, 2, 9, 10, 11, 12}));
    std::vector<uint8_t> capped = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    line_assembly::UncrossDuplexGreens(capped.data(), 6, 1, 5);  // a half holds two pixels
    EXPECT_EQ(capped, line);

    // 16-bit samples move whole.
    std::vector<uint16_t> wide = {1, 0x0102, 3, 4, 0x0506, 6};
    line_assembly::UncrossDuplexGreens(reinterpret_cast<uint8_t*>(wide.data()), 6, 2, 1);
    EXPECT_EQ(wide, (std::vector<uint16_t>{1, 0x0506, 3, 4, 0x0102, 6}));
}
