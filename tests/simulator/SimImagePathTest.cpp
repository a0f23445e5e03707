// The simulated chip's image path: the line geometry it takes from its registers (against the
// driver's own line length for the same registers), x reduction, channel order and layouts, chip
// shading from a set written by hand where each generation keeps it, gamma tables of both chip
// families, line-art hysteresis and the test pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "asic/Asic.h"
#include "chips/ChipFields.h"
#include "chips/FieldRoutes.h"
#include "controller/SimChip.h"
#include "controller/SimFields.h"
#include "controller/SimImagePath.h"

namespace {

using sim::SimDepth;
using sim::SimGeneration;
using sim::SimImagePath;
using Registers = std::array<uint8_t, 256>;
using Fields = std::initializer_list<std::pair<std::string_view, uint32_t>>;

// The chip's memories, empty.
struct Memories {
    sim::SimMemory dram{64ull << 20, 0};
    sim::SimMemory sram{sim::SimChip::kSramBytes, 0};
    sim::SimMemory bus{1ull << 32, 0};
    sim::SimImageMemories view() const { return {dram, sram, bus}; }
};

// Puts a value into a field of the release's register file; false where its chip has no such
// field.
bool Put(uint16_t release, Registers& regs, std::string_view name, uint32_t value)
{
    const sim::SimField* f = sim::SimFindField(SimGeneration::ForRelease(release).family, name);
    if (!f)
        return false;
    if (f->first != f->last) {
        for (int r = f->last; r >= f->first; --r, value >>= 8)
            regs[static_cast<size_t>(r)] = static_cast<uint8_t>(value);
        return true;
    }
    const unsigned mask = ((1u << f->width) - 1u) << f->lo;
    regs[f->first] = static_cast<uint8_t>((regs[f->first] & ~mask) | ((value << f->lo) & mask));
    return true;
}

// A register file of the release's chip with these fields set, the rest 0.
Registers Regs(uint16_t release, Fields fields)
{
    Registers regs{};
    for (const auto& [name, value] : fields)
        EXPECT_TRUE(Put(release, regs, name, value)) << name;
    return regs;
}

// Three sensor rows of one line.
struct Rows {
    std::array<std::vector<uint16_t>, 3> samples;
    sim::SimSensorLine line() const { return {{samples[0], samples[1], samples[2]}}; }
};

std::vector<uint8_t> Form(const SimImagePath& path, const Rows& rows, uint64_t line = 0)
{
    std::vector<uint8_t> out(path.lineBytes() + 4, 0xEE);  // guard bytes behind the line
    path.formLine(rows.line(), line, out.data());
    EXPECT_TRUE(std::all_of(out.end() - 4, out.end(), [](uint8_t b) { return b == 0xEE; })) << "wrote past the line";
    out.resize(path.lineBytes());
    return out;
}

uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

// ---- Geometry against the driver's line length ------------------------------------------------

class LengthAsic : public CAsic {};

TEST(SimImagePathGeometry, LineLengthAsTheDriverComputesIt)
{
    struct Case {
        const char* what;
        Fields fields;
        int channels;
        SimDepth depth;
    };
    const Case cases[] = {
        {"colour 8 bits, half of base", {{"DPIHW", 1}, {"STRPIXEL", 0}, {"ENDPIXEL", 1000}, {"DPISET", 600}}, 3,
         SimDepth::Bits8},
        {"colour 16 bits, a third of 4800",
         {{"DPIHW", 3}, {"STRPIXEL", 100}, {"ENDPIXEL", 5200}, {"DPISET", 1600}, {"BITSET", 1}}, 3, SimDepth::Bits16},
        {"gray 8 bits, truncated", {{"STRPIXEL", 10}, {"ENDPIXEL", 999}, {"DPISET", 450}, {"FILTER", 2}}, 1,
         SimDepth::Bits8},
        {"gray 16 bits, full resolution",
         {{"DPIHW", 2}, {"STRPIXEL", 24}, {"ENDPIXEL", 10904}, {"DPISET", 2400}, {"FILTER", 1}, {"BITSET", 1}}, 1,
         SimDepth::Bits16},
        {"line art gray, bytes rounded up",
         {{"DPIHW", 1}, {"STRPIXEL", 3}, {"ENDPIXEL", 1004}, {"DPISET", 1200}, {"FILTER", 3}, {"LINEART", 1}}, 1,
         SimDepth::Bits1},
        {"line art colour, 5 pixels", {{"STRPIXEL", 0}, {"ENDPIXEL", 5}, {"DPISET", 600}, {"LINEART", 1}, {"BITSET", 1}},
         3, SimDepth::Bits1},
        {"above base", {{"STRPIXEL", 0}, {"ENDPIXEL", 300}, {"DPISET", 1200}}, 3, SimDepth::Bits8},
        {"reversed window", {{"STRPIXEL", 500}, {"ENDPIXEL", 100}, {"DPISET", 600}}, 3, SimDepth::Bits8},
        {"contact sensor colour 16 bits",
         {{"CISSET", 1}, {"DPIHW", 1}, {"STRPIXEL", 8}, {"ENDPIXEL", 2408}, {"DPISET", 300}, {"BITSET", 1}}, 3,
         SimDepth::Bits16},
        {"line-rate mode", {{"SCANMOD", 4}, {"FASTMOD", 1}, {"STRPIXEL", 0}, {"ENDPIXEL", 600}, {"DPISET", 300}}, 3,
         SimDepth::Bits8},
    };
    LengthAsic asic;
    Memories mem;
    for (uint16_t release : {0x100, 0x300, 0x400, 0x500, 0x600}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << ", release 0x" << std::hex << release);
            const SimGeneration& gen = SimGeneration::ForRelease(release);
            Registers regs{};
            for (const auto& [name, value] : c.fields)
                Put(release, regs, name, value);  // a field of another chip stays out
            // The same registers in the driver's image, through the driver's own field table.
            asic.Bcd(release);
            std::memcpy(asic.GetRegBuf(), regs.data(), MAXREGS);

            const SimImagePath path(gen, regs, mem.view(), false);
            const sim::SimLineGeometry& g = path.geometry();
            EXPECT_EQ(static_cast<int>(g.pixels), asic.LinePixels());
            EXPECT_EQ(static_cast<int>(g.lineBytes), asic.LineBytes());
            EXPECT_EQ(g.channels, c.channels);
            EXPECT_EQ(g.depth, c.depth);
            EXPECT_EQ(g.lineRate, asic.IsLineRate());
            Form(path, Rows{});
        }
    }
}

