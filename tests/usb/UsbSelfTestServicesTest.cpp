// The two USB services the self tests use: the serial flash's identification (on the SPI
// controller of release 0x602; the firmware of the other releases has no request for it) and the
// read of a second chip's memory through the firmware requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimulatedUsb.h"
#include "WireTable.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

std::string Hex(const Bytes& bytes) { return sim::HexBytes(bytes.data(), bytes.size()); }

// The header is the address, low byte first, then the byte count: BusWrite(0x3000004, {0x10,
// 0x00}) gives 04 00 00 03 02 00 00 00. The data may not exceed the 512-byte packet, or the copy
// runs past its end.
std::string BusWrite(uint32_t addr, const Bytes& bytes)
{
    Bytes packet(512, 0);
    std::copy(bytes.begin(), bytes.end(), packet.begin());
    const Bytes header = {uint8_t(addr), uint8_t(addr >> 8), uint8_t(addr >> 16), uint8_t(addr >> 24),
                          uint8_t(bytes.size()), 0, 0, 0};
    return "W82 0001: " + Hex(header) + "\nBO 512: " + Hex(packet);
}

// The data line carries the requested length, 512, but lists only the bytes that came back.
std::string BusRead(uint32_t addr, const Bytes& reply)
{
    const Bytes header = {uint8_t(addr), uint8_t(addr >> 8), uint8_t(addr >> 16), uint8_t(addr >> 24),
                          uint8_t(reply.size()), 0, 0, 0};
    return "W82 0000: " + Hex(header) + "\nBI #512: " + Hex(reply);
}

// The transcript as one text, a line each.
std::string Joined(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// The step of 7 is odd, so no value repeats within 256 bytes and a piece read from the wrong
// offset shows up: byte 0 is 0x03, byte 64 is 0xC3.
Bytes Pattern(size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(UsbFlashIdentification, ReadOnTheSpiController)
{
    UsbBench bench(0x602);
    ASSERT_TRUE(bench.opened);
    uint8_t id[CIOUSB::kFlashIdBytes] = {};
    ASSERT_TRUE(bench.io.SFlash_RDID(id));
    // A standard part of 1 MiB: manufacturer, memory type, 2^20.
    EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xEF, 0x40, 0x14}));
    // The three reads at 0x300000E return one identification byte each, doubled in a two-byte
    // reply.
    const std::string expected =
        BusWrite(0x3000008, {0x02, 0x08, 0x9F, 0x9F, 0x9F, 0x9F}) + "\n" + BusWrite(0x3000004, {0x10, 0x00}) + "\n" +
        BusRead(0x3000006, {0x01, 0x00}) + "\n" + BusWrite(0x3000006, {0x01, 0x00}) + "\n" +
        BusRead(0x300000E, {0xEF, 0xEF}) + "\n" + BusRead(0x300000E, {0x40, 0x40}) + "\n" +
        BusRead(0x300000E, {0x14, 0x14});
    EXPECT_EQ(Joined(bench.dev->transcript().lines()), expected);
    bench.dev->withChip([](sim::SimChip& c) { EXPECT_EQ(c.flash().counters().idReads, 1u); });
}

TEST(UsbFlashIdentification, NoRequestWithoutTheSpiController)
{
    UsbBench bench(0x500);
    ASSERT_TRUE(bench.opened);
    // Nonzero start values show that the refused call leaves the caller's buffer alone.
    uint8_t id[CIOUSB::kFlashIdBytes] = {1, 2, 3};
    EXPECT_FALSE(bench.io.SFlash_RDID(id));
    EXPECT_EQ(Bytes(id, id + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(bench.dev->transcript().count(), 0u);
}

TEST(UsbFlashIdentification, BusyFlashGivesNoIdentification)
{
    // A flash still erasing answers only its status: the reply reads high.
    UsbBench bench(0x602);
    ASSERT_TRUE(bench.opened);
    // Flash chips ignore an erase that does not follow a write enable, so without this call the
    // flash would not be busy.
    ASSERT_TRUE(bench.io.SFlash_WREN());
    bench.dev->withChip([](sim::SimChip& c) {
        const uint8_t erase[4] = {0xD8, 0x01, 0x00, 0x00};
        c.flash().transfer(erase, sizeof erase, nullptr, 0);
    });
    uint8_t id[CIOUSB::kFlashIdBytes] = {};
    // The call succeeds although no identification came: its result covers the transfers only, so
    // a caller has to look at the bytes.
    ASSERT_TRUE(bench.io.SFlash_RDID(id));
    EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xFF, 0xFF, 0xFF}));
}

// Must stay above kSecondChipReads, whose initializer already reads it; objects in one source file
// are initialized in the order of their definition.
const Bytes kHundred = Pattern(100);

void SecondChip(sim::SimConfig& config) { config.secondChip = true; }

std::string HexPart(const Bytes& b, size_t from, size_t count) { return Hex(Bytes(b.begin() + from, b.begin() + from + count)); }

const WireCase kSecondChipReads[] = {
    {"ReadInPiecesOf64", 0x500,
     [](TestUsb& io, sim::SimDevice& dev) {
         // Filled directly in the simulated chip, so the transcript holds only the requests of the
         // read.
         dev.withChip([](sim::SimChip& c) { c.secondChipMemory().write(0x1234, kHundred.data(), kHundred.size()); });
         Bytes read(100, 0);
         // One address request, 0x1234 low byte first, serves both pieces; 100 bytes split into 64
         // and 36.
         const bool ok = io.Slave_ReadBulkData(0x1234, read.data(), 100);
         EXPECT_EQ(read, kHundred);
         return ok;
     },
     {"W8B 000B: 34 12 00 00", "R8A 000C #64: " + HexPart(kHundred, 0, 64), "R8A 000C #36: " + HexPart(kHundred, 64, 36)},
     true, SecondChip},
    {"StopsAtTheFailedPiece", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         // The fault hits the data request and not the address request before it. After the first
         // stall the remaining 36 bytes are not asked for.
         dev.faults().add({.kind = sim::SimFaultKind::Fail, .command = 0x8A, .index = 0x0C});
         Bytes read(100, 0);
         return io.Slave_ReadBulkData(0x40, read.data(), 100);
     },
     {"W8B 000B: 40 00 00 00", "R8A 000C #64 !stall"}, false, SecondChip},
    {"NoSecondChipStalls", 0x600,
     [](TestUsb& io, sim::SimDevice&) {
         // This row has no device setup, so the second chip is absent; the address request still
         // goes through and the first data request stalls.
         Bytes read(64, 0);
         return io.Slave_ReadBulkData(0x40, read.data(), 64);
     },
     {"W8B 000B: 40 00 00 00", "R8A 000C #64 !stall"}, false},
};

class UsbSecondChipRead : public testing::TestWithParam<WireCase> {};

TEST_P(UsbSecondChipRead, Transcript) { RunWireCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(SecondChip, UsbSecondChipRead, testing::ValuesIn(kSecondChipReads), WireCaseName);

}  // namespace
