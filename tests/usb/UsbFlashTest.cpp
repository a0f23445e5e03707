// The serial flash on both paths: the firmware requests of most releases and the SPI controller
// that the host drives itself on release 0x602. What goes on the wire, what the simulated flash
// holds afterwards, and a flash that stays busy or does not program - all on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Clock.h"
#include "SimulatedUsb.h"
#include "WireTable.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Words = std::vector<uint16_t>;
using sim::SimFault;
using sim::SimFaultKind;
using sim::SimFaultTarget;

Bytes Pattern(size_t count, unsigned seed = 0)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>((i * 13 + seed) % 251);
    return bytes;
}

std::string Hex(const Bytes& bytes) { return sim::HexBytes(bytes.data(), bytes.size()); }

Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the wire of the SPI controller (release 0x602): bus-form transfers, 512-byte packets

std::string Header(uint16_t kind, uint32_t addr, uint32_t len)
{
    const Bytes h = {static_cast<uint8_t>(addr),       static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr >> 16),
                     static_cast<uint8_t>(addr >> 24), static_cast<uint8_t>(len),       static_cast<uint8_t>(len >> 8),
                     static_cast<uint8_t>(len >> 16),  static_cast<uint8_t>(len >> 24)};
    return (kind ? "W82 0001: " : "W82 0000: ") + Hex(h);
}

Lines BusBytes(uint32_t addr, const Bytes& bytes)
{
    Bytes packet(512, 0);
    std::copy(bytes.begin(), bytes.end(), packet.begin());
    return {Header(1, addr, static_cast<uint32_t>(bytes.size())), "BO 512: " + Hex(packet)};
}

Lines Bus(uint32_t addr, const Words& words)
{
    Bytes bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return BusBytes(addr, bytes);
}

Lines Read(uint32_t addr, const Bytes& reply)
{
    return {Header(0, addr, static_cast<uint32_t>(reply.size())), "BI #512: " + Hex(reply)};
}

Lines Status(uint16_t s) { return Read(0x3000006, {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)}); }

// Transmit done, then cleared.
Lines WaitTx() { return Status(0x0002) + Bus(0x3000006, {0x0002}); }

// A command byte alone: write enable 0x06, write disable 0x04.
Lines Command(uint8_t c) { return Bus(0x3000008, {0x0000}) + Bus(0x300000E, {uint16_t(c * 0x0101)}) + Bus(0x3000004, {0x0020}) + WaitTx(); }

// One status read that finds the flash ready (latch clear after a program or erase).
Lines Ready()
{
    return Bus(0x3000008, {0x0800, 0x0505, 0x0505}) + Bus(0x3000004, {0x0010}) + Status(0x0001) +
           Bus(0x3000006, {0x0001}) + Read(0x300000E, {0x00, 0x00});
}

// FIFO records: each 16-bit word of flash data in 16 bytes, its two bytes first.
Bytes Records(const Bytes& bytes)
{
    Bytes block;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        Bytes record(16, 0);
        record[0] = bytes[i];
        record[1] = bytes[i + 1];
        block.insert(block.end(), record.begin(), record.end());
    }
    return block;
}

// One FIFO read at addr of what the flash holds there (`held`, an even count).
Lines FifoRead(uint32_t addr, const Bytes& held)
{
    const uint16_t words = static_cast<uint16_t>(held.size() / 2);
    return Bus(0x3000006, {0x0001, uint16_t(words - 1 + 0x2000), uint16_t(addr & 0xFFFF), uint16_t(0x0300 + (addr >> 16))}) +
           Bus(0x3000004, {0x0810}) + Status(0x0001) + Read(0x300000E, Records(held));
}

// A piece read back after its program, the flash holding `held` there; receive done cleared.
Lines ReadBack(uint32_t addr, const Bytes& held) { return FifoRead(addr, held) + Bus(0x3000006, {0x0001}); }