// ---- Reduction, channel order, layouts --------------------------------------------------------

TEST(SimImagePathLayout, ReductionOrderAndPlanes)
{
    // Elements 4 to 7 at half the base resolution: pixel 0 covers 4 and 5, pixel 1 covers 6 and 7.
    Rows rows;
    for (uint16_t e = 0; e < 10; ++e) {
        rows.samples[0].push_back(static_cast<uint16_t>(1000 + 3 * e));
        rows.samples[1].push_back(static_cast<uint16_t>(2000 + 5 * e));
        rows.samples[2].push_back(static_cast<uint16_t>(0x3000 + 7 * e));
    }
    const uint16_t r0 = 1013, r1 = 1019, g0 = 2022, g1 = 2032, b0 = 0x3000 + 31, b1 = 0x3000 + 45;  // means
    struct Case {
        const char* what;
        uint16_t release;
        uint32_t average;
        uint32_t scanmod;
        bool bgr;
        std::vector<uint16_t> samples;  // in output order
    };
    const Case cases[] = {
        {"R, G, B per pixel", 0x400, 1, 0, false, {r0, g0, b0, r1, g1, b1}},
        {"the first element of each pixel", 0x400, 0, 0, false, {1012, 2020, 0x3000 + 28, 1018, 2030, 0x3000 + 42}},
        {"B, G, R sensor", 0x600, 1, 0, true, {b0, g0, r0, b1, g1, r1}},
        {"line rate: planes", 0x300, 1, 4, false, {r0, r1, g0, g1, b0, b1}},
        {"line rate, B, G, R sensor", 0x300, 1, 4, true, {b0, b1, g0, g1, r0, r1}},
        {"GL843 ignores SCANMOD 4", 0x400, 1, 4, false, {r0, g0, b0, r1, g1, b1}},
    };
    Memories mem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Registers regs = Regs(c.release, {{"DPIHW", 0}, {"STRPIXEL", 4}, {"ENDPIXEL", 8}, {"DPISET", 300},
                                                {"BITSET", 1}, {"AVEENB", c.average}, {"SCANMOD", c.scanmod}});
        const SimImagePath path(SimGeneration::ForRelease(c.release), regs, mem.view(), c.bgr);
        const std::vector<uint8_t> out = Form(path, rows);
        ASSERT_EQ(out.size(), 12u);
        for (size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_EQ(Le16(out, 2 * i), c.samples[i]) << "sample " << i;
    }

    // 8 bits: the high byte; a one-row line takes its FILTER's row.
    const Registers gray = Regs(0x400, {{"STRPIXEL", 4}, {"ENDPIXEL", 6}, {"DPISET", 600}, {"FILTER", 3}});
    const SimImagePath path(SimGeneration::ForRelease(0x400), gray, mem.view(), false);
    EXPECT_EQ(Form(path, rows), (std::vector<uint8_t>{0x30, 0x30}));
}

