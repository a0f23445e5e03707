// The static line scan: its arithmetic by table, and on a simulated scanner (Cyra, GL846,
// reflective) lines read with the carriage standing over the chart's gray wedge after the source's
// calibration: the wedge's steps in order, the carriage not moving; the read's end after one line
// (lines 0) and after the third (lines 3); a failed read armed until the stop; refusals without a
// device request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ScanOnScanner.h"
#include "mechanics/SimChart.h"

namespace {

TEST(StaticScanArithmetic, ArmedLines)
{
    // The smallest of three limits wins: the lines asked for, the chip's counter, and the whole
    // lines that fit a 32-bit byte count. For 6000-byte lines that is 4294967295 / 6000 = 715827,
    // since one line more makes 4294968000 bytes. A negative count asks for as many as the limits
    // give, and a line length of 0 or less gives 0, which leaves nothing to arm.
    struct Case {
        int lines, bytesPerLine, maxLines, expect;
    } cases[] = {
        {0, 6000, 0xFFFFF, 1},           // 0 reads one line
        {3, 6000, 0xFFFFF, 3},
        {-1, 6000, 0xFFFFF, 715827},     // as many as a 32-bit transaction holds
        {-1, 2000, 0xFFFFF, 0xFFFFF},    // capped by the chip's counter
        {-1, 2000, 0x3FFFF, 0x3FFFF},
        {1000000, 6000, 0xFFFFF, 715827},  // a count whose bytes pass 32 bits
        {0x7FFFFFFF, 1, 0xFFFFF / 3, 0xFFFFF / 3},
        {5, 0, 0xFFFFF, 0},
        {5, -2, 0xFFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_scan::ArmedLines(c.lines, c.bytesPerLine, c.maxLines), c.expect)
            << c.lines << " lines of " << c.bytesPerLine << " bytes";
}

TEST(StaticScanArithmetic, GainText)
{
    // Decimals past the second are cut, not rounded: 7.428 gives 7.42 and 0.999 gives 0.99. A
    // double holds 1.15 as slightly less than 1.15, so a bare cut of the value times 100 would
    // print 1.14; the 1.15 expected below guards against that.
    const double a[3] = {7.428, 1.05, 2.0};
    EXPECT_EQ(static_scan::GainText(a), "7.42, 1.05, 2.00");
    const double b[3] = {1.15, 0.999, 31.5};
    EXPECT_EQ(static_scan::GainText(b), "1.15, 0.99, 31.50");
}

TEST(StaticScanArithmetic, LineWindow)
{
    static_scan::WindowInputs in;
    in.tgw = 10;
    in.tgshld = 3;
    in.dummyPixel = 4;  // DUMMY 20
    in.ccdAdjust = 7;   // 7 * 2400 / (2 * 1200) = 7
    in.sensorDpi = 2400;
    in.sensorSpeed = 2;
    in.unitDpi = 1200;
    in.asicDpi = 2400;
    in.x = 101;  // 101 * 2400 / (2 * 300) = 404
    in.xDpi = 300;
    in.pixels = 33;  // 132
    auto w = static_scan::LineWindow(in);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->dummy, 20);
    EXPECT_EQ(w->strpixel, 7 + 404 + 20);
    EXPECT_EQ(w->endpixel, 132 + 431);
    // The 1200 is the sensor's 2400 over its speed of 2. UnitDpi has the same value here but is
    // not the divisor, as the last check of this test gets a window with UnitDpi at 0.
    EXPECT_EQ(w->dpiset, 300 * 2400 / 1200);
    // Divisors of 0: no window.
    for (int field = 0; field < 3; ++field) {
        // Each pass starts from the good inputs and clears one divisor, so a refusal can come from
        // that field alone. UnitDpi counts in the third pass because ccdAdjust is still 7.
        static_scan::WindowInputs bad = in;
        (field == 0 ? bad.sensorSpeed : field == 1 ? bad.xDpi : bad.unitDpi) = 0;
        EXPECT_FALSE(static_scan::LineWindow(bad)) << field;
    }
    in.ccdAdjust = 0;
    in.unitDpi = 0;
    EXPECT_TRUE(static_scan::LineWindow(in)) << "UnitDpi is not needed without CCDAdjust";
}

constexpr int kDpi = 300;
// The chart on the bed: 1 inch in and down, 6 x 4 inches; the wedge's row, [0.10, 0.90) of the
// width, in the middle of [0.15, 0.30) of the height.
constexpr double kChartX = 1, kChartY = 1, kChartW = 6, kChartH = 4;
constexpr double kWedgeU0 = 0.10, kWedgeU1 = 0.90, kWedgeV = 0.225;

class StaticLineScan : public testing::Test {
protected:
    void SetUp() override
    {
        on = OpenModelScanner("QuenlorCyra", 0x600);
        ASSERT_TRUE(on);
    }
    // Runs even when SetUp's assertion fails and the test body is skipped, so the pointer passed
    // on can be null.
    void TearDown() override { CloseModelScanner(on); }

