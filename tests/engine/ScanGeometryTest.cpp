// The arithmetic of a scan's set-up by tables of cases, without a device: the chip's x
// resolution, 1-bit thresholds, line padding, gray channel, duplex gap, the GL846's image-memory
// banks, and the geometry of the line ring.
#include "engine/ScanGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace scan_params;

// ---- x resolution ---------------------------------------------------------------------------

TEST(ScanParamsMath, XResolutionSearch)
{
    struct Case {
        int base, xDpi, x, pixels;
        int chipDpi, chipX, chipPixels;
    };
    const Case cases[] = {
        // 4800 / 4 = 1200 reaches 1000, 4800 / 5 = 960 does not; the pixels are taken upward.
        {4800, 1000, 100, 850, 1200, 120, 1020},
        {4800, 700, 0, 700, 800, 0, 800},
        {3600, 400, 0, 400, 450, 0, 450},
        // 3500 is no multiple of 8, 6; it is of 5.
        {3500, 400, 10, 400, 700, 17, 700},
        {4800, 4800, 33, 100, 4800, 33, 100},  // divisor 1 ends both searches
        {4800, 9600, 0, 10, 4800, 0, 5},       // above the base: the base
        {4800, 50, 0, 50, 320, 0, 320},        // the largest divisor at most
        {7, 3, 0, 3, 7, 0, 7},                 // a prime base falls to divisor 1
    };
    for (const Case& c : cases) {
        const XReduction r = ReduceX(c.base, c.xDpi, c.x, c.pixels);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.xDpi, c.chipDpi) << c.base << " " << c.xDpi;
        EXPECT_EQ(r.x, c.chipX) << c.base << " " << c.xDpi;
        EXPECT_EQ(r.pixels, c.chipPixels) << c.base << " " << c.xDpi;
    }
    // A product beyond 32 bits.
    EXPECT_EQ(ReduceX(4800, 1000, 0, 1000000000).pixels, 1200000000);
}

TEST(ScanParamsMath, XResolutionWithoutABaseOrRequestIsRefused)
{
    EXPECT_FALSE(ReduceX(0, 600, 0, 100).ok);
    EXPECT_FALSE(ReduceX(4800, 0, 0, 100).ok);
    EXPECT_FALSE(ReduceX(-4800, 600, 0, 100).ok);
}

// ---- 1-bit scans ----------------------------------------------------------------------------

