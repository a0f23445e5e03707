// The scan task against the simulated scanners of a GL843 model (Ardo) and a GL846 model (Cyra),
// with each model's own settings and the chip's test pattern in place of the sensor, so that every
// line the task hands over can be compared exactly: lines in order with none lost or repeated,
// the delay lines held back, a slow reader, a bulk read that fails, a stop before the first data,
// and a register write that fails at the chip's start. Lines are taken from the ring through the
// ready semaphore and given back through the free one, the way the line reader does.
#include "ScanOnScanner.h"
#include "SimFaults.h"
#include "TestModel.h"
#include "controller/SimChip.h"
#include "controller/SimImagePath.h"
#include "shell/SimScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_model::ModelCase;

constexpr int kPixels = 64;
constexpr int kRow = 1;  // FILTER 2: the green row
constexpr int64_t kLineWaitMs = 16000;

class ScanTask : public testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override
    {
        on = OpenModelScanner(GetParam().model, GetParam().release);
        ASSERT_NE(on, nullptr);
        TestScan& s = scan();
        s.Setting(PropRow::EnablePattern, {1});
        s.Setting(PropRow::DiscardLine, {0});
    }
    void TearDown() override
    {
        if (on)
            scan().StopScan();
        CloseModelScanner(on);
    }

    TestScan& scan() { return on->object; }

    // A 16-bit gray image of `lines` lines, one sensor element per pixel, programmed by
    // StartScan1; then the task's delay lines as given.
    void Program(int lines, int delayLines = 1, int bits = 16)
    {
        TestScan& s = scan();
        s.m_nSource = source;
        s.m_nScanSource = source;
        s.m_nSide = 2;
        tagIMG img = {};
        img.nBits = bits;
        img.nXDpi = s.SensorDpi() / s.SensorSpeed();
        img.nYDpi = 300;
        img.nPixels = kPixels;
        img.nBytesPerLine = bits / 8 * kPixels;
        img.nLines = lines;
        s.m_imgScan = img;
        s._FILTER(2, false);
        s._LINEART(0, false);
        s._GMMENB(0, false);
        ASSERT_TRUE(s.StartScan1());
        ASSERT_NE(s.m_pScanBuf, nullptr);
        ASSERT_GE(s.m_nBufLines, delayLines);
        s.m_nDelayLines = delayLines;
        startPixel = static_cast<uint32_t>(s._STRPIXEL(false));
        taken = 0;
    }

    // Chip line `line` as the test pattern makes it.
    std::vector<uint8_t> PatternLine(uint64_t line) const
    {
        std::vector<uint8_t> out;
        for (uint32_t p = 0; p < kPixels; ++p) {
            const uint16_t v = sim::SimTestPattern(startPixel + p, line, kRow);
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
        return out;
    }

    // The next line the task handed over (the newest line of the ring, delayLines - 1 ahead of the
    // oldest one kept), or false when none came within the reader's wait.
    bool TakeLine(std::vector<uint8_t>& line)
    {
        TestScan& s = scan();
        if (!s.m_semReady || s.m_semReady->wait(kLineWaitMs) != platform::Semaphore::Result::Signalled)
            return false;
        const int bpl = s.m_imgScan.nBytesPerLine;
        const int slot = (taken + std::max(s.m_nDelayLines, 1) - 1) % s.m_nBufLines;
        const uint8_t* at = s.m_pScanBuf.get() + size_t(slot) * bpl;
        line.assign(at, at + bpl);
        ++taken;
        s.m_semFree->signal();
        return true;
    }

    // Takes count lines and checks that they are chip lines first, first + 1, ...
    void ExpectLines(int count, uint64_t first)
    {
        std::vector<uint8_t> line;
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(TakeLine(line)) << "line " << i;
            ASSERT_EQ(line, PatternLine(first + i)) << "line " << i;
        }
    }

    bool ChipScanning() { return scan()._SCAN(true) != 0; }
    platform::Micros Now() { return platform::clock().now(); }

    std::unique_ptr<ScanOnScanner> on;
    int source = 0;  // engine source of the scans Program sets up
    uint32_t startPixel = 0;
    int taken = 0;
};

