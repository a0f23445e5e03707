// What each register, front-end and bulk-header operation of the USB layer puts on the wire, for
// every protocol generation: one table of {release, operation} -> transcript, checked against the
// simulated scanner, which also carries the requests out (values read back come from its
// registers).
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "PendingRegisters.h"
#include "SimulatedUsb.h"
#include "WireTable.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// {r, 0x80 + i} for count registers from first on.
Bytes PairList(uint8_t first, int count)
{
    Bytes pairs;
    for (int i = 0; i < count; ++i) {
        // The cast would wrap past 0xFF, and 0xFF is no register, so callers keep first + count -
        // 1 below it. PairList(0x10, 2) gives 10 80 11 81.
        pairs.push_back(static_cast<uint8_t>(first + i));
        pairs.push_back(static_cast<uint8_t>(0x80 + i));
    }
    return pairs;
}

std::string Hex(const Bytes& bytes, size_t from, size_t count)
{
    return sim::HexBytes(bytes.data() + from, count);
}

// A bulk-out packet of size bytes holding the given bytes, zero-padded.
std::string Packet(const Bytes& bytes, size_t from, size_t count, size_t size)
{
    // The packet must have room for count bytes, since the copy does not check; what it leaves
    // untouched stays zero and forms the padding.
    Bytes packet(size, 0);
    std::copy(bytes.begin() + from, bytes.begin() + from + count, packet.begin());
    return "BO " + std::to_string(size) + ": " + sim::HexBytes(packet.data(), packet.size());
}

// Sets the same addresses and values, in the same order, as PairList(first, count). That is why
// the expected lines can be cut from PairList's result.
void MarkPending(TestUsb& io, uint8_t first, int count)
{
    for (int i = 0; i < count; ++i)
        io.SetRegs(static_cast<uint8_t>(first + i), 0x80 + i, 1);
}

// 40 pairs are 80 bytes, more than one 64-byte piece, so the rows see a full piece and a rest of
// 16. It has to be defined before kWireCases, which reads it while being initialized.
const Bytes kForty = PairList(0x10, 40);

// Operations that several rows run on either side of a release threshold.
bool WriteTwoPending(TestUsb& io, sim::SimDevice&)
{
    // Two pairs make four bytes, the 04 in the bulk header below 0x200; from 0x200 on the same
    // four bytes travel in a single control request.
    MarkPending(io, 0x10, 2);
    return io.WriteAllReg();
}

bool ReadHeader(TestUsb& io, sim::SimDevice&) { return io.SetBulkMode(0, 0x00, 16); }

bool ReadReg6D(TestUsb& io, sim::SimDevice& dev)
{
    // The value is planted in the simulated chip without using the USB layer, so it adds nothing
    // to the transcript. As v starts at 0, a match proves that the byte came from the device.
    dev.withChip([](sim::SimChip& c) { c.pokeRegister(0x6D, 0x3C); });
    uint8_t v = 0;
    return io.ReadReg(0x6D, &v) && v == 0x3C;
}

bool ReadAfe3(TestUsb& io, sim::SimDevice& dev)
{
    // 0x1A4 needs nine bits, so both halves matter: register 0x46 delivers 01 and register 0x47
    // delivers A4. A read that lost the high half would return 0xA4 and fail.
    dev.withChip([](sim::SimChip& c) { c.frontEnd().write(3, 0x1A4); });
    uint16_t v = 0;
    return io.ReadAfe(3, &v) && v == 0x1A4;
}

// The operation, run with the setting EppMode at these values.
std::function<bool(TestUsb&, sim::SimDevice&)> WithEppMode(std::array<int, 4> mode,
                                                           std::function<bool(TestUsb&, sim::SimDevice&)> op)
{
    // Both are captured by value because the table keeps the returned function long after the
    // parameters of WithEppMode are gone.
    return [mode, op](TestUsb& io, sim::SimDevice& dev) {
        io.SetEppMode(mode);
        return op(io, dev);
    };
}

// The table's scanners have the AD9826 front end unless a row gives the WM8199.
void WithAD9826(sim::SimConfig& config) { config.frontEnd = sim::FrontEndType::AD9826; }
void WithWM8199(sim::SimConfig& config) { config.frontEnd = sim::FrontEndType::WM8199; }