TEST(ScanParamsMath, OneBitThreshold)
{
    struct Case {
        int bwhi, bwlow, u, threshold;
    };
    const Case cases[] = {
        {200, 100, 128, 150}, {200, 100, 64, 75},  {200, 100, 192, 202}, {200, 100, 0, 0},
        {200, 100, 255, 254}, {200, 100, 127, 148},
        // Thresholds outside a byte are taken at its ends.
        {200, 100, 1000, 254}, {200, 100, -40, 0}, {200, 100, 256, 254},
        {255, 255, 255, 255},  {0, 0, 255, 0 + 255 * 127 / 128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BwThreshold(c.bwhi, c.bwlow, c.u), c.threshold) << c.bwhi << " " << c.bwlow << " " << c.u;
}

TEST(ScanParamsMath, ChipLevelsCentreOnTheThresholdWithinAByte)
{
    EXPECT_EQ(CentreLevels(150, 200, 100), (LineArtLevels{200, 100}));
    EXPECT_EQ(CentreLevels(202, 200, 100), (LineArtLevels{252, 152}));
    EXPECT_EQ(CentreLevels(230, 200, 100), (LineArtLevels{255, 180}));
    EXPECT_EQ(CentreLevels(20, 200, 100), (LineArtLevels{70, 0}));
}

// ---- Line width, CCDLMT, gray channel, duplex gap -------------------------------------------

TEST(ScanParamsMath, LinesOfTheGL843RangeAreEvenAndAtLeast512Pixels)
{
    EXPECT_EQ(PadLine(301), (Padding{512, 210}));
    EXPECT_EQ(PadLine(600), (Padding{600, 0}));
    EXPECT_EQ(PadLine(601), (Padding{602, 0}));
    EXPECT_EQ(PadLine(511), (Padding{512, 0}));
    EXPECT_EQ(PadLine(510), (Padding{512, 2}));
    EXPECT_EQ(PadLine(0), (Padding{512, 512}));
}

TEST(ScanParamsMath, CcdLimit)
{
    EXPECT_EQ(CcdLimit(0, false, 6), 5);
    EXPECT_EQ(CcdLimit(0, true, 6), 2);
    EXPECT_EQ(CcdLimit(0, false, 2), 2);
    EXPECT_EQ(CcdLimit(2, false, 6), 1);
    EXPECT_EQ(CcdLimit(1, true, 6), 1);
    EXPECT_EQ(CcdLimit(3, false, 4), 0);
}

TEST(ScanParamsMath, GrayChannel)
{
    struct Case {
        int mode, channel;
        bool cis;
        int trueGray, xDpi, bits, current, filter;
    };
    const Case cases[] = {
        {2, 1, false, 1, 400, 8, 3, 3},    // a colour request changes nothing
        {1, 0, false, 1, 400, 8, 0, 1},    // automatic: red between 300 and 600 dpi
        {1, 0, false, 1, 300, 8, 0, 2},    // green at 300 dpi and below
        {1, 0, false, 1, 700, 8, 0, 2},    // green above 600 dpi
        {1, 0, false, 0, 400, 8, 0, 2},    // green without true gray
        {1, 0, false, 1, 400, 24, 3, 3},   // a colour depth keeps the channel
        {1, 0, true, 1, 400, 8, 0, 2},     // a contact sensor: green
        {1, 0, true, 1, 400, 24, 3, 2},
        {0, 3, false, 1, 400, 8, 0, 3},    // a channel asked for
        {1, 1, true, 0, 1200, 16, 2, 1},
        {1, 4, false, 1, 400, 8, 2, 2},    // an unknown channel keeps it
        {1, -1, true, 1, 400, 8, 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrayFilter(c.mode, c.channel, c.cis, c.trueGray, c.xDpi, c.bits, c.current), c.filter)
            << "mode " << c.mode << " channel " << c.channel << " cis " << c.cis << " dpi " << c.xDpi
            << " bits " << c.bits;
}

TEST(ScanParamsMath, DuplexGap)
{
    DuplexGapInput old;
    old.yDpi = 300;
    EXPECT_EQ(DuplexGap(old), 45);
    old.adfGap = 25;  // (25 x 300 / 2) / 100 x 3 = 3750 / 100 x 3
    EXPECT_EQ(DuplexGap(old), 111);
    old.source = 8;
    old.sheetfedGap = 10;  // (10 x 300 / 2) / 100 x 3
    EXPECT_EQ(DuplexGap(old), 45);

    DuplexGapInput gl846;
    gl846.gl846 = true;
    gl846.motorDpi = 1200;
    gl846.stepsel = 1;
    EXPECT_EQ(DuplexGap(gl846), 720);
    gl846.adfGap = 25;  // ((25 x 1200 x 2) / 100 x 3) / 2
    EXPECT_EQ(DuplexGap(gl846), 900);
    gl846.manual = true;
    gl846.cisGap = 7;
    EXPECT_EQ(DuplexGap(gl846), 252);
}

// ---- Image memory banks ---------------------------------------------------------------------

BankInput Banks(int bits, bool color)
{
    BankInput in;
    in.dpi = 600;
    in.width = 8.5;
    in.bits = bits;
    in.color = color;
    in.filter = color ? 0 : 2;
    in.dramsel = 3;
    return in;
}

std::vector<uint16_t> Words(const BankPlan& p) { return {p.words, p.words + 12}; }

TEST(ScanParamsMath, BankPlanOfAGrayAndAColourScan)
{
    const BankPlan gray = PlanBanks(Banks(8, false));
    ASSERT_TRUE(gray.ok);
    EXPECT_EQ(gray.lineBlocks, 8);
    EXPECT_EQ(gray.total, 32);
    ASSERT_EQ(gray.banks, 3);
    EXPECT_EQ(gray.bank[0], 10);
    EXPECT_EQ(gray.bank[1], 18);
    EXPECT_EQ(gray.bank[2], 26);
    EXPECT_EQ(gray.addr[0], 0x10000000u + 10 * 0x2000u);
    EXPECT_EQ(gray.addr[1], 0x10000000u + 18 * 0x2000u);
    EXPECT_EQ(gray.addr[2], 0x10000000u + 26 * 0x2000u);
    EXPECT_EQ(gray.bankSize, 4060);
    EXPECT_EQ(Words(gray),
              (std::vector<uint16_t>{72, 4131, 4132, 8191, 72, 4131, 4132, 8191, 72, 4131, 4132, 8191}));

    const BankPlan colour = PlanBanks(Banks(24, true));
    ASSERT_TRUE(colour.ok);
    EXPECT_EQ(colour.bankSize, 1353);
    EXPECT_EQ(Words(colour), (std::vector<uint16_t>{72, 1424, 1425, 2777, 2778, 4130, 4131, 5483, 5484,
                                                    6836, 6837, 8189}));
    // 48-bit lines share the colour plan.
    EXPECT_EQ(Words(PlanBanks(Banks(48, true))), Words(colour));
}

TEST(ScanParamsMath, BankPlanWritesBankNumbersThenLimitsThenTheChannel)
{
    const BankPlan p = PlanBanks(Banks(8, false));
    std::vector<RegWrite> want = {{0xD0, 10}, {0xD1, 10}, {0xD2, 10}};
    const uint16_t w[4] = {72, 4131, 4132, 8191};
    for (int i = 0; i < 12; ++i)
        want.push_back({uint8_t(0xE0 + 2 * i), w[i % 4], 2});
    want.push_back({0xF8, 0x23});  // FILTER 2
    EXPECT_EQ(std::vector<RegWrite>(p.writes, p.writes + p.writeCount), want);

    // Channel selector by FILTER.
    for (int filter = 0; filter < 4; ++filter) {
        BankInput in = Banks(8, filter == 0);
        in.filter = filter;
        const BankPlan q = PlanBanks(in);
        EXPECT_EQ(q.writes[q.writeCount - 1], (RegWrite{0xF8, kFilterSelect[filter]}));
    }
}

TEST(ScanParamsMath, BankPlanOfBothSides)
{
    // Six banks, the front's numbers in 0xD0-0xD2, the rear's in 0xD3-0xD5, then crossed over.
    BankInput in = Banks(24, true);
    in.bothSides = true;
    BankPlan p = PlanBanks(in);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.total, 8 * 2 * 4);
    ASSERT_EQ(p.banks, 6);
    EXPECT_EQ(p.bank[5], 50);
    EXPECT_EQ(p.addr[3], 0x10000000u + 34 * 0x2000u);
    EXPECT_EQ(std::vector<RegWrite>(p.writes, p.writes + 8),
              (std::vector<RegWrite>{{0xD0, 10}, {0xD1, 10}, {0xD2, 10}, {0xD3, 34}, {0xD4, 34},
                                     {0xD5, 34}, {0xD4, 10}, {0xD1, 34}}));
    EXPECT_EQ(p.writes[8].reg, 0xE0);

    // Gray on both sides: green swaps the first two banks, another channel gives 0xD1 the rear.
    in = Banks(8, false);
    in.bothSides = true;
    p = PlanBanks(in);
    EXPECT_EQ(std::vector<RegWrite>(p.writes + 8, p.writes + 10),
              (std::vector<RegWrite>{{0xD0, 34}, {0xD1, 10}}));
    in.filter = 1;
    p = PlanBanks(in);
    EXPECT_EQ(p.writes[8], (RegWrite{0xD1, 34}));
    EXPECT_EQ(p.writes[9].reg, 0xE0);

    // Gray taken from colour keeps three banks.
    in.colorToGray = true;
    p = PlanBanks(in);
    EXPECT_EQ(p.banks, 3);
    EXPECT_EQ(p.writes[3].reg, 0xE0);
}

TEST(ScanParamsMath, LineBlocksInSinglePrecision)
{
    EXPECT_EQ(LineBlocks(600, 8.5, false), 8);
    EXPECT_EQ(LineBlocks(600, 8.5, true), 3);
    EXPECT_EQ(LineBlocks(1, 0.5, false), 1);
    // 1440 x 1.4 x 2 x 256 / 252 / 1024 is 4 in single precision and just below it in double.
    EXPECT_EQ(LineBlocks(1440, 1.4, true), 2);
    EXPECT_EQ(LineBlocks(0, 8.5, false), 0);
    EXPECT_EQ(LineBlocks(600, 0, false), 0);
    EXPECT_EQ(LineBlocks(600, -8.5, false), 0);
    EXPECT_EQ(LineBlocks(2000000000, 1e30, false), 0);
}

TEST(ScanParamsMath, BankPlanRefusesWhatDoesNotFit)
{
    for (int dramsel : {0, 7, -1, 255}) {
        BankInput in = Banks(8, false);
        in.dramsel = dramsel;
        const BankPlan p = PlanBanks(in);
        EXPECT_FALSE(p.ok) << "DRAMSEL " << dramsel;
        EXPECT_EQ(p.writeCount, 0);
    }
    BankInput in = Banks(24, true);
    in.dramsel = 1;
    in.dpi = 9600;
    in.bothSides = true;
    // 976 blocks of lines leave 8: one bank word for colour, four for gray.
    EXPECT_EQ(PlanBanks(in).bankSize, 1);
    in.width = 10;  // 1144 blocks of lines in a memory of 1024
    EXPECT_FALSE(PlanBanks(in).ok);
    in.width = 8.5;
    in.dpi = 9700;  // 992 blocks leave none for a bank
    EXPECT_FALSE(PlanBanks(in).ok);
    in.width = 0;  // no line at all
    EXPECT_FALSE(PlanBanks(in).ok);
}

// ---- Line ring ------------------------------------------------------------------------------

using scan_ring::Layout;
using scan_ring::RingGeometry;
using scan_ring::RingInput;
using scan_ring::RowLines;

// A colour scan of 300 pixels, 8 bits, from a 2400 dpi sensor whose rows lie 8 lines apart.
RingInput Colour(int yDpi = 600)
{
    RingInput in;
    in.sensorDpi = 2400;
    in.xDpi = 600;
    in.yDpi = yDpi;
    in.bits = 24;
    in.bytesPerLine = 900;
    in.lines = 100;
    in.lineSpace = 8;
    in.staggeredLine = 4;
    return in;
}

RingInput Gray(bool evenStart)
{
    RingInput in;
    in.sensorDpi = 2400;
    in.xDpi = 2400;
    in.yDpi = 2400;
    in.bits = 8;
    in.bytesPerLine = 2400;
    in.lines = 100;
    in.staggeredLine = 4;
    in.evenStart = evenStart;
    return in;
}

std::vector<int> Offsets(const RingGeometry& g) { return {g.offset, g.offset + g.pointers}; }
std::vector<int> Fractions(const RingGeometry& g) { return {g.frac, g.frac + g.pointers}; }

TEST(ScanRingMath, RowDistancesInRingLines)
{
    struct Case {
        int d, y, s, lines;
    };
    const Case cases[] = {
        {8, 600, 2400, 2},  {16, 600, 2400, 4},  {8, 500, 2400, 2},   {16, 500, 2400, 4},
        {0, 600, 2400, 0},  {1, 1, 2400, 1},     {4, 4800, 2400, 8},
        // Before the reference row: the same distance the other way, not one line short of it.
        {-8, 500, 2400, -2}, {-16, 500, 2400, -4}, {-8, 600, 2400, -2}, {-3, 1200, 2400, -2},
        {-1, 1, 2400, -1},
        {8, 600, 0, 0},     {8, 0, 2400, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RowLines(c.d, c.y, c.s), c.lines) << c.d << " at " << c.y << " of " << c.s;
}

TEST(ScanRingMath, ColourRowsAtWholeLines)
{
    const RingGeometry g = Layout(Colour());
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.stagger, 0);  // not at the sensor's resolution
    EXPECT_EQ(g.delayLines, 5);
    EXPECT_EQ(g.readLines, 105);
    EXPECT_EQ(g.bufLines, 12);
    EXPECT_EQ(g.allocBytes, 12 * 900);
    EXPECT_EQ(g.ringBytes, 12 * 900);
    EXPECT_EQ(Offsets(g), (std::vector<int>{0, 2 * 900 + 1, 4 * 900 + 2}));
    EXPECT_EQ(g.pixelStep, 3);
    EXPECT_EQ(g.lineLength, 900);
    EXPECT_EQ(g.fracDiv, 2400);
    EXPECT_EQ(Fractions(g), (std::vector<int>{2400, 2400, 2400}));
    EXPECT_FALSE(g.interpolate);

    RingInput more = Colour();
    more.scanBufLines = 20;
    EXPECT_EQ(Layout(more).bufLines, 25);
}

TEST(ScanRingMath, ColourRowsBetweenLinesAreBlended)
{
    const RingGeometry g = Layout(Colour(500));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(Offsets(g), (std::vector<int>{0, 2 * 900 + 1, 4 * 900 + 2}));
    // Green lies 1 2/3 lines in (line 2 x 1600 + line 1 x 800), blue 3 1/3 (line 4 x 800 + line 3 x 1600).
    EXPECT_EQ(Fractions(g), (std::vector<int>{2400, 1600, 800}));
    EXPECT_TRUE(g.interpolate);
}

TEST(ScanRingMath, StaggeredGrayRowsByTheWindowsFirstPixel)
{
    const RingGeometry even = Layout(Gray(true));
    ASSERT_TRUE(even.ok);
    EXPECT_EQ(even.stagger, 4);
    EXPECT_EQ(even.delayLines, 5);
    EXPECT_EQ(Offsets(even), (std::vector<int>{0, 4 * 2400 + 1}));
    EXPECT_EQ(even.pixelStep, 2);
    EXPECT_EQ(even.lineLength, 2400);
    EXPECT_FALSE(even.interpolate);

    const RingGeometry odd = Layout(Gray(false));
    EXPECT_EQ(odd.stagger, -4);
    EXPECT_EQ(odd.delayLines, 5);
    EXPECT_EQ(Offsets(odd), (std::vector<int>{4 * 2400, 1}));
    EXPECT_EQ(odd.pixelStep, 2);

    // Off the sensor's resolution the rows are not staggered: one pointer.
    RingInput half = Gray(true);
    half.xDpi = 1200;
    const RingGeometry plain = Layout(half);
    EXPECT_EQ(plain.stagger, 0);
    EXPECT_EQ(plain.pointers, 1);
    EXPECT_EQ(plain.delayLines, 1);
    EXPECT_EQ(plain.pixelStep, 1);

    // 16 bits count samples of two bytes.
    RingInput deep = Gray(true);
    deep.bits = 16;
    deep.bytesPerLine = 4800;
    const RingGeometry g16 = Layout(deep);
    EXPECT_EQ(Offsets(g16), (std::vector<int>{0, 4 * 4800 + 2}));
    EXPECT_EQ(g16.pixelStep, 2);
    EXPECT_EQ(g16.lineLength, 2400);
}

TEST(ScanRingMath, GrayDelayCoversAStaggerThatSpansMoreRingLines)
{
    // At twice the sensor's lines per inch a 4-line stagger lies 8 ring lines on: the first
    // output line needs 9 lines in the ring, not 5.
    RingInput in = Gray(true);
    in.yDpi = 4800;
    const RingGeometry g = Layout(in);
    EXPECT_EQ(g.offset[1], 8 * 2400 + 1);
    EXPECT_EQ(g.delayLines, 9);
    EXPECT_EQ(g.readLines, 109);
    EXPECT_EQ(g.bufLines, 16);
}

TEST(ScanRingMath, RedAndBlueSwapped)
{
    RingInput in = Colour(500);
    in.swapRB = true;
    const RingGeometry g = Layout(in);
    EXPECT_EQ(Offsets(g), (std::vector<int>{4 * 900 + 2, 2 * 900 + 1, 0}));
    EXPECT_EQ(Fractions(g), (std::vector<int>{800, 1600, 2400}));

    // Staggered: both row sets swap.
    in = Colour(2400);
    in.xDpi = 2400;
    in.bytesPerLine = 3 * 2400;
    in.swapRB = true;
    const RingGeometry s = Layout(in);
    ASSERT_EQ(s.pointers, 6);
    const int B = 3 * 2400;
    EXPECT_EQ(Offsets(s), (std::vector<int>{16 * B + 2, 8 * B + 1, 0, 20 * B + 3 + 2, 12 * B + 3 + 1, 4 * B + 3}));
    EXPECT_EQ(s.pixelStep, 6);
}

TEST(ScanRingMath, FortyEightBitsAndLineRateSensors)
{
    RingInput in = Colour();
    in.bits = 48;
    in.bytesPerLine = 1800;
    RingGeometry g = Layout(in);
    EXPECT_EQ(Offsets(g), (std::vector<int>{0, 2 * 1800 + 2, 4 * 1800 + 4}));
    EXPECT_EQ(g.pixelStep, 3);
    EXPECT_EQ(g.lineLength, 900);

    // Planes of a line: channels a third of the line apart, samples next to each other.
    in.lineRate = true;
    g = Layout(in);
    EXPECT_EQ(Offsets(g), (std::vector<int>{0, 2 * 1800 + 600, 4 * 1800 + 1200}));
    EXPECT_EQ(g.pixelStep, 1);
    EXPECT_EQ(g.lineLength, 900);
}

TEST(ScanRingMath, OneBitLines)
{
    RingInput in = Colour();
    in.bits = 1;
    in.bytesPerLine = 38;
    in.sampling = 3;
    const RingGeometry g = Layout(in);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.delayLines, 1);
    EXPECT_EQ(g.readLines, 103);
    EXPECT_EQ(g.bufLines, 8);
    EXPECT_EQ(g.pointers, 1);
    EXPECT_EQ(g.offset[0], 0);
    EXPECT_EQ(g.pixelStep, 0);
    EXPECT_EQ(g.lineLength, 0);
}

