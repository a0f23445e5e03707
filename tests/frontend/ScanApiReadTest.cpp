// Line delivery of the scanner API: the read arithmetic by table, and apiRead and apiReadDuplex on
// the simulated Cyra (a GL846 with a flatbed and a duplex feeder) with the chip's test pattern in
// place of the sensor: the lines a call delivers, bottom-up buffers, both sides into their own
// buffers with and without y resampling, a cut window at 16 and 48 bits, reads without a scan and
// a scan task that cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ApiHost.h"
#include "ScanOnScanner.h"
#include "TestModel.h"
#include "controller/SimImagePath.h"
#include "frontend/FrontEndShared.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"
#include "frontend/ScanApiLayout.h"
#include "frontend/ScanApiRead.h"

namespace {

using test_model::kCyra;

// ---- Arithmetic --------------------------------------------------------------------------------

TEST(ReadArithmetic, RetryBudget)
{
    struct Case {
        int lineSel;
        bool both, first;
        int xDpi, top;
        bool highSpeed;
        int budget;
    } cases[] = {
        {2, false, true, 300, 0, true, 5},    {2, false, false, 300, 0, true, 3},
        {2, false, true, 600, 0, true, 10},   {2, false, true, 600, 1001, true, 20},
        {2, false, false, 600, 1001, true, 6}, {2, false, false, 600, 0, false, 12},
        {0, true, true, 600, 0, true, 6},     {0, true, true, 1200, 0, true, 12},
        {0, true, false, 1200, 2000, false, 4}, {-5, false, false, 100, 0, true, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line_delivery::RetryBudget(c.lineSel, c.both, c.first, c.xDpi, c.top, c.highSpeed), c.budget)
            << c.lineSel << " " << c.both << c.first << " " << c.xDpi << " " << c.top;
}

TEST(ReadArithmetic, SlotsFromTheBuffersEnd)
{
    EXPECT_EQ(line_delivery::SlotOffset(0, 10, 7, false), 0u);
    EXPECT_EQ(line_delivery::SlotOffset(3, 10, 7, false), 21u);
    EXPECT_EQ(line_delivery::SlotOffset(0, 10, 7, true), 63u) << "the first line in the last slot";
    EXPECT_EQ(line_delivery::SlotOffset(9, 10, 7, true), 0u);
}

// The window asked on the left of a page whose start widened it to the mirror: its own layout, and
// its left edge inside the widened line in bytes of the produced line at every depth (line art
// counts the 8-bit gray it is packed from).
TEST(ReadArithmetic, CutWindowInBytes)
{
    tagSCANAPI_SCAN_PROPERTY asked = {};
    asked.dwXDpi = asked.dwYDpi = 100;
    asked.dLeft = 1;
    asked.dWidth = 2;
    asked.dHeight = 1;
    asked.dwUnit = kUnitInch;
    tagSCANAPI_SCAN_PROPERTY widened = asked;
    widened.dLeft = 0.5;
    widened.dWidth = 7.5;  // to the mirror's right edge
    struct Case {
        uint32_t mode;
        uint16_t bits;
        int outBits, bytes, offset;
    } cases[] = {{2, 8, 24, 600, 150}, {2, 16, 48, 1200, 300}, {1, 8, 8, 200, 50}, {1, 16, 16, 400, 100}, {0, 1, 1, 25, 50}};
    for (const Case& c : cases) {
        asked.dwMode = widened.dwMode = c.mode;
        asked.wBitsPerChannel = widened.wBitsPerChannel = c.bits;
        const auto w = line_delivery::CutWindow(asked, widened, c.outBits, 750);
        ASSERT_TRUE(w) << c.outBits;
        EXPECT_EQ(w->pixels, 200);
        EXPECT_EQ(w->bytes, c.bytes) << c.outBits;
        EXPECT_EQ(w->offset, c.offset) << c.outBits;
    }
    // Kept within the produced line; refused when the window does not fit it.
    asked.dwMode = widened.dwMode = 1;
    asked.wBitsPerChannel = widened.wBitsPerChannel = 16;
    EXPECT_EQ(line_delivery::CutWindow(asked, widened, 16, 220)->offset, 40);
    EXPECT_FALSE(line_delivery::CutWindow(asked, widened, 16, 199));
}

// ---- On the simulated scanner -------------------------------------------------------------------

int SkipWarmUp(int code, int) { return code == 1 ? 9 : 0; }

// The test pattern in place of the sensor, no calibration, no lines dropped.
const ApiHost::Keys kPattern = {
    {"EnablePattern", "1"}, {"SkipAutoAfe", "1, 1, 1"}, {"ShadingFile", "0, 0, 0, 0"}, {"DiscardLine", "0"}};

class Reading : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.ok());
        dev = host.usb.add(ModelSimConfig(kCyra.model));
        ASSERT_EQ(apiRegister(nullptr), kResultOk);
    }
    void TearDown() override
    {
        if (api && api->m_bScanStarted)
            apiStopScan();
    }

    // A window in pixels of the source at xDpi across and yDpi down.
    static tagSCANAPI_SCAN_PROPERTY Window(uint32_t source, uint32_t mode, uint16_t bits, double left, double width,
                                           double lines, uint32_t xDpi = 150, uint32_t yDpi = 150)
    {
        tagSCANAPI_SCAN_PROPERTY p = {};
        p.dwSource = source;
        p.dwMode = mode;
        p.wBitsPerChannel = bits;
        p.dwXDpi = xDpi;
        p.dwYDpi = yDpi;
        p.dLeft = left;
        p.dTop = 0;
        p.dWidth = width;
        p.dHeight = lines;
        p.dwUnit = kUnitPixel;
        return p;
    }
    int Start(const tagSCANAPI_SCAN_PROPERTY& p, uint16_t flags, uint8_t options = 0)
    {
        property = p;
        start = {};
        start.pProperty = &property;
        start.wFlags = flags;
        start.byOptions = options;
        start.pfnProgress = &SkipWarmUp;
        return apiStartScan(&start);
    }
    static uint16_t Side(int code) { return static_cast<uint16_t>(code << kStartSideShift); }

    ApiHost host{kCyra.model, kPattern};
    std::shared_ptr<sim::SimDevice> dev;
    tagSCANAPI_SCAN_PROPERTY property = {};
    tagSCANAPI_STARTSCAN start = {};
};

