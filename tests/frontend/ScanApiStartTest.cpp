// The scan start of the scanner API: the arithmetic of a request by table, and apiStartScan on the
// simulated scanners: its refusals before any device request, the progress callback on the
// virtual clock, stored shading, the transparency unit, the window of both sides, the host's
// gamma tables, the feeder's motion and an origin search that finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApiHost.h"
#include "SimFaults.h"
#include "SupportFolder.h"
#include "TestModel.h"
#include "controller/SimChip.h"
#include "engine/FeederMotion.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"
#include "frontend/ScanApiStart.h"
#include "frontend/ScanApiWarmUp.h"
#include "mechanics/SimLamps.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimScanner.h"

namespace {

using test_model::kArdo;
using test_model::kCyra;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

tagSCANAPI_SCAN_PROPERTY Property(uint32_t source = kApiReflective)
{
    tagSCANAPI_SCAN_PROPERTY p = {};
    p.dwSource = source;
    p.dwMode = 2;
    p.wBitsPerChannel = 8;
    p.dwXDpi = p.dwYDpi = 150;
    p.dLeft = 0.5;
    p.dTop = 0.5;
    p.dWidth = 1;
    p.dHeight = 0.2;
    p.dwUnit = kUnitInch;
    return p;
}

uint16_t Side(int code) { return static_cast<uint16_t>(code << kStartSideShift); }

// ---- Arithmetic ------------------------------------------------------------------------------------

TEST(StartArithmetic, SideCodes)
{
    const struct {
        int code;
        bool both;
        int engine;
    } cases[] = {{0, false, 2}, {2, false, 2}, {4, false, 4}, {5, false, 4}, {6, true, 6}, {7, true, 6}, {3, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const uint16_t flags = static_cast<uint16_t>(Side(c.code) | kStartMirror | kStartSwapRB);
        EXPECT_EQ(api_start::BothSides(flags), c.both);
        EXPECT_EQ(api_start::EngineSide(flags), c.engine);
    }
    for (const auto& [index, code] : std::vector<std::pair<uint32_t, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {9, 0}})
        EXPECT_EQ(api_start::EngineSource(index), code) << index;
}

// A window on the left half of an 8.5-inch page, in each unit, widened to cover its mirror; one
// that already straddles the centre keeps its extent.
TEST(StartArithmetic, WideningCoversTheMirror)
{
    const struct {
        uint32_t unit;
        double scale;  // of an inch
    } units[] = {{kUnit300, 300}, {kUnitInch, 1}, {kUnitCm, 2.54}, {kUnitPixel, 200}};
    for (const auto& u : units) {
        SCOPED_TRACE(u.unit);
        tagSCANAPI_SCAN_PROPERTY p = Property();
        p.dwUnit = u.unit;
        p.dwXDpi = 200;
        p.dLeft = 0.5 * u.scale;
        p.dWidth = 2 * u.scale;
        ASSERT_TRUE(api_start::WidenToMirror(p, 8.5));
        EXPECT_NEAR(p.dLeft, 0.5 * u.scale, 1e-9);
        EXPECT_NEAR(p.dWidth, 7.5 * u.scale, 1e-9) << "to the mirror's right edge at 8 inches";
        // On the right half: the mirror lies left of it.
        p.dLeft = 6 * u.scale;
        p.dWidth = 2 * u.scale;
        ASSERT_TRUE(api_start::WidenToMirror(p, 8.5));
        EXPECT_NEAR(p.dLeft, 0.5 * u.scale, 1e-9);
        EXPECT_NEAR(p.dWidth, 7.5 * u.scale, 1e-9);
        p.dLeft = 3 * u.scale;
        p.dWidth = 2.5 * u.scale;
        ASSERT_TRUE(api_start::WidenToMirror(p, 8.5));
        EXPECT_NEAR(p.dLeft, 3 * u.scale, 1e-9);
        EXPECT_NEAR(p.dWidth, 2.5 * u.scale, 1e-9) << "symmetric already";
    }
    tagSCANAPI_SCAN_PROPERTY p = Property();
    p.dwUnit = 4;
    EXPECT_FALSE(api_start::WidenToMirror(p, 8.5));
    EXPECT_EQ(+p.dWidth, 1);
}

// Requests the start refuses before it touches anything, and what a good one lays out.
TEST(StartArithmetic, RequestChecks)
{
    const struct {
        const char* name;
        std::function<void(tagSCANAPI_SCAN_PROPERTY&)> change;
        int result;
    } cases[] = {
        {"good", [](auto&) {}, kResultOk},
        {"line art 1 bit", [](auto& p) { p.dwMode = 0; p.wBitsPerChannel = 1; }, kResultOk},
        {"gray 16 bits", [](auto& p) { p.dwMode = 1; p.wBitsPerChannel = 16; }, kResultOk},
        {"mode 3", [](auto& p) { p.dwMode = 3; }, kResultBadArgument},
        {"zero width", [](auto& p) { p.dWidth = 0; }, kResultBadArgument},
        {"a width under half a pixel", [](auto& p) { p.dWidth = 0.003; }, kResultBadArgument},
        {"zero height", [](auto& p) { p.dHeight = 0; }, kResultBadArgument},
        {"zero x dpi", [](auto& p) { p.dwXDpi = 0; }, kResultBadArgument},
        {"zero y dpi", [](auto& p) { p.dwYDpi = 0; }, kResultBadArgument},
        {"gray 4 bits", [](auto& p) { p.dwMode = 1; p.wBitsPerChannel = 4; }, kResultBadArgument},
        {"colour 0 bits", [](auto& p) { p.wBitsPerChannel = 0; }, kResultBadArgument},
        {"unit 4", [](auto& p) { p.dwUnit = 4; }, kResultBadArgument},
        {"NaN left", [](auto& p) { p.dLeft = kNaN; }, kResultBadArgument},
        {"negative height", [](auto& p) { p.dHeight = -1; }, kResultBadArgument},
        {"2^31 pixels", [](auto& p) { p.dwUnit = kUnitPixel; p.dWidth = 2147483648.0; }, kResultBadArgument},
        {"alignment 31", [](auto& p) { p.byAlign = 31; }, kResultBadArgument},
        {"dpi past int", [](auto& p) { p.dwYDpi = 0x80000000u; p.dHeight = 1e-9; }, kResultBadArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tagSCANAPI_SCAN_PROPERTY p = Property();
        c.change(p);
        tagSCANAPI_IMAGE_INFO info = {1, 2, 3, 4, 5};
        EXPECT_EQ(api_start::CheckRequest(p, info), c.result);
        if (c.result != kResultOk) {
            EXPECT_EQ(+info.dwPixels, 1u) << "nothing written";
        }
    }
    tagSCANAPI_IMAGE_INFO info = {};
    ASSERT_EQ(api_start::CheckRequest(Property(), info), kResultOk);
    EXPECT_EQ(+info.dwPixels, 150u);
    EXPECT_EQ(+info.dwBytesPerLine, 450u);
    EXPECT_EQ(+info.dwLines, 30u);
    EXPECT_EQ(+info.dwLeft, 75u);
    EXPECT_EQ(+info.dwTop, 75u);
}

// The engine's images of a request: depth by mode, flags, alignment, both sides, the line bound.
TEST(StartArithmetic, EngineImages)
{
    const struct {
        uint32_t mode;
        uint16_t bits;
        int image;
    } depths[] = {{2, 8, 24}, {2, 16, 48}, {1, 8, 8}, {1, 12, 16}, {0, 1, 1}, {5, 8, 24}};
    for (const auto& d : depths)
        EXPECT_EQ(api_start::ImageBits(d.mode, d.bits), d.image) << d.mode << " " << d.bits;

    tagSCANAPI_SCAN_PROPERTY p = Property();
    p.byAlign = 2;
    tagSCANAPI_IMAGE_INFO info = {};
    ASSERT_EQ(api_start::CheckRequest(p, info), kResultOk);
    const uint16_t flags = kStartNoAverage | kStartSwapRB | kStartBottomUp | kStartFlag8 | kStartMirror;
    tagIMG img = api_start::UserImage(p, info, flags, 2);
    EXPECT_EQ(img.nBits, 24);
    EXPECT_EQ(img.nFlags, kImgNoHwAverage | kImgSwapRB | kImgBottomUp | kImgRequestBit3 | kImgInvert);
    EXPECT_EQ(img.nAlign, 4);
    EXPECT_EQ(img.nThreshold, 128);
    EXPECT_EQ(img.nX, 75);
    EXPECT_EQ(img.nPixels, 150);
    EXPECT_EQ(api_start::UserImage(p, info, 0, 1).nFlags, 0);

    tagIMG both = img;
    api_start::DuplexImage(both, false);
    EXPECT_EQ(both.nXDpi, 300);
    EXPECT_EQ(both.nYDpi, 300);
    EXPECT_EQ(both.nLines, 60);
    both = img;
    api_start::DuplexImage(both, true);
    EXPECT_EQ(both.nXDpi, 150) << "gray from the colour channels keeps the resolutions";
    EXPECT_EQ(both.nLines, 60);

    const std::optional<tagIMG> bound = api_start::OutputImage(img, 64);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->nPixels, 192);
    EXPECT_EQ(bound->nBytesPerLine, 576);
    EXPECT_EQ(api_start::OutputImage(img, 0)->nPixels, 150);
    img.nPixels = INT_MAX - 10;
    EXPECT_FALSE(api_start::OutputImage(img, 64)) << "the bound passes int";
    img.nPixels = INT_MAX / 3 + 1;
    EXPECT_FALSE(api_start::OutputImage(img, 0)) << "the line's bytes pass int";
}

TEST(StartArithmetic, PaperRefusals)
{
    const struct {
        uint32_t source;
        int query;
        int32_t paper;
        std::optional<int> result;
    } cases[] = {
        {kApiAdf, 0, kPaperReady, std::nullopt},
        {kApiAdf, 0, kPaperNone, kResultNoPaper},
        {kApiAdf, 0, kPaperCannotFeed, kResultFeederSensor},
        {kApiAdf, 0, kPaperJam, kResultDocumentJam},
        {kApiAdf, 0, kPaperCoverOpen, kResultCoverOpen},
        {kApiAdf, 0, 3, kResultFeederSensor},
        {kApiAdf, kResultFailed, kPaperReady, kResultFailed},
        {kApiSheetfed, 0, kPaperReady, std::nullopt},
        {kApiSheetfed, 0, kPaperNone, kResultSheetSensor},
        {kApiSheetfed, kResultFailed, kPaperReady, kResultSheetSensor},
        {kApiReflective, 0, kPaperNone, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api_start::PaperRefusal(c.source, c.query, c.paper), c.result) << c.source << " " << c.paper;
}

TEST(StartArithmetic, NextPageFeedLength)
{
    // Cyra's paper-feed motor: 600 dpi, half steps.
    EXPECT_EQ(feeder_motion::NextPageFeedLength(600, 1, false, 0, 0), 18000);
    EXPECT_EQ(feeder_motion::NextPageFeedLength(600, 1, false, 50, 1200), 14400) << "AdfCaps' 12 inches";
    EXPECT_EQ(feeder_motion::NextPageFeedLength(600, 1, true, 50, 1200), 600) << "the manual half inch";
    EXPECT_EQ(feeder_motion::NextPageFeedLength(600, 1, true, 0, 1200), 18000);
    EXPECT_EQ(feeder_motion::NextPageFeedLength(INT_MAX, 3, false, 0, 0), INT_MAX);
}

// ---- apiStartScan on the simulated scanners -------------------------------------------------------

// The progress callback's calls, and how it answers.
std::vector<std::pair<int, int>> g_calls;
std::function<int(int, int)> g_answer;
int Progress(int code, int value)
{
    g_calls.emplace_back(code, value);
    return g_answer ? g_answer(code, value) : 0;
}

// The request copies as a start leaves them.
struct Copies {
    tagSCANAPI_STARTSCAN start;
    tagSCANAPI_SCAN_PROPERTY property, user;
    tagSCANAPI_IMAGE_INFO info;
    static Copies Now() { return {start_scan, scan_property, user_property, image_info}; }
    bool operator==(const Copies& o) const
    {
        return std::memcmp(static_cast<const void*>(this), static_cast<const void*>(&o), sizeof *this) == 0;
    }
};

class Started {
public:
    explicit Started(const test_model::ModelCase& model, const ApiHost::Keys& keys = {},
                     const std::function<void(sim::SimConfig&)>& tweak = {})
        : host(model.model, keys)
    {
        g_calls.clear();
        g_answer = nullptr;
        if (!host.ok())
            return;
        dev = host.usb.add(model.release, tweak);
        ok = apiRegister(nullptr) == kResultOk && api;
    }
    ~Started()
    {
        if (api && api->m_bScanStarted)
            api->StopScan();
        g_answer = nullptr;
    }

    // apiStartScan of the property with these flags and the test's progress callback; adjust
    // changes the start record further.
    int Start(const tagSCANAPI_SCAN_PROPERTY& p, uint16_t flags = Side(2),
              const std::function<void(tagSCANAPI_STARTSCAN&)>& adjust = {})
    {
        property = p;
        start = {};
        start.pProperty = &property;
        start.wFlags = flags;
        start.pfnProgress = &Progress;
        if (adjust)
            adjust(start);
        return apiStartScan(&start);
    }
    template <class Fn>
    auto Mechanics(Fn fn)
    {
        return OnMechanics(*dev, fn);
    }
    void SheetInTray() { ::SheetInTray(*dev); }
    // The codes heard in order, repeats as one; without homing, the carriage's moves left out
    // (it goes home when a scan before left it away).
    std::vector<int> Codes(bool withHoming = true) const
    {
        std::vector<int> codes;
        for (const auto& [code, value] : g_calls)
            if ((codes.empty() || codes.back() != code) && (withHoming || code != api_start::kProgressMoving))
                codes.push_back(code);
        return codes;
    }
    size_t Calls(int code) const
    {
        size_t n = 0;
        for (const auto& call : g_calls)
            n += call.first == code ? 1 : 0;
        return n;
    }
    // A scan started holds the lock and is marked; a stopped one neither.
    void ExpectStarted(bool started)
    {
        EXPECT_EQ(api->m_bScanStarted.load(), started);
        EXPECT_EQ(Api_g_lock.load(), started) << "the API lock";
    }

    ApiHost host;
    std::shared_ptr<sim::SimDevice> dev;
    bool ok = false;
    tagSCANAPI_SCAN_PROPERTY property = {};
    tagSCANAPI_STARTSCAN start = {};
};

// Calibration off, so that a start costs little: the chip's shading off, the front end as set.
const ApiHost::Keys kNoCalibration = {{"SkipAutoAfe", "1, 1, 1"}, {"ShadingFile", "0, 0, 0, 0"}};

// Each refusal leaves the previous request's copies as they were and, but for the feeders' paper
// check, sends nothing to the scanner.
TEST(StartScan, Refusals)
{
    const tagSCANAPI_SCAN_PROPERTY good = Property();
    tagSCANAPI_STARTSCAN start = {};
    EXPECT_EQ(apiStartScan(&start), kResultNotReady) << "no front-end object";

    struct Case {
        const char* name;
        std::function<int(Started&)> call;
        int result;
        bool paperCheck = false;
    };
    const auto with = [](std::function<void(tagSCANAPI_SCAN_PROPERTY&)> change, uint16_t flags = Side(2)) {
        return [=](Started& s) {
            tagSCANAPI_SCAN_PROPERTY p = Property();
            change(p);
            return s.Start(p, flags);
        };
    };
    const auto paper = [&](std::function<void(Started&)> set) {
        return [=](Started& s) {
            set(s);
            s.dev->transcript().clear();
            return s.Start(Property(kApiAdf));
        };
    };
    const Case cyra[] = {
        {"null start", [](Started&) { return apiStartScan(nullptr); }, kResultBadArgument},
        {"null property", [](Started& s) { s.start = {}; return apiStartScan(&s.start); }, kResultBadArgument},
        {"mode 3", with([](auto& p) { p.dwMode = 3; }), kResultBadArgument},
        {"zero width", with([](auto& p) { p.dWidth = 0; }), kResultBadArgument},
        {"zero dpi", with([](auto& p) { p.dwXDpi = 0; }), kResultBadArgument},
        {"4-bit gray", with([](auto& p) { p.dwMode = 1; p.wBitsPerChannel = 4; }), kResultBadArgument},
        {"side 6 with unit 4", with([](auto& p) { p.dwUnit = 4; }, Side(6)), kResultBadArgument},
        {"source 7", with([](auto& p) { p.dwSource = 7; }), kResultBadArgument},
        {"the sheet feeder Cyra lacks", with([](auto& p) { p.dwSource = kApiSheetfed; }), kResultBadArgument},
        {"feeder without paper", paper([](Started&) {}), kResultNoPaper, true},
        {"feeder paper 5", paper([](Started&) { api->m_nScanStatus = kResultFeederSensor; }), kResultFeederSensor,
         true},
        {"feeder jam (6)", paper([](Started&) { api->m_nScanStatus = CScan::kStatusJam; }), kResultDocumentJam, true},
        {"feeder cover open (7)",
         paper([](Started& s) {
             s.SheetInTray();
             s.Mechanics([](sim::SimMechanics& m) {
                 m.setCoverOpen(true);
                 return 0;
             });
         }),
         kResultCoverOpen, true},
        {"sheet feeder not ready",
         [](Started& s) {
             // Listed as a model with a sheet feeder lists it; its sensor's bit reads set while the
             // cover is closed.
             DeviceCap.pSource[kApiSheetfed] = &SheetfedCap;
             s.Mechanics([](sim::SimMechanics& m) {
                 m.setCoverOpen(false);
                 return 0;
             });
             s.dev->transcript().clear();
             return s.Start(Property(kApiSheetfed));
         },
         kResultSheetSensor, true},
        {"a scan started",
         [](Started& s) {
             api->m_bScanStarted = true;
             const int r = s.Start(Property());
             api->m_bScanStarted = false;
             return r;
         },
         kResultBusy},
    };
    const Case ardo[] = {
        {"source 0 on a film-only model", with([](auto& p) { p.dwSource = kApiReflective; }), kResultBadArgument},
        {"the feeder Ardo lacks", with([](auto& p) { p.dwSource = kApiAdf; }), kResultBadArgument},
    };
    const auto run = [&](const test_model::ModelCase& model, const auto& cases, const ApiHost::Keys& keys) {
        Started s(model, keys);
        ASSERT_TRUE(s.ok);
        // What the previous start left.
        std::memset(&start_scan, 0x3C, sizeof start_scan);
        std::memset(&scan_property, 0x4D, sizeof scan_property);
        std::memset(&user_property, 0x5E, sizeof user_property);
        std::memset(&image_info, 0x6F, sizeof image_info);
        const Copies before = Copies::Now();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            s.dev->transcript().clear();
            EXPECT_EQ(c.call(s), c.result);
            EXPECT_TRUE(Copies::Now() == before);
            if (!c.paperCheck) {
                EXPECT_EQ(s.dev->transcript().count(), 0u) << "no device request";
            }
            EXPECT_FALSE(api->m_bScanStarted);
            EXPECT_FALSE(Api_g_lock) << "the lock free";
        }
    };
    run(kCyra, cyra, {{"SheetfedPaperSensor", "0x40, 0x20"}});
    run(kArdo, ardo, {});
    (void)good;
}

// Cyra's bed with calibration off: the callback hears the warm-up every 100 ms of the virtual
// clock with the ticks left, then the calibration's start and end; the start answers 0 and holds
// the lock; a second start is refused without touching the request.
TEST(StartScan, ProgressOnTheVirtualClock)
{
    Started s(kCyra, kNoCalibration);
    ASSERT_TRUE(s.ok);
    const bool pre = g_PreWarmUp;
    g_PreWarmUp = false;
    const uint32_t t0 = platform::TickCount();
    ASSERT_EQ(s.Start(Property()), kResultOk);
    EXPECT_EQ(s.Codes(), (std::vector<int>{1, 2, 3}));
    ASSERT_GT(s.Calls(1), 100u);
    for (size_t i = 1; i < s.Calls(1); ++i)
        EXPECT_LT(g_calls[i].second, g_calls[i - 1].second) << "the ticks left fall";
    EXPECT_LE(g_calls[s.Calls(1) - 1].second, 6) << "the last call within 100 ms of the end";
    EXPECT_GE(platform::TickCount() - t0, static_cast<uint32_t>(g_calls[0].second));
    EXPECT_TRUE(g_PreWarmUp) << "a full warm-up with LampWarm";
    s.ExpectStarted(true);
    EXPECT_FALSE(CNotify::SuspendEnabled()) << "no system sleep while scanning";
    EXPECT_EQ(api->m_nSource, 0);
    EXPECT_EQ(api->m_imgUser.nPixels, 150);
    EXPECT_EQ(api->m_imgOut.nPixels % std::max(api->LineBound(), 1), 0) << "rounded up to the line bound";

    const Copies copies = Copies::Now();
    s.dev->transcript().clear();
    EXPECT_EQ(s.Start(Property(kApiPositive)), kResultBusy) << "a second start";
    EXPECT_TRUE(Copies::Now() == copies);
    EXPECT_EQ(s.dev->transcript().count(), 0u);
    api->StopScan();
    s.ExpectStarted(false);
    g_PreWarmUp = pre;
}

// The start waits for the lamp before it calibrates: Cyra's reflective lamp, lit cold by the
// registration just before, gives about half its light at the first warm-up call and its full
// light (every colour within 1 %) when the calibration begins.
TEST(StartScan, TheCalibrationBeginsOnAWarmLamp)
{
    Started s(kCyra, kNoCalibration);
    ASSERT_TRUE(s.ok);
    const bool pre = g_PreWarmUp;
    g_PreWarmUp = false;
    const auto light = [&] {
        return s.dev->withScanner([](sim::SimScanner& d) {
            double least = 2;
            for (int c = 0; c < 3; ++c)
                least = std::min(least, d.lamps().level(sim::SimLamp::Reflective, c, d.now()));
            return least;
        });
    };
    double first = -1, calibrating = -1;
    g_answer = [&](int code, int) {
        if (code == api_start::kProgressWarmUp && first < 0)
            first = light();
        if (code == api_start::kProgressCalibrating)
            calibrating = light();
        return 0;
    };
    ASSERT_EQ(s.Start(Property()), kResultOk);
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 0.7) << "the lamp was cold when the start found it";
    EXPECT_GT(calibrating, 0.99);
    g_PreWarmUp = pre;
}

