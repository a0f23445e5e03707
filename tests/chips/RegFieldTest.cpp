// The mechanics every field accessor of the chip maps shares: values cut to the field, the other
// bits of its register kept, fields over several registers most significant byte first, marked
// pending in order or sent at once (also when that fails), and re-reads of exactly the field's
// registers. Run against the simulated scanner, whose transcript shows what went on the wire.
// The front ends' view of the same mechanics is tested with their tables (AfeViewsTest.cpp).
#include "PendingRegisters.h"
#include "SimulatedUsb.h"
#include "asic/Asic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using RegValues = std::vector<std::pair<uint8_t, uint8_t>>;

// The view decides which chip's layout an accessor of a shared name follows: LAMPTIM(0xF) through
// GL646 turns 0xF0 into 0xF7, three bits, while LAMPTIM(0x1F) through GL841 turns 0xA0 into 0xAF,
// four bits. What a setter does through a view shows in the register image of the CAsic passed in.
CGL846& GL846(CAsic& a) { return a; }
CGL843Ex& GL843Ex(CAsic& a) { return a; }
CGL843& GL843(CAsic& a) { return a; }
CGL841& GL841(CAsic& a) { return a; }
CGL646& GL646(CAsic& a) { return a; }

// One row of the table: the state to set up, one operation, and the four things compared after it,
// namely the result, the whole image, the pending list and the wire.
struct MechanicsCase {
    const char* name;
    // Has to match the view that op uses. The rows pair 0x200 with GL646, 0x300 with GL841, 0x400
    // with GL843, 0x500 with GL843Ex and 0x600 with GL846.
    uint16_t release;
    RegValues image;   // register image before the operation (the rest is 0)
    // Poked into the chip behind the image's back, so a row can give the two different values and
    // tell from the result which one a getter answered from. Registers not listed are left as they
    // stand after the device is found.
    RegValues device;  // the device's registers before it
    // The wide return type takes both a setter's bool (true compares as 1) and a four-register
    // value such as 0xFFFEDCBA, which would not fit a signed 32-bit int.
    std::function<int64_t(CAsic&)> op;
    int64_t result;
    RegValues imageAfter;  // image bytes afterwards (the others unchanged)
    Bytes pending;         // the pending list afterwards, head first
    // The exact transcript of the operation; an empty list asserts that nothing at all was sent.
    Lines wire;
    // Defaults to none, so a row without faults can end at its wire lines.
    std::vector<sim::SimFault> faults = {};
};

// GoogleTest prints a parameter through this operator, so a failure names its row instead of
// dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const MechanicsCase& c) { return os << c.name; }

// Applies to command 0x83, the one the transcript shows as W83; the failed request still appears
// there, marked !stall.
const sim::SimFault kWriteFails = {.kind = sim::SimFaultKind::Fail, .command = 0x83, .direction = 0};

