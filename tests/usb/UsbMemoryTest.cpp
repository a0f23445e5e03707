// Bulk transactions and the device memories: what each operation puts on the wire per protocol
// generation, what the simulated scanner ends up holding, and how short, failed and timed-out
// reads are answered. Every test runs on the virtual clock, so the pauses of the transactions and
// the transfer time-outs pass at once.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "Clock.h"
#include "SimulatedUsb.h"
#include "Task.h"
#include "WireTable.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using sim::SimFault;
using sim::SimFaultKind;
using sim::SimFaultTarget;

// Byte i of the test pattern that starts at `seed`.
uint8_t PatternByte(size_t i, unsigned seed = 0) { return static_cast<uint8_t>((i * 7 + seed) % 251 + 1); }

Bytes Pattern(size_t count, unsigned seed = 0)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = PatternByte(i, seed);
    return bytes;
}

std::string Hex(const Bytes& bytes, size_t from = 0, size_t count = SIZE_MAX)
{
    count = std::min(count, bytes.size() - from);
    return sim::HexBytes(bytes.data() + from, count);
}

// The bytes of a packet of `size` holding bytes[from .. from + count), zero-padded.
std::string Packet(const Bytes& bytes, size_t from, size_t count, size_t size)
{
    Bytes packet(size, 0);
    std::copy(bytes.begin() + from, bytes.begin() + from + count, packet.begin());
    return "BO " + std::to_string(size) + ": " + Hex(packet);
}

// DRAM filled with the pattern from byte 0 on.
void FillDram(sim::SimDevice& dev, size_t count, unsigned seed = 0)
{
    const Bytes bytes = Pattern(count, seed);
    dev.withChip([&](sim::SimChip& c) { c.dram().write(0, bytes.data(), bytes.size()); });
}

