// The driver entry and the object's life: created by the first command, released by the detach
// with its scan stopped and its connection ended, and a fresh object that opens the device again.
#include <gtest/gtest.h>

#include <algorithm>

#include "LegacyDriverBench.h"
#include "controller/SimChip.h"
#include "frontend/FrontEndShared.h"
#include "legacy/LegacyAttach.h"

namespace {

short Send(uint16_t command)
{
    _SCANDRV_CB cb{};
    cb.wCommand = command;
    return static_cast<short>(lpfnScandrv(&cb));
}

bool ChipScanning(sim::SimDevice& dev)
{
    return dev.withChip([](sim::SimChip& chip) { return chip.scanning(); });
}

// A scan of the chip's test pattern started on the open driver object, as the scan commands start
// one: the chip programmed, the task running, the chip scanning.
void StartPatternScan(CQuenlor& q)
{
    q.m_nSource = 0;
    q.m_nScanSource = 0;
    q.m_nSide = 2;
    tagIMG img{};
    img.nBits = 16;
    img.nXDpi = q.SensorDpi() / std::max(q.SensorSpeed(), 1);
    img.nYDpi = 300;
    img.nPixels = 64;
    img.nBytesPerLine = 128;
    img.nLines = 2000;
    q.m_imgScan = img;
    q._FILTER(2, false);
    q._LINEART(0, false);
    q._GMMENB(0, false);
    ASSERT_TRUE(q.StartScan1());
    ASSERT_TRUE(q.StartScan2(0));
    ASSERT_TRUE(q.Scanning());
}

TEST(LegacyEntry, NullBlockAnswersNotCarriedOut)
{
    FreshDriverGlobals globals;
    EXPECT_EQ(ScannerDriverEntry(nullptr), -13);
    ASSERT_NE(scanner, nullptr) << "the first call creates the object";
    EXPECT_EQ(ScannerDriverEntry(nullptr), -13);
    ScannerDriverRelease();
    EXPECT_EQ(scanner, nullptr);
    ScannerDriverRelease();  // nothing to release
}

// Attach, open, detach with the connection open, then attach and open again: the device is let go
// and opens again; under the sanitizers no use after free and no leak.
TEST(LegacyEntry, DetachWithTheConnectionOpenThenOpenAgain)
{
    LegacyBench b;
    ASSERT_EQ(DllMain_attach(nullptr, nullptr), 1);
    ASSERT_EQ(Send(0), 0);
    ASSERT_NE(scanner, nullptr);
    EXPECT_TRUE(scanner->m_bOpened);
    EXPECT_EQ(b.dev->openHandles(), 1);
    EXPECT_EQ(g_RefCount.load(), 1);

    b.dev->transcript().clear();
    DllMain_dettach();
    EXPECT_EQ(scanner, nullptr);
    EXPECT_EQ(lpfnScandrv, nullptr);
    EXPECT_EQ(b.dev->openHandles(), 0) << "no device stays open";
    EXPECT_EQ(g_RefCount.load(), 0);
    EXPECT_EQ(b.Lines("W83 0000: 03 10"), 1u) << "the close steps ran";
    EXPECT_EQ(DeviceCap.pSource[kApiReflective], nullptr);
    EXPECT_EQ(DeviceCap.pSource[kApiAdf], nullptr);

    ASSERT_EQ(DllMain_attach(nullptr, nullptr), 1);
    b.dev->transcript().clear();
    ASSERT_EQ(Send(0), 0);
    EXPECT_EQ(b.dev->openHandles(), 1);
    EXPECT_EQ(b.Lines("W8C 0010:"), 1u) << "the chip is brought up again";
    DllMain_dettach();
    EXPECT_EQ(b.dev->openHandles(), 0);
}

TEST(LegacyEntry, ReleaseStopsARunningScan)
{
    LegacyBench b;
    ASSERT_EQ(DllMain_attach(nullptr, nullptr), 1);
    // The object the entry uses, made here so the test can program a scan on it.
    auto* q = new TestQuenlor;
    scanner = q;
    ASSERT_EQ(Send(0), 0);
    q->Setting(PropRow::EnablePattern, {1});
    q->Setting(PropRow::DiscardLine, {0});
    StartPatternScan(*q);
    if (HasFatalFailure())
        return DllMain_dettach();
    EXPECT_TRUE(ChipScanning(*b.dev));
    DllMain_dettach();
    EXPECT_FALSE(ChipScanning(*b.dev)) << "the chip stopped";
    EXPECT_EQ(b.dev->openHandles(), 0);
    EXPECT_EQ(g_RefCount.load(), 0);
}

TEST(LegacyEntry, CloseDuringAScanStopsItFirst)
{
    LegacyBench b;
    ASSERT_EQ(b.q.Command(0), 0);
    b.q.Setting(PropRow::EnablePattern, {1});
    b.q.Setting(PropRow::DiscardLine, {0});
    StartPatternScan(b.q);
    ASSERT_TRUE(ChipScanning(*b.dev));
    ASSERT_EQ(b.q.Command(1), 0);
    EXPECT_FALSE(b.q.Scanning());
    EXPECT_FALSE(b.q.IsScanThreadActive());
    EXPECT_FALSE(ChipScanning(*b.dev));
    EXPECT_EQ(b.dev->openHandles(), 0);
}

}  // namespace
