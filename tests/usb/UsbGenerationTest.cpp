// Which generation record a release number chooses, at the edges of every range and at the single
// releases that have their own record; and that the USB layer takes the record afresh when the
// release number is replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimulatedUsb.h"
#include "usb/UsbGeneration.h"

namespace {

using Lines = std::vector<std::string>;

struct ChoiceCase {
    uint16_t release;
    const UsbGeneration* generation;
};

const ChoiceCase kChoices[] = {
    {0x0000, &usbgen::kBelow200}, {0x01FF, &usbgen::kBelow200},
    {0x0200, &usbgen::k200},      {0x02FF, &usbgen::k200},
    {0x0300, &usbgen::k300},      {0x0301, &usbgen::k300},
    {0x0302, &usbgen::k300Interrupt}, {0x0303, &usbgen::k300},
    {0x0305, &usbgen::k300},      {0x0306, &usbgen::k300Interrupt},
    {0x0307, &usbgen::k300},      {0x03FF, &usbgen::k300},
    {0x0400, &usbgen::k400},      {0x04FF, &usbgen::k400},
    {0x0500, &usbgen::k400},      {0x05FF, &usbgen::k400},
    {0x0600, &usbgen::k600},      {0x0601, &usbgen::k600},
    {0x0602, &usbgen::k602},      {0x0603, &usbgen::k600},
    {0xFFFF, &usbgen::k600},
};

TEST(UsbGeneration, ChosenByRelease)
{
    for (const ChoiceCase& c : kChoices)
        EXPECT_STREQ(UsbGenerationOf(c.release).name, c.generation->name) << std::hex << "release 0x" << c.release;
}

// A release number set on an open device changes the request forms at once: the clock codes and
// the speed status follow the new record.
TEST(UsbGeneration, ReplacedWithTheReleaseNumber)
{
    UsbBench bench(0x500);
    ASSERT_TRUE(bench.opened);
    TestUsb& io = bench.io;
    EXPECT_STREQ(io.Generation().name, usbgen::k400.name);

    io.Bcd(0x602);
    EXPECT_STREQ(io.Generation().name, usbgen::k602.name);
    bench.dev->transcript().clear();
    EXPECT_TRUE(io.SysClock(24));
    EXPECT_EQ(bench.dev->transcript().lines(), (Lines{"W8C 0010: 0A"}));

    io.Bcd(0x150);
    bench.dev->transcript().clear();
    EXPECT_TRUE(io.IsHispeed());
    EXPECT_TRUE(io.SysClock(24));  // recorded, not programmable
    EXPECT_EQ(bench.dev->transcript().lines(), Lines{});

    io.Bcd(0x500);
    bench.dev->transcript().clear();
    EXPECT_TRUE(io.SysClock(24));
    EXPECT_EQ(bench.dev->transcript().lines(), (Lines{"W8C 0010: 94"}));
}

}  // namespace
