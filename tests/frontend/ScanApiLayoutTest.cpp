// The image layout of a scan request: lengths to pixels in every unit, bytes per line for every
// mode and alignment, and the requests refused without (or with part of) the layout written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "frontend/ScanApiEntries.h"
#include "frontend/ScanApiLayout.h"

namespace {

// Filler put into each output field before a call. No expected value in the table equals it, so a
// field that still holds it afterwards was not written.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Mode values as a request carries them in dwMode; 3, the next one up, serves as the bad mode in
// the table.
enum : uint32_t { kLineArt = 0, kGray = 1, kColor = 2 };

// The table fills this by position, so the order of the fields must stay. align is a power-of-two
// exponent: 3 rounds a line up to 8 bytes, so 10 colour pixels take 32 bytes instead of 30. An
// exponent of 32 wraps round to 0, which leaves 901 bytes at 901.
struct Window {
    uint32_t unit;
    uint32_t xDpi, yDpi;
    double left, top, width, height;
    uint32_t mode;
    uint16_t bits;
    uint8_t align;
};

struct Layout {
    uint32_t pixels, bytes, lines, left, top;
};

struct Case {
    std::string name;
    Window in;
    int result;
    Layout out;  // kUntouched where nothing is written
};

// Value-initialisation zeroes whatever is not set here. The nonzero reserved byte lets the entry
// test tell a cleared byte from one that was left alone.
tagSCANAPI_SCAN_PROPERTY Property(const Window& w)
{
    tagSCANAPI_SCAN_PROPERTY p{};
    p.dwSource = kApiReflective;
    p.dwMode = w.mode;
    p.wBitsPerChannel = w.bits;
    p.dwXDpi = w.xDpi;
    p.dwYDpi = w.yDpi;
    p.dLeft = w.left;
    p.dTop = w.top;
    p.dWidth = w.width;
    p.dHeight = w.height;
    p.dwUnit = w.unit;
    p.byAlign = w.align;
    p.byReserved = 0x5A;
    return p;
}

tagSCANAPI_IMAGE_INFO Untouched()
{
    return {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
}

constexpr Layout kNothing = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
// Its low 32 bits are all zero: narrowed to 32 bits before the range check, it would pass for a
// width of 0.
constexpr double k2Pow33 = 8589934592.0;
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

const Case kCases[] = {
    // Units, and which resolution each length takes.
    {"inch colour 8", {kUnitInch, 300, 300, 0, 0, 1, 1, kColor, 8, 0}, kResultOk, {300, 900, 300, 0, 0}},
    {"already aligned", {kUnitInch, 300, 300, 0, 0, 1, 1, kColor, 8, 2}, kResultOk, {300, 900, 300, 0, 0}},
    {"colour 16", {kUnitInch, 300, 300, 0, 0, 1, 1, kColor, 16, 0}, kResultOk, {300, 1800, 300, 0, 0}},
    {"gray 16", {kUnitInch, 100, 100, 0, 0, 1, 1, kGray, 16, 0}, kResultOk, {100, 200, 100, 0, 0}},
    {"line art 10 pixels", {kUnitPixel, 300, 300, 0, 0, 10, 4, kLineArt, 1, 0}, kResultOk, {10, 2, 4, 0, 0}},
    {"cm", {kUnitCm, 100, 100, 0, 0, 2.54, 2.54, kGray, 8, 0}, kResultOk, {100, 100, 100, 0, 0}},
    {"1/300 inch", {kUnit300, 150, 150, 150, 300, 600, 30, kGray, 8, 0}, kResultOk, {300, 300, 15, 75, 150}},
    {"x and y resolutions apart", {kUnitInch, 300, 600, 1, 1, 2, 0.5, kGray, 8, 0}, kResultOk,
     {600, 600, 300, 300, 600}},
    {"half a pixel rounds up", {kUnitPixel, 1, 1, 2.4, 2.5, 2.5, 2.49, kGray, 8, 0}, kResultOk, {3, 3, 2, 2, 3}},
    {"largest window", {kUnitPixel, 1, 1, 0, 0, 4294967295.0, 1, kLineArt, 1, 0}, kResultOk,
     {kMax, 536870912, 1, 0, 0}},

    // Alignment.
    {"align 3", {kUnitPixel, 1, 1, 0, 0, 10, 1, kColor, 8, 3}, kResultOk, {10, 32, 1, 0, 0}},
    {"align 32 is 1", {kUnitPixel, 1, 1, 0, 0, 901, 1, kGray, 8, 32}, kResultOk, {901, 901, 1, 0, 0}},
    {"align 31", {kUnitPixel, 1, 1, 0, 0, 900, 1, kGray, 8, 31}, kResultOk, {900, 0x80000000u, 1, 0, 0}},

    // Refused: nothing written.
    {"unit 4", {4, 300, 300, 0, 0, 1, 1, kColor, 8, 0}, kResultBadArgument, kNothing},
    {"NaN width", {kUnitInch, 300, 300, 0, 0, kNaN, 1, kColor, 8, 0}, kResultBadArgument, kNothing},
    {"infinite top", {kUnitInch, 300, 300, 0, kInf, 1, 1, kColor, 8, 0}, kResultBadArgument, kNothing},
    {"negative height", {kUnitInch, 300, 300, 0, 0, 1, -1, kColor, 8, 0}, kResultBadArgument, kNothing},
    {"negative left within half a pixel", {kUnitPixel, 1, 1, -0.25, 0, 1, 1, kColor, 8, 0}, kResultBadArgument,
     kNothing},
    {"2^33 pixels", {kUnitPixel, 1, 1, 0, 0, k2Pow33, 1, kLineArt, 1, 0}, kResultBadArgument, kNothing},
    {"just past 32 bits", {kUnitPixel, 1, 1, 0, 0, 4294967295.5, 1, kLineArt, 1, 0}, kResultBadArgument, kNothing},
    {"product past a double", {kUnitInch, 600, 600, 0, 0, 1.7e308, 1, kGray, 8, 0}, kResultBadArgument, kNothing},
    {"top past 32 bits", {kUnit300, 1200, 1200, 0, 1.1e9, 1, 1, kGray, 8, 0}, kResultBadArgument, kNothing},

    // Refused at the bytes per line: the four pixel values written.
    {"mode 3", {kUnitInch, 300, 300, 0.5, 0.25, 1, 1, 3, 8, 0}, kResultBadArgument,
     {300, kUntouched, 300, 150, 75}},
    {"colour bytes past 32 bits", {kUnitPixel, 1, 1, 0, 0, 1431655766, 1, kColor, 8, 0}, kResultBadArgument,
     {1431655766, kUntouched, 1, 0, 0}},
    {"aligned past 32 bits", {kUnitPixel, 1, 1, 0, 0, 2147483649.0, 1, kGray, 8, 31}, kResultBadArgument,
     {2147483649u, kUntouched, 1, 0, 0}},
};

// Compares by field name, so the order of Layout need not match that of the API's structure. The
// checks are non-fatal, so one run shows each wrong field of a case.
void Expect(const tagSCANAPI_IMAGE_INFO& info, const Layout& out)
{
    EXPECT_EQ(info.dwPixels, out.pixels);
    EXPECT_EQ(info.dwBytesPerLine, out.bytes);
    EXPECT_EQ(info.dwLines, out.lines);
    EXPECT_EQ(info.dwLeft, out.left);
    EXPECT_EQ(info.dwTop, out.top);
}

TEST(ImageLayout, Table)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const tagSCANAPI_SCAN_PROPERTY property = Property(c.in);
        tagSCANAPI_IMAGE_INFO info = Untouched();
        EXPECT_EQ(image_layout::ImageLayout(property, info), c.result);
        // Checked after a refusal too, because a request refused at the bytes per line has already
        // written the other four fields.
        Expect(info, c.out);
    }
}

