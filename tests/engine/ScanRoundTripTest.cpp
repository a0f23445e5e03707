// Whole scans through the engine against the simulated scanner with the chip's test pattern in
// place of the sensor, one for each line layout the engine serves: the request set up, the chip
// started, every line read with GetLine and compared, pixel by pixel, with what the pattern and the
// geometry say it must be.
//
// What a line must be. The chip's test pattern gives each sample from the sensor element, the chip
// line and the colour row (sim::SimTestPattern). The geometry says which chip line an output
// sample comes from: a colour row that lies slot x LineSpace sensor lines behind the leading one,
// and the odd elements of a staggered sensor StaggeredLine lines further, see a document line that
// many sensor lines later, which at y dpi Y of a sensor of S dpi is D x Y / S chip lines later.
// Between two chip lines the sample is the linear blend of the two, truncated. The window, the
// reduction and the chip's 1-bit threshold are read from the registers the device holds while
// the scan runs. Nothing here looks at the engine's ring or pointers.
//
// Layouts that no model's settings use come from settings variants (tests/data/roundtrip), with
// the simulated sensor built to match.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bundle.h"
#include "PropertyList.h"
#include "ScanOnScanner.h"
#include "TestModel.h"
#include "controller/SimChip.h"
#include "controller/SimFields.h"
#include "controller/SimGeneration.h"
#include "controller/SimImagePath.h"
#include "frontend/FrontEndShared.h"
#include "settings/ModelInfo.h"
#include "shell/SimDevice.h"

namespace {

using platform::PlistValue;

struct Layout {
    const char* name;
    const char* model;
    uint16_t release;
    int source;       // engine source code
    int bits;         // 1, 8, 16, 24 or 48
    int xDpi, yDpi;   // of the request
    int x;            // window start, pixels at xDpi
    int pixels;
    const char* variant = "";  // settings variant of tests/data/roundtrip/Variants.plist
    bool mirrorRequest = false;
    // What makes the layout: rows between two chip lines (blended), and the stagger's sign (the
    // parity of the window's first element decides which row leads).
    bool blended = false;
    int stagger = 0;
    // The chip runs in line rate: a colour line comes as three planes, red, green, blue.
    bool lineRate = false;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// The keys of a settings variant by name; null for "" or a name not there.
const PlistValue* Variant(const std::string& name)
{
    static const std::optional<PlistValue> variants =
        platform::ReadPropertyListFile(QUENLOR_TEST_DATA_DIR "/roundtrip/Variants.plist");
    return variants && !name.empty() ? variants->find(name) : nullptr;
}

// The variant's keys laid over the model entry of the model's settings file.
std::optional<PlistValue> SettingsWithVariant(const std::string& file, const std::string& variant)
{
    if (variant.empty())
        return platform::ReadPropertyListFile(file);
    const PlistValue* over = Variant(variant);
    if (!over)
        return std::nullopt;
    return SettingsWithKeys(file, *over);
}

// The registers of the running scan as the device holds them, and what they say of the line.
struct ChipLine {
    sim::SimLineGeometry geo;
    uint32_t transfer = 0;  // elements before the sensor's first: TGW + 2 x TGSHLD