// ---- Shading ---------------------------------------------------------------------------------

// A sensor line that is anything but flat: dark level and response differ per element, and the
// light falls off towards both ends. Returns dark and white (full response) per element.
struct Sensor {
    std::vector<uint16_t> dark, white;
};

Sensor UnevenSensor(uint32_t elements)
{
    Sensor s;
    for (uint32_t e = 0; e < elements; ++e) {
        const double x = (e + 0.5) / elements - 0.5;
        const double falloff = 1.0 - 1.2 * x * x;                     // 0.7 at the ends
        const double spread = 1.0 + 0.04 * (static_cast<int>(e * 37 % 17) - 8) / 8.0;  // +-4 % per element
        const uint16_t dark = static_cast<uint16_t>(1500 + 90 * ((e * 7) % 11));
        s.dark.push_back(dark);
        s.white.push_back(static_cast<uint16_t>(dark + 52000 * falloff * spread));
    }
    return s;
}

// Writes one shading word (dark, gain) little-endian.
void PutWord(sim::SimMemory& m, uint64_t at, uint16_t dark, uint16_t gain)
{
    const uint8_t b[4] = {uint8_t(dark), uint8_t(dark >> 8), uint8_t(gain), uint8_t(gain >> 8)};
    m.write(at, b, 4);
}

// Where the host puts word w of a set of three words per pixel: pages of pageBytes of which the
// first wordBytes hold words (no pages with 0).
uint64_t Paged(uint64_t w, uint64_t pageBytes, uint64_t wordBytes)
{
    return wordBytes == 0 ? 4 * w : 4 * w / wordBytes * pageBytes + 4 * w % wordBytes;
}