    TestScan& S() { return on->object; }

    // The wedge's row as a 16-bit gray line at kDpi.
    void DescribeLine()
    {
        tagIMG& img = S().m_imgOut;
        img = {};
        img.nBits = 16;
        img.nXDpi = kDpi;
        img.nYDpi = kDpi;
        // (1 + 0.10 * 6) * 300 = 480 pixels in, and by the same rule 570 lines down and 0.80 * 6 *
        // 300 = 1440 pixels wide, 2880 bytes a line. The products are rounded because a double can
        // land just below the whole number, where a plain cast would lose one.
        img.nX = static_cast<int>(std::lround((kChartX + kWedgeU0 * kChartW) * kDpi));
        img.nY = static_cast<int>(std::lround((kChartY + kWedgeV * kChartH) * kDpi));
        img.nPixels = static_cast<int>(std::lround((kWedgeU1 - kWedgeU0) * kChartW * kDpi));
        img.nBytesPerLine = img.nPixels * 2;
        img.nLines = 1;
        S().m_nSource = 0;
        S().m_nScanSource = 0;
        S().m_nSide = 0;
    }

    // The source calibrated (offset, gain, dark and white shading) from home, on the warm lamp; the
    // front end's codes it found kept.
    void Calibrate()
    {
        TestScan& s = S();
        DescribeLine();
        for (int channel = 0; channel < 3; ++channel)
            s.SetMap(nullptr, 16, channel);
        ASSERT_TRUE(s.SetScanParam());
        ASSERT_TRUE(s.GetLayout());
        ASSERT_TRUE(WarmUpLamp(s, 0));
        s.m_nGrayFilter = 2;
        s._FILTER(2, false);
        s.HomeCarriage();
        s.WaitHomeStop(30000);
        ASSERT_TRUE(s.IsHome());
        // The order matters: shading is measured through the front end, so offset and gain have to
        // be settled first. A later change of either would leave the shading data wrong for the
        // signal.
        ASSERT_TRUE(s.ZeroOffset());
        ASSERT_TRUE(s.MaximizeGain());
        ASSERT_TRUE(s.DarkShading());
        ASSERT_TRUE(s.WhiteShading());
        for (int c = 0; c < 3; ++c) {
            gain[c] = s.ReadGain(c, false);
            offset[c] = s.Offset(c, false);
        }
    }

    // The carriage over the wedge's row, where a scan of it would start.
    void MoveOverWedge()
    {
        TestScan& s = S();
        DescribeLine();
        ASSERT_TRUE(s.GetLayout());
        s.WaitMotorStop(10000);
        // The row's distance is turned from lines at nYDpi into carriage steps, multiplying before
        // dividing so the integer division loses less. With a UnitDpi of 1200, for example, 570 *
        // 1200 / 300 = 2280 steps.
        const int target = s.m_AreaPage[1] + s.m_AreaPage[4] * s.m_AreaOrigin[1] +
                           s.m_imgOut.nY * s.UnitDpi() / s.m_imgOut.nYDpi;
        // MoveCarriage is given a distance from the present position, not a target, so a carriage
        // that already stands over the row is left alone.
        if (target != s.Position()) {
            ASSERT_TRUE(s.MoveCarriage(target - s.Position(), false));
        }
        s.WaitMotorStop(10000);
    }

