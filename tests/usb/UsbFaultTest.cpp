// Failed, short, unmarked, timed-out and vanished requests: every operation answers false (or its
// documented value), sends nothing more, leaves the images as documented and never crashes. And
// requests from several threads never interleave inside a compound sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "PendingRegisters.h"
#include "Clock.h"
#include "SimulatedUsb.h"
#include "Task.h"

namespace {

using sim::SimFault;
using sim::SimFaultKind;
using sim::SimFaultTarget;
using Lines = std::vector<std::string>;

// Fills the whole register image before each fault case. An entry that still holds it afterwards
// was not touched by the operation, and no case expects 0x6B as a written value.
constexpr uint8_t kImageCanary = 0x6B;

// The skip count lets that many matching requests through first: FailControl(0x84, 1) lets one
// read command succeed and stalls the second.
SimFault FailControl(int command, int skip = 0)
{
    return {.kind = SimFaultKind::Fail, .command = command, .skip = skip};
}

// Sets the chip directly instead of going through TestUsb, so it leaves no line in the transcript
// and none in a case's wire list.
void Poke(sim::SimDevice& dev, uint8_t r, uint8_t v)
{
    dev.withChip([=](sim::SimChip& c) { c.pokeRegister(r, v); });
}

// Changes the image and the pending list without sending anything. Values count up from 0x80, so
// MarkPending(io, 0x10, 2) queues 10=80 and 11=81.
void MarkPending(TestUsb& io, uint8_t first, int count)
{
    for (int i = 0; i < count; ++i)
        io.SetRegs(static_cast<uint8_t>(first + i), 0x80 + i, 1);
}

// "10 80 11 81 ...": count pairs {first + i, value + i}.
std::string Pairs(uint8_t first, int count, uint8_t value)
{
    // Pairs(0x30, 8, 0xE0) gives "30 E0 31 E1" and so on up to "37 E7", the second piece of a
    // 40-register write starting at 0x10.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(first + i));
        bytes.push_back(static_cast<uint8_t>(value + i));
    }
    return sim::HexBytes(bytes.data(), bytes.size());
}

// The flag picks the list: false for registers queued by SetRegs, true for front-end addresses
// queued by SetLink.
bool ListEmpty(TestUsb& io, bool afe) { return PendingRegisters(io, afe).empty(); }