TEST(SimImagePathShading, HandWrittenSetFlattensAnUnevenLine)
{
    struct Case {
        const char* what;
        uint16_t release;
        Fields fields;       // window, depth and mode
        bool windowOnly;     // SHDAREA
        bool gain4;
        bool planes;         // words in one plane per channel
        uint64_t pageBytes, wordBytes;
    };
    // Window: elements 124 to 1724 at DPIHW 1; the whole-line sets start at DUMMY 24.
    const Case cases[] = {
        {"GL843, whole line, pages of 512, half resolution averaged", 0x400,
         {{"DPISET", 600}, {"AVEENB", 1}}, false, false, false, 512, 504},
        {"GL843Ex, window only, gray, GAIN4", 0x500, {{"DPISET", 1200}, {"FILTER", 2}}, true, true, false, 512, 504},
        {"GL846, whole line in the bank of register 0xD0, 16 bits", 0x600, {{"DPISET", 1200}, {"BITSET", 1}}, false,
         false, false, 512, 504},
        {"GL841 line rate, planes, window only, a third", 0x300, {{"DPISET", 400}, {"SCANMOD", 4}, {"AVEENB", 1}}, true,
         false, true, 0, 0},
        {"GL841 pixel rate, pages of 1024", 0x300, {{"DPISET", 1200}}, false, false, false, 1024, 1020},
        {"GL646, no pages", 0x200, {{"DPISET", 1200}, {"BITSET", 1}}, false, false, false, 0, 0},
    };
    constexpr uint32_t kStart = 124, kEnd = 1724, kDummy = 24;
    const Sensor sensor = UnevenSensor(2000);
    constexpr double kReflectance = 0.8;
    constexpr uint32_t kTarget = 50000;
    Rows rows;  // a uniform field: the same reflectance at every element and in every row
    for (size_t e = 0; e < sensor.dark.size(); ++e)
        rows.samples[0].push_back(
            static_cast<uint16_t>(sensor.dark[e] + kReflectance * (sensor.white[e] - sensor.dark[e])));
    rows.samples[1] = rows.samples[2] = rows.samples[0];

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Memories mem;
        Registers regs = Regs(c.release, {{"DPIHW", 1}, {"STRPIXEL", kStart}, {"ENDPIXEL", kEnd}, {"DUMMY", kDummy},
                                          {"DVDSET", 1}, {"SHDAREA", c.windowOnly}, {"GAIN4", c.gain4}});
        for (const auto& [name, value] : c.fields)
            EXPECT_TRUE(Put(c.release, regs, name, value)) << name;
        regs[0xD0] = 10;
        const sim::SimLineGeometry g = sim::SimGeometryFromRegisters(SimGeneration::ForRelease(c.release), regs, false);

        // The driver's addresses for the set: channel n's place, or the bank.
        LengthAsic asic;
        asic.Bcd(c.release);
        std::memcpy(asic.GetRegBuf(), regs.data(), MAXREGS);
        const auto place = [&](int channel) -> uint64_t {
            if (c.release >= 0x600)
                return 10 * 0x2000;
            return c.release < 0x400 ? uint64_t{asic._ShadingAddr(channel)} * sim::SimChip::kMemoryUnit : 0;
        };

        // Words: per element from DUMMY, or per output pixel of the window (the mean of what it
        // covers with AVEENB, else its first element).
        const uint32_t unity = c.gain4 ? 0x4000 : 0x2000;
        const uint32_t count = c.windowOnly ? g.pixels : kEnd - kDummy;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t first = kDummy + i, taken = 1;
            if (c.windowOnly) {
                first = kStart + i * g.baseDpi / g.dpiset;
                taken = g.average ? g.baseDpi / g.dpiset : 1;
            }
            uint32_t dark = 0, white = 0;
            for (uint32_t e = first; e < first + taken; ++e) {
                dark += sensor.dark[e];
                white += sensor.white[e];
            }
            dark /= taken;
            white /= taken;
            const auto gain = static_cast<uint16_t>(kTarget * unity / (white - dark));
            for (int ch = 0; ch < 3; ++ch) {
                if (c.planes)
                    PutWord(mem.dram, place(ch) + 4 * i, static_cast<uint16_t>(dark), gain);
                else
                    PutWord(mem.dram, place(0) + Paged(3 * i + static_cast<uint64_t>(ch), c.pageBytes, c.wordBytes),
                            static_cast<uint16_t>(dark), gain);
            }
        }

        const SimImagePath path(SimGeneration::ForRelease(c.release), regs, mem.view(), false);
        const std::vector<uint8_t> out = Form(path, rows);
        const size_t samples = size_t{g.pixels} * static_cast<size_t>(g.channels);
        ASSERT_GT(samples, 0u);
        const double want = kReflectance * kTarget;
        double worst = 0;
        for (size_t i = 0; i < samples; ++i) {
            const double v = g.depth == SimDepth::Bits16 ? Le16(out, 2 * i) : out[i] * 256.0 + 128.0;
            worst = std::max(worst, std::abs(v - want) / want);
        }
        EXPECT_LT(worst, 0.015);

        // Without DVDSET the same line keeps its unevenness.
        regs[0x01] = 0;
        const SimImagePath raw(SimGeneration::ForRelease(c.release), regs, mem.view(), false);
        const std::vector<uint8_t> uneven = Form(raw, rows);
        const auto [lo, hi] = std::minmax_element(uneven.begin(), uneven.end());
        EXPECT_GT(*hi - *lo, 40) << "the test line is too flat to show anything";
    }
}

// ---- Gamma -----------------------------------------------------------------------------------

// A gray 8-bit line whose element x holds x: every 16-bit input up to 65534.
Rows EveryInput()
{
    Rows rows;
    for (uint32_t x = 0; x < 65535; ++x)
        rows.samples[1].push_back(static_cast<uint16_t>(x));
    return rows;
}

void PutTable(sim::SimMemory& m, uint64_t at, const std::array<uint16_t, 256>& table)
{
    for (int n = 0; n < 256; ++n) {
        const uint8_t b[2] = {uint8_t(table[n]), uint8_t(table[n] >> 8)};
        m.write(at + 2 * static_cast<uint64_t>(n), b, 2);
    }
}