Bytes Dram(sim::SimDevice& dev, uint64_t at, size_t count)
{
    Bytes bytes(count);
    dev.withChip([&](sim::SimChip& c) { c.dram().read(at, bytes.data(), count); });
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Wire table

void SecondChip(sim::SimConfig& config) { config.secondChip = true; }

const Bytes kHundred = Pattern(100);
const Bytes kDram = Pattern(1024);

// A read transaction of 1024 bytes at the start of the DRAM (0x600), then raw reads of the
// given lengths; the transcript holds what follows.
bool ReadInParts(TestUsb& io, sim::SimDevice& dev, std::vector<uint32_t> parts, Bytes* got = nullptr)
{
    FillDram(dev, 1024);
    if (!io.StartReadTransaction(1024, 0x10000000))
        return false;
    dev.transcript().clear();
    Bytes all;
    for (uint32_t part : parts) {
        Bytes buf(part, 0xEE);
        uint32_t len = part;
        if (!io.ReadRawData(buf.data(), len))
            return false;
        all.insert(all.end(), buf.begin(), buf.begin() + len);
    }
    if (got)
        *got = all;
    return true;
}

// A 1000-byte read transaction on the release of the bench of which `read` bytes were read;
// the transcript holds the end of it.
bool EndAfter(TestUsb& io, sim::SimDevice& dev, uint32_t read, int expectAborted)
{
    FillDram(dev, 1024);
    if (!io.StartReadTransaction(1000, 0x10000000))
        return false;
    Bytes buf(1000);
    uint32_t len = read;
    if (!io.ReadRawData(buf.data(), len))
        return false;
    dev.transcript().clear();
    int aborted = -1;
    const bool ok = io.EndReadTransaction(&aborted);
    EXPECT_EQ(aborted, expectAborted);
    EXPECT_EQ(io.m_wLeftover, 0);
    return ok;
}

const WireCase kWireCases[] = {
    // ---- carry-over of the last packet
    {"WholePacketsThenTailPacket", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         Bytes got;
         const bool ok = ReadInParts(io, dev, {1000}, &got);
         EXPECT_EQ(got, Bytes(kDram.begin(), kDram.begin() + 1000));
         EXPECT_EQ(io.m_wLeftover, 24);
         return ok;
     },
     {"BI #512: " + Hex(kDram, 0, 512), "BI #512: " + Hex(kDram, 512, 512)}},
    {"ReadServedFromCarryOver", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         Bytes got;
         const bool ok = ReadInParts(io, dev, {1000, 20}, &got);
         EXPECT_EQ(got, Bytes(kDram.begin(), kDram.begin() + 1020));
         EXPECT_EQ(io.m_wLeftover, 4);
         EXPECT_EQ(io.m_dwBulkLeft, 4u);
         return ok;
     },
     {"BI #512: " + Hex(kDram, 0, 512), "BI #512: " + Hex(kDram, 512, 512)}},
    {"CarryOverThenTailPacket", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         Bytes got;
         const bool ok = ReadInParts(io, dev, {100, 600}, &got);  // 412 carried, 188 from the next packet
         EXPECT_EQ(got, Bytes(kDram.begin(), kDram.begin() + 700));
         EXPECT_EQ(io.m_wLeftover, 324);
         return ok;
     },
     {"BI #512: " + Hex(kDram, 0, 512), "BI #512: " + Hex(kDram, 512, 512)}},
    {"WholePacketsOnlyNeedNoTailRead", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) { return ReadInParts(io, dev, {512, 0, 512}); },
     {"BI #512: " + Hex(kDram, 0, 512), "BI #512: " + Hex(kDram, 512, 512)}},
    {"RawReadLimitedToWhatIsLeft", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         Bytes got;
         const bool ok = ReadInParts(io, dev, {1000, 100}, &got);
         EXPECT_EQ(got.size(), 1024u);
         EXPECT_EQ(io.m_dwBulkLeft, 0u);
         return ok;
     },
     {"BI #512: " + Hex(kDram, 0, 512), "BI #512: " + Hex(kDram, 512, 512)}},

    // ---- padding of the last packet written
    {"WritePaddingHighSpeed", 0x600,
     [](TestUsb& io, sim::SimDevice&) {
         uint32_t len = 100;
         return io.WriteBulkData(0x10000000, kHundred.data(), len);
     },
     {"W82 0001: 00 00 00 10 64 00 00 00", Packet(kHundred, 0, 100, 512)}},
    {"WritePaddingFullSpeed", 0x600,
     [](TestUsb& io, sim::SimDevice&) {
         uint32_t len = 100;
         return io.WriteBulkData(0x10000000, kHundred.data(), len);
     },
     {"W82 0001: 00 00 00 10 64 00 00 00", Packet(kHundred, 0, 64, 64), Packet(kHundred, 64, 36, 64)}, true, {}, false},

    // ---- read and write transaction headers of each generation
    {"ReadHeaderOldest", 0x105, [](TestUsb& io, sim::SimDevice&) { return io.StartReadTransaction(1000, 0x1234); },
     {"W83 0000: 45", "W82 0000: 00 00 00 00 E8 03 00 00"}},
    {"ReadHeader200", 0x200, [](TestUsb& io, sim::SimDevice&) { return io.StartReadTransaction(1000, 0x1234); },
     {"W83 0000: 45", "W82 0000: 00 00 82 00 E8 03 00 00"}},
    {"ReadHeader400", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.StartReadTransaction(1000, 0x1234); },
     {"W83 0000: 45", "R8E 0000 #1: 08", "W8C 000F: 02", "W82 0000: 00 00 82 00 E8 03 00 00"}},
    {"ReadHeader600", 0x600,
     [](TestUsb& io, sim::SimDevice&) { return io.StartReadTransaction(1000, 0x10002000); },
     {"W82 0000: 00 20 00 10 E8 03 00 00"}},
    {"WriteHeaderOldest", 0x105, [](TestUsb& io, sim::SimDevice&) { return io.StartWriteTransaction(100, 0x1234); },
     {"W83 0000: 3C", "W82 0000: 01 00 00 00 64 00 00 00"}},
    {"WriteHeader300", 0x300, [](TestUsb& io, sim::SimDevice&) { return io.StartWriteTransaction(100, 0x1234); },
     {"W83 0000: 3C", "W82 0000: 01 00 82 00 64 00 00 00"}},
    {"WriteHeader500", 0x500, [](TestUsb& io, sim::SimDevice&) { return io.StartWriteTransaction(100, 0x1234); },
     {"W83 0000: 3C", "W82 0000: 01 00 00 00 64 00 00 00"}},
    {"WriteHeader600", 0x602,
     [](TestUsb& io, sim::SimDevice&) { return io.StartWriteTransaction(0x20000, 0x1000A00); },
     {"W82 0001: 00 0A 00 01 00 00 02 00"}},
    {"WriteOf64KiBRefusedBelow600", 0x400,
     [](TestUsb& io, sim::SimDevice&) {
         const bool ok = io.StartWriteTransaction(0x10000, 0);
         EXPECT_EQ(io.m_dwBulkLeft, 0u) << "nothing may follow a refused header";
         uint32_t len = 4;
         EXPECT_TRUE(io.WriteRawData(kHundred.data(), len));
         EXPECT_EQ(len, 0u);
         return ok;
     },
     {}, false},

    // ---- the end of a read transaction
    {"EndAfterAllWasRead", 0x400, [](TestUsb& io, sim::SimDevice& dev) { return EndAfter(io, dev, 1000, 0); },
     {"R8E 0018 #1: 00"}},
    {"EndWithinTheLastPartialBlock", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) { return EndAfter(io, dev, 520, 0); }, {"R8E 0018 #1: 00"}},
    {"EndBeforeTheLastBlockCancels", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) { return EndAfter(io, dev, 400, 1); },
     {"W8D 0000: 00", "R8E 0018 #1: 00"}},
    {"EndOldestSendsTheEndRequest", 0x105,
     [](TestUsb& io, sim::SimDevice& dev) { return EndAfter(io, dev, 400, 0); }, {"W8C 0000"}},
    {"EndOldestAfterAllWasRead", 0x105,
     [](TestUsb& io, sim::SimDevice& dev) { return EndAfter(io, dev, 1000, 0); }, {}},
    {"CancelAtAScansEnd", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         // The scan engine sends its own header and counts the transaction itself.
         EXPECT_TRUE(io.SetupBulkLength(0x10000000, 4096, 8));
         io.BeginReadTransaction(4096);
         dev.transcript().clear();
         const bool ok = io.CancelBulk() && io.EndReadTransaction();
         EXPECT_FALSE(dev.bulkActive());
         return ok;
     },
     {"W8D 0000: 00", "W8D 0000: 00", "R8E 0018 #1: 00"}},
    {"OwnHeaderStartsAfresh", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         // A transaction of 1000 bytes left unended with 424 bytes carried over...
         FillDram(dev, 8192);
         Bytes buf(4096);
         uint32_t len = 600;
         EXPECT_TRUE(io.StartReadTransaction(1000, 0x10000000) && io.ReadRawData(buf.data(), len));
         // ...then the scan engine's own header: its reads start with its data, and with 396 of
         // 4096 bytes unread (less than the last partial block of the old transaction) it is
         // cancelled.
         EXPECT_TRUE(io.SetupBulkLength(0x10000800, 4096, 0));
         io.BeginReadTransaction(4096);
         len = 3700;
         EXPECT_TRUE(io.ReadRawData(buf.data(), len));
         EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 3700), Dram(dev, 0x800, 3700));
         dev.transcript().clear();
         int aborted = -1;
         const bool ok = io.EndReadTransaction(&aborted);
         EXPECT_EQ(aborted, 1);
         return ok;
     },
     {"W8D 0000: 00", "R8E 0018 #1: 00"}},
    {"StillBusyAfter256PollsIsNoFailure", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         EXPECT_TRUE(io.SetupBulkLength(0x10000000, 4096, 0));  // the device waits; the host counts nothing
         dev.transcript().clear();
         return io.EndReadTransaction();
     },
     Lines(256, "R8E 0018 #1: 0C")},

    // ---- memory transfers, split into pieces below 0x600
    {"WriteDataInPieces400", 0x400,
     [](TestUsb& io, sim::SimDevice&) {
         const Bytes zeros(0x12000, 0);
         uint32_t len = 0x12000;
         const bool ok = io.WriteData(0x7FEC0, zeros.data(), len);
         EXPECT_EQ(len, 0x12000u);
         return ok;
     },
     {"W83 0000: 29 07 2A FE 2B C0", "W83 0000: 3C", "W82 0000: 01 00 00 00 00 FE 00 00", "BO 65024: 00*65024",
      "R8E 0018 #1: 00", "W83 0000: 3C", "W82 0000: 01 00 00 00 00 22 00 00", "BO 8704: 00*8704",
      "R8E 0018 #1: 00"}},
    {"WriteDataOnePiece600", 0x600,
     [](TestUsb& io, sim::SimDevice&) {
         const Bytes zeros(0x12000, 0);
         uint32_t len = 0x12000;
         return io.WriteData(0x10004000, zeros.data(), len);
     },
     {"W82 0001: 00 40 00 10 00 20 01 00", "BO 73728: 00*73728", "R8E 0018 #1: 00"}},
    {"WriteDataFailedPieceIsCancelled", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         dev.faults().add({.kind = SimFaultKind::Fail, .target = SimFaultTarget::BulkOut});
         uint32_t len = 100;
         const bool ok = io.WriteData(0x10, kHundred.data(), len);
         EXPECT_EQ(len, 100u);
         return ok;
     },
     {"W83 0000: 29 00 2A 00 2B 10", "W83 0000: 3C", "W82 0000: 01 00 00 00 64 00 00 00", "BO 512 !i/o error",
      "W8D 0000: 00", "R8E 0018 #1: 00"},
     false},
    {"ReadData300", 0x300,
     [](TestUsb& io, sim::SimDevice& dev) {
         Bytes buf(512);
         uint32_t len = 512;
         dev.withChip([](sim::SimChip& c) { c.dram().write(0x1234 * 32, kDram.data(), 512); });
         const bool ok = io.ReadData(0x1234, buf.data(), len);
         EXPECT_EQ(buf, Bytes(kDram.begin(), kDram.begin() + 512));
         return ok;
     },
     {"W83 0000: 2A 12 2B 34", "W83 0000: 45", "W82 0000: 00 00 82 00 00 02 00 00", "BI #512: " + Hex(kDram, 0, 512),
      "R8E 0018 #1: 00"}},
    {"WriteSram500", 0x500,
     [](TestUsb& io, sim::SimDevice&) {
         const uint32_t len = 100;
         return io.WriteSramData(0x4800, kHundred.data(), &len);
     },
     {"W83 0000: 5B 48 5C 00", "W83 0000: 28", "W82 0000: 01 00 00 00 64 00 00 00", Packet(kHundred, 0, 100, 512),
      "R8E 0018 #1: 00"}},
    {"WriteSramBelow300SendsNothing", 0x200,
     [](TestUsb& io, sim::SimDevice&) {
         const uint32_t len = 100;
         return io.WriteSramData(0, kHundred.data(), &len);
     },
     {}},
    {"WriteSramFrom600Refused", 0x600,
     [](TestUsb& io, sim::SimDevice&) {
         const uint32_t len = 100;
         return io.WriteSramData(0, kHundred.data(), &len);
     },
     {}, false},

    // ---- the APB window and the second chip
    {"ApbReadsOfTheTableWindow", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         const Bytes table = {0x11, 0x22, 0x33, 0x44, 0x55};
         dev.withChip([&](sim::SimChip& c) { c.bus().write(0x1000A00, table.data(), table.size()); });
         Bytes buf(3, 0xEE);
         uint32_t len = 3;
         const bool ok = io.ReadBulkData(0x1000A00, buf.data(), len);
         EXPECT_EQ(buf, (Bytes{0x11, 0x22, 0x33}));
         return ok;
     },
     {"W8B 0006: 00 0A 00 01", "R8A 0005 #4: 11 22 33 44", "W8B 0006: 02 0A 00 01", "R8A 0005 #4: 33 44 55 00"}},
    {"BulkReadPastTheWindow", 0x600,
     [](TestUsb& io, sim::SimDevice&) {
         Bytes buf(4);
         uint32_t len = 4;
         return io.ReadBulkData(0x1000A80, buf.data(), len);
     },
     {"W82 0000: 80 0A 00 01 04 00 00 00", "BI #512: 00 00 00 00"}},
    {"ApbRegister", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         const Bytes value = {0x78, 0x56, 0x34, 0x12};
         dev.withChip([&](sim::SimChip& c) { c.bus().write(0x1100000, value.data(), value.size()); });
         uint32_t d = 0;
         const bool ok = io.APBReadRegister(0x1100000, &d);
         EXPECT_EQ(d, 0x12345678u);
         return ok;
     },
     {"W8B 0006: 00 00 10 01", "R8A 0005 #4: 78 56 34 12"}},
    {"ApbBelow600Stalls", 0x500, [](TestUsb& io, sim::SimDevice&) { return io.APBWriteAddr(0x1100000); },
     {"W8B 0006: 00 00 10 01 !stall"}, false},
    {"SecondChipWrite", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         const bool ok = io.Slave_WriteBulkData(0x1234, kHundred.data(), 100);
         Bytes held(100);
         dev.withChip([&](sim::SimChip& c) { c.secondChipMemory().read(0x1234, held.data(), held.size()); });
         EXPECT_EQ(held, kHundred);
         return ok;
     },
     {"W8B 000B: 34 12 00 00", "W8B 000C: " + Hex(kHundred, 0, 64), "W8B 000C: " + Hex(kHundred, 64, 36)}, true,
     SecondChip},
    {"SecondChipStopsWhenItsAddressFails", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         dev.faults().add({.kind = SimFaultKind::Fail, .command = 0x8B, .index = 0x0B});
         return io.Slave_WriteBulkData(0x1234, kHundred.data(), 100);
     },
     {"W8B 000B: 34 12 00 00 !stall"}, false, SecondChip},
    {"SecondChipStopsAtTheFailedPiece", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         dev.faults().add({.kind = SimFaultKind::Fail, .command = 0x8B, .index = 0x0C});
         return io.Slave_WriteBulkData(0x40, kHundred.data(), 100);
     },
     {"W8B 000B: 40 00 00 00", "W8B 000C: " + Hex(kHundred, 0, 64) + " !stall"}, false, SecondChip},
};

