// The scan stop and the scanner reset through the scanner API's entries on a registered simulated
// Cyra (GL846, a flatbed and a duplex feeder): a scan stopped before it was read, a scan that lost
// its scanner's power, a stop with no scan and the reset with and without a scan.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ApiHost.h"
#include "ApiWatch.h"
#include "AsicOnScanner.h"
#include "ScanOnScanner.h"
#include "TestModel.h"
#include "frontend/FrontEndShared.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"

namespace {

using test_model::kCyra;

constexpr uint8_t kScanReset = 0x0E;  // SCANRESET on the GL846

// The panel's LEDs (api_panel::kLeds), the display on outputs 10 to 15 and 17 (9 switches the home
// input, 16 is the cover's), the flatbed's usage counter in the flash, a second for the sheet
// feeder's feed-out.
ApiHost::Keys Keys()
{
    ApiHost::Keys keys = api_panel::kLeds;
    keys.insert(keys.end(), {{"SevenSegmentID", "10, 11, 12, 13, 14, 15, 17"},
                             {"FlashRAM", "1"},
                             {"RftCounterScan", "1"},
                             {"EjectPaperDelayTime", "60"}});
    return keys;
}

using api_events::g_heard;
using api_events::Listener;
using api_panel::ExpectFault;

// The ready indication as the stop leaves it: green 2 is also Cyra's feeder motor power (GPIO 2),
// which the stop's idle power switches clear after it.
void ExpectReady(sim::SimDevice& dev)
{
    EXPECT_EQ(api_panel::Pin(dev, 1), true) << "green on";
    EXPECT_EQ(api_panel::Pin(dev, 3), true) << "ready on";
    EXPECT_FALSE(api_panel::Flashing(dev, 21));
}

class ScanStop : public testing::Test {
protected:
    void SetUp() override
    {
        g_heard.clear();
        ASSERT_TRUE(host.ok());
        dev = host.usb.add(ModelSimConfig(kCyra.model));
        ASSERT_EQ(apiRegister(nullptr), kResultOk);
    }

    // A flatbed scan as the scan start leaves it, started and not yet read: the API lock taken for
    // the scan, a 24-bit window an inch square five inches down the bed in the engine, the scan's
    // parameters and the chip programmed, the carriage moved to the window. It stands in for
    // apiStartScan, which does not start scans yet.
    bool StartScan()
    {
        if (!CScanApi::Lock(true, 1000))
            return false;
        CScanApi& s = *api;
        s.m_bScanStarted = false;
        s.m_bLinesRead = false;
        s.TestUnitReady();
        start_scan = {};
        start_scan.wFlags = CScan::kSideFront << kStartSideShift;
        s.m_nSource = s.m_nScanSource = CScan::kSourceReflective;
        s.m_nSide = CScan::kSideFront;
        s.m_imgOut = {};
        s.m_imgOut.nBits = 24;
        s.m_imgOut.nXDpi = s.m_imgOut.nYDpi = 300;
        s.m_imgOut.nY = 1500;
        s.m_imgOut.nPixels = s.m_imgOut.nLines = 300;
        s.m_imgOut.nThreshold = 128;
        s.m_imgUser = s.m_imgOut;
        if (!s.HomeSel(CScan::kSourceReflective) || !s.MotorSel(CScan::kSourceReflective) || !s.SetScanParam() ||
            !s.GetLayout() || !s.StartScan1())
            return false;
        s.m_bScanStarted = true;
        s.m_bFirstRead = true;
        return true;
    }

    std::optional<bool> Pin(int pin) { return api_panel::Pin(*dev, pin); }
    size_t Writes(uint8_t r, std::optional<uint8_t> v = std::nullopt)
    {
        size_t n = 0;
        for (const auto& [reg, value] : RegisterWrites(*dev))
            n += reg == r && (!v || value == *v) ? 1 : 0;
        return n;
    }