// The pattern's 8-bit gray lines: each line one value, the next chip line's 3 more (mod 256).
void ExpectFollows(const uint8_t* line, const uint8_t* next, size_t bytes)
{
    for (size_t b = 0; b < bytes; ++b) {
        ASSERT_EQ(line[b], line[0]) << "one value a line, byte " << b;
        ASSERT_EQ(next[b], static_cast<uint8_t>(line[0] + 3)) << "the next line, byte " << b;
    }
}

// 14 lines read into a 10-line buffer (the chip's y resolution, 300 dpi): 10, then the 4 left with
// the line count at 0, then 0 lines with 0; the lines follow each other across the calls. Bottom-up, the first line of a short call
// is in the buffer's last slot and the slots before the lines stay as they were.
TEST_F(Reading, LinesOfACallAndBottomUp)
{
    const tagSCANAPI_SCAN_PROPERTY p = Window(kApiReflective, 1, 8, 0, 64, 14, 150, 300);
    ASSERT_EQ(Start(p, Side(2)), kResultOk);
    ASSERT_FALSE(api->m_bInterpY);
    const size_t bpl = 64;
    std::vector<uint8_t> buffer(10 * bpl, 0xA5), all;
    unsigned lines = 99;
    ASSERT_EQ(apiRead(buffer.data(), static_cast<unsigned>(buffer.size()), &lines), kResultOk);
    ASSERT_EQ(lines, 10u);
    all.insert(all.end(), buffer.begin(), buffer.end());
    ASSERT_EQ(apiRead(buffer.data(), static_cast<unsigned>(buffer.size()), &lines), kResultOk);
    ASSERT_EQ(lines, 4u);
    EXPECT_EQ(api->m_dwLinesLeft, 0u);
    all.insert(all.end(), buffer.begin(), buffer.begin() + 4 * bpl);
    for (size_t k = 0; k + 1 < 14; ++k)
        ExpectFollows(&all[k * bpl], &all[(k + 1) * bpl], bpl);
    EXPECT_EQ(apiRead(buffer.data(), static_cast<unsigned>(buffer.size()), &lines), kResultOk);
    EXPECT_EQ(lines, 0u);
    ASSERT_EQ(apiStopScan(), kResultOk);

    ASSERT_EQ(Start(Window(kApiReflective, 1, 8, 0, 64, 4, 150, 300), Side(2) | kStartBottomUp), kResultOk);
    std::fill(buffer.begin(), buffer.end(), 0xA5);
    ASSERT_EQ(apiRead(buffer.data(), static_cast<unsigned>(buffer.size()), &lines), kResultOk);
    ASSERT_EQ(lines, 4u);
    for (size_t s = 9; s > 6; --s)
        ExpectFollows(&buffer[s * bpl], &buffer[(s - 1) * bpl], bpl);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 6 * bpl, [](uint8_t b) { return b == 0xA5; }));
}