// Ardo is film only: whatever the source, the start lights and warms up the transparency lamp
// (lamp 1), and the warm-up the callback hears is that lamp's (WarmUpTime 30 s).
TEST(StartScan, FilmOnlyWarmsUpTheTransparencyLamp)
{
    Started s(kArdo, {{"SkipAutoAfe", "1, 1, 1"}});
    ASSERT_TRUE(s.ok);
    const bool pre = g_PreWarmUp;
    g_PreWarmUp = false;
    tagSCANAPI_SCAN_PROPERTY film = Property(kApiNegative);
    film.dLeft = film.dTop = 0.1;
    film.dWidth = film.dHeight = 0.2;
    ASSERT_EQ(s.Start(film), kResultOk);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front().first, 1);
    EXPECT_LE(g_calls.front().second, 1800);
    EXPECT_GT(g_calls.front().second, 1700);
    EXPECT_EQ(api->_XPASEL(false), 1);
    EXPECT_TRUE(g_fTALampEnable);
    EXPECT_NE(api->LampTick(), 0);
    g_PreWarmUp = pre;
}

// The host's answers: 9 to the warm-up starts at once (the full warm-up not recorded); 1 abandons
// the start, which stops; 5 to the end of calibration is the start's answer, and the scan stops.
TEST(StartScan, HostAnswers)
{
    Started s(kCyra, kNoCalibration);
    ASSERT_TRUE(s.ok);
    const bool pre = g_PreWarmUp;
    g_PreWarmUp = false;

    g_answer = [](int code, int) { return code == 1 ? 9 : 0; };
    ASSERT_EQ(s.Start(Property()), kResultOk);
    EXPECT_EQ(s.Calls(1), 1u);
    EXPECT_FALSE(g_PreWarmUp) << "as it was";
    s.ExpectStarted(true);
    api->StopScan();

    g_calls.clear();
    api->LampOn(false, 0);  // a cold lamp again
    g_answer = [](int code, int) { return code == 1 ? 1 : 0; };
    EXPECT_EQ(s.Start(Property()), kResultWarmUpAbandoned);
    EXPECT_EQ(s.Codes(false), std::vector<int>{1});
    s.ExpectStarted(false);

    // A callback that calls an entry taking the lock: refused after the lock's wait.
    static int lockAnswer, statusAnswer;
    lockAnswer = statusAnswer = 0;
    g_calls.clear();
    g_answer = [](int code, int) {
        if (code == 2) {
            lockAnswer = apiLock(true);
            tagSCANAPI_DEVICE_STATUS status = {};
            status.byRequest = kStatusLamp;
            statusAnswer = apiGetDeviceStatus(kApiReflective, &status);
        }
        return code == 1 ? 9 : 0;
    };
    ASSERT_EQ(s.Start(Property()), kResultOk);
    EXPECT_EQ(lockAnswer, kResultLockRefused);
    EXPECT_EQ(statusAnswer, kResultBusy);
    api->StopScan();

    // Position only: the warm-up and the origin, then -89 without a calibration.
    g_calls.clear();
    g_answer = [](int code, int) { return code == 1 ? 9 : 0; };
    EXPECT_EQ(s.Start(Property(), Side(2), [](tagSCANAPI_STARTSCAN& start) { start.qwPositionOnly = 1; }),
              kResultFailed);
    EXPECT_EQ(s.Codes(false), std::vector<int>{1});
    s.ExpectStarted(false);

    g_calls.clear();
    g_answer = [](int code, int) { return code == 1 ? 9 : code == 3 ? 5 : 0; };
    EXPECT_EQ(s.Start(Property()), 5);
    EXPECT_EQ(s.Codes(false), (std::vector<int>{1, 2, 3}));
    s.ExpectStarted(false);
    g_PreWarmUp = pre;
}