    ApiHost host{kCyra.model, Keys()};
    std::shared_ptr<sim::SimDevice> dev;
};

// Stopped right after its start, without a read: the scanner reset on the wire, the carriage on
// its way home, the fault indication, no usage counted, the scan ended and the lock free. The
// same scan once read (as line delivery marks it) is not reset, shows ready and is counted.
TEST_F(ScanStop, StopRightAfterTheStartWithoutARead)
{
    ASSERT_TRUE(StartScan());
    ASSERT_FALSE(api->IsHome()) << "the carriage at the window";
    dev->transcript().clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(apiStopScan(), kResultOk);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_GE(Writes(kScanReset), 1u) << "reset";
    EXPECT_GE(Writes(0x2F, 0x5A), 1u) << "the stop register";
    ExpectFault(*dev);
    EXPECT_EQ(printed.find("write flash"), std::string::npos);
    EXPECT_EQ(api->m_pFBScanCounter, nullptr) << "no usage counted";
    EXPECT_FALSE(api->m_bScanStarted.load());
    EXPECT_FALSE(Api_g_lock.load()) << "the lock free";
    EXPECT_TRUE(CNotify::SuspendEnabled());
    api->WaitMotorStop(10000);
    EXPECT_TRUE(api->IsHome()) << "the carriage homed";

    ASSERT_TRUE(StartScan());
    api->m_bLinesRead = true;
    dev->transcript().clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(apiStopScan(), kResultOk);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("write flash \n"), std::string::npos);
    EXPECT_EQ(Writes(kScanReset), 0u) << "no reset";
    ExpectReady(*dev);
    EXPECT_NE(api->m_pFBScanCounter, nullptr) << "the flatbed's use counted";
    EXPECT_FALSE(Api_g_lock.load());
}

// No scan: the stop answers 0 and leaves the lock with whoever holds it, without a device request;
// a second stop after a scan's stop does nothing either.
TEST_F(ScanStop, WithoutAScanNothingHappens)
{
    ASSERT_EQ(apiLock(true), kResultOk);
    dev->transcript().clear();
    EXPECT_EQ(apiStopScan(), kResultOk);
    EXPECT_TRUE(Api_g_lock.load()) << "still held";
    EXPECT_EQ(dev->transcript().count(), 0u);
    ASSERT_EQ(apiLock(false), kResultOk);

    ASSERT_TRUE(StartScan());
    EXPECT_EQ(apiStopScan(), kResultOk);
    ASSERT_EQ(apiLock(true), kResultOk);
    dev->transcript().clear();
    EXPECT_EQ(apiStopScan(), kResultOk);
    EXPECT_TRUE(Api_g_lock.load());
    EXPECT_EQ(dev->transcript().count(), 0u);
    ASSERT_EQ(apiLock(false), kResultOk);
}

// A start that failed after it took the lock for its scan (nothing started) is stopped in full by
// the front end's stop, which the start runs: the carriage homed, the panel ready, the lock free.
TEST_F(ScanStop, TheStartsOwnStopRunsInFull)
{
    ASSERT_TRUE(StartScan());
    api->m_bScanStarted = false;  // the start failed
    dev->transcript().clear();
    EXPECT_TRUE(api->StopScan());
    EXPECT_EQ(Writes(kScanReset), 0u) << "no scan to reset";
    ExpectReady(*dev);
    EXPECT_FALSE(Api_g_lock.load());
    api->WaitMotorStop(10000);
    EXPECT_TRUE(api->IsHome()) << "the carriage homed";
}

