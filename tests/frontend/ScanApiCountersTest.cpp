// The usage counters and the self tests of the front-end object on simulated scanners: what
// registration takes from the settings, the first count loading its sector, the counts by source
// code, a fold that leaves the rest of the flash alone, a failed erase; the register and memory
// passes and the flash's identification.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "ApiHost.h"
#include "SimulatedUsb.h"
#include "TestModel.h"
#include "frontend/FrontEndShared.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiCounters.h"
#include "frontend/ScanApiEntries.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_model::kCyra;
using test_model::kDova;

// Copies the counters out while the chip is held in the callback and returns them by value. Each
// call is therefore a snapshot that later flash traffic does not change, and the tests compare
// differences between two such snapshots.
sim::SimSerialFlash::Counters FlashCounters(sim::SimDevice& dev)
{
    sim::SimSerialFlash::Counters counters;
    dev.withChip([&](sim::SimChip& c) { counters = c.flash().counters(); });
    return counters;
}

// Stores v with its lowest byte first: 0x5EC0 at offset 4 becomes C0 5E 00 00. There is no bounds
// check, so the buffer must already hold at + 4 bytes.
void Word(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Program and erase take no time, the second chip is there.
void Quick(sim::SimConfig& config)
{
    config.flashProgramUs = 0;
    config.flashEraseUs = 0;
    config.secondChip = true;
}

// Enables the flatbed, pad, roller and sheet-fed counters, but gives proposed counts for the
// flatbed (500) and the pad (700) alone. The registration test depends on the roller having none
// here.
const ApiHost::Keys kAllCounters = {{"FlashRAM", "1"},          {"RftCounterScan", "1"}, {"RftProposeScan", "500"},
                                    {"AdfCounterPad", "1"},     {"AdfProposePad", "700"}, {"AdfCounterRoller", "1"},
                                    {"ShtCounterScan", "1"}};

// The counter tables and capability records as the library started with them, before and after.
class ScanApiCounters : public testing::Test {
protected:
    // Registration changes these globals, so each test starts from reset tables and keeps a copy
    // of the five capability records. The order of the list matters, because TearDown restores
    // them by index.
    void SetUp() override
    {
        usage_counters::ResetCounterTables();
        m_records = {ReflectionCap, PositiveCap, NegativeCap, AdfCap, SheetfedCap};
    }
    void TearDown() override
    {
        ResetScanApi();
        usage_counters::ResetCounterTables();
        ReflectionCap = m_records[0];
        PositiveCap = m_records[1];
        NegativeCap = m_records[2];
        AdfCap = m_records[3];
        SheetfedCap = m_records[4];
    }

    // Registers a scanner of the model's release with these settings keys.
    std::shared_ptr<sim::SimDevice> Register(ApiHost& host, uint16_t release)
    {
        // These checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value. A failure here does not stop the caller, so each test asserts again
        // that api is not null before using it.
        EXPECT_TRUE(host.ok());
        // The scanner has to be plugged in before apiRegister, which is called with no argument
        // and must find it on the simulated bus.
        auto dev = host.usb.add(release, Quick);
        EXPECT_EQ(apiRegister(nullptr), kResultOk);
        EXPECT_NE(api, nullptr);
        return dev;
    }

    // Holds the reflective, positive, negative, feeder and sheet-fed records, in that order, as
    // they were before the test.
    std::vector<tagSCANAPI_SOURCE_CAPABILITY> m_records;
};

// ---- Registration and the first count -------------------------------------------------------------

TEST_F(ScanApiCounters, RegistrationTakesTheSettingsAndReadsNoFlash)
{
    ApiHost host(kDova.model, kAllCounters);
    const auto dev = Register(host, kDova.release);
    ASSERT_NE(api, nullptr);
    // Registration works from the settings alone. The sector images stay unloaded, with null
    // pointers, until something is counted or all counters are asked for.
    EXPECT_EQ(FlashCounters(*dev).reads, 0u);
    EXPECT_EQ(api->m_pFBScanCounter, nullptr);
    EXPECT_EQ(api->m_pAdfRollerCounter, nullptr);
    // The counter feature is set record by record: the flatbed, feeder and sheet-fed keys each
    // mark their own record, and the positive film record, which has no such key, stays unmarked.
    EXPECT_NE(ReflectionCap.wFeatures & kFeatureCounters, 0);
    EXPECT_NE(AdfCap.wFeatures & kFeatureCounters, 0);
    EXPECT_NE(SheetfedCap.wFeatures & kFeatureCounters, 0);
    EXPECT_EQ(PositiveCap.wFeatures & kFeatureCounters, 0);
    EXPECT_EQ(CounterInfo[usage_counters::kFlatbedProposed], 500);
    EXPECT_EQ(CounterInfo[usage_counters::kPadProposed], 700);
    // The pad's proposed count fills two neighbouring entries, so both must show 700.
    EXPECT_EQ(CounterInfo[usage_counters::kPadProposed + 1], 700);
    EXPECT_EQ(CounterInfo[usage_counters::kRollerProposed], 10000) << "no proposed count in the settings";
    EXPECT_EQ(CounterInfo[usage_counters::kSheetfedFlags], 1);
}

TEST_F(ScanApiCounters, WithoutFlashRamNothingIsKept)
{
    // FlashRAM is the master switch: with it at 0, RftCounterScan at 1 has no effect on the
    // capability record or on counting.
    ApiHost host(kDova.model, {{"FlashRAM", "0"}, {"RftCounterScan", "1"}});
    const auto dev = Register(host, kDova.release);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(ReflectionCap.wFeatures & kFeatureCounters, 0);
    dev->transcript().clear();
    EXPECT_FALSE(api->RecordScanningCountInfo(0)) << "no counter to count on";
    EXPECT_EQ(dev->transcript().count(), 0u);
    // Asking for all counters succeeds even when none is kept, unlike counting, which reports
    // false.
    EXPECT_TRUE(api->GetAllCounterInfo());
}

// Release 0x602 writes each count at once, and a new driver instance reads the counts back.
TEST_F(ScanApiCounters, FirstCountLoadsAndANewInstanceReadsTheCountsBack)
{
    ApiHost host(kDova.model, kAllCounters);
    auto dev = Register(host, kDova.release);
    ASSERT_NE(api, nullptr);
    ASSERT_TRUE(api->RecordScanningCountInfo(0));
    EXPECT_GT(FlashCounters(*dev).reads, 0u) << "the first count loads";
    EXPECT_EQ(api->m_pFBScanCounter, g_FB_Scan);
    EXPECT_EQ(api->m_pAdfPadCounter, nullptr) << "only the counter counted on";
    // Counts start at byte 8, after the two header words. Each one clears the next bit from the
    // bottom, which flash can do without an erase: 0xFF becomes 0xFE after the first count and
    // 0xFC after the second.
    EXPECT_EQ(FlashBytes(*dev, 8, 2), (Bytes{0xFE, 0xFF}));
    // The baseline is taken after the first count, so the cost of loading the sector is not
    // charged to the second count.
    const uint32_t readsAfterLoad = FlashCounters(*dev).reads;
    ASSERT_TRUE(api->RecordScanningCountInfo(0));
    const uint32_t programs = FlashCounters(*dev).programs;
    EXPECT_EQ(FlashBytes(*dev, 8, 2), (Bytes{0xFC, 0xFF}));
    EXPECT_EQ(FlashCounters(*dev).reads - readsAfterLoad, 1u) << "only the read-back of the pair";
    EXPECT_EQ(g_FlashCounterInfo[0], 2u);

    ASSERT_EQ(apiUnregister(), kResultOk);
    usage_counters::ResetCounterTables();  // as a new process starts
    // The image is a global that outlives the object. Wiping it means that the counts found after
    // the next registration must have come from the flash.
    std::fill(std::begin(g_FB_Scan), std::end(g_FB_Scan), 0x00);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    ASSERT_NE(api, nullptr);
    ASSERT_TRUE(api->GetAllCounterInfo());
    EXPECT_EQ(g_FlashCounterInfo[0], 2u);
    EXPECT_EQ(g_FlashCounterInfo[36 + 0], g_FlashCounterInfo[27 + 0]);
    EXPECT_EQ(usage_counters::Value(g_CounterState[usage_counters::kFlatbed]), 2u);
    ASSERT_TRUE(api->RecordScanningCountInfo(0));
    EXPECT_EQ(usage_counters::Value(g_CounterState[usage_counters::kFlatbed]), 3u);
    // After the load the next count goes to byte 9 although byte 8 still has six unused bits. The
    // value is nevertheless right: two cleared bits in 0xFC and one in 0xFE make 3.
    EXPECT_EQ(FlashBytes(*dev, 8, 2), (Bytes{0xFC, 0xFE})) << "a partly used byte is left behind at a load";
    EXPECT_GT(FlashCounters(*dev).programs, programs);
}

// ---- Counts by source code ------------------------------------------------------------------------

TEST_F(ScanApiCounters, CountsBySourceCode)
{
    ApiHost host(kDova.model, kAllCounters);
    const auto dev = Register(host, kDova.release);
    ASSERT_NE(api, nullptr);

    SCOPED_TRACE("feeder flags 2: the pad alone");
    // Set directly in the global table after registration, so that one registered scanner can go
    // through several flag values.
    CounterInfo[usage_counters::kAdfFlags] = 2;
    ASSERT_TRUE(api->RecordScanningCountInfo(4));
    // The pad's sector begins at 0x10000 and the roller's at 0x20000. Byte 8 of each takes its
    // first count, so 0xFE means counted once and 0xFF not at all.
    EXPECT_EQ(FlashBytes(*dev, 0x10008, 1), Bytes{0xFE});
    EXPECT_EQ(FlashBytes(*dev, 0x20008, 1), Bytes{0xFF});
    EXPECT_EQ(api->m_pAdfRollerCounter, nullptr);

    SCOPED_TRACE("sheet feeder with feeder flags 0: the roller");
    CounterInfo[usage_counters::kAdfFlags] = 0;
    // Source code 8 counts on the roller even with feeder flags 0, while source code 4 below
    // counts nothing with the same flags.
    ASSERT_TRUE(api->RecordScanningCountInfo(8));
    EXPECT_EQ(FlashBytes(*dev, 0x10008, 1), Bytes{0xFE});
    EXPECT_EQ(FlashBytes(*dev, 0x20008, 1), Bytes{0xFE});
    EXPECT_EQ(g_FlashCounterInfo[36], 1u);
    EXPECT_EQ(g_FlashCounterInfo[38], 1u);

    SCOPED_TRACE("feeder flags 0: nothing");
    // True does not prove that something was counted. With no counter selected the call still
    // succeeds, and both sectors keep their single count.
    ASSERT_TRUE(api->RecordScanningCountInfo(4));
    EXPECT_EQ(FlashBytes(*dev, 0x10008, 1), Bytes{0xFE});
    EXPECT_EQ(FlashBytes(*dev, 0x20008, 1), Bytes{0xFE});

    SCOPED_TRACE("film counts nothing");
    dev->transcript().clear();
    EXPECT_TRUE(api->RecordScanningCountInfo(1));
    EXPECT_TRUE(api->RecordScanningCountInfo(2));
    EXPECT_EQ(dev->transcript().count(), 0u);
    // The flatbed sector is still blank, so none of the pad, roller or film calls spilled into it.
    EXPECT_EQ(FlashBytes(*dev, 0, 16), Bytes(16, 0xFF));
}

TEST_F(ScanApiCounters, CounterTheSettingsDoNotNameIsNotKept)
{
    ApiHost host(kDova.model, {{"FlashRAM", "1"}, {"AdfCounterPad", "1"}});
    const auto dev = Register(host, kDova.release);
    ASSERT_NE(api, nullptr);
    dev->transcript().clear();
    EXPECT_FALSE(api->RecordScanningCountInfo(0));
    EXPECT_EQ(dev->transcript().count(), 0u);
    EXPECT_EQ(api->m_pFBScanCounter, nullptr);
    // False does not mean that nothing was written: the pad's count reaches the flash even though
    // the call fails because of the roller.
    EXPECT_FALSE(api->RecordScanningCountInfo(4)) << "the pad counts, the roller is not kept";
    EXPECT_EQ(FlashBytes(*dev, 0x10008, 1), Bytes{0xFE});
}

// ---- Folds and failures ---------------------------------------------------------------------------

// A flatbed sector with every count byte used but the last: its eight counts and one more fold it.
Bytes NearlyFullSector(uint32_t total)
{
    // A zero count byte stands for eight used counts and 0xFF for none. The two header words are
    // overwritten below, and the last byte is left free for exactly eight more counts.
    Bytes sector(usage_counters::kSectorBytes, 0x00);
    Word(sector, 0, total);
    Word(sector, 4, 0x5EC0);
    sector.back() = 0xFF;
    return sector;
}

TEST_F(ScanApiCounters, FoldKeepsTheRestOfTheFlash)
{
    ApiHost host(kDova.model, kAllCounters);
    const auto dev = Register(host, kDova.release);
    ASSERT_NE(api, nullptr);
    // Stored shading and the other counters, byte for byte.
    Bytes rest(0x100000 - 0x10000);
    // The first term alone would repeat every 256 bytes. The second shifts the pattern every 977
    // bytes, so data moved to a wrong place by a whole block is likely to show up as a difference.
    for (size_t i = 0; i < rest.size(); ++i)
        rest[i] = static_cast<uint8_t>(i * 31 + i / 977);
    // The flash can be prepared after registration because nothing is loaded before the first
    // count.
    StoreFlash(*dev, 0x10000, rest);
    StoreFlash(*dev, 0, NearlyFullSector(1000));

    // Eight counts clear the eight bits of the last byte, from 0xFF to 0x00, without a fold.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(api->RecordScanningCountInfo(0));
    EXPECT_EQ(FlashBytes(*dev, 0xFFFF, 1), Bytes{0x00});
    const uint32_t erases = FlashCounters(*dev).erases;
    // The ninth count finds no free bit. The sector is folded: its used counts go into the total,
    // it is erased once, and the new count starts again at byte 8.
    ASSERT_TRUE(api->RecordScanningCountInfo(0));
    EXPECT_EQ(FlashCounters(*dev).erases, erases + 1);

    // The old total plus eight for each of the 65528 count bytes: 1000 + 524224 = 525224. The
    // ninth count is not part of it and brings the value to 525225.
    const uint32_t folded = 1000 + (usage_counters::kSectorBytes - 8) * 8;
    Bytes expected(usage_counters::kSectorBytes, 0xFF);
    Word(expected, 0, folded);
    Word(expected, 4, 0x5EC0);
    expected[8] = 0xFE;
    EXPECT_TRUE(FlashBytes(*dev, 0, usage_counters::kSectorBytes) == expected) << "header rewritten, the count on byte 8";
    EXPECT_TRUE(FlashBytes(*dev, 0x10000, rest.size()) == rest);
    EXPECT_EQ(g_FlashCounterInfo[3], folded);
    EXPECT_EQ(g_FlashCounterInfo[6], 0x5EC0u);
    EXPECT_EQ(usage_counters::Value(g_CounterState[usage_counters::kFlatbed]), folded + 1);
}

// The firmware path: a failed erase fails the count; the image keeps it and the next fold brings
// the flash up to it. Counts between folds stay in memory.
TEST_F(ScanApiCounters, FailedEraseFailsTheCount)
{
    ApiHost host(kCyra.model, kAllCounters);
    const auto dev = Register(host, kCyra.release);
    ASSERT_NE(api, nullptr);
    StoreFlash(*dev, 0, NearlyFullSector(0));
    // Looks through the whole transcript on each call, so the result covers everything since the
    // last clear.
    const auto writes = [&] {
        const auto requests = dev->transcript().requests();
        return std::count_if(requests.begin(), requests.end(), [](const sim::SimRequest& r) {
            return r.kind == sim::SimRequestKind::Control && r.setup.value == 0x8B && r.setup.index == 0x0F;
        });
    };
    dev->transcript().clear();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(api->RecordScanningCountInfo(0));
    EXPECT_EQ(writes(), 0) << "nothing reaches the flash before the fold";
    EXPECT_EQ(FlashBytes(*dev, 0xFFFF, 1), Bytes{0xFF});

    // Added only after the eight counts, so the fold at the ninth is the first step to meet the
    // failing request.
    dev->faults().add({.kind = sim::SimFaultKind::Fail, .command = 0x8B, .index = 0x11});
    EXPECT_FALSE(api->RecordScanningCountInfo(0));
    EXPECT_EQ(FlashBytes(*dev, 0xFFFF, 1), Bytes{0xFF}) << "not erased";
    // The image was folded before the erase failed, so memory and flash now differ: the image has
    // its first count on byte 8, while the flash still holds the old sector.
    EXPECT_EQ(g_FB_Scan[8], 0xFE) << "the image keeps the count";
    // The old total was 0, so the fold gives 65528 * 8 = 524224, and the value in memory is 524225
    // despite the failed call.
    const uint32_t folded = (usage_counters::kSectorBytes - 8) * 8;
    EXPECT_EQ(usage_counters::Value(g_CounterState[usage_counters::kFlatbed]), folded + 1);
}

// ---- Self tests -----------------------------------------------------------------------------------

TEST_F(ScanApiCounters, RegisterPassReadsTheFlaggedRegisters)
{
    ApiHost host(kDova.model);
    const auto dev = Register(host, kDova.release);
    ASSERT_NE(api, nullptr);
    dev->transcript().clear();
    // The second argument selects the register pass over the memory pass, and the third selects
    // the slave chip. The unsupported combination is refused before any request is sent.
    EXPECT_FALSE(api->AsicSelfTest(0, true, false)) << "the main chip has no register pass";
    EXPECT_EQ(dev->transcript().count(), 0u);

    ASSERT_TRUE(api->AsicSelfTest(0, true, true));
    std::set<int> read;
    for (const sim::SimRequest& r : dev->transcript().requests()) {
        // The register number travels in the high byte of the index, above the fixed low byte
        // 0x22. An index of 0x0D22, for example, reads register 13.
        if (r.kind == sim::SimRequestKind::Control && r.setup.value == 0x8E && (r.setup.index & 0xFF) == 0x22)
            read.insert(r.setup.index >> 8);
    }
    std::set<int> flagged;
    // Rows 0 and 255 are outside the pass, so the expected set leaves out 255 although the table
    // flags it.
    for (int reg = 1; reg < 255; ++reg) {
        if (Slave_RegTable[reg][1] == 1)
            flagged.insert(reg);
    }
    EXPECT_EQ(flagged.size(), 209u) << "210 flagged, 0xFF among them";
    // Comparing the sets checks both directions: no flagged register is missed, and no unflagged
    // one is read.
    EXPECT_EQ(read, flagged);
    EXPECT_EQ(Slave_RegTable[255][1], 1);
    EXPECT_EQ(Slave_RegTable[13][1], 0);
    EXPECT_EQ(Slave_RegTable[200][0], 200);
}

TEST_F(ScanApiCounters, MemoryPass)
{
    ApiHost host(kDova.model);
    const auto dev = Register(host, kDova.release);
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(api->AsicSelfTest(0, false, false));
    EXPECT_TRUE(api->AsicSelfTest(0, false, true)) << "the slave chip's memory";
    Bytes held(2048);
    // Reads the second chip's memory directly, past the driver, to see what the pass left there.
    // The byte checked at offset 300 holds 300 % 256 = 44, the low byte of its offset.
    dev->withChip([&](sim::SimChip& c) { c.secondChipMemory().read(0x10014000, held.data(), held.size()); });
    EXPECT_EQ(held[0], 0);
    EXPECT_EQ(held[300], 300 % 256);

    // Only bulk input fails, so the pass can still send its data and must notice the error when it
    // reads back.
    dev->faults().add({.kind = sim::SimFaultKind::Fail, .target = sim::SimFaultTarget::BulkIn});
    EXPECT_FALSE(api->AsicSelfTest(0, false, false)) << "the read-back failed";
}

TEST_F(ScanApiCounters, FlashSelfTestReadsTheIdentification)
{
    ApiHost host(kDova.model);
    const auto dev = Register(host, kDova.release);
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(api->FlashSelfTest(0, 0));
    // Exactly one identification read shows that the result came from the flash itself and that
    // the pass did not repeat it.
    EXPECT_EQ(FlashCounters(*dev).idReads, 1u);
}

}  // namespace
