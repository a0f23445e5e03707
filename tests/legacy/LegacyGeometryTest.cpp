// The image geometry of an area of the older interface, as tables: the free functions, and the
// driver object's GetImgDef and GetSisImgDef with its line bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "LegacyDriverBench.h"
#include "legacy/LegacyGeometry.h"
#include "legacy/LegacyRecords.h"

namespace {

// One resolution serves both axes; fields not set here stay 0.
tagIMGDEF Area(uint32_t flags, uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint16_t dpi, uint16_t type)
{
    tagIMGDEF def{};
    def.dwFlags = flags;
    def.wX = x;
    def.wY = y;
    def.wWidth = width;
    def.wHeight = height;
    def.wXDpi = dpi;
    def.wYDpi = dpi;
    def.wType = type;
    return def;
}

// The first three members are the input, the others the expected image. The resolutions are
// missing because the test compares them with those in def.
struct GeometryCase {
    const char* name;
    tagIMGDEF def;
    int32_t lineBound;
    int32_t bits, x, y, pixels, lines, align, flags, bytesPerLine;
};

TEST(LegacyImgDef, FillsTheImageFromTheArea)
{
    // Lengths convert as length * dpi / 300, rounded down: 2550 at 600 dpi gives 5100 pixels, and
    // 65535 at 65535 dpi gives 14316120. Line bytes are the pixel bits rounded up to whole bytes
    // and then to the alignment, so 100 black and white pixels need 13 bytes, or 16 with align 4.
    // A line bound acts on the pixels first: 1001 becomes 1008 with a bound of 16. In LineTooLong
    // the 1 << 30 pixels at 6 bytes each exceed 32 signed bits, and the line size is expected to
    // be 0.
    const GeometryCase cases[] = {
        {"LetterColour600Align4", Area(kDefAlign4, 300, 150, 2550, 3300, 600, kTypeColor24), 0,
         24, 600, 300, 5100, 6600, 4, 0, 15300},
        {"Bw100PixelsAlign4", Area(kDefAlign4, 0, 0, 100, 30, 300, kTypeBw), 0, 1, 0, 0, 100, 30, 4, 0, 16},
        {"Bw100PixelsUnaligned", Area(0, 0, 0, 100, 30, 300, kTypeBw), 0, 1, 0, 0, 100, 30, 1, 0, 13},
        {"Gray8Align2", Area(kDefAlign2, 0, 0, 101, 1, 300, kTypeGray8), 0, 8, 0, 0, 101, 1, 2, 0, 102},
        {"Align4BeforeAlign2", Area(kDefAlign4 | kDefAlign2, 0, 0, 101, 1, 300, kTypeGray8), 0,
         8, 0, 0, 101, 1, 4, 0, 104},
        {"Gray16", Area(0, 0, 0, 3, 1, 300, kTypeGray16), 0, 16, 0, 0, 3, 1, 1, 0, 6},
        {"Colour48", Area(0, 0, 0, 3, 1, 300, kTypeColor48), 0, 48, 0, 0, 3, 1, 1, 0, 18},
        {"SwapRB", Area(kDefSwapRB, 0, 0, 1, 1, 300, kTypeColor24), 0, 24, 0, 0, 1, 1, 1, kImgSwapRB, 3},
        {"BottomUp", Area(kDefBottomUp, 0, 0, 1, 1, 300, kTypeColor24), 0, 24, 0, 0, 1, 1, 1, kImgBottomUp, 3},
        {"Flag8", Area(kDefImageFlag8, 0, 0, 1, 1, 300, kTypeColor24), 0, 24, 0, 0, 1, 1, 1, kImgRequestBit3, 3},
        {"Invert", Area(kDefInvert, 0, 0, 1, 1, 300, kTypeColor24), 0, 24, 0, 0, 1, 1, 1, kImgInvert, 3},
        {"AllFourFlags", Area(kDefInvert | kDefSwapRB | kDefBottomUp | kDefImageFlag8 | kDefPositive, 0, 0, 1, 1, 300,
                              kTypeColor24),
         0, 24, 0, 0, 1, 1, 1, kImgInvert | kImgSwapRB | kImgBottomUp | kImgRequestBit3, 3},
        {"Type5NoBits", Area(0, 0, 0, 100, 10, 300, 5), 0, 0, 0, 0, 100, 10, 1, 0, 0},
        {"LineBound16", Area(0, 0, 0, 1001, 1, 300, kTypeGray8), 16, 8, 0, 0, 1008, 1, 1, 0, 1008},
        {"LineBoundOnAFullBound", Area(0, 0, 0, 1008, 1, 300, kTypeGray8), 16, 8, 0, 0, 1008, 1, 1, 0, 1008},
        // 65535 x 65535 passes 32 bits.
        {"LargestAreaLargestDpi", Area(0, 65535, 65535, 65535, 65535, 65535, kTypeColor48), 0,
         48, 14316120, 14316120, 14316120, 14316120, 1, 0, 85896720},
        // The rounded line fits the pixel count but not the bytes of a line.
        {"LineTooLong", Area(0, 0, 0, 65535, 1, 65535, kTypeColor48), 1 << 30, 48, 0, 0, 1 << 30, 218, 1, 0, 0},
        {"NoWidth", Area(kDefAlign4, 0, 0, 0, 10, 300, kTypeColor24), 0, 24, 0, 0, 0, 10, 4, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        tagIMG img{};
        // Set before the call so that the last check can tell a field left alone from one reset to
        // 0.
        img.nThreshold = 77;
        legacy_geometry::FillImage(c.def, c.lineBound, img);
        EXPECT_EQ(img.nBits, c.bits);
        EXPECT_EQ(img.nXDpi, c.def.wXDpi);
        EXPECT_EQ(img.nYDpi, c.def.wYDpi);
        EXPECT_EQ(img.nX, c.x);
        EXPECT_EQ(img.nY, c.y);
        EXPECT_EQ(img.nPixels, c.pixels);
        EXPECT_EQ(img.nLines, c.lines);
        EXPECT_EQ(img.nAlign, c.align);
        EXPECT_EQ(img.nFlags, c.flags);
        EXPECT_EQ(img.nBytesPerLine, c.bytesPerLine);
        EXPECT_EQ(img.nThreshold, 77) << "the threshold stays";
    }
}

TEST(LegacyImgDef, LineBoundRounding)
{
    struct Case {
        int64_t pixels;
        int32_t bound;
        int64_t rounded;
    };
    // A bound of zero or less leaves the count as it is, and a multiple of the bound stays
    // unchanged. The last case would round up to 1 << 31, one more than a signed 32-bit number
    // holds, and gives -1 instead.
    for (const Case& c : {Case{1001, 16, 1008}, Case{1001, 0, 1001}, Case{1001, -16, 1001}, Case{0, 16, 0},
                          Case{1, 1, 1}, Case{5, 1 << 30, 1 << 30},
                          Case{(int64_t{1} << 30) + 1, 1 << 30, -1}})
        EXPECT_EQ(legacy_geometry::RoundToLineBound(c.pixels, c.bound), c.rounded) << c.pixels << " / " << c.bound;
}

// Needs no scanner: both methods work from the area and the LineBound setting alone. The exact
// line is 1001 * 3 = 3003 bytes, aligned to 3004; with the bound it is 1008 * 3 = 3024, already a
// multiple of 4.
TEST(LegacyImgDef, SisImgDefRoundsToTheLineBoundSetting)
{
    TestQuenlor q;
    tagIMGDEF def = Area(kDefAlign4, 30, 60, 1001, 20, 300, kTypeColor24);
    tagIMG exact{};
    q.GetImgDef(&def, exact);
    EXPECT_EQ(exact.nPixels, 1001);
    EXPECT_EQ(exact.nBytesPerLine, 3004);

    q.Setting(PropRow::LineBound, {0});
    tagIMG sis{};
    q.GetSisImgDef(&def, sis);
    // Comparing whole records works because both were zeroed first, so fields that neither call
    // fills are equal too.
    EXPECT_EQ(std::memcmp(&sis, &exact, sizeof sis), 0) << "without a bound both are the same";

    // The same object gives a new result straight after the change, so the bound has to be read on
    // each call and not kept from the first.
    q.Setting(PropRow::LineBound, {16});
    q.GetSisImgDef(&def, sis);
    EXPECT_EQ(sis.nPixels, 1008);
    EXPECT_EQ(sis.nBytesPerLine, 3024);
    EXPECT_EQ(sis.nLines, exact.nLines);
    EXPECT_EQ(sis.nX, 30);
    EXPECT_EQ(sis.nY, 60);
}

TEST(LegacyRecords, SourceIndexFromTheFlags)
{
    struct Case {
        uint32_t flags;
        int index, engine;
    };
    // When several source flags are set, positive wins over negative and negative over ADF. Flags
    // that name no source give index 0. Index and engine number part at ADF, where index 3 stands
    // for engine source 4.
    for (const Case& c : {Case{0, 0, 0}, Case{kDefPositive, 1, 1}, Case{kDefNegative, 2, 2}, Case{kDefAdf, 3, 4},
                          Case{kDefPositive | kDefNegative | kDefAdf, 1, 1}, Case{kDefNegative | kDefAdf, 2, 2},
                          Case{kDefInfrared | kDefAlign4, 0, 0}}) {
        EXPECT_EQ(SourceIndexOfFlags(c.flags), c.index) << std::hex << c.flags;
        EXPECT_EQ(EngineSourceOfIndex(SourceIndexOfFlags(c.flags)), c.engine) << std::hex << c.flags;
    }
    // Indexes on either side of the valid range must give -1 and not reach outside a table.
    EXPECT_EQ(EngineSourceOfIndex(4), -1);
    EXPECT_EQ(EngineSourceOfIndex(-1), -1);
}

}  // namespace
