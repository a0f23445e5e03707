// The host's panel, button and lamp requests on the simulated scanners: LEDs, the lamp, the pending
// button, and the chip's lamp-off timer.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ApiHost.h"
#include "AsicOnScanner.h"
#include "ScanOnScanner.h"
#include "TestModel.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiArithmetic.h"
#include "frontend/ScanApiEntries.h"
#include "mechanics/SimLamps.h"
#include "shell/SimScanner.h"

namespace {

using test_model::kArdo;
using test_model::kCyra;

// The scanner API registered on a model's simulated scanner.
struct Registered {
    // A host that failed to set up returns early with dev null and ok false, so a test must assert
    // ok before it uses dev. The transcript is cleared last, which leaves the registration's own
    // traffic out of the counts a test takes.
    explicit Registered(const test_model::ModelCase& model, const ApiHost::Keys& keys = {}) : host(model.model, keys)
    {
        if (!host.ok())
            return;
        dev = host.Plug(model.release);
        ok = apiRegister(nullptr) == kResultOk;
        dev->transcript().clear();
    }
    // An empty optional equals neither true nor false, so a pin without a value fails both kinds
    // of expectation.
    std::optional<bool> Pin(int pin)
    {
        return dev->withChip([&](sim::SimChip& c) { return c.gpio().output(pin); });
    }
    bool Lit(sim::SimLamp lamp)
    {
        return dev->withScanner([&](sim::SimScanner& s) { return s.lamps().lit(lamp); });
    }
    // Counts register writes alone, where Requests() counts whatever the transcript holds. A test
    // expecting zero writes still lets the call read registers; one expecting zero requests allows
    // no traffic.
    size_t Writes() { return RegisterWrites(*dev).size(); }
    size_t Requests() { return dev->transcript().count(); }

    // Declared before dev, so it is constructed first and destroyed after the test's own reference
    // to the device is gone.
    ApiHost host;
    std::shared_ptr<sim::SimDevice> dev;
    bool ok = false;
};

// The API lock held by someone else (a scan) for the scope.
struct LockHeldElsewhere {
    LockHeldElsewhere() { EXPECT_TRUE(CScanApi::Lock(true, 1000)); }
    ~LockHeldElsewhere() { CScanApi::Lock(false, 1000); }
};

// ---- LEDs ---------------------------------------------------------------------------------------------

// Ardo's GL843 with LedID 1-6, 15, 16: outputs 1-8 in 0x6D, 9-16 in 0x6C; 15 and 16 flash by
// 0x7E bits 0 and 1, at the rate in 0x7F.
TEST(LedControl, IndexesAndStatusesOnTheTranscript)
{
    Registered r(kArdo, {{"LedID", "1, 2, 3, 4, 5, 6, 15, 16"}});
    ASSERT_TRUE(r.ok);
    // A host index is the one-based position in this list, not the LED number: index 7 means LED
    // 15.
    const std::vector<int> leds = {1, 2, 3, 4, 5, 6, 15, 16};

    for (const unsigned char index : {0, 9, 254}) {
        EXPECT_EQ(apiLedControl(index, kLedOn), kResultOk) << int(index);
    }
    EXPECT_EQ(r.Requests(), 0u) << "no LED of those indexes";

    // 255 addresses the whole list at once, whereas 254 above is just an index without an LED.
    EXPECT_EQ(apiLedControl(255, kLedOn), kResultOk);
    for (int led : leds)
        EXPECT_EQ(r.Pin(led), true) << led;

    // Drops the writes of the previous call, so that the zero below speaks for the unknown status
    // alone.
    r.dev->transcript().clear();
    EXPECT_EQ(apiLedControl(2, 7), kResultOk);
    EXPECT_EQ(r.Requests(), 0u) << "status 7 does nothing";

    EXPECT_EQ(apiLedControl(7, kLedFlash), kResultOk);
    // The mask covers the flash bits of both LED 15 and LED 16, so this also checks that 16 does
    // not start flashing.
    EXPECT_EQ(r.dev->registerValue(0x7E) & 0x03, 0x01) << "LED 15 flashes";
    EXPECT_EQ(r.dev->registerValue(0x7F) & 0x0F, 5) << "at the rate of release 0x400";

    EXPECT_EQ(apiLedControl(1, kLedOff), kResultOk);
    EXPECT_EQ(r.Pin(1), false);
    EXPECT_EQ(r.Pin(2), true);
    EXPECT_EQ(apiLedControl(7, kLedOff), kResultOk);
    EXPECT_EQ(r.dev->registerValue(0x7E) & 0x01, 0) << "off stops the flashing";
    EXPECT_EQ(r.Pin(15), false);

    r.dev->transcript().clear();
    {
        LockHeldElsewhere held;
        EXPECT_EQ(apiLedControl(255, kLedOff), kResultLockRefused);
    }
    EXPECT_EQ(r.Requests(), 0u) << "no write";
    // LED 2 was lit by the call for the whole list, so a refused "off" that still got through
    // would show here.
    EXPECT_EQ(r.Pin(2), true);
    EXPECT_FALSE(Api_g_lock.load()) << "released";
}

// ---- Lamp ---------------------------------------------------------------------------------------------

TEST(LampControl, ContactSensorRefusedEvenForOff)
{
    Registered r(kCyra);
    ASSERT_TRUE(r.ok);
    // The false keeps the change in the register image without sending it to the chip; the request
    // count of 0 below depends on that.
    api->_CISSET(1, false);  // the register image of a contact image sensor
    for (const int status : {0, int(kLampOn)}) {
        EXPECT_EQ(apiLampControl(kApiReflective, status), kResultNotSupported) << status;
    }
    EXPECT_EQ(r.Requests(), 0u);
    api->_CISSET(0, false);
}

// Cyra (a flatbed) with its reflective lamp lit by the registration.
TEST(LampControl, TheSourcesLampOnAndOff)
{
    Registered r(kCyra);
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.Lit(sim::SimLamp::Reflective));