// Ardo's dated settings keep film shading (here only at 900 dpi): before the set is stored the
// start answers -88, once stored 0; the callback never hears of a calibration.
TEST(StartScan, StoredShadingNeedsNoCalibrationCodes)
{
    SupportFolder folder;
    Started s(kArdo, {{"ShadingFile", "900, 0, 0, 0"}}, [](sim::SimConfig& c) { c.serial = "20100611"; });
    ASSERT_TRUE(s.ok);
    g_answer = [](int code, int) { return code == 1 ? 9 : 0; };
    tagSCANAPI_SCAN_PROPERTY film = Property(kApiPositive);
    film.dwXDpi = film.dwYDpi = 300;
    film.dLeft = film.dTop = 0.1;
    film.dWidth = film.dHeight = 0.2;
    EXPECT_EQ(s.Start(film), kResultShadingUnusable);
    s.ExpectStarted(false);
    EXPECT_EQ(s.Calls(2) + s.Calls(3), 0u);

    ASSERT_TRUE(CScanApi::Lock(true, 1000));
    ASSERT_EQ(api->CisPositiveCalibration(), 0);
    CScanApi::Lock(false, 1000);
    g_calls.clear();
    EXPECT_EQ(s.Start(film), kResultOk);
    EXPECT_EQ(s.Calls(2) + s.Calls(3), 0u);
    s.ExpectStarted(true);
}