    // Started, with the calibrated front end codes set again (the start loads the settings') and
    // the lamp lit.
    void Start()
    {
        TestScan& s = S();
        DescribeLine();
        ASSERT_TRUE(s.StartStaticScan());
        for (int c = 0; c < 3; ++c) {
            s.Gain(gain[c], c, false);
            s.Offset(offset[c], c, false);
        }
        ASSERT_TRUE(s.WriteAllAfe());
        // The settings' registers leave the lamp as the row has it; the caller lights it.
        ASSERT_TRUE(s.LampOn(true, 0));
    }

    // Taken from the simulated mechanics and not from the engine's Position(), so a move the
    // engine failed to account for would still show.
    int64_t Carriage()
    {
        return on->dev->withScanner([](sim::SimScanner& d) { return d.mechanics().position(); });
    }
    // Bit 0 of register 0x01 serves as the sign of a running scan: the tests expect it set while
    // lines are still armed, and clear after the last counted line or the stop.
    bool Scanning() { return (on->Peek(0x01) & 0x01) != 0; }
    // Sized from m_imgOut, so DescribeLine, or a helper that calls it, has to run first.
    std::vector<uint8_t> Line() { return std::vector<uint8_t>(static_cast<size_t>(S().m_imgOut.nBytesPerLine)); }

    std::unique_ptr<ScanOnScanner> on;
    // Filled by Calibrate and set again by Start. A test that skips Calibrate starts with codes of
    // 0, which is enough where counts and states are checked but not brightness.
    int gain[3] = {};
    int offset[3] = {};
};

TEST_F(StaticLineScan, LinesStandingOverTheWedgeShowItsStepsInOrder)
{
    Calibrate();
    MoveOverWedge();
    // Noted before the start, so that a move made by the start itself would also fail the
    // comparison at the end.
    const int64_t carriage = Carriage();
    Start();
    TestScan& s = S();
    const int pixels = s.m_imgOut.nPixels;
    std::vector<uint8_t> line = Line();
    std::vector<double> first;
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(s.ReadStaticLine(line.data(), static_cast<int>(line.size()), 3)) << "line " << n;
        const double step = pixels / static_cast<double>(sim::chart::kWedgeSteps);
        std::vector<double> means;
        for (int k = 0; k < sim::chart::kWedgeSteps; ++k) {
            // Averages the middle half of a step, clear of the blurred edges to its neighbours.
            // With 10 steps across 1440 pixels, for example, a step is 144 wide and step 0 takes
            // pixels 36 to 107.
            const int x0 = static_cast<int>(std::lround((k + 0.25) * step));
            const int x1 = static_cast<int>(std::lround((k + 0.75) * step));
            double sum = 0;
            for (int x = x0; x < x1; ++x)
                sum += line[2 * x] | line[2 * x + 1] << 8;
            means.push_back(sum / (x1 - x0));
        }
        // At least 5 percent brighter from each step to the next: a mirrored, shifted or flat line
        // would fail.
        for (int k = 1; k < sim::chart::kWedgeSteps; ++k)
            EXPECT_GT(means[k], means[k - 1] * 1.05) << "line " << n << ", step " << k;
        EXPECT_GT(means.back(), 20000) << "line " << n << ": the lamp lights the wedge";
        // Below the 16-bit ceiling of 65535, so the brightest step is measured and not clipped.
        EXPECT_LT(means.back(), 65000) << "line " << n;
        // The same place every time: each step as in the first line.
        if (n == 0)
            first = means;
        else
            for (int k = 0; k < sim::chart::kWedgeSteps; ++k)
                EXPECT_NEAR(means[k], first[k], first[k] * 0.03 + 100) << "line " << n << ", step " << k;
    }
    EXPECT_EQ(Carriage(), carriage) << "the carriage stands still";
    EXPECT_TRUE(s.StopStaticScan());
}

