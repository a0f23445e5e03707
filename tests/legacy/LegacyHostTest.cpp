// The older command interface end to end, as a host application drives it: a film model's library
// loaded with dlopen (a copy, with its settings, in a folder of the test's own) on its simulated
// scanner, reached only through DllMain_attach, ScannerCommander and DllMain_dettach with records
// declared on the host's side. Each scan takes the positive frame's window as the demo takes it
// and runs the whole sequence: attach, open, caps, product, lens info, lock, device ready, message
// procedure, area check, set-up, buffer size, start, reads in uneven chunks to the end, end,
// unlock, close, detach. The image is measured with the chart library. The same tests run in the
// 32-bit build against the 32-bit library.
//
// The library runs on a virtual clock of its own (QUENLOR_VIRTUAL_CLOCK=1 while it loads): its
// simulated scanner's moves, the lamp's warm-up and the scan pass at once. The areas are small and
// the resolutions low all the same, for the 32-bit build under its emulator. Each test loads one
// library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChartCrosses.h"
#include "ChartMeasure.h"
#include "DemoPlan.h"
#include "LegacyHost.h"
#include "TempDir.h"

namespace {

using namespace legacy_host;

constexpr const char* kModel = "QuenlorArdo";  // a film model both builds make
constexpr const char* kProductName = "Quenlor Ardo";
constexpr uint16_t kDpi = 300;       // of the frame scans: the chart's crosses some 2.5 pixels wide
constexpr uint16_t kAreaUnit = 300;  // area lengths are in 1/300 inch
constexpr uint16_t kTypeColor24 = 3, kTypeColor48 = 4;
constexpr double kMillimetre = 1 / 25.4;

// The message procedure: every call recorded, none cut short. The lamp's warm-up runs its whole
// time (virtual time, spent at once): a lamp calibrated the moment it lights is still dim and
// off-colour, and the scan shows it.
using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
Calls g_calls;
short Procedure(uint32_t code, uint32_t value)
{
    g_calls.emplace_back(code, value);
    return 0;
}

// The sum of the values of the calls with this code, and their number.
std::pair<uint64_t, int> Sum(const Calls& calls, uint32_t code)
{
    std::pair<uint64_t, int> sum{0, 0};
    for (const auto& [c, value] : calls) {
        if (c == code) {
            sum.first += value;
            ++sum.second;
        }
    }
    return sum;
}

int Count(const Calls& calls, uint32_t code) { return Sum(calls, code).second; }

// What the reads of a scan delivered.
struct Reading {
    std::vector<uint8_t> bytes;  // the lines in order
    uint32_t lines = 0;
    int reads = 0;
    short endStatus = 0;      // of the read that delivered no line
    bool tailsKept = true;    // no read wrote past its whole lines
    bool wholeLines = true;   // every read delivered whole lines within its buffer
};

class LegacyHost : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_attached)
            lib->Detach();
        lib.reset();
        copy.reset();
    }

    // The library copy loaded and attached; open, caps, product, lens info of the positive frame,
    // lock, device ready and the message procedure, each checked.
    void Begin(const SettingsKeys& keys = {})
    {
        g_calls.clear();
        copy.emplace(kModel, keys);
        ASSERT_TRUE(copy->ok());
        lib.emplace(copy->library());
        ASSERT_TRUE(lib->ok()) << lib->error();
        ASSERT_EQ(lib->Attach(), 1);
        m_attached = true;
        ASSERT_EQ(lib->Status(kOpen), 0);
        ASSERT_EQ(lib->Status(kCaps, &caps), 0);
        EXPECT_NE(caps.flags & kCapsPositive, 0u);
        EXPECT_NE(caps.flags & kCapsMessageProc, 0u);
        EXPECT_EQ(caps.maxType, 4);
        EXPECT_EQ(caps.lenses, 1);
        ProductInfo product{};
        ASSERT_EQ(lib->Status(kProduct, &product), 0);
        EXPECT_EQ(product.version, 0x020A);
        EXPECT_STREQ(product.product, kProductName);
        ASSERT_EQ(lib->Status(kLensInfo, &lens, uint32_t{1} << 16), 0);  // lens 0 of the positive frame
        ASSERT_GT(lens.w[3], 0);
        ASSERT_GT(lens.w[7], 0);
        const CommandBlock lock = lib->Send(kLock);
        ASSERT_EQ(lock.status, 0);
        owner = lock.owner;
        ASSERT_EQ(lib->Status(kDeviceReady, nullptr, 0, owner), 0);
        ASSERT_EQ(lib->Status(kMessageProc, reinterpret_cast<void*>(&Procedure), 0, owner), 0);
    }

    // Unlock, close and detach.
    void Finish()
    {
        EXPECT_EQ(lib->Status(kUnlock, nullptr, 0, owner), 0);
        EXPECT_EQ(lib->Status(kClose), 0);
        lib->Detach();
        m_attached = false;
    }

    // The film area's width in inches, from the lens info.
    double FilmWidth() const { return static_cast<double>(lens.w[10]) / kAreaUnit; }

    // The scan window of the positive frame as the demo takes it, in area units.
    AreaDef FrameArea(uint16_t type, uint16_t xDpi, uint16_t yDpi, uint32_t flags = 0) const
    {
        const demo::Window w = demo::ScanWindow(demo::kPositive, FilmWidth());
        AreaDef def{};
        def.flags = kAreaPositive | flags;
        def.x = static_cast<uint16_t>(demo::PixelsAt(w.x, kAreaUnit));
        def.y = static_cast<uint16_t>(demo::PixelsAt(w.y, kAreaUnit));
        def.width = static_cast<uint16_t>(demo::PixelsAt(w.width, kAreaUnit));
        def.height = static_cast<uint16_t>(demo::PixelsAt(w.height, kAreaUnit));
        def.xDpi = xDpi;
        def.yDpi = yDpi;
        def.type = type;
        return def;
    }

    static ScanRequest Request(const AreaDef& def, uint8_t multiExposure = 0)
    {
        ScanRequest request{};
        request.def = def;
        request.mapKind = 2;  // the system's maps
        request.multiExposure = multiExposure;
        return request;
    }

    // The area check's layout of the area; its status into status.
    Layout AreaCheck(const AreaDef& def, short* status = nullptr)
    {
        Layout layout{};
        layout.def = def;
        const short s = lib->Status(kAreaCheck, &layout);
        if (status)
            *status = s;
        return layout;
    }

    // Reads in uneven chunks until a read delivers no line (or more than max lines came).
    Reading ReadToEnd(uint32_t bytesPerLine, uint32_t maxLines)
    {
        static const double kChunkLines[] = {2.5, 7, 1, 13.25, 4, 31.5};
        constexpr size_t kGuard = 16;
        Reading r;
        for (size_t i = 0; r.lines <= maxLines; ++i) {
            const double chunk = kChunkLines[i % std::size(kChunkLines)];
            const auto size = static_cast<uint32_t>(chunk * bytesPerLine);
            std::vector<uint8_t> buffer(size + kGuard, 0xA5);
            const CommandBlock block = lib->Send(kRead, buffer.data(), size, owner);
            ++r.reads;
            const auto lines = static_cast<uint32_t>(block.result);
            if (block.status != 0 || lines == 0) {
                r.endStatus = block.status;
                if (lines != 0)
                    r.wholeLines = false;
                break;
            }
            const size_t bytes = size_t{lines} * bytesPerLine;
            if (bytes > size) {
                r.wholeLines = false;
                break;
            }
            for (size_t b = bytes; b < buffer.size(); ++b)
                r.tailsKept = r.tailsKept && buffer[b] == 0xA5;
            r.bytes.insert(r.bytes.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(bytes));
            r.lines += lines;
        }
        return r;
    }

    // A set-up scan started, read to its end and ended; the reading. Checks the buffer size, the
    // procedure's calls of the start (a warm-up announced with the time left, then passes whose
    // times add up to it; the scan's start message last, with value scanStart) and that every read
    // delivered whole lines.
    Reading ScanToEnd(const Layout& layout, uint32_t scanStart = 0)
    {
        const CommandBlock size = lib->Send(kBufferSize, nullptr, 0, owner);
        EXPECT_EQ(size.status, 0);
        EXPECT_GE(size.result, layout.bytesPerLine);
        g_calls.clear();
        const short started = lib->Status(kStart, nullptr, 0, owner);
        EXPECT_EQ(started, 0);
        if (started != 0)
            return {};
        const Calls calls = g_calls;
        const auto [warmUpTotal, warmUps] = Sum(calls, 2);
        if (warmUps > 0) {
            const auto announced = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.first == 2; });
            EXPECT_GE(warmUps, 2);
            EXPECT_EQ(warmUpTotal, 2 * uint64_t{announced->second}) << "the passes add up to the time announced";
        }
        EXPECT_FALSE(calls.empty() || calls.back() != std::make_pair(uint32_t{4}, scanStart))
            << testing::PrintToString(calls);
        const Reading r = ReadToEnd(layout.bytesPerLine, layout.lines);
        EXPECT_TRUE(r.wholeLines);
        EXPECT_TRUE(r.tailsKept) << "a read wrote past its lines";
        EXPECT_GT(r.reads, 2) << "the lines came in several reads";
        EXPECT_EQ(lib->Status(kEnd, nullptr, 0, owner), 0);
        return r;
    }

    static ScanImage Image(const Layout& layout, const Reading& r)
    {
        const int bits = layout.def.type == kTypeColor48 ? 16 : 8;
        ScanImage image = ScanImage::Make(static_cast<int>(layout.pixels), static_cast<int>(r.lines), 3, bits,
                                          layout.def.xDpi, layout.def.yDpi);
        const size_t bytes = image.bytesPerLine();
        for (uint32_t line = 0; line < r.lines && bytes <= layout.bytesPerLine; ++line)
            std::memcpy(image.bytes.data() + line * bytes, r.bytes.data() + size_t{line} * layout.bytesPerLine, bytes);
        return image;
    }

    // The chart found in the image where the frame's window puts it with its crosses at their
    // distances; with tones, also the wedge rising and the colour patches led by their own
    // channels.
    void ExpectChart(const ScanImage& image, bool tones = true) const
    {
        std::string why;
        const std::optional<ChartFit> fit = FindChart(image, &why);
        ASSERT_TRUE(fit) << why;
        const demo::Window chart = demo::ChartWindow(demo::kPositive, FilmWidth());
        const demo::Window window = demo::ScanWindow(demo::kPositive, FilmWidth());
        if (tones) {
            ChartCriteria criteria;
            criteria.widthInches = chart.width;
            criteria.flat = false;
            const std::vector<std::string> faults = ChartFaults(image, *fit, criteria);
            EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
        }
        ExpectChartCrosses(*fit, image, chart, window, 1.6);
    }

    // The scan of the frame in the given type with the area's extra flags and the request's
    // multi-exposure count, from the area check to the end; the layout the area check gave, and
    // the image.
    std::pair<Layout, ScanImage> ScanFrame(uint16_t type, uint32_t flags = 0, uint8_t multiExposure = 0)
    {
        const AreaDef def = FrameArea(type, kDpi, kDpi, flags);
        short status = 0;
        const Layout layout = AreaCheck(def, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(layout.pixels, uint32_t{def.width} * kDpi / kAreaUnit);
        EXPECT_EQ(layout.lines, uint32_t{def.height} * kDpi / kAreaUnit);
        EXPECT_EQ(layout.bytesPerLine, layout.pixels * (type == kTypeColor48 ? 6 : 3));
        ScanRequest request = Request(def, multiExposure);
        EXPECT_EQ(lib->Status(kSetUp, &request, 0, owner), 0);
        const Reading r = ScanToEnd(layout);
        EXPECT_EQ(r.lines, layout.lines) << "the layout's line total";
        EXPECT_EQ(r.endStatus, 0);
        return {layout, Image(layout, r)};
    }

    std::optional<ModelCopy> copy;
    std::optional<LegacyLibrary> lib;
    Caps caps{};
    LensInfo lens{};
    uint16_t owner = 0;

private:
    bool m_attached = false;
};

