// The scan engine's line reader on hand-made rings: GetLine's waiting and time-out on the virtual
// clock, which ring and template serve which scan, the pixels of a line, the release of ring
// slots (by line and by chunk), averaging, mirroring and the duplex line splits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "ScanOnScanner.h"
#include "Task.h"
#include "engine/LineTemplates.h"
#include "frontend/FrontEndShared.h"

namespace {

constexpr platform::Micros kMs = 1000;

// A line of the ring whose bytes say which line they are: line x 16 + byte index (mod 256).
uint8_t RingByte(int line, int index) { return static_cast<uint8_t>(line * 16 + index); }

// A scan object with a ring of `lines` chip lines of m_imgScan's geometry, its read pointers at
// the ring's start as a gray or colour scan without rows apart has them, the free semaphore
// empty (so each release shows) and no line ready.
template <class Scan>
void HandRing(Scan& scan, int bits, int pixels, int lines, int xDpi = 300)
{
    const int bytesPerLine = (pixels * bits + 7) / 8;
    scan.m_imgScan = {};
    scan.m_imgScan.nBits = bits;
    scan.m_imgScan.nXDpi = xDpi;
    scan.m_imgScan.nPixels = pixels;
    scan.m_imgScan.nBytesPerLine = bytesPerLine;
    scan.m_imgOut = scan.m_imgScan;
    scan.m_imgUser = scan.m_imgScan;
    scan.m_pScanBuf = std::make_unique<uint8_t[]>(static_cast<size_t>(lines) * bytesPerLine);
    scan.m_pScanBufEnd = scan.m_pScanBuf.get() + static_cast<ptrdiff_t>(lines) * bytesPerLine;
    for (int l = 0; l < lines; ++l)
        for (int i = 0; i < bytesPerLine; ++i)
            scan.m_pScanBuf[static_cast<size_t>(l) * bytesPerLine + i] = RingByte(l, i);
    const int bps = bits == 16 || bits == 48 ? 2 : 1;
    const bool colour = bits >= 24;
    scan.m_nStagger = 0;
    scan.m_bInterpolate = false;
    scan.m_nPixelStep = colour ? 3 : 1;
    scan.m_nLineLength = bits >= 8 ? bytesPerLine / bps : 0;
    for (int i = 0; i < 6; ++i)
        scan.m_pLine[i] = scan.m_pScanBuf.get() + (colour ? (i % 3) * bps : 0);
    scan.m_semFree = std::make_unique<platform::Semaphore>(0, lines);
    scan.m_semReady = std::make_unique<platform::Semaphore>(0, lines);
}

std::vector<uint8_t> Expected(int line, int from, int count)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < count; ++i)
        v.push_back(RingByte(line, from + i));
    return v;
}

std::vector<uint8_t> Head(const std::vector<uint8_t>& v, int count) { return {v.begin(), v.begin() + count}; }

class ScanGetLine : public testing::Test {
protected:
    void SetUp() override { g_SemaphoreCounter = 0; }
    void TearDown() override { start_scan = {}; }

    platform::ScopedVirtualClock clock;
    TestScan scan;
};

// ---- Waiting -------------------------------------------------------------------------------------

TEST_F(ScanGetLine, DeliversReadyLinesInOrderAndGivesEachSlotBack)
{
    HandRing(scan, 8, 12, 3);
    for (int n = 0; n < 7; ++n) {
        scan.m_semReady->signal();
        std::vector<uint8_t> dst(12);
        ASSERT_TRUE(scan.GetLine(dst.data()));
        EXPECT_EQ(dst, Expected(n % 3, 0, 12)) << n;
        EXPECT_EQ(scan.m_semFree->count(), std::min(n + 1, 3));
        EXPECT_EQ(g_SemaphoreCounter, n + 1);
    }
}

TEST_F(ScanGetLine, WithoutAReadyLineAnswersFalseAfter16SecondsWithNothingChanged)
{
    HandRing(scan, 24, 5, 4);
    uint8_t* pointers[6];
    std::copy(scan.m_pLine, scan.m_pLine + 6, pointers);
    std::vector<uint8_t> dst(15, 0xEE);
    const platform::Micros start = platform::clock().now();
    EXPECT_FALSE(scan.GetLine(dst.data()));
    EXPECT_EQ(platform::clock().now() - start, 16000 * kMs);
    EXPECT_TRUE(std::equal(pointers, pointers + 6, scan.m_pLine));
    EXPECT_EQ(dst, std::vector<uint8_t>(15, 0xEE));
    EXPECT_EQ(scan.m_semFree->count(), 0);
    EXPECT_EQ(g_SemaphoreCounter, 0);
    EXPECT_EQ(scan.m_nRingChunkBytes, 0);
}

