// The feeder's scan settings and the early start of the next feeder page on the simulated Cyra
// (a GL846 with a duplex feeder), with the model's own settings: the motion reaches the chip and
// the scan task, a two-sheet run ends each page at its sheet's end, and the early start leaves the
// chip alone whenever the page's set-up fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ScanOnScanner.h"
#include "SimFaults.h"
#include "TestModel.h"
#include "frontend/FrontEndShared.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimScanner.h"

namespace {

using test_model::kCyra;

class FeederSettings : public testing::Test {
protected:
    void SetUp() override
    {
        on = OpenModelScannerApi(kCyra.model, kCyra.release,
                                 [](sim::SimConfig& c) { c = ModelSimConfig(kCyra.model); });
        ASSERT_NE(on, nullptr);
        keptPaperLength = AdfCap.dMaxPaperLength;
        AdfCap.dMaxPaperLength = 14;
    }
    void TearDown() override
    {
        AdfCap.dMaxPaperLength = keptPaperLength;
        if (on)
            api().CScan::StopScan();
        CloseModelScanner(on);
    }

    TestScanApi& api() { return on->object; }
    template <class Fn>
    auto Mechanics(Fn fn)
    {
        return on->dev->withScanner([&](sim::SimScanner& d) { return fn(d.mechanics()); });
    }
    const sim::SimMotor& Motor() const { return on->dev->config().motor; }
    void LoadSheet(double inches)
    {
        const uint64_t steps = static_cast<uint64_t>(inches * Motor().feederStepsPerInch);
        Mechanics([&](sim::SimMechanics& m) { m.loadSheet(steps); });
    }

    // The request of a 16-bit gray duplex feeder page of `lines` lines at 300 dpi, `pixels` wide
    // from the sensor's first element, from the chip's test pattern or the sheet, as the scan
    // start leaves it before the feeder's settings.
    void Request(int lines, int pixels = 64, bool pattern = true)
    {
        TestScanApi& s = api();
        s.Setting(PropRow::EnablePattern, {pattern ? 1 : 0});
        s.Setting(PropRow::DiscardLine, {0});
        s.m_nSource = 4;
        s.m_nScanSource = 4;
        s.m_nSide = 6;
        s.m_bColorToGray = false;
        s.m_nSettingDpi = 300;
        tagIMG img = {};
        img.nBits = 16;
        img.nXDpi = s.SensorDpi() / s.SensorSpeed();
        img.nYDpi = 300;
        img.nPixels = pixels;
        img.nBytesPerLine = 2 * pixels;
        img.nLines = lines;
        s.m_imgScan = img;
        s.m_imgUser = img;
        s.m_imgOut = img;
        s._LINEART(0, false);
        s._GMMENB(0, false);
        s._FILTER(2, false);
        s._CCDLMT(1, false);
    }