// The positive frame in 24-bit colour, scanned twice on one set-up; then the states around it: a
// read after the end, a set-up after unlock, an enlarged request the model's own settings refuse,
// and attach and open again after a detach.
TEST_F(LegacyHost, PositiveFrameInColour24)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    short status = 0;
    AreaCheck(FrameArea(kTypeColor24, kDpi, static_cast<uint16_t>(2 * lens.w[7])), &status);
    EXPECT_EQ(status, -3) << "the settings' maximum resolution is the optical one";

    const auto [layout, image] = ScanFrame(kTypeColor24);
    ExpectChart(image);
    EXPECT_EQ(lib->Status(kRead, std::vector<uint8_t>(layout.bytesPerLine).data(), layout.bytesPerLine, owner), -8)
        << "a read after the end";

    // Another start on the same set-up.
    const Reading again = ScanToEnd(layout);
    EXPECT_EQ(again.lines, layout.lines);
    ExpectChart(Image(layout, again));

    EXPECT_EQ(lib->Status(kUnlock, nullptr, 0, owner), 0);
    ScanRequest request = Request(FrameArea(kTypeColor24, kDpi, kDpi));
    EXPECT_EQ(lib->Status(kSetUp, &request, 0, owner), -9) << "a set-up after unlock";
    EXPECT_EQ(lib->Status(kClose), 0);
    lib->Detach();

    ASSERT_EQ(lib->Attach(), 1);
    EXPECT_EQ(lib->Status(kOpen), 0) << "open after detach and attach";
    Caps again2{};
    EXPECT_EQ(lib->Status(kCaps, &again2), 0);
    EXPECT_EQ(again2.flags, caps.flags);
    EXPECT_EQ(lib->Status(kClose), 0);
    lib->Detach();
}

