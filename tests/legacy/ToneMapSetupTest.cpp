// The tone maps' set-up: the geometry asked of the driver, the system maps of each light source
// loaded from map files in the current directory (or made identity), the sets the capabilities
// call for, and a set-up done again when they change, with locked slots left alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "ToneMapBench.h"
#include "legacy/LegacyAttach.h"
#include "legacy/ToneMaps.h"

namespace {

constexpr uint32_t kFilm = kCapsPositive | kCapsNegative;
constexpr int kIdentity = 0;  // a set expected to hold identity maps

TEST(ToneMapSetup, AsksTheDriverForItsGeometry)
{
    ScopedToneMaps maps;
    ASSERT_TRUE(SetupMaps(nullptr));
    EXPECT_EQ(FakeMapDriver::Commands(), (std::vector<uint16_t>{4, 6}));
    EXPECT_EQ(miDll.wEntries, 16384);
    EXPECT_EQ(myMi.dwMaxValue, 65535u);
    EXPECT_EQ(myMi.wChannels, 3);
    EXPECT_EQ(myMi.wBytesPerEntry, 2);
    EXPECT_EQ(myMi.dwEntries, 65536u);
    EXPECT_EQ(myMi.wGrayChannel, 4);
    EXPECT_EQ(dwMapSize, 131072u);
    EXPECT_EQ(dwMapSource, 393216u);
    EXPECT_EQ(wGrayChannel, 4);
    EXPECT_TRUE(fMap16Bit);
    EXPECT_EQ(SystemMapSets(), 1u);
    EXPECT_EQ(lpvBaseAddress[0], nullptr) << "the set-up unlocks the system maps again";
    EXPECT_EQ(lpvBaseAddress[1], nullptr);
}

// Each row: the capabilities' flags, the files in the current directory (a seed's pattern, or a
// size in bytes for a file of zeros), and what each set of the system block holds afterwards.
TEST(ToneMapSetup, LoadsEachSetFromItsFile)
{
    struct Case {
        const char* name;
        uint32_t capsFlags;
        std::map<std::string, unsigned> patterns;
        std::map<std::string, size_t> sized;
        std::vector<int> sets;  // seed of each set, or kIdentity
    } cases[] = {
        {"the numbered normal file selects numbered names for every set",
         kFilm | kCapsAdf,
         {{"0-Nml.MAP", 1}, {"0-Pos.MAP", 2}, {"0-Adf.MAP", 4}, {"POSITIVE.MAP", 9}, {"NEGATIVE.MAP", 8}},
         {},
         {1, 2, kIdentity, 4}},
        {"fallback names without the numbered normal file",
         kFilm | kCapsAdf,
         {{"NORMAL.MAP", 1}, {"POSITIVE.MAP", 2}, {"NEGATIVE.MAP", 3}, {"ADF.MAP", 4}, {"0-Pos.MAP", 9}},
         {},
         {1, 2, 3, 4}},
        {"the map number from the capabilities",
         kFilm | (5u << kCapsMapNumberShift),
         {{"5-Nml.MAP", 1}, {"5-Neg.MAP", 3}, {"0-Pos.MAP", 9}, {"POSITIVE.MAP", 8}},
         {},
         {1, kIdentity, 3}},
        {"a file one byte short or long is not read", kCapsPositive, {}, {{"NORMAL.MAP", 393215}, {"POSITIVE.MAP", 393217}},
         {kIdentity, kIdentity, kIdentity}},
        {"names in another letter case are other names",
         kCapsAdf,
         {{"normal.map", 1}, {"Adf.MAP", 4}, {"0-nml.map", 5}, {"0-NML.MAP", 6}},
         {},
         {kIdentity, kIdentity}},
        {"no film and no feeder: one set", 0, {{"NORMAL.MAP", 1}, {"POSITIVE.MAP", 2}, {"ADF.MAP", 4}}, {}, {1}},
        {"the feeder without film: its set is set 1",
         kCapsAdf,
         {{"NORMAL.MAP", 1}, {"POSITIVE.MAP", 2}, {"ADF.MAP", 4}},
         {},
         {1, 4}},
        {"film of one kind holds both film sets", kCapsNegative, {{"NEGATIVE.MAP", 3}}, {}, {kIdentity, kIdentity, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedToneMaps maps;
        FakeMapDriver::caps.dwFlags = c.capsFlags;
        for (const auto& [name, seed] : c.patterns)
            maps.WriteMaps(name, PatternSet(seed));
        for (const auto& [name, bytes] : c.sized)
            maps.WriteBytes(name, bytes);
        ASSERT_TRUE(SetupMaps(nullptr));
        ASSERT_EQ(SystemMapSets(), c.sets.size());
        for (unsigned set = 0; set < c.sets.size(); ++set)
            EXPECT_TRUE(ScopedToneMaps::SystemSet(set) == (c.sets[set] == kIdentity ? IdentitySet() : PatternSet(c.sets[set])))
                << "set " << set;
    }
}

TEST(ToneMapSetup, SourcesFindTheirSets)
{
    struct Case {
        uint32_t capsFlags;
        int sets[5];  // of the source indexes 0 to 4
    } cases[] = {
        {0, {0, -1, -1, -1, -1}},
        {kCapsAdf, {0, -1, -1, 1, -1}},
        {kCapsPositive, {0, 1, 2, -1, -1}},
        {kFilm | kCapsAdf, {0, 1, 2, 3, -1}},
    };
    for (const Case& c : cases) {
        ScopedToneMaps maps;
        EXPECT_EQ(SystemSetOfSource(0), -1) << "no block yet";
        FakeMapDriver::caps.dwFlags = c.capsFlags;
        ASSERT_TRUE(SetupMaps(nullptr));
        for (int source = 0; source < 5; ++source)
            EXPECT_EQ(SystemSetOfSource(source), c.sets[source]) << "flags " << c.capsFlags << " source " << source;
        EXPECT_EQ(SystemSetOfFlags(kDefAdf), 0) << "feeder scans use the normal set";
        EXPECT_EQ(SystemSetOfFlags(kDefNegative), c.sets[2]);
        EXPECT_EQ(SystemSetOfSource(-1), -1);
    }
}

// Before the first open the capabilities name no source yet: one set. The open's set-up then
// finds the film and feeder sets, makes the system block anew and loads them; a later set-up with
// the same capabilities touches nothing. Repeated set-ups and frees leave nothing allocated (the
// leak checker would say).
TEST(ToneMapSetup, DoneAgainWhenTheCapabilitiesChange)
{
    ScopedToneMaps maps;
    maps.WriteMaps("NORMAL.MAP", PatternSet(1));
    maps.WriteMaps("POSITIVE.MAP", PatternSet(2));
    maps.WriteMaps("ADF.MAP", PatternSet(4));
    ASSERT_TRUE(SetupMaps(nullptr));
    ASSERT_EQ(SystemMapSets(), 1u);

    maps.WriteMaps("NORMAL.MAP", PatternSet(11));
    FakeMapDriver::caps.dwFlags = kFilm;
    FakeMapDriver::sent.clear();
    ASSERT_TRUE(SetupMaps(nullptr));
    EXPECT_EQ(FakeMapDriver::Commands(), (std::vector<uint16_t>{4, 6}));
    ASSERT_EQ(SystemMapSets(), 3u);
    EXPECT_TRUE(ScopedToneMaps::SystemSet(0) == PatternSet(11)) << "loaded anew";
    EXPECT_TRUE(ScopedToneMaps::SystemSet(1) == PatternSet(2));
    EXPECT_TRUE(ScopedToneMaps::SystemSet(2) == IdentitySet());
    EXPECT_NE(hMemOpen[1], nullptr);

    // The same capabilities again: both blocks fit, nothing is made or read again.
    void* const system = hMemOpen[0];
    void* const work = hMemOpen[1];
    maps.WriteMaps("NORMAL.MAP", PatternSet(12));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(SetupMaps(nullptr));
    EXPECT_EQ(hMemOpen[0], system);
    EXPECT_EQ(hMemOpen[1], work);
    EXPECT_TRUE(ScopedToneMaps::SystemSet(0) == PatternSet(11));
    EXPECT_EQ(SystemMapSets(), 3u) << "not shrunk";

    // The last close frees both blocks; the next lock of a slot sets them up again.
    _GlobalFree(0);
    _GlobalFree(1);
    EXPECT_EQ(SystemMapSets(), 0u);
    ASSERT_NE(_GlobalLock(1), nullptr);
    EXPECT_EQ(SystemMapSets(), 3u);
    EXPECT_TRUE(ScopedToneMaps::SystemSet(0) == PatternSet(12));
    _GlobalUnlock(1);

    // With the feeder too: four sets, the feeder's from its file.
    FakeMapDriver::caps.dwFlags = kFilm | kCapsAdf;
    ASSERT_TRUE(SetupMaps(nullptr));
    ASSERT_EQ(SystemMapSets(), 4u);
    EXPECT_TRUE(ScopedToneMaps::SystemSet(3) == PatternSet(4));

    // Back to one set (the connection closed): the block is made for one set again.
    FakeMapDriver::caps.dwFlags = 0;
    ASSERT_TRUE(SetupMaps(nullptr));
    EXPECT_EQ(SystemMapSets(), 1u);
}

TEST(ToneMapSetup, LockedSlotsAreLeftAsTheyAre)
{
    ScopedToneMaps maps;
    maps.WriteMaps("NORMAL.MAP", PatternSet(1));
    maps.WriteMaps("POSITIVE.MAP", PatternSet(2));
    ASSERT_TRUE(SetupMaps(nullptr));
    auto* held = static_cast<uint16_t*>(_GlobalLock(0));
    ASSERT_NE(held, nullptr);

    // The capabilities now name film: the locked system block stays, data and lock, and keeps
    // answering for the one set it holds; the work block is made anew.
    maps.WriteMaps("NORMAL.MAP", PatternSet(5));
    FakeMapDriver::caps.dwFlags = kFilm;
    ASSERT_TRUE(SetupMaps(nullptr));
    EXPECT_EQ(hMemOpen[0], held);
    EXPECT_EQ(lpvBaseAddress[0], held);
    EXPECT_EQ(held[1], PatternSet(1)[1]);
    EXPECT_EQ(SystemMapSets(), 1u);
    EXPECT_EQ(SystemSetOfSource(kIndexPositive), -1);
    EXPECT_NE(hMemOpen[1], nullptr);

    // Unlocked, the next set-up makes it for the film sets.
    _GlobalUnlock(0);
    ASSERT_TRUE(SetupMaps(nullptr));
    EXPECT_EQ(SystemMapSets(), 3u);
    EXPECT_TRUE(ScopedToneMaps::SystemSet(0) == PatternSet(5));
    EXPECT_TRUE(ScopedToneMaps::SystemSet(1) == PatternSet(2));

    // The work block locked and the system block freed: only the system block is made.
    auto* heldWork = static_cast<unsigned char*>(_GlobalLock(1));
    heldWork[7] = 0x5A;
    _GlobalFree(0);
    ASSERT_NE(_GlobalLock(0), nullptr);
    EXPECT_EQ(hMemOpen[1], heldWork);
    EXPECT_EQ(lpvBaseAddress[1], heldWork);
    EXPECT_EQ(heldWork[7], 0x5A);
    EXPECT_EQ(SystemMapSets(), 3u);
    _GlobalUnlock(0);
    _GlobalUnlock(1);
}

TEST(ToneMapSetup, FailuresLeaveTheSlotsAsTheyWere)
{
    struct Case {
        const char* name;
        void (*arrange)();
    } cases[] = {
        {"no driver entry", [] { lpfnScandrv = nullptr; }},
        {"the capabilities command fails", [] { FakeMapDriver::capsStatus = -13; }},
        {"the map info command fails", [] { FakeMapDriver::infoStatus = -13; }},
        {"two channels", [] { FakeMapDriver::info.wChannels = 2; }},
        {"no channels", [] { FakeMapDriver::info.wChannels = 0; }},
        {"entries of three bytes", [] { FakeMapDriver::info.wBytesPerEntry = 3; }},
        {"a gray channel that is no colour", [] { FakeMapDriver::info.wGrayChannel = 6; }},
        {"byte entries with 65536-entry capabilities", [] { FakeMapDriver::info.wBytesPerEntry = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ScopedToneMaps maps;  // nothing set up yet
            c.arrange();
            EXPECT_FALSE(SetupMaps(nullptr));
            EXPECT_EQ(hMemOpen[0], nullptr);
            EXPECT_EQ(hMemOpen[1], nullptr);
            EXPECT_EQ(_GlobalLock(0), nullptr);
            EXPECT_EQ(LockMapBlocks(), kUserFileOrMemory);
            EXPECT_EQ(lpvBaseAddress[0], nullptr);
            EXPECT_EQ(lpvBaseAddress[1], nullptr);
        }
        {
            ScopedToneMaps maps;  // set up before
            FakeMapDriver::caps.dwFlags = kCapsAdf;
            ASSERT_TRUE(SetupMaps(nullptr));
            void* const system = hMemOpen[0];
            void* const work = hMemOpen[1];
            c.arrange();
            FakeMapDriver::caps.dwFlags = kFilm;
            EXPECT_FALSE(SetupMaps(nullptr));
            EXPECT_EQ(hMemOpen[0], system);
            EXPECT_EQ(hMemOpen[1], work);
            EXPECT_EQ(SystemMapSets(), 2u);
        }
    }
}

TEST(ToneMapSetup, NamesThatAreNoFileOrTooLongGiveIdentityMaps)
{
    ScopedToneMaps maps;
    ASSERT_EQ(mkdir(maps.dir.file("NORMAL.MAP").c_str(), 0700), 0);
    ASSERT_TRUE(SetupMaps(nullptr));
    EXPECT_TRUE(ScopedToneMaps::SystemSet(0) == IdentitySet());

    // A name that does not fit the path after the prefix is not opened.
    maps.WriteMaps("ADF.MAP", PatternSet(4));
    std::vector<uint16_t> set(kSetEntries, 0xABCD);
    std::string name(kMapPathLength, 'A');
    ReadMap(reinterpret_cast<unsigned char*>(set.data()), name.data(), true);
    EXPECT_TRUE(set == IdentitySet());
    char adf[] = "ADF.MAP";
    ReadMap(reinterpret_cast<unsigned char*>(set.data()), adf, true);
    EXPECT_TRUE(set == PatternSet(4));
    ReadMap(reinterpret_cast<unsigned char*>(set.data()), nullptr, true);
    EXPECT_TRUE(set == IdentitySet());
}

TEST(ToneMapSetup, LockingTheBlocksForAScan)
{
    ScopedToneMaps maps;
    ASSERT_EQ(LockMapBlocks(), kUserDone) << "the first lock sets the maps up";
    EXPECT_EQ(lpSysMap, hMemOpen[0]);
    EXPECT_EQ(lpWorkMap, hMemOpen[1]);
    EXPECT_EQ(lpUserMap, lpWorkMap + dwMapSize);
    EXPECT_EQ(lpvBaseAddress[0], hMemOpen[0]);
    EXPECT_EQ(lpvBaseAddress[1], hMemOpen[1]);
    UnlockSystemMaps();
    UnlockWorkMaps();
    EXPECT_EQ(lpSysMap, nullptr);
    EXPECT_EQ(lpUserMap, nullptr);
    EXPECT_EQ(lpvBaseAddress[0], nullptr);
    EXPECT_EQ(lpvBaseAddress[1], nullptr);

    // A system block made before the geometry changed, kept while it was locked, is not used.
    ASSERT_NE(_GlobalLock(0), nullptr);
    FakeMapDriver::info.wChannels = 1;
    ASSERT_TRUE(SetupMaps(nullptr));
    _GlobalUnlock(0);
    EXPECT_EQ(LockMapBlocks(), kUserFileOrMemory);
    EXPECT_EQ(lpvBaseAddress[0], nullptr);
    EXPECT_EQ(lpvBaseAddress[1], nullptr);
    ASSERT_TRUE(SetupMaps(nullptr));
    EXPECT_EQ(LockMapBlocks(), kUserDone);
    UnlockSystemMaps();
    UnlockWorkMaps();
}

}  // namespace