TEST(ScanRingMath, ReadLinesCountSamplingAndExtraLines)
{
    RingInput in = Colour();
    in.lines = 400;  // already four samples a line
    in.sampling = 4;
    in.extraLines = 30;
    EXPECT_EQ(Layout(in).readLines, 400 + 5 * 4 + 30);
    in.sampling = 0;  // no factor counts as one
    EXPECT_EQ(Layout(in).readLines, 400 + 5 + 30);
}

TEST(ScanRingMath, ChunkedRing)
{
    RingInput in = Colour();
    in.bytesPerLine = 30000;
    in.chunkBytes = 65536;
    RingGeometry g = Layout(in);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.ringChunks, 6);  // 12 lines of 30000 bytes in chunks of 65536
    EXPECT_EQ(g.allocBytes, 6 * 65536 + 30000);
    EXPECT_EQ(g.bufLines, 13);
    EXPECT_EQ(g.ringBytes, 393216);

    in.minChunks = 9;
    g = Layout(in);
    EXPECT_EQ(g.ringChunks, 9);
    EXPECT_EQ(g.allocBytes, 9 * 65536 + 30000);
    EXPECT_EQ(g.bufLines, 9 * 65536 / 30000);
    EXPECT_EQ(g.ringBytes, 9 * 65536);
}

