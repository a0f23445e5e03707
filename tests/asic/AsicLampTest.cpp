// Clocks, lamp and user data against the simulated scanner: the clock codes per generation, when
// the lamp's start tick is kept or restarted, the order of the lamp power pulses, the lamp status,
// and the user-data record through the scanner's memory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AsicOnScanner.h"
#include "asic/AsicLamp.h"

namespace {

using sim::SimFault;
using sim::SimFaultKind;
using sim::SimFaultTarget;
using sim::SimLamp;

// ---- Clocks ---------------------------------------------------------------------------------

TEST(AsicClock, CodesOfTheSystemClock)
{
    const struct {
        int mhz;
        std::optional<int> code;
    } cases[] = {{12, 0}, {24, 0}, {30, 1}, {40, 2}, {48, 3}, {60, 4}, {36, {}}, {0, {}}, {-24, {}}, {120, {}}};
    for (const auto& c : cases)
        EXPECT_EQ(asic_lamp::ClockCode(c.mhz), c.code) << c.mhz << " MHz";
}

TEST(AsicClock, SystemClockPerGeneration)
{
    const struct {
        uint16_t release;
        int mhz;
        bool result;
        uint8_t clkset;     // the register holding CLKSET in the image afterwards (pending, not sent)
        uint8_t usbClock;   // USB register 0x10 of the device
        int recorded;       // SysClock()
    } cases[] = {
        {0x105, 48, true, 0x00, 0x00, 30},   // no system clock to set
        {0x250, 48, true, 0x00, 0x00, 30},
        {0x300, 24, true, 0x00, 0x94, 24},
        {0x300, 48, true, 0x30, 0xB4, 48},
        {0x300, 60, false, 0x00, 0x00, 30},  // code 4 does not fit the two bits of CLKSET here
        {0x400, 60, true, 0x80, 0xC4, 60},
        {0x400, 36, false, 0x00, 0x00, 30},  // no code
        {0x500, 40, true, 0x40, 0xD4, 40},
        {0x600, 30, true, 0x20, 0x0B, 30},
        {0x600, 12, false, 0x00, 0x00, 12},  // CLKSET 0, but the USB side has no 12 MHz here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release << std::dec << ", " << c.mhz << " MHz");
        AsicOnScanner bench(c.release);
        ASSERT_TRUE(bench.opened);
        bench.asic.Setting(PropRow::SystemClock, {c.mhz});
        EXPECT_EQ(bench.asic.SetSystemClock(), c.result);
        const uint8_t clksetRegister = c.release < 0x400 ? 0x09 : 0x0B;
        EXPECT_EQ(bench.asic.Image()[clksetRegister], c.clkset);
        EXPECT_TRUE(bench.Writes().empty()) << "CLKSET waits for the next register send";
        EXPECT_EQ(bench.dev->usbRegisterValue(0x10), c.usbClock);
        EXPECT_EQ(bench.asic.SysClock(), c.recorded);
    }
}

TEST(AsicClock, BusAndSecondChipClocksOnlyFromTheGL846Range)
{
    for (uint16_t release : {0x300, 0x400, 0x500, 0x600}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        const bool gl846 = release >= 0x600;
        AsicOnScanner bench(release);
        bench.asic.Setting(PropRow::SystemClock, {48});
        EXPECT_TRUE(bench.asic.SetAHBClock());
        EXPECT_EQ(bench.dev->usbRegisterValue(0x13), gl846 ? 0x0D : 0x00);
        EXPECT_EQ(bench.asic.Slave_SetSystemClock(), gl846);
        EXPECT_EQ(bench.asic.Slave_SetAHBClock(), gl846);
        EXPECT_EQ(bench.dev->usbRegisterValue(0x10), gl846 ? 0x0D : 0x00);
        EXPECT_FALSE(bench.asic.Slave_SPIinit());
    }
}

// ---- Lamp -----------------------------------------------------------------------------------

bool Lit(AsicOnScanner& bench, SimLamp lamp)
{
    return bench.dev->withScanner([&](sim::SimScanner& s) { return s.lamps().lit(lamp); });
}

// What register 0x03 was written with, lamp power in bit 4 and the lamp select in bit 5.
std::vector<uint8_t> LampWrites(AsicOnScanner& bench) { return bench.Writes(0x03); }

// The start tick is kept while the same lamp stays on, restarted otherwise; 5000 was the tick
// recorded when the reflective lamp went on, 10 s ago.
TEST(AsicLamp, StartTickKeptOrRestarted)
{
    struct Case {
        const char* name;
        std::function<void(AsicOnScanner&)> before;  // after the reflective lamp went on
        int select;
        std::optional<int> tick;  // none: restarted now
        size_t lampWrites;        // of register 0x03: the lamp select, then the power pulse
        SimLamp lit;
    };
    const Case cases[] = {
        {"SameLampKeepsItsTick", {}, 0, 5000, 1, SimLamp::Reflective},
        {"OtherLampRestarts", {}, 1, {}, 3, SimLamp::Transparency},
        {"LampFoundDarkRestarts", [](AsicOnScanner& b) { b.asic.WriteReg(0x03, 0x00); }, 0, {}, 3,
         SimLamp::Reflective},
        {"LostTickComesBackFromTheSavedCopy",
         [](AsicOnScanner& b) {
             g_iLampStartTicks = 0;  // the globals cleared, the lamp still on
             b.asic.m_nLampTick = 4000;
         },
         0, 4000, 1, SimLamp::Reflective},
        {"LostTickWithoutASavedCopyStartsNow",
         [](AsicOnScanner& b) {
             g_iLampStartTicks = 0;
             b.asic.m_nLampTick = 0;
         },
         0, {}, 1, SimLamp::Reflective},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicOnScanner bench(0x400);
        ASSERT_TRUE(bench.asic.LampOn(true, 0));
        platform::SleepMs(10'000);
        g_iLampStartTicks = 5000;
        if (c.before)
            c.before(bench);
        bench.dev->transcript().clear();

        const int from = static_cast<int>(platform::TickCount());
        EXPECT_TRUE(bench.asic.LampOn(true, c.select));
        const int to = static_cast<int>(platform::TickCount());
        if (c.tick) {
            EXPECT_EQ(g_iLampStartTicks, *c.tick);
        } else {
            EXPECT_GE(g_iLampStartTicks, from);
            EXPECT_LE(g_iLampStartTicks, to);
        }
        EXPECT_EQ(bench.asic.m_UserData.LampTick(), g_iLampStartTicks);
        EXPECT_EQ(g_fTALampEnable, c.select == 1);
        EXPECT_EQ(LampWrites(bench).size(), c.lampWrites);
        EXPECT_TRUE(Lit(bench, c.lit));
        EXPECT_TRUE(bench.asic.IsLampOn());
        EXPECT_EQ(bench.asic.m_nLampTick, g_iLampStartTicks) << "the saved copy follows";
    }
}

// LampType 1: the lamp power is a level; any other: a pulse, 0 then 1 to switch on, 1 then 0 off.
TEST(AsicLamp, PowerPulseOrder)
{
    const struct {
        int lampType;
        bool on;
        std::vector<uint8_t> writes;  // the select, then the power
    } cases[] = {
        {1, true, {0x00, 0x10}},
        {2, true, {0x00, 0x00, 0x10}},
        {0, true, {0x00, 0x00, 0x10}},
        {1, false, {0x10, 0x00}},
        {2, false, {0x10, 0x10, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "LampType " << c.lampType << (c.on ? " on" : " off"));
        AsicOnScanner bench(0x400);
        bench.asic.Setting(PropRow::LampType, {c.lampType});
        if (!c.on) {
            ASSERT_TRUE(bench.asic.LampOn(true, 0));
        }
        bench.dev->transcript().clear();
        EXPECT_TRUE(bench.asic.LampOn(c.on, 0));
        EXPECT_EQ(LampWrites(bench), c.writes);
        EXPECT_EQ(Lit(bench, SimLamp::Reflective), c.on);
        EXPECT_EQ(g_iLampStartTicks != 0, c.on);
    }
}

TEST(AsicLamp, MinusOneKeepsTheSelection)
{
    AsicOnScanner bench(0x400);
    ASSERT_TRUE(bench.asic.LampOn(false, 1));
    EXPECT_TRUE(g_fTALampEnable);
    EXPECT_FALSE(Lit(bench, SimLamp::Transparency));
    ASSERT_TRUE(bench.asic.LampOn(true, -1));
    EXPECT_TRUE(g_fTALampEnable);
    EXPECT_TRUE(Lit(bench, SimLamp::Transparency));
    EXPECT_FALSE(Lit(bench, SimLamp::Reflective));
    EXPECT_EQ(bench.asic.Image()[0x03], 0x30);

    // Any selection but 0 is the transparency lamp.
    ASSERT_TRUE(bench.asic.LampOn(true, 7));
    EXPECT_EQ(bench.asic.m_UserData.LampSelect(), 1);
    EXPECT_TRUE(Lit(bench, SimLamp::Transparency));
}

TEST(AsicLamp, AStartTickOfZeroBecomesOne)
{
    AsicOnScanner bench(0x400, {}, 0);  // the clock starts at 0: the tick reads 0
    ASSERT_TRUE(bench.asic.LampOn(true, 0));
    ASSERT_EQ(platform::TickCount(), 0u);
    EXPECT_EQ(g_iLampStartTicks, 1);
    EXPECT_TRUE(bench.asic.IsLampOn());
}

TEST(AsicLamp, LampStatusWithoutAStartTickClearsTheWholeRecord)
{
    AsicOnScanner bench(0x400);
    bench.asic.m_UserData.bytes.fill(0x5A);  // origins read a moment ago
    bench.asic.m_nLampTick = 3000;
    EXPECT_FALSE(bench.asic.IsLampOn());
    EXPECT_EQ(bench.asic.m_UserData.bytes, (std::array<uint8_t, tagUSERDATA::kSize>{}));
    EXPECT_EQ(bench.asic.m_nLampTick, 0);
}

TEST(AsicLamp, ALampThatNeverLights)
{
    AsicOnScanner bench(0x400);
    bench.dev->faults().add(SimFault{SimFaultKind::NeverLights, SimFaultTarget::Lamp, 0, -1, -1, 0, -1});
    EXPECT_TRUE(bench.asic.LampOn(true, 0)) << "the writes went through";
    EXPECT_FALSE(Lit(bench, SimLamp::Reflective));
    EXPECT_FALSE(bench.asic.IsLampOn());
    EXPECT_EQ(bench.asic.m_nLampTick, 0);
    bench.dev->transcript().clear();
    EXPECT_TRUE(bench.asic.LampOn(true, 0)) << "a dark lamp is switched on again";
    EXPECT_EQ(LampWrites(bench), (std::vector<uint8_t>{0x10, 0x00, 0x10}));
}

// With the transparency lamp selected and dark, the lamp status looks at the reflective lamp for
// the lamp power, then selects the transparency lamp again.
TEST(AsicLamp, DarkTransparencyLampLooksAtThePowerThroughTheReflectiveLamp)
{
    AsicOnScanner bench(0x400);
    bench.dev->faults().add(SimFault{SimFaultKind::NeverLights, SimFaultTarget::Lamp, 1, -1, -1, 0, -1});
    ASSERT_TRUE(bench.asic.LampOn(true, 1));
    bench.dev->transcript().clear();
    EXPECT_TRUE(bench.asic.IsLampOn());
    EXPECT_EQ(LampWrites(bench), (std::vector<uint8_t>{0x10, 0x30}));
    EXPECT_FALSE(Lit(bench, SimLamp::Transparency));

    ASSERT_TRUE(bench.asic.LampOn(false, 1));
    EXPECT_FALSE(bench.asic.IsLampOn()) << "power off: dark either way";
}

// Going back to the reflective lamp while the transparency lamp burns: the status look through
// the reflective lamp must not leave the transparency lamp selected when the power goes on.
TEST(AsicLamp, BackToTheReflectiveLampKeepsItSelected)
{
    AsicOnScanner bench(0x400);
    ASSERT_TRUE(bench.asic.LampOn(true, 1));
    bench.dev->faults().add(SimFault{SimFaultKind::NeverLights, SimFaultTarget::Lamp, 0, -1, -1, 0, -1});
    EXPECT_TRUE(bench.asic.LampOn(true, 0));
    EXPECT_FALSE(g_fTALampEnable);
    EXPECT_EQ(bench.asic.Image()[0x03] & 0x20, 0);
    EXPECT_FALSE(Lit(bench, SimLamp::Transparency));
    EXPECT_FALSE(bench.asic.IsLampOn()) << "the reflective lamp is dark";
}

TEST(AsicLamp, FailedWritesAnswerFalseButTheTickMoves)
{
    AsicOnScanner bench(0x400);
    bench.dev->faults().add(SimFault{SimFaultKind::Fail, SimFaultTarget::Control, 0x83, -1, 0, 0, -1});
    EXPECT_FALSE(bench.asic.LampOn(true, 1));
    EXPECT_NE(g_iLampStartTicks, 0);
    EXPECT_TRUE(g_fTALampEnable);
    EXPECT_FALSE(Lit(bench, SimLamp::Transparency));
}

TEST(AsicLamp, AFailedSelectionSwitchesNothingOnButStillSwitchesOff)
{
    AsicOnScanner bench(0x400);
    const SimFault selectFails{SimFaultKind::Fail, SimFaultTarget::Control, 0x83, -1, 0};
    bench.dev->faults().add(selectFails);
    EXPECT_FALSE(bench.asic.LampOn(true, 0));
    EXPECT_FALSE(Lit(bench, SimLamp::Reflective));

    ASSERT_TRUE(bench.asic.LampOn(true, 0));
    bench.dev->faults().add(selectFails);
    EXPECT_FALSE(bench.asic.LampOn(false, 0));
    EXPECT_FALSE(Lit(bench, SimLamp::Reflective));
    EXPECT_EQ(g_iLampStartTicks, 0);
}

TEST(AsicLamp, EveryFrontEndSeesTheOneStartTick)
{
    AsicOnScanner bench(0x400);
    TestAsic other;  // another front end of the process
    other.m_UserData.LampSelect(0);
    ASSERT_TRUE(bench.asic.LampOn(true, 1));
    EXPECT_EQ(other.LampTick(), g_iLampStartTicks);
    EXPECT_EQ(other.m_UserData.LampTick(), g_iLampStartTicks);
    EXPECT_EQ(other.m_UserData.LampSelect(), 1);

    // -1 is the lamp selected last, whichever front end selected it.
    bench.asic.m_UserData.LampSelect(0);  // the record holding an origin meanwhile
    ASSERT_TRUE(bench.asic.LampOn(true, -1));
    EXPECT_TRUE(g_fTALampEnable);
    EXPECT_TRUE(Lit(bench, SimLamp::Transparency));
}

// ---- User data ------------------------------------------------------------------------------

// Where the scanner keeps user block n: DRAM in units of 32 bytes below release 0x600, the chip's
// bus from 0x600.
std::array<uint8_t, 32> DeviceBlock(AsicOnScanner& bench, uint16_t release, int n)
{
    std::array<uint8_t, 32> bytes{};
    const uint32_t addr = bench.asic._UserAddr(n);
    bench.dev->withChip([&](sim::SimChip& chip) {
        if (release >= 0x600)
            chip.busRead(addr, bytes.data(), bytes.size());
        else
            chip.dram().read(uint64_t{addr} * sim::SimChip::kMemoryUnit, bytes.data(), bytes.size());
    });
    return bytes;
}

void FillOrigins(tagUSERDATA& d)
{
    d.Set(tagUSERDATA::kFlatbedX, 0x01020304);
    d.Set(tagUSERDATA::kFlatbedY, -2);
    d.Set(tagUSERDATA::kAdfX, 300);
    d.Set(tagUSERDATA::kAdfY, 0x7FFFFFFF);
    d.Set(tagUSERDATA::kFlatbedValid, tagUSERDATA::kOriginValid);
    d.Set(tagUSERDATA::kAdfValid, 0);
}

TEST(AsicUserData, RoundTripThroughTheScannersMemory)
{
    for (uint16_t release : {0x105, 0x300, 0x400, 0x500, 0x600}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        AsicOnScanner bench(release);
        ASSERT_TRUE(bench.opened);
        FillOrigins(bench.asic.m_UserData);
        ASSERT_TRUE(bench.asic.WriteUserData(1));
        const tagUSERDATA written = bench.asic.m_UserData;
        EXPECT_TRUE(written.HasMarker());

        // The device holds the fields least significant byte first, then the marker.
        const std::array<uint8_t, 32> device = DeviceBlock(bench, release, 1);
        const std::array<uint8_t, 32> expected = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0x00,
                                                  0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x78, 0x78, 0x00, 0x00, 0x00, 0x00,
                                                  0x00, 0x00, 'x',  'o',  'b',  'r',  'i',  'n',  'e',  0x00};
        EXPECT_EQ(device, expected);

        bench.asic.m_UserData.bytes.fill(0xEE);
        ASSERT_TRUE(bench.asic.ReadUserData(1));
        EXPECT_EQ(bench.asic.m_UserData.bytes, written.bytes);
        EXPECT_EQ(bench.asic.m_UserData.bytes[0], 0);
        EXPECT_EQ(bench.asic.m_UserData.bytes[1], 0);
        EXPECT_EQ(bench.asic.m_UserData.Get(tagUSERDATA::kFlatbedY), -2);
    }
}

TEST(AsicUserData, ReadsWhatTheGenerationReads)
{
    for (auto [release, bytes] : {std::pair<uint16_t, uint32_t>{0x105, 64}, {0x200, 512}, {0x600, 512}}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        AsicOnScanner bench(release);
        bench.asic.ReadUserData(1);
        uint32_t received = 0;
        for (const sim::SimRequest& q : bench.dev->transcript().requests())
            if (q.kind == sim::SimRequestKind::BulkIn)
                received += static_cast<uint32_t>(q.data.size());
        EXPECT_EQ(received, bytes);
    }
}

TEST(AsicUserData, ClearedBlockReadsFalseAndZero)
{
    AsicOnScanner bench(0x400);
    FillOrigins(bench.asic.m_UserData);
    ASSERT_TRUE(bench.asic.WriteUserData(1));
    ASSERT_TRUE(bench.asic.CleanUserData(1));
    EXPECT_EQ(DeviceBlock(bench, 0x400, 1), (std::array<uint8_t, 32>{}));
    EXPECT_FALSE(bench.asic.ReadUserData(1));
    EXPECT_EQ(bench.asic.m_UserData.bytes, (std::array<uint8_t, tagUSERDATA::kSize>{}));
}

TEST(AsicUserData, ForeignBlockIsKeptButAnswersFalse)
{
    AsicOnScanner bench(0x400);
    std::array<uint8_t, 32> foreign{};
    for (size_t i = 0; i < foreign.size(); ++i)
        foreign[i] = static_cast<uint8_t>(0xA0 + i);
    const uint32_t addr = bench.asic._UserAddr(1);
    bench.dev->withChip([&](sim::SimChip& chip) { chip.dram().write(uint64_t{addr} * 32, foreign.data(), 32); });
    EXPECT_FALSE(bench.asic.ReadUserData(1));
    EXPECT_EQ(0, std::memcmp(bench.asic.m_UserData.Device(), foreign.data(), 32));
}

TEST(AsicUserData, FailedReadLeavesZeros)
{
    AsicOnScanner bench(0x400);
    FillOrigins(bench.asic.m_UserData);
    ASSERT_TRUE(bench.asic.WriteUserData(1));
    bench.dev->faults().add(SimFault{SimFaultKind::Fail, SimFaultTarget::BulkIn});
    EXPECT_FALSE(bench.asic.ReadUserData(1));
    EXPECT_EQ(bench.asic.m_UserData.bytes, (std::array<uint8_t, tagUSERDATA::kSize>{}));

    bench.dev->faults().add(SimFault{SimFaultKind::Fail, SimFaultTarget::BulkOut});
    FillOrigins(bench.asic.m_UserData);
    EXPECT_FALSE(bench.asic.WriteUserData(1));
}

TEST(AsicUserData, DisabledTouchesNoMemory)
{
    AsicOnScanner bench(0x400);
    bench.asic.Setting(PropRow::DisableUserData, {1});
    bench.asic.m_UserData.bytes.fill(0x5A);
    const tagUSERDATA filled = bench.asic.m_UserData;
    EXPECT_TRUE(bench.asic.WriteUserData(1));
    EXPECT_EQ(bench.asic.m_UserData.bytes, filled.bytes) << "no marker stored";
    EXPECT_TRUE(bench.asic.CleanUserData(1));
    EXPECT_EQ(bench.asic.m_UserData.bytes, filled.bytes);
    EXPECT_TRUE(bench.asic.ReadUserData(1));
    EXPECT_EQ(bench.asic.m_UserData.bytes, (std::array<uint8_t, tagUSERDATA::kSize>{})) << "a read still clears";
    EXPECT_EQ(bench.dev->transcript().lines(), std::vector<std::string>{});
}

// Blocks 0 and 1 are separate, and the scanner keeps them until its power goes.
TEST(AsicUserData, BlocksKeptUntilPowerOn)
{
    AsicOnScanner bench(0x400);
    bench.asic.m_UserData.LampTick(12345);
    ASSERT_TRUE(bench.asic.WriteUserData(0));
    FillOrigins(bench.asic.m_UserData);
    ASSERT_TRUE(bench.asic.WriteUserData(1));

    uint16_t vid, pid;
    int serial;
    ASSERT_TRUE(bench.asic.FindFirst(vid, pid, serial));  // opened again
    ASSERT_TRUE(bench.asic.ReadUserData(0));
    EXPECT_EQ(bench.asic.m_UserData.LampTick(), 12345);
    ASSERT_TRUE(bench.asic.ReadUserData(1));
    EXPECT_EQ(bench.asic.m_UserData.Get(tagUSERDATA::kAdfX), 300);

    bench.dev->powerLoss();
    ASSERT_TRUE(bench.asic.FindFirst(vid, pid, serial));
    EXPECT_FALSE(bench.asic.ReadUserData(1));
    EXPECT_FALSE(bench.asic.ReadUserData(0));
    EXPECT_EQ(bench.asic.m_UserData.bytes, (std::array<uint8_t, tagUSERDATA::kSize>{}));
}

}  // namespace