// Each row gives a name, the release, the operation and the expected transcript, then where needed
// the expected result and a device setup. Many rows come in pairs on either side of a threshold,
// such as 0x1FF and 0x200 or 0x5FF and 0x600, so a shifted comparison in the USB layer fails one
// of them.
const WireCase kWireCases[] = {
    // ---- single register write
    {"WriteRegOldest", 0x105, [](TestUsb& io, sim::SimDevice&) { return io.WriteReg(0x10, 0x5A); },
     {"W83 0000: 10", "W85 0000: 5A"}},
    {"WriteReg1FF", 0x1FF, [](TestUsb& io, sim::SimDevice&) { return io.WriteReg(0x10, 0x5A); },
     {"W83 0000: 10", "W85 0000: 5A"}},
    {"WriteReg200", 0x200, [](TestUsb& io, sim::SimDevice&) { return io.WriteReg(0x10, 0x5A); }, {"W83 0000: 10 5A"}},
    {"WriteReg600", 0x600, [](TestUsb& io, sim::SimDevice&) { return io.WriteReg(0x10, 0x5A); }, {"W83 0000: 10 5A"}},
    {"MyWriteReg", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.MyWriteReg(0x03, 0x10); }, {"W83 0000: 03 10"}},
    {"MyWriteRegOldest", 0x105, [](TestUsb& io, sim::SimDevice&) { return io.MyWriteReg(0x03, 0x10); },
     {"W83 0000: 03 10"}},

    // ---- pending list: 64-byte pieces from 0x200, one bulk transfer below
    {"WriteAllReg40Pieces", 0x400,
     [](TestUsb& io, sim::SimDevice&) {
         // The 80 bytes go out as 64 and 16. A piece of 64 bytes holds 32 whole pairs, so an
         // address is never separated from its value.
         MarkPending(io, 0x10, 40);
         return io.WriteAllReg();
     },
     {"W83 0000: " + Hex(kForty, 0, 64), "W83 0000: " + Hex(kForty, 64, 16)}},
    {"WriteAllReg40Bulk", 0x150,
     [](TestUsb& io, sim::SimDevice&) {
         // The header announces 0x50, the 80 bytes that count, while two packets of 64 bytes
         // follow; the last 48 bytes are padding and not part of the length.
         MarkPending(io, 0x10, 40);
         return io.WriteAllReg();
     },
     {"W82 0000: 01 11 00 00 50 00 00 00", Packet(kForty, 0, 64, 64), Packet(kForty, 64, 16, 64)}},
    {"WriteAllReg40BulkHighSpeed", 0x150,
     [](TestUsb& io, sim::SimDevice&) {
         // Has to run before the write: it switches the packet size from 64 to 512, so the 80
         // bytes fit into one packet.
         io.IsHispeed();  // sends nothing below 0x200
         MarkPending(io, 0x10, 40);
         return io.WriteAllReg();
     },
     {"W82 0000: 01 11 00 00 50 00 00 00", Packet(kForty, 0, 80, 512)}},
    {"WriteAllRegNothingPending", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.WriteAllReg(); }, {}},
    {"WriteAllReg1FF", 0x1FF, WriteTwoPending, {"W82 0000: 01 11 00 00 04 00 00 00", "BO 64: 10 80 11 81 00*60"}},
    {"WriteAllReg200", 0x200, WriteTwoPending, {"W83 0000: 10 80 11 81"}},

    // ---- register read, with and without the marker
    {"ReadReg400", 0x400, ReadReg6D, {"W83 0000: 6D", "R84 0000 #1: 3C"}},
    {"ReadReg5FF", 0x5FF, ReadReg6D, {"W83 0000: 6D", "R84 0000 #1: 3C"}},
    {"ReadReg600", 0x600, ReadReg6D, {"R8E 6D22 #2: 3C 55"}},
    {"ReadReg600WithoutMarker", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         dev.withChip([](sim::SimChip& c) { c.pokeRegister(0x6D, 0x3C); });
         // With this fault the second reply byte is 00 where a good reply has 55, and ReadReg must
         // refuse the value although the transfer itself worked.
         dev.faults().add({.kind = sim::SimFaultKind::NoMarker, .command = 0x8E});
         // Differs from both the planted 0x3C and zero, so the check below notices if the refused
         // byte, or a cleared value, is stored.
         uint8_t v = 0x77;
         const bool ok = io.ReadReg(0x6D, &v);
         EXPECT_EQ(v, 0x77);
         return ok;
     },
     {"R8E 6D22 #2: 3C 00"}, false},
    {"ReadReg16", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         // The lower address holds the high byte: 0x12 from 0x2A and 0x34 from 0x2B make 0x1234.
         // Two different bytes reveal a swapped order.
         dev.withChip([](sim::SimChip& c) {
             c.pokeRegister(0x2A, 0x12);
             c.pokeRegister(0x2B, 0x34);
         });
         uint16_t v = 0;
         return io.ReadReg(0x2A, &v) && v == 0x1234;
     },
     {"W83 0000: 2A", "R84 0000 #1: 12", "W83 0000: 2B", "R84 0000 #1: 34"}},

    // ---- 16- and 24-bit writes
    {"WriteReg16", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.WriteReg16(0x2A, 0x1234); },
     {"W83 0000: 2A 12 2B 34"}},
    {"WriteReg16Oldest", 0x105, [](TestUsb& io, sim::SimDevice&) { return io.WriteReg16(0x2A, 0x1234); },
     {"W82 0000: 01 11 00 00 04 00 00 00", "BO 64: 2A 12 2B 34 00*60"}},
    {"WriteReg24", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.WriteReg24(0x29, 0x0A0B0C); },
     {"W83 0000: 29 0A 2A 0B 2B 0C"}},

    // ---- front end: 16-bit values below 0x600, 8-bit from it
    {"WriteAfe", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) { return io.WriteAfe(3, 0x01A4) && dev.frontEndValue(3) == 0x1A4; },
     {"W83 0000: 51 03 3A 01 3B A4"}},
    {"WriteAfe600", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) { return io.WriteAfe(3, 0x00C5) && dev.frontEndValue(3) == 0xC5; },
     {"W83 0000: 51 03 3A 00 3B C5"}, true, WithWM8199},
    {"ReadAfe500", 0x500, ReadAfe3,
     {"W83 0000: 50 03", "W83 0000: 46", "R84 0000 #1: 01", "W83 0000: 47", "R84 0000 #1: A4"}},
    {"ReadAfe5FF", 0x5FF, ReadAfe3,
     {"W83 0000: 50 03", "W83 0000: 46", "R84 0000 #1: 01", "W83 0000: 47", "R84 0000 #1: A4"}},
    {"ReadAfe600NineBitPart", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         // Register 0x46 returns the value shifted right by seven, here 0x1C5 >> 7 = 3. Only the
         // lowest bit of that is used, as bit 7 of the result, so the ninth bit of the front end's
         // value is lost and 0xC5 remains.
         dev.withChip([](sim::SimChip& c) { c.frontEnd().write(3, 0x1C5); });
         uint16_t v = 0;
         return io.ReadAfe(3, &v) && v == 0xC5;  // ((0x03 & 1) << 7) + (0xC5 & 0x7F)
     },
     {"W83 0000: 50 03", "R8E 4622 #2: 03 55", "R8E 4722 #2: C5 55"}},
    {"ReadAfe600", 0x600,
     [](TestUsb& io, sim::SimDevice& dev) {
         // An eight-bit value passes through the same formula unchanged: 0xC5 >> 7 = 1 supplies
         // bit 7, and C5 & 0x7F = 0x45 supplies the rest.
         dev.withChip([](sim::SimChip& c) { c.frontEnd().write(7, 0xC5); });
         uint16_t v = 0;
         return io.ReadAfe(7, &v) && v == 0xC5;
     },
     {"W83 0000: 50 07", "R8E 4622 #2: 01 55", "R8E 4722 #2: C5 55"}, true, WithWM8199},
    {"WriteAllAfe", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         // Storing a value in the buffer does not queue it; SetLink does. Address 5 is linked
         // before 1, and the transcript shows that the writes follow the order of linking, not the
         // order of addresses.
         io.GetAfeBuf()[5] = 0x0102;
         io.SetLink(5, true);
         io.GetAfeBuf()[1] = 0x0034;
         io.SetLink(1, true);
         return io.WriteAllAfe() && dev.frontEndValue(5) == 0x102 && dev.frontEndValue(1) == 0x34;
     },
     {"W83 0000: 51 05 3A 01 3B 02", "W83 0000: 51 01 3A 00 3B 34"}},

    // ---- bulk headers
    {"SetDataBulk", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.SetDataBulk(1000, false); },
     {"W82 0000: 00 00 82 00 E8 03 00 00"}},
    {"SetDataBulkEppMode", 0x400,
     WithEppMode({0x83, 4, 0, 0}, [](TestUsb& io, sim::SimDevice&) { return io.SetDataBulk(1000, true); }),
     {"W82 0000: 01 00 83 00 E8 03 00 00"}},
    {"SetRegBulk", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.SetRegBulk(64, false); },
     {"W82 0000: 00 11 82 00 40 00 00 00"}},
    {"SetBulkModeRead500", 0x500, [](TestUsb& io, sim::SimDevice&) { return io.SetBulkMode(0, 0x00, 1000); },
     {"R8E 0000 #1: 08", "W8C 000F: 02", "W82 0000: 00 00 82 00 E8 03 00 00"}},
    {"SetBulkModeRead500EppMode", 0x500,
     WithEppMode({0x83, 4, 0, 0},
                 [](TestUsb& io, sim::SimDevice& dev) {
                     // For a read at this release, the first entry of the setting replaces 82 in
                     // the header and the second is sent to 0x0F before the header. The next two
                     // rows show where the setting has no effect: on a write, and on a read at
                     // release 0x300, where the delay is not sent and the header keeps 82.
                     return io.SetBulkMode(0, 0x00, 1000) && dev.usbRegisterValue(0x0F) == 4;
                 }),
     {"R8E 0000 #1: 08", "W8C 000F: 04", "W82 0000: 00 00 83 00 E8 03 00 00"}},
    {"SetBulkModeWrite500", 0x500,
     WithEppMode({0x83, 4, 0, 0}, [](TestUsb& io, sim::SimDevice&) { return io.SetBulkMode(1, 0x00, 1000); }),
     {"W82 0000: 01 00 00 00 E8 03 00 00"}},
    {"SetBulkModeRead300", 0x300,
     WithEppMode({0x83, 4, 0, 0}, [](TestUsb& io, sim::SimDevice&) { return io.SetBulkMode(0, 0x00, 1000); }),
     {"W82 0000: 00 00 82 00 E8 03 00 00"}},
    {"ReadHeader1FF", 0x1FF, ReadHeader, {"W82 0000: 00 00 00 00 10 00 00 00"}},
    {"ReadHeader200", 0x200, ReadHeader, {"W82 0000: 00 00 82 00 10 00 00 00"}},
    {"ReadHeader3FF", 0x3FF, ReadHeader, {"W82 0000: 00 00 82 00 10 00 00 00"}},
    {"ReadHeader400", 0x400, ReadHeader, {"R8E 0000 #1: 08", "W8C 000F: 02", "W82 0000: 00 00 82 00 10 00 00 00"}},
    {"SetBulkModeReadOldest", 0x150, [](TestUsb& io, sim::SimDevice&) { return io.SetBulkMode(0, 0x11, 1000); },
     {"W82 0000: 00 11 00 00 E8 03 00 00"}},
    {"SetupBulkLength", 0x600,
     [](TestUsb& io, sim::SimDevice&) { return io.SetupBulkLength(0x10000000, 1000, 8); },
     {"W82 0008: 00 00 00 10 E8 03 00 00"}},
    {"SetBulkDelay", 0x500,
     WithEppMode({0x83, 4, 0, 0},
                 [](TestUsb& io, sim::SimDevice& dev) {
                     // An explicit delay wins over the setting, so 5 is sent and not 4. In the
                     // rows below, -1 takes the delay from the setting, 7, or falls back to 2
                     // without one; 300 does not fit into a byte and is refused before anything is
                     // sent.
                     return io.SetBulkDelay(5) && dev.usbRegisterValue(0x0F) == 5;
                 }),
     {"W8C 000F: 05"}},
    {"SetBulkDelayFromSettings", 0x500,
     WithEppMode({0x83, 7, 0, 0}, [](TestUsb& io, sim::SimDevice&) { return io.SetBulkDelay(-1); }),
     {"W8C 000F: 07"}},
    {"SetBulkDelayDefault", 0x500, [](TestUsb& io, sim::SimDevice&) { return io.SetBulkDelay(-1); }, {"W8C 000F: 02"}},
    {"SetBulkDelayNotAByte", 0x500, [](TestUsb& io, sim::SimDevice&) { return io.SetBulkDelay(300); }, {}, false},
    {"EppModeOutsideAByteCountsAsAbsent", 0x500,
     WithEppMode({0x183, 4, 0, 0}, [](TestUsb& io, sim::SimDevice&) { return io.SetBulkMode(0, 0x00, 16); }),
     {"R8E 0000 #1: 08", "W8C 000F: 02", "W82 0000: 00 00 82 00 10 00 00 00"}},

    // ---- compound operations
    {"WriteRegBit", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         // The register is read first so that the bits outside the field survive: 0xA5 keeps its
         // upper half and the lower half becomes 8, giving 0xA8. Both the device and the host-side
         // image must end with that value.
         dev.withChip([](sim::SimChip& c) { c.pokeRegister(0xFE, 0xA5); });
         return io.WriteRegBit(0xFE, 0, 4, 8) && dev.registerValue(0xFE) == 0xA8 && io.Image()[0xFE] == 0xA8;
     },
     {"W83 0000: FE", "R84 0000 #1: A5", "W83 0000: FE A8"}},
    {"AdfReadRegs", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         // In the reply each register takes two bytes, the value and a zero, so the values stand
         // at offsets 0, 2 and 4. The first one becomes the most significant byte: 12, 34 and 56
         // give 0x123456. The header asks for 64 bytes although six would do.
         dev.withChip([](sim::SimChip& c) {
             c.pokeRegister(0x4B, 0x12);
             c.pokeRegister(0x4C, 0x34);
             c.pokeRegister(0x4D, 0x56);
         });
         return io.AdfReadRegs(0x4B, 3) == 0x123456;
     },
     {"W83 0000: 4B", "W82 0000: 00 11 82 00 40 00 00 00", "BI #512: 12 00 34 00 56 00*59"}},
    {"AdfReadRegsDropsTheCarryOver", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         dev.withChip([](sim::SimChip& c) {
             c.pokeRegister(0x4B, 0x12);
             c.pokeRegister(0x4C, 0x34);
             c.pokeRegister(0x4D, 0x56);
         });
         // A read that ends inside a packet keeps the rest of that packet (24 bytes) ...
         std::vector<uint8_t> image(1000);
         uint32_t len = 1000;
         EXPECT_TRUE(io.SetRegAddr(0x00) && io.SetRegBulk(1024, false) && io.BulkRead(image.data(), len));
         // Makes sure that there is a carry-over at all; without one, the row would pass and prove
         // nothing.
         EXPECT_EQ(io.m_wLeftover, 24);
         // The preparing read must not appear in the transcript that the row is compared with.
         dev.transcript().clear();
         // ... which is not the reply of the next transaction.
         return io.AdfReadRegs(0x4B, 3) == 0x123456 && io.m_wLeftover == 0;
     },
     {"W83 0000: 4B", "W82 0000: 00 11 82 00 40 00 00 00", "BI #512: 12 00 34 00 56 00*59"}},
    {"IsHispeedOldest", 0x105, [](TestUsb& io, sim::SimDevice&) { return io.IsHispeed() && io.Hispeed(); }, {}},
    {"IsHispeed200", 0x200, [](TestUsb& io, sim::SimDevice&) { return io.IsHispeed() && io.Hispeed(); },
     {"R8E 0000 #1: 08"}},

    // ---- register runs stop at 0xFE; register 0xFF does not exist
    {"RunStopsAtFE", 0x400,
     [](TestUsb& io, sim::SimDevice&) {
         // The run covers 0xFD, 0xFE and then 0xFF. The first two values are sent and reach the
         // device, yet the call reports failure, so false does not mean that nothing was written.
         const uint8_t values[3] = {1, 2, 3};
         return io.WriteRegs(0xFD, values, 3, true);
     },
     {"W83 0000: FD 01 FE 02"}, false},
    {"WriteReg16AtFE", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.WriteReg16(0xFE, 0x1234); },
     {"W83 0000: FE 12"}, false},
    {"ReadRegsAtFE", 0x400,
     [](TestUsb& io, sim::SimDevice&) {
         // The buffer needs no start value, as only the result counts: 0xFE is read, then the run
         // fails at 0xFF without a request for it.
         uint8_t buf[2];
         return io.ReadRegs(0xFE, buf, 2);
     },
     {"W83 0000: FE", "R84 0000 #1: 00"}, false},
    {"WriteRegFF", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.WriteReg(0xFF, 1); }, {}, false},
    {"ReadRegFF600", 0x600,
     [](TestUsb& io, sim::SimDevice&) {
         uint8_t v;
         return io.ReadReg(0xFF, &v);
     },
     {}, false},
    {"PairListStopsAtFF", 0x400,
     [](TestUsb& io, sim::SimDevice&) {
         // A first argument of 0xFF marks the data as a list of address and value pairs. The list
         // ends at the pair for 0xFF, so the valid pair for 0x11 after it is not sent either.
         const uint8_t pairs[6] = {0x10, 1, 0xFF, 2, 0x11, 3};
         return io.WriteRegs(0xFF, pairs, 6, true);
     },
     {"W83 0000: 10 01"}, false},
    {"PairListOfOddLength", 0x400,
     [](TestUsb& io, sim::SimDevice&) {
         // An odd length is refused as a whole: even the complete first pair stays unsent, unlike
         // in the row above, where the part before the bad address goes out.
         const uint8_t pairs[3] = {0x10, 1, 0x11};
         return io.WriteRegs(0xFF, pairs, 3, true);
     },
     {}, false},
    {"AdfReadRegsAtFF", 0x400, [](TestUsb& io, sim::SimDevice&) { return io.AdfReadRegs(0xFF, 1) != 0; }, {}, false},
    {"AdfReadRegsCutAtFE", 0x400,
     [](TestUsb& io, sim::SimDevice& dev) {
         dev.withChip([](sim::SimChip& c) {
             c.pokeRegister(0xFD, 0x12);
             c.pokeRegister(0xFE, 0x34);
         });
         // Starts with all bits set, so the zero expected below must have been written by the
         // call.
         uint32_t value = 0xFFFFFFFF;
         // Three registers from 0xFD would include 0xFF. The bulk read still takes place, but the
         // two values it brings are dropped and the call fails.
         const bool ok = io.AdfReadRegs(0xFD, 3, value);
         EXPECT_EQ(value, 0u) << "no partial value";
         return ok;
     },
     {"W83 0000: FD", "W82 0000: 00 11 82 00 40 00 00 00", "BI #512: 12 00 34 00*61"}, false},
};