    // An "off" takes effect only when the lamp of the named source is the one selected. It still
    // answers OK when ignored, so the result alone does not tell the host that a lamp went out.
    EXPECT_EQ(apiLampControl(kApiPositive, 0), kResultOk);
    EXPECT_TRUE(r.Lit(sim::SimLamp::Reflective)) << "off ignored: the film's lamp is not selected";
    // Bit 5 of register 0x03 selects the lamp: clear for the reflective one, set for the
    // transparency one.
    EXPECT_EQ(r.dev->registerValue(0x03) & 0x20, 0) << "still the reflective lamp selected";

    EXPECT_EQ(apiLampControl(kApiPositive, kLampOn), kResultOk);
    EXPECT_TRUE(r.Lit(sim::SimLamp::Transparency)) << "on: the other lamp was selected";
    EXPECT_NE(r.dev->registerValue(0x03) & 0x20, 0);
    const int tick = g_iLampStartTicks.load();
    // Lets the clock move on, so that a warm-up started again would leave a different tick.
    // Without the wait an equal value would prove nothing.
    platform::SleepMs(1000);
    r.dev->transcript().clear();
    // Negative and positive film share the transparency lamp, so this request finds its lamp
    // already lit although the source differs.
    EXPECT_EQ(apiLampControl(kApiNegative, kLampOn), kResultOk);
    EXPECT_EQ(r.Writes(), 0u) << "lit already";
    EXPECT_EQ(g_iLampStartTicks.load(), tick) << "its warm-up goes on";

    EXPECT_EQ(apiLampControl(kApiNegative, 0), kResultOk);
    EXPECT_FALSE(r.Lit(sim::SimLamp::Transparency));
    // The feeder scans by the reflective lamp, so this request also has to switch the selection
    // back.
    EXPECT_EQ(apiLampControl(kApiAdf, kLampOn), kResultOk);
    EXPECT_TRUE(r.Lit(sim::SimLamp::Reflective));
    EXPECT_EQ(r.dev->registerValue(0x03) & 0x20, 0);

    r.dev->transcript().clear();
    {
        LockHeldElsewhere held;
        EXPECT_EQ(apiLampControl(kApiReflective, 0), kResultLockRefused);
    }
    EXPECT_EQ(r.Requests(), 0u);
    EXPECT_TRUE(r.Lit(sim::SimLamp::Reflective));
}

// Ardo scans film only, every source with the transparency lamp: the lamp a scan lit goes off at
// the host's request for any source, and on again.
TEST(LampControl, FilmOnlyModelOffAfterAScan)
{
    Registered r(kArdo);
    ASSERT_TRUE(r.ok);
    // Lights the lamp directly instead of through the entry, so the "off" below has to work on a
    // lamp that no host request turned on.
    ASSERT_TRUE(api->LampOn(true, 1));  // as a scan's set-up leaves it
    ASSERT_TRUE(r.Lit(sim::SimLamp::Transparency));
    EXPECT_EQ(apiLampControl(kApiReflective, 0), kResultOk);
    EXPECT_FALSE(r.Lit(sim::SimLamp::Transparency));
    EXPECT_FALSE(r.Lit(sim::SimLamp::Reflective));
    EXPECT_EQ(apiLampControl(kApiReflective, kLampOn), kResultOk);
    EXPECT_TRUE(r.Lit(sim::SimLamp::Transparency));
    EXPECT_FALSE(r.Lit(sim::SimLamp::Reflective));
}

// ---- Buttons ------------------------------------------------------------------------------------------