// Cyra's transparency unit reporting not ready: the film start answers -87 and stops; ready
// again, the next start answers 0 (the earlier refusal does not stick).
TEST(StartScan, TransparencyUnitNotReady)
{
    Started s(kCyra, {{"SkipAutoAfe", "1, 1, 1"}, {"CisTAReadyMask", "0x6D, 0x80, 0x80"}},
              [](sim::SimConfig& c) { c.gpio.transparencyReady.pin = 8; });
    ASSERT_TRUE(s.ok);
    g_answer = [](int code, int) { return code == 1 ? 9 : 0; };
    const auto ready = [&](bool on) {
        s.dev->withChip([&](sim::SimChip& chip) {
            chip.gpio().setInput(sim::SimGpioInput::TransparencyReady, on);
            return 0;
        });
    };
    ready(false);
    EXPECT_EQ(s.Start(Property(kApiPositive)), kResultTransparencyNotReady);
    s.ExpectStarted(false);
    ready(true);
    EXPECT_EQ(s.Start(Property(kApiPositive)), kResultOk);
    s.ExpectStarted(true);
}

// Both sides on the feeder: the window on the left half widened to cover its mirror in
// scan_property, the request as asked in user_property, the engine's image of both sides; code 7
// as 6. The start is abandoned at the warm-up, after the copies.
TEST(StartScan, BothSidesWidenTheWindow)
{
    Started s(kCyra, kNoCalibration);
    ASSERT_TRUE(s.ok);
    g_answer = [](int code, int) { return code == 1 ? 1 : 0; };
    for (const int code : {6, 7}) {
        SCOPED_TRACE(code);
        s.SheetInTray();
        api->LampOn(false, 0);
        tagSCANAPI_SCAN_PROPERTY p = Property(kApiAdf);
        ASSERT_EQ(s.Start(p, Side(code)), kResultWarmUpAbandoned);
        const double page = AdfCap.dMaxWidth;
        EXPECT_EQ(+user_property.dLeft, +p.dLeft);
        EXPECT_EQ(+user_property.dWidth, +p.dWidth);
        EXPECT_EQ(+scan_property.dLeft, +p.dLeft);
        EXPECT_NEAR(scan_property.dWidth, page - 2 * p.dLeft, 1e-9);
        EXPECT_EQ(+image_info.dwPixels, static_cast<uint32_t>((page - 1) * 150 + 0.5));
        EXPECT_EQ(api->m_nSide, CScan::kSideBoth);
        EXPECT_EQ(api->m_imgUser.nLines, 60) << "both sides' lines";
        EXPECT_EQ(api->m_imgUser.nYDpi, 300);
    }
    // The sheet feeder (listed here as a model with one lists it; without a paper sensor in the
    // settings always ready) scans both sides in place: no widening.
    DeviceCap.pSource[kApiSheetfed] = &SheetfedCap;
    api->LampOn(false, 0);
    const tagSCANAPI_SCAN_PROPERTY sheet = Property(kApiSheetfed);
    ASSERT_EQ(s.Start(sheet, Side(6)), kResultWarmUpAbandoned);
    EXPECT_EQ(+scan_property.dLeft, +sheet.dLeft);
    EXPECT_EQ(+scan_property.dWidth, +sheet.dWidth);
    EXPECT_EQ(+image_info.dwPixels, 150u);
}

