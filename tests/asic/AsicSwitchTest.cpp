// The power, sensor and motor switches against the simulated scanner: each switch with its settings
// record, the device registers before, and every controller register write that went on the wire;
// then the switches' failures (a read or write refused) and the bus-power input on a pin.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AsicOnScanner.h"

namespace {

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
using sim::SimFault;
using sim::SimFaultKind;
using sim::SimFaultTarget;

struct SwitchCase {
    const char* name;
    std::vector<std::pair<PropRow, std::vector<int>>> settings;
    std::vector<std::pair<uint8_t, uint8_t>> device;  // device registers before
    std::function<bool(TestAsic&)> op;
    bool result;
    Writes writes;  // every register write, in order
    std::optional<SimFault> fault = {};
};

std::ostream& operator<<(std::ostream& os, const SwitchCase& c) { return os << c.name; }

// Three keys naming bits 0, 1 and 2 of register 0x6D (flatbed, feeder, sheet feeder motors).
const std::vector<std::pair<PropRow, std::vector<int>>> kMotorPower = {
    {PropRow::MotorPowerFBSel, {0x6D, 0x01}},
    {PropRow::MotorPowerAdfSel, {0x6D, 0x02}},
    {PropRow::MotorPowerSheetfedSel, {0x6D, 0x04}},
};

// The sensors' power on bits 0 (flatbed), 1 (front) and 2 (rear) of 0x6C; the feeder's front side
// takes its shading from the flatbed sensor.
const std::vector<std::pair<PropRow, std::vector<int>>> kCisPower = {
    {PropRow::CISPowerFBSel, {0x6C, 0x01}},
    {PropRow::CISPowerAdfFrontSel, {0x6C, 0x02}},
    {PropRow::CISPowerAdfRearSel, {0x6C, 0x04}},
    {PropRow::ShadingFileFromFB, {1, 0}},
};

template <class... Lists>
std::vector<std::pair<PropRow, std::vector<int>>> Join(const Lists&... lists)
{
    std::vector<std::pair<PropRow, std::vector<int>>> all;
    (all.insert(all.end(), lists.begin(), lists.end()), ...);
    return all;
}

// The register read of release 0x400 (select, then the value request) refused: the skip-th one.
SimFault ReadFails(int skip = 0) { return SimFault{SimFaultKind::Fail, SimFaultTarget::Control, 0x84, -1, 1, skip}; }
// The skip-th register request that writes (a select or a pair) refused.
SimFault WriteFails(int skip) { return SimFault{SimFaultKind::Fail, SimFaultTarget::Control, 0x83, -1, 0, skip}; }

const PropRow kHome = PropRow::HomeSwitch;
const PropRow kSide = PropRow::AdfSideSwitch;
const PropRow kAfe = PropRow::AfeClockSwitch;

const SwitchCase kSwitchCases[] = {
    // Home sensor: value 0x04 in mask 0x04 selects it for flatbed work.
    {"HomeSelFlatbedPutsValue", {{kHome, {0x6C, 0x04, 0x04}}}, {{0x6C, 0x31}},
     [](TestAsic& a) { return a.HomeSel(0); }, true, {{0x6C, 0x35}}},
    {"HomeSelFeederPutsTheOtherSetting", {{kHome, {0x6C, 0x04, 0x04}}}, {{0x6C, 0x35}},
     [](TestAsic& a) { return a.HomeSel(4); }, true, {{0x6C, 0x31}}},
    {"SwitchHomeSensorAnswersHowItStoodBefore", {{kHome, {0x6C, 0x04, 0x04}}}, {{0x6C, 0x31}},
     [](TestAsic& a) { return !a.SwitchHomeSensor(true) && a.SwitchHomeSensor(true) && a.SwitchHomeSensor(false); },
     true, {{0x6C, 0x35}, {0x6C, 0x35}, {0x6C, 0x31}}},
    {"HomeSwitchAbsent", {}, {{0x6C, 0x31}},
     [](TestAsic& a) { return a.HomeSel(4) && a.SwitchHomeSensor(false); }, true, {}},

    // Feeder side: front the other setting, rear value; both sides and no key leave it alone.
    {"AdfSideFrontThenRear", {{kSide, {0x6D, 0x08, 0x08}}}, {{0x6D, 0x09}},
     [](TestAsic& a) { return a.AdfSideSel(2) && a.AdfSideSel(4); }, true, {{0x6D, 0x01}, {0x6D, 0x09}}},
    {"AdfSideBothSidesTouchesNothing", {{kSide, {0x6D, 0x08, 0x08}}}, {},
     [](TestAsic& a) { return a.AdfSideSel(6); }, true, {}},
    {"AdfSideUnknownSideRewritesTheRegister", {{kSide, {0x6D, 0x08, 0x08}}}, {{0x6D, 0x5A}},
     [](TestAsic& a) { return a.AdfSideSel(8); }, true, {{0x6D, 0x5A}}},
    {"AdfSideAbsent", {}, {}, [](TestAsic& a) { return a.AdfSideSel(2); }, true, {}},

    // Motor selection: the fields on the way, then the motor's bit cleared and the other's set.
    {"MotorSelDefaultFeeder", {{PropRow::AdfStepSel, {2}}}, {{0xA6, 0x00}},
     [](TestAsic& a) { return a.MotorSel(4); }, true,
     {{0x02, 0x00}, {0x0A, 0x00}, {0x67, 0x80}, {0x68, 0x80}, {0xA6, 0x02}}},
    {"MotorSelDefaultFlatbed", {}, {{0xA6, 0x00}}, [](TestAsic& a) { return a.MotorSel(0); }, true,
     {{0x02, 0x10}, {0x0A, 0x00}, {0x6B, 0x00}, {0xA6, 0x04}}},
    {"MotorSelDefaultNone", {}, {{0xA6, 0xF0}}, [](TestAsic& a) { return a.MotorSel(-1); }, true,
     {{0x02, 0x00}, {0x0A, 0x00}, {0x6B, 0x00}, {0xA6, 0xF6}}},
    {"MotorSelSecondChipHasNoDefault", {{PropRow::Slave, {1}}}, {},
     [](TestAsic& a) { return a.MotorSel(4); }, true, {}},
    {"MotorSelOwnRegister", {{PropRow::MotorReg, {0x6D, 0x10, 0x20, 0}}}, {{0x6D, 0x81}},
     [](TestAsic& a) { return a.MotorSel(4); }, true,
     {{0x02, 0x00}, {0x0A, 0x00}, {0x67, 0x00}, {0x68, 0x00}, {0x6D, 0x91}}},
    {"MotorSelMasksOverlappingAreOred", {{PropRow::MotorReg, {0x6D, 0x03, 0x01, 0}}}, {{0x6D, 0x00}},
     [](TestAsic& a) { return a.MotorSel(-1); }, true, {{0x02, 0x00}, {0x0A, 0x00}, {0x6B, 0x00}, {0x6D, 0x03}}},

    // Motor power: the others off, then the source's on; each key a read-modify-write.
    {"MotorPowerFilmTouchesNothing", kMotorPower, {{0x6D, 0x05}},
     [](TestAsic& a) { return a.MotorPowerSel(true, 1); }, true, {}},
    {"MotorPowerFeeder", kMotorPower, {{0x6D, 0x05}}, [](TestAsic& a) { return a.MotorPowerSel(true, 4); }, true,
     {{0x6D, 0x04}, {0x6D, 0x00}, {0x6D, 0x02}}},
    {"MotorPowerSheetFeeder", kMotorPower, {{0x6D, 0x03}}, [](TestAsic& a) { return a.MotorPowerSel(true, 8); },
     true, {{0x6D, 0x02}, {0x6D, 0x00}, {0x6D, 0x04}}},
    {"MotorPowerOff", kMotorPower, {{0x6D, 0x07}}, [](TestAsic& a) { return a.MotorPowerSel(false, -1); }, true,
     {{0x6D, 0x06}, {0x6D, 0x04}, {0x6D, 0x00}}},
    {"MotorPowerFlatbedSkipsAnAbsentKey",
     {{PropRow::MotorPowerFBSel, {0x6D, 0x01}}, {PropRow::MotorPowerSheetfedSel, {0x6C, 0x04}}},
     {{0x6D, 0x00}, {0x6C, 0x04}}, [](TestAsic& a) { return a.MotorPowerSel(true, 0); }, true,
     {{0x6C, 0x00}, {0x6D, 0x01}}},

    // Front-end clock: a nonzero value makes mask | value active high, zero the mask active low.
    {"AfeClockActiveHighOffTwice", {{kAfe, {0x6B, 0x10, 0x10}}}, {{0x6B, 0x13}},
     [](TestAsic& a) { return a.AfeClockSel(false) && a.AfeClockSel(false); }, true, {{0x6B, 0x03}, {0x6B, 0x03}}},
    {"AfeClockActiveLow", {{kAfe, {0x6B, 0x10, 0}}}, {{0x6B, 0x13}},
     [](TestAsic& a) { return a.AfeClockSel(true) && a.AfeClockSel(false); }, true, {{0x6B, 0x03}, {0x6B, 0x13}}},
    {"AfeClockValueJoinsTheMask", {{kAfe, {0x6B, 0x10, 0x20}}}, {{0x6B, 0x01}},
     [](TestAsic& a) { return a.AfeClockSel(true); }, true, {{0x6B, 0x31}}},

    // Sensor power.
    {"CisPowerDuplexKeepsTheFlatbedSensorItsShadingComesFrom", kCisPower, {{0x6C, 0x01}},
     [](TestAsic& a) { return a.CisPowerSel(true, 4, 6); }, true, {{0x6C, 0x03}, {0x6C, 0x07}}},
    {"CisPowerFeederRearSide", kCisPower, {{0x6C, 0x03}}, [](TestAsic& a) { return a.CisPowerSel(true, 4, 4); },
     true, {{0x6C, 0x02}, {0x6C, 0x00}, {0x6C, 0x04}}},
    {"CisPowerFlatbedKeepsTheFrontSensor", kCisPower, {{0x6C, 0x06}},
     [](TestAsic& a) { return a.CisPowerSel(true, 0, 2); }, true, {{0x6C, 0x02}, {0x6C, 0x03}}},
    {"CisPowerFlatbedWithoutItsKey", {{PropRow::CISPowerAdfFrontSel, {0x6C, 0x02}}}, {{0x6C, 0x02}},
     [](TestAsic& a) { return a.CisPowerSel(true, 0, 2); }, true, {}},
    {"CisPowerOff", kCisPower, {{0x6C, 0x07}}, [](TestAsic& a) { return a.CisPowerSel(false, -1, 2); }, true,
     {{0x6C, 0x06}, {0x6C, 0x04}, {0x6C, 0x00}}},
    {"CisPowerOneSwitchForEverySensor", Join(kCisPower, std::vector<std::pair<PropRow, std::vector<int>>>{
                                                            {PropRow::CisPowerSwitch, {0x6B, 0x08, 0x08}}}),
     {{0x6B, 0x00}}, [](TestAsic& a) { return a.CisPowerSel(true, 4, 2); }, true, {{0x6B, 0x08}}},

    // Lamp low power: on sets, off clears; a model without it answers false.
    {"LampLowPower", {{PropRow::LampWarm, {0xA9, 0x01}}}, {{0xA9, 0x80}},
     [](TestAsic& a) { return a.LampLowPowerSel(true) && a.LampLowPowerSel(false); }, true,
     {{0xA9, 0x81}, {0xA9, 0x80}}},
    {"LampLowPowerAbsent", {}, {}, [](TestAsic& a) { return a.LampLowPowerSel(true); }, false, {}},

    // The motor's supply follows the bus-power state: a nonzero value sets the mask on bus power.
    {"MotorBusPowerOnBus",
     {{PropRow::SystemPowerReg, {0x6D, 0x04, 0x04}}, {PropRow::MotorBusPowerReg, {0x6C, 0x01, 0x01}}},
     {{0x6D, 0x04}, {0x6C, 0x00}}, [](TestAsic& a) { return a.MotorBusPowerControl() && !a.m_bBusPower; }, true,
     {{0x6C, 0x01}}},
    {"MotorBusPowerOnMainsActiveLow",
     {{PropRow::SystemPowerReg, {0x6D, 0x04, 0x04}}, {PropRow::MotorBusPowerReg, {0x6C, 0x01, 0}}},
     {{0x6D, 0x00}, {0x6C, 0x00}}, [](TestAsic& a) { return a.MotorBusPowerControl(); }, true, {{0x6C, 0x01}}},
    {"MotorBusPowerWithoutSystemPowerIsMains", {{PropRow::MotorBusPowerReg, {0x6C, 0x01, 0x01}}},
     {{0x6C, 0x01}}, [](TestAsic& a) { return a.MotorBusPowerControl(); }, true, {{0x6C, 0x00}}},
    {"CheckSystemLowPowerAbsent", {}, {}, [](TestAsic& a) {
         a.m_bBusPower = true;
         return a.CheckSystemLowPower() && !a.m_bBusPower;
     }, true, {}},

    // A register outside 1 to 0xFE names no switch, for every key.
    {"RegisterOutOfRangeIsAbsent",
     {{kHome, {0x16C, 0x04, 0x04}}, {kSide, {0xFF, 0x08, 0x08}}, {PropRow::MotorReg, {-0x5A, 1, 2}},
      {PropRow::Slave, {1}}, {PropRow::MotorPowerFBSel, {0x100, 1}}, {PropRow::MotorPowerAdfSel, {-1, 2}},
      {kAfe, {0x1FF, 0x10, 0x10}}, {PropRow::CisPowerSwitch, {-0x6B, 8, 8}}, {PropRow::CISPowerFBSel, {0xFF, 1}},
      {PropRow::SystemPowerReg, {0x200, 4, 4}}, {PropRow::MotorBusPowerReg, {0x1FE, 1, 1}},
      {PropRow::LampWarm, {0x1A9, 1}}},
     {},
     [](TestAsic& a) {
         return a.HomeSel(0) && a.SwitchHomeSensor(true) && a.AdfSideSel(2) && a.MotorSel(0) &&
                a.MotorPowerSel(true, 0) && a.MotorPowerSel(false, -1) && a.AfeClockSel(true) &&
                a.CisPowerSel(true, 0, 2) && a.CheckSystemLowPower() && a.MotorBusPowerControl() &&
                !a.LampLowPowerSel(true);
     },
     true, {}},

    // A read that fails writes nothing and answers false.
    {"ReadFailsHomeSel", {{kHome, {0x6C, 0x04, 0x04}}}, {}, [](TestAsic& a) { return a.HomeSel(0); }, false, {},
     ReadFails()},
    {"ReadFailsSwitchHomeSensor", {{kHome, {0x6C, 0x04, 0x00}}}, {},
     [](TestAsic& a) { return a.SwitchHomeSensor(true); }, false, {}, ReadFails()},
    {"ReadFailsMotorSelWritesNoFieldEither", {}, {}, [](TestAsic& a) { return a.MotorSel(0); }, false, {},
     ReadFails()},
    {"MotorSelFieldThatFailsAnswersFalse", {}, {{0xA6, 0x00}}, [](TestAsic& a) { return a.MotorSel(0); }, false,
     {{0x0A, 0x00}, {0x6B, 0x00}, {0xA6, 0x04}}, WriteFails(1)},
    {"ReadFailsAdfSide", {{kSide, {0x6D, 0x08, 0x08}}}, {}, [](TestAsic& a) { return a.AdfSideSel(8); }, false,
     {}, ReadFails()},
    {"ReadFailsAfeClock", {{kAfe, {0x6B, 0x10, 0}}}, {}, [](TestAsic& a) { return a.AfeClockSel(false); }, false,
     {}, ReadFails()},
    {"ReadFailsLampLowPower", {{PropRow::LampWarm, {0xA9, 0x01}}}, {},
     [](TestAsic& a) { return a.LampLowPowerSel(true); }, false, {}, ReadFails()},
    {"ReadFailsCheckSystemLowPower", {{PropRow::SystemPowerReg, {0x6D, 0x04, 0x00}}}, {},
     [](TestAsic& a) { return a.CheckSystemLowPower() || a.m_bBusPower; }, false, {}, ReadFails()},
    {"ReadFailsMotorBusPowerLeavesTheMotorSupply",
     {{PropRow::SystemPowerReg, {0x6D, 0x04, 0x04}}, {PropRow::MotorBusPowerReg, {0x6C, 0x01, 0x01}}}, {},
     [](TestAsic& a) { return a.MotorBusPowerControl(); }, false, {}, ReadFails()},

    // Sequences: false when any step failed; switching off goes on, switching on stops.
    {"MotorPowerOffGoesOnAfterAFailedRead", kMotorPower, {{0x6D, 0x07}},
     [](TestAsic& a) { return a.MotorPowerSel(false, -1); }, false, {{0x6D, 0x06}, {0x6D, 0x02}}, ReadFails(1)},
    {"MotorPowerOffGoesOnAfterAFailedWrite", kMotorPower, {{0x6D, 0x07}},
     [](TestAsic& a) { return a.MotorPowerSel(false, -1); }, false, {{0x6D, 0x06}, {0x6D, 0x02}}, WriteFails(3)},
    {"MotorPowerOnIsNotSwitchedAfterAFailedOff", kMotorPower, {{0x6D, 0x07}},
     [](TestAsic& a) { return a.MotorPowerSel(true, 0); }, false, {{0x6D, 0x03}}, ReadFails(0)},
    {"CisPowerOnIsNotSwitchedAfterAFailedOff", kCisPower, {{0x6C, 0x07}},
     [](TestAsic& a) { return a.CisPowerSel(true, 4, 4); }, false, {{0x6C, 0x06}}, ReadFails(1)},
};

class AsicSwitches : public testing::TestWithParam<SwitchCase> {};

TEST_P(AsicSwitches, WriteWhatTheirSettingsSay)
{
    const SwitchCase& c = GetParam();
    AsicOnScanner bench(0x400);
    ASSERT_TRUE(bench.opened);
    for (const auto& [row, values] : c.settings)
        bench.asic.Setting(row, values);
    for (auto [r, v] : c.device)
        bench.Poke(r, v);
    if (c.fault)
        bench.dev->faults().add(*c.fault);
    EXPECT_EQ(c.op(bench.asic), c.result);
    EXPECT_EQ(bench.Writes(), c.writes);
    if (c.writes.empty() && !c.fault) {
        EXPECT_EQ(bench.dev->transcript().lines(), std::vector<std::string>{}) << "nothing read either";
    }
    for (const auto& [r, v] : c.writes)
        EXPECT_EQ(bench.asic.Image()[r], bench.Writes(r).back()) << "the image takes what was written to " << int(r);
}

INSTANTIATE_TEST_SUITE_P(Table, AsicSwitches, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(AsicSwitchReads, EachKeyIsItsOwnReadModifyWrite)
{
    AsicOnScanner bench(0x400);
    for (const auto& [row, values] : kMotorPower)
        bench.asic.Setting(row, values);
    bench.Poke(0x6D, 0x05);
    EXPECT_TRUE(bench.asic.MotorPowerSel(true, 4));
    EXPECT_EQ(bench.Reads(0x6D), 3);
    EXPECT_EQ(bench.Peek(0x6D), 0x02);
}

// The bus-power signal on GPIO 3 (register 0x6D bit 2) of the simulated scanner, active high or
// low: the switch reads the pin, not what the host last wrote to its data bit.
TEST(AsicSwitchReads, BusPowerComesFromThePin)
{
    for (bool activeLow : {false, true}) {
        for (bool busPowered : {false, true}) {
            SCOPED_TRACE(testing::Message() << "active low " << activeLow << ", bus powered " << busPowered);
            AsicOnScanner bench(0x400, [&](sim::SimConfig& c) { c.gpio.busPower = {3, activeLow}; });
            bench.dev->withChip(
                [&](sim::SimChip& chip) { chip.gpio().setInput(sim::SimGpioInput::BusPower, busPowered); });
            bench.asic.Setting(PropRow::SystemPowerReg, {0x6D, 0x04, activeLow ? 0x00 : 0x04});
            bench.asic.Setting(PropRow::MotorBusPowerReg, {0x6C, 0x01, 0x01});
            bench.asic.WriteReg(0x6D, activeLow ? 0x04 : 0x00);  // the data bit says the opposite
            EXPECT_TRUE(bench.asic.CheckSystemLowPower());
            EXPECT_EQ(bench.asic.m_bBusPower, busPowered);
            EXPECT_TRUE(bench.asic.MotorBusPowerControl());
            EXPECT_EQ(bench.Peek(0x6C) & 0x01, busPowered ? 0x01 : 0x00);
        }
    }
}

}  // namespace
