// Scans through the older interface's driver commands (set up, prepare, reads, stop) on the
// simulated film scanner (Ardo), with the chip's test pattern in place of the sensor and the live
// calibration's steps left out: the reads deliver exactly the lines the layout announced, at
// every depth and with the chip scanning down the page at another resolution, multi-sampled or
// with a chip line wider than the user's; a buffer's part line stays untouched, bottom-up blocks
// fill from their last line; what multi-sampling, multi-exposure and a gray scan put on the wire;
// reads without a running scan; and a flatbed scan (Cyra) beside a front end of the scanner API
// whose request asks for other things.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LegacyDriverBench.h"
#include "ScanOnScanner.h"
#include "SupportFolder.h"
#include "frontend/FrontEndShared.h"
#include "shell/SimDevice.h"

namespace {

using Keys = TestQuenlor::Keys;

constexpr platform::Micros kLineWait = 16000000;  // the engine's wait for a line

// The film scanner open, its settings with the test pattern and without the live calibration's
// steps, and keys of a test's own.
struct FilmScanner : LegacyBench {
    explicit FilmScanner(const Keys& keys = {}, const Keys& addOn = {},
                         test_model::ModelCase model = test_model::kArdo)
        : LegacyBench(model)
    {
        EXPECT_EQ(q.Command(0), 0);
        Keys all{{"EnablePattern", "1"}, {"SkipAutoAfe", "1, 1, 1"}, {"DiscardLine", "0"}};
        all.insert(all.end(), keys.begin(), keys.end());
        EXPECT_TRUE(q.ModelSettingsWith(all, addOn));
    }
    // The layout command's line count of the request.
    uint32_t LayoutLines(const tagSCANINFO& info)
    {
        tagIMGLAYOUT layout{};
        layout.idef = info.idef;
        EXPECT_EQ(q.Command(8, 0, &layout), 0);
        return layout.dwLines;
    }
    // A device register field of the GL843 and GL846, as the device holds it.
    uint32_t Lincnt() { return (dev->registerValue(0x25) & 0x0F) << 16 | dev->registerValue(0x26) << 8 | dev->registerValue(0x27); }
    // The line period in the chip's time units: LPERIOD scaled by TGTIME.
    uint32_t LinePeriod()
    {
        return (dev->registerValue(0x38) << 8 | dev->registerValue(0x39)) << (dev->registerValue(0x1C) & 7);
    }
    int Filter() { return (dev->registerValue(0x04) >> 2) & 3; }
    // Bytes the device sent in bulk since the transcript was cleared.
    uint64_t BulkInBytes()
    {
        uint64_t bytes = 0;
        for (const sim::SimRequest& r : dev->transcript().requests())
            if (r.kind == sim::SimRequestKind::BulkIn)
                bytes += r.data.size();
        return bytes;
    }
};

// Positive film, 0.1 inch down from the frame's corner.
tagSCANINFO Film(uint16_t type, uint16_t width, uint16_t height, uint16_t xDpi, uint16_t yDpi, uint32_t flags = 0)
{
    return LegacyRequest(kDefPositive | flags, type, 300, 30, width, height, xDpi, yDpi);
}

void ExpectWholeScan(const LegacyScan& s, uint32_t layoutLines, uint32_t blockLines)
{
    EXPECT_EQ(s.setUp, 0);
    EXPECT_EQ(s.prepare, 0);
    EXPECT_EQ(s.stop, 0);
    EXPECT_EQ(s.lines, layoutLines) << "exactly the lines the layout announced";
    ASSERT_FALSE(s.reads.empty());
    for (size_t i = 0; i + 1 < s.reads.size(); ++i) {
        EXPECT_EQ(s.reads[i], 0) << "read " << i;
        EXPECT_EQ(s.counts[i], std::min(blockLines, layoutLines - uint32_t(i) * blockLines)) << "read " << i;
    }
    EXPECT_EQ(s.reads.back(), 0) << "after the last line";
    EXPECT_EQ(s.counts.back(), 0u);
    EXPECT_LT(s.readTime, kLineWait) << "no wait for a line that never comes";
}

TEST(LegacyScan, ReadsDeliverTheLayoutsLines)
{
    struct Case {
        const char* what;
        tagSCANINFO info;
        Keys keys;
        int scanYDpi;  // the chip's y resolution
    } cases[] = {
        {"colour, down the page below 300 dpi", Film(kTypeColor24, 150, 30, 150, 150), {}, 900},
        {"colour at 150 by 200 dpi", Film(kTypeColor24, 150, 33, 150, 200), {}, 900},
        {"chip line wider than the user's, averaged", Film(kTypeColor24, 24, 24, 900, 900), {{"SoftwareAverage", "1"}},
         900},
        {"averaged within a threshold", Film(kTypeColor48, 24, 24, 900, 900), {{"SoftwareAverage", "-8"}}, 900},
        {"multi-sampled", Film(kTypeColor24, 150, 30, 150, 150, kDefMultiSampling), {{"MultiSampling", "2"}}, 900},
        {"8-bit gray", Film(kTypeGray8, 100, 20, 300, 300), {}, 300},
        {"16-bit gray across and down", Film(kTypeGray16, 100, 20, 600, 120), {}, 900},
        {"black and white", Film(kTypeBw, 100, 20, 300, 300), {}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilmScanner f(c.keys);
        const uint32_t lines = f.LayoutLines(c.info);
        const LegacyScan s = ScanThroughCommands(f.q, c.info, 4);
        EXPECT_EQ(f.q.m_imgScan.nYDpi, c.scanYDpi);
        ExpectWholeScan(s, lines, 4);
        EXPECT_EQ(s.image.size(), size_t{lines} * f.q.m_imgUser.nBytesPerLine);
    }
}

TEST(LegacyScan, APartLineOfTheBufferStaysUntouched)
{
    FilmScanner f;
    tagSCANINFO info = Film(kTypeColor24, 150, 60, 150, 150);
    ASSERT_EQ(f.q.Command(14, 0, &info), 0);
    ASSERT_EQ(f.q.Command(15), 0);
    const size_t bpl = size_t(f.q.m_imgUser.nBytesPerLine);
    std::vector<uint8_t> buffer(bpl * 21 / 2, 0xA5);
    uintptr_t lines = 0;
    EXPECT_EQ(f.q.Command(16, static_cast<uint32_t>(buffer.size()), buffer.data(), &lines), 0);
    EXPECT_EQ(lines, 10u);
    for (size_t i = 10 * bpl; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
    EXPECT_EQ(f.q.m_dwLinesLeft, 20u);
    // A buffer below one line: nothing read, nothing lost.
    EXPECT_EQ(f.q.Command(16, static_cast<uint32_t>(bpl - 1), buffer.data(), &lines), 0);
    EXPECT_EQ(lines, 0u);
    EXPECT_EQ(f.q.m_dwLinesLeft, 20u);
    EXPECT_EQ(f.q.Command(17), 0);
    EXPECT_EQ(f.q.m_dwLinesLeft, 0u);
}

TEST(LegacyScan, BottomUpFillsEachBlockFromItsLastLine)
{
    const tagSCANINFO down = Film(kTypeGray8, 100, 30, 300, 300);
    LegacyScan topDown, bottomUp;
    {
        FilmScanner f;
        topDown = ScanThroughCommands(f.q, down, 4);
    }
    {
        FilmScanner f;
        bottomUp = ScanThroughCommands(f.q, Film(kTypeGray8, 100, 30, 300, 300, kDefBottomUp), 4);
    }
    ASSERT_EQ(topDown.lines, 30u);
    ASSERT_EQ(bottomUp.lines, 30u);
    const size_t bpl = topDown.image.size() / 30;
    for (size_t line = 0; line < 30; ++line) {
        const size_t block = line / 4;
        const size_t inBlock = std::min<size_t>(4, 30 - block * 4);
        const size_t mirrored = block * 4 + (inBlock - 1 - line % 4);
        EXPECT_EQ(std::memcmp(bottomUp.image.data() + mirrored * bpl, topDown.image.data() + line * bpl, bpl), 0)
            << "line " << line;
    }
    // The pattern makes every line of a block different, so the order shows.
    EXPECT_NE(std::memcmp(topDown.image.data(), topDown.image.data() + bpl, bpl), 0);
}

TEST(LegacyScan, MultiSamplingReadsTwoChipLinesForEachLine)
{
    const tagSCANINFO plain = Film(kTypeColor24, 150, 30, 150, 150);
    uint32_t lincnt[2] = {};
    uint64_t bytes[2] = {};
    for (int sampled : {0, 1}) {
        SCOPED_TRACE(sampled ? "multi-sampled" : "plain");
        FilmScanner f(Keys{{"MultiSampling", "2"}});
        const tagSCANINFO info = sampled ? Film(kTypeColor24, 150, 30, 150, 150, kDefMultiSampling) : plain;
        f.dev->transcript().clear();
        const LegacyScan s = ScanThroughCommands(f.q, info, 8);
        ExpectWholeScan(s, f.LayoutLines(info), 8);
        lincnt[sampled] = f.Lincnt();
        bytes[sampled] = f.BulkInBytes();
        EXPECT_FALSE(f.q.m_bMultiSampling) << "cleared by the stop";
    }
    EXPECT_EQ(lincnt[1], 2 * lincnt[0]);
    EXPECT_EQ(bytes[1], 2 * bytes[0]);
}

TEST(LegacyScan, MultiSamplingCountsOnFilmOnly)
{
    // The request's flag on the flatbed: one chip line a line.
    FilmScanner plain({}, {}, test_model::kCyra);
    const tagSCANINFO bed = LegacyRequest(0, kTypeGray8, 300, 300, 60, 20, 300, 300);
    const LegacyScan a = ScanThroughCommands(plain.q, bed, 8);
    FilmScanner flagged(Keys{{"MultiSampling", "2"}}, {}, test_model::kCyra);
    tagSCANINFO flaggedBed = bed;
    flaggedBed.idef.dwFlags |= kDefMultiSampling;
    const LegacyScan b = ScanThroughCommands(flagged.q, flaggedBed, 8);
    ExpectWholeScan(b, 20, 8);
    EXPECT_EQ(flagged.Lincnt(), plain.Lincnt());
    EXPECT_EQ(a.image, b.image);
}

TEST(LegacyScan, MultiExposureLengthensTheLinePeriod)
{
    // A window near the sensor's start: the line period is not raised to cover the window.
    tagSCANINFO info = LegacyRequest(kDefPositive, kTypeColor24, 0, 30, 30, 30, 900, 900);
    info.byMultiExposure = 2;
    uint32_t period[2] = {};
    for (int on : {0, 1}) {
        SCOPED_TRACE(on ? "MultiExposure on" : "off");
        FilmScanner f(Keys{{"MultiExposure", on ? "1" : "0"}});
        const LegacyScan s = ScanThroughCommands(f.q, info, 8);
        ExpectWholeScan(s, 90, 8);
        EXPECT_EQ(f.q.m_byMultiExposure, on ? 2 : 0);
        period[on] = f.LinePeriod();
    }
    EXPECT_EQ(period[1], 2 * period[0]);
}

TEST(LegacyScan, AGrayScanTakesOneChannel)
{
    FilmScanner f;
    tagSCANINFO info = Film(kTypeGray8, 100, 20, 300, 300);
    ASSERT_EQ(f.q.Command(14, 0, &info), 0);
    EXPECT_NE(f.q.m_nGrayFilter, 0);
    ASSERT_EQ(f.q.Command(15), 0);
    std::vector<uint8_t> buffer(size_t(f.q.m_imgUser.nBytesPerLine) * 20);
    uintptr_t lines = 0;
    ASSERT_EQ(f.q.Command(16, static_cast<uint32_t>(buffer.size()), buffer.data(), &lines), 0);
    EXPECT_EQ(lines, 20u);
    EXPECT_EQ(f.Filter(), f.q.m_nGrayFilter) << "the chip sends one channel";
    EXPECT_EQ(f.q.m_imgScan.nBits, 8);
    EXPECT_EQ(f.q.Command(17), 0);
}

// Reads without a scan running answer -13 with no lines and send nothing to the device.
TEST(LegacyScan, ReadsWithoutARunningScan)
{
    FilmScanner f;
    std::vector<uint8_t> buffer(4096);
    const auto read = [&](uint32_t size, void* data) {
        f.dev->transcript().clear();
        uintptr_t lines = 0x77;
        const short status = f.q.Command(16, size, data, &lines);
        EXPECT_EQ(lines, 0u);
        EXPECT_TRUE(f.dev->transcript().lines().empty()) << "nothing asked of the engine";
        return status;
    };
    EXPECT_EQ(read(4096, buffer.data()), -13) << "before any request";
    EXPECT_EQ(f.q.Command(17), 0) << "a stop without a read";
    EXPECT_EQ(f.q.Command(15), 0);
    EXPECT_EQ(read(4096, buffer.data()), -13) << "prepared without a request";

    tagSCANINFO empty = Film(kTypeColor24, 0, 30, 150, 150);
    ASSERT_EQ(f.q.Command(14, 0, &empty), 0);
    ASSERT_EQ(f.q.Command(15), 0);
    EXPECT_EQ(read(4096, buffer.data()), -13) << "an empty area";

    tagSCANINFO info = Film(kTypeColor24, 150, 30, 150, 150);
    EXPECT_EQ(f.q.Command(14, 0, nullptr), -13) << "no request";
    ASSERT_EQ(f.q.Command(14, 0, &info), 0);
    ASSERT_EQ(f.q.Command(15), 0);
    EXPECT_EQ(read(4096, nullptr), -13) << "no buffer for the size";
    uintptr_t lines = 0;
    EXPECT_EQ(f.q.Command(16, 4096, buffer.data(), &lines), 0);
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(f.q.Command(17), 0);
    EXPECT_EQ(read(4096, buffer.data()), -13) << "after the stop";
}

TEST(LegacyScan, ACalibrationThatFailsEndsTheRead)
{
    // The settings keep their shading, and none is stored: the scan's calibration fails.
    SupportFolder folder;
    FilmScanner f(Keys{{"ShadingFile", "900, 0, 0, 0"}});
    tagSCANINFO info = Film(kTypeColor24, 150, 30, 150, 150);
    ASSERT_EQ(f.q.Command(14, 0, &info), 0);
    ASSERT_EQ(f.q.Command(15), 0);
    std::vector<uint8_t> buffer(4096);
    uintptr_t lines = 0x77;
    EXPECT_EQ(f.q.Command(16, 4096, buffer.data(), &lines), -13);
    EXPECT_EQ(lines, 0u);
    EXPECT_EQ(f.q.m_dwLinesLeft, 0u);
    f.dev->transcript().clear();
    const platform::Micros t0 = platform::clock().now();
    EXPECT_EQ(f.q.Command(16, 4096, buffer.data(), &lines), -13);
    EXPECT_EQ(lines, 0u);
    EXPECT_TRUE(f.dev->transcript().lines().empty()) << "at once";
    EXPECT_EQ(platform::clock().now(), t0);
    EXPECT_EQ(f.q.Command(17), 0);
}

// A front end of the scanner API in the same process whose last request asked for a mirrored
// image, the blue channel and a full feeder page: the flatbed scan of the older interface is the
// same with it as without it.
TEST(LegacyScan, AScannerApiRequestBesideChangesNothing)
{
    // 16-bit gray: the pattern's low byte counts the sensor's elements across the line.
    const tagSCANINFO bed = LegacyRequest(0, kTypeGray16, 300, 300, 100, 20, 300, 300);
    LegacyScan scans[2];
    int filters[2] = {};
    const tagSCANAPI_STARTSCAN kept = start_scan;
    for (int beside : {0, 1}) {
        SCOPED_TRACE(beside ? "beside a front end of the scanner API" : "alone");
        FilmScanner f({}, {}, test_model::kCyra);
        TestScanApi front;
        if (beside) {
            api = &front;
            start_scan.wFlags = kStartMirror;
            start_scan.dwGrayChannel = 3;
            start_scan.byOptions = kOptionFullPage | kOptionEndOfPage;
            start_scan.dwQuality = 50;
        }
        scans[beside] = ScanThroughCommands(f.q, bed, 8);
        filters[beside] = f.Filter();
        api = nullptr;
        start_scan = kept;
        ExpectWholeScan(scans[beside], 20, 8);
    }
    EXPECT_EQ(scans[1].image, scans[0].image);
    EXPECT_EQ(filters[1], filters[0]);
    // A line is not its own mirror image, so a mirrored scan would show.
    const size_t bpl = scans[0].image.size() / 20;
    const uint8_t* first = scans[0].image.data();
    EXPECT_LT(first[0], first[bpl - 2]) << "the elements rise across the line";
}

}  // namespace