// The host's gamma tables reach the maps: three for colour, the one table for every channel of
// gray; none gives the identity.
TEST(StartScan, HostGammaTablesReachTheMaps)
{
    Started s(kCyra);
    ASSERT_TRUE(s.ok);
    std::vector<uint16_t> tables(3 * 65536);
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<uint16_t>(i / 65536 * 1000 + (i % 65536) / 2);
    start_scan = {};
    start_scan.pGammaData = tables.data();
    scan_property = Property();
    ASSERT_TRUE(api->BuildMap());
    EXPECT_EQ(api->m_pMapR[40000], 20000);
    EXPECT_EQ(api->m_pMapG[40000], 21000);
    EXPECT_EQ(api->m_pMapB[40000], 22000);
    scan_property.dwMode = 1;
    ASSERT_TRUE(api->BuildMap());
    EXPECT_EQ(api->m_pMapG[40000], 20000);
    EXPECT_EQ(api->m_pMapB[40000], 20000);
    start_scan.pGammaData = nullptr;
    ASSERT_TRUE(api->BuildMap());
    EXPECT_EQ(api->m_pMapB[40000], 40000);
}

// A feeder start on Cyra writes the feeder's motion (its paper-feed motor of 600 dpi in half
// steps: half an inch to the scan line, an inch of lines after, 15 inches of feed, the longest
// paper and a tenth); without a paper-feed motor resolution the start fails with -89, the chip
// not scanning and the lock free.
TEST(StartScan, FeederStartWritesTheMotion)
{
    {
        Started s(kCyra, kNoCalibration);
        ASSERT_TRUE(s.ok);
        g_answer = [](int code, int) { return code == 1 ? 9 : 0; };
        s.SheetInTray();
        tagSCANAPI_SCAN_PROPERTY p = Property(kApiAdf);
        p.dTop = 0;  // no offset into the sheet
        ASSERT_EQ(s.Start(p), kResultOk);
        s.ExpectStarted(true);
        const int yDpi = api->m_imgScan.nYDpi;
        ASSERT_GT(yDpi, 0);
        EXPECT_EQ(s.dev->registerValue(0x8F) << 16 | s.dev->registerValue(0x90) << 8 | s.dev->registerValue(0x91), 600);
        EXPECT_EQ(api->_PSTFED(true), yDpi);
        EXPECT_EQ(api->_FEEDL(true), 18000);
        EXPECT_EQ(api->_SCANLEN(true), static_cast<int>(AdfCap.dMaxPaperLength * yDpi * 110 / 100));
        EXPECT_TRUE(api->m_bAdfFeed);
    }
    {
        Started s(kCyra, {{"SkipAutoAfe", "1, 1, 1"}, {"ShadingFile", "0, 0, 0, 0"}, {"MotorDpi", "1200, 0"}});
        ASSERT_TRUE(s.ok);
        g_answer = [](int code, int) { return code == 1 ? 9 : 0; };
        s.SheetInTray();
        const int before = api->_PSTFED(true);
        EXPECT_EQ(s.Start(Property(kApiAdf)), kResultFailed);
        s.ExpectStarted(false);
        EXPECT_EQ(api->_SCAN(true), 0);
        EXPECT_EQ(api->_PSTFED(true), before) << "no motion written";
    }
}