// One FIFO program of the given bytes (even count) at addr and the wait for the flash.
Lines ProgramOnly(uint32_t addr, const Bytes& bytes)
{
    const uint16_t words = static_cast<uint16_t>(bytes.size() / 2);
    return Command(0x06) + BusBytes(0x300000E, Records(bytes)) +
           Bus(0x3000008, {uint16_t(words - 1 + 0x2000), uint16_t(addr & 0xFFFF), uint16_t(0x0200 + (addr >> 16))}) +
           Bus(0x3000000, {4, 1, 0x0820}) + WaitTx() + Ready();
}

// A program that lands, checked by reading it back.
Lines Program(uint32_t addr, const Bytes& bytes) { return ProgramOnly(addr, bytes) + ReadBack(addr, bytes); }

// ---- a simulated scanner with the USB layer opened on it

// Program and erase take no time.
void InstantFlash(sim::SimConfig& config)
{
    config.flashProgramUs = 0;
    config.flashEraseUs = 0;
}

// ---------------------------------------------------------------------------------------------
// Wire table

const Bytes kData = Pattern(100, 1);
const Bytes kHeld = Pattern(64, 7);

Bytes Slice(const Bytes& b, size_t from, size_t count) { return Bytes(b.begin() + from, b.begin() + from + count); }

