// The register images and their dirty lists: list order, the wire form sent to the device,
// big-endian values over several registers, and addresses outside the images.
#include "DeathTestStyle.h"
#include "PendingRegisters.h"
#include "registers/Register.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// With afe true this gives the front end's list, with false the controller's, in the order the
// registers would be sent.
Bytes Listed(const CRegister& regs, bool afe) { return PendingRegisters(regs, afe); }

// Returns exactly the bytes GetAddrData reports. It takes len by reference: the capacity going in,
// the number of bytes written coming out.
Bytes WireForm(const CRegister& regs, bool afe, uint32_t len)
{
    Bytes buf(len + 8, 0xEE);  // room past len shows a write beyond the limit
    regs.GetAddrData(buf.data(), len, afe);
    // len now holds the reported length, so this covers the unused part of the allowed space as
    // well as the eight extra bytes behind it.
    for (size_t i = len; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " written beyond the reported length";
    buf.resize(len);
    return buf;
}

// ---------------------------------------------------------------------------------------------
// List order, for both lists.

enum class Op { Mark, Unmark, ClearAll };
// For ClearAll the register is not used; the table gives 0 there.
struct Step {
    Op op;
    uint8_t r;
};
struct OrderCase {
    const char* name;
    std::vector<Step> steps;
    Bytes expected;
};

// Each case runs on both lists, so addresses must stay within the smaller front-end image, 0 to
// 47. In UnmarkedThenMarkedGoesToTail the list goes from 10, 05, 20 to 10, 20 on unmarking and
// ends as 10, 20, 05. The cases that unmark a head, a tail or an only entry then mark again show
// that the ends of the list are still right afterwards.
const OrderCase kOrderCases[] = {
    {"MarkingAgainKeepsFirstPlace",
     {{Op::Mark, 0x10}, {Op::Mark, 0x05}, {Op::Mark, 0x10}, {Op::Mark, 0x20}},
     {0x10, 0x05, 0x20}},
    {"UnmarkedThenMarkedGoesToTail",
     {{Op::Mark, 0x10}, {Op::Mark, 0x05}, {Op::Mark, 0x20}, {Op::Unmark, 0x05}, {Op::Mark, 0x05}},
     {0x10, 0x20, 0x05}},
    {"UnmarkHead",
     {{Op::Mark, 1}, {Op::Mark, 2}, {Op::Mark, 3}, {Op::Unmark, 1}, {Op::Mark, 4}},
     {2, 3, 4}},
    {"UnmarkTail",
     {{Op::Mark, 1}, {Op::Mark, 2}, {Op::Mark, 3}, {Op::Unmark, 3}, {Op::Mark, 4}},
     {1, 2, 4}},
    {"UnmarkOnlyEntryEmptiesList", {{Op::Mark, 9}, {Op::Unmark, 9}}, {}},
    {"ListWorksAfterBeingEmptiedByUnmark",
     {{Op::Mark, 9}, {Op::Unmark, 9}, {Op::Mark, 7}, {Op::Mark, 9}, {Op::Mark, 7}},
     {7, 9}},
    {"UnmarkUnlistedChangesNothing",
     {{Op::Mark, 1}, {Op::Mark, 2}, {Op::Unmark, 5}, {Op::Unmark, 5}, {Op::Mark, 3}},
     {1, 2, 3}},
    {"UnmarkTwiceIsHarmless",
     {{Op::Mark, 1}, {Op::Mark, 2}, {Op::Mark, 3}, {Op::Unmark, 2}, {Op::Unmark, 2}, {Op::Mark, 2}},
     {1, 3, 2}},
    {"ClearAllThenMark",
     {{Op::Mark, 1}, {Op::Mark, 2}, {Op::ClearAll, 0}, {Op::Mark, 2}, {Op::Mark, 1}, {Op::Mark, 2}},
     {2, 1}},
    {"AddressZeroIsARegister", {{Op::Mark, 0}, {Op::Mark, 1}, {Op::Mark, 0}}, {0, 1}},
    {"LastAddressOfTheFrontEnd", {{Op::Mark, 47}, {Op::Mark, 0}, {Op::Unmark, 47}, {Op::Mark, 47}},
     {0, 47}},
};

class ListOrder : public testing::TestWithParam<bool> {};

TEST_P(ListOrder, FollowsFirstMarkingSinceLastUnmark)
{
    const bool afe = GetParam();
    for (const OrderCase& c : kOrderCases) {
        // A new object for each case, so that no marks carry over from the one before.
        CRegister regs;
        for (const Step& s : c.steps) {
            switch (s.op) {
            case Op::Mark: regs.SetLink(s.r, afe); break;
            case Op::Unmark: regs.ClearLink(s.r, afe); break;
            case Op::ClearAll: regs.ClearAllLink(afe); break;
            }
        }
        EXPECT_EQ(Listed(regs, afe), c.expected) << c.name;
        // Catches a call that ignores or swaps the afe flag, which the check of the chosen list
        // alone could miss.
        EXPECT_TRUE(Listed(regs, !afe).empty()) << c.name << ": the other list was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(BothImages, ListOrder, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Becomes part of the test's name, where googletest accepts only
                             // letters, digits and underscores.
                             return std::string(info.param ? "FrontEnd" : "Controller");
                         });

TEST(RegisterList, ControllerListHoldsEveryAddressInMarkingOrder)
{
    CRegister regs;
    // Marks downwards so that the expected order differs from address order; a list rebuilt by
    // scanning the image upwards would fail.
    for (int r = MAXREGS - 1; r >= 0; --r)
        regs.SetLink(static_cast<uint8_t>(r), false);
    const Bytes listed = Listed(regs, false);
    ASSERT_EQ(listed.size(), static_cast<size_t>(MAXREGS));
    for (int i = 0; i < MAXREGS; ++i)
        EXPECT_EQ(listed[i], MAXREGS - 1 - i);
}

TEST(RegisterList, SetLinksMarksInRisingOrderAndStopsAtTheImageEnd)
{
    CRegister regs;
    regs.SetLink(0xFE, false);
    // Five registers from 0xFC would run to 0x100, but the image ends at 0xFE. 0xFC and 0xFD are
    // appended, 0xFE keeps the earlier place it already has, and the rest are dropped. The two
    // calls after this one, with counts of 0 and -3, mark nothing.
    regs.SetLinks(0xFC, 5, false);
    regs.SetLinks(0x10, 0, false);
    regs.SetLinks(0x20, -3, false);
    EXPECT_EQ(Listed(regs, false), (Bytes{0xFE, 0xFC, 0xFD}));

    regs.SetLinks(45, 10, true);
    EXPECT_EQ(Listed(regs, true), (Bytes{45, 46, 47}));
}

TEST(RegisterList, OutOfRangeAddressesAreIgnored)
{
    CRegister regs;
    regs.SetLink(0x01, false);
    regs.SetLink(0x02, true);
    // Unmarking 0xFF on the controller is ignored, whereas marking it stops the program, as the
    // death test at the end shows. On the front end both calls ignore an address outside the
    // image.
    regs.ClearLink(0xFF, false);
    // r is an int because a uint8_t could never exceed 0xFF and the loop would not end.
    for (int r = MAXAFEREGS; r <= 0xFF; ++r) {
        regs.SetLink(static_cast<uint8_t>(r), true);  // never asserts
        regs.ClearLink(static_cast<uint8_t>(r), true);
    }
    EXPECT_EQ(Listed(regs, false), Bytes{0x01});
    EXPECT_EQ(Listed(regs, true), Bytes{0x02});
}

// ---------------------------------------------------------------------------------------------
// Wire form

TEST(RegisterWire, ControllerPairsInListOrder)
{
    CRegister regs;
    regs.GetRegBuf()[0x30] = 0xAA;
    regs.GetRegBuf()[0x08] = 0xBB;
    regs.SetLink(0x30, false);
    regs.SetLink(0x08, false);
    // Two bytes per register, address then value, with 0x30 ahead of 0x08 because it was marked
    // first. 510 bytes is room for all 255 controller registers.
    EXPECT_EQ(WireForm(regs, false, 510), (Bytes{0x30, 0xAA, 0x08, 0xBB}));
}

TEST(RegisterWire, FrontEndRegisterIsSixBytes)
{
    CRegister regs;
    regs.GetAfeBuf()[0x07] = 0x01A4;
    regs.GetAfeBuf()[0x2F] = 0xFF00;
    regs.SetLink(0x07, true);
    regs.SetLink(0x2F, true);
    // Front-end values are 16 bits wide and go out high byte first: 0x01A4 at 0x07 gives 51 07 3A
    // 01 3B A4. 288 bytes is room for all 48 registers at six bytes each.
    EXPECT_EQ(WireForm(regs, true, 288),
              (Bytes{0x51, 0x07, 0x3A, 0x01, 0x3B, 0xA4, 0x51, 0x2F, 0x3A, 0xFF, 0x3B, 0x00}));
}

TEST(RegisterWire, ValuesAreTakenAtSendTime)
{
    CRegister regs;
    regs.SetLink(0x44, false);
    regs.GetRegBuf()[0x44] = 0x5A;  // changed after marking: the send carries the new value
    EXPECT_EQ(WireForm(regs, false, 510), (Bytes{0x44, 0x5A}));
}

struct ShortBufferCase {
    bool afe;
    uint32_t len;
    uint32_t written;
};

TEST(RegisterWire, ShortBufferTakesWholeEntriesAndKeepsTheList)
{
    // Three registers are marked, so at most 6 bytes are due for the controller and 18 for the
    // front end. A capacity in between is rounded down to whole entries: 5 bytes take two
    // controller pairs, 4 bytes, and 17 bytes take two front-end entries, 12 bytes.
    const ShortBufferCase cases[] = {
        {false, 0, 0}, {false, 1, 0},  {false, 2, 2},  {false, 5, 4},   {false, 6, 6},
        {false, 510, 6}, {true, 0, 0}, {true, 5, 0},   {true, 6, 6},    {true, 17, 12},
        {true, 18, 18},  {true, 288, 18},
    };
    for (const ShortBufferCase& c : cases) {
        CRegister regs;
        for (uint8_t r : {0x21, 0x03, 0x12})
            regs.SetLink(r, c.afe);
        const Bytes wire = WireForm(regs, c.afe, c.len);
        EXPECT_EQ(wire.size(), c.written) << "afe " << c.afe << " len " << c.len;
        // Writing the wire form leaves all marks in place, even those of entries that were sent; a
        // caller that wants them gone has to clear them itself.
        EXPECT_EQ(Listed(regs, c.afe), (Bytes{0x21, 0x03, 0x12})) << "afe " << c.afe << " len " << c.len;
    }
}

TEST(RegisterWire, EmptyListWritesNothing)
{
    CRegister regs;
    for (bool afe : {false, true}) {
        uint8_t buf[8] = {};
        uint32_t len = sizeof buf;
        regs.GetAddrData(buf, len, afe);
        // The capacity of 8 must be overwritten with 0, or a caller would take the untouched
        // buffer for data to send.
        EXPECT_EQ(len, 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Values over several registers

struct SpreadCase {
    uint8_t first;
    uint32_t value;
    int count;
    // May be longer than count; the extra bytes show that the register after the run was left
    // alone.
    Bytes stored;      // registers first, first + 1, ... afterwards
    uint32_t readBack;  // GetRegs(first, count)
};

TEST(RegisterValues, SetRegsStoresBigEndianAndMarksInRisingOrder)
{
    // The lowest count bytes of the value are stored, the most significant of them first:
    // 0xFFFF0102 with count 2 puts 01 at 0x60 and 02 at 0x61, and the upper half is dropped. The
    // last case ends exactly on the final register, 0xFE.
    const SpreadCase cases[] = {
        {0x38, 0x1234, 2, {0x12, 0x34}, 0x1234},
        {0x38, 0x1234, 1, {0x34, 0x00}, 0x34},  // count 1 stores the low byte only
        {0x40, 0xABCDEF, 3, {0xAB, 0xCD, 0xEF}, 0xABCDEF},
        {0x50, 0x12345678, 4, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
        {0x60, 0xFFFF0102, 2, {0x01, 0x02, 0x00}, 0x0102},
        {0xFD, 0x123456, 2, {0x34, 0x56}, 0x3456},
    };
    for (const SpreadCase& c : cases) {
        CRegister regs;
        // Marked beforehand to show that SetRegs appends to the list instead of starting a new
        // one.
        regs.SetLink(0x01, false);
        regs.SetRegs(c.first, c.value, c.count);
        for (size_t i = 0; i < c.stored.size(); ++i)
            EXPECT_EQ(regs.GetRegBuf()[c.first + i], c.stored[i]) << "register " << c.first + i;
        EXPECT_EQ(regs.GetRegs(c.first, c.count), c.readBack);
        EXPECT_EQ(CRegister::Big2LittleEndian(regs.GetRegBuf() + c.first, c.count), c.readBack);

        Bytes listed{0x01};
        for (int i = 0; i < c.count; ++i)
            listed.push_back(static_cast<uint8_t>(c.first + i));
        EXPECT_EQ(Listed(regs, false), listed);
    }
}

TEST(RegisterValues, CountZeroOrLessDoesNothing)
{
    CRegister regs;
    // A value other than zero, so that a stray write of 0 would be noticed as well as one of 0xFF.
    regs.GetRegBuf()[0x10] = 0x77;
    regs.SetRegs(0x10, 0xFFFFFFFF, 0);
    regs.SetRegs(0x10, 0xFFFFFFFF, -1);
    EXPECT_EQ(regs.GetRegBuf()[0x10], 0x77);
    EXPECT_TRUE(Listed(regs, false).empty());
    EXPECT_EQ(regs.GetRegs(0x10, 0), 0u);
    EXPECT_EQ(CRegister::Big2LittleEndian(regs.GetRegBuf() + 0x10, 0), 0u);
}

TEST(RegisterValues, RunsPastTheLastRegisterStopAtTheImageEnd)
{
    CRegister regs;
    // The bytes keep the places they would have in a full run: A1 goes to 0xFE and B2, meant for
    // 0xFF, is lost. Reading back therefore gives 0xA100, not 0xA1.
    regs.SetRegs(0xFE, 0xA1B2, 2);
    EXPECT_EQ(regs.GetRegBuf()[0xFE], 0xA1);
    EXPECT_EQ(Listed(regs, false), Bytes{0xFE});
    EXPECT_EQ(regs.GetRegs(0xFE, 2), 0xA100u);  // the missing register reads 0
    // A run that lies wholly outside reads 0 and does not stop the program, unlike marking 0xFF.
    EXPECT_EQ(regs.GetRegs(0xFF, 4), 0u);
}

TEST(RegisterValues, ChangesThroughTheImagePointerAreNotListed)
{
    CRegister regs;
    regs.GetRegBuf()[0x70] = 0x12;
    regs.GetRegBuf()[0x71] = 0x34;
    // Writing through the pointer changes the value but leaves the register unmarked, so it is not
    // sent until SetLink is called for it.
    EXPECT_EQ(regs.GetRegs(0x70, 2), 0x1234u);
    EXPECT_TRUE(Listed(regs, false).empty());
}

// ---------------------------------------------------------------------------------------------
// Objects

TEST(RegisterObject, StartsZeroedWithEmptyLists)
{
    CRegister regs;
    for (int r = 0; r < MAXREGS; ++r)
        ASSERT_EQ(regs.GetRegBuf()[r], 0) << r;
    for (int r = 0; r < MAXAFEREGS; ++r)
        ASSERT_EQ(regs.GetAfeBuf()[r], 0) << r;
    EXPECT_TRUE(Listed(regs, false).empty());
    EXPECT_TRUE(Listed(regs, true).empty());
}

TEST(RegisterObject, SecondObjectIsIndependent)
{
    CRegister first;
    first.SetRegs(0x20, 0xBEEF, 2);
    first.GetAfeBuf()[3] = 0x0102;
    first.SetLink(3, true);

    // Created after first was filled, so storage shared between objects would show up here as
    // values or marks that are not zero.
    CRegister second;
    EXPECT_NE(second.GetRegBuf(), first.GetRegBuf());
    EXPECT_EQ(second.GetRegs(0x20, 2), 0u);
    EXPECT_EQ(second.GetAfeBuf()[3], 0);
    EXPECT_TRUE(Listed(second, false).empty());
    EXPECT_TRUE(Listed(second, true).empty());

    second.SetLink(0x40, false);
    // With a shared list this would also empty first's front-end list, which the last check
    // expects to hold 3 still.
    second.ClearAllLink(true);
    EXPECT_EQ(Listed(first, false), (Bytes{0x20, 0x21}));
    EXPECT_EQ(Listed(first, true), Bytes{3});
}

// ---------------------------------------------------------------------------------------------
// Programming errors stop the program, in every build.

TEST(RegisterDeathTest, ProgrammingErrorsStopTheProgram)
{
    // Must come before the first EXPECT_DEATH, which uses the style in force when it runs.
    UseDeathTestStyle();
    CRegister regs;
    const uint8_t bytes[8] = {};
    // Each statement runs in a child process, so regs is unchanged here afterwards. The second
    // argument is matched against the child's error output, so rewording a checked condition in
    // the register code means changing it here too.
    EXPECT_DEATH(regs.SetLink(0xFF, false), "r < MAXREGS");
    EXPECT_DEATH(regs.SetRegs(0x10, 0, 5), "count <= 4");
    EXPECT_DEATH(regs.GetRegs(0x10, 5), "count <= 4");
    // The array has eight bytes, so reading five of them would stay inside it; the program stops
    // because of the count check alone.
    EXPECT_DEATH(CRegister::Big2LittleEndian(bytes, 5), "count <= 4");
}

}  // namespace