// One row of the fault table. Rows fill these members by position, so reordering them breaks every
// entry.
struct FaultCase {
    const char* name;
    // Decides which requests the operation is expected to use. A register write is one 83 at 0x400
    // but 83 then 85 at 0x105, and a register read at 0x600 is a single 8E.
    uint16_t release;
    // Scheduled just before op runs. Each must strike during it, or the case fails.
    std::vector<SimFault> faults;
    // Runs the operation, checks what it must leave behind, and answers its result.
    std::function<bool(TestUsb&, sim::SimDevice&)> op;
    // What op itself must return. It is not always false: the unplug case ends with CloseUsb,
    // which still answers true.
    bool result;
    // The complete expected traffic, so one extra request after a failure fails the case. "R84
    // 0000 #1: 3C" is control read 84 with index 0000, asking for one byte and getting 3C; BI and
    // BO are bulk in and out, and "!" introduces the error.
    Lines wire;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

const FaultCase kFaultCases[] = {
    // ---- register reads: the value stays as it was
    {"ReadRegSelectFails", 0x400, {FailControl(0x83)},
     [](TestUsb& io, sim::SimDevice&) {
         // Any start value works that the chip would not return. Register 0x10 is still 0 here, so
         // finding 0x77 proves the output was not written.
         uint8_t v = 0x77;
         const bool ok = io.ReadReg(0x10, &v);
         EXPECT_EQ(v, 0x77);
         return ok;
     },
     false, {"W83 0000: 10 !stall"}},
    {"ReadRegValueComesBackEmpty", 0x400, {{.kind = SimFaultKind::Short, .command = 0x84, .length = 0}},
     [](TestUsb& io, sim::SimDevice& dev) {
         // A real value sits in the register, so the check separates three outcomes: 0x3C would
         // mean a read, 0 a cleared output, 0x77 an untouched one.
         Poke(dev, 0x10, 0x3C);
         uint8_t v = 0x77;
         const bool ok = io.ReadReg(0x10, &v);
         EXPECT_EQ(v, 0x77);
         return ok;
     },
     false, {"W83 0000: 10", "R84 0000 #1"}},
    {"ReadReg600Fails", 0x600, {FailControl(0x8E)},
     [](TestUsb& io, sim::SimDevice&) {
         uint8_t v = 0x77;
         const bool ok = io.ReadReg(0x10, &v);
         EXPECT_EQ(v, 0x77);
         return ok;
     },
     false, {"R8E 1022 #2 !stall"}},
    {"ReadReg600Short", 0x600, {{.kind = SimFaultKind::Short, .command = 0x8E, .length = 1}},
     [](TestUsb& io, sim::SimDevice& dev) {
         // The single byte that arrives is the correct 3C, yet the read must be refused: a full
         // reply has two bytes, the second being the marker 55.
         Poke(dev, 0x10, 0x3C);
         uint8_t v = 0x77;
         const bool ok = io.ReadReg(0x10, &v);
         EXPECT_EQ(v, 0x77);
         return ok;
     },
     false, {"R8E 1022 #2: 3C"}},
    {"ReadRegsStopAtTheFirstFailure", 0x400, {FailControl(0x84, 1)},
     [](TestUsb& io, sim::SimDevice& dev) {
         // Each register costs a select (83) and a read (84). The skip of 1 lets 0x10 deliver 3C,
         // the read of 0x11 stalls, and 0x12 is never selected.
         Poke(dev, 0x10, 0x3C);
         uint8_t buf[3] = {0xEE, 0xEE, 0xEE};
         const bool ok = io.ReadRegs(0x10, buf, 3);
         EXPECT_EQ(buf[0], 0x3C);
         EXPECT_EQ(buf[1], 0xEE);
         EXPECT_EQ(buf[2], 0xEE);
         return ok;
     },
     false, {"W83 0000: 10", "R84 0000 #1: 3C", "W83 0000: 11", "R84 0000 #1 !stall"}},
    {"ReadReg16HalfFails", 0x400, {FailControl(0x84, 1)},
     [](TestUsb& io, sim::SimDevice&) {
         // The first half, register 0x2A, is read successfully. The output must still keep 0x7777,
         // since a half-updated 16-bit value would be neither old nor new.
         uint16_t v = 0x7777;
         const bool ok = io.ReadReg(0x2A, &v);
         EXPECT_EQ(v, 0x7777);
         return ok;
     },
     false, {"W83 0000: 2A", "R84 0000 #1: 00", "W83 0000: 2B", "R84 0000 #1 !stall"}},

    // ---- register writes: the image takes the value and the register leaves the list anyway
    {"WriteRegFails", 0x400, {FailControl(0x83)},
     [](TestUsb& io, sim::SimDevice& dev) {
         // Puts the register on the pending list first; otherwise the empty-list check below would
         // pass without proving that WriteReg removes it.
         io.SetRegs(0x10, 0x01, 1);
         const bool ok = io.WriteReg(0x10, 0x5A);
         EXPECT_EQ(io.Image()[0x10], 0x5A);
         EXPECT_TRUE(ListEmpty(io, false));
         // Zero is the power-on value, so after the failure the image says 5A while the chip still
         // holds 0.
         EXPECT_EQ(dev.registerValue(0x10), 0);
         return ok;
     },
     false, {"W83 0000: 10 5A !stall"}},
    {"WriteRegOldestSelectFails", 0x105, {FailControl(0x83)},
     [](TestUsb& io, sim::SimDevice&) { return io.WriteReg(0x10, 0x5A); }, false, {"W83 0000: 10 !stall"}},
    {"WriteRegOldestValueFails", 0x105, {FailControl(0x85)},
     [](TestUsb& io, sim::SimDevice& dev) {
         // At this release the address and the value are separate requests. The select succeeds
         // and only the value is lost, yet image and list end up as they do after a failed
         // single-request write.
         io.SetRegs(0x10, 0x01, 1);
         const bool ok = io.WriteReg(0x10, 0x5A);
         EXPECT_EQ(io.Image()[0x10], 0x5A);
         EXPECT_TRUE(ListEmpty(io, false));
         EXPECT_EQ(dev.registerValue(0x10), 0);
         return ok;
     },
     false, {"W83 0000: 10", "W85 0000: 5A !stall"}},
    {"WriteReg16Fails", 0x400, {FailControl(0x83)},
     [](TestUsb& io, sim::SimDevice& dev) {
         io.SetRegs(0x2A, 0x01, 1);
         io.SetRegs(0x2B, 0x01, 1);
         // The high byte goes to the lower register: 0x1234 puts 12 in 0x2A and 34 in 0x2B. Both
         // travel in one request, so they fail together.
         const bool ok = io.WriteReg16(0x2A, 0x1234);
         EXPECT_EQ(io.Image()[0x2A], 0x12);
         EXPECT_EQ(io.Image()[0x2B], 0x34);
         EXPECT_TRUE(ListEmpty(io, false));
         EXPECT_EQ(dev.registerValue(0x2A), 0);
         return ok;
     },
     false, {"W83 0000: 2A 12 2B 34 !stall"}},
    {"WriteReg24Fails", 0x400, {FailControl(0x83)},
     [](TestUsb& io, sim::SimDevice& dev) {
         // Only the last of the three registers is pending, so the empty list shows that the write
         // clears entries beyond its first address.
         io.SetRegs(0x2B, 0x01, 1);
         const bool ok = io.WriteReg24(0x29, 0x0A0B0C);
         EXPECT_EQ(io.Image()[0x29], 0x0A);
         EXPECT_EQ(io.Image()[0x2A], 0x0B);
         EXPECT_EQ(io.Image()[0x2B], 0x0C);
         EXPECT_TRUE(ListEmpty(io, false));
         EXPECT_EQ(dev.registerValue(0x29), 0);
         return ok;
     },
     false, {"W83 0000: 29 0A 2A 0B 2B 0C !stall"}},
    {"WriteRegsSecondPieceFailsWithUpdate", 0x400, {FailControl(0x83, 1)},
     [](TestUsb& io, sim::SimDevice& dev) {
         // One piece carries 32 address and value pairs, 64 bytes. Forty registers therefore split
         // into 0x10 to 0x2F, which succeeds, and 0x30 to 0x37, which stalls.
         MarkPending(io, 0x10, 40);
         uint8_t values[40];
         for (int i = 0; i < 40; ++i)
             values[i] = static_cast<uint8_t>(0xC0 + i);
         const bool ok = io.WriteRegs(0x10, values, 40, true);
         // All 40 image entries take the new values, including the eight whose piece failed.
         for (int i = 0; i < 40; ++i)
             EXPECT_EQ(io.Image()[0x10 + i], 0xC0 + i) << "register " << 0x10 + i;
         EXPECT_TRUE(ListEmpty(io, false));
         EXPECT_EQ(dev.registerValue(0x2F), 0xC0 + 31);  // the first piece went
         EXPECT_EQ(dev.registerValue(0x30), 0);
         return ok;
     },
     false, {"W83 0000: " + Pairs(0x10, 32, 0xC0), "W83 0000: " + Pairs(0x30, 8, 0xE0) + " !stall"}},
    {"WriteRegShortData", 0x400, {{.kind = SimFaultKind::Short, .command = 0x83, .length = 1}},
     [](TestUsb& io, sim::SimDevice& dev) {
         // The transcript shows both bytes as sent, but the device accepts only one, the address.
         // No value reaches the register, and the short count must be reported as failure.
         const bool ok = io.WriteReg(0x10, 0x5A);
         EXPECT_EQ(dev.registerValue(0x10), 0);
         return ok;
     },
     false, {"W83 0000: 10 5A"}},
    {"MyWriteRegShortData", 0x400, {{.kind = SimFaultKind::Short, .command = 0x83, .length = 1}},
     [](TestUsb& io, sim::SimDevice&) {
         // Differs from WriteReg here: after a failed MyWriteReg the image entry keeps its old
         // content.
         const bool ok = io.MyWriteReg(0x03, 0x10);
         EXPECT_EQ(io.Image()[0x03], kImageCanary);
         return ok;
     },
     false, {"W83 0000: 03 10"}},
    {"WriteAllRegStopsAtTheFailedPiece", 0x400, {FailControl(0x83, 1)},
     [](TestUsb& io, sim::SimDevice& dev) {
         MarkPending(io, 0x10, 70);  // pieces of 64, 64 and 12 bytes
         const bool ok = io.WriteAllReg();
         // The list is emptied although the second piece failed and the third, 12 bytes long, was
         // never sent.
         EXPECT_TRUE(ListEmpty(io, false));
         EXPECT_EQ(dev.registerValue(0x10), 0x80);
         EXPECT_EQ(dev.registerValue(0x30), 0);
         return ok;
     },
     false, {"W83 0000: 10 80 11 81 12 82 13 83 14 84 15 85 16 86 17 87 18 88 19 89 1A 8A 1B 8B 1C 8C 1D 8D 1E 8E "
             "1F 8F 20 90 21 91 22 92 23 93 24 94 25 95 26 96 27 97 28 98 29 99 2A 9A 2B 9B 2C 9C 2D 9D 2E 9E 2F 9F",
             "W83 0000: 30 A0 31 A1 32 A2 33 A3 34 A4 35 A5 36 A6 37 A7 38 A8 39 A9 3A AA 3B AB 3C AC 3D AD 3E AE "
             "3F AF 40 B0 41 B1 42 B2 43 B3 44 B4 45 B5 46 B6 47 B7 48 B8 49 B9 4A BA 4B BB 4C BC 4D BD 4E BE 4F BF "
             "!stall"}},
    {"WriteAllRegBulkFails", 0x150, {{.kind = SimFaultKind::Fail, .target = SimFaultTarget::BulkOut}},
     [](TestUsb& io, sim::SimDevice& dev) {
         // Two registers make four bytes of pairs, which is the 04 in the header, while the bulk
         // transfer itself is 64 bytes long.
         MarkPending(io, 0x10, 2);
         const bool ok = io.WriteAllReg();
         EXPECT_TRUE(ListEmpty(io, false));
         // lines(true) includes entries that plain lines() leaves out, which is why the clear-halt
         // is missing from the wire list below.
         EXPECT_EQ(dev.transcript().lines(true).back(), "clear-halt 02");  // the out pipe is aborted
         return ok;
     },
     false, {"W82 0000: 01 11 00 00 04 00 00 00", "BO 64 !i/o error"}},
    {"WriteAllRegHeaderFails", 0x150, {FailControl(0x82)},
     [](TestUsb& io, sim::SimDevice&) {
         // With the header refused, no bulk transfer may follow, so the wire list ends at the W82.
         MarkPending(io, 0x10, 2);
         return io.WriteAllReg();
     },
     false, {"W82 0000: 01 11 00 00 04 00 00 00 !stall"}},
    {"WriteAfeFails", 0x400, {FailControl(0x83)},
     [](TestUsb& io, sim::SimDevice& dev) {
         // Queues front-end address 3 so that the empty-list check after the write has something
         // to prove.
         io.SetLink(3, true);
         // The write goes through three registers in one request: 51 takes the address 03, and
         // 0x01A4 is split into 01 for 3A and A4 for 3B. The image entries of these carrier
         // registers must not change.
         const bool ok = io.WriteAfe(3, 0x01A4);
         EXPECT_TRUE(ListEmpty(io, true));
         EXPECT_EQ(io.Image()[0x51], kImageCanary);
         EXPECT_EQ(io.Image()[0x3B], kImageCanary);
         EXPECT_EQ(dev.frontEndValue(3), 0);
         return ok;
     },
     false, {"W83 0000: 51 03 3A 01 3B A4 !stall"}},
    {"WriteAllAfeStopsAtTheFailedGroup", 0x400, {FailControl(0x83)},
     [](TestUsb& io, sim::SimDevice&) {
         // Address 5 is queued first and goes out first. Its group stalls, so address 1 is never
         // sent, yet the list must end up empty.
         io.SetLink(5, true);
         io.SetLink(1, true);
         const bool ok = io.WriteAllAfe();
         EXPECT_TRUE(ListEmpty(io, true));
         return ok;
     },
     false, {"W83 0000: 51 05 3A 00 3B 00 !stall"}},

    // ---- read-modify-write: a failed read writes nothing
    {"WriteRegBitReadFails", 0x400, {FailControl(0x84)},
     [](TestUsb& io, sim::SimDevice& dev) {
         // The bits outside the changed field come from the read. Writing after a failed read
         // would replace them with made-up values, so the chip must keep A5 and the image its
         // canary.
         Poke(dev, 0xFE, 0xA5);
         const bool ok = io.WriteRegBit(0xFE, 0, 4, 8);
         EXPECT_EQ(io.Image()[0xFE], kImageCanary);
         EXPECT_EQ(dev.registerValue(0xFE), 0xA5);
         return ok;
     },
     false, {"W83 0000: FE", "R84 0000 #1 !stall"}},
    {"WriteRegBitReadWithoutMarker", 0x600, {{.kind = SimFaultKind::NoMarker}},
     [](TestUsb& io, sim::SimDevice& dev) {
         // The reply holds the right value A5, but its second byte is 00 instead of the marker 55,
         // so it must not be used as the base for a write.
         Poke(dev, 0xFE, 0xA5);
         const bool ok = io.WriteRegBit(0xFE, 0, 4, 8);
         EXPECT_EQ(io.Image()[0xFE], kImageCanary);
         return ok;
     },
     false, {"R8E FE22 #2: A5 00"}},

    // ---- bulk register read: zeros and false
    {"AdfReadRegsBulkFails", 0x400, {{.kind = SimFaultKind::Fail, .target = SimFaultTarget::BulkIn}},
     [](TestUsb& io, sim::SimDevice& dev) {
         Poke(dev, 0x4B, 0x12);
         // Starts as all ones because a failed bulk read must clear the output, unlike ReadReg,
         // which leaves it alone.
         uint32_t value = 0xFFFFFFFF;
         const bool ok = io.AdfReadRegs(0x4B, 3, value);
         EXPECT_EQ(value, 0u);
         EXPECT_EQ(io.m_wLeftover, 0);
         return ok;
     },
     false, {"W83 0000: 4B", "W82 0000: 00 11 82 00 40 00 00 00", "BI #512 !i/o error"}},
    {"AdfReadRegsReplyShort", 0x400, {{.kind = SimFaultKind::Short, .target = SimFaultTarget::BulkIn, .length = 6}},
     [](TestUsb& io, sim::SimDevice& dev) {
         // The six bytes received even begin with the true value 12. A reply shorter than the
         // block is refused as a whole and the output becomes 0.
         Poke(dev, 0x4B, 0x12);
         uint32_t value = 0xFFFFFFFF;
         const bool ok = io.AdfReadRegs(0x4B, 3, value);
         EXPECT_EQ(value, 0u);
         return ok;
     },
     false, {"W83 0000: 4B", "W82 0000: 00 11 82 00 40 00 00 00", "BI #512: 12 00 00 00 00 00"}},
    {"AdfReadRegsReplyEmpty", 0x400, {{.kind = SimFaultKind::Short, .target = SimFaultTarget::BulkIn, .length = 0}},
     [](TestUsb& io, sim::SimDevice& dev) {
         Poke(dev, 0x4B, 0x12);
         // This overload returns the value itself and has only 0 to signal failure. The register
         // holds 0x12, so a successful read would make the comparison true.
         return io.AdfReadRegs(0x4B, 1) != 0;
     },
     false, {"W83 0000: 4B", "W82 0000: 00 11 82 00 40 00 00 00", "BI #512"}},
    {"AdfReadRegsHeaderFails", 0x400, {FailControl(0x82)},
     [](TestUsb& io, sim::SimDevice& dev) {
         // The select has already gone out when the header stalls; the bulk read must then not be
         // attempted.
         Poke(dev, 0x4B, 0x12);
         return io.AdfReadRegs(0x4B, 3) != 0;
     },
     false, {"W83 0000: 4B", "W82 0000: 00 11 82 00 40 00 00 00 !stall"}},
    {"AdfReadRegsTimesOut", 0x400, {{.kind = SimFaultKind::Timeout, .target = SimFaultTarget::BulkIn}},
     [](TestUsb& io, sim::SimDevice& dev) {
         Poke(dev, 0x4B, 0x12);
         return io.AdfReadRegs(0x4B, 1) != 0;
     },
     false, {"W83 0000: 4B", "W82 0000: 00 11 82 00 40 00 00 00", "BI #512 !time-out"}},

    // ---- front end
    {"ReadAfe600WithoutMarker", 0x600, {{.kind = SimFaultKind::NoMarker, .index = 0x4722}},
     [](TestUsb& io, sim::SimDevice&) {
         // The address write and the first half (46) succeed; the index filter 0x4722 strips the
         // marker only from the second half (47). The output is then zeroed, not left at 0x7777.
         uint16_t v = 0x7777;
         const bool ok = io.ReadAfe(3, &v);
         EXPECT_EQ(v, 0);
         return ok;
     },
     false, {"W83 0000: 50 03", "R8E 4622 #2: 00 55", "R8E 4722 #2: 00 00"}},
    {"ReadAfeBelow600Fails", 0x500, {FailControl(0x84)},
     [](TestUsb& io, sim::SimDevice&) {
         // Below 0x600 a failed read leaves the output alone, the opposite of the 0x600 cases. The
         // address write did succeed, so the image of 0x50 holds 3.
         uint16_t v = 0x7777;
         const bool ok = io.ReadAfe(3, &v);
         EXPECT_EQ(v, 0x7777);
         EXPECT_EQ(io.Image()[0x50], 3);
         return ok;
     },
     false, {"W83 0000: 50 03", "W83 0000: 46", "R84 0000 #1 !stall"}},
    {"ReadAfeAddressFails", 0x600, {FailControl(0x83)},
     [](TestUsb& io, sim::SimDevice&) {
         uint16_t v = 0x7777;
         const bool ok = io.ReadAfe(3, &v);
         EXPECT_EQ(v, 0);
         return ok;
     },
     false, {"W83 0000: 50 03 !stall"}},

    // ---- headers: the bulk-mode register write is not examined
    {"SetBulkModeWithoutItsModeRegister", 0x400, {FailControl(0x8C)},
     [](TestUsb& io, sim::SimDevice&) { return io.SetBulkMode(0, 0, 16); }, true,
     {"R8E 0000 #1: 08", "W8C 000F: 02 !stall", "W82 0000: 00 00 82 00 10 00 00 00"}},
    {"HeaderTimesOut", 0x600, {{.kind = SimFaultKind::Timeout, .command = 0x82}},
     [](TestUsb& io, sim::SimDevice&) { return io.SetupBulkLength(0x10000000, 64, 0); }, false,
     {"W82 0000: 00 00 00 10 40 00 00 00 !time-out"}},

    // ---- the device goes away
    {"UnplugMidSequence", 0x400, {{.kind = SimFaultKind::Unplug, .command = 0x84}},
     [](TestUsb& io, sim::SimDevice& dev) {
         // The device vanishes on the value read. Each later call still tries one request, gets
         // "no device" and answers false, except CloseUsb, which must succeed even though its own
         // request fails.
         uint8_t v = 0x77;
         EXPECT_FALSE(io.ReadReg(0x10, &v));
         EXPECT_FALSE(dev.present());
         EXPECT_FALSE(io.WriteReg(0x11, 1));
         uint32_t len = 4;
         uint8_t buf[4];
         EXPECT_FALSE(io.BulkRead(buf, len));
         return io.CloseUsb();
     },
     true, {"W83 0000: 10", "R84 0000 #1 !no device", "W83 0000: 11 01 !no device", "BI #512 !no device",
            "R8E 0000 #1 !no device"}},
    {"PowerLossMidSequence", 0x600, {{.kind = SimFaultKind::PowerLoss, .command = 0x83}},
     [](TestUsb& io, sim::SimDevice& dev) {
         // The register is set beforehand to show the reset: the device stays present after the
         // power loss, but 0x42 is gone.
         Poke(dev, 0x20, 0x42);
         const bool ok = io.WriteReg(0x10, 1);
         EXPECT_TRUE(dev.present());
         EXPECT_EQ(dev.registerValue(0x20), 0);  // back at power-on values
         return ok;
     },
     false, {"W83 0000: 10 01 !no device"}},
};

class UsbFaults : public testing::TestWithParam<FaultCase> {};

// Runs one table row: open the device, set up known state, schedule the faults, run op, then
// compare answer, traffic and leftover faults.
TEST_P(UsbFaults, AnswerAndWire)
{
    const FaultCase& c = GetParam();
    platform::ScopedVirtualClock clock;  // time-outs pass at once
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev = usb.add(c.release);
    // Declared after the clock and the simulated bus, so it is destroyed before them.
    TestUsb io;
    uint16_t vid, pid;
    int serial;
    ASSERT_TRUE(io.FindFirst(vid, pid, serial));
    // Filling the image, clearing the transcript and adding the faults must all follow FindFirst.
    // Otherwise traffic from opening could appear in the wire list or use up a fault meant for op.
    std::fill(io.Image(), io.Image() + MAXREGS, kImageCanary);
    dev->transcript().clear();
    for (const SimFault& fault : c.faults)
        dev->faults().add(fault);

    EXPECT_EQ(c.op(io, *dev), c.result);
    EXPECT_EQ(dev->transcript().lines(), c.wire);
    // A fault that is still waiting, for instance because its skip count is too high, means the
    // case did not test the failure it describes.
    EXPECT_EQ(dev->faults().pending(), 0u) << "a scheduled fault never struck";
}

// The generator turns each row's name into the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Injected, UsbFaults, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Threads
//
// The host runs a compound sequence. On one of its requests (the held one) a second thread starts
// with a sequence of its own, and the host sleeps on the virtual clock, which moves on only once
// every thread waits: the second thread is then queued at the USB lock. The lock goes to waiting
// threads in turn, so unless the host holds it for its whole sequence, the second thread's first
// request comes right after the held one and leaves the host's sequence with the other's selected
// register, front-end address or bulk transaction. No real time passes and every run is the same.

constexpr uint8_t Value(uint8_t r) { return static_cast<uint8_t>(r ^ 0xA5); }  // register r on the device

// The command is matched against the setup packet's value field. Empty data means any payload, so
// this cannot be used to ask for a request without payload.
bool IsRequest(const sim::SimRequest& request, uint16_t command, std::vector<uint8_t> data = {})
{
    return request.kind == sim::SimRequestKind::Control && request.setup.value == command &&
           (data.empty() || request.data == data);
}

// Each register holds a different value, which exposes a stolen select: if the other thread
// selects 0x20 in between, a read of 0x10 returns 0x85 instead of 0xB5.
bool ReadsOwnRegister(TestUsb& io, uint8_t r)
{
    uint8_t v = 0;
    return io.ReadReg(r, &v) && v == Value(r);
}

// Checks the device and not the image, because the image would look right even if the bytes had
// gone into another thread's transaction.
bool WritesTwo(TestUsb& io, sim::SimDevice& dev, uint8_t first, uint8_t value)
{
    const uint8_t values[2] = {value, static_cast<uint8_t>(value + 1)};
    return io.WriteRegs(first, values, 2, false) && dev.registerValue(first) == value &&
           dev.registerValue(static_cast<uint8_t>(first + 1)) == value + 1;
}

// Front-end address a holds 0x10 + a, so address 3 must give 0x13; 0x17 would mean that the other
// thread's address 7 was read.
bool ReadsFrontEnd(TestUsb& io, uint8_t a)
{
    uint16_t v = 0;
    return io.ReadAfe(a, &v) && v == 0x10 + a;
}

// Only the result is checked, not the bytes. The two threads use different addresses and lengths,
// 1000 and 64.
bool ReadsBus(TestUsb& io, uint32_t addr, uint32_t length)
{
    std::vector<uint8_t> buf(length);
    return io.ReadBulkData(addr, buf.data(), length);
}

// Bus register addr holds addr ^ 0xA5A5A5A5.
void PutBusWord(sim::SimDevice& dev, uint32_t addr)
{
    const uint32_t v = addr ^ 0xA5A5A5A5u;
    // Lowest byte first: address 0x1100000 gives the word 0xA4B5A5A5, stored as A5 A5 B5 A4.
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    dev.withChip([&](sim::SimChip& c) { c.bus().write(addr, bytes, sizeof bytes); });
}

bool ReadsBusRegister(TestUsb& io, uint32_t addr)
{
    uint32_t d = 0;
    return io.APBReadRegister(addr, &d) && d == (addr ^ 0xA5A5A5A5u);
}

// One row of the interleaving table. Both operations use the same TestUsb and device, and both
// must answer true.
struct ThreadCase {
    const char* name;
    uint16_t release;
    std::function<bool(const sim::SimRequest&)> held;  // the host's request after which the other thread starts
    std::function<bool(TestUsb&, sim::SimDevice&)> host;
    std::function<bool(TestUsb&, sim::SimDevice&)> other;
};

std::ostream& operator<<(std::ostream& os, const ThreadCase& c) { return os << c.name; }

const ThreadCase kThreadCases[] = {
    {"SelectThenRead", 0x400, [](const sim::SimRequest& r) { return IsRequest(r, 0x83, {0x10}); },
     [](TestUsb& io, sim::SimDevice&) { return ReadsOwnRegister(io, 0x10); },
     [](TestUsb& io, sim::SimDevice&) { return ReadsOwnRegister(io, 0x20); }},
    {"SequenceHeldByTheCaller", 0x400, [](const sim::SimRequest& r) { return IsRequest(r, 0x83, {0x10}); },
     [](TestUsb& io, sim::SimDevice&) {
         // Holds the lock across two separate calls. It is released only after the return
         // expression is evaluated, so the select and the read stay together.
         std::lock_guard lock(io.UsbLock());
         uint8_t v = 0;
         return io.SetRegAddr(0x10) && io.ControlRead(0x84, 1, &v, 0) && v == Value(0x10);
     },
     [](TestUsb& io, sim::SimDevice&) { return ReadsOwnRegister(io, 0x20); }},
    {"FrontEndAddressThenRead", 0x600, [](const sim::SimRequest& r) { return IsRequest(r, 0x83, {0x50, 3}); },
     [](TestUsb& io, sim::SimDevice&) { return ReadsFrontEnd(io, 3); },
     [](TestUsb& io, sim::SimDevice&) { return ReadsFrontEnd(io, 7); }},
    {"HeaderThenBulkWrite", 0x150, [](const sim::SimRequest& r) { return IsRequest(r, 0x82); },
     [](TestUsb& io, sim::SimDevice& dev) { return WritesTwo(io, dev, 0x10, 0xA1); },
     [](TestUsb& io, sim::SimDevice& dev) { return WritesTwo(io, dev, 0x20, 0xB1); }},
    {"SelectThenBulkRead", 0x400, [](const sim::SimRequest& r) { return IsRequest(r, 0x83, {0x4B}); },
     [](TestUsb& io, sim::SimDevice&) { return io.AdfReadRegs(0x4B, 1) == Value(0x4B); },
     [](TestUsb& io, sim::SimDevice&) { return io.AdfReadRegs(0x20, 1) == Value(0x20); }},
    {"HeaderThenBulkRead", 0x600, [](const sim::SimRequest& r) { return IsRequest(r, 0x82); },
     [](TestUsb& io, sim::SimDevice&) { return ReadsBus(io, 0x10000000, 1000); },
     [](TestUsb& io, sim::SimDevice&) { return ReadsBus(io, 0x10001000, 64); }},
    {"ApbAddressThenData", 0x600, [](const sim::SimRequest& r) { return IsRequest(r, 0x8B); },
     [](TestUsb& io, sim::SimDevice& dev) {
         // Both words are stored before the host sends its first request. The other thread starts
         // only at the host's 8B, so it finds its own word ready.
         PutBusWord(dev, 0x1100000);
         PutBusWord(dev, 0x1100010);
         return ReadsBusRegister(io, 0x1100000);
     },
     [](TestUsb& io, sim::SimDevice&) { return ReadsBusRegister(io, 0x1100010); }},
};

class UsbThreads : public testing::TestWithParam<ThreadCase> {};

TEST_P(UsbThreads, SequencesDoNotInterleave)
{
    const ThreadCase& c = GetParam();
    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev = usb.add(c.release);
    dev->withChip([](sim::SimChip& chip) {
        // Gives registers 0 to 0xFE their own values, overwriting the power-on zeros; 0xFF is left
        // as it is.
        for (int r = 0; r < 0xFF; ++r)
            chip.pokeRegister(static_cast<uint8_t>(r), Value(static_cast<uint8_t>(r)));
        for (uint8_t a = 0; a < 8; ++a)
            chip.frontEnd().write(a, static_cast<uint16_t>(0x10 + a));
    });
    TestUsb io;
    uint16_t vid, pid;
    int serial;
    ASSERT_TRUE(io.FindFirst(vid, pid, serial));

    platform::Task other;
    // The hook and the second thread use these flags and the task by reference, so they must
    // outlive both.
    std::atomic<bool> started{false};
    std::atomic<bool> otherOk{false};
    dev->setRequestHook([&](const sim::SimRequest& request) {
        // The hook also sees the second thread's requests, and those can match too, such as its
        // own W82. The exchange lets only the first match start a thread; testing held first keeps
        // other requests from setting the flag.
        if (!c.held(request) || started.exchange(true))
            return;
        EXPECT_TRUE(other.start([&](platform::Task&) { otherOk = c.other(io, *dev); }));
        platform::SleepMs(10);
    });
    const bool hostOk = c.host(io, *dev);
    // Joining comes first: the second thread's requests still pass through the hook, and otherOk
    // is final only once it has ended.
    other.join();
    dev->setRequestHook(nullptr);

    // Without this check, a predicate that never matches would leave the host running alone, with
    // nothing proved about interleaving.
    ASSERT_TRUE(started) << "the held request never came";
    EXPECT_TRUE(hostOk);
    EXPECT_TRUE(otherOk);
}

INSTANTIATE_TEST_SUITE_P(HeldMidSequence, UsbThreads, testing::ValuesIn(kThreadCases),
                         [](const testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

}  // namespace
