// The scanner API's front-end object from registration to unregistration on simulated scanners:
// the counts, finding a scanner with settings, the chip's bring-up by release, the readiness check,
// and the end of the button task with the last unregistration.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "ApiHost.h"
#include "AsicOnScanner.h"
#include "ScanOnScanner.h"
#include "Task.h"
#include "TestModel.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"

namespace {

using test_model::kArdo;
using test_model::kBexa;
using test_model::kCyra;
using test_model::kDova;

size_t Opens(sim::SimDevice& dev)
{
    const auto requests = dev.transcript().requests();
    return size_t(std::count_if(requests.begin(), requests.end(),
                                [](const sim::SimRequest& r) { return r.kind == sim::SimRequestKind::Open; }));
}

// ---- Counts ------------------------------------------------------------------------------------------

TEST(ScanApiRegister, ThreeRegistrationsOneBringUpOneDeletion)
{
    ApiHost host(kDova.model);
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(kDova.release);

    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    CScanApi* const object = api;
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(gRegisterOK.load());
    EXPECT_EQ(Api_g_RefCount.load(), 1);
    EXPECT_EQ(object->m_wVendorId, ThisModel().vendorId);
    EXPECT_EQ(object->m_wProductId, ThisModel().productId);
    EXPECT_TRUE(object->m_bDeviceOpen.load());

    dev->transcript().clear();
    EXPECT_EQ(apiRegister(nullptr), kResultOk);
    EXPECT_EQ(apiRegister(nullptr), kResultOk);
    EXPECT_EQ(ShareCount.load(), 3);
    EXPECT_EQ(apiUnregister(), kResultOk);
    EXPECT_EQ(apiUnregister(), kResultOk);
    EXPECT_EQ(api, object) << "the same object throughout";
    EXPECT_EQ(dev->transcript().count(), 0u) << "only counted";
    EXPECT_EQ(dev->openHandles(), 1);

    EXPECT_EQ(apiUnregister(), kResultOk);
    EXPECT_EQ(api, nullptr);
    EXPECT_EQ(ShareCount.load(), 0);
    EXPECT_EQ(Api_g_RefCount.load(), 0);
    EXPECT_FALSE(gRegisterOK.load());
    EXPECT_EQ(dev->openHandles(), 0);

    EXPECT_EQ(apiUnregister(), kResultOk) << "one too many";
    EXPECT_EQ(ShareCount.load(), 0);
}

TEST(ScanApiRegister, UnregisterAloneAnswersZero)
{
    ApiHost host(kDova.model);
    EXPECT_EQ(apiUnregister(), kResultOk);
    EXPECT_EQ(ShareCount.load(), 0);
    EXPECT_EQ(api, nullptr);
}

TEST(ScanApiRegister, NoScannerThenPluggedIn)
{
    ApiHost host(kDova.model);
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(apiRegister(nullptr), kResultNoScanner);
    EXPECT_EQ(api, nullptr);
    EXPECT_EQ(ShareCount.load(), 0);
    EXPECT_EQ(Api_g_RefCount.load(), 0);
    EXPECT_FALSE(gRegisterOK.load());

    const auto dev = host.Plug(kDova.release);
    EXPECT_EQ(apiRegister(nullptr), kResultOk);
    EXPECT_NE(api, nullptr);
    EXPECT_EQ(dev->openHandles(), 1);
}

// Ardo's dated settings are left out: its scanner with the dated serial number has no settings
// entry and is let go; the next one is registered.
TEST(ScanApiRegister, ScannerWithoutSettingsEntryIsSkipped)
{
    ApiHost host(kArdo.model);
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.WithoutDatedSettings());
    const auto dated = host.Plug(kArdo.release, "20100611");
    {
        SCOPED_TRACE("the one scanner has none");
        EXPECT_EQ(apiRegister(nullptr), kResultNoScanner);
        EXPECT_EQ(api, nullptr);
        EXPECT_EQ(dated->openHandles(), 0);
    }
    const auto plain = host.Plug(kArdo.release, "1000001");
    EXPECT_EQ(apiRegister(nullptr), kResultOk);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->SerialNumber(), 1000001);
    EXPECT_EQ(dated->openHandles(), 0) << "no handle of the first stays open";
    EXPECT_EQ(dated->claimedInterfaces(), 0);
    EXPECT_EQ(plain->openHandles(), 1);
    EXPECT_EQ(plain->claimedInterfaces(), 1);
    EXPECT_EQ(apiUnregister(), kResultOk);
    EXPECT_EQ(plain->openHandles(), 0);
}

