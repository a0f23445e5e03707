// The settings property table (places of the keys in the value array, lookup by name, accessors)
// and the scan state a fresh registry starts with.
#include "settings/Registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace {

// Gives the tests the loader's write access to the value array.
class TestRegistry : public CRegistry {
public:
    using CRegistry::m_pAfe;
    using CRegistry::m_pReg;
    using CRegistry::WritablePropertyValues;
};

// The enumerator's number is the index into m_prop, so PropRow and the table must keep the same
// order. A row added to only one of them would make every later lookup here return a neighbour's
// row.
const tagPROP& Row(PropRow row)
{
    return CRegistry::m_prop[static_cast<int>(row)];
}

// ---------------------------------------------------------------------------------------------
// The table

TEST(PropertyTable, PlacesOfSelectedKeys)
{
    struct Expected {
        PropRow row;
        const char* key;
        int count;
        // Where the key's values begin in the value array. A row takes 2 * count elements, not
        // count: AdfCaps starts at 380 with 13 values, so SheetfedCaps starts at 380 + 26 = 406.
        int offset;
    };
    const Expected cases[] = {
        {PropRow::HwDpi, "HwDpi", 1, 0},  // first
        {PropRow::MotorDpi, "MotorDpi", 2, 2},
        {PropRow::PixelGain, "PixelGain", 3, 94},
        {PropRow::AdfCaps, "AdfCaps", 13, 380},  // the largest key
        {PropRow::SheetfedCaps, "SheetfedCaps", 9, 406},
        {PropRow::Sheetfedorigin, "Sheetfedorigin", 1, 732},
        {PropRow::DetectLongPressButton, "DetectLongPressButton", 12, 764},
        {PropRow::ShadingPositionTestLine, "ShadingPositionTestLine", 1, 798},  // last
    };
    for (const Expected& e : cases) {
        const tagPROP& row = Row(e.row);
        EXPECT_STREQ(row.key, e.key);
        EXPECT_EQ(row.count, e.count) << e.key;
        EXPECT_EQ(row.offset, e.offset) << e.key;
    }
    // These totals close the table: 175 rows put the last index at 174, and the last row's offset
    // 798 plus 2 * 1 elements gives the array size of 800. Adding, removing or resizing a key
    // shifts the offsets after it, so these numbers and the cases above must change together.
    EXPECT_EQ(CRegistry::m_prop.size(), 175u);
    EXPECT_EQ(CRegistry::m_PropSize, 800);
    EXPECT_EQ(static_cast<int>(PropRow::ShadingPositionTestLine), 174);
}

// The address of the row is compared, not its text, so a lookup that stops at an earlier row with
// an equal key fails here.
TEST(PropertyTable, KeysDifferEvenIgnoringCase)
{
    // Otherwise the later of two such keys could never be set from the settings.
    for (const tagPROP& row : CRegistry::m_prop)
        EXPECT_EQ(CRegistry::FindProperty(row.key), &row) << row.key;
}

// ---------------------------------------------------------------------------------------------
// Lookup by name