// Line art packed from the pattern's gray lines, resampled down the page (the chip at twice the
// asked 150 dpi): 8 bytes a line of 64 pixels, each line all white or all black as its one
// gray value stands to the threshold, nothing written past the lines.
TEST_F(Reading, LineArtResampledDownThePage)
{
    ASSERT_EQ(Start(Window(kApiReflective, 0, 1, 0, 64, 14), Side(2)), kResultOk);
    ASSERT_TRUE(api->m_bInterpY);
    ASSERT_EQ(api->m_imgScan.nBits, 8) << "packed from gray";
    std::vector<uint8_t> buffer(14 * 8 + 16, 0xA5);
    unsigned lines = 0;
    ASSERT_EQ(apiRead(buffer.data(), 14 * 8, &lines), kResultOk);
    ASSERT_EQ(lines, 14u);
    for (size_t l = 0; l < 14; ++l)
        for (size_t b = 0; b < 8; ++b) {
            ASSERT_TRUE(buffer[l * 8 + b] == 0x00 || buffer[l * 8 + b] == 0xFF) << l;
            ASSERT_EQ(buffer[l * 8 + b], buffer[l * 8]) << l;
        }
    EXPECT_TRUE(std::all_of(buffer.begin() + 14 * 8, buffer.end(), [](uint8_t v) { return v == 0xA5; }));
}

// Without a started scan the reads answer -94: before the start and after the stop.
TEST_F(Reading, NoScanNoRead)
{
    std::vector<uint8_t> a(1024), b(1024);
    unsigned lines = 7;
    EXPECT_EQ(apiRead(a.data(), 1024, &lines), kResultNotReady);
    EXPECT_EQ(apiReadDuplex(a.data(), b.data(), 1024, &lines), kResultNotReady);
    ASSERT_EQ(Start(Window(kApiReflective, 1, 8, 0, 64, 4), Side(2)), kResultOk);
    ASSERT_EQ(apiRead(a.data(), 1024, &lines), kResultOk);
    ASSERT_EQ(apiStopScan(), kResultOk);
    EXPECT_EQ(apiRead(a.data(), 1024, &lines), kResultNotReady);
    EXPECT_EQ(lines, 4u) << "untouched";
}

// The scan task cannot start at the first read (its ring is gone): the read fails at once with
// -89, without a line wait, and the stop treats the scan as not read.
TEST_F(Reading, TaskThatCannotStartFailsAtOnce)
{
    ASSERT_EQ(Start(Window(kApiReflective, 1, 8, 0, 64, 4), Side(2)), kResultOk);
    api->m_pScanBuf.reset();
    std::vector<uint8_t> a(1024);
    unsigned lines = 7;
    const platform::Micros t0 = platform::clock().now();
    EXPECT_EQ(apiRead(a.data(), 1024, &lines), kResultFailed);
    EXPECT_LT(platform::clock().now() - t0, 2000000u) << "no line waits";
    EXPECT_EQ(lines, 0u);
    EXPECT_FALSE(api->m_bLinesRead.load());
}

