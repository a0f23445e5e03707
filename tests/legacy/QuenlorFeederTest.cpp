// Feeder scans through the older interface's driver commands on the simulated duplex model
// (Cyra), its stored feeder sets made by the feeder's calibration on its sheet first: the prepare's
// answer by the sensors, the pages of a run (the run's one calibration kept for an unchanged
// request, made again for a changed one, the way home not taken after a page), the stop's eject
// and page count and the feeder paper command's reset, and the pre-feed that brings a sheet to
// the paper-path sensor.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "LegacyDriverBench.h"
#include "SimConfig.h"
#include "SupportFolder.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimDevice.h"
#include "shell/SimScanner.h"

namespace {

// The duplex model open, its feeder sets made on the calibration sheet (which leaves the feeder),
// the tray empty.
struct FeederScanner : LegacyBench {
    FeederScanner() : LegacyBench(test_model::kCyra)
    {
        EXPECT_EQ(q.Command(0), 0);
        EXPECT_TRUE(q.ModelSettingsWith({{"ShadingFile", "300, 600, 0, 0"}}));
        Load(Inches(config.scene.feeder.sheetLength), sim::SimSheetKind::Calibration);
        EXPECT_EQ(q.CisAdfCalibration(), 0);
        EXPECT_EQ(Ejected(), 1u) << "the calibration sheet";
    }
    uint64_t Inches(double inches) { return static_cast<uint64_t>(inches * config.motor.feederStepsPerInch); }
    // A sheet of that many steps into the tray.
    void Load(uint64_t steps, sim::SimSheetKind kind = sim::SimSheetKind::Chart)
    {
        dev->withScanner([&](sim::SimScanner& d) {
            d.mechanics().loadSheet(steps, kind);
            return 0;
        });
    }
    template <class Fn>
    auto Mechanics(Fn fn)
    {
        return dev->withScanner([&](sim::SimScanner& d) { return fn(d.mechanics()); });
    }
    std::optional<int64_t> Lead() { return Mechanics([](sim::SimMechanics& m) { return m.sheetLead(); }); }
    size_t Ejected() { return Mechanics([](sim::SimMechanics& m) { return m.sheetsEjected(); }); }
    // One read of up to 200 lines: its status, lines and virtual time.
    struct Read {
        short status;
        uintptr_t lines;
        platform::Micros time;
    };
    Read ReadBlock()
    {
        std::vector<uint8_t> block(size_t(q.m_imgUser.nBytesPerLine) * 200);
        uintptr_t lines = 0;
        const platform::Micros t0 = platform::clock().now();
        const short status = q.Command(16, static_cast<uint32_t>(block.size()), block.data(), &lines);
        return {status, lines, platform::clock().now() - t0};
    }

    SupportFolder folder;
    sim::SimConfig config = dev->config();
};

// A fifth of an inch of the sheet, in colour at 600 dpi (a scan the pre-feed serves) or 300 dpi.
tagSCANINFO Page(uint16_t dpi = 600) { return LegacyRequest(kDefAdf, kTypeColor24, 300, 0, 300, 60, dpi, dpi); }

// The prepare answers 2 when the document sensor sees nothing and the feeder's sensor field reads
// 1 (the paper path clear, on this device), the read armed all the same; a sheet in the tray: 0.
TEST(LegacyFeeder, PrepareAnswersByTheSensors)
{
    FeederScanner f;
    tagSCANINFO info = Page();
    ASSERT_EQ(f.q.Command(14, 0, &info), 0);
    f.q.m_bFirstRead = false;
    EXPECT_EQ(f.q.Command(15), 2);
    EXPECT_TRUE(f.q.m_bFirstRead);
    EXPECT_FALSE(f.q.CalibrationStatus());

    f.Load(f.Inches(3));
    EXPECT_EQ(f.q.Command(15), 0);
    EXPECT_TRUE(f.q.m_bFirstRead);
    EXPECT_EQ(f.q.Command(17), 0) << "a stop without a read";
}

// Pages of one run: the first is calibrated (from the stored sets) and read whole; the stop counts
// it and leaves a sheet at the paper-path sensor where it is; the way home is not taken after a
// page; the next page of the same request keeps the run's calibration, one of another request is
// calibrated again before its lines.
TEST(LegacyFeeder, PagesOfARun)
{
    FeederScanner f;
    f.Load(f.Inches(3));
    tagSCANINFO info = Page();
    ASSERT_EQ(f.q.Command(14, 0, &info), 0);
    ASSERT_EQ(f.q.Command(15), 0);
    EXPECT_FALSE(f.q.CalibrationStatus()) << "the first page of the run";
    const FeederScanner::Read first = f.ReadBlock();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.lines, 120u);
    EXPECT_TRUE(f.q.CalibrationStatus());
    EXPECT_EQ(f.ReadBlock().lines, 0u) << "the page read";
    EXPECT_EQ(f.q.Command(17), 0);
    EXPECT_EQ(f.q.m_nAdfPages, 1);
    EXPECT_FALSE(f.q.m_bAdfFeed);
    EXPECT_EQ(f.Ejected(), 1u) << "the sheet still at the sensor is not ejected";

