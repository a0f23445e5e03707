// The device status through apiGetDeviceStatus on the simulated scanners: the lamp and its warm-up
// on the virtual clock, the carriage, and the paper of the feeders with the panel's indications.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ApiHost.h"
#include "ApiWatch.h"
#include "AsicOnScanner.h"
#include "TestModel.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiArithmetic.h"
#include "frontend/ScanApiEntries.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimScanner.h"

namespace {

using test_model::kArdo;
using test_model::kCyra;

// ---- Warm-up arithmetic -------------------------------------------------------------------------------

TEST(WarmUp, TimeLeft)
{
    constexpr uint32_t kNow = 100000;
    const struct {
        const char* name;
        uint32_t start;
        uint32_t now;
        int32_t left;
    } cases[] = {
        {"no start recorded", 0, kNow, 30000},
        {"just lit", kNow, kNow, 30000},
        {"on 600 ticks", kNow - 600, kNow, 20000},
        {"one tick: 16 ms", kNow - 1, kNow, 29984},
        {"on 1800 ticks: none left", kNow - 1800, kNow, 0},
        {"start ahead", kNow + 600, kNow, 30000},
        {"ten hours on", kNow - 10u * 3600 * 60, kNow, 0},
        {"twenty days on", kNow - 20u * 24 * 3600 * 60, kNow, 0},
        {"the tick count wrapped", 0xFFFFFF00u, 0x158, 20000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lamp_times::WarmUpLeftMs(30000, c.start, c.now), c.left) << c.name;

    EXPECT_EQ(lamp_times::WarmUpTotalMs(false, 99), 30000);
    EXPECT_EQ(lamp_times::WarmUpTotalMs(true, 45), 45000);
    EXPECT_EQ(lamp_times::WarmUpTotalMs(true, 0), 0);
    EXPECT_EQ(lamp_times::WarmUpTotalMs(true, -5), 0);
    EXPECT_EQ(lamp_times::WarmUpTotalMs(true, 1 << 30), INT32_MAX);
}

// ---- Lamp on the virtual clock -----------------------------------------------------------------------

// Waits into the first millisecond of the next tick, so that the requests of a status (well
// below a tick) are answered within one tick.
void ToTickStart()
{
    const platform::Micros now = platform::clock().now();
    const uint64_t tick = now * 60 / 1000000;
    const platform::Micros next = ((tick + 1) * 1000000 + 59) / 60;
    platform::SleepMs(static_cast<uint32_t>((next - now + 999) / 1000));
}

// The lamp part of the status for source, the record filled with fill first.
tagSCANAPI_DEVICE_STATUS LampStatus(_SCANAPI_INPUT_SOURCE source, int32_t fill = -1)
{
    tagSCANAPI_DEVICE_STATUS status;
    status.byRequest = kStatusLamp;
    status.nLamp = status.nWarmUpLeft = status.nWarmUpTotal = status.nModule = status.nPaper = fill;
    EXPECT_EQ(apiGetDeviceStatus(source, &status), kResultOk);
    return status;
}

unsigned WarmUpLeft(_SCANAPI_INPUT_SOURCE source)
{
    unsigned ms = 0xDEAD;
    EXPECT_EQ(apiWarmUpTime(source, &ms, false), kResultOk);
    return ms;
}

// Ardo (film only, WarmUpTime 30) with its transparency lamp lit by the registration: every source
// but the sheet feeder reports it; the time left follows the lamp's start on the virtual clock.
TEST(LampStatus, WarmUpOnTheVirtualClock)
{
    ApiHost host(kArdo.model);
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(kArdo.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    const struct {
        const char* name;
        int64_t started;  // ticks before now
        int32_t left;
    } cases[] = {
        {"on 600 ticks", 600, 20000},
        {"start ahead", -600, 30000},
        {"ten hours on", 10 * 3600 * 60, 0},
        {"on 1799 ticks: 29983 ms", 1799, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToTickStart();
        g_iLampStartTicks = static_cast<int>(platform::TickCount() - c.started);
        for (const _SCANAPI_INPUT_SOURCE source : {kApiPositive, kApiNegative, kApiReflective}) {
            const tagSCANAPI_DEVICE_STATUS s = LampStatus(source);
            EXPECT_EQ(+s.nLamp, 1) << source;
            EXPECT_EQ(+s.nWarmUpTotal, 30000) << source;
            EXPECT_EQ(+s.nWarmUpLeft, c.left) << source;
            EXPECT_EQ(+s.nModule, -1) << "not asked for";
            EXPECT_EQ(+s.nPaper, -1) << "not asked for";
        }
        EXPECT_EQ(WarmUpLeft(kApiPositive), unsigned(c.left));
    }
    const tagSCANAPI_DEVICE_STATUS sheet = LampStatus(kApiSheetfed);
    EXPECT_EQ(+sheet.nLamp, 0) << "the sheet feeder has no lamp";
    EXPECT_EQ(+sheet.nWarmUpLeft, 30000);

    ASSERT_TRUE(api->LampOn(false, 1));
    const tagSCANAPI_DEVICE_STATUS off = LampStatus(kApiPositive);
    EXPECT_EQ(+off.nLamp, 0);
    EXPECT_EQ(+off.nWarmUpLeft, 30000);
}

// Cyra (with a flatbed, WarmUpTime 45) with its reflective lamp lit: the film's status keeps the
// lamp field the host gave and the film's warm-up is the whole time; the bed's and the feeder's
// count from the lamp's start.
TEST(LampStatus, AnotherSourcesLampSelected)
{
    ApiHost host(kCyra.model);
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(kCyra.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    ASSERT_EQ(api->_XPASEL(false), 0) << "the reflective lamp selected";
    ToTickStart();
    g_iLampStartTicks = static_cast<int>(platform::TickCount() - 600);

    const tagSCANAPI_DEVICE_STATUS film = LampStatus(kApiPositive, 7);
    EXPECT_EQ(+film.nLamp, 7) << "the host's value";
    EXPECT_EQ(+film.nWarmUpTotal, 45000);
    EXPECT_EQ(+film.nWarmUpLeft, 45000);
    EXPECT_EQ(WarmUpLeft(kApiNegative), 45000u);
    for (const _SCANAPI_INPUT_SOURCE source : {kApiReflective, kApiAdf}) {
        const tagSCANAPI_DEVICE_STATUS s = LampStatus(source);
        EXPECT_EQ(+s.nLamp, 1) << source;
        EXPECT_EQ(+s.nWarmUpLeft, 35000) << source;
        EXPECT_EQ(WarmUpLeft(source), 35000u) << source;
    }
    // Set: stored nowhere.
    unsigned ms = 1000;
    EXPECT_EQ(apiWarmUpTime(kApiReflective, &ms, true), kResultOk);
    EXPECT_EQ(+LampStatus(kApiReflective).nWarmUpTotal, 45000);
}

// ---- Carriage -----------------------------------------------------------------------------------------

TEST(ModuleStatus, HomeStoppedForwardReverse)
{
    ApiHost host(kArdo.model);
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(kArdo.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    const auto module = [] {
        tagSCANAPI_DEVICE_STATUS status{};
        status.byRequest = kStatusModule;
        EXPECT_EQ(apiGetDeviceStatus(kApiPositive, &status), kResultOk);
        return status.nModule;
    };
    EXPECT_EQ(module(), 0) << "at home";
    ASSERT_TRUE(api->MoveCarriage(1200, false));
    platform::SleepMs(100);
    EXPECT_EQ(module(), 1) << "moving forward";
    api->WaitMotorStop(10000);
    EXPECT_EQ(module(), 3) << "stopped away from home";
    // A move towards home: its direction stays in the register image only while a scan's move
    // holds it (a fast move puts it back forward once started).
    ASSERT_TRUE(api->MoveCarriage(-600, false));
    platform::SleepMs(100);
    EXPECT_EQ(module(), 1) << "the image's direction forward";
    api->_MTRREV(1, false);
    EXPECT_EQ(module(), 2) << "moving in reverse";
    api->_MTRREV(0, false);
    api->WaitMotorStop(10000);
    EXPECT_EQ(module(), 3);
}

// ---- Paper --------------------------------------------------------------------------------------------

class FeederPaper {
public:
    explicit FeederPaper(uint16_t release, const ApiHost::Keys& more = {}) : host(kCyra.model, Keys(more))
    {
        if (!host.ok())
            return;
        dev = host.Plug(release);
        ok = apiRegister(nullptr) == kResultOk;
    }

    static ApiHost::Keys Keys(const ApiHost::Keys& more)
    {
        ApiHost::Keys keys = api_panel::kLeds;
        keys.insert(keys.end(), more.begin(), more.end());
        return keys;
    }
    int32_t Paper(_SCANAPI_INPUT_SOURCE source = kApiAdf)
    {
        tagSCANAPI_DEVICE_STATUS status;
        std::memset(&status, 0xA5, sizeof status);
        status.byRequest = kStatusPaper;
        EXPECT_EQ(apiGetDeviceStatus(source, &status), kResultOk);
        return status.nPaper;
    }
    template <class Fn>
    auto Mechanics(Fn fn)
    {
        return OnMechanics(*dev, fn);
    }
    void SheetInTray() { ::SheetInTray(*dev); }
    // A sheet fed past the paper-path sensor; the tray then empty.
    bool SheetAtSensor()
    {
        SheetInTray();
        // The motor drivers' enables (GPIO 18 and 19), which Cyra's register image sets on its own
        // chip only.
        if (api->Bcd() < 0x600) {
            EXPECT_TRUE(api->WriteReg(0xA7, api->GetRegBuf()[0xA7] | 0x06));
        }
        EXPECT_TRUE(api->MotorSel(CScan::kSourceAdf));
        EXPECT_TRUE(api->MoveAdf(1600, false));
        api->MotorSel(CScan::kSourceReflective);
        EXPECT_TRUE(Mechanics([](sim::SimMechanics& m) { return m.paperAtSensor(); }));
        EXPECT_EQ(Mechanics([](sim::SimMechanics& m) { return m.sheetsInTray(); }), 0u);
        return !testing::Test::HasFailure();
    }
    std::optional<bool> Pin(int pin) { return api_panel::Pin(*dev, pin); }
    void ExpectFault() { api_panel::ExpectFault(*dev); }
    void ExpectReady() { api_panel::ExpectReady(*dev); }
    // The panel's pins and flash register as they stand.
    struct PanelState {
        std::vector<std::optional<bool>> pins;
        uint8_t flash = 0;
        bool operator==(const PanelState&) const = default;
    };
    PanelState Panel()
    {
        PanelState p;
        for (int pin : {1, 2, 3, 4})
            p.pins.push_back(Pin(pin));
        p.flash = dev->registerValue(0x7E);
        return p;
    }
    size_t StopWrites()
    {
        size_t n = 0;
        for (const auto& [r, v] : RegisterWrites(*dev))
            n += r == 0x2F && v == 0x5A ? 1 : 0;
        return n;
    }

    ApiHost host;
    std::shared_ptr<sim::SimDevice> dev;
    bool ok = false;
};

// What the last feeder scan ran into is reported once, with the fault indication, and cleared.
TEST(PaperStatus, PendingScanStatusReportedOnce)
{
    const struct {
        int pending;
        int32_t paper;
    } cases[] = {{CScan::kStatusJam, 6}, {kResultFeederSensor, 5}, {CScan::kStatusCoverOpen, 0}, {6, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        FeederPaper f(kCyra.release);
        ASSERT_TRUE(f.ok);
        f.SheetInTray();
        api->m_nScanStatus = c.pending;
        EXPECT_EQ(f.Paper(), c.paper);
        EXPECT_EQ(api->m_nScanStatus.load(), 0) << "the status reset";
        f.ExpectFault();
        EXPECT_EQ(f.Paper(), 1) << "then the sensors: a sheet in the tray";
    }
}

TEST(PaperStatus, CoverOpen)
{
    FeederPaper f(kCyra.release);
    ASSERT_TRUE(f.ok);
    f.SheetInTray();
    api->m_nAdfPages = 3;
    f.Mechanics([](sim::SimMechanics& m) {
        m.setCoverOpen(true);
        return 0;
    });
    const auto panel = f.Panel();
    EXPECT_EQ(f.Paper(), 7);
    EXPECT_EQ(api->m_nAdfPages, 0);
    EXPECT_TRUE(f.Panel() == panel) << "no indication";
}

// The feeder's sensors by release band: a sheet in the tray is ready; no sheet at all, no paper
// (the stop register and the ready indication); a sheet held at the paper-path sensor cannot be
// fed (from 0x600 with the tray empty, below with another sheet in the tray).
TEST(PaperStatus, FeederSensorsByReleaseBand)
{
    for (const uint16_t release : {uint16_t{0x600}, uint16_t{0x500}}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        {
            FeederPaper f(release);
            ASSERT_TRUE(f.ok);
            api->m_nAdfPages = 2;
            f.dev->transcript().clear();
            EXPECT_EQ(f.Paper(), 0);
            EXPECT_EQ(api->m_nAdfPages, 0);
            EXPECT_EQ(f.StopWrites(), 1u);
            f.ExpectReady();
            EXPECT_EQ(api->_HOMESNR(true), 1) << "the home input back on the carriage's sensor";
        }
        {
            FeederPaper f(release);
            ASSERT_TRUE(f.ok);
            f.SheetInTray();
            api->m_nAdfPages = 2;
            const auto panel = f.Panel();
            EXPECT_EQ(f.Paper(), 1);
            EXPECT_EQ(api->m_nAdfPages, 2);
            EXPECT_TRUE(f.Panel() == panel) << "no indication";
        }
        {
            FeederPaper f(release);
            ASSERT_TRUE(f.ok);
            ASSERT_TRUE(f.SheetAtSensor());
            if (release < 0x600)
                f.SheetInTray();
            f.dev->transcript().clear();
            api->m_nAdfPages = 2;
            EXPECT_EQ(f.Paper(), 5);
            EXPECT_EQ(api->m_nAdfPages, 0);
            EXPECT_EQ(f.StopWrites(), release >= 0x600 ? 1u : 0u);
            f.ExpectFault();
        }
    }
}

// The sheet feeder's sensor register, the film through the feeder's path, the bed; EMITest answers
// 1 for every source without a device request.
TEST(PaperStatus, OtherSources)
{
    FeederPaper f(kCyra.release, {{"SheetfedPaperSensor", "0x40, 0x20"}, {"Negative/ApplyAdfScan", "1"}});
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.Paper(kApiSheetfed), 0) << "the sensor's bit set (the cover closed)";
    f.Mechanics([](sim::SimMechanics& m) {
        m.setCoverOpen(true);
        return 0;
    });
    EXPECT_EQ(f.Paper(kApiSheetfed), 1);
    f.Mechanics([](sim::SimMechanics& m) {
        m.setCoverOpen(false);
        return 0;
    });
    EXPECT_EQ(f.Paper(kApiPositive), 1) << "film without the feeder's path";
    EXPECT_EQ(f.Paper(kApiNegative), 0) << "the feeder's sensors: no sheet";
    f.SheetInTray();
    EXPECT_EQ(f.Paper(kApiNegative), 1);
    EXPECT_EQ(f.Paper(kApiReflective), 1);
}

TEST(PaperStatus, EmiTestAnswersReadyWithoutADeviceRequest)
{
    FeederPaper f(kCyra.release, {{"EMITest", "1"}, {"SheetfedPaperSensor", "0x40, 0x20"}});
    ASSERT_TRUE(f.ok);
    api->m_nScanStatus = CScan::kStatusJam;
    for (const _SCANAPI_INPUT_SOURCE source : {kApiReflective, kApiPositive, kApiNegative, kApiAdf, kApiSheetfed}) {
        tagSCANAPI_DEVICE_STATUS status{};
        status.nPaper = -1;
        f.dev->transcript().clear();
        EXPECT_EQ(api->GetPaperStatus(&status, source), kResultOk);
        EXPECT_EQ(+status.nPaper, 1) << source;
        EXPECT_EQ(f.dev->transcript().count(), 0u) << source;
    }
    EXPECT_EQ(api->m_nScanStatus.load(), CScan::kStatusJam) << "left for the scan's own answers";
}

}  // namespace