// Two host threads register at once: one object, one bring-up, both counted.
TEST(ScanApiRegister, RegistrationsFromTwoThreads)
{
    ApiHost host(kDova.model);
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(kDova.release);
    std::atomic<int> answers[2] = {99, 99};
    std::vector<std::unique_ptr<platform::Task>> tasks;
    for (int i = 0; i < 2; ++i) {
        tasks.push_back(std::make_unique<platform::Task>("host " + std::to_string(i)));
        ASSERT_TRUE(tasks.back()->start([&answers, i](platform::Task&) { answers[i] = apiRegister(nullptr); }));
    }
    for (auto& task : tasks)
        task->join();
    EXPECT_EQ(answers[0].load(), kResultOk);
    EXPECT_EQ(answers[1].load(), kResultOk);
    EXPECT_EQ(ShareCount.load(), 2);
    EXPECT_EQ(Api_g_RefCount.load(), 1);
    EXPECT_EQ(Opens(*dev), 1u) << "the scanner was opened once";
}

// ---- Bring-up ---------------------------------------------------------------------------------------

enum class Lamp { None, Reflective, Transparency };

struct BringUpCase {
    test_model::ModelCase model;
    uint16_t release;
    bool dram;    // the DRAM switched off, its refresh time set, on again
    bool block0;  // the lamp's start tick stored in user block 0
    Lamp lit;
};

std::ostream& operator<<(std::ostream& os, const BringUpCase& c)
{
    return os << c.model.model << " at release 0x" << std::hex << c.release;
}

// The registers written, in order, as {register, value}.
std::vector<std::pair<uint8_t, uint8_t>> Writes(sim::SimDevice& dev) { return RegisterWrites(dev); }

// Whether the writes hold ENBDRAM 0, RFHSET 15, ENBDRAM 1 in this order.
bool DramCycled(const std::vector<std::pair<uint8_t, uint8_t>>& writes)
{
    size_t i = 0;
    const auto next = [&](auto match) {
        for (; i < writes.size(); ++i)
            if (match(writes[i]))
                return ++i, true;
        return false;
    };
    return next([](auto w) { return w.first == 0x0B && (w.second & 0x08) == 0; }) &&
           next([](auto w) { return w.first == 0xA2 && (w.second & 0x1F) == 15; }) &&
           next([](auto w) { return w.first == 0x0B && (w.second & 0x08) != 0; });
}

bool Lit(sim::SimDevice& dev, sim::SimLamp lamp)
{
    return dev.withScanner([&](sim::SimScanner& s) { return s.lamps().lit(lamp); });
}

class ScanApiBringUp : public testing::TestWithParam<BringUpCase> {};

TEST_P(ScanApiBringUp, ByTheDevicesOwnRelease)
{
    const BringUpCase& c = GetParam();
    ApiHost host(c.model.model);
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(c.release);
    const uint32_t tick = platform::TickCount();
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    EXPECT_EQ(api->Bcd(), c.release);

    EXPECT_EQ(DramCycled(Writes(*dev)), c.dram);
    EXPECT_EQ(Lit(*dev, sim::SimLamp::Reflective), c.lit == Lamp::Reflective);
    EXPECT_EQ(Lit(*dev, sim::SimLamp::Transparency), c.lit == Lamp::Transparency);
    EXPECT_NE(g_iLampStartTicks.load(), 0) << "the lamp's start recorded";
    EXPECT_EQ(g_fTALampEnable.load(), c.lit == Lamp::Transparency);

    const bool stored = api->ReadUserData(0);
    EXPECT_EQ(stored, c.block0);
    if (c.block0) {
        EXPECT_EQ(uint32_t(api->m_UserData.LampTick()), tick) << "the tick the bring-up began at";
    }

    EXPECT_EQ(apiUnregister(), kResultOk);
    EXPECT_FALSE(Lit(*dev, sim::SimLamp::Reflective));
    EXPECT_FALSE(Lit(*dev, sim::SimLamp::Transparency));
    EXPECT_EQ(g_iLampStartTicks.load(), 0);
}

// Ardo, Bexa and Dova scan film only: their bring-up lights the transparency lamp.
INSTANTIATE_TEST_SUITE_P(Models, ScanApiBringUp,
                         testing::Values(BringUpCase{kArdo, 0x400, true, true, Lamp::Transparency},
                                         BringUpCase{kBexa, 0x500, true, true, Lamp::Transparency},
                                         BringUpCase{kCyra, 0x600, true, false, Lamp::Reflective},
                                         BringUpCase{kDova, 0x602, true, false, Lamp::Transparency},
                                         BringUpCase{kArdo, 0x300, false, false, Lamp::Transparency}));