TEST(ScanRingMath, DuplexLineCountsAreEven)
{
    RingInput in = Colour();
    in.duplex = true;
    in.sampling = 4;     // no multi-sampling on a duplex ring
    RingGeometry g = Layout(in);
    EXPECT_EQ(g.readLines, 106);  // 100 + 5, raised
    EXPECT_EQ(g.bufLines, 12);
    in.scanBufLines = 8;
    in.extraLines = 20;  // the sheet feeder's gap between the sides
    g = Layout(in);
    EXPECT_EQ(g.readLines, 126);  // 100 + 5 + 20, raised
    EXPECT_EQ(g.bufLines, 14);    // 5 + 8, raised
    in.lines = 99;
    EXPECT_EQ(Layout(in).readLines, 124);
}

TEST(ScanRingMath, NegativeRowSpacingReadsEachRowWhereItLies)
{
    // Blue leads: red lies 16 sensor lines after it (2 2/3 ring lines at 400 dpi), green 8
    // (1 1/3). Blue is read from the ring's start, green from line 2 blended 1/3 with line 1, red
    // from line 3 blended 2/3 with line 2.
    RingInput in = Colour(400);
    in.lineSpace = -8;
    const RingGeometry g = Layout(in);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(Offsets(g), (std::vector<int>{3 * 900, 2 * 900 + 1, 0 + 2}));
    EXPECT_EQ(Fractions(g), (std::vector<int>{1600, 800, 2400}));
    EXPECT_EQ(g.delayLines, 4);  // lines 0 to 3

    // At whole lines the rows lie 2 and 4 lines apart, as with a positive spacing mirrored.
    in = Colour(600);
    in.lineSpace = -8;
    EXPECT_EQ(Offsets(Layout(in)), (std::vector<int>{4 * 900, 2 * 900 + 1, 2}));
}