// Expected bytes follow from cutting the value, shifting it and keeping the rest. FILTER(5) on
// 0xF3: 5 cut to two bits is 1, at bits 2 and 3 that is 0x04, and the other bits 0xF3 stay, giving
// 0xF7. STEPTIM(7) on 0x81 adds 7 << 1 = 0x0E and gives 0x8F.
const MechanicsCase kCases[] = {
    // ---- values cut to the field; neighbouring bits untouched
    {"OneBitFieldTakesBitZeroOfTwo", 0x600, {{0x01, 0xFF}}, {},
     [](CAsic& a) { return GL846(a).SCAN(2, false); }, true, {{0x01, 0xFE}}, {0x01}, {}},
    {"OneBitFieldTakesBitZeroOfThree", 0x600, {{0x01, 0x00}}, {},
     [](CAsic& a) { return GL846(a).SCAN(3, false); }, true, {{0x01, 0x01}}, {0x01}, {}},
    {"MinusOneFillsTheField", 0x500, {{0x03, 0xA0}}, {},
     [](CAsic& a) { return GL843Ex(a).LAMPTIM(-1, false); }, true, {{0x03, 0xAF}}, {0x03}, {}},
    {"TwoBitFieldKeepsBitsAroundIt", 0x600, {{0x04, 0xF3}}, {},
     [](CAsic& a) { return GL846(a).FILTER(5, false); }, true, {{0x04, 0xF7}}, {0x04}, {}},
    {"ThreeBitFieldInTheMiddle", 0x600, {{0x9D, 0x81}}, {},
     [](CAsic& a) { return GL846(a).STEPTIM(7, false); }, true, {{0x9D, 0x8F}}, {0x9D}, {}},
    {"SameFieldElsewhereOnGL646", 0x200, {{0x03, 0xF0}}, {},
     [](CAsic& a) { return GL646(a).LAMPTIM(0xF, false); }, true, {{0x03, 0xF7}}, {0x03}, {}},
    {"GetterShiftsAndMasks", 0x500, {{0x17, 0xFF}}, {},
     [](CAsic& a) { return GL843Ex(a).TGW(false); }, 0x3F, {}, {}, {}},

    // ---- where fields sit: places that tell neighbouring fields and chips apart
    {"StepSelIsTheTopThreeBitsOf60OnGL846", 0x600, {{0x60, 0x1F}}, {},
     [](CAsic& a) { return GL846(a).STEPSEL(5, false); }, true, {{0x60, 0xBF}}, {0x60}, {}},
    {"Gpoled21IsBitThreeOnGL843Ex", 0x500, {{0x7E, 0x00}}, {},
     [](CAsic& a) { return GL843Ex(a).GPOLED21(1, false); }, true, {{0x7E, 0x08}}, {0x7E}, {}},
    {"Gpoled21IsBitTwoOnGL843", 0x400, {{0x7E, 0x00}}, {},
     [](CAsic& a) { return GL843(a).GPOLED21(1, false); }, true, {{0x7E, 0x04}}, {0x7E}, {}},
    {"Gpoled15IsBitZeroOnGL843", 0x400, {{0x7E, 0x00}}, {},
     [](CAsic& a) { return GL843(a).GPOLED15(3, false); }, true, {{0x7E, 0x01}}, {0x7E}, {}},
    {"LineSelIsTheLowNibbleOf1E", 0x400, {{0x1E, 0xF0}}, {},
     [](CAsic& a) { return GL843(a).LINESEL(0x1F, false); }, true, {{0x1E, 0xFF}}, {0x1E}, {}},
    {"VrMoveOnGL843Ex", 0x500, {{0x80, 0x30}}, {},
     [](CAsic& a) { return GL843Ex(a).VRMOVE(false); }, 3, {}, {}, {}},
    {"LampTimIsFourBitsOnGL841", 0x300, {{0x03, 0xA0}}, {},
     [](CAsic& a) { return GL841(a).LAMPTIM(0x1F, false); }, true, {{0x03, 0xAF}}, {0x03}, {}},
    {"ClkSetLeavesMcntSetOnGL841", 0x300, {{0x09, 0x8F}}, {},
     [](CAsic& a) { return GL841(a).CLKSET(2, false) ? GL841(a).MCNTSET(false) : -1; }, 2, {{0x09, 0xAF}},
     {0x09}, {}},
    {"Gpoled13To18AreBitsZeroToFiveOnGL841", 0x300, {}, {},
     [](CAsic& a) {
         // The register as each LED field alone leaves it, one byte per field, GPOLED13 lowest.
         bool (CGL841::*const leds[])(int, bool) = {&CGL841::GPOLED13, &CGL841::GPOLED14, &CGL841::GPOLED15,
                                                    &CGL841::GPOLED16, &CGL841::GPOLED17, &CGL841::GPOLED18};
         // Collects six bytes, 48 bits, hence the 64-bit type.
         int64_t seen = 0;
         for (int i = 0; i < 6; ++i) {
             // Without this the bits of earlier rounds would pile up and hide a field that sits in
             // the wrong place. The last round leaves GPOLED18's 0x20, which is the image byte the
             // row expects; 0x7E is pending once although six setters marked it.
             a.GetRegBuf()[0x7E] = 0;
             (GL841(a).*leds[i])(1, false);
             // Widened before the shift, since i = 4 and 5 shift by 32 and 40 bits, too far for an
             // int. Round 5 adds 0x20 << 40, the leading 0x20 of the expected 0x201008040201.
             seen |= int64_t{a.GetRegBuf()[0x7E]} << (8 * i);
         }
         return seen;
     },
     0x201008040201, {{0x7E, 0x20}}, {0x7E}, {}},
    {"LedCntIsTheLowNibbleOf7FOnGL841", 0x300, {{0x7F, 0xA0}}, {},
     [](CAsic& a) { return GL841(a).LEDCNT(0x1F, false); }, true, {{0x7F, 0xAF}}, {0x7F}, {}},
    {"StepSelKeepsMtrRevOnGL646", 0x200, {{0x02, 0xF4}}, {},
     [](CAsic& a) { return GL646(a).STEPSEL(3, false) ? GL646(a).MTRREV(false) : -1; }, 1, {{0x02, 0xF7}},
     {0x02}, {}},
    {"TgTimIsTheTopTwoBitsOf6COnGL646", 0x200, {{0x6C, 0x15}}, {},
     [](CAsic& a) { return GL646(a).TGTIME(3, true); }, true, {{0x6C, 0xD5}}, {}, {"W83 0000: 6C D5"}},
    {"MotmFlgIsBitZeroOf41OnGL646", 0x200, {{0x41, 0x01}}, {},
     [](CAsic& a) { return GL646(a).MOTMFLG(false); }, 1, {}, {}, {}},
    {"Gpo11IsBitFourOf66OnGL646", 0x200, {}, {{0x66, 0x10}},
     [](CAsic& a) { return GL646(a).GPO11(true); }, 1, {{0x66, 0x10}}, {}, {"W83 0000: 66", "R84 0000 #1: 10"}},

    // ---- several registers, most significant byte first, all eight bits of each
    {"TwoRegistersDropBitsAboveSixteen", 0x600, {{0x38, 0xFF}, {0x39, 0xFF}}, {},
     [](CAsic& a) { return GL846(a).LPERIOD(0x12345, false) && GL846(a).LPERIOD(false) == 0x2345; }, true,
     {{0x38, 0x23}, {0x39, 0x45}}, {0x38, 0x39}, {}},
    {"ThreeRegistersOverwriteEveryBit", 0x600, {{0x3D, 0xFF}, {0x3E, 0xFF}, {0x3F, 0xFF}}, {},
     [](CAsic& a) { return GL846(a).FEEDL(0xABCDE, false); }, true, {{0x3D, 0x0A}, {0x3E, 0xBC}, {0x3F, 0xDE}},
     {0x3D, 0x3E, 0x3F}, {}},
    {"ThreeRegistersOnGL646WhereGL841HasOne", 0x200, {}, {},
     [](CAsic& a) { return GL646(a).LAMPPWM(0x78123456, false); }, true, {{0x28, 0x12}, {0x29, 0x34}, {0x2A, 0x56}},
     {0x28, 0x29, 0x2A}, {}},
    {"PrefedOnGL846Spans8FTo91", 0x600, {}, {},
     [](CAsic& a) { return GL846(a).PREFED(0x10203, false); }, true, {{0x8F, 0x01}, {0x90, 0x02}, {0x91, 0x03}},
     {0x8F, 0x90, 0x91}, {}},
    {"ThreeRegistersDropTheFourthByteOnGL843Ex", 0x500, {}, {},
     [](CAsic& a) { return GL843Ex(a).FEEDL(0x7F012345, false); }, true, {{0x3D, 0x01}, {0x3E, 0x23}, {0x3F, 0x45}},
     {0x3D, 0x3E, 0x3F}, {}},
    {"ValidWordIsThreeRegistersOnGL841", 0x300, {{0x42, 0x12}, {0x43, 0x34}, {0x44, 0x56}, {0x45, 0x78}}, {},
     [](CAsic& a) { return GL841(a).VALIDWORD(false); }, 0x123456, {}, {}, {}},
    {"FourRegistersComeBackAsTheirBitPattern", 0x600, {{0x42, 0xFF}, {0x43, 0xFE}, {0x44, 0xDC}, {0x45, 0xBA}}, {},
     [](CAsic& a) { return static_cast<uint32_t>(GL846(a).VALIDWORD(false)); }, 0xFFFEDCBA, {}, {}, {}},

    // ---- pending list: each register once, in the order of its first marking
    {"PendingOrderIsFirstMarking", 0x400, {}, {},
     [](CAsic& a) {
         // The && chain fixes the order of the calls. They mark 04, 04, 01 and 04 again, and the
         // last marking does not move 04 behind 01. FILTER's 2 << 2 = 0x08 joins the bits of
         // LINEART and BITSET to make 0xC8, sent once with the final value, and the flush leaves
         // the list empty.
         return GL843(a).LINEART(1, false) && GL843(a).FILTER(2, false) && GL843(a).SCAN(1, false) &&
                GL843(a).BITSET(1, false) && a.WriteAllReg();
     },
     true, {{0x04, 0xC8}, {0x01, 0x01}}, {}, {"W83 0000: 04 C8 01 01"}},

    // ---- immediate writes
    {"ImmediateWriteSendsTheFieldsRegisterOnly", 0x300, {{0x29, 0x00}, {0x28, 0x11}}, {},
     [](CAsic& a) { return GL841(a).LAMPPWM(0x1A5, true); }, true, {{0x29, 0xA5}}, {}, {"W83 0000: 29 A5"}},
    {"ImmediateWriteTakesTheRegisterOffTheList", 0x600, {}, {},
     [](CAsic& a) {
         // CISSET leaves 0x80 pending in register 01, and SCAN then sends the whole register,
         // 0x81, so the earlier change travels with it and 01 needs no second write. TGMODE's
         // register 17 is not part of that request and stays pending.
         return GL846(a).CISSET(1, false) && GL846(a).TGMODE(1, false) && GL846(a).SCAN(1, true);
     },
     true, {{0x01, 0x81}, {0x17, 0x40}}, {0x17}, {"W83 0000: 01 81"}},
    {"ImmediateWriteOfThreeRegistersIsOneRequest", 0x400, {}, {},
     [](CAsic& a) { return GL843(a).SCANLEN(0x123456, true); }, true, {{0x95, 0x12}, {0x96, 0x34}, {0x97, 0x56}},
     {}, {"W83 0000: 95 12 96 34 97 56"}},
    {"ImmediateWriteOnGL843Ex", 0x500, {{0x9D, 0xF3}}, {},
     [](CAsic& a) { return GL843Ex(a).STEPTIM(7, true); }, true, {{0x9D, 0xFF}}, {}, {"W83 0000: 9D FF"}},
    {"FailedImmediateWriteKeepsTheValueAndIsNotRetried", 0x400, {{0x9D, 0xF3}}, {},
     [](CAsic& a) { return GL843(a).STEPTIM(1, false) && !GL843(a).STEPTIM(7, true) && a.WriteAllReg(); },
     true, {{0x9D, 0xFF}}, {},
     {"W83 0000: 9D FF !stall"}, {kWriteFails}},

    // ---- re-reads touch exactly the field's registers
    {"GetterWithoutReadStaysOffTheWire", 0x600, {{0x80, 0x30}}, {{0x80, 0x00}},
     [](CAsic& a) { return GL846(a).VRMOVE(false); }, 3, {}, {}, {}},
    {"GetterReadsItsRegister", 0x400, {}, {{0x6B, 0x20}},
     [](CAsic& a) { return GL843(a).GPOM12(true); }, 1, {{0x6B, 0x20}}, {}, {"W83 0000: 6B", "R84 0000 #1: 20"}},
    {"GetterReadsItsRegisterByIndex", 0x600, {}, {{0x6D, 0x40}},
     [](CAsic& a) { return GL846(a).GPIO7(true); }, 1, {{0x6D, 0x40}}, {}, {"R8E 6D22 #2: 40 55"}},
    {"GetterReadsAllItsRegisters", 0x300, {}, {{0x4B, 0x12}, {0x4C, 0x34}, {0x4D, 0x56}},
     [](CAsic& a) { return GL841(a).SCANCNT(true); }, 0x123456, {{0x4B, 0x12}, {0x4C, 0x34}, {0x4D, 0x56}}, {},
     {"W83 0000: 4B", "R84 0000 #1: 12", "W83 0000: 4C", "R84 0000 #1: 34", "W83 0000: 4D", "R84 0000 #1: 56"}},
    {"FailedReadAnswersTheImage", 0x400, {{0x41, 0x08}}, {{0x41, 0x00}},
     [](CAsic& a) { return GL843(a).HOMESNR(true); }, 1, {{0x41, 0x08}}, {},
     {"W83 0000: 41 !stall"}, {{.kind = sim::SimFaultKind::Fail, .command = 0x83}}},
};