TEST(ButtonStatus, PendingButtonDeliveredOnce)
{
    Registered r(kArdo);
    ASSERT_TRUE(r.ok);
    // Neither value is one the test later expects to be delivered, so 0xEE left in place means the
    // call wrote nothing.
    unsigned char button = 0xEE, count = 0xEE;
    EXPECT_EQ(apiGetButtonStatus(&button, &count), kResultOk);
    EXPECT_EQ(button, 0xEE) << "none pending: untouched";
    EXPECT_EQ(count, 0xEE);

    // The id is wider than the byte the host receives: of 0x1214 only 0x14 is delivered. The
    // nonzero high byte checks that it is cut off.
    g_ButtonID = 0x1214;
    g_Button_UpDown_Count = 5;
    api->Scanning(true);
    EXPECT_EQ(apiGetButtonStatus(&button, &count), kResultOk);
    EXPECT_EQ(button, 0xEE) << "a scan runs: untouched";
    api->Scanning(false);
    {
        // Unlike the LED and lamp requests, this one answers OK when the lock is refused. The host
        // sees no button, and the pending one is kept for a later call.
        LockHeldElsewhere held;
        EXPECT_EQ(apiGetButtonStatus(&button, &count), kResultOk);
        EXPECT_EQ(button, 0xEE) << "the lock refused: untouched";
    }
    EXPECT_EQ(g_ButtonID.load(), 0x1214) << "still pending";

    EXPECT_EQ(apiGetButtonStatus(&button, &count), kResultOk);
    EXPECT_EQ(button, 0x14) << "the id's low byte";
    EXPECT_EQ(count, 5);
    EXPECT_EQ(g_ButtonID.load(), 0) << "cleared";
    // Filled again so that a second delivery of the same button would show.
    button = count = 0xEE;
    EXPECT_EQ(apiGetButtonStatus(&button, &count), kResultOk);
    EXPECT_EQ(button, 0xEE);
    EXPECT_EQ(count, 0xEE);
}

// A model with buttons drops what the interrupt status holds; without buttons, and while a scan
// runs, nothing is read.
TEST(ButtonStatus, CleanDropsThePendingInterrupt)
{
    Registered r(kArdo);
    ASSERT_TRUE(r.ok);
    ApiHost::Press(*r.dev, 0x10);
    // The press is already waiting, so the zero requests below show that the running scan holds
    // back the read, not a lack of anything to read.
    api->Scanning(true);
    EXPECT_EQ(api->CleanButtonStatus(), 1);
    EXPECT_EQ(r.Requests(), 0u);
    api->Scanning(false);
    EXPECT_EQ(api->CleanButtonStatus(), 1);
    EXPECT_GT(r.Requests(), 0u);
    uint8_t status = 0;
    // Asks the chip itself: had the clean-up not consumed the press, this call would still find
    // it.
    EXPECT_FALSE(api->Interrupt(status, 10)) << "dropped";

    Registered none(test_model::kBexa);  // no Buttons setting
    ASSERT_TRUE(none.ok);
    ApiHost::Press(*none.dev, 0x10);
    EXPECT_EQ(api->CleanButtonStatus(), 1);
    EXPECT_EQ(none.Requests(), 0u);
}

// ---- Lamp-off timer -----------------------------------------------------------------------------------

TEST(LampOffTimer, RangeAndValueByMinutes)
{
    // Each range doubles the minutes one step of the value stands for: 1, 2, then 4. The value has
    // four bits, so 15 minutes is the last in range 0 and 30 the last in range 1. In range 2 the
    // division rounds to the nearest step: 31 / 4 = 7.75 gives 8, and 45 / 4 = 11.25 gives 11.
    // Beyond 60 minutes the value stays at 15, and zero or less gives no timer.
    const struct {
        int minutes;
        std::optional<lamp_times::LampOffTimer> timer;
    } cases[] = {
        {-3, std::nullopt}, {0, std::nullopt}, {1, {{0, 1}}},   {5, {{0, 5}}},   {15, {{0, 15}}},
        {16, {{1, 8}}},     {20, {{1, 10}}},  {30, {{1, 15}}}, {31, {{2, 8}}},  {45, {{2, 11}}},
        {60, {{2, 15}}},    {100, {{2, 15}}},
    };
    for (const auto& c : cases) {
        const auto timer = lamp_times::LampOffTimerFor(c.minutes);
        // Fatal on purpose: past this line both optionals are known to agree, so checking one is
        // enough before reading through both.
        ASSERT_EQ(timer.has_value(), c.timer.has_value()) << c.minutes;
        if (timer) {
            EXPECT_EQ(timer->range, c.timer->range) << c.minutes;
            EXPECT_EQ(timer->value, c.timer->value) << c.minutes;
        }
    }
}

// GL843: LAMPDOG 0x03 bit 7, LAMPTIM 0x03 bits 0-3, MTLLAMP 0x05 bits 4-5.
struct Timer {
    bool on;
    int range;
    int value;
    bool operator==(const Timer&) const = default;
};