class UsbWire : public testing::TestWithParam<WireCase> {};

// At highSpeed = false a row sees 64-byte bulk-out packets on the oldest releases unless its
// operation calls IsHispeed itself.
TEST_P(UsbWire, Transcript) { RunWireCase(GetParam(), {.device = WithAD9826, .highSpeed = false}); }

// gtest needs the generated names to be unique within the suite and made of letters, digits and
// underscores, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(PerRelease, UsbWire, testing::ValuesIn(kWireCases), WireCaseName);

// ---------------------------------------------------------------------------------------------
// What the register operations do to the host-side images.

class UsbImage : public testing::Test {
protected:
    void Open(uint16_t release)
    {
        // The device has to be on the simulated bus before FindFirst looks for one.
        dev = usb.add(release);
        uint16_t vid, pid;
        int serial;
        // A failed ASSERT in a helper leaves only this function; the calling test goes on.
        ASSERT_TRUE(io.FindFirst(vid, pid, serial));
    }

    // Addresses in the controller dirty list, head to tail.
    Bytes Pending() { return PendingRegisters(io); }

    // Declared before io, so it is constructed first and destroyed last, and the simulated bus
    // exists for the whole life of io.
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
    TestUsb io;
};

TEST_F(UsbImage, SingleWritesTakeTheRegisterOffTheListAndIntoTheImage)
{
    // One release for each form of the single write: address and value in two requests, and both
    // in one.
    for (uint16_t release : {0x105, 0x600}) {
        SCOPED_TRACE(release);
        TestUsb fresh;
        ScopedSimulatedUsb bus;
        std::shared_ptr<sim::SimDevice> device = bus.add(release);
        uint16_t vid, pid;
        int serial;
        ASSERT_TRUE(fresh.FindFirst(vid, pid, serial));
        fresh.SetRegs(0x10, 0x11, 1);
        fresh.SetRegs(0x20, 0x22, 1);
        ASSERT_TRUE(fresh.WriteReg(0x10, 0x5A));
        EXPECT_EQ(fresh.Image()[0x10], 0x5A);
        EXPECT_EQ(device->registerValue(0x10), 0x5A);
        uint8_t buf[4];
        uint32_t len = sizeof buf;
        // On entry len is the room in the buffer, afterwards the bytes used, two for each pending
        // register. The buffer could hold both registers, so a forgotten 0x10 would show as a
        // length of 4. The last argument selects the controller list; true selects the front-end
        // list.
        fresh.GetAddrData(buf, len, false);
        ASSERT_EQ(len, 2u);
        EXPECT_EQ(buf[0], 0x20);  // only the other register stays pending
    }
}