// In 48-bit colour the samples carry more than 8 bits.
TEST_F(LegacyHost, PositiveFrameInColour48)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    const auto [layout, image] = ScanFrame(kTypeColor48);
    ExpectChart(image);
    size_t fine = 0;
    const size_t samples = image.bytes.size() / 2;
    for (size_t i = 0; i < samples; ++i) {
        const unsigned v = image.bytes[2 * i] | image.bytes[2 * i + 1] << 8;
        fine += v % 257 != 0 && v % 256 != 0;
    }
    EXPECT_GT(fine, samples / 2) << "samples that are not an 8-bit value widened";
    Finish();
}

// A band of the frame a few hundredths of an inch high across the chart's wedge, at twice the
// optical y resolution (the settings' maximum raised to match): the scan is made at the optical
// resolution, spooled into $TMPDIR at the first read and enlarged from there.
TEST_F(LegacyHost, EnlargedBandAcrossTheWedge)
{
    ASSERT_NO_FATAL_FAILURE(Begin({{}, {{"PseudoDpi", "14400, 14400"}}}));
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const ScopedTmpDir scopedTmp(tmp.path());
    ASSERT_EQ(lens.w[2], 14400);
    const uint16_t opticalY = lens.w[7];

    // The wedge's rows of the frame: the band over their middle.
    const demo::Window chart = demo::ChartWindow(demo::kPositive, FilmWidth());
    const double wedgeMiddle = chart.y + (0.15 + 0.30) / 2 * chart.height;
    AreaDef def = FrameArea(kTypeColor24, kDpi, static_cast<uint16_t>(2 * opticalY));
    def.height = 2;
    def.y = static_cast<uint16_t>(demo::PixelsAt(wedgeMiddle, kAreaUnit) - def.height / 2);
    short status = 0;
    const Layout layout = AreaCheck(def, &status);
    ASSERT_EQ(status, 0);
    const uint32_t sourceLines = uint32_t{def.height} * opticalY / kAreaUnit;
    EXPECT_EQ(layout.lines, 2 * sourceLines);
    EXPECT_EQ(layout.bytesPerLine, layout.pixels * 3);

    ScanRequest request = Request(def);
    ASSERT_EQ(lib->Status(kSetUp, &request, 0, owner), 0);
    const CommandBlock size = lib->Send(kBufferSize, nullptr, 0, owner);
    EXPECT_EQ(size.status, 0);
    EXPECT_GE(size.result, 4 * layout.bytesPerLine);
    g_calls.clear();
    ASSERT_EQ(lib->Status(kStart, nullptr, 0, owner), 0);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back(), std::make_pair(uint32_t{4}, sourceLines)) << "the source lines to spool";

    g_calls.clear();
    const Reading r = ReadToEnd(layout.bytesPerLine, layout.lines);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the spool has no name";
    EXPECT_EQ(r.lines, layout.lines);
    EXPECT_EQ(r.endStatus, 1) << "no lines left";
    EXPECT_TRUE(r.wholeLines);
    EXPECT_TRUE(r.tailsKept);
    const auto [spooled, blocks] = Sum(g_calls, 5);
    EXPECT_EQ(spooled, sourceLines) << testing::PrintToString(g_calls);
    EXPECT_GE(blocks, 1);
    EXPECT_EQ(Count(g_calls, 5), static_cast<int>(g_calls.size())) << "only block messages while reading";
    EXPECT_EQ(lib->Status(kEnd, nullptr, 0, owner), 0);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "nothing left in the spool's folder";

    // Each wedge step's mean over the band, the central half of the step across.
    const ScanImage image = Image(layout, r);
    const demo::Window window = demo::ScanWindow(demo::kPositive, FilmWidth());
    for (int c = 0; c < 3; ++c) {
        double previous = -1;
        for (int k = 0; k < sim::chart::kWedgeSteps; ++k) {
            const sim::ChartBox step = sim::chart::WedgeStep(k);
            const double u0 = step.u0 + (step.u1 - step.u0) / 4, u1 = step.u1 - (step.u1 - step.u0) / 4;
            const int x0 = static_cast<int>(std::ceil((chart.x - window.x + u0 * chart.width) * image.xDpi));
            const int x1 = static_cast<int>(std::floor((chart.x - window.x + u1 * chart.width) * image.xDpi));
            ASSERT_LT(x0, x1);
            double sum = 0;
            for (int y = 0; y < image.height; ++y)
                for (int x = x0; x < x1; ++x)
                    sum += image.at(x, y, c);
            const double mean = sum / ((x1 - x0) * image.height);
            EXPECT_GT(mean, previous) << "channel " << c << ", step " << k;
            previous = mean;
        }
    }
    Finish();
}

// Multi-sampling (area flag 0x400, the settings asking for two samples) and multi-exposure (a
// request count of 2, the settings offering it): the lines, bytes per line and the chart's
// geometry as in the plain scan. A multi-sampled image keeps the plain one's tones; the doubled
// exposure takes the brightest wedge steps to full scale, so only its geometry is compared.
TEST_F(LegacyHost, MultiSampling)
{
    ASSERT_NO_FATAL_FAILURE(Begin({{{"MultiSampling", "2"}}, {}}));
    EXPECT_EQ(caps.flags & kCapsMultiExposure, 0u);
    const auto [layout, image] = ScanFrame(kTypeColor24, kAreaMultiSampling);
    ExpectChart(image);
    Finish();
}

TEST_F(LegacyHost, MultiExposure)
{
    ASSERT_NO_FATAL_FAILURE(Begin({{{"MultiExposure", "1"}}, {}}));
    EXPECT_NE(caps.flags & kCapsMultiExposure, 0u);
    const auto [layout, image] = ScanFrame(kTypeColor24, 0, 2);
    ExpectChart(image, false);
    Finish();
}

}  // namespace