// Through the function table, with no scanner registered: the same answers, and the property's
// reserved byte cleared.
TEST(ImageLayout, Entry)
{
    const SCANAPI_FUNCTION_TABLE& t = *SCANAPI_GetFunctionTable();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Not const here, unlike in the table test: the entry writes into the caller's property.
        tagSCANAPI_SCAN_PROPERTY property = Property(c.in);
        tagSCANAPI_IMAGE_INFO info = Untouched();
        EXPECT_EQ(t.apiGetImageLayout(&property, &info), c.result);
        Expect(info, c.out);
        // The loop includes the refused cases, so the byte must be cleared whatever the result.
        EXPECT_EQ(property.byReserved, 0);
    }

    tagSCANAPI_IMAGE_INFO info = Untouched();
    EXPECT_EQ(t.apiGetImageLayout(nullptr, &info), kResultBadArgument);
    Expect(info, kNothing);
    // The first case is a valid request, so the missing output is the one reason left to refuse
    // it. The surviving 0x5A shows that the pointers are checked before the reserved byte is
    // cleared.
    tagSCANAPI_SCAN_PROPERTY property = Property(kCases[0].in);
    EXPECT_EQ(t.apiGetImageLayout(&property, nullptr), kResultBadArgument);
    EXPECT_EQ(property.byReserved, 0x5A) << "nothing touched";
}

}  // namespace