class UsbMemoryWire : public testing::TestWithParam<WireCase> {};

TEST_P(UsbMemoryWire, Transcript) { RunWireCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(PerRelease, UsbMemoryWire, testing::ValuesIn(kWireCases), WireCaseName);

// ---------------------------------------------------------------------------------------------
// Round trips through the simulated scanner's memories

TEST(UsbMemoryRoundTrip, DramWrittenThenReadBack)
{
    // {release, address as the memory maps give it, where the bytes land in the DRAM}
    const struct {
        uint16_t release;
        uint32_t address;
        uint64_t dramOffset;
    } cases[] = {
        {0x400, 0xFFC1, 0xFFC1ull * 32},
        {0x500, 0x1FFF80, 0x1FFF80ull * 32},
        {0x300, 0x2100, 0x2100ull * 32},
        {0x600, 0x10008000, 0x8000},
        {0x602, 0x10000000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release);
        UsbBench bench(c.release);
        ASSERT_TRUE(bench.opened);
        // More than one piece below 0x600, and a length that ends inside a packet.
        const Bytes written = Pattern(0x12345, c.release);
        uint32_t len = static_cast<uint32_t>(written.size());
        ASSERT_TRUE(bench.io.WriteData(c.address, written.data(), len));
        EXPECT_EQ(Dram(*bench.dev, c.dramOffset, written.size()), written);

        Bytes read(written.size(), 0xEE);
        len = static_cast<uint32_t>(read.size());
        ASSERT_TRUE(bench.io.ReadData(c.address, read.data(), len));
        EXPECT_EQ(len, written.size());
        EXPECT_EQ(read, written);

        // A user block: 512 bytes at the next address unit.
        const Bytes block = Pattern(512, 99);
        len = 512;
        ASSERT_TRUE(bench.io.WriteData(c.address + (c.release >= 0x600 ? 32 : 1), block.data(), len));
        len = 512;
        ASSERT_TRUE(bench.io.ReadData(c.address, read.data(), len));
        EXPECT_TRUE(std::equal(block.begin(), block.end() - 32, read.begin() + 32));
    }
}

TEST(UsbMemoryRoundTrip, TablesOnTheBusAndInSram)
{
    {
        // Gamma table on the bus, read back through the APB window.
        UsbBench bench(0x600);
        const Bytes gamma = Pattern(0x200, 3);
        uint32_t len = 0x200;
        ASSERT_TRUE(bench.io.WriteData(0x1000200, gamma.data(), len));
        Bytes read(0x200);
        ASSERT_TRUE(bench.io.ReadBulkData(0x1000200, read.data(), len));
        EXPECT_EQ(read, gamma);
    }
    {
        // Motor table into the SRAM of a 0x400 chip.
        UsbBench bench(0x400);
        const Bytes table = Pattern(2048, 5);
        const uint32_t len = 2048;
        ASSERT_TRUE(bench.io.WriteSramData(0x4800, table.data(), &len));
        Bytes held(2048);
        bench.dev->withChip([&](sim::SimChip& c) { c.sram().read(0x4800, held.data(), held.size()); });
        EXPECT_EQ(held, table);
        EXPECT_EQ(Dram(*bench.dev, 0, 16), Bytes(16, 0)) << "the SRAM port is not the DRAM's";
    }
    {
        // 32-bit words go out little-endian and come back unchanged in the caller's buffer.
        UsbBench bench(0x600);
        uint32_t words[3] = {0x04030201, 0x08070605, 0xDEADBEEF};
        uint32_t len = sizeof words;
        ASSERT_TRUE(bench.io.WriteDataInt32Host(0x10000100, words, len));
        EXPECT_EQ(Dram(*bench.dev, 0x100, 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xEF, 0xBE, 0xAD, 0xDE}));
        EXPECT_EQ(words[2], 0xDEADBEEFu);
    }
}

