// The simulated scanner's lamps and general-purpose pins, seen through the chip's registers: which
// lamp the lamp power feeds, the lamp status, a lamp that never lights, the inputs on the pins of
// each generation, and the record of what the pins drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "PropertyList.h"
#include "SimulatedUsb.h"

namespace {

using sim::SimGpioInput;
using sim::SimLamp;

struct Device {
    explicit Device(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak = {})
    {
        sim::SimConfig config = TestScannerConfig(release);
        if (tweak)
            tweak(config);
        dev = usb.add(config);
    }
    void Write(uint8_t r, uint8_t v)
    {
        dev->withChip([&](sim::SimChip& c) { c.writeRegister(r, v); });
    }
    uint8_t Read(uint8_t r) { return dev->registerValue(r); }
    bool Lit(SimLamp lamp)
    {
        return dev->withScanner([&](sim::SimScanner& s) { return s.lamps().lit(lamp); });
    }
    void Input(SimGpioInput input, bool active)
    {
        dev->withChip([&](sim::SimChip& c) { c.gpio().setInput(input, active); });
    }

    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
};

constexpr uint8_t kLampStatus = 0x04;  // register 0x41 bit 2

TEST(SimulatedLamps, LampPowerFeedsTheSelectedLamp)
{
    const struct {
        uint8_t control;  // register 0x03: bit 5 the transparency lamp, bit 4 the lamp power
        bool reflective, transparency;
    } steps[] = {
        {0x10, true, false}, {0x30, false, true}, {0x20, false, false}, {0x00, false, false},
        {0x10, true, false}, {0x1F, true, false}, {0x00, false, false},
    };
    for (bool fitted : {true, false}) {
        SCOPED_TRACE(fitted ? "with the transparency unit" : "without it");
        Device d(0x400, [&](sim::SimConfig& c) { c.transparencyUnit = fitted; });
        for (const auto& s : steps) {
            SCOPED_TRACE(testing::Message() << std::hex << int(s.control));
            d.Write(0x03, s.control);
            const bool transparency = s.transparency && fitted;
            EXPECT_EQ(d.Lit(SimLamp::Reflective), s.reflective);
            EXPECT_EQ(d.Lit(SimLamp::Transparency), transparency);
            EXPECT_EQ((d.Read(0x41) & kLampStatus) != 0, s.reflective || transparency);
        }
    }
}

TEST(SimulatedLamps, ALampKeptDarkLightsWhenItsPowerComesBack)
{
    Device d(0x600);
    d.dev->faults().add(
        sim::SimFault{sim::SimFaultKind::NeverLights, sim::SimFaultTarget::Lamp, 1, -1, -1, 0, 1});
    d.Write(0x03, 0x10);
    EXPECT_TRUE(d.Lit(SimLamp::Reflective)) << "the fault is the other lamp's";
    d.Write(0x03, 0x30);
    EXPECT_FALSE(d.Lit(SimLamp::Transparency));
    EXPECT_EQ(d.Read(0x41) & kLampStatus, 0);
    d.Write(0x03, 0x30);
    EXPECT_FALSE(d.Lit(SimLamp::Transparency)) << "still powered, still dark";
    d.Write(0x03, 0x20);
    d.Write(0x03, 0x30);
    EXPECT_TRUE(d.Lit(SimLamp::Transparency));
    EXPECT_EQ(d.dev->faults().pending(), 0u);

    d.dev->powerLoss();
    EXPECT_FALSE(d.Lit(SimLamp::Transparency));
    EXPECT_EQ(d.Read(0x41) & kLampStatus, 0);
}

// A lamp's light rises from a dim, off-colour start towards its full brightness from the moment it
// lights (blue the slowest), then swings a little about it; switched off and on after its tube has
// cooled it starts again; a dark lamp gives no light.
TEST(SimulatedLamps, ALampWarmsUpFromWhenItLightsThenDriftsALittle)
{
    sim::SimWarmUp warm;
    warm.start = {0.6, 0.5, 0.4};
    warm.seconds = 8;
    warm.drift = 0.003;
    warm.driftSeconds = 90;
    sim::SimLamps lamps(true, warm);
    lamps.powerOn();
    constexpr platform::Micros kSecond = 1'000'000;
    lamps.advanceTo(5 * kSecond);
    lamps.control(SimLamp::Reflective, true);
    EXPECT_EQ(lamps.level(SimLamp::Transparency, 0, 5 * kSecond), 0) << "not lit";
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(lamps.level(SimLamp::Reflective, c, 5 * kSecond), warm.start[c], 1e-9);
        EXPECT_NEAR(lamps.level(SimLamp::Reflective, c, 13 * kSecond), 1 - (1 - warm.start[c]) / std::exp(1.0), 0.004);
    }
    EXPECT_LT(lamps.level(SimLamp::Reflective, 2, 13 * kSecond), lamps.level(SimLamp::Reflective, 0, 13 * kSecond))
        << "the colour changes as it warms";
    // Warm: within the drift of full brightness, and the drift shows over its period.
    double lowest = 2, highest = 0;
    for (int t = 65; t <= 155; t += 5) {
        const double level = lamps.level(SimLamp::Reflective, 1, t * kSecond);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    EXPECT_GT(lowest, 1 - 0.004);
    EXPECT_LT(highest, 1 + 0.004);
    EXPECT_GT(highest - lowest, 0.004);

    lamps.advanceTo(200 * kSecond);
    lamps.control(SimLamp::Reflective, false);
    EXPECT_EQ(lamps.level(SimLamp::Reflective, 1, 200 * kSecond), 0);
    lamps.advanceTo(210 * kSecond);
    lamps.control(SimLamp::Reflective, true);
    EXPECT_NEAR(lamps.level(SimLamp::Reflective, 1, 210 * kSecond), 0.5, 1e-9) << "cold again";
}

// A tube keeps its heat a while: dark for a moment (a dark measurement), it lights again nearly at
// full brightness and goes on warming from there; dark for many of its cooling times it is cold
// again. A lamp never lit is cold.
TEST(SimulatedLamps, ATubeSwitchedOffBrieflyIsStillWarm)
{
    sim::SimWarmUp warm;
    warm.start = {0.6, 0.5, 0.4};
    warm.seconds = 6;
    warm.coolSeconds = 40;
    sim::SimLamps lamps(true, warm);
    lamps.powerOn();
    constexpr platform::Micros kSecond = 1'000'000;
    const auto at = [&](double seconds) { return static_cast<platform::Micros>(seconds * kSecond); };
    const auto relight = [&](double off, double on) {
        lamps.advanceTo(at(off));
        lamps.control(SimLamp::Reflective, false);
        lamps.advanceTo(at(on));
        lamps.control(SimLamp::Reflective, true);
    };
    lamps.control(SimLamp::Reflective, true);
    EXPECT_NEAR(lamps.level(SimLamp::Reflective, 2, 0), 0.4, 1e-9);
    // Warm after 60 s; half a second dark costs a little over a hundredth of its warmth.
    relight(60, 60.5);
    const double warmth = 1 - std::exp(-60.0 / 6);
    const double again = 1 - (1 - warmth * std::exp(-0.5 / 40)) * 0.6;
    EXPECT_NEAR(lamps.level(SimLamp::Reflective, 2, at(60.5)), again, 1e-9);
    EXPECT_GT(lamps.level(SimLamp::Reflective, 2, at(60.5)), 0.99);
    EXPECT_LT(lamps.level(SimLamp::Reflective, 2, at(60.5)), lamps.level(SimLamp::Reflective, 2, at(62)))
        << "warming on";
    // Lit 3 s from cold, dark 3 s: lit again, it starts between cold and where it was.
    relight(200, 600);
    relight(603, 606);
    const double partway = lamps.level(SimLamp::Reflective, 1, at(606));
    EXPECT_GT(partway, 0.5 + 0.01);
    EXPECT_LT(partway, warm.level(1, 3));
    // Dark for long: cold.
    relight(610, 1610);
    EXPECT_NEAR(lamps.level(SimLamp::Reflective, 1, at(1610)), 0.5, 1e-6);
    EXPECT_EQ(lamps.level(SimLamp::Transparency, 1, at(1610)), 0) << "never lit";
}

// Each generation's pins: a pin that drives nothing reads its input (active high or low), a pin
// with nothing wired or with its output enabled reads its data bit.

TEST(SimulatedGpio, InputsReadWhereThePinDrivesNothing)
{
    struct Pin {
        uint8_t data, enable, bit;
    };
    const struct {
        uint16_t release;
        Pin cover, document, busPower;  // wired to GPIO 5, 12 and 6 (17 from the GL843 range)
    } cases[] = {
        {0x105, {0x67, 0x69, 0x10}, {0x66, 0x68, 0x20}, {0x67, 0x69, 0x20}},
        {0x300, {0x6D, 0x6F, 0x10}, {0x6C, 0x6E, 0x08}, {0x6D, 0x6F, 0x20}},
        {0x400, {0x6D, 0x6F, 0x10}, {0x6C, 0x6E, 0x08}, {0xA6, 0xA7, 0x01}},
        {0x600, {0x6D, 0x6F, 0x10}, {0x6C, 0x6E, 0x08}, {0xA6, 0xA7, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release);
        const int busPin = c.release >= 0x400 ? 17 : 6;
        Device d(c.release, [&](sim::SimConfig& config) {
            config.gpio.cover = {5, true};
            config.gpio.document = {12, false};
            config.gpio.busPower = {busPin, false};
        });
        auto bit = [&](const Pin& p) { return (d.Read(p.data) & p.bit) != 0; };
        EXPECT_TRUE(bit(c.cover)) << "active low, cover closed";
        EXPECT_FALSE(bit(c.document));
        EXPECT_FALSE(bit(c.busPower));
        d.Input(SimGpioInput::Cover, true);
        d.Input(SimGpioInput::Document, true);
        d.Input(SimGpioInput::BusPower, true);
        EXPECT_FALSE(bit(c.cover));
        EXPECT_TRUE(bit(c.document));
        EXPECT_TRUE(bit(c.busPower));

        // Data bits written: the inputs still read; an enabled output reads what it drives.
        d.Write(c.document.data, 0x00);
        EXPECT_TRUE(bit(c.document));
        d.Write(c.document.enable, c.document.bit);
        EXPECT_FALSE(bit(c.document));
        // A pin with nothing wired reads its data bit.
        const uint8_t unwired = c.release >= 0x300 ? 0x6D : 0x67;
        d.Write(unwired, 0x01);
        EXPECT_EQ(d.Read(unwired) & 0x01, 0x01);

        d.dev->powerLoss();
        EXPECT_TRUE(bit(c.document)) << "inputs outlast a power-on";
    }
}

TEST(SimulatedGpio, DrivenLevelsAreRecordedWithTheirTime)
{
    Device d(0x400);
    auto changes = [&] {
        return d.dev->withChip([](sim::SimChip& c) { return c.gpio().changes(); });
    };
    const platform::Micros start = platform::clock().now();
    d.Write(0x6F, 0x03);  // GPIO 1 and 2 drive their data bits: low
    platform::SleepMs(5);
    d.Write(0x6D, 0x06);  // GPIO 2 high; GPIO 3 is no output
    platform::SleepMs(5);
    d.Write(0x6D, 0x06);  // no change

    const std::vector<sim::SimGpio::Change> seen = changes();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].pin, 1);
    EXPECT_EQ(seen[0].level, std::optional<bool>(false));
    EXPECT_EQ(seen[1].pin, 2);
    EXPECT_EQ(seen[1].at, seen[0].at);
    EXPECT_EQ(seen[2].pin, 2);
    EXPECT_EQ(seen[2].level, std::optional<bool>(true));
    EXPECT_EQ(seen[2].at - seen[0].at, 5000u);
    EXPECT_GE(seen[0].at, start);

