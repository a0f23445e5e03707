// Feeder pages through the scanner API's entries on the simulated Cyra (a GL846 with a flatbed and a
// duplex feeder), chart sheets in its tray: a page that ends before the lines asked for (filled
// with the background, or reported with 6), a jam and an open cover in the middle of a page, and
// the stop after read pages (a continuous run: pages counted, sheets ejected; a jam after a page;
// the usage counted).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ApiHost.h"
#include "ApiWatch.h"
#include "ScanOnScanner.h"
#include "SimFaults.h"
#include "TestModel.h"
#include "frontend/FrontEndShared.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"
#include "frontend/ScanApiRead.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimScanner.h"

namespace {

using test_model::kCyra;

constexpr uint8_t kFill = 0x10;

int g_progressCalls = 0;
int CountProgress(int code, int)
{
    ++g_progressCalls;
    return code == 1 ? 9 : 0;
}

// Cyra with the panel's LEDs wired, without calibration, its lines read in chunks (the scan task
// sees the sheet's end at a chunk's end), and keys of a test's own.
ApiHost::Keys Keys(const ApiHost::Keys& more = {})
{
    ApiHost::Keys keys = api_panel::kLeds;
    keys.insert(keys.end(), {{"SkipAutoAfe", "1, 1, 1"},
                             {"ShadingFile", "0, 0, 0, 0"},
                             {"DiscardLine", "0"},
                             {"LimitScan", "16384"}});
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

struct Feeder {
    explicit Feeder(const ApiHost::Keys& more = {}) : host(kCyra.model, Keys(more))
    {
        if (!host.ok())
            return;
        dev = host.usb.add(ModelSimConfig(kCyra.model));
        ok = apiRegister(nullptr) == kResultOk && api;
    }
    ~Feeder()
    {
        if (api && api->m_bScanStarted)
            apiStopScan();
    }

    // A sheet of the chart, inches long, into the tray.
    void Sheet(double inches)
    {
        const sim::SimMotor& motor = dev->config().motor;
        const int perInch = motor.feederStepsPerInch > 0 ? motor.feederStepsPerInch : motor.stepsPerInch;
        OnMechanics(*dev, [&](sim::SimMechanics& m) {
            m.loadSheet(static_cast<uint64_t>(inches * perInch));
            return 0;
        });
    }
    size_t InTray() { return OnMechanics(*dev, [](sim::SimMechanics& m) { return m.sheetsInTray(); }); }
    size_t Ejected() { return OnMechanics(*dev, [](sim::SimMechanics& m) { return m.sheetsEjected(); }); }

    // An 8-bit gray page of the feeder, 64 pixels wide, lines long at dpi.
    int Start(uint32_t lines, uint32_t dpi = 100, uint16_t flags = 2 << kStartSideShift, uint8_t options = 0)
    {
        property = {};
        property.dwSource = kApiAdf;
        property.dwMode = 1;
        property.wBitsPerChannel = 8;
        property.dwXDpi = property.dwYDpi = dpi;
        property.dLeft = 100;
        property.dWidth = 64;
        property.dHeight = lines;
        property.dwUnit = kUnitPixel;
        start = {};
        start.pProperty = &property;
        start.wFlags = flags;
        start.byOptions = options;
        start.byFrontFill = kFill;
        start.byRearFill = kFill + 1;
        start.pfnProgress = &CountProgress;
        return apiStartScan(&start);
    }
    // Reads the page in calls of `chunk` lines until a call delivers none or fails: the answers,
    // the lines and the clock's time each call took.
    std::vector<int> ReadPage(uint32_t chunk, std::vector<uint8_t>& page, std::vector<platform::Micros>* took = nullptr)
    {
        std::vector<int> answers;
        std::vector<uint8_t> buffer(chunk * 64);
        for (int calls = 0; calls < 100; ++calls) {
            unsigned lines = 0;
            const platform::Micros t0 = platform::clock().now();
            const int r = apiRead(buffer.data(), static_cast<unsigned>(buffer.size()), &lines);
            if (took)
                took->push_back(platform::clock().now() - t0);
            answers.push_back(r);
            page.insert(page.end(), buffer.begin(), buffer.begin() + lines * 64);
            if (r < 0 || lines == 0)
                break;
        }
        return answers;
    }

    ApiHost host;
    std::shared_ptr<sim::SimDevice> dev;
    bool ok = false;
    tagSCANAPI_SCAN_PROPERTY property = {};
    tagSCANAPI_STARTSCAN start = {};
};

bool FillLine(const std::vector<uint8_t>& page, size_t line, uint8_t fill)
{
    return std::all_of(page.begin() + static_cast<ptrdiff_t>(line * 64), page.begin() + static_cast<ptrdiff_t>(line * 64 + 64),
                       [&](uint8_t b) { return b == fill; });
}

// A sheet shorter than the page asked for (a second one waits in the tray): the scan task knows the
// page's lines once the sheet has passed, and from the line after them the reads deliver the fill
// byte (option 0x10) and answer 0, with no time on the clock for the calls that no longer need the
// scanner; with option 0x01 the read that reaches the end answers 6 with the lines up to it, and so
// does the next one, with none.
TEST(FeederPages, ShortSheetEndsThePage)
{
    int sheetLines = 0;
    {
        Feeder f;
        ASSERT_TRUE(f.ok);
        f.Sheet(1);
        f.Sheet(1);
        ASSERT_EQ(f.Start(200, 100, 2 << kStartSideShift, kOptionOwnFill), kResultOk);
        std::vector<uint8_t> page;
        std::vector<platform::Micros> took;
        const std::vector<int> answers = f.ReadPage(50, page, &took);
        EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 0, 0}));
        ASSERT_EQ(page.size(), 200u * 64);
        sheetLines = g_iScannerReadLines;
        ASSERT_GT(sheetLines, 100) << "a page of the sheet and its post-feed";
        ASSERT_LT(sheetLines, 150);
        for (int l = 0; l < 200; ++l)
            ASSERT_EQ(FillLine(page, static_cast<size_t>(l), kFill), l >= sheetLines) << l;
        EXPECT_LT(took[3], 1000u) << "the last 50 lines without a line wait";
        EXPECT_EQ(apiStopScan(), kResultOk);
    }
    {
        Feeder f;
        ASSERT_TRUE(f.ok);
        f.Sheet(1);
        f.Sheet(1);
        ASSERT_EQ(f.Start(200, 100, 2 << kStartSideShift, kOptionEndOfPage), kResultOk);
        std::vector<uint8_t> page;
        const std::vector<int> answers = f.ReadPage(50, page);
        EXPECT_EQ(answers, (std::vector<int>{0, 0, kResultEndOfPage, kResultEndOfPage}));
        EXPECT_EQ(page.size() / 64, static_cast<size_t>(sheetLines));
        EXPECT_EQ(apiStopScan(), kResultOk);
    }
}