    // First element of output pixel p.
    uint32_t First(uint32_t p) const
    {
        return geo.startElement + static_cast<uint32_t>(uint64_t{p} * geo.baseDpi / geo.dpiset);
    }
    // The 16-bit value the chip makes of row `row` in chip line `line` for pixel p: the pattern of
    // its first element, or with AVEENB the mean over its elements.
    uint32_t Value(uint32_t p, uint64_t line, int row) const
    {
        const uint32_t first = First(p);
        const uint32_t count = std::max<uint32_t>(First(p + 1) - first, 1);
        if (!geo.average || count == 1)
            return sim::SimTestPattern(first, line, row);
        uint32_t sum = 0;
        for (uint32_t e = first; e < first + count; ++e)
            sum += sim::SimTestPattern(e, line, row);
        return sum / count;
    }
};

ChipLine ReadChipLine(sim::SimDevice& dev, bool bgr)
{
    std::array<uint8_t, 256> regs{};
    for (int r = 1; r < 256; ++r)
        regs[static_cast<size_t>(r)] = dev.registerValue(static_cast<uint8_t>(r));
    const sim::SimGeneration& gen = sim::SimGeneration::ForRelease(dev.config().release);
    ChipLine line;
    line.geo = sim::SimGeometryFromRegisters(gen, regs, bgr);
    const auto field = [&](const char* name) {
        const sim::SimField* f = sim::SimFindField(gen.family, name);
        return f ? f->read(regs) : 0u;
    };
    line.transfer = field("TGW") + 2 * field("TGSHLD");
    return line;
}

class ScanRoundTrip : public testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        const Layout& l = GetParam();
        ASSERT_TRUE(SelectTestModel(l.model));
        const std::string folder = std::string(QUENLOR_RESOURCES_DIR "/") + l.model;
        platform::SetResourceDirectory(folder);
        // The sensor as the variant's settings describe it.
        const PlistValue* variant = Variant(l.variant);
        on = std::make_unique<ScanOnScanner>(l.release, [variant](sim::SimConfig& c) {
            const PlistValue* bgr = variant ? variant->find("PixelBGR") : nullptr;
            const PlistValue* lineSpace = variant ? variant->find("LineSpace") : nullptr;
            if (bgr)
                c.sensor.bgr = std::stoi(bgr->string()) != 0;
            if (lineSpace)
                c.sensor.lineSpace = std::stoi(lineSpace->string());
        });
        ASSERT_TRUE(on->opened);
        const std::optional<PlistValue> settings =
            SettingsWithVariant(folder + "/ScanInfo" + l.model + ".plist", l.variant);
        ASSERT_TRUE(settings) << "settings of " << l.model << " with variant '" << l.variant << "'";
        TestScan& s = scan();
        ASSERT_TRUE(s.OpenSettings(*settings, ThisModel().vendorId, ThisModel().productId));
        s.ReadSettings(-1, -1, -1, -1);
        ASSERT_TRUE(s.SysClock(s.CRegistry::SystemClock()));
        ASSERT_TRUE(s.WriteAllReg());
    }
    void TearDown() override
    {
        if (on)
            scan().StopScan();
        on.reset();
        start_scan = {};
        platform::SetResourceDirectory("");
        SelectTestModel("QuenlorArdo");
    }

    TestScan& scan() { return on->object; }

    // Sets the request up and programs the chip, with the test pattern in place of the sensor.
    bool Program(int lines)
    {
        const Layout& l = GetParam();
        start_scan.wFlags = l.mirrorRequest ? kStartMirror : 0;
        return StartPatternScan1(scan(), ScanRequest{l.source, l.bits, l.xDpi, l.yDpi, l.x, l.pixels, lines});
    }

    std::unique_ptr<ScanOnScanner> on;
};

// Bits a pixel of the lines the chip delivers.
int ChipBits(const sim::SimLineGeometry& g) { return g.depth == sim::SimDepth::Bits1 ? 1 : g.sampleBits() * g.channels; }