    std::unique_ptr<ScanApiOnScanner> on;
    double keptPaperLength = 0;
};

// Cyra's settings (paper-feed motor 600 dpi in half steps, the new motor ratio, the sensors 0.5
// inch apart) for a gray duplex page at 300 dpi: half an inch of steps to the scan line, the
// sensors' 300 lines after the inch of post-feed and as the line offset, 15 inches of feed, the
// longest paper and a tenth plus the sensors' distance; all on the device at once. A feeder origin
// set by the host moves the pre-feed once.
TEST_F(FeederSettings, CyraMotionReachesTheChip)
{
    TestScanApi& s = api();
    Request(100);
    ASSERT_FALSE(s.IsCis());
    ASSERT_TRUE(s.SetAdfScanSetting());
    EXPECT_EQ(s._STEPSEL(false), 1);
    EXPECT_EQ(on->Peek(0x8F) << 16 | on->Peek(0x90) << 8 | on->Peek(0x91), 600) << "PREFED";
    EXPECT_EQ(api()._PSTFED(true), 600);
    EXPECT_EQ(api()._FEEDL(true), 18000);
    EXPECT_EQ(api()._SCANLEN(true), 4620 + 150);
    EXPECT_EQ(s.m_nDuplexLineOffset, 300);
    EXPECT_TRUE(s.m_bAdfFeed);

    s.m_bSetOrigin = true;
    s.m_nSetAdfOriginY = 60;  // 0.2 inch: 120 unit steps, in half steps 240 more
    ASSERT_TRUE(s.SetAdfScanSetting());
    EXPECT_EQ(on->Peek(0x8F) << 16 | on->Peek(0x90) << 8 | on->Peek(0x91), 840);
    EXPECT_FALSE(s.m_bSetOrigin) << "used once";
    ASSERT_TRUE(s.SetAdfScanSetting());
    EXPECT_EQ(on->Peek(0x8F) << 16 | on->Peek(0x90) << 8 | on->Peek(0x91), 600);
}

// Cyra has a flatbed (FilmOnly 0): its feeder's paper-feed motor is selected apart from the
// carriage's (MotorReg 0xA6: the feeder's bit 0x04 cleared, the carriage's 0x02 set). Read as film
// only, the feeder has no motor of its own to select and the register stays.
TEST_F(FeederSettings, FeederMotorSelectedOnAModelWithAFlatbed)
{
    TestScanApi& s = api();
    for (const bool flatbed : {true, false}) {
        SCOPED_TRACE(flatbed ? "flatbed" : "film only");
        s.Setting(PropRow::FilmOnly, {flatbed ? 0 : 1});
        Request(100);
        ASSERT_TRUE(s.MotorSel(CScan::kSourceReflective));
        const uint8_t before = on->Peek(0xA6);
        ASSERT_EQ(before & 0x06, 0x04) << "the carriage's motor selected";
        ASSERT_TRUE(s.SetAdfScanSetting());
        EXPECT_EQ(on->Peek(0xA6) & 0x06, flatbed ? 0x02 : 0x04);
    }
}

// A chip y resolution or paper-feed motor resolution of 0: the set-up is refused with nothing
// written, and the page is not marked fed.
TEST_F(FeederSettings, NoResolutionRefusesTheSetUp)
{
    TestScanApi& s = api();
    const int before = api()._PSTFED(true);
    Request(100);
    s.m_imgScan.nYDpi = 0;
    EXPECT_FALSE(s.SetAdfScanSetting());
    s.m_imgScan.nYDpi = 300;
    s.Setting(PropRow::MotorDpi, {1200, 0});
    EXPECT_FALSE(s.SetAdfScanSetting());
    EXPECT_EQ(api()._PSTFED(true), before);
    EXPECT_FALSE(s.m_bAdfFeed);
}

// Any of the set-up's writes that fails (the feeder's selections and the four motion registers)
// reaches the answer: the page must not start with the previous page's motion.
TEST_F(FeederSettings, AFailedWriteRefusesTheSetUp)
{
    TestScanApi& s = api();
    Request(100);
    on->dev->transcript().clear();
    ASSERT_TRUE(s.SetAdfScanSetting());
    const std::vector<std::string> wire = on->dev->transcript().lines();
    int writes = 0;
    for (const std::string& line : wire) {
        if (line.rfind("W", 0) != 0)
            continue;
        SCOPED_TRACE(line);
        on->dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::Control, -1, -1, 0, writes++});
        EXPECT_FALSE(s.SetAdfScanSetting());
        EXPECT_EQ(on->dev->faults().pending(), 0u);
        on->dev->faults().clear();
    }
    EXPECT_GE(writes, 4);
}