TEST_F(StaticLineScan, LinesZeroReadsOneLineAndThreeEndsAfterTheThird)
{
    TestScan& s = S();
    MoveOverWedge();
    Start();
    std::vector<uint8_t> line = Line();
    const int bytes = static_cast<int>(line.size());
    ASSERT_TRUE(s.ReadStaticLine(line.data(), bytes, 0));
    EXPECT_EQ(s.m_nStaticLines, 0);
    EXPECT_FALSE(Scanning()) << "the read ended with the one line";

    // The first call arms three lines without a new start; the next two draw on them, and their
    // own count of 3 arms nothing more. The count left runs 2, 1, 0, and the scan ends with the
    // last line.
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(s.ReadStaticLine(line.data(), bytes, 3)) << n;
        EXPECT_EQ(s.m_nStaticLines, 3 - n) << n;
        EXPECT_EQ(Scanning(), n < 3) << n;
    }
    EXPECT_TRUE(s.StopStaticScan());
    EXPECT_FALSE(s.m_pStaticLine);
}

TEST_F(StaticLineScan, AFailedReadStaysArmedUntilTheStop)
{
    TestScan& s = S();
    Start();
    std::vector<uint8_t> line = Line(), before;
    // A known filler, so that even a partly copied line would show in the comparison.
    std::fill(line.begin(), line.end(), 0xA5);
    before = line;
    // The fault has to last through both reads below. The second one finds three lines still armed
    // and must neither add to them nor count one off.
    on->dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::BulkIn, -1, -1, -1, 0, -1, 0});
    EXPECT_FALSE(s.ReadStaticLine(line.data(), static_cast<int>(line.size()), 3));
    EXPECT_EQ(line, before) << "nothing copied";
    EXPECT_EQ(s.m_nStaticLines, 3) << "armed, no line counted off";
    EXPECT_TRUE(Scanning());
    EXPECT_FALSE(s.ReadStaticLine(line.data(), static_cast<int>(line.size()), 3));
    EXPECT_EQ(s.m_nStaticLines, 3);
    on->dev->faults().clear();
    EXPECT_TRUE(s.StopStaticScan());
    EXPECT_EQ(s.m_nStaticLines, 0);
    EXPECT_FALSE(Scanning());
    EXPECT_FALSE(s.m_pStaticLine);
}

TEST_F(StaticLineScan, AChipWithoutDataFailsTheReadInTime)
{
    TestScan& s = S();
    Start();
    std::vector<uint8_t> line = Line();
    on->dev->faults().add({.kind = sim::SimFaultKind::StopsProducing,
                           .target = sim::SimFaultTarget::Device,
                           .when = sim::SimWhen::Line,
                           .at = 0});
    // The unsigned difference of two tick counts stays right even if the counter wraps between
    // them.
    const uint32_t t0 = platform::TickCount();
    EXPECT_FALSE(s.ReadStaticLine(line.data(), static_cast<int>(line.size()), 1));
    EXPECT_GE(platform::TickCount() - t0, 500u) << "it waited for the data";
    EXPECT_LT(platform::TickCount() - t0, 1200u) << "and gave up in time";
    EXPECT_NE(s.m_nStaticLines, 0);
    on->dev->faults().clear();
    EXPECT_TRUE(s.StopStaticScan());
    EXPECT_FALSE(Scanning());
}