// What StartScan1 leaves in the register image: the window as wide as the pixels at the sensor's
// resolution, DPISET, the depth, the line count; a window the chip's counters cannot hold is
// refused before any move.
TEST_P(ScanTask, StartProgramsTheWindowAndTheLineCount)
{
    TestScan& s = scan();
    Program(25);
    EXPECT_EQ(s._ENDPIXEL(false) - s._STRPIXEL(false), kPixels);
    EXPECT_EQ(s._STRPIXEL(false), s._DUMMY(false)) << "window from the page's left edge";
    EXPECT_EQ(s._DPISET(false), s.AsicDpi());
    EXPECT_EQ(s._BITSET(false), 1);
    EXPECT_EQ(s._LINCNT(false), s.m_nReadLines + s.LineAdd());
    EXPECT_LE(s._LINESEL(false), 15);
    EXPECT_GT(s._LPERIOD(false), s._ENDPIXEL(false));
    EXPECT_EQ(s.GetLastError(), 0);

    s.m_nSide = 6;
    s.m_nDuplexGap = 7;
    s.m_imgScan.nBits = 8;
    s.m_imgScan.nBytesPerLine = kPixels;
    ASSERT_TRUE(s.StartScan1());
    const int first = s._LINCNT(false);
    ASSERT_TRUE(s.ContinuousStartScan1());
    if (GetParam().release < 0x600)
        EXPECT_EQ(s._LINCNT(true) - first, 7) << "three gaps on a following page, two on the first";
    else
        EXPECT_EQ(s._LINCNT(false), first) << "the count stays";
    s.m_nSide = 2;

    auto carriage = [this] { return on->dev->withScanner([](sim::SimScanner& sc) { return sc.mechanics().position(); }); };
    s.m_imgScan.nY = 600;  // a window lower down: a refused start must not go there
    const auto before = carriage();
    s.m_imgScan.nPixels = 0x10000;
    EXPECT_FALSE(s.StartScan1()) << "ENDPIXEL past 0xFFFF";
    s.m_imgScan.nPixels = kPixels;
    s.m_imgScan.nX = -1000;
    EXPECT_FALSE(s.StartScan1()) << "start below 0";
    platform::SleepMs(2000);
    EXPECT_EQ(carriage(), before) << "nothing moved";
    s.m_imgScan.nX = 0;
    ASSERT_TRUE(s.StartScan1());
    platform::SleepMs(2000);
    EXPECT_NE(carriage(), before) << "the same window in range goes there";
}

// A start whose line count the chip's counter cannot hold is refused: an image taller than the
// counter before the carriage moves, one that only its delay lines take past it after; so is a
// start without a ring for its lines.
TEST_P(ScanTask, StartRefusesWhatItCannotCountOrHold)
{
    TestScan& s = scan();
    Program(25);
    auto carriage = [this] { return on->dev->withScanner([](sim::SimScanner& sc) { return sc.mechanics().position(); }); };
    const int max = s.MaxLineCount();
    s.m_imgScan.nY = 300;
    const auto before = carriage();
    s.m_imgScan.nLines = max + 1;
    EXPECT_FALSE(s.StartScan1()) << "taller than the counter";
    platform::SleepMs(2000);
    EXPECT_EQ(carriage(), before) << "nothing moved";

    s.m_imgScan.nLines = max - s.LineAdd();
    EXPECT_FALSE(s.StartScan1()) << "the delay lines take it past the counter";
    s.m_imgScan.nLines = max - s.LineAdd() - s.m_nDelayLines;
    EXPECT_TRUE(s.StartScan1()) << "every line counted";
    EXPECT_EQ(s._LINCNT(false), max);

    s.m_imgScan.nLines = 25;
    s.m_imgScan.nBytesPerLine = 0;
    EXPECT_FALSE(s.StartScan1()) << "no ring for the lines";
    EXPECT_EQ(s.m_pScanBuf, nullptr);
}

// The chip counts LineAdd lines past the image, but the task reads only what it armed: the
// reader gets every line of the image, and after them no line (the slots' older lines are not
// handed over again).
TEST_P(ScanTask, NoLineIsHandedOverPastTheArmedTransfer)
{
    scan().Setting(PropRow::LineAdd, {3});
    Program(20);
    ASSERT_TRUE(scan().StartScan2(0));
    ExpectLines(scan().m_nReadLines, 0);
    std::vector<uint8_t> line;
    EXPECT_FALSE(TakeLine(line)) << "a line past the image";
    EXPECT_TRUE(scan().StopScan());
    EXPECT_FALSE(ChipScanning());
}

