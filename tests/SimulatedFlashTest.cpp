// The simulated serial flash as a standard NOR part, and the simulated memories it rests on:
// what erase, program and the write-enable latch do, and how long the part stays busy.
#include <gtest/gtest.h>

#include <vector>

#include "Clock.h"
#include "SimMemory.h"
#include "SimSerialFlash.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::SimSerialFlash;

// Drives the simulated flash with raw command bytes, one transfer per command, and checks the
// data, status bits and counters that come back. Changing the contents takes a fixed order: set
// the latch, send the program or erase, then let the busy time pass on the virtual clock before
// reading. Each test gets a fresh fixture, so no latch, contents or counts carry over. The last
// test works on the backing memory directly, without the flash.
constexpr uint8_t kWren = SimSerialFlash::kWriteEnable;

class SimulatedFlash : public testing::Test {
protected:
    void Send(Bytes out) { flash.transfer(out.data(), out.size(), nullptr, 0); }
    uint8_t Status()
    {
        const uint8_t command = SimSerialFlash::kReadStatus;
        uint8_t s = 0;
        flash.transfer(&command, 1, &s, 1);
        return s;
    }
    Bytes Read(uint32_t a, size_t n)
    {
        // The address goes out as three bytes, high byte first: 0x2ABCD is sent as 02 AB CD.
        const uint8_t command[4] = {SimSerialFlash::kRead, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        Bytes out(n);
        flash.transfer(command, 4, out.data(), n);
        return out;
    }
    void Program(uint32_t a, const Bytes& data)
    {
        Bytes command = {SimSerialFlash::kPageProgram, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        command.insert(command.end(), data.begin(), data.end());
        Send(command);
    }
    void Erase(uint32_t a) { Send({SimSerialFlash::kBlockErase, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}); }
    // Without this wait after a program, the next read would return 0xFF bytes instead of the
    // contents.
    void Wait() { platform::SleepUs(flash.busyFor()); }

    // Declared before the flash, so the virtual clock is in place when the part is constructed and
    // outlives it.
    platform::ScopedVirtualClock clock;
    SimSerialFlash flash{1u << 20, {700, 150'000}};
};

TEST_F(SimulatedFlash, ProgramOnlyClearsBitsAndNeedsTheLatchEachTime)
{
    EXPECT_EQ(Read(0x1000, 4), Bytes(4, 0xFF));
    Send({kWren});
    EXPECT_EQ(Status(), SimSerialFlash::kWriteEnabled);
    Program(0x1000, {0xF0, 0x3C});
    EXPECT_EQ(Status(), SimSerialFlash::kBusy) << "busy, the latch cleared";
    Program(0x1002, {0x00});  // refused: busy and no latch
    EXPECT_EQ(Read(0x1000, 2), Bytes(2, 0xFF)) << "nothing but the status is answered while busy";
    Wait();
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Read(0x1000, 3), (Bytes{0xF0, 0x3C, 0xFF}));

    Program(0x1000, {0x00, 0x00});  // no latch: refused
    Send({kWren});
    // 0xF0 & 0x3F gives 0x30, and 0x3C & 0xFF leaves 0x3C.
    Program(0x1000, {0x3F, 0xFF});  // ANDed with what is there
    Wait();
    EXPECT_EQ(Read(0x1000, 2), (Bytes{0x30, 0x3C}));
    Send({kWren});
    Send({SimSerialFlash::kWriteDisable});
    Program(0x1002, {0x00});
    EXPECT_EQ(Read(0x1002, 1), Bytes{0xFF});
    // The three are the program sent while busy, the one without a latch and the one after
    // write-disable; the read while busy is not counted.
    EXPECT_EQ(flash.counters().refused, 3u);
    EXPECT_EQ(flash.counters().programs, 2u);
}

TEST_F(SimulatedFlash, ProgramWrapsWithinItsPage)
{
    Send({kWren});
    // Pages are 256 bytes: 1 and 2 land at 0x20FE and 0x20FF, then 3 and 4 at 0x2000 and 0x2001.
    Program(0x20FE, {1, 2, 3, 4});
    Wait();
    EXPECT_EQ(Read(0x20FE, 2), (Bytes{1, 2}));
    EXPECT_EQ(Read(0x2000, 2), (Bytes{3, 4}));
    EXPECT_EQ(Read(0x2100, 1), Bytes{0xFF}) << "the next page is not touched";
}

TEST_F(SimulatedFlash, EraseSetsTheWholeBlockAndOnlyItToFF)
{
    const Bytes zeros(0x30000, 0);
    // The zeros cover 0x10000 to 0x3FFFF, so a spill into either neighbouring block would show.
    flash.poke(0x10000, zeros.data(), zeros.size());
    Send({kWren});
    // An address inside a block selects the whole of it, here 0x20000 to 0x2FFFF.
    Erase(0x2ABCD);
    const platform::Micros start = platform::clock().now();
    while (Status() & SimSerialFlash::kBusy)
        platform::SleepUs(1000);
    EXPECT_GE(platform::clock().now() - start, 149'000u);
    EXPECT_EQ(Read(0x1FFFF, 1), Bytes{0x00});
    EXPECT_EQ(Read(0x20000, 0x10000), Bytes(0x10000, 0xFF));
    EXPECT_EQ(Read(0x30000, 1), Bytes{0x00});
    EXPECT_EQ(Status() & SimSerialFlash::kWriteEnabled, 0) << "the latch clears after an erase";
}

TEST_F(SimulatedFlash, ContentsSurvivePowerLoss)
{
    Send({kWren});
    Program(0x10, {0x42});
    // No wait comes first, so the part is still busy here.
    flash.powerOn();
    EXPECT_EQ(Status(), 0) << "a program in progress is cut short with the power";
    EXPECT_EQ(Read(0x10, 1), Bytes{0x42});
}

TEST(SimulatedMemory, SparsePagesWrapAtTheSize)
{
    sim::SimMemory memory(0x3000, 0xA5);
    EXPECT_EQ(memory.at(0x1234), 0xA5);
    const Bytes data = {1, 2, 3, 4};
    memory.write(0x2FFE, data.data(), data.size());
    EXPECT_EQ(memory.at(0x2FFF), 2);
    EXPECT_EQ(memory.at(0x0000), 3) << "wrapped at the size";
    EXPECT_EQ(memory.pagesInUse(), 2u);
    // Erasing wraps too: the two bytes are 0x2FFF and 0x0000, and their neighbours keep 1 and 4.
    memory.erase(0x2FFF, 2);
    EXPECT_EQ(memory.at(0x2FFE), 1);
    EXPECT_EQ(memory.at(0x2FFF), 0xA5);
    EXPECT_EQ(memory.at(0x0000), 0xA5);
    EXPECT_EQ(memory.at(0x0001), 4);
}

}  // namespace
