// The simulated chip's scan seen through raw USB requests, as a driver sees it: SCAN starts a
// capture of LINCNT lines that image reads drain through each generation's path, the test
// pattern read back exactly, planes of a line-rate chip, the status registers over a scan, SCAN 0
// and a cancel emptying the FIFO, and a full FIFO that holds capture and the motor together.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "Clock.h"
#include "RawScanner.h"
#include "controller/SimFields.h"
#include "controller/SimImagePath.h"
#include "shell/SimDevice.h"

namespace {

using platform::UsbSetup;
using platform::UsbStatus;

constexpr platform::Micros kLineUs = 10'000;  // the line period every scan here runs at

using Scanner = RawScanner;

// The window of every scan here: 100 output pixels from element 16 at half the base resolution.
constexpr uint32_t kStart = 16;
constexpr uint32_t kPixels = 100;

void SetWindow(Scanner& s, uint32_t lines, Fields depth)
{
    s.Set({{"DPIHW", 0}, {"STRPIXEL", kStart}, {"ENDPIXEL", kStart + 2 * kPixels}, {"DPISET", 300},
           {"OPTEST", 1}, {"LINCNT", lines}});
    s.SetTiming();
    s.Set(depth);
}

// Line n of a 16-bit colour test pattern scan: element low byte, (3n + row) high byte.
std::vector<uint8_t> ColourLine(uint64_t n)
{
    std::vector<uint8_t> line;
    for (uint32_t p = 0; p < kPixels; ++p)
        for (int row = 0; row < 3; ++row) {
            const uint16_t v = sim::SimTestPattern(kStart + 2 * p, n, row);
            line.push_back(static_cast<uint8_t>(v));
            line.push_back(static_cast<uint8_t>(v >> 8));
        }
    return line;
}

}  // namespace