const WireCase kWireCases[] = {
    // ---- firmware requests
    {"EraseByFirmware", 0x500, [](TestUsb& io, sim::SimDevice&) { return io.SFlash_SectorErase(0x12345); }, {"W8B 0011: 01 23 45"}},
    {"WriteByFirmware", 0x500, [](TestUsb& io, sim::SimDevice&) { return io.SFlash_Write(0x20010, kData.data(), 100); },
     {"W8B 000B: 10 00 02 00", "W8B 000F: " + Hex(Slice(kData, 0, 64)), "W8B 000F: " + Hex(Slice(kData, 64, 36))}},
    {"ReadByFirmware", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         StoreFlash(dev, 0x20000, kHeld);
         Bytes buf(64);
         const bool ok = io.SFlash_Read(0x20000, buf.data(), 64) && io.SFlash_Read(0x20000, buf.data(), 3);
         EXPECT_EQ(Slice(buf, 0, 3), Slice(kHeld, 0, 3));
         return ok;
     },
     {"W8B 000B: 00 00 02 00", "R8A 000F #64: " + Hex(kHeld), "W8B 000B: 00 00 02 00",
      "R8A 000F #3: " + Hex(Slice(kHeld, 0, 3))}},
    {"FirmwareAddressLostStopsTheWrite", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         dev.faults().add({.kind = SimFaultKind::Fail, .command = 0x8B, .index = 0x0B});
         return io.SFlash_Write(0x20000, kData.data(), 100);
     },
     {"W8B 000B: 00 00 02 00 !stall"}, false},
    {"FirmwareFlashStalledOn602", 0x602,
     [](TestUsb& io, sim::SimDevice& dev) {
         // The 0x602 chip leaves its flash to the host: its firmware does not answer.
         const uint8_t address[4] = {0, 0, 2, 0};
         const uint8_t data[2] = {1, 2};
         EXPECT_TRUE(io.ControlWrite(0x8B, 4, address, 0x0B));
         dev.transcript().clear();
         return io.ControlWrite(0x8B, 2, data, 0x0F);
     },
     {"W8B 000F: 01 02 !stall"}, false},

    // ---- the SPI controller of 0x602
    {"WriteTwoBytes", 0x602, [](TestUsb& io, sim::SimDevice&) { return io.SFlash_Write(0x10000, kData.data(), 2); },
     Program(0x10000, Slice(kData, 0, 2)) + Command(0x04)},
    {"WriteOfSixtyFourBytesInTwoPieces", 0x602,
     [](TestUsb& io, sim::SimDevice&) { return io.SFlash_Write(0x10000, kData.data(), 64); },
     Program(0x10000, Slice(kData, 0, 32)) + Program(0x10020, Slice(kData, 32, 32)) + Command(0x04)},
    {"PiecesSplitAtThePageBoundary", 0x602,
     [](TestUsb& io, sim::SimDevice&) { return io.SFlash_Write(0x100F0, kData.data(), 40); },
     Program(0x100F0, Slice(kData, 0, 16)) + Program(0x10100, Slice(kData, 16, 24)) + Command(0x04)},
    {"OddLengthEndsWithAnErasedByte", 0x602,
     [](TestUsb& io, sim::SimDevice&) { return io.SFlash_Write(0x10000, kData.data(), 3); },
     Program(0x10000, {kData[0], kData[1], kData[2], 0xFF}) + Command(0x04)},
    {"OddPieceAtThePageEndWrapsItsErasedByte", 0x602,
     [](TestUsb& io, sim::SimDevice& dev) {
         StoreFlash(dev, 0x10000, {0x5A});  // where the page's program wraps to
         const bool ok = io.SFlash_Write(0x100FF, kData.data(), 3);
         EXPECT_EQ(FlashBytes(dev, 0x100FF, 3), Slice(kData, 0, 3));
         EXPECT_EQ(FlashBytes(dev, 0x10000, 1), Bytes{0x5A});
         return ok;
     },
     Program(0x100FF, {kData[0], 0xFF}) + Program(0x10100, {kData[1], kData[2]}) + Command(0x04)},
    {"ProgramThatDoesNotLandStopsTheWrite", 0x602,
     [](TestUsb& io, sim::SimDevice& dev) {
         dev.faults().add({.kind = SimFaultKind::ProgramFails, .target = SimFaultTarget::Flash, .command = 0x02});
         return io.SFlash_Write(0x10000, kData.data(), 64);
     },
     ProgramOnly(0x10000, Slice(kData, 0, 32)) + ReadBack(0x10000, Bytes(32, 0xFF)) + Command(0x04), false},
    {"ReadThirtyTwoBytes", 0x602,
     [](TestUsb& io, sim::SimDevice& dev) {
         StoreFlash(dev, 0x20000, kHeld);
         Bytes buf(32);
         const bool ok = io.SFlash_Read(0x20000, buf.data(), 32);
         EXPECT_EQ(buf, Slice(kHeld, 0, 32));
         return ok;
     },
     FifoRead(0x20000, Slice(kHeld, 0, 32)) + Bus(0x3000006, {0x0001})},
    {"ReadOddLength", 0x602,
     [](TestUsb& io, sim::SimDevice& dev) {
         StoreFlash(dev, 0x20000, kHeld);
         Bytes buf(35, 0xEE);
         const bool ok = io.SFlash_Read(0x20000, buf.data(), 33);
         EXPECT_EQ(Slice(buf, 0, 33), Slice(kHeld, 0, 33));
         EXPECT_EQ(buf[33], 0xEE) << "nothing past the length is written";
         return ok;
     },
     FifoRead(0x20000, Slice(kHeld, 0, 32)) + FifoRead(0x20020, Slice(kHeld, 32, 2)) + Bus(0x3000006, {0x0001})},
    {"EraseBySpi", 0x602, [](TestUsb& io, sim::SimDevice&) { return io.SFlash_SectorErase(0x12345); },
     Command(0x06) + Bus(0x3000008, {0x0802, 0xD8D8, 0xD8D8}) + Bus(0x300000E, {0x0101}) + Bus(0x300000E, {0x2323}) +
         Bus(0x300000E, {0x4545}) + Bus(0x3000004, {0x0020}) + WaitTx() + Ready() + Command(0x04)},
    {"FailedWriteEnableStillDisables", 0x602,
     [](TestUsb& io, sim::SimDevice& dev) {
         dev.faults().add({.kind = SimFaultKind::Fail, .command = 0x82});
         const bool ok = io.SFlash_Write(0x10000, kData.data(), 64);
         EXPECT_EQ(FlashBytes(dev, 0x10000, 2), Bytes(2, 0xFF));
         return ok;
     },
     Lines{Header(1, 0x3000008, 2) + " !stall"} + Command(0x04), false},
};

class UsbFlashWire : public testing::TestWithParam<WireCase> {};

TEST_P(UsbFlashWire, Transcript) { RunWireCase(GetParam(), {.device = InstantFlash}); }