// ---------------------------------------------------------------------------------------------
// Reads that come back short, fail or time out

TEST(UsbBulkFailures, FewerBytesThanAskedFail)
{
    // A read of `carried` bytes first leaves the rest of its packet carried over; then a read of
    // `asked` bytes whose packet (after `skip` whole ones) brings only `arrives`. The device has
    // then sent `sent` bytes, and the next read gets what follows them.
    const struct {
        const char* name;
        uint32_t carried;
        uint32_t asked;
        int skip;
        uint32_t arrives;
        uint32_t sent;
    } cases[] = {
        {"ShortWholePackets", 0, 1024, 0, 700, 700},
        {"ShortTail", 0, 600, 1, 50, 562},
        {"EmptyTail", 0, 600, 1, 0, 512},
        {"ShortTailAfterCarryOver", 100, 600, 0, 50, 562},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbBench bench(0x600);
        FillDram(*bench.dev, 2048);
        ASSERT_TRUE(bench.io.StartReadTransaction(2048, 0x10000000));
        Bytes buf(c.asked, 0xEE);
        uint32_t len = c.carried;
        ASSERT_TRUE(bench.io.ReadRawData(buf.data(), len));
        bench.dev->faults().add(
            {.kind = SimFaultKind::Short, .target = SimFaultTarget::BulkIn, .skip = c.skip, .length = c.arrives});
        len = c.asked;
        EXPECT_FALSE(bench.io.ReadRawData(buf.data(), len));
        EXPECT_EQ(bench.io.m_wLeftover, 0) << "nothing of a short read is kept";
        EXPECT_EQ(bench.io.m_dwBulkLeft, 2048u - c.carried);
        EXPECT_EQ(bench.dev->faults().pending(), 0u);

        Bytes next(16, 0xEE);
        len = 16;
        EXPECT_TRUE(bench.io.ReadRawData(next.data(), len));
        EXPECT_EQ(next, Dram(*bench.dev, c.sent, 16)) << "never bytes kept from before";
    }
}