TEST_F(UsbImage, RunsWithUpdateWriteTheImageAndNothingBeyondIt)
{
    Open(0x400);
    // 0xFD lies inside the run and must leave the list, its 0xEE replaced by 1 in the image; 0x30
    // lies outside and must stay pending.
    io.SetRegs(0xFD, 0xEE, 1);
    io.SetRegs(0x30, 0xEE, 1);
    const uint8_t values[3] = {1, 2, 3};
    EXPECT_FALSE(io.WriteRegs(0xFD, values, 3, true));
    EXPECT_EQ(io.Image()[0xFD], 1);
    EXPECT_EQ(io.Image()[0xFE], 2);
    EXPECT_EQ(io.Image()[0x00], 0);  // no wrap to register 0
    EXPECT_EQ(Pending(), Bytes{0x30});
    EXPECT_EQ(dev->registerValue(0xFE), 2);
}

TEST_F(UsbImage, WriteAllEmptiesTheListsAndFrontEndWritesLeaveTheImagesAlone)
{
    Open(0x400);
    MarkPending(io, 0x10, 40);
    ASSERT_TRUE(io.WriteAllReg());
    EXPECT_TRUE(Pending().empty());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(dev->registerValue(static_cast<uint8_t>(0x10 + i)), 0x80 + i);

    // Makes front-end register 3 pending with a value other than the one written below. The direct
    // write must take the address off the list but leave the 0x42 in the buffer.
    io.GetAfeBuf()[3] = 0x0042;
    io.SetLink(3, true);
    // WriteAfe sends its data through registers 0x51, 0x3A and 0x3B; this notes the image of the
    // first to show that those writes bypass it.
    const uint8_t before51 = io.Image()[0x51];
    ASSERT_TRUE(io.WriteAfe(3, 0x01A4));
    EXPECT_EQ(io.GetAfeBuf()[3], 0x0042);
    EXPECT_EQ(io.Image()[0x51], before51);
    uint8_t buf[12];
    uint32_t len = sizeof buf;
    io.GetAddrData(buf, len, true);
    EXPECT_EQ(len, 0u);  // taken off the front-end list
}