// Release 0x400 to 0x5FF with the lamp already lit: block 0 keeps what it holds unless the recorded
// start lies ahead of now.
TEST(ScanApiRegister, LitLampKeepsItsStartUnlessItLiesAhead)
{
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "start ahead" : "start behind");
        ApiHost host(kArdo.model);
        ASSERT_TRUE(host.ok());
        const auto dev = host.Plug(kArdo.release);
        {
            TestAsic other;  // another front end lit the lamp a while ago
            ASSERT_TRUE(OpenFirst(other));
            ASSERT_TRUE(other.LampOn(true, 1));
        }
        platform::SleepMs(5000);
        const uint32_t now = platform::TickCount();
        if (ahead)
            g_iLampStartTicks = static_cast<int>(now + 600);
        ASSERT_EQ(apiRegister(nullptr), kResultOk);
        const bool stored = api->ReadUserData(0);
        EXPECT_EQ(stored, ahead);
        if (ahead) {
            EXPECT_EQ(uint32_t(api->m_UserData.LampTick()), now);
        }
        EXPECT_TRUE(Lit(*dev, sim::SimLamp::Transparency));
    }
}

// ---- Readiness --------------------------------------------------------------------------------------

TEST(ScanApiReadiness, WaitsForAnotherCheckAtMost120Ticks)
{
    ScanApiOnScanner bench(0x602);
    ASSERT_TRUE(bench.opened);
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released after 500 ms" : "never released");
        CScanApi::InProcess = true;  // another check runs
        platform::Task other("other check");
        ASSERT_TRUE(other.start([released](platform::Task& self) {
            if (released && self.sleepMs(500))
                CScanApi::InProcess = false;
        }));
        const uint32_t start = platform::TickCount();
        EXPECT_TRUE(bench.object.TestUnitReady());
        const uint32_t waited = platform::TickCount() - start;
        if (released) {
            EXPECT_GE(waited, 30u);
            EXPECT_LE(waited, 31u);
        } else {
            EXPECT_GE(waited, 120u);
            EXPECT_LE(waited, 121u);
        }
        EXPECT_FALSE(CScanApi::InProcess.load());
        EXPECT_TRUE(bench.object.m_bDeviceOpen.load());
        other.join();
    }
}

// Two checks: the first on a scanner whose display is slow to write, the second on an object
// without a scanner, which would be done at once; it ends only after the first.
TEST(ScanApiReadiness, SecondCheckWaitsForTheFirst)
{
    ScanApiOnScanner bench(0x602);
    ASSERT_TRUE(bench.opened);
    TestScanApi& front = bench.object;
    front.Setting(PropRow::SevenSegmentID, {1, 2, 3, 4, 5, 6, 7});
    g_Button_UpDown_Count = 8;
    CScanApi::InProcess = false;
    bench.dev->setRequestHook([](const sim::SimRequest&) { platform::SleepMs(100); });

    std::atomic<platform::Micros> firstEnd{0};
    platform::Task first("first check");
    ASSERT_TRUE(first.start([&](platform::Task&) {
        front.TestUnitReady();
        firstEnd = platform::clock().now();
    }));
    platform::SleepMs(150);
    ASSERT_TRUE(CScanApi::InProcess.load()) << "the first check is under way";
    TestScanApi second;
    EXPECT_TRUE(second.TestUnitReady());
    const platform::Micros secondEnd = platform::clock().now();
    first.join();
    bench.dev->setRequestHook(nullptr);
    EXPECT_GT(firstEnd.load(), 0u);
    EXPECT_GE(secondEnd, firstEnd.load());
    EXPECT_FALSE(CScanApi::InProcess.load());
}

// ---- The button task and the last unregistration -----------------------------------------------

_EVENT_RETID Ignore(_EVENT_ID, int, void*) { return kEventPassOn; }

// A sheet-load button holds the API lock through its delay; the last unregistration ends the turn:
// the lock free, the task gone before the scanner closed, and a new registration works.
TEST(ScanApiRegister, LastUnregisterWhileTheButtonTaskHoldsTheLock)
{
    ApiHost host(kCyra.model, {{"Buttons", "1, 0"},
                               {"ButtonID", "0x14"},
                               {"ButtonIDMask", "32"},
                               {"SheetfedLoadPaperDelayTime", "5000"}});
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(kCyra.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    ASSERT_EQ(apiScannerEventCallback(&Ignore, nullptr, true), kResultOk);
    ApiHost::Press(*dev, 0x14);
    platform::SleepMs(1000);
    ASSERT_TRUE(Api_g_lock.load()) << "the load waits its delay under the lock";

    EXPECT_EQ(apiUnregister(), kResultOk);
    EXPECT_EQ(api, nullptr);
    EXPECT_FALSE(Api_g_lock.load());
    EXPECT_EQ(dev->openHandles(), 0);
    dev->transcript().clear();
    platform::SleepMs(2000);
    EXPECT_EQ(dev->transcript().count(), 0u) << "no task polls the scanner";

    EXPECT_EQ(apiRegister(nullptr), kResultOk);
    EXPECT_EQ(dev->openHandles(), 1);
}

}  // namespace