// The early start of the next page: a failed register write keeps the chip stopped; a failed
// start write stops the chip again.
TEST_P(ScanTask, PrefetchReportsAFailedWriteWithTheChipStopped)
{
    TestScan& s = scan();
    auto writes = [this] {
        const std::vector<std::string> wire = on->dev->transcript().lines();
        return std::count_if(wire.begin(), wire.end(), [](const std::string& l) { return l.rfind("W", 0) == 0; });
    };
    // With the register image sent already, the start's writes end with MOVE.
    Program(20);
    ASSERT_TRUE(s.WriteAllReg());
    on->dev->transcript().clear();
    ASSERT_TRUE(s.PrefetchScan(0));
    const int start = static_cast<int>(writes());
    ASSERT_GE(start, 3);
    ASSERT_TRUE(ChipScanning());
    ASSERT_TRUE(s.StopScan());
    ASSERT_FALSE(ChipScanning());

    for (const bool imageSent : {false, true}) {
        SCOPED_TRACE(imageSent ? "MOVE" : "the register image");
        Program(20);
        if (imageSent) {
            ASSERT_TRUE(s.WriteAllReg());
        }
        on->dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::Control, -1, -1, 0, imageSent ? start - 1 : 0});
        EXPECT_FALSE(s.PrefetchScan(0));
        EXPECT_EQ(on->dev->faults().pending(), 0u);
        EXPECT_FALSE(ChipScanning());
        s.StopScan();
    }
}

TEST_P(ScanTask, LinesInOrderNoneLostOrRepeated)
{
    constexpr int kLines = 40;
    Program(kLines);
    ASSERT_TRUE(scan().StartScan2(0));
    EXPECT_TRUE(scan().Scanning());
    EXPECT_TRUE(ChipScanning());
    ExpectLines(kLines, 0);
    EXPECT_TRUE(scan().IsScanThreadActive());
    EXPECT_TRUE(scan().StopScan());
    EXPECT_FALSE(scan().IsScanThreadActive());
    EXPECT_FALSE(ChipScanning()) << "the chip is stopped";
    EXPECT_EQ(scan().m_taskScan, nullptr);
    EXPECT_EQ(scan().m_semReady, nullptr);
    EXPECT_EQ(scan().m_pScanBuf, nullptr);
}

// The task reads several whole lines with one bulk read when the ring has room for them, not a
// line (or a packet) a read; the reader still gets every line in order.
TEST_P(ScanTask, SeveralLinesComeWithOneBulkRead)
{
    constexpr int kLines = 128;
    scan().Setting(PropRow::ScanBufLines, {32});
    Program(kLines);
    on->dev->transcript().clear();
    ASSERT_TRUE(scan().StartScan2(0));
    ExpectLines(kLines, 0);
    int bulkReads = 0;
    for (const sim::SimRequest& r : on->dev->transcript().requests())
        bulkReads += r.kind == sim::SimRequestKind::BulkIn ? 1 : 0;
    EXPECT_GT(bulkReads, 0);
    EXPECT_LE(bulkReads, kLines / 8) << "lines of " << scan().m_imgScan.nBytesPerLine << " bytes";
}

TEST_P(ScanTask, DelayLinesAreHeldBack)
{
    Program(30, 3);
    ASSERT_TRUE(scan().StartScan2(0));
    ExpectLines(10, 2);  // the reader's first line is the task's third
}

TEST_P(ScanTask, SlowReaderFillsTheRingAndLosesNothing)
{
    constexpr int kLines = 200;
    Program(kLines);
    ASSERT_LT(scan().m_nBufLines, kLines);
    ASSERT_TRUE(scan().StartScan2(0));
    platform::SleepMs(5000);
    // The task is as far ahead as the ring lets it, and waits for a free slot.
    EXPECT_EQ(scan().m_semReady->count(), scan().m_nBufLines);
    EXPECT_EQ(scan().m_semFree->count(), 0);
    std::vector<uint8_t> line;
    for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(TakeLine(line)) << i;
        ASSERT_EQ(line, PatternLine(i)) << i;
        platform::SleepMs(i % 7 == 0 ? 7000 : 30);  // past the task's 6000 ms wait now and then
    }
}