class FieldMechanics : public testing::TestWithParam<MechanicsCase> {};

// Setup has to come in this order: connect, overwrite the image, empty the pending list, prepare
// the device, add faults, take the snapshot, clear the transcript. Whatever connecting leaves
// behind would otherwise count as the operation's doing.
TEST_P(FieldMechanics, ImagePendingListAndWire)
{
    const MechanicsCase& c = GetParam();
    // Declared before asic, so it exists when FindFirst searches and is destroyed only after asic
    // is gone.
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev = usb.add(c.release);
    CAsic asic;
    uint16_t vid = 0, pid = 0;
    int serial = 0;
    // An ASSERT, because the remaining steps mean nothing without a connected device.
    ASSERT_TRUE(asic.FindFirst(vid, pid, serial));

    // Points into the live image rather than a copy, so the comparison below sees what the
    // operation wrote.
    uint8_t* image = asic.GetRegBuf();
    std::fill(image, image + MAXREGS, 0);
    for (auto [r, v] : c.image)
        image[r] = v;
    // Leaves only registers marked by the operation itself for the pending check.
    asic.ClearAllLink(false);
    // Changes the device alone. In GetterWithoutReadStaysOffTheWire register 80 is 0x30 in the
    // image and 0x00 here, so the answer 3 can only come from the image.
    dev->withChip([&](sim::SimChip& chip) {
        for (auto [r, v] : c.device)
            chip.pokeRegister(r, v);
    });
    // Added after FindFirst, so that its requests cannot run into a fault meant for the operation.
    for (const sim::SimFault& f : c.faults)
        dev->faults().add(f);
    // Snapshot of the prepared image with the row's changes laid over it; an empty imageAfter
    // therefore demands that no byte changes.
    Bytes expected(image, image + MAXREGS);
    for (auto [r, v] : c.imageAfter)
        expected[r] = v;
    dev->transcript().clear();

    // Has to run before the other three checks, which look at the state it leaves. EXPECT lets one
    // run report every mismatch.
    EXPECT_EQ(c.op(asic), c.result);
    // Compares all MAXREGS bytes, so a stray write to a register the row does not mention fails
    // too.
    EXPECT_EQ(Bytes(image, image + MAXREGS), expected);
    EXPECT_EQ(PendingRegisters(asic), c.pending);
    EXPECT_EQ(dev->transcript().lines(), c.wire);
}

// Row names become test names, so GoogleTest needs them unique and made of letters and digits,
// without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, FieldMechanics, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MechanicsCase>& info) { return std::string(info.param.name); });

}  // namespace