TEST_F(ScanGetLine, WaitsForTheLineTheTaskHandsOver)
{
    HandRing(scan, 8, 4, 2);
    platform::Task task;
    ASSERT_TRUE(task.start([&](platform::Task& self) {
        self.sleepMs(15999);
        scan.m_semReady->signal();
    }));
    const platform::Micros start = platform::clock().now();
    std::vector<uint8_t> dst(4);
    EXPECT_TRUE(scan.GetLine(dst.data()));
    EXPECT_EQ(platform::clock().now() - start, 15999 * kMs);
    EXPECT_EQ(dst, Expected(0, 0, 4));
    task.join();
}

TEST_F(ScanGetLine, AStoppedOrFailedScanGivesNoLine)
{
    HandRing(scan, 8, 4, 2);
    std::vector<uint8_t> dst(4);
    // A feeder scan with a jam or an open cover: false at once, the ready line kept.
    for (int source : {4, 8}) {
        scan.m_nSource = source;
        scan.m_nScanStatus = CScan::kStatusCoverOpen;
        scan.m_semReady->signal();
        const platform::Micros start = platform::clock().now();
        EXPECT_FALSE(scan.GetLine(dst.data())) << source;
        EXPECT_EQ(platform::clock().now(), start);
        EXPECT_EQ(scan.m_semReady->count(), 1);
        scan.m_semReady->wait(0);
    }
    // The flatbed does not look at the feeder's status.
    scan.m_nSource = 0;
    scan.m_semReady->signal();
    EXPECT_TRUE(scan.GetLine(dst.data()));
    // After the stop: no semaphores, no ring.
    scan.m_semReady.reset();
    scan.m_semFree.reset();
    EXPECT_FALSE(scan.GetLine(dst.data()));
    // A cancelled wait (the scan being stopped) ends at once too.
    HandRing(scan, 8, 4, 2);
    scan.m_semReady->cancel();
    const platform::Micros start = platform::clock().now();
    EXPECT_FALSE(scan.GetLine(dst.data()));
    EXPECT_EQ(platform::clock().now(), start);
}

// ---- The line's pixels ---------------------------------------------------------------------------

TEST_F(ScanGetLine, LineHoldsTheOutputPixelsAndPassesTheChipsSurplus)
{
    struct Case {
        std::string name;
        int outDpi, outPixels;
        int len, skip;
    };
    // The chip line has 10 pixels at 300 dpi.
    for (const Case& c : {Case{"same resolution, fewer output pixels", 300, 7, 7, 3},
                          Case{"same resolution, no more than the chip's", 300, 14, 10, 0},
                          Case{"other resolution: the chip's pixels", 200, 7, 10, 0}}) {
        SCOPED_TRACE(c.name);
        HandRing(scan, 8, 10, 3);
        scan.m_imgOut.nXDpi = c.outDpi;
        scan.m_imgOut.nPixels = c.outPixels;
        EXPECT_EQ(scan.GetLineSpan().len, c.len);
        EXPECT_EQ(scan.GetLineSpan().skip, c.skip);
        for (int n = 0; n < 4; ++n) {
            scan.m_semReady->signal();
            std::vector<uint8_t> dst(14, 0xEE);
            ASSERT_TRUE(scan.GetLine(dst.data()));
            EXPECT_EQ(Head(dst, c.len), Expected(n % 3, 0, c.len)) << n;
            EXPECT_EQ(dst[static_cast<size_t>(c.len)], 0xEE) << n;
        }
    }
}