TEST_P(ScanTask, BulkFailureEndsTheScanAndTheNextOneWorks)
{
    constexpr int kLines = 30;
    Program(kLines);
    // The first bulk read once the sixth line is captured fails, however many lines a read takes.
    on->dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::BulkIn, -1, -1, -1, 0, 1, 0,
                           sim::SimWhen::Line, 5});
    ASSERT_TRUE(scan().StartScan2(0));
    std::vector<uint8_t> line;
    int got = 0;
    const platform::Micros before = Now();
    while (TakeLine(line)) {
        ASSERT_EQ(line, PatternLine(got)) << got;
        ++got;
    }
    EXPECT_LT(got, kLines);
    EXPECT_LE(Now() - before, platform::Micros{60} * 1000 * 1000) << "false in bounded time";
    EXPECT_FALSE(scan().Scanning());
    EXPECT_FALSE(ChipScanning()) << "the task stopped the chip";
    scan().StopScan();

    Program(kLines);
    ASSERT_TRUE(scan().StartScan2(0));
    ExpectLines(kLines, 0);
}

TEST_P(ScanTask, StopBeforeTheFirstData)
{
    Program(20);
    // A line period of about a second: nothing is captured before the stop.
    scan()._TGTIME(4, false);
    scan()._LPERIOD(0xFFFF, false);
    ASSERT_TRUE(scan().StartScan2(0));
    EXPECT_TRUE(ChipScanning());
    EXPECT_TRUE(scan().StopScan());
    EXPECT_FALSE(scan().IsScanThreadActive());
    EXPECT_FALSE(ChipScanning()) << "the chip of a scan that never armed is stopped";
    EXPECT_EQ(scan().m_taskScan, nullptr);
    EXPECT_EQ(scan().m_semFree, nullptr);

    Program(20);
    ASSERT_TRUE(scan().StartScan2(0));
    ExpectLines(20, 0);
}

TEST_P(ScanTask, RegisterWriteFailureLeavesNoTaskBehind)
{
    Program(20);
    on->dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::Control, -1, -1, 0, 0, 1, 0});
    EXPECT_FALSE(scan().StartScan2(0));
    EXPECT_FALSE(scan().Scanning());
    EXPECT_EQ(scan().m_taskScan, nullptr) << "the task was stopped and joined";
    EXPECT_FALSE(ChipScanning());
    scan().StopScan();

    // The next scan is served by one task: every line once, in order.
    Program(20);
    ASSERT_TRUE(scan().StartScan2(0));
    ExpectLines(20, 0);
}

TEST_P(ScanTask, LayoutsNoModelReadsAreRefused)
{
    Program(10);
    scan().m_nSide = 6;
    EXPECT_FALSE(scan().StartScan2(0)) << "both sides without their rings";
    scan().m_nSide = 2;
    scan().m_bColorToGray = true;
    EXPECT_FALSE(scan().StartScan2(0)) << "colour to gray of one side";
    scan().m_bColorToGray = false;
    scan().Setting(PropRow::ScanBulk, {65536, 4});
    EXPECT_FALSE(scan().StartScan2(0)) << "chunk-mode ring";
    EXPECT_EQ(scan().m_taskScan, nullptr);
    EXPECT_FALSE(ChipScanning());
}

// With one bulk transfer limited (LimitScan), the task arms the image chunk by chunk and the
// lines are the same.
TEST_P(ScanTask, ChunkedTransferGivesTheSameLines)
{
    scan().Setting(PropRow::LimitScan, {4 * 2 * kPixels + 10});  // 4 lines a chunk
    Program(30);
    ASSERT_TRUE(scan().StartScan2(0));
    ExpectLines(30, 0);
}

// Multi-sampling on film: each line the task hands over is the mean of two chip lines.
TEST_P(ScanTask, MultiSampledLinesAreAveraged)
{
    scan().Setting(PropRow::MultiSampling, {2});
    scan().m_bMultiSampling = true;
    source = 1;  // positive film
    Program(2 * 20);  // the chip image counts every sample line
    EXPECT_EQ(scan()._LINCNT(false), scan().m_nReadLines + scan().LineAdd()) << "sample lines counted once";
    ASSERT_TRUE(scan().StartScan2(0));
    std::vector<uint8_t> line;
    for (int t = 0; t < 20; ++t) {
        ASSERT_TRUE(TakeLine(line)) << t;
        const std::vector<uint8_t> a = PatternLine(2 * t), b = PatternLine(2 * t + 1);
        std::vector<uint8_t> mean(a.size());
        for (size_t i = 0; i < a.size(); i += 2) {
            const unsigned v = ((a[i] | a[i + 1] << 8) + (b[i] | b[i + 1] << 8)) / 2;
            mean[i] = static_cast<uint8_t>(v);
            mean[i + 1] = static_cast<uint8_t>(v >> 8);
        }
        ASSERT_EQ(line, mean) << t;
    }
}