// The line GetLine must deliver for output line n: the chip's pixels (in the chip's depth) of a
// request at xDpi.
std::vector<uint8_t> ExpectedLine(int xDpi, const ChipLine& chip, int n, int len, int sensorDpi, int lineSpace,
                                  int stagger, int yDpi, bool bgrSensor, bool mirrored)
{
    const sim::SimLineGeometry& g = chip.geo;
    const int bits = ChipBits(g);
    std::vector<uint8_t> out;
    if (bits == 1) {
        // The chip packs the line itself: 1 = white, with the threshold's hysteresis.
        out.assign(g.lineBytes, 0);
        bool white = false;
        for (uint32_t p = 0; p < g.pixels; ++p) {
            const uint32_t v8 = chip.Value(p, static_cast<uint64_t>(n), g.row) >> 8;
            if (v8 >= g.bwHigh)
                white = true;
            else if (v8 <= g.bwLow)
                white = false;
            if (white)
                out[p / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
        }
        return out;
    }
    const bool colour = bits >= 24;
    const bool wide = bits == 16 || bits == 48;
    const int channels = colour ? 3 : 1;
    // Sensor lines each sample lies behind the leading one.
    const bool staggered = stagger != 0 && xDpi == sensorDpi;
    const auto behind = [&](uint32_t p, int c) {
        const int slot = colour ? (bgrSensor ? 2 - c : c) : 0;
        const bool odd = ((chip.First(p) - chip.transfer) & 1) != 0;
        return slot * lineSpace + (staggered && odd ? stagger : 0);
    };
    int lead = 0;
    for (int c = 0; c < channels; ++c)
        for (uint32_t p = 0; p < 2 && p < g.pixels; ++p)
            lead = std::min(lead, behind(p, c));
    for (int j = 0; j < len; ++j) {
        const uint32_t p = static_cast<uint32_t>(mirrored ? len - 1 - j : j);
        for (int c = 0; c < channels; ++c) {
            const int row = colour ? c : g.row;
            const int64_t d = static_cast<int64_t>(behind(p, c) - lead) * yDpi;
            const uint64_t lo = static_cast<uint64_t>(n + d / sensorDpi);
            const int64_t f = d % sensorDpi;
            const auto sample = [&](uint64_t line) -> int64_t {
                const uint32_t v = chip.Value(p, line, row);
                return wide ? v : v >> 8;
            };
            const int64_t v = f == 0 ? sample(lo) : (sample(lo + 1) * f + sample(lo) * (sensorDpi - f)) / sensorDpi;
            out.push_back(static_cast<uint8_t>(v));
            if (wide)
                out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return out;
}

TEST_P(ScanRoundTrip, EveryLineIsThePatternWhereTheGeometryPutsIt)
{
    const Layout& l = GetParam();
    // Enough lines for the pattern's line value to cross the chip's line-art levels.
    constexpr int kLines = 72;
    ASSERT_TRUE(Program(kLines));
    TestScan& s = scan();
    ASSERT_TRUE(s.StartScan2(0));
    const bool bgrSensor = on->dev->config().sensor.bgr;
    const ChipLine chip = ReadChipLine(*on->dev, bgrSensor);
    ASSERT_TRUE(chip.geo.testPattern);
    ASSERT_GT(chip.geo.pixels, 0u);
    const int sensorDpi = on->dev->config().sensor.opticalDpi;
    const int lineSpace = on->dev->config().sensor.lineSpace;
    const int stagger = on->dev->config().sensor.staggeredLine;
    const int len = s.GetLineSpan().len;
    ASSERT_GT(len, 0);
    const bool mirrored = l.source == 0 && s.HorizontalMirror() != (l.mirrorRequest ? 1 : 0);
    const int bits = ChipBits(chip.geo);
    if (l.bits == 1 && bits != 1)
        EXPECT_EQ(s.m_imgScan.nBits, 8) << "line art from gray lines: the front end packs them";
    else
        EXPECT_EQ(s.m_imgScan.nBits, bits) << "the lines have the depth the request asks";
    const size_t bytes = bits == 1 ? chip.geo.lineBytes : static_cast<size_t>(len) * static_cast<size_t>(bits / 8);
    EXPECT_EQ(s.m_bInterpolate, l.blended) << "the layout blends rows (y " << s.m_imgScan.nYDpi << ")";
    EXPECT_EQ((s.m_nStagger > 0) - (s.m_nStagger < 0), l.stagger) << "the layout's stagger";
    EXPECT_EQ(chip.geo.planar(), l.lineRate) << "the chip sends colour planes";
    EXPECT_EQ(s.IsLineRate(), l.lineRate) << "the engine reads the chip as line rate";
    for (int n = 0; n < kLines; ++n) {
        std::vector<uint8_t> line(bytes + 16, 0xEE);
        ASSERT_TRUE(s.GetLine(line.data())) << "line " << n;
        const std::vector<uint8_t> want =
            ExpectedLine(l.xDpi, chip, n, len, sensorDpi, lineSpace, stagger, s.m_imgScan.nYDpi, bgrSensor, mirrored);
        const std::vector<uint8_t> got(line.begin(), line.begin() + static_cast<ptrdiff_t>(want.size()));
        ASSERT_EQ(got, want) << "line " << n << " (" << len << " pixels, y " << s.m_imgScan.nYDpi << " of "
                             << sensorDpi << " dpi, start element " << chip.geo.startElement << ")";
        EXPECT_EQ(line[bytes], 0xEE) << "nothing past the line";
    }
    EXPECT_TRUE(s.StopScan());
}

// Layouts the task cannot read are refused at the chip's start, cleanly: no task, no semaphores,
// the chip not scanning, and the next scan of a served layout runs. Rings in chunks (no model's
// settings use them) and the chip's compressed 8-bit lines.
class ScanRoundTripRefused : public ScanRoundTrip {};

TEST_P(ScanRoundTripRefused, StartAnswersFalseAndLeavesNothingRunning)
{
    const Layout& l = GetParam();
    TestScan& s = scan();
    ASSERT_TRUE(Program(8));
    constexpr uint8_t kCompression = 0x08;  // COMPENB, register 0x01 bit 3 (GL843 and GL846)
    if (std::string(l.variant).empty())
        s.Image()[0x01] |= kCompression;
    EXPECT_FALSE(s.StartScan2(0));
    EXPECT_EQ(s.m_taskScan, nullptr);
    EXPECT_EQ(s.m_semReady, nullptr);
    EXPECT_FALSE(s.Scanning());
    EXPECT_EQ(on->dev->withChip([](sim::SimChip& chip) { return chip.engine().active(); }), false)
        << "the chip is not scanning";
    std::vector<uint8_t> line(4096);
    EXPECT_FALSE(s.GetLine(line.data()));
    s.StopScan();

    if (!std::string(l.variant).empty())
        return;
    // The same request with the chip's compression off is served.
    ASSERT_TRUE(Program(8));
    s.Image()[0x01] &= static_cast<uint8_t>(~kCompression);
    ASSERT_TRUE(s.StartScan2(0));
    EXPECT_TRUE(s.GetLine(line.data()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScanRoundTripRefused,
                         testing::Values(Layout{"ChunkedRing", "QuenlorCyra", 0x600, 0, 24, 300, 300, 0, 200, "Chunked"},
                                         Layout{"CompressedLines", "QuenlorArdo", 0x400, 1, 8, 900, 900, 0, 200}),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// Ardo: GL843, colour rows 48 lines apart, odd elements 4 lines behind, 7200 dpi.
// Bexa: GL843 (later releases), rows 24 apart, stagger 2, 3600 dpi.
// Cyra: GL846, rows 32 apart, no stagger, 4800 dpi. Dova: GL846, rows 16 apart, 3200 dpi.
// Line rate: Cyra's settings on a GL841 running in line rate (no model's chip does).
const Layout kLayouts[] = {
    {"Gray8", "QuenlorCyra", 0x600, 0, 8, 300, 300, 0, 200},
    {"Gray16", "QuenlorCyra", 0x600, 0, 16, 300, 300, 0, 200},
    {"Gray8Reduced", "QuenlorCyra", 0x600, 0, 8, 200, 200, 3, 150},
    {"Colour24", "QuenlorCyra", 0x600, 0, 24, 300, 300, 0, 200},
    {"Colour48", "QuenlorCyra", 0x600, 0, 48, 300, 300, 0, 200},
    {"Colour24FractionalRows", "QuenlorCyra", 0x600, 0, 24, 300, 300, 0, 200, "OddRowDistance", false, true},
    {"Colour48FractionalRows", "QuenlorCyra", 0x600, 0, 48, 600, 600, 0, 120, "OddRowDistance", false, true},
    {"Colour24PixelBGR", "QuenlorCyra", 0x600, 0, 24, 300, 300, 0, 200, "PixelBGR"},
    {"Colour48LastRowLeads", "QuenlorCyra", 0x600, 0, 48, 300, 300, 0, 100, "LastRowLeads"},
    {"Colour48Dova", "QuenlorDova", 0x602, 1, 48, 400, 400, 0, 120},
    {"Gray8MirrorRequested", "QuenlorCyra", 0x600, 0, 8, 300, 300, 0, 201, "", true},
    {"Colour48MirroredBySettings", "QuenlorCyra", 0x600, 0, 48, 300, 300, 0, 99, "Mirrored"},
    {"OneBitFromGray", "QuenlorCyra", 0x600, 0, 1, 300, 300, 0, 200},
    {"OneBitByTheChip", "QuenlorCyra", 0x600, 0, 1, 300, 300, 0, 203, "ChipLineArt"},
    {"StaggeredGray8", "QuenlorArdo", 0x400, 1, 8, 7200, 3600, 0, 64, "", false, false, 1},
    {"StaggeredGray16OddStart", "QuenlorArdo", 0x400, 1, 16, 7200, 3600, 1, 63, "", false, false, -1},
    {"StaggeredGray8Fractional", "QuenlorArdo", 0x400, 1, 8, 7200, 2400, 0, 64, "", false, true, 1},
    {"StaggeredColour24", "QuenlorBexa", 0x500, 1, 24, 3600, 3600, 0, 64, "", false, false, 1},
    // 100 dpi of Ardo's 7200-dpi sensor, averaged by the chip on its 4800-dpi base (DPISET 66.67).
    {"AveragedInexactlyColour24", "QuenlorArdo", 0x400, 1, 24, 100, 100, 0, 140},
    {"StaggeredColour48Fractional", "QuenlorArdo", 0x400, 1, 48, 7200, 2400, 1, 65, "", false, true, -1},
    {"LineRateColour24", "QuenlorCyra", 0x300, 0, 24, 300, 300, 0, 200, "LineRate", false, false, 0, true},
    {"LineRateColour48", "QuenlorCyra", 0x300, 0, 48, 300, 300, 0, 200, "LineRate", false, false, 0, true},
    {"LineRateColour24FractionalRows", "QuenlorCyra", 0x300, 0, 24, 600, 600, 1, 150, "LineRateOddRowDistance", false, true, 0, true},
    {"LineRateColour48FractionalRows", "QuenlorCyra", 0x300, 0, 48, 300, 300, 0, 200, "LineRateOddRowDistance", false, true, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ScanRoundTrip, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