TEST_F(ScanGetLine, EachDepthAndSensorGoesThroughItsTemplate)
{
    // Colour rows a line apart, staggered rows two lines below, rows blended 3 parts in 4: what
    // GetLine delivers is the template's line for the ring's state.
    for (int bits : {8, 16, 24, 48}) {
        for (bool staggered : {false, true}) {
            for (bool interpolate : {false, true}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, staggered " << staggered << ", blended " << interpolate);
                const int pixels = 9;
                const int lines = 6;
                HandRing(scan, bits, pixels, lines);
                const int bps = bits % 3 == 0 ? bits / 24 : bits / 8;
                const bool colour = bits >= 24;
                const int bpl = scan.m_imgScan.nBytesPerLine;
                scan.m_nStagger = staggered ? 2 : 0;
                scan.m_nPixelStep = (colour ? 3 : 1) * (staggered ? 2 : 1);
                for (int i = 0; i < 6; ++i) {
                    const int row = colour ? i % 3 : 0;
                    const bool odd = staggered && i >= (colour ? 3 : 1);
                    const int line = (2 + row + (odd ? 2 : 0)) % lines;
                    scan.m_pLine[i] = scan.m_pScanBuf.get() + line * bpl + row * bps + (odd ? (colour ? 3 : 1) * bps : 0);
                }
                scan.m_bInterpolate = interpolate;
                scan.m_nFracDiv = 4;
                for (int i = 0; i < 6; ++i)
                    scan.m_nLineFrac[i] = i % 2 ? 3 : 4;
                uint8_t* mine[6];
                std::copy(scan.m_pLine, scan.m_pLine + 6, mine);
                const int* frac = interpolate ? scan.m_nLineFrac : nullptr;
                const int div = interpolate ? 4 : 0;
                uint8_t* start = scan.m_pScanBuf.get();
                uint8_t* end = scan.m_pScanBufEnd;
                const int ll = scan.m_nLineLength;
                const int step = scan.m_nPixelStep;
                for (int n = 0; n < lines + 1; ++n) {
                    std::vector<uint8_t> want(static_cast<size_t>(bpl));
                    if (bits == 24)
                        staggered ? GetStaggeredColorLine<unsigned char*>(want.data(), mine, start, end, pixels, step, ll, frac, div)
                                  : GetColorLine<unsigned char*>(want.data(), mine, start, end, pixels, step, ll, frac, div);
                    else if (bits == 48)
                        staggered ? GetStaggeredColorLine<unsigned short*>(want.data(), mine, start, end, pixels, step, ll, frac, div)
                                  : GetColorLine<unsigned short*>(want.data(), mine, start, end, pixels, step, ll, frac, div);
                    else if (bits == 8)
                        staggered ? GetStaggeredGrayLine<unsigned char*>(want.data(), mine, start, end, pixels, step, ll, frac, div)
                                  : GetGrayLine<unsigned char*>(want.data(), mine, start, end, pixels, step, ll);
                    else
                        staggered ? GetStaggeredGrayLine<unsigned short*>(want.data(), mine, start, end, pixels, step, ll, frac, div)
                                  : GetGrayLine<unsigned short*>(want.data(), mine, start, end, pixels, step, ll);
                    scan.m_semReady->signal();
                    std::vector<uint8_t> dst(static_cast<size_t>(bpl));
                    ASSERT_TRUE(scan.GetLine(dst.data()));
                    ASSERT_EQ(dst, want) << "line " << n;
                }
                EXPECT_TRUE(std::equal(mine, mine + 6, scan.m_pLine));
            }
        }
    }
}

TEST_F(ScanGetLine, OneBitLinesAreCopiedWholeAndAdvanceOneChipLine)
{
    HandRing(scan, 1, 40, 3);  // 5 bytes a line
    scan.m_imgOut.nPixels = 33;
    for (int n = 0; n < 5; ++n) {
        scan.m_semReady->signal();
        std::vector<uint8_t> dst(5);
        ASSERT_TRUE(scan.GetLine(dst.data()));
        EXPECT_EQ(dst, Expected(n % 3, 0, 5)) << n;
    }
    EXPECT_EQ(scan.m_pLine[0], scan.m_pScanBuf.get() + 2 * 5);
}

TEST_F(ScanGetLine, ChunkRingsReleaseOneCountPerWholeChunk)
{
    struct Case {
        int chunk, lineBytes;
        std::vector<int> counts;  // free counts after each line
        int remainder;            // bytes kept after the last
    };
    // 1500-byte lines in 4096-byte chunks: a count after the third line (remainder 404), the next
    // after the sixth. Lines longer than a chunk release every whole chunk they complete.
    for (const Case& c : {Case{4096, 1500, {0, 0, 1, 1, 1, 2}, 808}, Case{4096, 10000, {2, 4, 7}, 1328},
                          Case{1000, 1000, {1, 2}, 0}}) {
        SCOPED_TRACE(testing::Message() << c.lineBytes << "-byte lines in " << c.chunk << "-byte chunks");
        HandRing(scan, 8, c.lineBytes, 2);
        scan.Setting(PropRow::ScanBulk, {c.chunk, 1});
        scan.m_semFree = std::make_unique<platform::Semaphore>(0, 100);
        scan.m_nRingChunkBytes = 0;
        std::vector<uint8_t> dst(static_cast<size_t>(c.lineBytes));
        for (size_t n = 0; n < c.counts.size(); ++n) {
            scan.m_semReady->signal();
            ASSERT_TRUE(scan.GetLine(dst.data()));
            EXPECT_EQ(scan.m_semFree->count(), c.counts[n]) << "line " << n + 1;
        }
        EXPECT_EQ(scan.m_nRingChunkBytes, c.remainder);
        EXPECT_EQ(g_SemaphoreCounter, 0);
    }
}