struct GammaCase {
    const char* what;
    std::array<uint16_t, 256> table;
    Fields fields;                // the table's flags and zero point
    uint8_t (*want)(uint32_t x);  // the 8-bit output of input x
};

uint8_t Identity(uint32_t x) { return static_cast<uint8_t>(x >> 8); }
uint8_t Complement(uint32_t x) { return static_cast<uint8_t>(255 - (x >> 8)); }

// Runs every input through channel 1's table on the release's chip.
void CheckGamma(uint16_t release, const GammaCase& c, uint64_t tableAt, sim::SimMemory Memories::*memory)
{
    SCOPED_TRACE(c.what);
    Memories mem;
    PutTable(mem.*memory, tableAt, c.table);
    Registers regs = Regs(release, {{"STRPIXEL", 0}, {"ENDPIXEL", 65535}, {"DPISET", 600}, {"FILTER", 2}, {"GMMENB", 1}});
    for (const auto& [name, value] : c.fields)
        EXPECT_TRUE(Put(release, regs, name, value)) << name;
    const Rows rows = EveryInput();
    const std::vector<uint8_t> out = Form(SimImagePath(SimGeneration::ForRelease(release), regs, mem.view(), false), rows);
    int wrong = 0;
    for (uint32_t x = 0; x < out.size(); ++x)
        if (out[x] != c.want(x) && ++wrong <= 3)
            ADD_FAILURE() << "input " << x << " gives " << int(out[x]) << ", not " << int(c.want(x));

    // Without GMMENB the tables play no part; a 16-bit line never goes through them.
    Put(release, regs, "GMMENB", 0);
    const std::vector<uint8_t> plain =
        Form(SimImagePath(SimGeneration::ForRelease(release), regs, mem.view(), false), rows);
    for (uint32_t x = 0; x < plain.size(); x += 97)
        ASSERT_EQ(plain[x], Identity(x)) << x;
    Put(release, regs, "GMMENB", 1);
    Put(release, regs, "BITSET", 1);
    const std::vector<uint8_t> wide =
        Form(SimImagePath(SimGeneration::ForRelease(release), regs, mem.view(), false), rows);
    for (uint32_t x = 0; x < 65535; x += 97)
        ASSERT_EQ(Le16(wide, 2 * x), x);
}

TEST(SimImagePathGamma, BreakpointTablesRisingAndFalling)
{
    // The tables a host reduces its curves to: entry n the input at which level n is reached.
    std::array<uint16_t, 256> rising{}, falling{}, clipped{}, raised{};
    for (int n = 1; n < 256; ++n) {
        rising[n] = static_cast<uint16_t>(n * 256);
        falling[n] = static_cast<uint16_t>(65535 - n * 256);
        clipped[n] = static_cast<uint16_t>(n <= 200 ? n * 256 : 65535);  // the curve stops at level 200
        raised[n] = static_cast<uint16_t>(n <= 50 ? 0 : n * 256);        // the curve starts at level 50
    }
    falling[0] = 65535;
    clipped[255] = 200;
    raised[0] = 50;
    const GammaCase cases[] = {
        {"identity", rising, {}, Identity},
        {"complement", falling, {{"DECFLAG", 1}}, Complement},
        {"ends early at level 200", clipped, {{"GMMFFG", 1}},
         [](uint32_t x) { return static_cast<uint8_t>(std::min<uint32_t>(x >> 8, 200)); }},
        {"starts at level 50", raised, {{"GMMZG", 1}},
         [](uint32_t x) { return static_cast<uint8_t>(std::max<uint32_t>(x >> 8, 50)); }},
    };
    for (uint16_t release : {0x300, 0x400, 0x500})
        for (const GammaCase& c : cases)
            CheckGamma(release, c, 512, &Memories::sram);  // channel 1's table follows channel 0's
}

TEST(SimImagePathGamma, PiecewiseLinearTables)
{
    // Entry k the output at input 256 * (k + 1); the zero point the output at 0.
    std::array<uint16_t, 256> rising{}, falling{};
    for (int k = 0; k < 256; ++k) {
        rising[k] = static_cast<uint16_t>(std::min(65535, (k + 1) * 256));
        falling[k] = static_cast<uint16_t>(std::max(0, 65535 - (k + 1) * 256));
    }
    const GammaCase cases[] = {
        {"identity", rising, {{"GGMM_Z", 0}, {"GGMM_F", 1}}, Identity},
        {"complement", falling, {{"GGMM_Z", 0xFF00}, {"GGMM_F", 1}}, Complement},
    };
    for (const GammaCase& c : cases)
        CheckGamma(0x600, c, 0x1000200, &Memories::bus);
}