TEST_F(StaticLineScan, RefusesWithoutADeviceRequest)
{
    TestScan& s = S();
    DescribeLine();
    std::vector<uint8_t> line = Line();
    on->dev->transcript().clear();
    EXPECT_FALSE(s.ReadStaticLine(line.data(), 16, 1)) << "no start";
    // Neither length describes a line, so the start must fail before it allocates a buffer or
    // talks to the device.
    for (int bpl : {0, -6}) {
        s.m_imgOut.nBytesPerLine = bpl;
        EXPECT_FALSE(s.StartStaticScan()) << bpl;
        EXPECT_FALSE(s.m_pStaticLine) << bpl;
        EXPECT_FALSE(s.ReadStaticLine(line.data(), 0, 1)) << "after a failed start";
    }
    EXPECT_EQ(on->dev->transcript().count(), 0u);

    Start();
    on->dev->transcript().clear();
    const int bytes = static_cast<int>(line.size());
    EXPECT_FALSE(s.ReadStaticLine(line.data(), bytes + 1, 1)) << "more than a line";
    EXPECT_FALSE(s.ReadStaticLine(line.data(), -1, 1));
    EXPECT_FALSE(s.ReadStaticLine(nullptr, bytes, 1));
    EXPECT_EQ(s.m_nStaticLines, 0);
    EXPECT_EQ(on->dev->transcript().count(), 0u);
    // A line wider than at the start does not reach past the buffer.
    s.m_imgOut.nBytesPerLine = bytes * 2;
    // The caller's buffer is large enough for the doubled length, so the refusal has to come from
    // the size fixed at the start.
    std::vector<uint8_t> wide(static_cast<size_t>(bytes) * 2);
    EXPECT_FALSE(s.ReadStaticLine(wide.data(), bytes * 2, 1));
    EXPECT_TRUE(s.StopStaticScan());
}

TEST_F(StaticLineScan, ASecondStartEndsTheArmedReadAndReplacesTheBuffer)
{
    TestScan& s = S();
    Start();
    std::vector<uint8_t> line = Line();
    const int bytes = static_cast<int>(line.size());
    ASSERT_TRUE(s.ReadStaticLine(line.data(), bytes, 3));
    ASSERT_TRUE(Scanning());
    // Two of the three lines are still armed here. The second start must end that read and clear
    // the count, or the next read would draw on the old lines.
    Start();
    EXPECT_EQ(s.m_nStaticLines, 0);
    EXPECT_FALSE(Scanning());
    ASSERT_TRUE(s.ReadStaticLine(line.data(), bytes, 0));
    EXPECT_FALSE(Scanning());
    EXPECT_TRUE(s.StopStaticScan());
}

TEST_F(StaticLineScan, BothSidesOfASecondControllerAreNotOneLine)
{
    TestScan& s = S();
    Start();
    // Set after Start, which puts m_nSide back to 0 through DescribeLine. One line asked for then
    // counts as two, one for each controller.
    s.Setting(PropRow::Slave, {1});
    s.m_nSide = 6;
    std::vector<uint8_t> line = Line();
    std::fill(line.begin(), line.end(), 0x5A);
    const std::vector<uint8_t> before = line;
    EXPECT_FALSE(s.ReadStaticLine(line.data(), static_cast<int>(line.size()), 1));
    EXPECT_EQ(line, before);
    EXPECT_EQ(s.m_nStaticLines, 2) << "two controllers' lines armed, none counted off";
    EXPECT_TRUE(s.StopStaticScan());
    EXPECT_FALSE(Scanning());
}

TEST_F(StaticLineScan, TheStopWritesTheModelsStopRegister)
{
    TestScan& s = S();
    Start();
    s.Setting(PropRow::RegStop, {0x6B, 0x12});
    on->dev->transcript().clear();
    EXPECT_TRUE(s.StopStaticScan());
    EXPECT_EQ(on->Peek(0x6B), 0x12);
    // Register number 0 means the model has none, whatever the value beside it. The scan is
    // already stopped, so this second stop has no other request to send and the count must stay 0.
    s.Setting(PropRow::RegStop, {0, 0x34});
    on->dev->transcript().clear();
    EXPECT_TRUE(s.StopStaticScan());
    EXPECT_EQ(on->dev->transcript().count(), 0u) << "no stop register, nothing written";
}

}  // namespace