TEST_F(ScanGetLine, SixteenBitLinesTakeTheGammaMapsInSoftwareWhenTheChipsAreOff)
{
    // Tables that complement every sample (65535 - v), red through blue.
    struct Case {
        std::string name;
        int bits;
        bool softMap, tables;
        size_t offset;  // of the caller's line in its buffer
        bool mapped;
    };
    const Case cases[] = {
        {"16-bit gray", 16, true, true, 0, true},     {"48-bit colour", 48, true, true, 0, true},
        {"48-bit at an odd address", 48, true, true, 1, true}, {"chip's gamma on", 48, false, true, 0, false},
        {"no tables", 16, true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestScan fresh;
        HandRing(fresh, c.bits, 6, 2);
        fresh.m_imgOut.nPixels = 4;  // 2 surplus chip pixels
        fresh.m_bSoftMap16 = c.softMap;
        if (c.tables) {
            for (int channel = 0; channel < 3; ++channel)
                fresh.SetMap(nullptr, 16, channel);
            fresh.InverseMap(true);
        }
        fresh.m_semReady->signal();
        const int lineBytes = fresh.m_imgScan.nBytesPerLine;
        std::vector<uint8_t> buffer(static_cast<size_t>(lineBytes) + 1, 0xEE);
        ASSERT_TRUE(fresh.GetLine(buffer.data() + c.offset));
        const int assembled = 4 * c.bits / 8;
        for (int i = 0; i + 1 < assembled; i += 2) {
            const int v = buffer[c.offset + i] | buffer[c.offset + i + 1] << 8;
            const int ring = RingByte(0, i) | RingByte(0, i + 1) << 8;
            EXPECT_EQ(v, c.mapped ? 65535 - ring : ring) << "byte " << i;
        }
        EXPECT_EQ(buffer[c.offset + assembled], 0xEE);
    }
}

// ---- Averaging -----------------------------------------------------------------------------------

TEST_F(ScanGetLine, SoftwareAveragingByResolutionAndThreshold)
{
    // The chip line has 8 pixels, 5 of them assembled; the caller's buffer beyond them holds
    // other data, which no averaging reaches.
    HandRing(scan, 8, 8, 2, 600);
    scan.m_pScanBuf[0] = 10;
    scan.m_pScanBuf[1] = 20;
    scan.m_pScanBuf[2] = 40;
    scan.m_pScanBuf[3] = 43;
    scan.m_pScanBuf[4] = 200;
    scan.m_imgOut.nPixels = 5;  // 3 surplus chip pixels
    scan.m_imgUser.nPixels = 8;
    struct Row {
        std::string name;
        int setting, xDpi;
        std::vector<uint8_t> line;
    };
    for (const Row& r : {Row{"1 at 600 dpi", 1, 600, {15, 30, 41, 121, 200}},
                         Row{"1 below 600 dpi", 1, 300, {10, 20, 40, 43, 200}},
                         Row{"-5: neighbours at most 5 apart", -5, 300, {10, 20, 41, 43, 200}},
                         Row{"0: none", 0, 600, {10, 20, 40, 43, 200}}}) {
        SCOPED_TRACE(r.name);
        scan.Setting(PropRow::SoftwareAverage, {r.setting});
        scan.m_imgScan.nXDpi = r.xDpi;
        scan.m_imgOut.nXDpi = r.xDpi;
        scan.m_pLine[0] = scan.m_pScanBuf.get();
        scan.m_semReady->signal();
        std::vector<uint8_t> dst(8, 0);
        ASSERT_TRUE(scan.GetLine(dst.data()));
        EXPECT_EQ(Head(dst, 5), r.line);
        EXPECT_EQ(dst[5], 0);
    }
}

// ---- Mirror --------------------------------------------------------------------------------------

TEST(ScanGetLineMirror, FlatbedAndFeederLinesMirrorWhenSettingAndRequestDiffer)
{
    platform::ScopedVirtualClock clock;
    auto front = std::make_unique<TestScanApi>();
    api = front.get();
    struct Case {
        int source, flatbedMirror, feederMirror;
        bool requestMirror;
        bool mirrored;
    };
    const Case cases[] = {
        {0, 0, 0, false, false}, {0, 1, 0, false, true},  {0, 0, 0, true, true},  {0, 1, 0, true, false},
        {4, 0, 1, false, true},  {4, 1, 0, false, false}, {4, 0, 0, true, true},  {4, 0, 1, true, false},
        {1, 1, 1, false, false}, {2, 0, 0, true, false},  {8, 1, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source << " settings " << c.flatbedMirror << "/"
                                        << c.feederMirror << " request " << c.requestMirror);
        for (int bits : {8, 16, 24, 48}) {
            HandRing(*front, bits, 5, 2);
            front->m_nSource = c.source;
            front->Setting(PropRow::HorizontalMirror, {c.flatbedMirror});
            front->Setting(PropRow::AdfHorizontalMirror, {c.feederMirror});
            start_scan.wFlags = c.requestMirror ? kStartMirror : 0;
            front->m_semReady->signal();
            const int pixelBytes = bits / 8;
            std::vector<uint8_t> dst(static_cast<size_t>(5 * pixelBytes));
            ASSERT_TRUE(front->GetLine(dst.data()));
            std::vector<uint8_t> want = Expected(0, 0, 5 * pixelBytes);
            if (c.mirrored) {
                std::vector<uint8_t> reversed;
                for (int p = 4; p >= 0; --p)
                    reversed.insert(reversed.end(), want.begin() + p * pixelBytes, want.begin() + (p + 1) * pixelBytes);
                want = reversed;
            }
            EXPECT_EQ(dst, want) << bits << " bits";
        }
    }
    start_scan = {};
    front.reset();
    EXPECT_EQ(api, nullptr);
}

TEST_F(ScanGetLine, MirrorBufferCopiesPixelsInReverseOrder)
{
    HandRing(scan, 24, 3, 1);
    scan.m_imgScan.nBytesPerLine = 11;  // two bytes of padding
    ASSERT_TRUE(scan.OpenMirrorBuf());
    std::vector<uint8_t> dst(11, 0xEE);
    uint8_t* buf = scan.SetMirrorBuf(dst.data());
    ASSERT_NE(buf, nullptr);
    for (int i = 0; i < 9; ++i)
        buf[i] = static_cast<uint8_t>(i + 1);
    scan.MirrorImage();
    EXPECT_EQ(dst, (std::vector<uint8_t>{0xEE, 0xEE, 7, 8, 9, 4, 5, 6, 1, 2, 3}));
    EXPECT_TRUE(scan.CloseMirrorBuf());
    EXPECT_EQ(scan.m_pMirrorBuf, nullptr);
}

// ---- Duplex --------------------------------------------------------------------------------------

TEST(ScanGetLineDuplex, EachSideIsReadFromItsOwnRing)
{
    platform::ScopedVirtualClock clock;
    auto front = std::make_unique<TestScanApi>();
    HandRing(*front, 8, 4, 2);
    auto& s = *front;
    s.m_nSide = 6;
    // Ring A (rear) holds 0xA0 + i, ring B (front) 0xB0 + i.
    auto a = std::make_unique<uint8_t[]>(8);
    auto b = std::make_unique<uint8_t[]>(8);
    for (int i = 0; i < 8; ++i) {
        a[i] = static_cast<uint8_t>(0xA0 + i);
        b[i] = static_cast<uint8_t>(0xB0 + i);
    }
    s.m_pDuplexBufA = std::move(a);
    s.m_pDuplexBufEndA = s.m_pDuplexBufA.get() + 8;
    s.m_pDuplexBufB = std::move(b);
    s.m_pDuplexBufEndB = s.m_pDuplexBufB.get() + 8;
    s.m_pLineA[0] = s.m_pDuplexBufA.get();
    s.m_pLineB[0] = s.m_pDuplexBufB.get();
    s.m_semReadyA = std::make_unique<platform::Semaphore>(0, 2);
    s.m_semReadyB = std::make_unique<platform::Semaphore>(0, 2);
    std::vector<uint8_t> dst(4);

    struct Case {
        CScanApi* api;
        bool interpY;
        int curSide;
        bool readRear;
        uint8_t first;  // the line's first byte
    };
    // Without the API's object (the older interface) and without y resampling the side is
    // m_bReadRear; with y resampling the API's current side.
    const Case cases[] = {{nullptr, false, 0, true, 0xA0}, {nullptr, false, 1, false, 0xB0},
                          {front.get(), false, 1, false, 0xB4}, {front.get(), false, 0, true, 0xA4},
                          {front.get(), true, 1, false, 0xA0}, {front.get(), true, 0, true, 0xB0}};
    for (const Case& c : cases) {
        api = c.api;
        s.m_bInterpY = c.interpY;
        s.m_nCurSide = c.curSide;
        s.m_bReadRear = c.readRear;
        const bool rear = (c.first & 0xF0) == 0xA0;
        (rear ? s.m_semReadyA : s.m_semReadyB)->signal();
        ASSERT_TRUE(s.GetLine(dst.data()));
        EXPECT_EQ(dst[0], c.first);
        EXPECT_EQ(s.m_semReadyA->count() + s.m_semReadyB->count(), 0);
    }
    // The side's semaphore alone counts: a line ready on the other side is not taken.
    api = nullptr;
    s.m_bReadRear = true;
    s.m_semReadyB->signal();
    EXPECT_FALSE(s.GetLine(dst.data()));
    EXPECT_EQ(s.m_semReadyB->count(), 1);
    front.reset();
}

TEST_F(ScanGetLine, DuplexLinesSplitIntoTheTwoSides)
{
    // Two sides of 3 pixels: the first half of the double line is one side, the second the other.
    struct Case {
        std::string name;
        int bits;
        int manual;
        int mirror[2];
        std::vector<uint8_t> dst1, dst2;
    };
    const std::vector<uint8_t> gray = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> colour = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const Case cases[] = {
        {"gray: second half mirrored, first straight", 8, 0, {0, 0}, {6, 5, 4}, {1, 2, 3}},
        {"gray, manual: neither mirrored", 8, 1, {0, 0}, {4, 5, 6}, {1, 2, 3}},
        {"gray, manual: both mirrored", 8, 1, {1, 1}, {6, 5, 4}, {3, 2, 1}},
        {"colour: whole pixels", 24, 0, {0, 0}, {17, 18, 19, 14, 15, 16, 11, 12, 13}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"16-bit gray: whole samples", 16, 0, {0, 0}, {5, 6, 3, 4, 1, 2}, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scan.m_imgScan.nPixels = 3;
        scan.Setting(PropRow::AdfManualSetParam, {c.manual});
        scan.Setting(PropRow::AdfDoMirrorImage, {c.mirror[0], c.mirror[1]});
        std::vector<uint8_t> src = c.bits == 24 ? colour : c.bits == 16 ? std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6} : gray;
        const int len = static_cast<int>(src.size()) / 2;
        std::vector<uint8_t> dst1(static_cast<size_t>(len), 0xEE), dst2(static_cast<size_t>(len), 0xEE);
        scan.DuplexImageProcess(src.data(), dst1.data(), dst2.data(), len, c.bits);
        EXPECT_EQ(dst1, c.dst1);
        EXPECT_EQ(dst2, c.dst2);
    }
    // A window wider than the halves takes no more than each half holds.
    scan.Setting(PropRow::AdfManualSetParam, {0});
    scan.m_imgScan.nPixels = 50;
    std::vector<uint8_t> src = gray;
    std::vector<uint8_t> dst1(3), dst2(3);
    scan.DuplexImageProcess(src.data(), dst1.data(), dst2.data(), 3, 8);
    EXPECT_EQ(dst1, (std::vector<uint8_t>{6, 5, 4}));
}

TEST_F(ScanGetLine, ColourToGrayDuplexTakesOneSideFromEachChannel)
{
    // Three pixels (R, G, B): channel 0 is one side, channel 1 the other.
    const std::vector<uint8_t> src = {10, 20, 99, 11, 21, 99, 12, 22, 99};
    scan.m_imgScan.nPixels = 3;
    struct Case {
        int manual, mirror0, mirror1;
        std::vector<uint8_t> dst1, dst2;
    };
    for (const Case& c : {Case{0, 0, 0, {12, 11, 10}, {20, 21, 22}}, Case{1, 0, 1, {10, 11, 12}, {22, 21, 20}}}) {
        scan.Setting(PropRow::AdfManualSetParam, {c.manual});
        scan.Setting(PropRow::AdfDoMirrorImage, {c.mirror0, c.mirror1});
        std::vector<uint8_t> dst1(3), dst2(3);
        std::vector<uint8_t> line = src;
        scan.DuplexColorToGray(line.data(), dst1.data(), dst2.data(), 8);
        EXPECT_EQ(dst1, c.dst1) << c.manual;
        EXPECT_EQ(dst2, c.dst2) << c.manual;
    }
    // 16-bit samples.
    const std::vector<uint16_t> wide = {1000, 2000, 0, 1001, 2001, 0};
    scan.m_imgScan.nPixels = 2;
    scan.Setting(PropRow::AdfManualSetParam, {0});
    std::vector<uint16_t> w1(2), w2(2);
    std::vector<uint16_t> wline = wide;
    scan.DuplexColorToGray(reinterpret_cast<uint8_t*>(wline.data()), reinterpret_cast<uint8_t*>(w1.data()),
                           reinterpret_cast<uint8_t*>(w2.data()), 16);
    EXPECT_EQ(w1, (std::vector<uint16_t>{1001, 1000}));
    EXPECT_EQ(w2, (std::vector<uint16_t>{2000, 2001}));
}

TEST_F(ScanGetLine, ColourToGrayDuplexWithHostCorrection)
{
    // Window start x = 1 of 3 pixels; the host table of channel 2 maps v to v + 1 (255 stays).
    scan.m_imgScan.nPixels = 3;
    scan.m_imgScan.nX = 1;
    scan.m_bHostCorrect = true;
    scan.Setting(PropRow::ColorToDuplexGray, {1, 2});
    for (int v = 0; v < 256; ++v)
        scan.m_byHostLut[1][v] = static_cast<uint8_t>(std::min(v + 1, 255));
    // Shading pixel p, channel c: dark word (d << 8), gain word; unity 0x2000 (GAIN4 clear).
    auto shade = [&](int p, int c, int dark, int gain) {
        scan.m_wHostShading[p * 6 + c * 2] = static_cast<uint16_t>(dark << 8);
        scan.m_wHostShading[p * 6 + c * 2 + 1] = static_cast<uint16_t>(gain);
    };
    // dst1[i]: channel 0 of pixel 2 - i with shading pixel 3 - 1 - 1 - i = 1 - i;
    // dst2[i]: channel 1 of pixel i with shading pixel 1 + i.
    shade(1, 0, 10, 0x4000);  // dst1[0]: (50 - 10) x 2 = 80
    shade(0, 0, 60, 0x2000);  // dst1[1]: 40 at or below its dark level: entry 0
    shade(1, 1, 0, 0x6000);   // dst2[0]: 100 x 3 = 300, capped at 255
    shade(2, 1, 5, 0x1000);   // dst2[1]: (30 - 5) / 2 = 12
    shade(3, 1, 0, 0x2000);   // dst2[2]: 7
    const std::vector<uint8_t> src = {0, 100, 0, 40, 30, 0, 50, 7, 0};
    std::vector<uint8_t> line = src;
    std::vector<uint8_t> dst1(3, 0xEE), dst2(3, 0xEE);
    scan.DuplexColorToGray(line.data(), dst1.data(), dst2.data(), 8);
    // dst1[2] reads shading pixel -1, which there is none of: the sample passes uncorrected.
    EXPECT_EQ(dst1, (std::vector<uint8_t>{81, 1, 1}));
    EXPECT_EQ(dst2, (std::vector<uint8_t>{255, 13, 8}));
}

TEST_F(ScanGetLine, GrayToBwUsesTheThresholdsLowByte)
{
    scan.m_nBwThreshold = 0x180;
    uint8_t src[3] = {0x7F, 0x80, 0x00};
    uint8_t dst[1] = {};
    scan.GrayToBw(src, dst, 3, 1);
    EXPECT_EQ(dst[0], 0x5F);
}

TEST(ScanGetLineXchg, SwapsThePointers)
{
    uint8_t x = 0, y = 0;
    unsigned char* a = &x;
    unsigned char* b = &y;
    CScan::Xchg(a, b);
    EXPECT_EQ(a, &y);
    EXPECT_EQ(b, &x);
}

}  // namespace