    f.dev->transcript().clear();
    EXPECT_EQ(f.q.Command(22), 0);
    EXPECT_TRUE(f.dev->transcript().lines().empty()) << "no move after a page";
    EXPECT_EQ(f.q.Command(12), 0) << "the paper path not clear";
    EXPECT_EQ(f.q.m_nAdfPages, 1);

    ASSERT_EQ(f.q.Command(14, 0, &info), 0);
    ASSERT_EQ(f.q.Command(15), 0);
    EXPECT_TRUE(f.q.CalibrationStatus()) << "the same request keeps the run's calibration";
    EXPECT_EQ(f.ReadBlock().lines, 120u);
    EXPECT_EQ(f.q.Command(17), 0);
    EXPECT_EQ(f.q.m_nAdfPages, 2);

    tagSCANINFO other = Page(300);
    ASSERT_EQ(f.q.Command(14, 0, &other), 0);
    ASSERT_EQ(f.q.Command(15), 0);
    EXPECT_FALSE(f.q.CalibrationStatus()) << "another resolution is calibrated again";
    const FeederScanner::Read third = f.ReadBlock();
    EXPECT_EQ(third.status, 0);
    EXPECT_EQ(third.lines, 60u);
    EXPECT_TRUE(f.q.CalibrationStatus());
    EXPECT_EQ(f.q.Command(17), 0);
    EXPECT_EQ(f.q.m_nAdfPages, 3);
}

// A sheet shorter than the window: the read fails once its lines end; the stop then finds the
// paper path clear and the tray empty, ejects the sheet and counts the page; the feeder paper
// command reports the page gone and resets the count.
TEST(LegacyFeeder, StopEjectsASheetPastTheSensorAndCountsIt)
{
    FeederScanner f;
    f.Load(f.Inches(0.15));
    tagSCANINFO info = Page();
    ASSERT_EQ(f.q.Command(14, 0, &info), 0);
    ASSERT_EQ(f.q.Command(15), 0);
    const FeederScanner::Read read = f.ReadBlock();
    EXPECT_EQ(read.status, -13);
    EXPECT_GT(read.lines, 0u);
    EXPECT_LT(read.lines, 120u);
    EXPECT_EQ(f.q.Command(17), 0);
    EXPECT_EQ(f.q.m_nAdfPages, 1);
    EXPECT_EQ(f.Ejected(), 2u);
    EXPECT_FALSE(f.Lead().has_value()) << "the paper path empty";
    EXPECT_EQ(f.q.Command(12), 4);
    EXPECT_EQ(f.q.m_nAdfPages, 0);
    EXPECT_EQ(f.q.Command(12), 0);
}

// The set-up puts the scan on the feeder's source, so the scan's start pre-feeds the sheet to the
// paper-path sensor at the fast speed: the first read is done sooner than the same page's on a
// scan source left on the flatbed, which the chip feeds to the sensor at the scan's speed.
TEST(LegacyFeeder, ThePreFeedBringsTheSheetToTheSensor)
{
    platform::Micros time[2] = {};
    for (bool prefeed : {true, false}) {
        SCOPED_TRACE(prefeed ? "pre-feed" : "none");
        FeederScanner f;
        f.Load(f.Inches(3));
        tagSCANINFO info = Page();
        ASSERT_EQ(f.q.Command(14, 0, &info), 0);
        EXPECT_EQ(f.q.m_nScanSource, 4);
        if (!prefeed)
            f.q.m_nScanSource = 0;
        ASSERT_EQ(f.q.Command(15), 0);
        const FeederScanner::Read read = f.ReadBlock();
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.lines, 120u);
        time[prefeed ? 0 : 1] = read.time;
        EXPECT_EQ(f.q.Command(17), 0);
    }
    EXPECT_LT(time[0] + 500000, time[1]);
}

}  // namespace