TEST(PropertyTable, FindPropertyIgnoresAsciiCaseOnly)
{
    struct Case {
        std::string_view key;
        const char* found;  // null: no row
    };
    // The key is a string_view, so its length counts: the six-character case with a NUL at the end
    // must not match as a C string would. 0xD7 is "W" with the top bit set, which a comparison of
    // only seven bits would accept. That literal is split because the D after the escape would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {"HwDpi", "HwDpi"},
        {"hwdpi", "HwDpi"},
        {"HWDPI", "HwDpi"},
        {"adfcaps", "AdfCaps"},
        {"SHEETFEDORIGIN", "Sheetfedorigin"},
        {"shadingpositiontestline", "ShadingPositionTestLine"},
        {"", nullptr},
        {"HwDp", nullptr},           // a prefix
        {"HwDpiX", nullptr},         // longer
        {"Hw Dpi", nullptr},
        {std::string_view("HwDpi\0", 6), nullptr},
        {"HwDp\xC4\xB1", nullptr},   // a non-ASCII letter is no "i"
        {"H\xD7" "Dpi", nullptr},
        {"0", nullptr},
        {"#INCLUDE", nullptr},
    };
    for (const Case& c : cases) {
        const tagPROP* row = CRegistry::FindProperty(c.key);
        if (c.found == nullptr) {
            EXPECT_EQ(row, nullptr) << c.key;
        } else {
            // Has to be an ASSERT: the next line dereferences the row, so a failed lookup must end
            // the test first.
            ASSERT_NE(row, nullptr) << c.key;
            EXPECT_STREQ(row->key, c.found);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Accessors

TEST(PropertyAccessors, ReadZeroAfterConstruction)
{
    CRegistry reg;
    for (const tagPROP& row : CRegistry::m_prop) {
        // Runs to 2 * count because the second half of a row's space must start at zero too.
        for (int i = 0; i < 2 * row.count; ++i)
            ASSERT_EQ(reg.PropertyValues(row)[i], 0) << row.key << "[" << i << "]";
    }
// The table file is included as a list of QUENLOR_PROPERTY lines. The kind given in each line is
// pasted onto the check's name: "value" compares one number, "pointer" walks an array, and "none"
// expands to nothing, as such a key has no accessor to call. A new kind needs a check of its own
// here and in EachReadsItsOwnValues, or the tests no longer compile.
#define QUENLOR_PROP_CHECK_none(name, count)
#define QUENLOR_PROP_CHECK_value(name, count) EXPECT_EQ(reg.name(), 0) << #name;
#define QUENLOR_PROP_CHECK_pointer(name, count)        \
    for (int i = 0; i < 2 * (count); ++i)              \
        EXPECT_EQ(reg.name()[i], 0) << #name "[" << i << "]";
#define QUENLOR_PROPERTY(name, count, kind) QUENLOR_PROP_CHECK_##kind(name, count)
#include "settings/PropertyTable.def"
#undef QUENLOR_PROPERTY
#undef QUENLOR_PROP_CHECK_none
#undef QUENLOR_PROP_CHECK_value
#undef QUENLOR_PROP_CHECK_pointer
}

// Each row's values get a pattern of their own; each accessor must read exactly its row.
int Pattern(int row, int i)
{
    // Adding 1 to the row keeps row 0 from looking like untouched zeros: its first value is 100.
    // Rows stay distinct as long as a key has at most 100 values; the largest has 13, so row 1
    // runs no further than 212.
    return (row + 1) * 100 + i;
}

TEST(PropertyAccessors, EachReadsItsOwnValues)
{
    TestRegistry reg;
    // All rows are filled before any is read, so rows that overlap overwrite each other's pattern
    // and show up below.
    for (int r = 0; r < static_cast<int>(CRegistry::m_prop.size()); ++r) {
        const tagPROP& row = CRegistry::m_prop[r];
        for (int i = 0; i < row.count; ++i)
            reg.WritablePropertyValues(row)[i] = Pattern(r, i);
    }
#define QUENLOR_PROP_CHECK_none(name, count)
#define QUENLOR_PROP_CHECK_value(name, count) \
    EXPECT_EQ(reg.name(), Pattern(static_cast<int>(PropRow::name), 0)) << #name;
// Past count the array must still read 0, since only the first half of each row was filled. A
// pattern there would mean that a neighbouring row reaches into this one's space.
#define QUENLOR_PROP_CHECK_pointer(name, count)                                              \
    for (int i = 0; i < (count); ++i)                                                        \
        EXPECT_EQ(reg.name()[i], Pattern(static_cast<int>(PropRow::name), i)) << #name "[" << i << "]"; \
    for (int i = (count); i < 2 * (count); ++i)                                              \
        EXPECT_EQ(reg.name()[i], 0) << #name "[" << i << "]";
#define QUENLOR_PROPERTY(name, count, kind) QUENLOR_PROP_CHECK_##kind(name, count)
#include "settings/PropertyTable.def"
#undef QUENLOR_PROPERTY
}

TEST(PropertyAccessors, SecondObjectHasItsOwnZeroedValues)
{
    TestRegistry first;
    first.WritablePropertyValues(Row(PropRow::LineSpace))[0] = 12;
    // Index 12 is the last of the 13 AdfCaps values, so the far end of the row is covered as well.
    first.WritablePropertyValues(Row(PropRow::AdfCaps))[12] = 7;

    TestRegistry second;
    EXPECT_EQ(second.LineSpace(), 0);
    EXPECT_EQ(second.AdfCaps()[12], 0);
    EXPECT_NE(second.AdfCaps(), first.AdfCaps());

    // Writing in the other direction shows that the first object does not see the second one's
    // changes either.
    second.WritablePropertyValues(Row(PropRow::LineSpace))[0] = 3;
    EXPECT_EQ(first.LineSpace(), 12);
    EXPECT_EQ(first.AdfCaps()[12], 7);
}

// ---------------------------------------------------------------------------------------------
// Scan state

// Every field of an image record, the legacy block included, one by one.
auto ImageFields(const tagIMG& img)
{
    const tagIMG::Legacy& l = img.legacy;
    // The tuple holds references into img, so it may be used only while the record lives.
    // Comparing members one by one leaves out any padding bytes, which memcmp would include. A
    // field added to tagIMG must be added here too, or no test looks at it.
    return std::tie(img.nBits, img.nXDpi, img.nYDpi, img.nX, img.nY, img.nBytesPerLine, img.nPixels,
                    img.nLines, img.nAlign, img.nFlags, img.nThreshold, l.nReserved[0], l.nReserved[1],
                    l.nReserved[2], l.nReserved[3], l.nSensorDpi, l.nMotorDpi, l.nReserved2, l.dPageWidth,
                    l.dPageLength, l.nReserved3[0], l.nReserved3[1]);
}

void ExpectZeroImage(const tagIMG& img, const char* name)
{
    const tagIMG blank{};
    EXPECT_EQ(ImageFields(img), ImageFields(blank)) << name;
}

TEST(ScanState, StartsFrontSideWithEverythingElseClear)
{
    CRegistry reg;
    // The side is the exception: it starts at 2, while the members listed below start at 0 or
    // false.
    EXPECT_EQ(reg.m_nSide, 2);
    const int ints[] = {reg.m_nSource,     reg.m_nSettingDpi,       reg.m_nScanSource, reg.m_nSavedBits,
                        reg.m_nDuplexGap,  reg.m_nLampTick,         reg.m_nOutPixels,  reg.m_nOutBytes,
                        reg.m_nOutOffset,  reg.m_nPadPixels,        reg.m_bOutCut,     reg.m_byMultiExposure};
    for (int v : ints)
        EXPECT_EQ(v, 0);
    const bool flags[] = {reg.m_bAdfFeed,     reg.m_bInfrared,     reg.m_bReflective,    reg.m_bRearSide,
                          reg.m_bReadRear,    reg.m_bColorToGray,  reg.m_bHostCorrect,   reg.m_bTrueGray,
                          reg.m_bBusPower,    reg.m_bMultiSampling, reg.m_bMultiSamplingReq};
    for (bool f : flags)
        EXPECT_FALSE(f);
    ExpectZeroImage(reg.m_imgOut, "m_imgOut");
    ExpectZeroImage(reg.m_imgScan, "m_imgScan");
    ExpectZeroImage(reg.m_imgUser, "m_imgUser");
    // ASSERT ends the test at the first wrong entry instead of reporting each element of a large
    // table.
    for (const auto& lut : reg.m_byHostLut)
        for (uint8_t v : lut)
            ASSERT_EQ(v, 0);
    for (uint16_t v : reg.m_wHostShading)
        ASSERT_EQ(v, 0);
}

// A layer above holds the registry as a virtual base, as the front-end objects do.
class LayerAbove : public virtual CRegistry {};
// CRegistry is reached directly and through LayerAbove, and virtual inheritance makes both paths
// lead to one object. Without it the members would be ambiguous, or there would be two sets of
// them.
class FrontEnd : public virtual CRegister, public virtual CRegistry, public LayerAbove {
public:
    using CRegistry::m_pAfe;
    using CRegistry::m_pReg;
};

TEST(ScanState, ImagePointersReachTheOneRegisterImage)
{
    FrontEnd front;
    EXPECT_EQ(front.m_pReg, front.GetRegBuf());
    EXPECT_EQ(front.m_pAfe, front.GetAfeBuf());
    // A write through SetRegs must be visible through m_pReg, which shows that the pointer reaches
    // the live image and not a copy.
    front.SetRegs(0x10, 0xAB, 1);
    EXPECT_EQ(front.m_pReg[0x10], 0xAB);

    TestRegistry plain;
    EXPECT_EQ(plain.m_pReg, plain.GetRegBuf());
    EXPECT_EQ(plain.m_pAfe, plain.GetAfeBuf());
}

TEST(ScanState, BytesPerLine)
{
    struct Case {
        int32_t pixels, bits, alignment, expected;
    };
    // Bits are rounded up to whole bytes, then bytes up to a multiple of the alignment: 101 pixels
    // of 24 bits are 303 bytes, which becomes 304 at alignment 4. Alignment 3 turns 10 into 12, so
    // rounding by a power-of-two mask would not do. Pixel counts or depths that give no line
    // return 0, as does a result beyond 32 bits; the last case still fits, as INT32_MAX / 8 pixels
    // of 8 bits take as many bytes.
    const Case cases[] = {
        {100, 1, 4, 16},  // 13 bytes, aligned to 4
        {101, 1, 1, 13},  {8, 1, 1, 1},     {9, 1, 2, 2},      {100, 8, 1, 100},
        {100, 24, 4, 300}, {101, 24, 4, 304}, {100, 48, 8, 600}, {10, 8, 3, 12},
        {100, 8, 0, 100},  // no alignment counts as 1
        {100, 8, -4, 100}, {0, 8, 1, 0},    {-5, 8, 1, 0},     {100, 0, 1, 0},
        {INT32_MAX, 48, 1, 0},  // does not fit
        {INT32_MAX / 8, 8, 1, INT32_MAX / 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageBytesPerLine(c.pixels, c.bits, c.alignment), c.expected)
            << c.pixels << " x " << c.bits << " bits, alignment " << c.alignment;
}

}  // namespace