// ---- Line art and test pattern ---------------------------------------------------------------

TEST(SimImagePathLineArt, HysteresisBetweenBwlowAndBwhi)
{
    // 8-bit values: black at or below 0x60, white at or above 0xA0, the previous colour between.
    const uint8_t values[] = {0x80, 0x50, 0x9F, 0xA0, 0x90, 0x61, 0x60, 0x70, 0xFF, 0x00, 0xA1};
    const uint8_t want[] = {0b00011100, 0b10100000};  // 0 0 0 1 1 1 0 0 | 1 0 1
    Rows rows;
    for (uint8_t v : values)
        rows.samples[0].push_back(static_cast<uint16_t>(v << 8 | 0xFF));
    Memories mem;
    const Registers regs = Regs(0x400, {{"STRPIXEL", 0}, {"ENDPIXEL", 11}, {"DPISET", 600}, {"FILTER", 1},
                                        {"LINEART", 1}, {"BWHI", 0xA0}, {"BWLOW", 0x60}});
    const SimImagePath path(SimGeneration::ForRelease(0x400), regs, mem.view(), false);
    EXPECT_EQ(Form(path, rows), (std::vector<uint8_t>(std::begin(want), std::end(want))));
}

TEST(SimImagePathTestPattern, TakesThePlaceOfTheSensor)
{
    Memories mem;
    const Rows dark;  // the sensor gives nothing
    // Colour, 8 bits: each row shows 3 * line + row.
    Registers regs = Regs(0x400, {{"OPTEST", 1}, {"STRPIXEL", 10}, {"ENDPIXEL", 14}, {"DPISET", 600}});
    EXPECT_EQ(Form(SimImagePath(SimGeneration::ForRelease(0x400), regs, mem.view(), false), dark, 7),
              (std::vector<uint8_t>{21, 22, 23, 21, 22, 23, 21, 22, 23, 21, 22, 23}));
    // Gray 16 bits of row 2: the element in the low byte.
    regs = Regs(0x600, {{"OPTEST", 2}, {"STRPIXEL", 300}, {"ENDPIXEL", 303}, {"DPISET", 600}, {"FILTER", 3},
                        {"BITSET", 1}});
    const std::vector<uint8_t> out = Form(SimImagePath(SimGeneration::ForRelease(0x600), regs, mem.view(), false), dark, 90);
    for (uint32_t p = 0; p < 3; ++p) {
        EXPECT_EQ(Le16(out, 2 * p), sim::SimTestPattern(300 + p, 90, 2));
        EXPECT_EQ(Le16(out, 2 * p), (272 % 256) << 8 | (300 + p) % 256);
    }
}

}  // namespace

namespace {

// The replay keeps a bounded number of lines, in order; past them a line is the kept line of its
// number modulo their count.
TEST(SimLineReplay, KeepsABoundedRingOfLinesAndRepeatsIt)
{
    sim::SimLineReplay replay;
    replay.enable(true);
    const size_t length = sim::SimLineReplay::kKeptBytes / 3;
    ASSERT_EQ(sim::SimLineReplay::Capacity(length), 3u);
    std::vector<uint8_t> line(length);
    for (uint64_t i = 0; i < 5; ++i) {
        if (i < 3) {
            EXPECT_EQ(replay.find(i, length), nullptr) << i;
            std::fill(line.begin(), line.end(), static_cast<uint8_t>(10 + i));
            replay.keep(i, line.data(), length);
        } else {
            replay.keep(i, line.data(), length);  // past the bound: not kept
        }
    }
    EXPECT_EQ(replay.lines(), 3u);
    for (uint64_t i : {0u, 2u, 3u, 4u, 7u}) {
        const uint8_t* kept = replay.find(i, length);
        ASSERT_NE(kept, nullptr) << i;
        EXPECT_EQ(kept[0], 10 + i % 3) << i;
        EXPECT_EQ(kept[length - 1], 10 + i % 3) << i;
    }
    EXPECT_EQ(replay.find(0, length - 1), nullptr) << "a line of another length";
}

}  // namespace