// A jam and an open cover in the middle of a page (at the chip's 60th line): the scan task sees it
// within a tenth of a second and the read fails with -81 and -82.
TEST(FeederPages, JamAndCoverMidPage)
{
    for (const sim::SimFaultKind kind : {sim::SimFaultKind::Jam, sim::SimFaultKind::CoverOpen}) {
        Feeder f;
        ASSERT_TRUE(f.ok);
        f.Sheet(3);
        ASSERT_EQ(f.Start(250), kResultOk);
        sim::SimFault fault;
        fault.kind = kind;
        fault.target = sim::SimFaultTarget::Device;
        fault.when = sim::SimWhen::Line;
        fault.at = 60;
        f.dev->faults().add(fault);
        std::vector<uint8_t> page;
        const std::vector<int> answers = f.ReadPage(40, page);
        EXPECT_EQ(answers, (std::vector<int>{kind == sim::SimFaultKind::Jam ? kResultDocumentJam : kResultCoverOpen}));
        EXPECT_GT(page.size(), 0u) << "the lines before the fault";
        EXPECT_LT(page.size() / 64, 40u);
        EXPECT_EQ(apiStopScan(), kResultOk);
    }
}

bool InPaperPath(sim::SimDevice& dev)
{
    return OnMechanics(dev, [](sim::SimMechanics& m) { return m.paperAtSensor(); });
}