INSTANTIATE_TEST_SUITE_P(BothPaths, UsbFlashWire, testing::ValuesIn(kWireCases), WireCaseName);

// ---------------------------------------------------------------------------------------------
// Round trips through the simulated flash, with its real program and erase times

TEST(UsbFlashRoundTrip, ErasedProgrammedAcrossPagesAndReadBack)
{
    for (uint16_t release : {0x500, 0x602}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        UsbBench bench(release);
        ASSERT_TRUE(bench.opened);
        StoreFlash(*bench.dev, 0x30000, Pattern(0x10000, 5));  // an old record over the whole block
        StoreFlash(*bench.dev, 0x40000, {0x12});               // the next block

        ASSERT_TRUE(bench.io.SFlash_SectorErase(0x3ABCD));
        EXPECT_EQ(FlashBytes(*bench.dev, 0x30000, 0x10000), Bytes(0x10000, 0xFF));
        EXPECT_EQ(FlashBytes(*bench.dev, 0x40000, 1), Bytes{0x12}) << "only the block that holds the address";

        // 301 bytes from 0x300F7: three pages, an odd start and an odd length.
        const Bytes record = Pattern(301, 9);
        ASSERT_TRUE(bench.io.SFlash_Write(0x300F7, record.data(), 301));
        EXPECT_EQ(FlashBytes(*bench.dev, 0x300F7, 301), record);
        EXPECT_EQ(FlashBytes(*bench.dev, 0x300F6, 1), Bytes{0xFF});
        EXPECT_EQ(FlashBytes(*bench.dev, 0x300F7 + 301, 1), Bytes{0xFF});

        Bytes read(301, 0);
        ASSERT_TRUE(bench.io.SFlash_Read(0x300F7, read.data(), 301));
        EXPECT_EQ(read, record);

        // A counter updated in place after an erase, as the usage counters are.
        ASSERT_TRUE(bench.io.SFlash_SectorErase(0x30000));
        const Bytes counter = {0x34, 0x12};
        ASSERT_TRUE(bench.io.SFlash_Write(0x30010, counter.data(), 2));
        Bytes two(2);
        ASSERT_TRUE(bench.io.SFlash_Read(0x30010, two.data(), 2));
        EXPECT_EQ(two, counter);
        bench.dev->withChip([](sim::SimChip& c) { EXPECT_FALSE(c.flash().busy()); });
    }
}

// Without a wait for each piece and a write enable before it, the flash would refuse the
// following pieces of a long write.
TEST(UsbFlashRoundTrip, EveryPieceIsAcceptedByTheFlash)
{
    UsbBench bench(0x602);
    const Bytes record = Pattern(1000, 3);
    ASSERT_TRUE(bench.io.SFlash_Write(0x70000, record.data(), 1000));
    bench.dev->withChip([](sim::SimChip& c) {
        EXPECT_EQ(c.flash().counters().refused, 0u);
        EXPECT_EQ(c.flash().counters().programs, 32u);  // 31 pieces of 32 bytes and one of 8
    });
    EXPECT_EQ(FlashBytes(*bench.dev, 0x70000, 1000), record);
}

// ---------------------------------------------------------------------------------------------
// A flash that stays busy or does not program

TEST(UsbFlashFaults, EraseThatNeverFinishesFailsAfterTheTimeOut)
{
    UsbBench bench(0x602);
    bench.dev->transcript().setRecording(false);  // some ten thousand polls
    bench.dev->faults().add({.kind = SimFaultKind::StaysBusy, .target = SimFaultTarget::Flash, .command = 0xD8});
    const uint32_t start = platform::TickCount();
    EXPECT_FALSE(bench.io.SFlash_SectorErase(0x10000));
    EXPECT_GE(platform::TickCount() - start, CIOUSB::kFlashBusyTicks);
    uint32_t polls = 0;
    bench.dev->withChip([&](sim::SimChip& c) { polls = c.flash().counters().statusReads; });
    EXPECT_GT(polls, 100u);
    // Paused between polls: a poll costs well under a millisecond of device time.
    EXPECT_LT(polls, CIOUSB::kFlashBusyTicks);
    EXPECT_EQ(bench.dev->faults().pending(), 0u);
}

