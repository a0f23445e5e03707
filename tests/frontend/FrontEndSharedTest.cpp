// The front end's state that the engine shares: the host records' byte layout and initial
// capability records, the API lock on the virtual clock and between threads, and the LEDs and the
// seven-segment display as they land in the simulated scanner.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AsicOnScanner.h"
#include "ScanOnScanner.h"
#include "Task.h"
#include "frontend/FrontEndShared.h"

namespace {

// ---- Records -------------------------------------------------------------------------------------

template <class T, class Record>
T At(const Record& record, size_t offset)
{
    // Copying the bytes avoids a misaligned read: the packed records put doubles at odd offsets
    // such as 63 and 107. Nothing checks the range, so offset plus sizeof(T) must stay inside the
    // record.
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof value);
    return value;
}

TEST(FrontEndRecords, SourceCapabilitiesStartAsTheHostReadsThem)
{
    const struct {
        const tagSCANAPI_SOURCE_CAPABILITY* record;
        uint32_t source;
        uint8_t modes;
        uint16_t features;
        int32_t minDpi, dpi2, maxDpi, opticalDpi;
        double fixed, width, length;
        int32_t fixed95;
        double paperLength;
    } cases[] = {
        {&ReflectionCap, kApiReflective, 7, 0, 50, 50, 9600, 2400, 0.5, 8.5, 11.7, 60000, 11.7},
        {&PositiveCap, kApiPositive, 6, 0, 100, 600, 9600, 2400, 0.5, 8.5, 11.7, 60000, 11.7},
        {&NegativeCap, kApiNegative, 6, 0, 100, 600, 9600, 2400, 0.5, 8.5, 11.7, 60000, 11.7},
        {&AdfCap, kApiAdf, 7, 1, 100, 200, 600, 600, 0.5, 8.5, 11.7, 60000, 14.0},
        {&SheetfedCap, kApiSheetfed, 7, 1, 100, 200, 600, 600, 1.0, 2.3, 3.5, 0, 3.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const tagSCANAPI_SOURCE_CAPABILITY initial = InitialSourceCapability(c.source);
        EXPECT_EQ(std::memcmp(&initial, c.record, sizeof initial), 0);
        EXPECT_EQ(At<uint8_t>(initial, 0), c.modes);
        EXPECT_EQ(At<uint16_t>(initial, 1), c.features);
        // Fifteen ints fill offsets 3 to 62 without a gap: index 7 is the first resolution at 3 +
        // 4 * 7 = 31, index 11 starts the second set of four at 47, and the doubles follow at 63.
        const int32_t ints[] = {16, 16, 2, 1, 1, 0, 1, c.minDpi, c.dpi2, c.maxDpi, c.opticalDpi,
                                c.minDpi, c.dpi2, c.maxDpi, c.opticalDpi};
        for (size_t i = 0; i < std::size(ints); ++i)
            EXPECT_EQ(At<int32_t>(initial, 3 + 4 * i), ints[i]) << "offset " << 3 + 4 * i;
        EXPECT_EQ(At<double>(initial, 63), c.fixed);
        EXPECT_EQ(At<double>(initial, 71), c.fixed);
        EXPECT_EQ(At<double>(initial, 79), c.width);
        EXPECT_EQ(At<double>(initial, 87), c.length);
        EXPECT_EQ(At<int32_t>(initial, 95), c.fixed95);
        EXPECT_EQ(At<int32_t>(initial, 99), 0);
        EXPECT_EQ(At<int32_t>(initial, 103), 0);
        EXPECT_EQ(At<double>(initial, 107), c.paperLength);
    }
}

TEST(FrontEndRecords, DeviceCapabilityStartsEmptyWithItsVersionBlocks)
{
    const tagSCANAPI_DEVICE_CAPABILITY initial = InitialDeviceCapability();
    // The source slots come first and are pointers, so later offsets are counted from their end:
    // with five slots d is 40 for 8-byte pointers and 20 for 4-byte ones.
    const size_t d = kApiSources * sizeof(void*);
    for (size_t i = 0; i < d; ++i)
        EXPECT_EQ(At<uint8_t>(initial, i), 0) << "source slots are null";
    EXPECT_EQ(At<int32_t>(initial, d), 5);
    const uint16_t words[] = {0, 0, 0, 0, 2, 0, 0, 31, 2, 0, 0, 31, 1, 0, 0, 0};
    for (size_t i = 0; i < std::size(words); ++i)
        EXPECT_EQ(At<uint16_t>(initial, d + 4 + 2 * i), words[i]) << "offset " << d + 4 + 2 * i;
    EXPECT_EQ(At<uint8_t>(initial, d + 36), 7);
    EXPECT_EQ(At<uint8_t>(initial, d + 37), 0);
    for (size_t i = d + 38; i < sizeof initial; ++i)
        EXPECT_EQ(At<uint8_t>(initial, i), 0);
    EXPECT_EQ(std::memcmp(&initial, &DeviceCap, sizeof initial), 0);
}

TEST(FrontEndRecords, RequestFieldsLieWhereTheHostPutsThem)
{
    // A host record built byte by byte reads back field by field.
    std::array<uint8_t, sizeof(tagSCANAPI_STARTSCAN)> bytes{};
    // Offsets are written in pointer sizes because the record holds pointers among its packed
    // fields: the quality at 3 * p + 11 is byte 35 with 8-byte pointers and byte 23 with 4-byte
    // ones.
    const size_t p = sizeof(void*);
    const uint16_t flags = 0x6C05;
    const uint32_t quality = 2, channel = 3;
    std::memcpy(&bytes[p], &flags, 2);
    bytes[p + 2] = 0x13;
    // Sets just the lowest byte of the eight-byte field at p + 3, so reading back 1 below needs a
    // little-endian machine.
    bytes[p + 3] = 0x01;
    std::memcpy(&bytes[3 * p + 11], &quality, 4);
    std::memcpy(&bytes[3 * p + 15], &channel, 4);
    bytes[3 * p + 19] = 0xAA;
    bytes[3 * p + 20] = 0x55;
    tagSCANAPI_STARTSCAN start;
    std::memcpy(&start, bytes.data(), sizeof start);
    // Packed fields are read by value.
    EXPECT_EQ(uint16_t{start.wFlags}, flags);
    // 0x6C05 is 0110 1100 0000 0101 in binary; its top three bits, 011, are the 3 that the shift
    // leaves.
    EXPECT_EQ(start.wFlags >> kStartSideShift, 3);
    EXPECT_EQ(uint8_t{start.byOptions}, 0x13);
    EXPECT_EQ(uint64_t{start.qwPositionOnly}, 1u);
    // EXPECT_EQ takes its operands by reference, which a packed member cannot bind to, so the
    // comparison is done first and the macro sees a plain bool.
    EXPECT_TRUE(start.pfnProgress == nullptr);
    EXPECT_EQ(uint32_t{start.dwQuality}, quality);
    EXPECT_EQ(uint32_t{start.dwGrayChannel}, channel);
    EXPECT_EQ(uint8_t{start.byFrontFill}, 0xAA);
    EXPECT_EQ(uint8_t{start.byRearFill}, 0x55);

    tagSCANAPI_SCAN_PROPERTY property{};
    property.wBitsPerChannel = 16;
    property.dwXDpi = 1200;
    property.dHeight = 4.25;
    property.byAlign = 2;
    EXPECT_EQ(At<uint16_t>(property, 12), 16);
    EXPECT_EQ(At<uint32_t>(property, 14), 1200u);
    EXPECT_EQ(At<double>(property, 46), 4.25);
    EXPECT_EQ(At<uint8_t>(property, 58), 2);
}

// ---- The API lock --------------------------------------------------------------------------------

struct ApiLock : testing::Test {
    // The flag is process-wide and a test may end still holding it, as the free-lock test below
    // does. Clearing it on both sides keeps the next take from being refused.
    ApiLock() { Api_g_lock = false; }
    ~ApiLock() override { Api_g_lock = false; }
    platform::ScopedVirtualClock clock;
};

TEST_F(ApiLock, HeldElsewhereTimesOutInWholeTicks)
{
    // The wait in ticks is the timeout divided by 100 with the fraction dropped: 250 gives 2, 199
    // gives 1 and 50 gives 0. Zero and negative timeouts refuse at once.
    const struct {
        int timeout;
        uint32_t ticks;
    } cases[] = {{1000, 10}, {100, 1}, {199, 1}, {250, 2}, {50, 0}, {0, 0}, {-500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        ASSERT_TRUE(CScanApi::Lock(true, 1000));
        platform::SleepMs(7);  // start between two ticks
        const uint32_t start = platform::TickCount();
        EXPECT_FALSE(CScanApi::Lock(true, c.timeout));
        EXPECT_EQ(platform::TickCount() - start, c.ticks);
        EXPECT_TRUE(Api_g_lock) << "a refused take leaves the flag set";
        EXPECT_TRUE(CScanApi::Lock(false, 0));
        EXPECT_FALSE(Api_g_lock);
    }
}

TEST_F(ApiLock, FreeLockIsTakenAtOnceEvenWithoutWaitingTime)
{
    const uint32_t start = platform::TickCount();
    // A timeout of 50 allows 0 ticks of waiting, so this take succeeds only because the flag is
    // tried before the remaining time is looked at.
    EXPECT_TRUE(CScanApi::Lock(true, 50));
    EXPECT_TRUE(Api_g_lock);
    EXPECT_EQ(platform::TickCount(), start);
    EXPECT_FALSE(CScanApi::Lock(true, 50)) << "one holder at a time";
}

TEST_F(ApiLock, ReleaseFromAnotherThreadEndsTheWait)
{
    ASSERT_TRUE(CScanApi::Lock(true, 1000));
    platform::Task stopper("stop");
    ASSERT_TRUE(stopper.start([](platform::Task& self) {
        self.sleepMs(50);
        CScanApi::Lock(false, 0);  // the scan's stop, on another thread than its start
    }));
    const uint32_t start = platform::TickCount();
    EXPECT_TRUE(CScanApi::Lock(true, 1000));
    // 50 ms count as 3 ticks, below the 10 that a timeout of 1000 allows. A wait that ran to its
    // limit would have returned false.
    EXPECT_EQ(platform::TickCount() - start, 3u) << "taken when released, 50 ms later";
    stopper.join();
}

TEST_F(ApiLock, ThreadsTakingInTurnKeepACounterExact)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    int counter = 0;  // guarded by the lock alone
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::unique_ptr<platform::Task>> tasks;
    for (int t = 0; t < kThreads; ++t) {
        tasks.push_back(std::make_unique<platform::Task>());
        ASSERT_TRUE(tasks.back()->start([&](platform::Task& self) {
            for (int round = 0; round < kRounds; ++round) {
                while (!CScanApi::Lock(true, 1000)) {
                }
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                // With a sleep between read and write, two holders would lose an update: both
                // would read 7 and both would store 8. The final total of 4 * 100 = 400 would then
                // come out short.
                const int seen = counter;
                self.sleepMs(1);  // others try meanwhile
                counter = seen + 1;
                // Must come before the release. Counted down after it, the next holder could enter
                // first, see a count of 1 and report an overlap that never happened.
                inside.fetch_sub(1);
                CScanApi::Lock(false, 0);
                self.sleepMs(1);
            }
        }));
    }
    for (auto& task : tasks)
        task->join();
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(overlaps, 0);
    EXPECT_FALSE(Api_g_lock);
}

// Threads of the system (not taking turns on a virtual clock, so a take that looked and then set
// the flag would let two in) racing for the free lock without waiting: never two holders at once.
// Each holds the lock for a few looks at the holder count, long enough to see a second holder.
TEST(ApiLockRace, ThreadsRacingForTheFreeLockNeverHoldItTogether)
{
    Api_g_lock = false;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            ready.fetch_add(1);
            // Start gate: each thread counts itself in and spins until all four have, so the
            // rounds overlap instead of one thread finishing before the next begins.
            while (ready.load() < kThreads) {
            }
            for (int round = 0; round < kRounds; ++round) {
                while (!CScanApi::Lock(true, 0)) {
                }
                // Held a moment, so that a second holder let in meanwhile is seen.
                bool overlap = inside.fetch_add(1) != 0;
                // The count must stay at 1 for the whole hold. Up to 64 looks catch a second
                // holder that entered after the first fetch_add, and the loop stops at the first
                // sighting.
                for (int i = 0; i < 64 && !overlap; ++i)
                    overlap = inside.load() != 1;
                if (overlap)
                    overlaps.fetch_add(1);
                inside.fetch_sub(1);
                CScanApi::Lock(false, 0);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_FALSE(Api_g_lock);
}

// ---- Panel outputs on the simulated scanner ------------------------------------------------------

struct Panel {
    // bench is built first and api cleared after it, so a panel test starts with no registered
    // front end, and one that needs it registers it itself.
    explicit Panel(uint16_t release = 0x400) : bench(release) { api = nullptr; }

    TestScanApi& front() { return bench.object; }
    // Gives no value while the output is not enabled, otherwise the level it drives, which lets a
    // test tell an input from an output held low.
    std::optional<bool> Pin(int pin)
    {
        return bench.dev->withChip([&](sim::SimChip& c) { return c.gpio().output(pin); });
    }
    // Reads the chip's own register, while ImageBit reads the front end's copy. The two differ as
    // long as a write is held back, as LedOn does when its last argument is false.
    bool Bit(uint8_t r, int bit) { return (bench.Peek(r) >> bit & 1) != 0; }
    bool ImageBit(uint8_t r, int bit) { return (front().Image()[r] >> bit & 1) != 0; }
    std::vector<std::pair<uint8_t, uint8_t>> Writes() { return RegisterWrites(*bench.dev); }
    void Clear() { bench.dev->transcript().clear(); }

    ScanApiOnScanner bench;
};

// GL843 layout (release 0x400): GPIO 1-8 in 0x6D, enables 0x6F; 9-16 in 0x6C, enables 0x6E; 25-27
// and their enables in 0xA8; flash fields of 15, 16, 21-25 in 0x7E; the flash rate in 0x7F.
constexpr uint8_t kRegA8 = 0xA8;

TEST(FrontEndPanel, LedOnDrivesTheOutputAndEnablesItFirst)
{
    Panel p;
    ASSERT_TRUE(p.bench.opened);
    EXPECT_TRUE(p.front().LedOn(5, true, true));
    EXPECT_EQ(p.Pin(5), true);
    EXPECT_TRUE(p.front().LedOn(5, false, true));
    EXPECT_EQ(p.Pin(5), false);
    EXPECT_EQ(p.Pin(6), std::nullopt) << "its neighbours stay inputs";

    p.Clear();
    EXPECT_TRUE(p.front().LedOn(26, true, true));
    EXPECT_TRUE(p.Bit(kRegA8, 4)) << "GPOE26";
    EXPECT_TRUE(p.Bit(kRegA8, 1)) << "GPO26";
    ASSERT_EQ(p.Writes().size(), 2u) << "enable, then value";

    p.Clear();
    EXPECT_TRUE(p.front().LedOn(26, false, false));
    EXPECT_TRUE(p.Bit(kRegA8, 1)) << "the value stays pending";
    EXPECT_FALSE(p.ImageBit(kRegA8, 1));
    for (auto [r, v] : p.Writes())
        EXPECT_EQ(r, kRegA8) << "26 cannot flash: no flash field or rate written";
    EXPECT_TRUE(p.front().WriteAllReg());
    EXPECT_FALSE(p.Bit(kRegA8, 1));
}

TEST(FrontEndPanel, LedNumbersOutsideTheOutputsDoNothing)
{
    Panel p;
    for (int led : {0, -1, 28, 1000}) {
        EXPECT_TRUE(p.front().LedOn(led, true, true)) << led;
        EXPECT_TRUE(p.front().LedOn(led, false, true)) << led;
        EXPECT_TRUE(p.front().LedFlash(led, false)) << led;
    }
    EXPECT_TRUE(p.Writes().empty());
}

TEST(FrontEndPanel, FlashingSetsTheRateForAnyLedAndTheFieldOfThoseThatFlash)
{
    // The rate depends on the chip release: the low four bits of 0x7F become 5 for 0x400 and 0 for
    // 0x300. Starting from 0x0A makes both visible.
    for (auto [release, rate] : {std::pair<uint16_t, int>{0x400, 5}, {0x300, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        Panel p(release);
        p.bench.object.Image()[0x7F] = 0x0A;  // a rate that neither writes
        EXPECT_TRUE(p.front().LedFlash(11, true));
        EXPECT_EQ(p.bench.Peek(0x7F) & 0x0F, rate);
        EXPECT_EQ(p.Writes().size(), 1u) << "11 cannot flash: output 11 untouched";
        EXPECT_EQ(p.Pin(11), std::nullopt);
    }

    Panel p;
    EXPECT_TRUE(p.front().LedFlash(15, true));
    EXPECT_TRUE(p.Bit(0x6E, 6)) << "GPOE15";
    EXPECT_TRUE(p.Bit(0x7E, 0)) << "GPOLED15";
    EXPECT_TRUE(p.front().LedOn(15, false, true));
    EXPECT_FALSE(p.Bit(0x7E, 0)) << "switching off stops the flashing";
    EXPECT_EQ(p.Pin(15), false);
}

TEST(FrontEndPanel, FailedEnableLeavesTheValueAlone)
{
    Panel p;
    p.bench.dev->faults().add(sim::SimFault{sim::SimFaultKind::Fail, sim::SimFaultTarget::Control, -1, -1, 0});
    // The enable is sent before the value is touched, so when it fails LedOn returns with both the
    // image and the pin as they were.
    const uint8_t before = p.front().Image()[0x6D];
    EXPECT_FALSE(p.front().LedOn(3, true, false));
    EXPECT_EQ(p.front().Image()[0x6D], before);
    EXPECT_EQ(p.Pin(3), std::nullopt);

    // The last member is the number of control transfers let through before the failure: 1 passes
    // the flash rate and stops the enable. The earlier fault is spent by then, as the rate write
    // goes through.
    p.bench.dev->faults().add(sim::SimFault{sim::SimFaultKind::Fail, sim::SimFaultTarget::Control, -1, -1, 0, 1});
    EXPECT_FALSE(p.front().LedFlash(16, true)) << "the rate went, the enable failed";
    EXPECT_EQ(p.bench.Peek(0x7F) & 0x0F, 5);
    EXPECT_FALSE(p.Bit(0x7E, 1));
}

// Segments a-g on GPIO 1-7.
const std::vector<int> kSegments = {1, 2, 3, 4, 5, 6, 7};

std::vector<std::optional<bool>> Lit(Panel& p)
{
    std::vector<std::optional<bool>> lit;
    for (int pin : kSegments)
        lit.push_back(p.Pin(pin));
    return lit;
}

TEST(FrontEndPanel, SevenSegmentCharacterLandsInOneRegisterWrite)
{
    const struct {
        int ch;
        std::array<bool, 7> lit;  // a b c d e f g
    } cases[] = {
        {16, {false, true, true, false, true, true, true}},   // H
        {8, {true, true, true, true, true, true, true}},      // 8
        {1, {false, true, true, false, false, false, false}}, // 1
        {11, {false, false, true, true, true, true, true}},   // b
        {17, {false, false, false, false, false, false, false}},  // blank
    };
    Panel p;
    p.front().Setting(PropRow::SevenSegmentID, kSegments);
    // One panel runs through the cases in order, so segments must also go off again: 1 after 8 has
    // to darken a, d, e, f and g.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ch);
        p.Clear();
        EXPECT_TRUE(p.front().SetSevenSegment(c.ch));
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(p.Pin(kSegments[i]), c.lit[i]) << "segment " << char('a' + i);
        int dataWrites = 0;
        for (auto [r, v] : p.Writes())
            dataWrites += r == 0x6D;
        EXPECT_EQ(dataWrites, 1) << "the seven values go in one register write";
    }
}

TEST(FrontEndPanel, SevenSegmentRefusesWhatItCannotShow)
{
    Panel p;
    p.front().Setting(PropRow::SevenSegmentID, kSegments);
    ASSERT_TRUE(p.front().SetSevenSegment(8));
    p.Clear();
    // 0 and 18 lie on either side of the codes 1 to 17. With 8 shown first and the transcript
    // cleared, even a partial update would be noticed.
    for (int ch : {0, 18, 19, 255, -1, 1 << 20}) {
        EXPECT_FALSE(p.front().SetSevenSegment(ch)) << ch;
    }
    EXPECT_TRUE(p.Writes().empty());
    EXPECT_EQ(Lit(p), std::vector<std::optional<bool>>(7, true)) << "the display kept its 8";

    p.front().Setting(PropRow::SevenSegmentID, {});
    EXPECT_FALSE(p.front().SetSevenSegment(3)) << "no display";
    EXPECT_TRUE(p.Writes().empty());
}

TEST(FrontEndPanel, SevenSegmentReportsAFailedSend)
{
    Panel p;
    p.front().Setting(PropRow::SevenSegmentID, kSegments);
    // Seven enables written at once, then the values in one send, which fails.
    p.bench.dev->faults().add(sim::SimFault{sim::SimFaultKind::Fail, sim::SimFaultTarget::Control, -1, -1, 0, 7});
    EXPECT_FALSE(p.front().SetSevenSegment(8));
    EXPECT_NE(Lit(p), std::vector<std::optional<bool>>(7, true));
}

// ---- The engine without a front end of the scanner API ----------------------------------------

TEST(FrontEndPanel, EngineAloneDrivesItsOwnPanelAndSkipsTheLock)
{
    ScanOnScanner bench(0x400);
    api = nullptr;
    TestScan& scan = bench.object;
    scan.Setting(PropRow::SevenSegmentID, kSegments);
    EXPECT_TRUE(scan.PanelSevenSegment(7));
    // Code 7 lights a, b and c, the first three outputs. A pin left as an input would fail too,
    // since an empty optional equals neither true nor false.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(bench.dev->withChip([&](sim::SimChip& c) { return c.gpio().output(kSegments[i]); }), i < 3);
    EXPECT_TRUE(scan.PanelLedOn(9, true, true));
    EXPECT_EQ(bench.dev->withChip([&](sim::SimChip& c) { return c.gpio().output(9); }), true);

    // The flag is set by hand to stand for another holder. With no api registered ApiLock ignores
    // it: it returns true at once, no tick passes, and its release leaves the flag set.
    Api_g_lock = true;
    const uint32_t start = platform::TickCount();
    EXPECT_TRUE(scan.ApiLock(true, 1000));
    EXPECT_EQ(platform::TickCount(), start);
    EXPECT_TRUE(scan.ApiLock(false, 0));
    EXPECT_TRUE(Api_g_lock) << "not the engine's to clear";
    Api_g_lock = false;
    EXPECT_FALSE(scan.ApiInterpY());
    EXPECT_EQ(scan.ApiCurSide(), 0);
}

TEST(FrontEndPanel, EngineGoesThroughTheRegisteredFrontEnd)
{
    Panel p;
    TestScanApi& front = p.front();
    api = &front;
    front.m_bInterpY = true;
    front.m_nCurSide = 1;
    EXPECT_TRUE(front.ApiInterpY());
    EXPECT_EQ(front.ApiCurSide(), 1);
    EXPECT_TRUE(front.ApiLock(true, 1000));
    EXPECT_TRUE(Api_g_lock);
    EXPECT_FALSE(front.ApiLock(true, 0));
    EXPECT_TRUE(front.ApiLock(false, 0));
    EXPECT_FALSE(Api_g_lock);
    // front lives inside p, so api must be cleared before p is destroyed, or the global would
    // point to a dead object.
    api = nullptr;
}

}  // namespace