// A continuous run of three sheets read whole: the first start takes the full way (the warm-up
// heard), the next ones continue with the next sheet (nothing heard). Each stop counts the page
// and ejects the sheet just read out of the paper path; the tray ends empty and every sheet out of
// the scanner. A continuation of the run for another source is refused with -95.
TEST(FeederPages, ContinuousRunOfThreeSheets)
{
    Feeder f;
    ASSERT_TRUE(f.ok);
    for (int i = 0; i < 3; ++i)
        f.Sheet(1);
    const uint16_t continuous = 2 << kStartSideShift | kStartContinuous;
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        g_progressCalls = 0;
        ASSERT_EQ(f.Start(200, 100, continuous), kResultOk);
        if (page == 0)
            EXPECT_GT(g_progressCalls, 0) << "the first page's start";
        else
            EXPECT_EQ(g_progressCalls, 0) << "the next sheet";
        std::vector<uint8_t> lines;
        EXPECT_EQ(f.ReadPage(50, lines), (std::vector<int>{0, 0, 0, 0, 0}));
        EXPECT_EQ(lines.size(), 200u * 64);
        EXPECT_EQ(apiStopScan(), kResultOk);
        EXPECT_EQ(api->m_nAdfPages, page + 1);
        EXPECT_FALSE(InPaperPath(*f.dev)) << "the sheet read ejected from the path";
    }
    EXPECT_EQ(f.InTray(), 0u);
    EXPECT_EQ(f.Ejected(), 3u);

    // The run goes on (pages counted): a continuation for the bed is refused.
    tagSCANAPI_SCAN_PROPERTY bed = f.property;
    bed.dwSource = kApiReflective;
    tagSCANAPI_STARTSCAN start = f.start;
    start.pProperty = &bed;
    EXPECT_EQ(apiStartScan(&start), kResultBadArgument);
    EXPECT_FALSE(api->m_bScanStarted.load());
}

// A jam after a page's last line: the next start of the run answers -81.
TEST(FeederPages, JamAfterThePageFailsTheNextStart)
{
    Feeder f;
    ASSERT_TRUE(f.ok);
    f.Sheet(1);
    f.Sheet(1);
    const uint16_t continuous = 2 << kStartSideShift | kStartContinuous;
    ASSERT_EQ(f.Start(200, 100, continuous), kResultOk);
    std::vector<uint8_t> lines;
    f.ReadPage(50, lines);
    ASSERT_EQ(lines.size(), 200u * 64);
    OnMechanics(*f.dev, [](sim::SimMechanics& m) {
        m.setJammed(true);
        return 0;
    });
    EXPECT_EQ(apiStopScan(), kResultOk);
    EXPECT_EQ(f.Start(200, 100, continuous), kResultDocumentJam);
    EXPECT_FALSE(api->m_bScanStarted.load());
}

// With FlashRAM (the pad's counter kept) a page read is counted once and the count announced.
TEST(FeederPages, ReadPageCountedOnce)
{
    Feeder f(ApiHost::Keys{{"FlashRAM", "1"}, {"AdfCounterPad", "1"}});
    ASSERT_TRUE(f.ok);
    f.Sheet(1);
    f.Sheet(1);
    ASSERT_EQ(f.Start(200, 100), kResultOk);
    std::vector<uint8_t> lines;
    const std::vector<int> answers = f.ReadPage(50, lines);
    ASSERT_EQ(lines.size(), 200u * 64) << answers.size() << " " << answers.back();
    testing::internal::CaptureStdout();
    EXPECT_EQ(apiStopScan(), kResultOk);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "write flash \n");
    ASSERT_NE(api->m_pAdfPadCounter, nullptr) << "the pad counted";
    testing::internal::CaptureStdout();
    EXPECT_EQ(apiStopScan(), kResultOk) << "no scan: nothing counted";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