    d.dev->powerLoss();
    const std::vector<sim::SimGpio::Change> after = changes();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[3].level, std::nullopt) << "power-on releases every output";
    EXPECT_EQ(after[4].level, std::nullopt);
}

TEST(SimulatedGpio, WiringAndLampsReadFromTheHardwareData)
{
    const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Gpio</key><dict>
    <key>CoverPin</key><integer>5</integer><key>CoverActiveLow</key><true/>
    <key>BusPowerPin</key><string>0x11</string>
  </dict>
  <key>Lamps</key><dict><key>TransparencyUnit</key><false/>
    <key>WarmUpStart</key><array><real>0.6</real><real>0.5</real><real>0.4</real></array>
    <key>WarmUpSeconds</key><integer>8</integer><key>Drift</key><real>0.002</real>
    <key>CoolSeconds</key><integer>40</integer></dict>
</dict></plist>)";
    const std::optional<platform::PlistValue> plist = platform::ParsePropertyList(text, std::strlen(text));
    ASSERT_TRUE(plist);
    sim::SimConfig config;
    std::string error;
    ASSERT_TRUE(sim::ReadSimHardware(*plist, config, &error)) << error;
    EXPECT_EQ(config.gpio.cover.pin, 5);
    EXPECT_TRUE(config.gpio.cover.activeLow);
    EXPECT_EQ(config.gpio.busPower.pin, 17);
    EXPECT_EQ(config.gpio.document.pin, 0);
    EXPECT_FALSE(config.transparencyUnit);
    EXPECT_EQ(config.lampWarmUp.start, (std::array<double, 3>{0.6, 0.5, 0.4}));
    EXPECT_EQ(config.lampWarmUp.seconds, 8);
    EXPECT_EQ(config.lampWarmUp.drift, 0.002);
    EXPECT_EQ(config.lampWarmUp.driftSeconds, sim::SimWarmUp{}.driftSeconds);
    EXPECT_EQ(config.lampWarmUp.coolSeconds, 40);

    const char* bad = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Gpio</key><dict><key>DocumentPin</key><integer>25</integer></dict></dict></plist>)";
    const std::optional<platform::PlistValue> badList = platform::ParsePropertyList(bad, std::strlen(bad));
    ASSERT_TRUE(badList);
    EXPECT_FALSE(sim::ReadSimHardware(*badList, config, &error));
    EXPECT_EQ(error, "Gpio.DocumentPin is out of range");
    const char* drift = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Lamps</key><dict><key>Drift</key><real>0.2</real></dict></dict></plist>)";
    const std::optional<platform::PlistValue> driftList = platform::ParsePropertyList(drift, std::strlen(drift));
    ASSERT_TRUE(driftList);
    EXPECT_FALSE(sim::ReadSimHardware(*driftList, config, &error));
    EXPECT_EQ(error, "Lamps.Drift is outside 0 to 0.05");
}

}  // namespace