// Two sheets in the tray, 2 inches and 1 inch long: each page, set up with the feeder's settings
// and read until the task reports its end, ends at its sheet's end, long before the lines asked
// for. The chip starts the lines the pre-feed after the paper-path sensor sees the leading edge
// and ends them the post-feed after it sees the trailing edge, so a page holds the sheet's length
// less the pre-feed at the chip's y resolution and the post-feed's lines. The pre-feed brings the
// leading edge to the scan line: the front side shows the sheet's paper from the first line to
// the sheet's length and the backing after it, and on the longer sheet the chart's top-left
// registration pad an inch in, over the chart's background.
TEST_F(FeederSettings, TwoSheetRunEndsEachPageAtItsEnd)
{
    TestScanApi& s = api();
    constexpr int kPixels = 6400;  // at the sensor's 4800 dpi: past the sheet's left edge and the chart's left pad
    s.Setting(PropRow::LimitScan, {4 * 4 * kPixels});  // the task reads four double-width lines a chunk
    constexpr double kInches[2] = {2, 1};
    LoadSheet(kInches[0]);
    LoadSheet(kInches[1]);
    constexpr int kAsked = 5000;
    ASSERT_TRUE(s.LampOn(true, 0));
    ASSERT_TRUE(s.WriteAllAfe());
    int read[2] = {};
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        s.m_bAdfFeed = false;
        Request(kAsked, kPixels, false);
        ASSERT_TRUE(s.SetAdfScanSetting());
        const int yDpi = s.m_imgScan.nYDpi;
        const double stepsPerInch = static_cast<double>(Motor().feederStepsPerInch << s._STEPSEL(false));
        const double prefeed = (on->Peek(0x8F) << 16 | on->Peek(0x90) << 8 | on->Peek(0x91)) / stepsPerInch;
        const int expected = static_cast<int>((kInches[page] - prefeed) * yDpi) + s._PSTFED(true);
        ASSERT_TRUE(s.StartScan1());
        s._DVDSET(0, false);  // not calibrated: the chip's shading off
        ASSERT_TRUE(s.StartScan2(0));
        std::vector<uint16_t> line(static_cast<size_t>(kPixels));
        std::vector<std::vector<uint16_t>> front;
        for (;;) {
            s.m_bReadRear = false;
            if (!s.GetLine(reinterpret_cast<uint8_t*>(line.data())))
                break;
            front.push_back(line);
            s.m_bReadRear = true;
            ASSERT_TRUE(s.GetLine(reinterpret_cast<uint8_t*>(line.data())));
            ++read[page];
        }
        EXPECT_TRUE(s.m_bPaperSeen);
        EXPECT_NEAR(read[page], expected, 2) << "the page ended at its sheet's end";

        // The front side's lines: the sheet's left edge where row 10 turns from backing to paper;
        // rows by the inch from the sheet's leading edge at the chip's y resolution, columns by
        // the inch from the sheet's left edge at its x resolution.
        const int sheetRows = static_cast<int>(kInches[page] * yDpi);
        ASSERT_GT(read[page], sheetRows + 20);
        const std::vector<uint16_t>& top = front[10];
        const uint16_t paper = top[kPixels / 10];
        const uint16_t backing = front[static_cast<size_t>(sheetRows + 10)][kPixels / 10];
        ASSERT_GT(paper, 3 * backing) << "paper on the sheet, the backing past it";
        const auto edge = std::find_if(top.begin(), top.end(), [&](uint16_t v) { return v > (paper + backing) / 2; });
        const int left = static_cast<int>(edge - top.begin());
        for (int row = 0; row < read[page]; ++row) {
            const uint16_t v = front[static_cast<size_t>(row)][kPixels / 10];
            if (row >= 2 && row < sheetRows - 2) {
                ASSERT_GT(v, 3 * backing) << "paper on row " << row;
            } else if (row > sheetRows + 2) {
                ASSERT_NEAR(v, backing, backing / 4 + 64) << "backing on row " << row;
            }
        }
        if (page == 0) {
            // The chart an inch in from the left and leading edges, 6 x 4 inches: its background
            // (0.45) in its top row band, its top-left registration pad (0.90) over u 0.02-0.08,
            // v 0.03-0.12, clear of the pad's cross.
            const int xDpi = s.m_imgScan.nXDpi;
            const int column = left + xDpi + static_cast<int>(0.035 * 6 * xDpi);
            ASSERT_LT(column, kPixels);
            const auto at = [&](int row) { return front[static_cast<size_t>(row)][static_cast<size_t>(column)]; };
            const int ground = at(yDpi + yDpi / 20);  // v 0.0125
            EXPECT_LT(ground, paper * 2 / 3) << "the chart's background below the paper";
            for (int row : {yDpi + yDpi * 4 * 4 / 100, yDpi + yDpi * 4 * 11 / 100})  // v 0.04, 0.11
                EXPECT_GT(at(row), ground * 3 / 2) << "the pad on row " << row;
            EXPECT_GT(at(yDpi - yDpi / 20), ground * 3 / 2) << "paper above the chart";
        }
        s.CScan::StopScan();
        s.AdfEjectPaper();
        s.WaitMotorStop(10000);
    }
    EXPECT_EQ(Mechanics([](sim::SimMechanics& m) { return m.sheetsInTray(); }), 0u);
}

// The early start of the next page: nothing for a flatbed source; for the feeder the chip is not
// started when the feeder's settings or the chip's set-up fail; otherwise the page is programmed
// and started, with y resampling set up anew when the output's y resolution differs.
TEST_F(FeederSettings, PrefetchStartsTheChipOnlyAfterASoundSetUp)
{
    TestScanApi& s = api();
    auto started = [&] { return s._SCAN(true) != 0; };
    Request(100);
    s.m_nSource = 0;
    s.m_nScanSource = 0;
    EXPECT_FALSE(s.PrefetchScan());
    EXPECT_FALSE(s.m_bAdfFeed) << "nothing changed";
    EXPECT_FALSE(started());

    Request(100);
    s.m_imgScan.nYDpi = 0;
    EXPECT_FALSE(s.PrefetchScan());
    EXPECT_FALSE(started());

    Request(100);
    s.m_imgScan.nPixels = 1 << 24;  // a window no chip line holds
    s.m_imgScan.nBytesPerLine = 2 << 24;
    EXPECT_FALSE(s.PrefetchScan()) << "the chip's set-up failed";
    EXPECT_FALSE(started());
    EXPECT_FALSE(s.m_bInterpY);

    LoadSheet(3);
    Request(100);
    s.m_imgOut.nYDpi = 150;
    ASSERT_TRUE(s.PrefetchScan());
    EXPECT_TRUE(started());
    EXPECT_TRUE(Mechanics([](sim::SimMechanics& m) { return m.motorMoving(); })) << "the next page moving";
    EXPECT_TRUE(s.m_bInterpY);
    EXPECT_EQ(s.m_nInterpState[0], 1);
    EXPECT_EQ(s.m_nInterpState[1], 1);
}

}  // namespace
