// The scan engine's state: what a new scan object holds, the layout areas from the settings and
// the scanner's user data, and a scan object that goes away while its tasks still run.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScanOnScanner.h"
#include "frontend/FrontEndShared.h"

namespace {

// The defaults are checked before any setter runs, because the calls further down change the
// calibration and scanning flags on the same object.
TEST(ScanObject, NewObjectIsUncalibratedWithNothingRunning)
{
    platform::ScopedVirtualClock clock;
    TestScan scan;
    EXPECT_EQ(scan.GetLastError(), 0);
    EXPECT_FALSE(scan.CalibrationStatus());
    EXPECT_FALSE(scan.Scanning());
    EXPECT_FALSE(scan.IsScanThreadActive());
    EXPECT_EQ(scan.m_nScanStatus, 0);
    EXPECT_EQ(scan.m_nPollingInterval, 500);
    EXPECT_EQ(scan.m_pScanBuf, nullptr);
    EXPECT_EQ(scan.m_taskScan, nullptr);
    // The answer has to be false whatever the argument is, so the values cover zero, one, a single
    // higher bit and the largest unsigned.
    for (unsigned arg : {0u, 1u, 0x80u, UINT_MAX}) {
        EXPECT_FALSE(scan.IsPrefetchScanning(arg));
        EXPECT_FALSE(scan.IsAutoAdfScanning(arg));
    }
    // Switching these two on leaves their queries at false, unlike the calibration and scanning
    // flags below, which do keep what they are given.
    scan.PrefetchScanning(true);
    scan.AutoAdfScanning(true);
    EXPECT_FALSE(scan.IsPrefetchScanning(1));
    EXPECT_FALSE(scan.IsAutoAdfScanning(1));

    scan.CalibrationStatus(true);
    scan.Scanning(true);
    EXPECT_TRUE(scan.CalibrationStatus());
    EXPECT_TRUE(scan.Scanning());
}

TEST(ScanObject, AbsoluteValueOfEveryInt)
{
    // INT_MIN has no positive counterpart in an int, so plain negation would overflow; the
    // expected result saturates at INT_MAX. Only the first pair spells out its type, and the other
    // braces take it from there.
    for (auto [v, expected] : {std::pair{0, 0}, {5, 5}, {-5, 5}, {INT_MAX, INT_MAX}, {-INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}})
        EXPECT_EQ(CScan::abs(v), expected) << v;
}

TEST(ScanObject, MultiSamplingIsActiveOnFilmWithTheFlagOnly)
{
    platform::ScopedVirtualClock clock;
    TestScan scan;
    // Ten combinations run and two are true: sources 1 and 2 with the flag set. The flag alone is
    // not enough on sources 0, 4 and 8.
    for (int source : {0, 1, 2, 4, 8}) {
        for (bool flag : {false, true}) {
            scan.m_nSource = source;
            scan.m_bMultiSampling = flag;
            EXPECT_EQ(scan.MultiSamplingActive(), flag && (source == 1 || source == 2)) << source << " " << flag;
        }
    }
}

// ---- Layout areas ------------------------------------------------------------------------------

struct StoredOrigins {
    bool flatbedValid;
    int flatbedX, flatbedY;
    bool adfValid;
    int adfX, adfY;
};

struct LayoutCase {
    const char* name;
    // A value of -1 leaves that coordinate open, to be filled from the user data. With x open and
    // 300, 400 stored, {-1, 10} starts from 300, 10.
    std::vector<int> areaOrigin;          // AreaOrigin (x, y, unused)
    // Open values work as in areaOrigin, but the feeder origin gets no adjustment, shift or clamp.
    // Only -1 counts as open: -300 comes through unchanged.
    std::vector<int> adfOrigin;           // AdfOrigin
    std::optional<StoredOrigins> stored;  // user block 1 of the scanner; none: never written
    // An "x,y" pair in units of 1/300 inch, scaled by unitDpi / 300 and added to the area origin.
    // At 1200, "30,60" adds 120 and 240, so 40, 200 becomes 160, 440. At 500, "-1,1" scales to
    // -1.67 and 1.67, which truncate to -1 and 1.
    std::string adjust;                   // add-on AdjustOrigin; "" absent
    int unitDpi;
    int source;
    bool flatbed;                         // the model has a flatbed (FilmOnly 0)
    // Subtracted from the area's x only if an area coordinate was open, the source is 4 and the
    // model has a flatbed: 120 - 50 = 70. The open coordinate may be y; x still moves.
    int findShift;                        // AreaFindOrigin value 4
    // If a coordinate is open but the stored origin is not valid, both become 0, even one the
    // settings gave: {-1, 200} ends as 0, 0. A negative result is clamped, so 40 - 60 gives 0.
    int origin[2];                        // expected m_AreaOrigin
    int adf[2];                           // expected m_AdfOrigin
    // True exactly when at least one of the four origin coordinates is open; otherwise the scanner
    // must not be asked at all.
    bool readsUserData;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ScanLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ScanLayout, OriginsFromSettingsAndUserData)
{
    const LayoutCase& c = GetParam();
    ScanOnScanner bench(0x400);
    ASSERT_TRUE(bench.opened);
    TestScan& scan = bench.object;
    if (c.stored) {
        tagUSERDATA& ud = scan.m_UserData;
        ud.Clear();
        ud.Set(tagUSERDATA::kFlatbedX, c.stored->flatbedX);
        ud.Set(tagUSERDATA::kFlatbedY, c.stored->flatbedY);
        ud.Set(tagUSERDATA::kAdfX, c.stored->adfX);
        ud.Set(tagUSERDATA::kAdfY, c.stored->adfY);
        ud.Set(tagUSERDATA::kFlatbedValid, c.stored->flatbedValid ? tagUSERDATA::kOriginValid : 0);
        ud.Set(tagUSERDATA::kAdfValid, c.stored->adfValid ? tagUSERDATA::kOriginValid : 0);
        ASSERT_TRUE(scan.WriteUserData(1));
        // Clears the copy in memory after the write, so the expected origins can only come from
        // reading the scanner again.
        ud.Clear();
    }
    // An empty string skips the call, so the key is missing rather than present with an empty
    // value.
    if (!c.adjust.empty()) {
        ASSERT_TRUE(scan.AddOn({{"ADJUSTORIGIN", c.adjust}}));
    }
    scan.Setting(PropRow::AreaOrigin, c.areaOrigin);
    scan.Setting(PropRow::AdfOrigin, c.adfOrigin);
    scan.Setting(PropRow::AreaPage, {10, 20, 5100, 7000, 1});
    scan.Setting(PropRow::AreaShading, {1, 2, 3, 4, 5});
    scan.Setting(PropRow::AreaFindOrigin, {0, 0, 0, 0, c.findShift});
    scan.Setting(PropRow::UnitDpi, {c.unitDpi});
    scan.m_nSource = c.source;
    scan.Setting(PropRow::FilmOnly, {c.flatbed ? 0 : 1});
    // Drops the traffic of opening the scanner and writing the user data; whatever is recorded
    // from here on comes from GetLayout.
    bench.dev->transcript().clear();

    // Success is expected in every case, including those where the user data was never written or
    // its origin is marked invalid.
    EXPECT_TRUE(scan.GetLayout());

    EXPECT_EQ(scan.m_AreaOrigin[0], c.origin[0]);
    EXPECT_EQ(scan.m_AreaOrigin[1], c.origin[1]);
    EXPECT_EQ(scan.m_AdfOrigin[0], c.adf[0]);
    EXPECT_EQ(scan.m_AdfOrigin[1], c.adf[1]);
    // The page and shading areas must arrive with all five values untouched, even in the cases
    // that adjust or shift the origin.
    EXPECT_EQ(std::vector<int>(scan.m_AreaPage, scan.m_AreaPage + 5), (std::vector<int>{10, 20, 5100, 7000, 1}));
    EXPECT_EQ(std::vector<int>(scan.m_AreaShading, scan.m_AreaShading + 5), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(!bench.dev->transcript().requests().empty(), c.readsUserData);
}

constexpr StoredOrigins kBothValid{true, 300, 400, true, 1000, 2000};
// The invalid origin keeps its nonzero coordinates, so code that ignored the valid flag would give
// 300, 400 where 0, 0 is expected.
constexpr StoredOrigins kFeederValidOnly{false, 300, 400, true, 1000, 2000};
constexpr StoredOrigins kFlatbedValidOnly{true, 300, 400, false, 1000, 2000};

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanLayout,
    testing::Values(
        LayoutCase{"settings only", {120, 200, 9}, {700, 800}, kBothValid, "", 600, 0, false, 0, {120, 200}, {700, 800}, false},
        LayoutCase{"open x, user data invalid: both 0", {-1, 200, 0}, {700, 800}, std::nullopt, "", 600, 0, false, 0, {0, 0}, {700, 800}, true},
        LayoutCase{"open x, flatbed origin not stored", {-1, 200, 0}, {700, 800}, kFeederValidOnly, "", 600, 0, false, 0, {0, 0}, {700, 800}, true},
        LayoutCase{"both open from the user data", {-1, -1, 0}, {700, 800}, kBothValid, "", 600, 0, false, 0, {300, 400}, {700, 800}, true},
        LayoutCase{"open y only", {120, -1, 0}, {700, 800}, kBothValid, "", 600, 0, false, 0, {120, 400}, {700, 800}, true},
        LayoutCase{"adjusted below 0 is clamped", {40, 200, 0}, {700, 800}, std::nullopt, "-30, 0", 600, 0, false, 0, {0, 200}, {700, 800}, false},
        LayoutCase{"adjusted at 1200 units", {40, 200, 0}, {700, 800}, std::nullopt, "30,60", 1200, 0, false, 0, {160, 440}, {700, 800}, false},
        LayoutCase{"adjustment truncates toward 0", {40, 200, 0}, {700, 800}, std::nullopt, "-1,1", 500, 0, false, 0, {39, 201}, {700, 800}, false},
        LayoutCase{"open y on the feeder of a model with a flatbed shifts x", {120, -1, 0}, {700, 800}, kBothValid, "", 600, 4, true, 50, {70, 400}, {700, 800}, true},
        LayoutCase{"shift from the user data's x", {-1, 10, 0}, {700, 800}, kBothValid, "", 600, 4, true, 50, {250, 10}, {700, 800}, true},
        LayoutCase{"no shift on a film-only model", {120, -1, 0}, {700, 800}, kBothValid, "", 600, 4, false, 50, {120, 400}, {700, 800}, true},
        LayoutCase{"no shift on the flatbed", {120, -1, 0}, {700, 800}, kBothValid, "", 600, 0, true, 50, {120, 400}, {700, 800}, true},
        LayoutCase{"no shift when nothing is open", {120, 10, 0}, {700, 800}, kBothValid, "", 600, 4, true, 50, {120, 10}, {700, 800}, false},
        LayoutCase{"feeder x open from the user data", {120, 200, 0}, {-1, 500}, kBothValid, "", 600, 0, false, 0, {120, 200}, {1000, 500}, true},
        LayoutCase{"feeder both open", {120, 200, 0}, {-1, -1}, kFeederValidOnly, "", 600, 0, false, 0, {120, 200}, {1000, 2000}, true},
        LayoutCase{"feeder origin not stored: both 0", {120, 200, 0}, {-1, 500}, kFlatbedValidOnly, "", 600, 0, false, 0, {120, 200}, {0, 0}, true},
        LayoutCase{"feeder origin neither adjusted nor clamped", {120, 200, 0}, {-300, 500}, std::nullopt, "30,30", 600, 0, false, 0, {180, 260}, {-300, 500}, false}));

// ---- Tasks at the end of the object -----------------------------------------------------------

// A scan task blocked on a free ring slot and a button task polling: the object going away wakes
// and joins both before its ring goes, so neither ever touches freed memory.
template <class Object>
void EndsTasksBeforeTheRings()
{
    // Declared first and therefore destroyed last, after the scan object and its tasks.
    platform::ScopedVirtualClock clock;
    auto scan = std::make_unique<Object>();
    std::atomic<bool> scanEnded{false}, buttonEnded{false};
    std::atomic<int> ringByte{-1};
    scan->m_pScanBuf = CScan::NewZeroedBuffer(64);
    scan->m_semFree = std::make_unique<platform::Semaphore>(0, 4);
    scan->m_bScanning = true;
    scan->m_taskScan = std::make_unique<platform::Task>("scan");
    scan->m_taskInterrupt = std::make_unique<platform::Task>("buttons");
    // The tasks use this plain pointer because reset() empties the unique_ptr before it deletes
    // the object, so reading through scan during the destructor would find null.
    CScan* engine = scan.get();
    ASSERT_TRUE(scan->m_taskScan->start([&, engine](platform::Task&) {
        // The semaphore starts at 0 and nothing in the test releases it. A timeout just waits
        // again, so the loop ends only when the destructor makes wait return something else.
        while (engine->m_semFree->wait(6000) == platform::Semaphore::Result::TimedOut) {
        }
        ringByte = engine->m_pScanBuf[0];
        scanEnded = true;
    }));
    ASSERT_TRUE(scan->m_taskInterrupt->start([&, engine](platform::Task& self) {
        // Leaves only on a stop request, which the destructor has to make before it joins.
        while (!self.stopRequested())
            self.sleepMs(100);
        ringByte = engine->m_pScanBuf[0];
        buttonEnded = true;
    }));
    platform::SleepMs(500);  // both tasks settle in their waits

    // Both flags are set as the last step of their tasks, so finding them true right after this
    // line shows that the destructor waited for both.
    scan.reset();
    EXPECT_TRUE(scanEnded);
    EXPECT_TRUE(buttonEnded);
    // ringByte starts at -1 and the buffer is zeroed, so 0 proves that a task did read the ring
    // after being woken.
    EXPECT_EQ(ringByte, 0) << "the ring was read while still held";
}

TEST(ScanObject, DestructorJoinsTheScanAndButtonTasks) { EndsTasksBeforeTheRings<TestScan>(); }

TEST(ScanObject, FrontEndObjectJoinsTheTasksAndLeavesApi)
{
    EndsTasksBeforeTheRings<TestScanApi>();
    // Created after the helper has returned, so its own virtual clock is already gone and the two
    // never overlap.
    platform::ScopedVirtualClock clock;
    auto front = std::make_unique<TestScanApi>();
    // Makes the global point at this object, so the null found after the reset must come from the
    // destructor.
    api = front.get();
    front.reset();
    EXPECT_EQ(api, nullptr);
}

}  // namespace
