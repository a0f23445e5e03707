// The simulated serial flash as a standard NOR part, and the simulated memories it rests on:
// what erase, program and the write-enable latch do, and how long the part stays busy.
#include <gtest/gtest.h>

#include <vector>

#include "Clock.h"
#include "controller/SimMemory.h"
#include "controller/SimSerialFlash.h"
#include "controller/SimSpiController.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::SimSerialFlash;

constexpr uint8_t kWren = SimSerialFlash::kWriteEnable;

// The test holds the part as the chip does: each transfer first brings it up to the clock's present.
class SimulatedFlash : public testing::Test {
protected:
    // Brings the part up to the present before the command goes out, so a program or erase whose
    // time has run out has landed and cannot make the part look busy. No answer bytes are taken.
    void Send(Bytes out)
    {
        flash.advanceTo(platform::clock().now());
        flash.transfer(out.data(), out.size(), nullptr, 0);
    }
    uint8_t Status()
    {
        flash.advanceTo(platform::clock().now());
        const uint8_t command = SimSerialFlash::kReadStatus;
        uint8_t s = 0;
        flash.transfer(&command, 1, &s, 1);
        return s;
    }
    // The address goes out as three bytes, highest first: 0x2ABCD is sent as 02, AB, CD. The
    // buffer starts as zeros, so an expected 0xFF has to come from the part.
    Bytes Read(uint32_t a, size_t n)
    {
        flash.advanceTo(platform::clock().now());
        const uint8_t command[4] = {SimSerialFlash::kRead, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        Bytes out(n);
        flash.transfer(command, 4, out.data(), n);
        return out;
    }
    // Sets no latch itself: a caller that wants the write to happen sends kWren first. The same
    // holds for Erase.
    void Program(uint32_t a, const Bytes& data)
    {
        Bytes command = {SimSerialFlash::kPageProgram, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        command.insert(command.end(), data.begin(), data.end());
        Send(command);
    }
    void Erase(uint32_t a) { Send({SimSerialFlash::kBlockErase, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}); }
    // Only moves the virtual clock; the part catches up when the next helper calls advanceTo.
    void Wait() { platform::SleepUs(flash.busyFor()); }

    // Declared before the flash, so virtual time is in force when the part is built and outlasts
    // it.
    platform::ScopedVirtualClock clock;
    SimSerialFlash flash{1u << 20, {700, 150'000}};
};

TEST_F(SimulatedFlash, ProgramOnlyClearsBitsAndNeedsTheLatchEachTime)
{
    EXPECT_EQ(Read(0x1000, 4), Bytes(4, 0xFF));
    Send({kWren});
    EXPECT_EQ(Status(), SimSerialFlash::kWriteEnabled);
    Program(0x1000, {0xF0, 0x3C});
    EXPECT_EQ(Status(), SimSerialFlash::kBusy | SimSerialFlash::kWriteEnabled) << "the latch holds while busy";
    Program(0x1002, {0x00});  // refused: busy
    EXPECT_EQ(Read(0x1000, 2), Bytes(2, 0xFF)) << "nothing but the status is answered while busy";
    Wait();
    EXPECT_EQ(Status(), 0) << "the latch clears as the program ends";
    EXPECT_EQ(Read(0x1000, 3), (Bytes{0xF0, 0x3C, 0xFF}));

    Program(0x1000, {0x00, 0x00});  // no latch: refused
    Send({kWren});
    // 0xF0 & 0x3F gives 0x30 and 0x3C & 0xFF gives 0x3C: a 1 in the new data cannot bring back a
    // cleared bit.
    Program(0x1000, {0x3F, 0xFF});  // ANDed with what is there
    Wait();
    EXPECT_EQ(Read(0x1000, 2), (Bytes{0x30, 0x3C}));
    Send({kWren});
    Send({SimSerialFlash::kWriteDisable});
    Program(0x1002, {0x00});
    EXPECT_EQ(Read(0x1002, 1), Bytes{0xFF});
    // The three are the program sent while busy, the one without a latch and the one after write
    // disable. The read made while busy is not counted.
    EXPECT_EQ(flash.counters().refused, 3u);
    EXPECT_EQ(flash.counters().programs, 2u);
}

// Only the low eight address bits count up: the four bytes land at 0x20FE, 0x20FF, 0x2000 and
// 0x2001.
TEST_F(SimulatedFlash, ProgramWrapsWithinItsPage)
{
    Send({kWren});
    Program(0x20FE, {1, 2, 3, 4});
    Wait();
    EXPECT_EQ(Read(0x20FE, 2), (Bytes{1, 2}));
    EXPECT_EQ(Read(0x2000, 2), (Bytes{3, 4}));
    EXPECT_EQ(Read(0x2100, 1), Bytes{0xFF}) << "the next page is not touched";
}

TEST_F(SimulatedFlash, EraseSetsTheWholeBlockAndOnlyItToFF)
{
    // Clears three 64 KiB blocks, 0x10000 to 0x3FFFF, so the erase of the middle one shows against
    // zeros on both sides. The erase address lies inside that block, not at its start.
    const Bytes zeros(0x30000, 0);
    flash.poke(0x10000, zeros.data(), zeros.size());
    Send({kWren});
    Erase(0x2ABCD);
    const platform::Micros start = platform::clock().now();
    EXPECT_EQ(Status() & SimSerialFlash::kWriteEnabled, SimSerialFlash::kWriteEnabled) << "the latch holds while busy";
    while (Status() & SimSerialFlash::kBusy)
        platform::SleepUs(1000);
    // Polling goes in steps of 1 ms, so the floor leaves one step of slack below the 150 ms erase
    // time.
    EXPECT_GE(platform::clock().now() - start, 149'000u);
    EXPECT_EQ(Read(0x1FFFF, 1), Bytes{0x00});
    EXPECT_EQ(Read(0x20000, 0x10000), Bytes(0x10000, 0xFF));
    EXPECT_EQ(Read(0x30000, 1), Bytes{0x00});
    EXPECT_EQ(Status() & SimSerialFlash::kWriteEnabled, 0) << "the latch clears as the erase ends";
}

// What a program or erase changes lands as it ends: one that the power cuts short changes
// nothing, and what was there before stays.
TEST_F(SimulatedFlash, PowerLossKeepsTheContentsAndCutsAWriteShort)
{
    const Bytes zeros(4, 0);
    // Zeros, unlike an untouched block, would show an erase that went through.
    flash.poke(0x10000, zeros.data(), zeros.size());
    Send({kWren});
    Program(0x10, {0x42});
    Wait();
    Send({kWren});
    Program(0x11, {0x43});
    Bytes held(2);
    // Looks at the stored bytes without a command, which a busy part would not answer.
    flash.peek(0x10, held.data(), held.size());
    EXPECT_EQ(held, (Bytes{0x42, 0xFF})) << "not yet programmed while busy";
    flash.powerOn();
    EXPECT_EQ(Status(), 0) << "nothing in progress, the latch clear";
    EXPECT_EQ(Read(0x10, 2), (Bytes{0x42, 0xFF}));

    Send({kWren});
    Erase(0x10000);
    flash.powerOn();
    EXPECT_EQ(Read(0x10000, 4), zeros);
}

// The SPI controller's FIFO holds sixteen 16-byte records: a transfer that would need more, or that
// follows transmit data the FIFO could not hold, runs nothing and never signals done.
TEST(SimulatedSpiController, TransfersBeyondTheFifoAreRefused)
{
    // The queue counts bytes and the transfer counts 16-byte records: 256 bytes are exactly
    // sixteen records, 272 are one too many. The third program case asks for a legal sixteen and
    // is refused for its queue alone.
    const struct {
        const char* name;
        size_t queued;  // bytes written to the data port first
        uint16_t words;
        uint16_t start;
        bool runs;
    } cases[] = {
        {"ProgramOfSixteenWords", 256, 16, 0x0820, true},
        {"ProgramOfSeventeenWords", 256, 17, 0x0820, false},
        {"ProgramAfterAnOverfullQueue", 272, 16, 0x0820, false},
        {"ReadOfSixteenWords", 0, 16, 0x0810, true},
        {"ReadOfSeventeenWords", 0, 17, 0x0810, false},
    };
    using sim::SimSpiController;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedVirtualClock clock;
        // With both times zero a program ends at once, so the result can be peeked without moving
        // the clock.
        SimSerialFlash flash{1u << 20, {0, 0}};
        SimSpiController spi(flash);
        auto put = [&](uint32_t at, std::vector<uint16_t> words) {
            Bytes bytes;
            for (uint16_t w : words)
                bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8)});
            spi.write(at, 0, bytes.data(), bytes.size());
        };
        put(SimSpiController::kDataPort, {0x0606});
        put(SimSpiController::kBase + 8, {0x0000});
        put(SimSpiController::kBase + 4, {0x0020});  // write enable
        // The write enable has just set a done bit of its own; without this the refused cases
        // would find it still set.
        put(SimSpiController::kBase + 6, {0x0003});  // clears both done bits
        const Bytes queued(c.queued, 0x00);
        spi.write(SimSpiController::kDataPort, 0, queued.data(), queued.size());
        const uint8_t command = c.start == 0x0820 ? 0x02 : 0x03;
        // The count is stored less one, so sixteen gives 0x200F and seventeen 0x2010. The command
        // sits in the high byte of the third word: 0x02 becomes 0x0200.
        put(SimSpiController::kBase + 8, {uint16_t(c.words - 1 + 0x2000), 0x0000, uint16_t(command << 8)});
        put(SimSpiController::kBase + 4, {c.start});
        const uint16_t done = c.start == 0x0820 ? 0x0002 : 0x0001;
        EXPECT_EQ(spi.registerValue(SimSpiController::kBase + 6), c.runs ? done : 0);
        Bytes held(2);
        flash.peek(0, held.data(), held.size());
        // The queued zeros reach the erased part only if the program ran; a read or a refused
        // program leaves 0xFF.
        EXPECT_EQ(held, Bytes(2, c.start == 0x0820 && c.runs ? 0x00 : 0xFF));
    }
}

TEST(SimulatedMemory, SparsePagesWrapAtTheSize)
{
    sim::SimMemory memory(0x3000, 0xA5);
    EXPECT_EQ(memory.at(0x1234), 0xA5);
    const Bytes data = {1, 2, 3, 4};
    memory.write(0x2FFE, data.data(), data.size());
    EXPECT_EQ(memory.at(0x2FFF), 2);
    EXPECT_EQ(memory.at(0x0000), 3) << "wrapped at the size";
    // One page at the end and one at the start, both from the write; reading has added none.
    EXPECT_EQ(memory.pagesInUse(), 2u);
    // The erase wraps as the write did, covering 0x2FFF and 0x0000, and puts back the fill value
    // 0xA5. The bytes on either side, 1 and 4, stay.
    memory.erase(0x2FFF, 2);
    EXPECT_EQ(memory.at(0x2FFE), 1);
    EXPECT_EQ(memory.at(0x2FFF), 0xA5);
    EXPECT_EQ(memory.at(0x0000), 0xA5);
    EXPECT_EQ(memory.at(0x0001), 4);
}

}  // namespace