// A multi-sampled line whose samples together pass a transfer's 32-bit length is refused at the
// start, before the task or the chip runs (the task would read a length cut to 32 bits). The
// chip is programmed for one sample a line; the count then asks for 2^25 of the 128-byte lines.
TEST_P(ScanTask, ASampledReadPastATransfersLengthIsRefused)
{
    TestScan& s = scan();
    source = 1;  // film: multi-sampling applies
    Program(20);
    ASSERT_EQ(s.m_imgScan.nBytesPerLine, 128);
    s.Setting(PropRow::MultiSampling, {1 << 25});
    s.m_bMultiSampling = true;
    EXPECT_FALSE(s.StartScan2(0));
    EXPECT_EQ(s.m_taskScan, nullptr);
    EXPECT_FALSE(ChipScanning());
    s.m_bMultiSampling = false;
}

// The chip's gamma at the start: a 16-bit scan maps in software with the chip's gamma off; an
// 8-bit one keeps it on. (Which way negative film inverts the tables: GammaChoice's table.)
TEST_P(ScanTask, SixteenBitScansMapInSoftwareWithTheChipsGammaOff)
{
    scan().Setting(PropRow::EnablePattern, {0});
    for (int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        Program(10, 1, bits);
        scan()._GMMENB(1, false);
        ASSERT_TRUE(scan().StartScan2(1));
        EXPECT_TRUE(scan().m_bSoftMap16);
        EXPECT_EQ(scan()._GMMENB(true), bits == 16 ? 0 : 1);
        scan().StopScan();
    }
    Program(10, 1, 8);
    ASSERT_TRUE(scan().StartScan2(1));
    EXPECT_FALSE(scan().m_bSoftMap16) << "the chip's gamma was off";
}

// Negative film at the chip's start: the scanner API's film scan reverses the tables, the older
// interface complements them, and a 16-bit scan with Disable16BitGamma leaves them as they are.
TEST_P(ScanTask, NegativeFilmTablesReversedOrComplemented)
{
    TestScan& s = scan();
    s.Setting(PropRow::EnablePattern, {0});
    uint8_t host[256];
    for (int i = 0; i < 256; ++i)
        host[i] = static_cast<uint8_t>(i * i / 255);
    struct Case {
        const char* name;
        int mode, bits, disable16;
        char expect;  // 'r' reversed, 'c' complemented, '=' unchanged
    } cases[] = {
        {"scanner API, 16-bit", 1, 16, 0, 'r'},
        {"older interface, 16-bit", 0, 16, 0, 'c'},
        {"scanner API, 8-bit", 1, 8, 0, 'r'},
        {"16-bit with Disable16BitGamma", 1, 16, 1, '='},
    };
    source = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.Setting(PropRow::Disable16BitGamma, {c.disable16});
        for (int ch = 0; ch < 3; ++ch)
            s.SetMap(host, 8, ch);
        ASSERT_NE(s.m_pMapR, nullptr);
        const std::vector<uint16_t> before(s.m_pMapR, s.m_pMapR + 65536);
        Program(10, 1, c.bits);
        s.m_imgScan.nFlags |= kImgInvert;
        s._GMMENB(1, false);
        ASSERT_TRUE(s.StartScan2(c.mode));
        for (uint32_t x : {0u, 1000u, 30000u, 65535u}) {
            const uint16_t want = c.expect == 'r'   ? before[65535 - x]
                                  : c.expect == 'c' ? static_cast<uint16_t>(65535 - before[x])
                                                    : before[x];
            EXPECT_EQ(s.m_pMapR[x], want) << x;
        }
        s.StopScan();
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ScanTask,
                         testing::Values(test_model::kArdo, test_model::kCyra),
                         [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.model); });

}  // namespace