TEST(UsbBulkFailures, BusReadStartsWithoutCarryOver)
{
    UsbBench bench(0x600);
    FillDram(*bench.dev, 4096);
    ASSERT_TRUE(bench.io.StartReadTransaction(1024, 0x10000000));
    Bytes buf(600);
    uint32_t len = 600;
    ASSERT_TRUE(bench.io.ReadRawData(buf.data(), len));
    ASSERT_EQ(bench.io.m_wLeftover, 424);  // left from the transaction

    Bytes read(16, 0xEE);
    len = 16;
    ASSERT_TRUE(bench.io.ReadBulkData(0x10000800, read.data(), len));
    EXPECT_EQ(read, Dram(*bench.dev, 0x800, 16));
    EXPECT_EQ(bench.io.m_wLeftover, 0);
}

TEST(UsbBulkFailures, ZeroLengthReadsReachNoDevice)
{
    UsbBench bench(0x600);
    uint8_t byte = 0;
    uint32_t len = 0;
    EXPECT_TRUE(bench.io.ReadBulkData(0x10000000, &byte, len));
    EXPECT_TRUE(bench.io.ReadRawData(&byte, len));  // nothing left in no transaction
    EXPECT_TRUE(bench.io.StartReadTransaction(0, 0x10000000));
    bench.dev->transcript().clear();
    len = 16;
    EXPECT_TRUE(bench.io.ReadRawData(&byte, len));
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(bench.dev->transcript().lines(true).empty());
}