// The next sheet of a continuous feeder run (a sheet read before it): refused for another source
// and after a jam the scan task saw (cleared then); otherwise started without warm-up, origin or
// calibration, the feed length written again.
TEST(StartScan, NextSheetOfAContinuousRun)
{
    Started s(kCyra, kNoCalibration);
    ASSERT_TRUE(s.ok);
    g_answer = [](int code, int) { return code == 1 ? 9 : 0; };
    tagSCANAPI_SCAN_PROPERTY p = Property(kApiAdf);
    p.dTop = 0;
    const uint16_t continuous = Side(2) | kStartContinuous;
    s.SheetInTray();
    ASSERT_EQ(s.Start(p, continuous), kResultOk);
    api->StopScan();

    api->m_nAdfPages = 1;
    EXPECT_EQ(s.Start(Property(), continuous), kResultBadArgument) << "the bed";
    s.ExpectStarted(false);
    api->m_nAdfPages = 1;
    api->m_bDocJam = true;
    s.SheetInTray();
    EXPECT_EQ(s.Start(p, continuous), kResultDocumentJam);
    EXPECT_FALSE(api->m_bDocJam);
    s.ExpectStarted(false);

    api->m_nAdfPages = 1;
    api->_FEEDL(1, true);
    g_calls.clear();
    s.SheetInTray();
    ASSERT_EQ(s.Start(p, continuous), kResultOk);
    EXPECT_TRUE(g_calls.empty()) << "no warm-up, no calibration";
    EXPECT_EQ(api->_FEEDL(true), 18000);
    EXPECT_TRUE(api->m_bAdfFeed);
    s.ExpectStarted(true);
}

// Cyra's bed with its origin left to the search, whose finder finds nothing (a search area too
// narrow to search): the start fails with -89 and the search gives back what it borrowed.
TEST(StartScan, OriginSearchThatFindsNothing)
{
    Started s(kCyra, {{"SkipAutoAfe", "1, 1, 1"},
                      {"AreaOrigin", "-1, -1, 0"},
                      {"AreaFindOrigin", "-60, -100, 8, 180, 7, 11, 150"}});
    ASSERT_TRUE(s.ok);
    g_answer = [](int code, int) { return code == 1 ? 9 : 0; };
    tagSCANAPI_SCAN_PROPERTY gray = Property();
    gray.dwMode = 1;
    EXPECT_EQ(s.Start(gray, Side(2), [](tagSCANAPI_STARTSCAN& start) { start.dwGrayChannel = 3; }), kResultFailed);
    EXPECT_EQ(s.Codes(), (std::vector<int>{1, 0})) << "the search announced";
    s.ExpectStarted(false);
    EXPECT_FALSE(api->m_bFindingOrigin);
    EXPECT_EQ(api->m_nScanSource, 0);
    EXPECT_EQ(+start_scan.dwGrayChannel, 3u);
}

}  // namespace
