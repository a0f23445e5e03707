// The origin searches over synthetic work images: where the flatbed and the feeder searches
// stop, how they convert and clamp, and the images they refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/OriginSearch.h"

namespace {

using origin_search::Origin;
using Paint = std::function<void(std::vector<uint8_t>&, int bpl)>;

constexpr uint8_t kBright = 200;
constexpr uint8_t kDark = 40;
constexpr int kUnit = 1200;

void Set(std::vector<uint8_t>& img, int bpl, int row, int byte, uint8_t v) { img[size_t(row) * bpl + byte] = v; }
void Column(std::vector<uint8_t>& img, int bpl, int byte, int from, int to, uint8_t v)
{
    for (int r = from; r < to; ++r)
        Set(img, bpl, r, byte, v);
}

// The image exactly as large as its rows: a read past the last row leaves the buffer.
std::vector<uint8_t> Make(int bpl, int lines, const Paint& paint)
{
    std::vector<uint8_t> img(size_t(bpl) * size_t(lines > 0 ? lines : 0), kBright);
    if (paint)
        paint(img, bpl);
    return img;
}

struct FlatbedCase {
    const char* name;
    int bpl, pixels, lines;
    Paint paint;
    origin_search::FlatbedSearch s;
    bool ok;
    int x, y;
};
std::ostream& operator<<(std::ostream& os, const FlatbedCase& c) { return os << c.name; }

const FlatbedCase kFlatbed[] = {
    // Column 100 bright on rows 0-40, dark from 41; the x walk runs on row 29, where byte 50 is the
    // first dark one from the right (every other row is dark at 70).
    {"BrightRowsThenDark", 200, 200, 60,
     [](auto& img, int bpl) {
         Column(img, bpl, 100, 41, 60, kDark);
         Column(img, bpl, 70, 0, 60, kDark);
         Set(img, bpl, 29, 70, kBright);
         Set(img, bpl, 29, 50, kDark);
     },
     {.unitDpi = kUnit, .yDpi = 300, .addX = 3, .addY = 5}, true, 1200 * 50 / 300 + 3, 1200 * 41 / 300 + 5},
    // Dark on row 0: y is the add-on, at least 0; the x walk runs on row 0.
    {"DarkAtRow0", 200, 200, 30,
     [](auto& img, int bpl) {
         Column(img, bpl, 100, 0, 30, kDark);
         Column(img, bpl, 150, 1, 30, kDark);
     },
     {.unitDpi = kUnit, .yDpi = 300, .addX = 1, .addY = -10}, true, 1200 * 100 / 300 + 1, 0},
    // No dark pixel at all: y counts every row, x is the add-on.
    {"NoDarkPixel", 200, 200, 60, nullptr, {.unitDpi = kUnit, .yDpi = 300, .addX = 7, .addY = 2}, true, 7,
     1200 * 60 / 300 + 2},
    {"NoDarkInRowClampsX", 200, 200, 60, nullptr, {.unitDpi = kUnit, .yDpi = 300, .addX = -4}, true, 0, 240},
    // 96 is bright, 95 dark; last bright row 19, so the x walk runs on row 8.
    {"Pixel96IsBright", 200, 200, 40,
     [](auto& img, int bpl) {
         Column(img, bpl, 100, 0, 20, 96);
         Column(img, bpl, 100, 20, 40, 95);
         Set(img, bpl, 8, 150, 96);
         Set(img, bpl, 8, 120, 95);
         Column(img, bpl, 160, 9, 40, kDark);
     },
     {.unitDpi = kUnit, .yDpi = 300}, true, 1200 * 120 / 300, 1200 * 20 / 300},
    // The y search's column from the settings, counted from the start of the image's pixels.
    {"ColumnFromSettingsBehindPadding", 210, 200, 50,
     [](auto& img, int bpl) { Column(img, bpl, 10 + 30, 12, 50, kDark); },
     {.unitDpi = kUnit, .yDpi = 300, .column = 30}, true, 0, 1200 * 12 / 300},
    // Columns scanned at 600 dpi for a 300 dpi search: column 100 is byte 200, and x converts at 600.
    {"ChipXResolutionAboveSearch", 400, 400, 60,
     [](auto& img, int bpl) {
         Column(img, bpl, 200, 41, 60, kDark);
         Set(img, bpl, 29, 100, kDark);
     },
     {.unitDpi = kUnit, .yDpi = 300, .xDpi = 600}, true, 1200 * 100 / 600, 1200 * 41 / 300},
    {"OriginsGiven", 200, 200, 60, [](auto& img, int bpl) { Column(img, bpl, 100, 3, 60, kDark); },
     {.unitDpi = kUnit, .yDpi = 300, .originX = 12, .originY = 34}, true, 12, 34},
    // Only y given: the x walk runs on row 0.
    {"OnlyYGiven", 200, 200, 60, [](auto& img, int bpl) { Set(img, bpl, 0, 30, kDark); },
     {.unitDpi = kUnit, .yDpi = 300, .originY = 34}, true, 1200 * 30 / 300, 34},
    {"NoLines", 200, 200, 0, nullptr, {.unitDpi = kUnit, .yDpi = 300}, false, 0, 0},
    {"NarrowerThanNine", 8, 8, 20, nullptr, {.unitDpi = kUnit, .yDpi = 300, .column = 2}, false, 0, 0},
    {"ColumnOutside", 200, 200, 20, nullptr, {.unitDpi = kUnit, .yDpi = 300, .column = 200}, false, 0, 0},
    {"NegativeColumn", 200, 200, 20, nullptr, {.unitDpi = kUnit, .yDpi = 300, .column = -5}, false, 0, 0},
    {"DefaultColumnOutside", 100, 100, 20, nullptr, {.unitDpi = kUnit, .yDpi = 300}, false, 0, 0},
    {"PixelsBeyondLine", 100, 120, 20, nullptr, {.unitDpi = kUnit, .yDpi = 300, .column = 10}, false, 0, 0},
    {"NoResolution", 200, 200, 20, nullptr, {.unitDpi = kUnit, .yDpi = 0}, false, 0, 0},
};

class FlatbedOriginSearch : public testing::TestWithParam<FlatbedCase> {};

TEST_P(FlatbedOriginSearch, Finds)
{
    const FlatbedCase& c = GetParam();
    const std::vector<uint8_t> img = Make(c.bpl, c.lines, c.paint);
    Origin origin{-77, -77};
    const origin_search::Image image{img.empty() ? nullptr : img.data(), c.bpl, c.pixels, c.lines};
    ASSERT_EQ(origin_search::FindFlatbedOrigin(image, c.s, origin), c.ok);
    EXPECT_EQ(origin.x, c.ok ? c.x : -77);
    EXPECT_EQ(origin.y, c.ok ? c.y : -77);
}

INSTANTIATE_TEST_SUITE_P(Images, FlatbedOriginSearch, testing::ValuesIn(kFlatbed),
                         [](const auto& info) { return std::string(info.param.name); });

struct AdfCase {
    const char* name;
    int lines;
    Paint paint;  // on the column 8 bytes before the end of 100-byte lines
    origin_search::AdfSearch s;
    bool ok;
    bool startsBright;
    int x, y;
};
std::ostream& operator<<(std::ostream& os, const AdfCase& c) { return os << c.name; }

constexpr int kAdfBpl = 100;
constexpr int kAdfByte = kAdfBpl - 8;
Paint Rows(std::vector<std::pair<int, uint8_t>> runs)  // from each row on, the value
{
    return [runs](auto& img, int bpl) {
        const int lines = int(img.size()) / bpl;
        for (size_t i = 0; i < runs.size(); ++i)
            Column(img, bpl, kAdfByte, runs[i].first, i + 1 < runs.size() ? runs[i + 1].first : lines, runs[i].second);
    };
}
constexpr origin_search::AdfSearch kAdf{.unitDpi = kUnit, .yDpi = 300, .addY = 8, .reference = 5000};

const AdfCase kAdfCases[] = {
    {"BrightStartThenDark", 60, Rows({{0, kBright}, {30, kDark}}), kAdf, true, true, -1, 5000 - (120 + 8)},
    {"DarkStartThenBright", 60, Rows({{0, kDark}, {15, kBright}}), kAdf, true, false, -1, 5000 - (60 + 8)},
    // 96 is dark when classifying the start, and the dark walk passes it.
    {"Pixel96StartsDark", 40, Rows({{0, 96}, {12, 97}}), kAdf, true, false, -1, 5000 - (48 + 8)},
    // A bright walk passes 96 too.
    {"Pixel96StaysBright", 40, Rows({{0, kBright}, {10, 96}, {20, 95}}), kAdf, true, true, -1, 5000 - (80 + 8)},
    {"TieStartsBright", 40, Rows({{0, kBright}, {5, kDark}}), kAdf, true, true, -1, 5000 - (20 + 8)},
    {"FewerThanTenRows", 3, Rows({{0, kBright}, {1, kDark}}), kAdf, true, false, -1, 5000 - 8},
    {"NoChange", 50, nullptr, kAdf, true, true, -1, 5000 - (200 + 8)},
    {"XKeptYGiven", 50, Rows({{0, kBright}, {30, kDark}}),
     {.unitDpi = kUnit, .yDpi = 300, .originX = 12, .originY = 77}, true, true, 12, 77},
    {"NoLines", 0, nullptr, kAdf, false, true, 0, 0},
};

class AdfOriginSearch : public testing::TestWithParam<AdfCase> {};

TEST_P(AdfOriginSearch, Finds)
{
    const AdfCase& c = GetParam();
    const std::vector<uint8_t> img = Make(kAdfBpl, c.lines, c.paint);
    const origin_search::Image image{img.empty() ? nullptr : img.data(), kAdfBpl, kAdfBpl, c.lines};
    if (c.ok) {
        EXPECT_EQ(origin_search::AdfStartsBright(image), c.startsBright);
    }
    Origin origin{-77, -77};
    ASSERT_EQ(origin_search::FindAdfOrigin(image, c.s, origin), c.ok);
    EXPECT_EQ(origin.x, c.ok ? c.x : -77);
    EXPECT_EQ(origin.y, c.ok ? c.y : -77);
}

INSTANTIATE_TEST_SUITE_P(Images, AdfOriginSearch, testing::ValuesIn(kAdfCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OriginSearch, NarrowFeederImageRefused)
{
    const std::vector<uint8_t> img(8 * 10, kBright);
    Origin origin{-77, -77};
    EXPECT_FALSE(origin_search::FindAdfOrigin({img.data(), 8, 8, 10}, kAdf, origin));
    EXPECT_EQ(origin.y, -77);
}

TEST(OriginSearch, SearchDpi)
{
    struct Case {
        int setting, sensor, asic, dpi;
    };
    for (const Case& c : {Case{0, 600, 600, 300}, Case{0, 1200, 600, 320}, Case{-5, 2400, 2400, 300},
                          Case{400, 1200, 600, 400}, Case{0, 600, 1200, 320}})
        EXPECT_EQ(origin_search::SearchDpi(c.setting, c.sensor, c.asic), c.dpi)
            << c.setting << " " << c.sensor << " " << c.asic;
}

// The stored origin is asked for only when a settings value is left to be found; a key the
// settings lack reads 0, 0: known without a look at the scanner.
TEST(OriginSearch, OriginKnown)
{
    struct Case {
        int x, y;
        bool stored;
        bool known;
        int asks;
    };
    for (const Case& c : {Case{5, 6, false, true, 0}, Case{0, 0, false, true, 0}, Case{-1, 6, true, true, 1},
                          Case{5, -1, false, false, 1}, Case{-1, -1, false, false, 1}, Case{-1, -1, true, true, 1}}) {
        int asks = 0;
        EXPECT_EQ(origin_search::OriginKnown(c.x, c.y, [&] { return ++asks, c.stored; }), c.known) << c.x << "," << c.y;
        EXPECT_EQ(asks, c.asks) << c.x << "," << c.y;
    }
}

}  // namespace