// A flash that stays busy or does not program, and an SPI controller whose done bit never comes:
// the operation fails (after the wait's limit, where given) and stops at the piece that failed.
TEST(UsbFlashFaults, FlashOrControllerThatDoesNotFinish)
{
    const struct {
        const char* name;
        uint16_t release;
        SimFault fault;
        std::function<bool(TestUsb&)> op;
        uint32_t programs;  // programs the flash started
        uint32_t ticks;     // the wait's limit that passed first
    } cases[] = {
        {"FirmwareEraseStaysBusy", 0x500, {.kind = SimFaultKind::StaysBusy, .target = SimFaultTarget::Flash, .command = 0xD8},
         [](TestUsb& io) { return io.SFlash_SectorErase(0x10000); }, 0, 0},
        {"FirmwareEraseDoesNotErase", 0x500,
         {.kind = SimFaultKind::ProgramFails, .target = SimFaultTarget::Flash, .command = 0xD8},
         [](TestUsb& io) { return io.SFlash_SectorErase(0x10000); }, 0, 0},
        {"FirmwareProgramStaysBusy", 0x500, {.kind = SimFaultKind::StaysBusy, .target = SimFaultTarget::Flash, .command = 0x02},
         [](TestUsb& io) { return io.SFlash_Write(0x20000, kData.data(), 100); }, 1, 0},
        {"FirmwareProgramDoesNotProgram", 0x500,
         {.kind = SimFaultKind::ProgramFails, .target = SimFaultTarget::Flash, .command = 0x02},
         [](TestUsb& io) { return io.SFlash_Write(0x20000, kData.data(), 100); }, 1, 0},
        {"SpiProgramStaysBusy", 0x602, {.kind = SimFaultKind::StaysBusy, .target = SimFaultTarget::Flash, .command = 0x02},
         [](TestUsb& io) { return io.SFlash_Write(0x20000, kData.data(), 64); }, 1, CIOUSB::kFlashBusyTicks},
        {"SpiTransmitDoneNeverComes", 0x602, {.kind = SimFaultKind::NoDoneBit, .target = SimFaultTarget::Spi, .command = 0x0020},
         [](TestUsb& io) { return io.SFlash_Write(0x20000, kData.data(), 64); }, 0, CIOUSB::kSpiWaitTicks},
        {"SpiProgramDoneNeverComes", 0x602, {.kind = SimFaultKind::NoDoneBit, .target = SimFaultTarget::Spi, .command = 0x0820},
         [](TestUsb& io) { return io.SFlash_Write(0x20000, kData.data(), 64); }, 1, CIOUSB::kSpiWaitTicks},
        {"SpiStatusReadNeverDone", 0x602, {.kind = SimFaultKind::NoDoneBit, .target = SimFaultTarget::Spi, .command = 0x0010},
         [](TestUsb& io) { return io.SFlash_SectorErase(0x10000); }, 0, CIOUSB::kSpiWaitTicks},
        {"SpiFifoReadNeverDone", 0x602, {.kind = SimFaultKind::NoDoneBit, .target = SimFaultTarget::Spi, .command = 0x0810},
         [](TestUsb& io) {
             Bytes buf(32);
             return io.SFlash_Read(0x10000, buf.data(), 32);
         },
         0, CIOUSB::kSpiWaitTicks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbBench bench(c.release);
        bench.dev->transcript().setRecording(false);  // thousands of polls
        StoreFlash(*bench.dev, 0x10000, Bytes(4, 0x00));    // to be erased (the writes go to 0x20000)
        bench.dev->faults().add(c.fault);
        const uint32_t start = platform::TickCount();
        EXPECT_FALSE(c.op(bench.io));
        EXPECT_GE(platform::TickCount() - start, c.ticks);
        EXPECT_EQ(bench.dev->faults().pending(), 0u);
        bench.dev->withChip([&](sim::SimChip& chip) { EXPECT_EQ(chip.flash().counters().programs, c.programs); });
    }
}

}  // namespace