// A bulk read whose device never answers fails once the pipe's time-out has passed on the
// virtual clock, and the transaction is cancelled afterwards.
TEST(UsbBulkFailures, TimedOutReadFails)
{
    UsbBench bench(0x400);
    bench.dev->faults().add({.kind = SimFaultKind::Timeout, .target = SimFaultTarget::BulkIn});
    const uint32_t before = platform::TickCount();
    Bytes buf(512);
    uint32_t len = 512;
    EXPECT_FALSE(bench.io.ReadData(0x100, buf.data(), len));
    EXPECT_GE(platform::TickCount() - before, CIOUSB::kBulkReadTimeoutMs * 60 / 1000);
    const Lines lines = bench.dev->transcript().lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "BI #512 !time-out");
    EXPECT_EQ(lines[lines.size() - 2], "W8D 0000: 00");
    EXPECT_EQ(lines.back(), "R8E 0018 #1: 00");
    EXPECT_FALSE(bench.dev->bulkActive());
}

// A bulk write that the device never takes fails after its finite time-out; the piece is then
// cancelled.
TEST(UsbBulkFailures, TimedOutWriteFails)
{
    UsbBench bench(0x500);
    bench.dev->faults().add({.kind = SimFaultKind::Timeout, .target = SimFaultTarget::BulkOut});
    const Bytes data = Pattern(4096);
    const uint32_t before = platform::TickCount();
    uint32_t len = 4096;
    EXPECT_FALSE(bench.io.WriteData(0x100, data.data(), len));
    EXPECT_GE(platform::TickCount() - before, CIOUSB::kBulkWriteTimeoutMs * 60 / 1000);
    const Lines lines = bench.dev->transcript().lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "BO 4096 !time-out");
    EXPECT_EQ(lines[lines.size() - 2], "W8D 0000: 00");
    EXPECT_FALSE(bench.dev->bulkActive());
}