// Both sides of feeder pages read from the pattern (16-bit gray, 64 pixels, 8 lines a side): the
// front side's lines into the first buffer and the rear side's into the second, nothing past
// either; the rear sensor's elements are numbered on from the front's, which the samples' low
// byte shows (Cyra's 41280 elements: 0x40 more, where an output pixel's elements do not wrap it). At the chip's y resolution the lines follow each
// other (3 more in the high byte); resampled to 5/6 of it (the feeder's chip follows any y
// resolution: the output's is set apart after the start) the lines still rise, by 3.6 on average.
TEST_F(Reading, BothSidesIntoTheirBuffers)
{
    for (const bool resample : {false, true}) {
        SCOPED_TRACE(resample);
        SheetInTray(*dev);
        ASSERT_EQ(Start(Window(kApiAdf, 1, 16, 100, 64, 8), Side(6)), kResultOk);
        ASSERT_FALSE(api->m_bInterpY) << "the feeder's chip scans at any y resolution";
        if (resample) {
            // The output at 5/6 of the chip's y resolution, as a start sets it up for one.
            api->m_imgOut.nYDpi = api->m_imgScan.nYDpi * 5 / 6;
            api->BeginInterpolation();
            ASSERT_TRUE(api->m_bInterpY);
        }
        const size_t bpl = 128, tail = 16;
        std::vector<uint8_t> front(8 * bpl + tail, 0xEE), rear(8 * bpl + tail, 0xEE);
        unsigned lines = 0;
        ASSERT_EQ(apiReadDuplex(front.data(), rear.data(), 8 * bpl, &lines), kResultOk);
        ASSERT_EQ(lines, 8u);
        for (size_t l = 0; l < 8; ++l) {
            const uint8_t* f = &front[l * bpl];
            const uint8_t* r = &rear[l * bpl];
            for (size_t px = 0; px < 64 && !resample; ++px) {
                ASSERT_EQ(r[2 * px + 1], f[2 * px + 1]) << "line " << l << " pixel " << px;
                ASSERT_EQ(f[2 * px + 1], f[1]) << "one line";
            }
            // Pixels whose elements' low bytes do not wrap within them: 0x40 more on the rear side,
            // also blended from two lines.
            const auto sample = [](const uint8_t* line, size_t px) { return line[2 * px] | line[2 * px + 1] << 8; };
            for (size_t px = 0; px < 4; ++px)
                ASSERT_EQ(sample(r, px), sample(f, px) + 0x40) << "line " << l << " pixel " << px;
            if (l > 0) {
                const int step = static_cast<uint8_t>(f[1] - front[(l - 1) * bpl + 1]);
                if (!resample)
                    EXPECT_EQ(step, 3) << l;
                else
                    EXPECT_TRUE(step >= 2 && step <= 5) << l << ": " << step;
            }
        }
        for (size_t b = 8 * bpl; b < front.size(); ++b) {
            ASSERT_EQ(front[b], 0xEE);
            ASSERT_EQ(rear[b], 0xEE);
        }
        ASSERT_EQ(apiStopScan(), kResultOk);
    }
}