TEST(ScanRingMath, FractionsFollowEachRowsOwnDistance)
{
    // A stagger of 5 lines beyond the row spacing of 2 at 1600 of 2400 dpi: the rows lie 0, 2,
    // 4, 5, 7 and 9 sensor lines on. Blue (4 lines, 2 2/3 ring lines) is blended 1600/2400 with
    // the line after, whatever order the pointers have in memory.
    RingInput in = Colour(1600);
    in.xDpi = 2400;
    in.bytesPerLine = 7200;
    in.lineSpace = 2;
    in.staggeredLine = 5;
    const RingGeometry g = Layout(in);
    ASSERT_EQ(g.pointers, 6);
    const int B = 7200;
    EXPECT_EQ(Offsets(g), (std::vector<int>{0, 2 * B + 1, 3 * B + 2, 4 * B + 3, 5 * B + 4, 6 * B + 5}));
    EXPECT_EQ(Fractions(g), (std::vector<int>{2400, 800, 1600, 800, 1600, 2400}));
}

// Over many sensor layouts and resolutions, each pointer's blended position (the line it reads,
// less what it takes of the line before) lies exactly where its row sees the document, counted
// from the earliest row, and within the lines the first output line waits for.
TEST(ScanRingMath, EveryRowIsReadWhereItLies)
{
    const int S = 2400;
    for (int bits : {8, 16, 24, 48})
        for (int y : {150, 300, 400, 500, 600, 700, 1200, 1600, 2400, 4800})
            for (int stagger : {0, 1, 3, 4, 6})
                for (bool even : {true, false})
                    for (int space = -12; space <= 12; ++space) {
                        if (bits < 24 && space != 0)
                            continue;
                        RingInput in;
                        in.sensorDpi = S;
                        in.xDpi = S;
                        in.yDpi = y;
                        in.bits = bits;
                        in.bytesPerLine = 6000;
                        in.lines = 10;
                        in.staggeredLine = stagger;
                        in.evenStart = even;
                        in.lineSpace = space;
                        const RingGeometry g = Layout(in);
                        ASSERT_TRUE(g.ok);
                        const int s = even ? stagger : -stagger;
                        const int64_t colour[6] = {0, space, 2 * space, s, s + space, s + 2 * space};
                        const int64_t gray[6] = {0, s};
                        const int64_t* d = bits < 24 ? gray : colour;
                        int64_t earliest = 0;
                        for (int i = 0; i < g.pointers; ++i)
                            earliest = std::min(earliest, d[i]);
                        for (int i = 0; i < g.pointers; ++i) {
                            const int64_t line = g.offset[i] / in.bytesPerLine;
                            // In units of 1/S ring line.
                            const int64_t blended = g.frac[i] == S ? line * S : (line - 1) * S + g.frac[i];
                            EXPECT_EQ(blended, (d[i] - earliest) * y)
                                << "bits " << bits << " y " << y << " stagger " << s << " space " << space
                                << " pointer " << i;
                            EXPECT_LT(line, g.delayLines)
                                << "bits " << bits << " y " << y << " stagger " << s << " space " << space;
                            EXPECT_GT(g.frac[i], 0);
                        }
                    }
}

TEST(ScanRingMath, UnusableInputsGiveNoRing)
{
    RingInput in = Colour();
    in.sensorDpi = 0;
    EXPECT_FALSE(Layout(in).ok);
    in = Colour();
    in.yDpi = 0;
    EXPECT_FALSE(Layout(in).ok);
    in = Colour();
    in.bytesPerLine = 0;
    EXPECT_FALSE(Layout(in).ok);
    in = Colour();
    in.bytesPerLine = 300000000;  // 12 lines beyond 2 GiB
    EXPECT_FALSE(Layout(in).ok);
    in = Colour();
    in.lineSpace = 1000000000;
    EXPECT_FALSE(Layout(in).ok);
    in = Colour();
    in.scanBufLines = -50;  // a ring never smaller than the lines the first output line waits for
    EXPECT_EQ(Layout(in).bufLines, 12);
}

}  // namespace