// A capture of lines that read 0x5A throughout.
struct FilledLines : sim::SimLineSource {
    void formLine(uint64_t, uint8_t* out, size_t length) override { std::fill(out, out + length, 0x5A); }
};

void StartCapture(sim::SimDevice& dev, sim::SimLineSource& source, const sim::SimCapture& capture)
{
    dev.withScanner([&](sim::SimScanner& s) { s.engine().start(capture, source); });
}

// A read of a line still being captured waits for it in virtual time and succeeds once the line
// is there, long before the host's time-out.
TEST(UsbBulkFailures, EarlyReadWaitsForTheLineBeingCaptured)
{
    FilledLines source;
    UsbBench bench(0x400);
    const platform::Micros captureStart = platform::clock().now();
    StartCapture(*bench.dev, source, {.lines = 2, .lineBytes = 2048, .periodUs = 40'000});
    ASSERT_TRUE(bench.io.StartReadTransaction(2048, 0));
    bench.dev->transcript().clear();
    Bytes buf(2048);
    uint32_t len = 2048;
    EXPECT_TRUE(bench.io.ReadRawData(buf.data(), len));
    EXPECT_EQ(len, 2048u);
    EXPECT_EQ(bench.dev->transcript().lines(), Lines{"BI #2048: " + Hex(Bytes(2048, 0x5A))});
    const platform::Micros took = platform::clock().now() - captureStart;
    EXPECT_GE(took, 40'000u) << "the line is complete one period after the capture starts";
    EXPECT_LT(took, 1'000'000u) << "the read does not sit out the host's time-out";
}

// While a read waits for lines still being captured, another thread that polls the line counter
// (a status read of its own) sees only the lines that are complete at the time it reads.
TEST(UsbBulkFailures, LineCounterNeverRunsAheadOfAWaitingRead)
{
    constexpr platform::Micros kPeriod = 10'000;
    FilledLines source;
    UsbBench bench(0x400);
    const platform::Micros captureStart = platform::clock().now();
    StartCapture(*bench.dev, source, {.lines = 4, .lineBytes = 512, .periodUs = kPeriod});
    ASSERT_TRUE(bench.io.StartReadTransaction(2048, 0));
    struct Seen {
        platform::Micros at;
        uint64_t lines;
    };
    std::vector<Seen> seen;
    platform::Task poller("poller");
    ASSERT_TRUE(poller.start([&](platform::Task& self) {
        while (self.sleepMs(1))
            seen.push_back(bench.dev->withScanner([](sim::SimScanner& s) {
                return Seen{platform::clock().now(), s.engine().linesCaptured()};
            }));
    }));
    Bytes buf(2048);
    uint32_t len = 2048;
    EXPECT_TRUE(bench.io.ReadRawData(buf.data(), len));
    EXPECT_EQ(len, 2048u);
    poller.requestStop();
    poller.join();
    ASSERT_GE(seen.size(), 30u) << "the poller ran while the read waited";
    for (const Seen& s : seen)
        EXPECT_LE(s.lines, (s.at - captureStart) / kPeriod) << "at " << s.at - captureStart << " us";
}

// Data that never comes, or comes only after the host's time-out: the whole packets that are there
// come, then the read fails once the time-out has passed.
TEST(UsbBulkFailures, ReadOfDataThatComesTooLateTimesOut)
{
    constexpr platform::Micros kLate = CIOUSB::kBulkReadTimeoutMs * 1000ull + 1'000;
    const struct {
        const char* name;
        sim::SimCapture capture;
        std::string wire;
    } cases[] = {
        {"NeverComes", {.lines = 1, .lineBytes = 700, .periodUs = 1'000},
         "BI #2048: " + Hex(Bytes(512, 0x5A)) + " !time-out"},
        {"ComesAfterTheTimeOut", {.lines = 1, .lineBytes = 2048, .periodUs = kLate}, "BI #2048 !time-out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilledLines source;
        UsbBench bench(0x400);
        StartCapture(*bench.dev, source, c.capture);
        ASSERT_TRUE(bench.io.StartReadTransaction(2048, 0));
        bench.dev->transcript().clear();
        const platform::Micros start = platform::clock().now();
        Bytes buf(2048);
        uint32_t len = 2048;
        EXPECT_FALSE(bench.io.ReadRawData(buf.data(), len));
        const Lines lines = bench.dev->transcript().lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.wire);
        EXPECT_GE(platform::clock().now() - start, CIOUSB::kBulkReadTimeoutMs * 1000ull);
    }
}

}  // namespace