// Lets a failed comparison print the three settings in words instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Timer& t)
{
    return os << (t.on ? "on" : "off") << " range " << t.range << " value " << t.value;
}

Timer DeviceTimer(sim::SimDevice& dev)
{
    const uint8_t r3 = dev.registerValue(0x03);
    // The shift binds tighter than the mask, so this takes bits 4-5 of 0x05. For 20 minutes the
    // low four bits of 0x03 hold 10 and the range reads 1.
    return {(r3 & 0x80) != 0, dev.registerValue(0x05) >> 4 & 3, r3 & 0x0F};
}

TEST(LampOffTimer, ProgrammedFromTheSettings)
{
    // The query reports the setting in minutes, not what the chip can hold: 100 comes back as 100
    // although the timer stops at 60. The two also have separate defaults when the setting is
    // absent, 5 minutes for the timer and 15 for the query.
    const struct {
        const char* addOn;  // LAMPOFFTIME; null: absent
        Timer timer;
        unsigned query;
    } cases[] = {
        {nullptr, {true, 0, 5}, 15},
        {"20", {true, 1, 10}, 20},
        {"45", {true, 2, 11}, 45},
        {"100", {true, 2, 15}, 100},
        {"0", {false, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addOn ? c.addOn : "absent");
        ScanApiOnScanner bench(0x400);
        ASSERT_TRUE(bench.opened);
        TestScanApi& s = bench.object;
        // The warm-up entry keeps the list from being empty in the case without LAMPOFFTIME.
        std::vector<std::pair<std::string, std::string>> addOn = {{"WARMUPTIME", "30"}};
        if (c.addOn)
            addOn.push_back({"LAMPOFFTIME", c.addOn});
        ASSERT_TRUE(s.AddOn(addOn));
        // Starts from range 3 and value 9, which no case expects, so leftovers would show. The
        // value is set in the image only; it shares register 0x03 with the enable bit, whose write
        // then sends both.
        s._MTLLAMP(3, true);
        s._LAMPTIM(9, false);
        s._LAMPDOG(1, true);  // a timer programmed before
        EXPECT_TRUE(s.SetLampOffTime());
        // Switching the timer off clears the enable bit and the value but leaves the range, so the
        // "0" case expects the 3 programmed above and not the table's 0.
        EXPECT_EQ(DeviceTimer(*bench.dev), (c.timer.on ? c.timer : Timer{false, 3, 0}));
        unsigned query = 0;
        EXPECT_EQ(s.LampOffTime(&query, false), kResultOk);
        EXPECT_EQ(query, c.query);

        EXPECT_TRUE(s.CloseLampOffTime());
        EXPECT_FALSE(DeviceTimer(*bench.dev).on);
    }
}

// Through the entry on Ardo (LampOffTime 10): the set form clamps the host's value, stores
// nothing and programs the timer from the settings; a failed write answers -89; while a scan
// holds the lock the timer its start switched off stays off.
TEST(LampOffTimer, SetFormThroughTheEntry)
{
    Registered r(kArdo);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(DeviceTimer(*r.dev), (Timer{true, 0, 10})) << "programmed by the registration";
    unsigned value = 0;
    EXPECT_EQ(apiLampOffTime(&value, false), kResultOk);
    EXPECT_EQ(value, 10u);

    // Switches off the timer left by the registration; otherwise the check after the set call
    // would pass even if that call programmed nothing.
    api->CloseLampOffTime();
    value = 40;
    EXPECT_EQ(apiLampOffTime(&value, true), kResultOk);
    EXPECT_EQ(value, 15u) << "clamped";
    EXPECT_EQ(DeviceTimer(*r.dev), (Timer{true, 0, 10})) << "from the settings";
    EXPECT_EQ(apiLampOffTime(&value, false), kResultOk);
    EXPECT_EQ(value, 10u) << "nothing stored";

    // Makes the register write behind the next set call fail, so the error has to come back
    // through the entry.
    r.dev->faults().add(sim::SimFault{sim::SimFaultKind::Fail, sim::SimFaultTarget::Control, -1, -1, 0, 1});
    EXPECT_EQ(apiLampOffTime(&value, true), kResultFailed);

    api->CloseLampOffTime();  // a scan's start
    r.dev->transcript().clear();
    {
        LockHeldElsewhere scan;
        value = 5;
        // A refused lock answers with the general failure here, not with kResultLockRefused as the
        // LED and lamp entries do.
        EXPECT_EQ(apiLampOffTime(&value, true), kResultFailed);
        EXPECT_EQ(value, 5u) << "nothing written";
    }
    EXPECT_EQ(r.Requests(), 0u);
    EXPECT_FALSE(DeviceTimer(*r.dev).on) << "the timer still off";
}

}  // namespace