namespace {

// ---- Round trip through the ring's geometry ------------------------------------------------------
// A document whose every sample rises by S (the sensor's dpi) per output line is scanned by a
// sensor whose colour rows lie LineSpace sensor lines apart and whose odd pixels lie the stagger
// further: at chip line t a row d sensor lines after the earliest sees the document (d x Y / S)
// lines back. The ring laid out by the scan set-up's geometry (scan_ring::Layout), filled with
// those chip lines in order and read with GetLine, must give every pixel of output line n the
// document's line n exactly, blends included.
struct RoundTrip {
    std::string name;
    int bits;  // 16 or 48
    int yDpi;
    int lineSpace;
    int staggeredLine;  // 0: none (the x resolution below the sensor's)
    bool evenStart;
    bool lineRate;
    bool swapRB;
};

TEST(ScanGetLineRoundTrip, EveryRowLandsOnItsDocumentLine)
{
    constexpr int kS = 600;
    constexpr int kPixels = 7;
    const RoundTrip cases[] = {
        {"colour, whole lines", 48, 600, 8, 0, true, false, false},
        {"colour, rows between lines", 48, 500, 8, 0, true, false, false},
        {"colour, rows in reverse order", 48, 500, -8, 0, true, false, false},
        {"colour, PixelBGR", 48, 500, 8, 0, true, false, true},
        {"colour, line rate", 48, 500, 3, 0, true, true, false},
        {"gray, staggered, even start", 16, 600, 0, 4, true, false, false},
        {"gray, staggered, odd start", 16, 600, 0, 4, false, false, false},
        {"colour, staggered", 48, 600, 8, 4, true, false, false},
        {"colour, staggered, odd start, rows in reverse order", 48, 300, -4, 2, false, false, false},
        {"gray, staggered, rows between lines", 16, 200, 0, 4, true, false, false},
        {"colour, staggered, rows between lines", 48, 500, 8, 4, false, false, false},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedVirtualClock clock;
        TestScan scan;
        const bool colour = c.bits == 48;
        const int spp = colour ? 3 : 1;
        const int bpl = kPixels * spp * 2;
        scan_ring::RingInput in;
        in.sensorDpi = kS;
        in.xDpi = c.staggeredLine ? kS : kS / 2;
        in.yDpi = c.yDpi;
        in.bits = c.bits;
        in.bytesPerLine = bpl;
        in.lines = 30;
        in.staggeredLine = c.staggeredLine;
        in.evenStart = c.evenStart;
        in.lineSpace = c.lineSpace;
        in.lineRate = c.lineRate;
        in.swapRB = c.swapRB;
        const scan_ring::RingGeometry g = scan_ring::Layout(in);
        ASSERT_TRUE(g.ok);

        scan.m_imgScan = {};
        scan.m_imgScan.nBits = c.bits;
        scan.m_imgScan.nXDpi = in.xDpi;
        scan.m_imgScan.nPixels = kPixels;
        scan.m_imgScan.nBytesPerLine = bpl;
        scan.m_imgOut = scan.m_imgScan;
        scan.m_imgUser = scan.m_imgScan;
        scan.m_pScanBuf = std::make_unique<uint8_t[]>(static_cast<size_t>(g.allocBytes));
        scan.m_pScanBufEnd = scan.m_pScanBuf.get() + g.ringBytes;
        for (int i = 0; i < 6; ++i)
            scan.m_pLine[i] = i < g.pointers ? scan.m_pScanBuf.get() + g.offset[i] : nullptr;
        scan.m_nStagger = g.stagger;
        scan.m_nPixelStep = g.pixelStep;
        scan.m_nLineLength = g.lineLength;
        scan.m_nFracDiv = g.fracDiv;
        std::copy(g.frac, g.frac + 6, scan.m_nLineFrac);
        scan.m_bInterpolate = g.interpolate;
        scan.m_semReady = std::make_unique<platform::Semaphore>(0, 1000);

        // The physical rows: colour row ch lies ch x LineSpace sensor lines on, odd pixels the
        // stagger further (its sign tells which half comes first).
        auto rowOffset = [&](int ch, int k) { return ch * c.lineSpace + (k % 2 ? g.stagger : 0); };
        int earliest = 0;
        for (int ch = 0; ch < spp; ++ch)
            for (int k = 0; k < 2; ++k)
                earliest = std::min(earliest, rowOffset(ch, k));
        auto documentSample = [&](int ch, int k, int64_t sixHundredthsOfLines) {
            return 20000 + 100 * ch + k + sixHundredthsOfLines;
        };
        int written = 0;
        auto writeChipLine = [&](int t) {
            uint8_t* line = scan.m_pScanBuf.get() + static_cast<ptrdiff_t>(t % g.bufLines) * bpl;
            for (int k = 0; k < kPixels; ++k)
                for (int ch = 0; ch < spp; ++ch) {
                    const int64_t v = documentSample(ch, k, int64_t{kS} * t - int64_t{rowOffset(ch, k) - earliest} * c.yDpi);
                    ASSERT_GT(v, 0);
                    ASSERT_LT(v, 65536);
                    const int index = c.lineRate ? ch * kPixels + k : k * spp + ch;
                    line_assembly::Store<uint16_t>(line + 2 * index, static_cast<uint16_t>(v));
                }
        };
        for (int n = 0; n < 25; ++n) {
            while (written < n + g.delayLines)
                writeChipLine(written++);
            scan.m_semReady->signal();
            std::vector<uint8_t> dst(static_cast<size_t>(bpl));
            ASSERT_TRUE(scan.GetLine(dst.data()));
            for (int k = 0; k < kPixels; ++k)
                for (int o = 0; o < spp; ++o) {
                    const int ch = c.swapRB ? 2 - o : o;
                    EXPECT_EQ(line_assembly::Load<uint16_t>(&dst[2 * static_cast<size_t>(k * spp + o)]),
                              documentSample(ch, k, int64_t{kS} * n))
                        << "line " << n << " pixel " << k << " channel " << o;
                }
            if (HasFailure())
                return;
        }
    }
}

}  // namespace