// A window on the page's right half, whose start widened it to its mirror on the left: each side's
// lines are the window's columns of the widened line (as a scan of the widened window itself gives
// them), exactly the window's bytes at 16 and 48 bits, nothing written past them.
TEST_F(Reading, CutWindowAtSixteenBits)
{
    const double page = AdfCap.dMaxWidth * 150;
    const double left = std::floor(page) - 200;
    for (const uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        const size_t pixelBytes = mode == 2 ? 6 : 2;
        // The widened window asked for itself: its mirror is itself, nothing is cut.
        const double wideLeft = page - (left + 64);
        SheetInTray(*dev);
        ASSERT_EQ(Start(Window(kApiAdf, mode, 16, wideLeft, left + 64 - wideLeft, 4), Side(6)), kResultOk);
        ASSERT_FALSE(api->m_bWindowWidened);
        tagSCANAPI_IMAGE_INFO info = {};
        ASSERT_EQ(apiGetImageLayout(&property, &info), kResultOk);
        const size_t wideBytes = info.dwBytesPerLine;
        std::vector<uint8_t> wideFront(4 * wideBytes), wideRear(4 * wideBytes);
        unsigned lines = 0;
        ASSERT_EQ(apiReadDuplex(wideFront.data(), wideRear.data(), static_cast<unsigned>(4 * wideBytes), &lines),
                  kResultOk);
        ASSERT_EQ(lines, 4u);
        ASSERT_EQ(apiStopScan(), kResultOk);

        SheetInTray(*dev);
        ASSERT_EQ(Start(Window(kApiAdf, mode, 16, left, 64, 4), Side(6)), kResultOk);
        ASSERT_TRUE(api->m_bWindowWidened);
        const size_t bpl = 64 * pixelBytes, tail = 32;
        std::vector<uint8_t> front(4 * bpl + tail, 0xEE), rear(4 * bpl + tail, 0xEE);
        ASSERT_EQ(apiReadDuplex(front.data(), rear.data(), static_cast<unsigned>(4 * bpl), &lines), kResultOk);
        ASSERT_EQ(lines, 4u);
        ASSERT_TRUE(api->m_bOutCut);
        ASSERT_EQ(static_cast<size_t>(api->m_nOutBytes), bpl);
        const size_t offset = static_cast<size_t>(api->m_nOutOffset);
        EXPECT_EQ(offset, static_cast<size_t>(left - std::floor(wideLeft + 0.5)) * pixelBytes);
        for (size_t l = 0; l < 4; ++l) {
            ASSERT_EQ(0, std::memcmp(&front[l * bpl], &wideFront[l * wideBytes + offset], bpl)) << "front " << l;
            ASSERT_EQ(0, std::memcmp(&rear[l * bpl], &wideRear[l * wideBytes + offset], bpl)) << "rear " << l;
        }
        for (size_t b = 4 * bpl; b < front.size(); ++b) {
            ASSERT_EQ(front[b], 0xEE) << b;
            ASSERT_EQ(rear[b], 0xEE) << b;
        }
        ASSERT_EQ(apiStopScan(), kResultOk);
    }
}

// Bottom-up with an odd count of lines left: 5 lines a side into buffers of 3 lines, the first
// call's lines from the last slot down to the first, the second call's 2 lines in the last two
// slots; nothing before or after either buffer is written.
TEST_F(Reading, BothSidesBottomUpWithAnOddCount)
{
    SheetInTray(*dev);
    ASSERT_EQ(Start(Window(kApiAdf, 1, 16, 100, 64, 5), Side(6) | kStartBottomUp), kResultOk);
    const size_t bpl = 128, margin = 32;
    std::vector<uint8_t> front(3 * bpl + 2 * margin, 0xEE), rear(3 * bpl + 2 * margin, 0xEE);
    unsigned lines = 0;
    ASSERT_EQ(apiReadDuplex(front.data() + margin, rear.data() + margin, 3 * bpl, &lines), kResultOk);
    ASSERT_EQ(lines, 3u);
    const auto high = [&](const std::vector<uint8_t>& b, size_t slot) { return b[margin + slot * bpl + 1]; };
    EXPECT_EQ(static_cast<uint8_t>(high(front, 1) - high(front, 2)), 3);
    EXPECT_EQ(static_cast<uint8_t>(high(front, 0) - high(front, 1)), 3);
    const uint8_t third = high(front, 0);
    std::fill(front.begin() + margin, front.end() - margin, 0xA5);
    std::fill(rear.begin() + margin, rear.end() - margin, 0xA5);
    ASSERT_EQ(apiReadDuplex(front.data() + margin, rear.data() + margin, 3 * bpl, &lines), kResultOk);
    ASSERT_EQ(lines, 2u);
    EXPECT_EQ(static_cast<uint8_t>(high(front, 2) - third), 3) << "the fourth line in the last slot";
    EXPECT_EQ(static_cast<uint8_t>(high(front, 1) - high(front, 2)), 3);
    EXPECT_EQ(high(rear, 2), high(front, 2));
    for (const std::vector<uint8_t>* b : {&front, &rear}) {
        EXPECT_TRUE(std::all_of(b->begin(), b->begin() + margin, [](uint8_t v) { return v == 0xEE; }));
        EXPECT_TRUE(std::all_of(b->end() - margin, b->end(), [](uint8_t v) { return v == 0xEE; }));
        EXPECT_TRUE(std::all_of(b->begin() + margin, b->begin() + margin + bpl, [](uint8_t v) { return v == 0xA5; }))
            << "the first slot untouched";
    }
    EXPECT_EQ(apiReadDuplex(front.data() + margin, rear.data() + margin, 3 * bpl, &lines), kResultOk);
    EXPECT_EQ(lines, 0u);
}

}  // namespace