// Five lines of 16-bit colour from the test pattern come back exactly through each generation's
// image read path, and a read past the last line waits out its time-out.
TEST(SimulatedScan, TestPatternThroughEachReadPath)
{
    const struct {
        uint16_t release;
        uint16_t busKind;
    } cases[] = {{0x105, 0}, {0x300, 0}, {0x400, 0}, {0x600, 8}, {0x600, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release << " kind " << c.busKind);
        Scanner s(c.release);
        SetWindow(s, 5, {{"FILTER", 0}, {"BITSET", 1}});
        s.Set({{"SCAN", 1}});
        const size_t lineBytes = 6 * kPixels;
        std::vector<uint8_t> image;
        ASSERT_EQ(s.ReadImage(image, static_cast<uint32_t>(5 * lineBytes), c.busKind), UsbStatus::Ok);
        ASSERT_EQ(image.size(), 5 * lineBytes);
        for (uint64_t n = 0; n < 5; ++n)
            EXPECT_EQ(std::vector<uint8_t>(image.begin() + static_cast<ptrdiff_t>(n * lineBytes),
                                           image.begin() + static_cast<ptrdiff_t>((n + 1) * lineBytes)),
                      ColourLine(n))
                << "line " << n;
        EXPECT_GE(platform::clock().now(), 5 * kLineUs) << "each line takes its period";

        const platform::Micros before = platform::clock().now();
        EXPECT_EQ(s.ReadImage(image, 512, c.busKind, 50), UsbStatus::Timeout) << "no sixth line";
        EXPECT_GE(platform::clock().now() - before, 50'000u);
    }
}

// The line period as the timing registers give it: LPERIOD units of 2^TGTIME pixel clocks
// (12 system clocks in scan mode 0, 6 in mode 4; 24 on the GL646), LINESEL + 1 periods a line.
TEST(SimulatedScan, LinePeriodFromTheTimingRegisters)
{
    const struct {
        uint16_t release;
        Fields fields;
        uint32_t linesIn45Ms;
    } cases[] = {
        {0x105, {{"LPERIOD", 12'500}}, 4},
        {0x400, {{"LPERIOD", 12'500}, {"TGTIME", 1}}, 4},
        {0x400, {{"LPERIOD", 12'500}, {"TGTIME", 1}, {"LINESEL", 1}}, 2},
        {0x400, {{"LPERIOD", 12'500}, {"TGTIME", 1}, {"SCANMOD", 4}}, 9},
        {0x600, {{"LPERIOD", 6'250}, {"TGTIME", 2}}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release << std::dec << " " << c.linesIn45Ms);
        Scanner s(c.release);
        SetWindow(s, 100, {{"FILTER", 1}});
        s.Set(c.fields);
        s.Set({{"SCAN", 1}});
        platform::SleepMs(45);
        EXPECT_EQ(s.ScanCount(), c.linesIn45Ms);
    }
}

// A line-rate chip sends a colour line as three planes, each counted as a line: LINCNT and
// SCANCNT count planes, and the test pattern's row shows which plane of which line each is.
TEST(SimulatedScan, LineRatePlanesAreLinesOfTheirOwn)
{
    Scanner s(0x300);
    SetWindow(s, 3 * 4, {{"FILTER", 0}, {"CISSET", 1}});
    s.Set({{"SCAN", 1}});
    std::vector<uint8_t> image;
    ASSERT_EQ(s.ReadImage(image, 12 * kPixels), UsbStatus::Ok);
    ASSERT_EQ(image.size(), 12 * kPixels);
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(image[i], i / kPixels) << "byte " << i << ": plane k of line n shows 3n + k";
    EXPECT_EQ(s.ScanCount(), 12u);
    EXPECT_EQ(s.Reg(0x40) & 0x01, 0) << "DATAENB falls after the twelfth plane";
}

// Status over a scan: DATAENB from SCAN 1 until the LINCNT-th line, BUFEMPTY until the first
// line, VALIDWORD and SCANCNT with the FIFO and the lines; lines beyond the reads stay until a
// cancel or SCAN 0 empties the FIFO, and SCAN 0 ends a capture at once.
TEST(SimulatedScan, StatusOverAScan)
{
    for (uint16_t release : {0x300, 0x400, 0x600}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        Scanner s(release);
        SetWindow(s, 4, {{"FILTER", 2}});  // 100 bytes a line
        EXPECT_EQ(s.Reg(0x40) & 0x01, 0);
        s.Set({{"SCAN", 1}});
        EXPECT_EQ(s.Reg(0x40) & 0x01, 1) << "DATAENB from the start";
        EXPECT_EQ(s.Reg(0x41) & 0x40, 0x40) << "BUFEMPTY before the first line";
        EXPECT_EQ(s.ScanCount(), 0u);

        platform::SleepMs(25);  // two lines and a half
        EXPECT_EQ(s.Reg(0x41) & 0x40, 0);
        EXPECT_EQ(s.ValidWords(), 100u);
        EXPECT_EQ(s.ScanCount(), 2u);
        EXPECT_EQ(s.Reg(0x40) & 0x01, 1);

        platform::SleepMs(30);
        EXPECT_EQ(s.ScanCount(), 4u);
        EXPECT_EQ(s.Reg(0x40) & 0x01, 0) << "DATAENB falls after LINCNT lines";
        std::vector<uint8_t> image;
        ASSERT_EQ(s.ReadImage(image, 100), UsbStatus::Ok);
        EXPECT_EQ(s.ValidWords(), 150u) << "lines beyond the read stay";
        ASSERT_EQ(s.Out(0x8D, 0, {0}), UsbStatus::Ok);
        EXPECT_EQ(s.ValidWords(), 0u) << "a cancel empties the FIFO";
        EXPECT_EQ(s.Reg(0x41) & 0x40, 0x40);

        s.Set({{"SCAN", 0}});
        s.Set({{"LINCNT", 100}, {"SCAN", 1}});
        platform::SleepMs(25);
        EXPECT_EQ(s.ScanCount(), 2u) << "a new scan counts from 0";
        s.Set({{"SCAN", 0}});
        EXPECT_EQ(s.Reg(0x40) & 0x01, 0) << "SCAN 0 ends the capture";
        EXPECT_EQ(s.ValidWords(), 0u);
        EXPECT_EQ(s.Reg(0x41) & 0x40, 0x40);
        platform::SleepMs(30);
        EXPECT_EQ(s.ValidWords(), 0u) << "no line after SCAN 0";
    }
}

// With a FIFO of two lines and a host that reads late, capture and the motor stop together where
// the FIFO filled and go on together as reads make room: every line arrives, in order, exact.
TEST(SimulatedScan, FullFifoHoldsCaptureAndMotor)
{
    const size_t lineBytes = 6 * kPixels;
    Scanner s(0x400, 2 * lineBytes + 512);  // two lines beside one packet
    SetWindow(s, 6, {{"FILTER", 0}, {"BITSET", 1}});
    // Lines of 50 ms; the scan's move at the speed the empty motor tables give (an entry of 0
    // counts 65536) at a motor clock of two system clocks: about 9 ms a step, from MOVE on.
    s.Set({{"LPERIOD", 62'500}, {"STEPNO", 0}, {"FEEDL", 0}, {"MCNTSET", 1}, {"MTRPWR", 1}});
    s.Set({{"SCAN", 1}});
    s.Set({{"MOVE", 1}});
    const auto position = [&] { return s.dev->withScanner([](sim::SimScanner& d) { return d.mechanics().position(); }); };

    platform::SleepMs(1'000);
    const int64_t held = position();
    EXPECT_GT(held, 0) << "the carriage moved until the FIFO filled";
    EXPECT_EQ(s.ScanCount(), 2u) << "capture held back";
    platform::SleepMs(5'000);
    EXPECT_EQ(position(), held) << "the motor waits with capture";
    EXPECT_EQ(s.Reg(0x41) & 0x01, 0x01) << "the motor stays enabled";

    std::vector<uint8_t> image;
    for (uint64_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(s.ReadImage(image, static_cast<uint32_t>(lineBytes)), UsbStatus::Ok);
        EXPECT_EQ(image, ColourLine(n));
        platform::SleepMs(200);  // slower than the scan
    }
    EXPECT_EQ(s.ScanCount(), 6u);
    EXPECT_EQ(s.Reg(0x40) & 0x01, 0);
    const int64_t after = position();
    EXPECT_GT(after, held) << "the motor went on with capture";
}

// Without the test pattern the samples are what the sensor sees through the front end: with every
// lamp off, the dark level at the offset and gain set there, give or take the sensor's fixed
// pattern and noise.
TEST(SimulatedScan, LampOffGivesTheDarkLevelThroughTheFrontEnd)
{
    Scanner s(0x400);
    const double dark = s.dev->withChip([](sim::SimChip& chip) {
        sim::SimFrontEnd& fe = chip.frontEnd();
        for (uint8_t a : {0x20, 0x21, 0x22, 0x23, 0x05, 0x06, 0x07})  // the offsets of every part
            fe.write(a, 200);
        return fe.convert(1, fe.analog().darkLevel) / 256.0;
    });
    EXPECT_GT(dark, 1) << "the offset lifts the dark level above 0";
    SetWindow(s, 2, {{"FILTER", 2}, {"OPTEST", 0}});
    s.Set({{"SCAN", 1}});
    std::vector<uint8_t> image;
    ASSERT_EQ(s.ReadImage(image, 2 * kPixels), UsbStatus::Ok);
    ASSERT_EQ(image.size(), 2 * kPixels);
    double sum = 0;
    for (uint8_t v : image) {
        EXPECT_NEAR(v + 0.5, dark, 1.5);  // an 8-bit sample is the 16-bit one's high byte
        sum += v + 0.5;
    }
    EXPECT_NEAR(sum / static_cast<double>(image.size()), dark, 0.25);
}

// With the image path's replay on, a scan hands out the lines of the first scan that formed them
// (here the test pattern's), even after the registers ask for the sensor instead; lines past
// those kept are formed and kept. Off again, the lines are formed as the registers say.
TEST(SimulatedScan, ReplayHandsOutTheLinesFormedBefore)
{
    Scanner s(0x400);
    s.dev->withChip([](sim::SimChip& chip) { chip.lineReplay().enable(true); });
    const size_t lineBytes = 6 * kPixels;
    auto scan = [&](uint32_t lines) {
        s.Set({{"SCAN", 1}});
        std::vector<uint8_t> image;
        EXPECT_EQ(s.ReadImage(image, static_cast<uint32_t>(lines * lineBytes), 0), UsbStatus::Ok);
        s.Set({{"SCAN", 0}});
        return image;
    };
    auto line = [&](const std::vector<uint8_t>& image, uint64_t n) {
        return std::vector<uint8_t>(image.begin() + static_cast<ptrdiff_t>(n * lineBytes),
                                    image.begin() + static_cast<ptrdiff_t>((n + 1) * lineBytes));
    };
    SetWindow(s, 3, {{"FILTER", 0}, {"BITSET", 1}});
    scan(3);
    EXPECT_EQ(s.dev->withChip([](sim::SimChip& chip) { return chip.lineReplay().lines(); }), 3u);

    // The sensor in place of the pattern, under a dark lamp: replayed lines still show the pattern.
    SetWindow(s, 5, {{"FILTER", 0}, {"BITSET", 1}, {"OPTEST", 0}});
    const std::vector<uint8_t> replayed = scan(5);
    ASSERT_EQ(replayed.size(), 5 * lineBytes);
    for (uint64_t n = 0; n < 3; ++n)
        EXPECT_EQ(line(replayed, n), ColourLine(n)) << "line " << n;
    EXPECT_NE(line(replayed, 3), ColourLine(3)) << "a line not kept is formed from the sensor";
    EXPECT_EQ(s.dev->withChip([](sim::SimChip& chip) { return chip.lineReplay().lines(); }), 5u);

    s.dev->withChip([](sim::SimChip& chip) { chip.lineReplay().enable(false); });
    EXPECT_NE(line(scan(1), 0), ColourLine(0)) << "off: formed from the sensor";
}

// Two sensors in series (CCDLMT + 1 twice the line's channels): each line comes twice as long,
// the rear sensor's half first in its own order, then the front sensor's half last pixel first;
// whole pixels move, colour samples stay with their pixel. One sensor (CCDLMT 2 for colour, 0 for
// a row) gives the one-sided line.
TEST(SimulatedScan, DuplexLinesCarryTheRearHalfThenTheFrontReversed)
{
    struct Case {
        const char* what;
        uint32_t filter, ccdlmt;
        int channels;
        bool duplex;
    };
    const Case cases[] = {{"gray duplex", 2, 1, 1, true},
                          {"colour duplex", 0, 5, 3, true},
                          {"gray one side", 2, 0, 1, false},
                          {"colour one side", 0, 2, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scanner s(0x600);
        const uint32_t rearBase = static_cast<uint32_t>(s.dev->config().sensor.pixels);
        SetWindow(s, 3, {{"FILTER", c.filter}, {"BITSET", 1}, {"CCDLMT", c.ccdlmt}});
        s.Set({{"SCAN", 1}});
        const size_t side = kPixels * static_cast<size_t>(c.channels) * 2;
        const size_t lineBytes = side * (c.duplex ? 2 : 1);
        std::vector<uint8_t> image;
        ASSERT_EQ(s.ReadImage(image, static_cast<uint32_t>(3 * lineBytes)), UsbStatus::Ok);
        ASSERT_EQ(image.size(), 3 * lineBytes);
        for (uint64_t n = 0; n < 3; ++n) {
            const uint8_t* line = image.data() + n * lineBytes;
            const auto sample = [&](size_t half, uint32_t p, int k) {
                const uint8_t* at = line + half * side + (size_t{p} * static_cast<size_t>(c.channels) + static_cast<size_t>(k)) * 2;
                return static_cast<uint16_t>(at[0] | at[1] << 8);
            };
            for (uint32_t p = 0; p < kPixels; ++p)
                for (int k = 0; k < c.channels; ++k) {
                    const int row = c.channels == 3 ? k : 1;
                    if (!c.duplex) {
                        ASSERT_EQ(sample(0, p, k), sim::SimTestPattern(kStart + 2 * p, n, row)) << p;
                        continue;
                    }
                    ASSERT_EQ(sample(0, p, k), sim::SimTestPattern(rearBase + kStart + 2 * p, n, row)) << "rear " << p;
                    ASSERT_EQ(sample(1, p, k), sim::SimTestPattern(kStart + 2 * (kPixels - 1 - p), n, row))
                        << "front " << p;
                }
        }
    }
}
