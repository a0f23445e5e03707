// The simulated scanner's mechanics wired to the controller's pins as the model says, read and
// driven through the driver's controller layer: the cover switch and the document sensor reach
// their input pins, the motor drivers' enables on output pins choose whether the motor moves the
// carriage or the feeder's paper, and an output pin puts the document sensor on the home input.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "SimulatedAsic.h"

namespace {

constexpr uint16_t kReleases[] = {0x400, 0x600};

template <class F>
auto Mechanics(AsicBench& b, F&& f)
{
    return b.dev->withScanner([&f](sim::SimScanner& s) { return f(s.mechanics()); });
}

// The cover on GPIO 16 (high while closed, what the driver's cover sensor reads) and the document
// sensor on GPIO 12 (0x6C bit 3, high with paper in the tray): the pins follow the mechanics,
// stuck sensors included, and agree with the chip's own cover status bit.
TEST(SimulatedWiring, SensorsReachTheirPins)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        AsicBench b(release, [](sim::SimConfig& c) {
            c.gpio.cover = {16, true};
            c.gpio.document = {12, false};
        });
        TestAsic& a = b.asic;
        auto document = [&] {
            uint8_t v = 0;
            EXPECT_TRUE(a.ReadReg(0x6C, &v));
            return (v & 0x08) != 0;
        };
        EXPECT_TRUE(a.CoverSensor());
        EXPECT_FALSE(document());

        Mechanics(b, [](sim::SimMechanics& m) {
            m.setCoverOpen(true);
            m.loadSheet(3000);
        });
        EXPECT_FALSE(a.CoverSensor());
        EXPECT_EQ(a._COVERSNR(true), 0);
        EXPECT_TRUE(document());

        Mechanics(b, [](sim::SimMechanics& m) {
            m.setCoverOpen(false);
            m.faults().stuckSwitch(sim::SimSwitch::Document) = false;
        });
        EXPECT_TRUE(a.CoverSensor());
        EXPECT_EQ(a._COVERSNR(true), 1);
        EXPECT_FALSE(document()) << "a stuck sensor reads the same through its pin";
    }
}

// The flatbed motor's driver enabled by GPIO 18 going low and the feeder's by GPIO 19 (register
// 0xA6 bits 1 and 2, outputs by 0xA7): the driver's motor selection decides what a move moves.
TEST(SimulatedWiring, MotorSelectionChoosesWhatMoves)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        AsicBench b(release, [](sim::SimConfig& c) {
            c.gpio.flatbedMotor = {18, true};
            c.gpio.feederMotor = {19, true};
        });
        TestAsic& a = b.asic;
        ASSERT_TRUE(a.WriteReg(0xA7, 0x06));
        Mechanics(b, [](sim::SimMechanics& m) { m.loadSheet(5000); });
        auto move = [&] {
            // 100 steps at the speed of the empty motor tables.
            ASSERT_TRUE(a._FEEDL(100, false) && a._MTRPWR(1, false) && a.WriteAllReg() && a._MOVE(1, true));
            a.WaitMotorStop(600);
            ASSERT_EQ(a._MOTORENB(true), 0);
        };
        using Place = std::pair<int64_t, int64_t>;  // the carriage, the sheet's leading edge
        auto where = [&] {
            return Mechanics(b, [](sim::SimMechanics& m) { return Place(m.position(), m.sheetLead().value_or(-1)); });
        };

        ASSERT_TRUE(a.MotorSel(4));
        move();
        EXPECT_EQ(where(), Place(0, 100)) << "the feeder moved the sheet";
        ASSERT_TRUE(a.MotorSel(0));
        move();
        EXPECT_EQ(where(), Place(100, 100)) << "the carriage moved";
    }
}

// GPIO 9 going low switches the home-sensor input over to the document sensor (the driver's home
// switch {0x6C, 0x01, 0x01}): the driver's document sensor reads the tray then, its home sensor
// the carriage again once switched back.
TEST(SimulatedWiring, HomeInputSwitchedToTheDocumentSensor)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        AsicBench b(release, [](sim::SimConfig& c) { c.gpio.documentOnHome = {9, true}; });
        TestAsic& a = b.asic;
        a.Setting(PropRow::HomeSwitch, {0x6C, 0x01, 0x01});
        ASSERT_TRUE(a.WriteReg(0x6E, 0x01));
        ASSERT_TRUE(a.HomeSel(0));
        EXPECT_TRUE(a.IsHome());
        EXPECT_FALSE(a.DocSensor()) << "the carriage at home reads as no document";

        ASSERT_TRUE(a.HomeSel(4));
        EXPECT_FALSE(a.DocSensor());
        Mechanics(b, [](sim::SimMechanics& m) { m.loadSheet(3000); });
        EXPECT_TRUE(a.DocSensor());
        EXPECT_FALSE(a.IsHome());

        ASSERT_TRUE(a.HomeSel(0));
        EXPECT_TRUE(a.IsHome());
        EXPECT_FALSE(a.DocSensor());
    }
}

}  // namespace
