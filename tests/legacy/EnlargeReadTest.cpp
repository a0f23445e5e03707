// Reading an enlarged scan against a driver entry of the test's own: the decision made at set-up,
// the spooling at the first read with the host's message procedure, and the lines each read
// delivers, block by block, with the bytes past the last line untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "FakeLineDriver.h"
#include "legacy/Enlarge.h"
#include "legacy/LegacyGeometry.h"
#include "legacy/ToneMaps.h"

namespace {

// The fill each read buffer gets before DoRead, so that any byte still holding it past the
// delivered lines counts as unwritten.
constexpr uint8_t kUntouched = 0xEE;
// It lies above what an 8-bit or 16-bit sample can hold, so it cannot be mistaken for a line's
// value.
constexpr uint32_t kNotAlike = 0xFFFFFFFF;  // a line whose samples differ

// Width and height count in 1/300 inch whatever the resolution: 30 wide at 1200 dpi gives 120
// pixels, 20 high at 900 dpi gives 60 lines. Fields not set here stay zero.
tagSCANINFO Request(uint16_t type, uint16_t xDpi, uint16_t yDpi, uint16_t width, uint16_t height,
                    uint32_t flags = 0, int16_t brightness = 0)
{
    tagSCANINFO r{};
    r.idef.dwFlags = flags;
    r.idef.wWidth = width;
    r.idef.wHeight = height;
    r.idef.wXDpi = xDpi;
    r.idef.wYDpi = yDpi;
    r.idef.wType = type;
    r.nBrightness = brightness;
    return r;
}

// With the default of 300 dpi on both axes, a request for 600 dpi must be enlarged and one for 300
// dpi need not be.
tagLENSINFO Lens(uint16_t opticalX = 300, uint16_t opticalY = 300)
{
    tagLENSINFO lens{};
    lens.w[tagLENSINFO::kOpticalXDpi] = opticalX;
    lens.w[tagLENSINFO::kOpticalYDpi] = opticalY;
    return lens;
}

// The value every sample of a target line holds; for a 1-bit line 1 all white, 0 all black.
uint32_t LineValue(const uint8_t* line, const tagIMGLAYOUT& target, uint16_t type)
{
    const size_t bytes = target.dwBytesPerLine;
    if (type == kTypeBw) {
        std::vector<uint8_t> white(bytes, 0xFF);
        // The unused low bits of the last byte must be 0 in a white line: 9 pixels leave one in
        // the second byte, which is then 0x80. This takes the line to end without alignment
        // padding, as it does for the requests read here.
        if (target.dwPixels % 8)
            white.back() = static_cast<uint8_t>(0xFF << (8 - target.dwPixels % 8));
        if (std::memcmp(line, white.data(), bytes) == 0)
            return 1;
        return std::all_of(line, line + bytes, [](uint8_t b) { return b == 0; }) ? 0 : kNotAlike;
    }
    // Whole 16-bit samples are compared, because the two bytes of one sample may differ (0x00FF)
    // in a line that is still uniform. They are copied out since the line is a plain byte buffer.
    if (type == kTypeGray16 || type == kTypeColor48) {
        uint16_t first;
        std::memcpy(&first, line, 2);
        for (size_t k = 0; k + 1 < bytes; k += 2) {
            uint16_t sample;
            std::memcpy(&sample, line + k, 2);
            if (sample != first)
                return kNotAlike;
        }
        return first;
    }
    // For 8-bit colour this asks that the channels be alike too, not just the pixels.
    return std::all_of(line, line + bytes, [&](uint8_t b) { return b == line[0]; }) ? line[0] : kNotAlike;
}

struct Read {
    short status;
    std::vector<uint32_t> lines;  // value of each line in the buffer, in the buffer's order
    bool operator==(const Read&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Read;
// a failed comparison then prints statuses and line values.
void PrintTo(const Read& r, std::ostream* os)
{
    *os << "{" << r.status << ", [";
    for (uint32_t v : r.lines)
        *os << v << " ";
    *os << "]}";
}

// Reads with the given buffer sizes in turn (the last one repeated) until count reads were made.
std::vector<Read> ReadAll(const std::vector<uint32_t>& sizes, size_t count, LPFNMSGPROC proc)
{
    // The set-up must have run before, as the line length and the type come from g_enlarge. The
    // type there is the host's: a 1-bit request is judged as 1-bit although the driver is asked
    // for gray.
    std::vector<Read> reads;
    const tagIMGLAYOUT target = g_enlarge.crInfEn;
    const uint16_t type = g_enlarge.sInfEn.idef.wType;
    for (size_t r = 0; r < count; ++r) {
        // Sizes {4, 400} over three reads give 4, 400, 400. The list must not be empty, or the
        // index would wrap round.
        const uint32_t size = sizes[std::min(r, sizes.size() - 1)];
        std::vector<uint8_t> buffer(size, kUntouched);
        // A start value no case expects: reads that end with 1, 7 or an error match their empty
        // line list only if DoRead itself sets the count to 0.
        unsigned int lines = 12345;
        const short status = DoRead(buffer.data(), size, &lines, proc);
        Read read{status, {}};
        for (unsigned k = 0; k < lines; ++k)
            read.lines.push_back(LineValue(buffer.data() + size_t{k} * target.dwBytesPerLine, target, type));
        const size_t used = size_t{lines} * target.dwBytesPerLine;
        // The minimum keeps the start of the range inside the buffer if the count claims more than
        // it holds.
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(std::min(used, buffer.size())), buffer.end(),
                                [](uint8_t b) { return b == kUntouched; }))
            << "read " << r << ": bytes past the last line were written";
        reads.push_back(read);
    }
    return reads;
}

TEST(EnlargeRead, Scenarios)
{
    using Msgs = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* name;
        tagSCANINFO request;
        // Runs before the set-up; when empty, the fake driver keeps its defaults, whose line i
        // holds 40 x i.
        std::function<void(FakeLineDriver&)> script;
        bool withProc;
        // What the message procedure returns, in turn; without a procedure they play no part.
        std::vector<short> answers;
        // A first size of 4 cannot hold an 8-byte target line: that read returns 0 with no lines,
        // and the next one still starts at the first line.
        std::vector<uint32_t> sizes;  // buffer bytes of each read, the last repeated
        // Bottom-up, 24 bytes hold three 8-byte lines, so the first read gives 80, 40, 0 and the
        // second the remaining 120. The number of entries is also the number of reads made.
        std::vector<Read> expected;
        Msgs messages;                // checked when not empty
        // Counted over all reads of the row: a 1 with two reads expected shows that the second did
        // not go back to the driver.
        int driverReads = -1;         // checked when not -1
    } cases[] = {
        // Every source line appears: 0, 0, blend(0, 1), 1, ... blend(S - 2, S - 1), S - 1.
        {"twice in y", Request(kTypeGray8, 300, 600, 4, 4), {}, false, {}, {400},
         {{0, {0, 0, 20, 40, 60, 80, 100, 120}}, {1, {}}, {1, {}}}, {}, -1},
        {"twice in x only: no blend", Request(kTypeGray8, 600, 300, 4, 4), {}, false, {}, {400},
         {{0, {0, 40, 80, 120}}, {1, {}}}, {}, -1},
        {"16-bit gray in y: blended per sample", Request(kTypeGray16, 300, 600, 2, 2),
         [](FakeLineDriver& f) { f.value = [](uint64_t i) { return i == 0 ? 0x00FFu : 0x0101u; }; }, false, {}, {400},
         {{0, {0x00FF, 0x00FF, 0x0100, 0x0101}}, {1, {}}}, {}, -1},
        {"48-bit colour in x and y", Request(kTypeColor48, 600, 600, 2, 2),
         [](FakeLineDriver& f) { f.value = [](uint64_t i) { return i == 0 ? 1000u : 3000u; }; }, false, {}, {4000},
         {{0, {1000, 1000, 2000, 3000}}, {1, {}}}, {}, -1},
        {"bottom-up: each block from its last line", Request(kTypeGray8, 600, 300, 4, 4, kDefBottomUp), {}, false, {},
         {24}, {{0, {80, 40, 0}}, {0, {120}}, {1, {}}}, {}, -1},
        // 5 source lines at 300 dpi make floor(5 x 450 / 300) = 7 target lines.
        {"the driver ends after half of the lines", Request(kTypeGray8, 300, 450, 2, 10),
         [](FakeLineDriver& f) { f.endAfter = 5; }, false, {}, {400}, {{0, {0, 20, 40, 80, 100, 120, 160}}, {1, {}}}, {}, -1},
        {"a non-zero answer drops its block", Request(kTypeGray8, 600, 300, 2, 6),
         [](FakeLineDriver& f) {
             f.blockLines = 2;
             f.endAfter = 6;
         },
         true, {0, 1, 0, 0}, {400}, {{0, {0, 40, 160, 200}}, {1, {}}}, Msgs{{5, 2}, {5, 2}, {5, 2}, {5, 0}}, 4},
        {"7 ends the read", Request(kTypeGray8, 600, 300, 2, 6), [](FakeLineDriver& f) { f.blockLines = 2; }, true,
         {7}, {400}, {{7, {}}, {7, {}}}, Msgs{{5, 2}}, 1},
        {"a negative answer ends the read", Request(kTypeGray8, 600, 300, 2, 6),
         [](FakeLineDriver& f) { f.blockLines = 2; }, true, {0, -5}, {400}, {{-5, {}}, {-5, {}}}, Msgs{{5, 2}, {5, 2}},
         2},
        {"a non-zero answer at the end of the data", Request(kTypeGray8, 600, 300, 2, 4),
         [](FakeLineDriver& f) {
             // Two lines are already spooled when the message with 0 lines is answered by 3; none
             // of them is delivered, and the second read repeats the 3 without asking the driver.
             f.blockLines = 2;
             f.endAfter = 2;
         },
         true, {0, 3}, {400}, {{3, {}}, {3, {}}}, Msgs{{5, 2}, {5, 0}}, 2},
        {"the driver's read fails", Request(kTypeGray8, 600, 300, 2, 4),
         [](FakeLineDriver& f) {
             // Keys count driver reads from 1. The first block succeeds but is not delivered, and
             // the driver's -13 reaches the host as -4.
             f.blockLines = 2;
             f.statusAt[2] = -13;
         },
         false, {}, {400}, {{-4, {}}, {-4, {}}}, {}, 2},
        {"the driver ends the read with 7", Request(kTypeGray8, 600, 300, 2, 4),
         [](FakeLineDriver& f) { f.statusAt[1] = 7; }, false, {}, {400}, {{7, {}}, {7, {}}}, {}, 1},
        {"more lines than are left: only those left are spooled", Request(kTypeGray8, 600, 300, 2, 4),
         [](FakeLineDriver& f) { f.blockLines = 3; }, false, {}, {400}, {{0, {0, 40, 80, 120}}, {1, {}}}, {}, 2},
        {"more lines than the buffer holds", Request(kTypeGray8, 600, 300, 2, 4),
         [](FakeLineDriver& f) { f.overclaim = 1000; }, false, {}, {400}, {{0, {0, 40, 80, 120}}, {1, {}}}, {}, 1},
        {"a buffer with a source line but no target line", Request(kTypeGray8, 600, 300, 4, 2), {}, false, {},
         {4, 400}, {{0, {}}, {0, {0, 40}}, {1, {}}}, {}, -1},
        // A 1-bit target line (2 bytes) is far shorter than a source line (16 bytes of gray).
        {"1 bit, a buffer smaller than a source line", Request(kTypeBw, 300, 600, 16, 3),
         [](FakeLineDriver& f) { f.value = [](uint64_t i) { return static_cast<uint32_t>(100 * i); }; }, false, {},
         {4}, {{0, {0, 0}}, {0, {0, 0}}, {0, {1, 1}}, {1, {}}}, {}, -1},
        {"1 bit across, threshold 128 - brightness, a last partial byte", Request(kTypeBw, 400, 300, 9, 3, 0, 28),
         [](FakeLineDriver& f) { f.value = [](uint64_t i) { return static_cast<uint32_t>(100 * i); }; }, false, {},
         {400}, {{0, {0, 1, 1}}, {1, {}}}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before the set-up, which already asks the driver for layouts.
        ScopedLineDriver driver;
        if (c.script)
            c.script(driver.fake);
        ScriptedMessages::Reset(c.answers);
        // A copy, because the set-up rewrites the request for the driver.
        tagSCANINFO request = c.request;
        ASSERT_EQ(CheckDpiForEnlarge(request, Lens()), 0);
        // Without the flag DoRead would pass the host's buffer straight to the driver, and the row
        // would not test the enlargement.
        ASSERT_TRUE(g_enlarge.fSwEnlarge);
        const std::vector<Read> reads =
            ReadAll(c.sizes, c.expected.size(), c.withProc ? ScriptedMessages::Proc : nullptr);
        EXPECT_EQ(reads, c.expected);
        if (!c.messages.empty()) {
            EXPECT_EQ(ScriptedMessages::calls, c.messages);
        }
        if (c.driverReads >= 0) {
            EXPECT_EQ(driver.fake.Reads(), c.driverReads);
        }
        // The driver needs a real buffer even where the host's is too small for a source line.
        for (void* buffer : driver.fake.readBuffers)
            EXPECT_NE(buffer, nullptr);
    }
}

TEST(EnlargeRead, AfterTheEndANewReadSpoolsAgain)
{
    ScopedLineDriver driver;
    driver.fake.blockLines = 2;
    driver.fake.statusAt[2] = -13;
    tagSCANINFO request = Request(kTypeGray8, 600, 300, 2, 4);
    ASSERT_EQ(CheckDpiForEnlarge(request, Lens()), 0);
    // The failure sticks: the second call returns -4 again, with the driver still at two reads.
    EXPECT_EQ(ReadAll({400}, 2, nullptr), (std::vector<Read>{{-4, {}}, {-4, {}}}));
    EXPECT_EQ(driver.fake.Reads(), 2);

    // The end of the scan clears what it left; the next start of the same set-up reads anew.
    EndEnlargedScan();
    // The fake starts again from its first line. The failure set for read 2 stays, so success also
    // rests on the count of driver reads going on from there.
    driver.fake.delivered = 0;
    // No new set-up: EndEnlargedScan has to leave the decision and the target layout in g_enlarge.
    EXPECT_EQ(ReadAll({400}, 2, nullptr), (std::vector<Read>{{0, {0, 40, 80, 120}}, {1, {}}}));
}

TEST(EnlargeRead, WithoutEnlargementTheDriverReadsDirectly)
{
    ScopedLineDriver driver;
    tagSCANINFO request = Request(kTypeGray8, 300, 300, 4, 4);
    const tagSCANINFO before = request;
    ASSERT_EQ(CheckDpiForEnlarge(request, Lens()), 0);
    EXPECT_FALSE(g_enlarge.fSwEnlarge);
    EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
    EXPECT_TRUE(driver.fake.layouts.empty());
    EXPECT_EQ(EnlargeSourceLines(), 0u);
    EXPECT_EQ(EnlargeLeastReadBuffer(), 0u);

    // The set-up asked for no layout here, so the test fills in the fake's scan itself.
    legacy_geometry::FillImage(request.idef, 0, driver.fake.scan);
    driver.fake.endAfter = 3;
    ScriptedMessages::Reset();
    std::vector<uint8_t> buffer(100);
    unsigned int lines = 0;
    EXPECT_EQ(DoRead(buffer.data(), 100, &lines, ScriptedMessages::Proc), 0);
    EXPECT_EQ(lines, 3u);
    ASSERT_EQ(driver.fake.Reads(), 1);
    // The host's own buffer and size reach the driver, with no spooling between, and the message
    // procedure is not called.
    EXPECT_EQ(driver.fake.readBuffers[0], buffer.data());
    EXPECT_EQ(driver.fake.readSizes[0], 100u);
    EXPECT_TRUE(ScriptedMessages::calls.empty());

    // Here the driver's -13 comes back unchanged, unlike the -4 of an enlarged read, and the count
    // of 7 must be cleared.
    driver.fake.statusAt[2] = -13;
    lines = 7;
    EXPECT_EQ(DoRead(buffer.data(), 100, &lines, nullptr), -13);
    EXPECT_EQ(lines, 0u);
}

TEST(EnlargeRead, DecisionRewritesTheRequestForTheDriver)
{
    ScopedLineDriver driver;
    // A 1-bit bottom-up request above the optical resolution on both axes.
    const tagSCANINFO host = Request(kTypeBw, 1200, 900, 30, 20, kDefBottomUp | kDefAlign4, -20);
    tagSCANINFO request = host;
    ASSERT_EQ(CheckDpiForEnlarge(request, Lens(600, 300)), 0);
    EXPECT_TRUE(g_enlarge.fSwEnlarge && g_enlarge.fHorz && g_enlarge.fVert);
    EXPECT_EQ(int{request.idef.wType}, kTypeGray8);
    // Bottom-up is taken out of the driver's request, since the enlargement turns the lines round
    // itself; gray is asked for because the threshold to 1 bit comes after the scan.
    EXPECT_EQ(uint32_t{request.idef.dwFlags}, uint32_t{kDefBwAsGray | kDefAlign4});
    EXPECT_EQ(int{request.idef.wXDpi}, 600);
    EXPECT_EQ(int{request.idef.wYDpi}, 300);
    EXPECT_EQ(int{request.nBrightness}, -20);

    // The driver was asked for the host's area, then for the one it is to scan.
    ASSERT_EQ(driver.fake.layouts.size(), 2u);
    EXPECT_EQ(std::memcmp(&driver.fake.layouts[0], &host.idef, sizeof host.idef), 0);
    EXPECT_EQ(std::memcmp(&driver.fake.layouts[1], &request.idef, sizeof request.idef), 0);
    // Target: 120 pixels, 15 bytes aligned to 16, 60 lines; source: 60 pixels of gray, 20 lines.
    EXPECT_EQ(uint32_t{g_enlarge.crInfEn.dwBytesPerLine}, 16u);
    EXPECT_EQ(EnlargeSourceLines(), 20u);
    // 64 bytes are four target lines of 16, the fewest whole ones that hold a source line of 60.
    EXPECT_EQ(EnlargeLeastReadBuffer(), 64u);
    // One target line backwards, for the bottom-up order.
    EXPECT_EQ(g_enlarge.lAdd, -16);
    // 128 - (-20) = 148 in every entry, so the table acts as one plain threshold.
    EXPECT_TRUE(std::all_of(dtUserDefine, dtUserDefine + kDitherBytes, [](unsigned char t) { return t == 148; }));
    EXPECT_TRUE(driver.fake.others.empty());
}

TEST(EnlargeRead, ALayoutThatCannotBeEnlargedIsRefused)
{
    // The number picks the layout query to spoil: the first is for the host's area, the second for
    // the area to scan.
    for (int corrupt : {1, 2}) {
        SCOPED_TRACE(corrupt == 1 ? "target line too short" : "source line too short");
        ScopedLineDriver driver;
        driver.fake.corruptLayout = corrupt;
        const tagSCANINFO host = Request(kTypeGray16, 600, 600, 4, 4);
        tagSCANINFO request = host;
        EXPECT_EQ(CheckDpiForEnlarge(request, Lens()), -3);
        EXPECT_FALSE(g_enlarge.fSwEnlarge);
        // At the second query the request has already been rewritten, so a refusal has to undo
        // that.
        EXPECT_EQ(std::memcmp(&request, &host, sizeof request), 0) << "the request is the host's again";
    }
}

}  // namespace