// The sheet feeder's sheet still in at the stop (its exit sensor, GPIO7, reads 0): the feed runs
// until the sensor changes or the settings' time (60 ticks here) has passed, reading the sensor
// every few milliseconds, and is then stopped.
TEST_F(ScanStop, SheetFeederFeedsOutUntilItsTime)
{
    constexpr uint8_t kGpio1To8 = 0x6D;
    ASSERT_TRUE(StartScan());
    api->m_nSource = CScan::kSourceSheetfed;
    api->m_bLinesRead = true;
    ASSERT_EQ(api->_GPIO7(true), 0);
    dev->transcript().clear();
    const uint32_t start = platform::TickCount();
    testing::internal::CaptureStdout();  // the use counted
    EXPECT_EQ(apiStopScan(), kResultOk);
    testing::internal::GetCapturedStdout();
    EXPECT_GE(platform::TickCount() - start, 60u) << "the time-out stays";
    const int reads = RegisterReads(*dev, kGpio1To8);
    EXPECT_GE(reads, 100) << "read until the time-out";
    EXPECT_LE(reads, 1000 / 5 + 2) << "a pause between reads";
    EXPECT_EQ(api->_FEEDL(false), 1) << "the feed stopped";
    EXPECT_FALSE(Api_g_lock.load());
}

// The scanner lost its power during the scan and is gone: it cannot be opened again, and the
// host's callbacks hear of it newest first until one answers that it handled it; the scan ends
// and the lock is free.
TEST_F(ScanStop, PowerLostAndNotReopenedTellsTheCallbacks)
{
    Listener oldest{"oldest"}, middle{"middle", kEventHandled}, newest{"newest"};
    ASSERT_EQ(apiScannerEventCallback(api_events::Record<0>, &oldest, true), kResultOk);
    ASSERT_EQ(apiScannerEventCallback(api_events::Record<1>, &middle, true), kResultOk);
    ASSERT_EQ(apiScannerEventCallback(api_events::Record<2>, &newest, true), kResultOk);
    ASSERT_TRUE(StartScan());
    dev->powerLoss();
    dev->unplug();
    EXPECT_EQ(apiStopScan(), kResultOk);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"newest 1 1", "middle 1 1"}));
    EXPECT_FALSE(api->m_bScanStarted.load());
    EXPECT_FALSE(Api_g_lock.load());
}

// Power lost and the scanner opened again: with a callback registered the button task runs on
// the reopened scanner, so a press reaches the host; no callback is told.
TEST_F(ScanStop, PowerLostAndReopenedRunsTheButtonTaskAgain)
{
    Listener only{"only"};
    ASSERT_EQ(apiScannerEventCallback(api_events::Record<0>, &only, true), kResultOk);
    ASSERT_TRUE(StartScan());
    api->CloseInterruptDetect();  // a button task that ended: only the reopen starts it again
    dev->powerLoss();
    EXPECT_EQ(apiStopScan(), kResultOk);
    EXPECT_TRUE(api->m_bDeviceOpen.load());
    EXPECT_TRUE(api->IsOpen());
    EXPECT_TRUE(g_heard.empty());
    EXPECT_FALSE(Api_g_lock.load());

    g_ButtonID = 0;
    ApiHost::Press(*dev, 0x01);
    platform::SleepMs(500);
    EXPECT_EQ(g_ButtonID.load(), 1) << "the press read from the reopened scanner";
}

// The reset: 0, the scan reset on the wire and the button count on the display after it; refused
// with -86 and nothing sent while a scan holds the lock.
TEST_F(ScanStop, ResetShowsTheButtonCountAndWaitsForAScan)
{
    g_Button_UpDown_Count = 1;  // b and c lit
    dev->transcript().clear();
    EXPECT_EQ(apiReset(), kResultOk);
    EXPECT_GE(Writes(kScanReset), 1u);
    const int segments[7] = {10, 11, 12, 13, 14, 15, 17};
    const bool lit[7] = {false, true, true, false, false, false, false};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Pin(segments[i]), lit[i]) << "segment " << char('a' + i);
    EXPECT_FALSE(Api_g_lock.load());

    ASSERT_TRUE(StartScan());
    dev->transcript().clear();
    EXPECT_EQ(apiReset(), kResultBusy);
    EXPECT_EQ(dev->transcript().count(), 0u) << "nothing reset";
    EXPECT_TRUE(Api_g_lock.load()) << "still the scan's";
    EXPECT_EQ(apiStopScan(), kResultOk);
}

}  // namespace
