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
#include "SimDevice.h"
#include "SimFields.h"
#include "SimImagePath.h"
#include "SimulatedUsb.h"

namespace {

using platform::UsbSetup;
using platform::UsbStatus;
using Fields = std::initializer_list<std::pair<std::string_view, uint32_t>>;

constexpr platform::Micros kLineUs = 10'000;  // the line period every scan here runs at

// A simulated scanner of one release opened on the platform's USB interface, on the virtual
// clock.
struct Scanner {
    explicit Scanner(uint16_t r, uint64_t fifoBytes = 1u << 20) : release(r)
    {
        sim::SimConfig config = TestScannerConfig(release);
        config.imageFifoBytes = fifoBytes;
        dev = bus.add(std::move(config));
        UsbStatus status = UsbStatus::Other;
        handle = dev->listing()->open(status);
        EXPECT_EQ(status, UsbStatus::Ok);
        std::vector<platform::UsbEndpoint> endpoints;
        EXPECT_EQ(handle->selectFirstConfiguration(), UsbStatus::Ok);
        EXPECT_EQ(handle->claimFirstInterface(endpoints), UsbStatus::Ok);
    }

    UsbStatus Out(uint16_t command, uint16_t index, std::vector<uint8_t> data)
    {
        uint32_t moved = 0;
        return handle->controlOut(UsbSetup{0x40, 0xA0, command, index, static_cast<uint16_t>(data.size())},
                                  data.data(), moved, 100);
    }

    // Register pairs, a few to a request.
    void Write(const std::vector<std::pair<uint8_t, uint8_t>>& pairs)
    {
        for (size_t i = 0; i < pairs.size(); i += 16) {
            std::vector<uint8_t> data;
            for (size_t k = i; k < pairs.size() && k < i + 16; ++k) {
                data.push_back(pairs[k].first);
                data.push_back(pairs[k].second);
            }
            ASSERT_EQ(Out(0x83, 0, data), UsbStatus::Ok);
        }
    }

    // Sets the fields (SCAN last, when among them) as a driver writes its register image.
    void Set(Fields fields)
    {
        const sim::SimChipFamily family = sim::SimGeneration::ForRelease(release).family;
        std::set<uint8_t> touched;
        std::optional<uint32_t> scan;
        for (const auto& [name, value] : fields) {
            const sim::SimField* f = sim::SimFindField(family, name);
            ASSERT_NE(f, nullptr) << name;
            if (name == "SCAN") {
                scan = value;
                continue;
            }
            f->write(regs, value);
            for (int r = f->first; r <= f->last; ++r)
                touched.insert(static_cast<uint8_t>(r));
        }
        std::vector<std::pair<uint8_t, uint8_t>> pairs;
        for (uint8_t r : touched)
            pairs.emplace_back(r, regs[r]);
        Write(pairs);
        if (scan) {
            const sim::SimField* f = sim::SimFindField(family, "SCAN");
            f->write(regs, *scan);
            Write({{f->first, regs[f->first]}});
        }
    }

    uint8_t Reg(uint8_t r)
    {
        std::vector<uint8_t> reply(2, 0xEE);
        uint32_t moved = 0;
        if (release >= 0x600) {
            EXPECT_EQ(handle->controlIn(UsbSetup{0xC0, 0xA0, 0x8E, static_cast<uint16_t>(r << 8 | 0x22), 2},
                                        reply.data(), moved, 100),
                      UsbStatus::Ok);
        } else {
            EXPECT_EQ(Out(0x83, 0, {r}), UsbStatus::Ok);
            EXPECT_EQ(handle->controlIn(UsbSetup{0xC0, 0xA0, 0x84, 0, 1}, reply.data(), moved, 100), UsbStatus::Ok);
        }
        return reply[0];
    }
    uint32_t Count(uint8_t first, uint8_t last)
    {
        uint32_t value = 0;
        for (int r = first; r <= last; ++r)
            value = value << 8 | Reg(static_cast<uint8_t>(r));
        return value;
    }
    uint32_t ValidWords() { return Count(0x42, release >= 0x600 ? 0x45 : 0x44); }
    uint32_t ScanCount() { return Count(0x4B, 0x4D); }

    // Announces an image read of length bytes through the generation's path (on the bus: kind 8,
    // or kind 0 at the image's address) and reads it in one transfer.
    UsbStatus ReadImage(std::vector<uint8_t>& out, uint32_t length, uint16_t busKind = 8, uint32_t timeoutMs = 1000)
    {
        const uint8_t n[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        if (release >= 0x600) {
            EXPECT_EQ(Out(0x82, busKind, {0x00, 0x00, 0x00, 0x10, n[0], n[1], n[2], n[3]}), UsbStatus::Ok);
        } else {
            EXPECT_EQ(Out(0x83, 0, {0x45}), UsbStatus::Ok);
            EXPECT_EQ(Out(0x82, 0, {0x00, 0x00, 0x00, 0x00, n[0], n[1], n[2], n[3]}), UsbStatus::Ok);
        }
        out.assign(length, 0);
        uint32_t got = 0;
        const UsbStatus status = handle->bulkRead(0x81, out.data(), length, got, timeoutMs);
        out.resize(got);
        return status;
    }

    // LPERIOD and TGTIME for a line period of kLineUs at the power-on system clock (30 MHz) and
    // the pixel clock of scan mode 0 (12 clocks; 24 on the GL646 at BASESEL 0).
    void SetTiming() { Set({{"LPERIOD", 12'500}, {"TGTIME", release < 0x300 ? 0u : 1u}}); }

    const uint16_t release;
    platform::ScopedVirtualClock clock;
    sim::SimBus bus;
    std::shared_ptr<sim::SimDevice> dev;
    std::unique_ptr<platform::UsbHandle> handle;
    std::array<uint8_t, 256> regs{};
};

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
    // Lines of 50 ms; a long move at the speed the empty motor tables give (an entry of 0 counts
    // 65536) at a motor clock of two system clocks: about 9 ms a step.
    s.Set({{"LPERIOD", 62'500}, {"FEEDL", 100'000}, {"MCNTSET", 1}, {"MTRPWR", 1}});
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
// lamp off, the dark level at the offset and gain set there.
TEST(SimulatedScan, LampOffGivesTheDarkLevelThroughTheFrontEnd)
{
    Scanner s(0x400);
    const uint8_t dark = s.dev->withChip([](sim::SimChip& chip) {
        sim::SimFrontEnd& fe = chip.frontEnd();
        for (uint8_t a : {0x20, 0x21, 0x22, 0x23, 0x05, 0x06, 0x07})  // the offsets of every part
            fe.write(a, 200);
        return static_cast<uint8_t>(fe.convert(1, fe.analog().darkLevel) >> 8);
    });
    EXPECT_GT(dark, 0) << "the offset lifts the dark level above 0";
    SetWindow(s, 2, {{"FILTER", 2}, {"OPTEST", 0}});
    s.Set({{"SCAN", 1}});
    std::vector<uint8_t> image;
    ASSERT_EQ(s.ReadImage(image, 2 * kPixels), UsbStatus::Ok);
    EXPECT_EQ(image, std::vector<uint8_t>(2 * kPixels, dark));
}