TEST_F(UsbImage, ReadAfeLeavesTheAddressInTheImage)
{
    Open(0x500);
    dev->withChip([](sim::SimChip& c) { c.frontEnd().write(9, 0xA5); });
    uint16_t v = 0;
    ASSERT_TRUE(io.ReadAfe(9, &v));
    EXPECT_EQ(v, 0xA5);
    // Unlike WriteAfe with 0x51, ReadAfe records its address write to 0x50 in the image.
    EXPECT_EQ(io.Image()[0x50], 9);
    EXPECT_FALSE(io.ReadAfe(48, &v));  // the front end has 48 registers
    EXPECT_FALSE(io.WriteAfe(48, 1));
}

}  // namespace

namespace {

// Bulk reads in whole packets; the bytes of the last packet beyond the request wait for the next
// read.
TEST(UsbBulkPipe, ReadCarriesThePacketTailOver)
{
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev = usb.add(0x400);
    // With each register holding its own address, a byte in the dump tells which register it came
    // from.
    dev->withChip([](sim::SimChip& c) {
        for (int r = 0; r < 0xFF; ++r)
            c.pokeRegister(static_cast<uint8_t>(r), static_cast<uint8_t>(r));
    });
    TestUsb io;
    uint16_t vid, pid;
    int serial;
    ASSERT_TRUE(io.FindFirst(vid, pid, serial));
    // 1024 bytes of register pairs {value, 0} from register 0x00 on.
    ASSERT_TRUE(io.SetRegAddr(0x00));
    // 1024 bytes are 512 pairs or two packets of 512 bytes, so a request for 1000 ends inside the
    // second.
    ASSERT_TRUE(io.SetRegBulk(1024, false));
    dev->transcript().clear();

    std::vector<uint8_t> buf(1000, 0xEE);
    uint32_t len = 1000;
    ASSERT_TRUE(io.BulkRead(buf.data(), len));
    EXPECT_EQ(len, 1000u);
    // The address in the dump wraps after 256 pairs, so pair 499 holds 499 - 256 = 243, or 0xF3.
    EXPECT_EQ(buf[998], 499 & 0xFF);  // register pair 499
    // 1000 = 512 + 488, and 512 - 488 = 24 bytes are left of the second packet.
    EXPECT_EQ(io.m_wLeftover, 24);
    EXPECT_EQ(dev->transcript().lines().size(), 2u);  // the whole packets, then one packet for the tail

    dev->transcript().clear();
    len = 20;
    ASSERT_TRUE(io.BulkRead(buf.data(), len));
    // The next byte after the first read is the start of pair 500, value 0xF4. 20 of the 24 kept
    // bytes are used up, which leaves 4.
    EXPECT_EQ(buf[0], 500 & 0xFF);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(io.m_wLeftover, 4);
    EXPECT_TRUE(dev->transcript().lines().empty()) << "served from what was carried over";

    // A short packet: fewer bytes than the tail arrive; the read fails and nothing is kept.
    ASSERT_TRUE(io.SetRegAddr(0x00));
    ASSERT_TRUE(io.SetRegBulk(1024, false));
    // Drops the 4 bytes still held, which would otherwise be served first and change how the 600
    // bytes divide into packets.
    io.m_wLeftover = 0;
    // The first transfer passes. 600 = 512 + 88, and the second brings only 50 of the 88 bytes
    // still needed.
    dev->faults().add({.kind = sim::SimFaultKind::Short, .target = sim::SimFaultTarget::BulkIn, .skip = 1, .length = 50});
    len = 600;
    EXPECT_FALSE(io.BulkRead(buf.data(), len));
    EXPECT_EQ(io.m_wLeftover, 0);
}

TEST(UsbBulkPipe, WritePadsTheLastPacket)
{
    for (bool highSpeed : {false, true}) {
        SCOPED_TRACE(highSpeed);
        ScopedSimulatedUsb usb;
        std::shared_ptr<sim::SimDevice> dev = usb.add(0x105);
        TestUsb io;
        uint16_t vid, pid;
        int serial;
        ASSERT_TRUE(io.FindFirst(vid, pid, serial));
        // On this release the packet size stays 64 until IsHispeed is called, so the flag decides
        // which of the two expected transcripts applies.
        if (highSpeed)
            io.IsHispeed();
        dev->transcript().clear();
        const Bytes pairs = PairList(0x60, 50);  // 100 bytes, clear of the status registers 0x40-0x4D
        // The header carries 0x64 for 100 bytes in both cases. They fill one packet of 512, or one
        // of 64 and 36 bytes of a second, with zeros behind.
        ASSERT_TRUE(io.WriteRegs(0xFF, pairs.data(), 100, false));
        const Lines expected = highSpeed ? Lines{"W82 0000: 01 11 00 00 64 00 00 00", Packet(pairs, 0, 100, 512)}
                                         : Lines{"W82 0000: 01 11 00 00 64 00 00 00", Packet(pairs, 0, 64, 64),
                                                 Packet(pairs, 64, 36, 64)};
        EXPECT_EQ(dev->transcript().lines(), expected);
        // The last pair, register 0x91 with 0xB1, travels in the padded packet, so this shows that
        // the end of the list arrived.
        EXPECT_EQ(dev->registerValue(0x60 + 49), 0x80 + 49);
    }
}

}  // namespace
