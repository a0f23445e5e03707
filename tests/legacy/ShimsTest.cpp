// Support folder, byte fill, memory-block slots and the attach entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Preferences.h"
#include "Shims.h"
#include "TempDir.h"
#include "ToneMapBench.h"
#include "legacy/LegacyAttach.h"

namespace {

class SupportPath : public ::testing::Test {
protected:
    void SetUp() override { platform::SetPreferencesDirectory(m_dir.path()); }
    void TearDown() override { platform::SetPreferencesDirectory(""); }

    void SetPreference(const std::string& valueXml)
    {
        m_dir.write(std::string(kSupportDomain) + ".plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>supportPath</key>" + valueXml +
                        "</dict></plist>");
    }
    std::string Read(unsigned length = 256)
    {
        std::string buffer(length + 1, '#');  // one guard byte past what the call may use
        char* answer = getSupportPath(buffer.data(), length);
        EXPECT_EQ(answer, buffer.data());
        EXPECT_EQ(buffer[length], '#') << "wrote past the buffer";
        return buffer.data();
    }

    TempDir m_dir;
};

TEST_F(SupportPath, NoPreferenceMeansNoFolder)
{
    EXPECT_EQ(Read(), "");
    SetPreference("<integer>5</integer>");
    EXPECT_EQ(Read(), "");
    SetPreference("<string></string>");
    EXPECT_EQ(Read(), "");
}

TEST_F(SupportPath, FolderGetsItsFinalSlashOrNothing)
{
    struct Case {
        std::string path;
        unsigned length;
        std::string expected;
    } cases[] = {
        {"/var/lib/scan", 256, "/var/lib/scan/"},
        {"/var/lib/scan/", 256, "/var/lib/scan/"},
        {std::string(254, 'a'), 256, std::string(254, 'a') + "/"},   // exactly fits
        {std::string(255, 'a'), 256, ""},                            // no room for the "/"
        {std::string(255, 'a') + "/", 256, ""},                      // no room for the zero
        {std::string(254, 'a') + "/", 256, std::string(254, 'a') + "/"},
        {"/x", 3, ""},
        {"/x", 4, "/x/"},
    };
    for (const Case& c : cases) {
        SetPreference("<string>" + c.path + "</string>");
        EXPECT_EQ(Read(c.length), c.expected) << c.path.size() << " chars in " << c.length;
    }
}

TEST(Memset, FillsExactlyCountBytes)
{
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    memset(bytes + 1, static_cast<unsigned char>(0xAB), 0u);
    EXPECT_EQ(bytes[1], 2);
    memset(bytes + 1, static_cast<unsigned char>(0xAB), 3u);
    const unsigned char expected[8] = {1, 0xAB, 0xAB, 0xAB, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
}

class MemorySlots : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        for (unsigned slot = 0; slot < kMemorySlots; ++slot) {
            _GlobalUnlock(slot);
            _GlobalFree(slot);
        }
    }

    ScopedToneMaps m_maps;  // the map set-up's driver entry, an empty current directory
};

TEST_F(MemorySlots, LockOfAnEmptySlotSetsUpTheMaps)
{
    auto* work = static_cast<unsigned char*>(_GlobalLock(1));
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work, hMemOpen[1]);
    EXPECT_EQ(lpvBaseAddress[1], work);
    ASSERT_NE(hMemOpen[0], nullptr);
    EXPECT_EQ(lpvBaseAddress[0], nullptr);  // the set-up unlocked the system maps again
    auto* maps = static_cast<uint16_t*>(_GlobalLock(0));
    EXPECT_EQ(maps[0], 0);
    EXPECT_EQ(maps[40000], 40000);
}

TEST_F(MemorySlots, SlotRules)
{
    EXPECT_FALSE(_GlobalAlloc(2, 16));
    EXPECT_EQ(_GlobalLock(2), nullptr);
    _GlobalUnlock(7);
    _GlobalFree(7);

    _GlobalUnlock(0);  // not locked: nothing changes
    _GlobalFree(0);    // empty: nothing changes
    EXPECT_EQ(hMemOpen[0], nullptr);

    ASSERT_TRUE(_GlobalAlloc(0, 16));
    ASSERT_TRUE(_GlobalAlloc(0, 32));  // the first block is freed (the leak checker would say)
    void* block = _GlobalLock(0);
    EXPECT_EQ(block, hMemOpen[0]);
    _GlobalUnlock(0);
    EXPECT_EQ(lpvBaseAddress[0], nullptr);
    EXPECT_EQ(hMemOpen[0], block);

    _GlobalLock(0);
    _GlobalFree(0);
    EXPECT_EQ(hMemOpen[0], nullptr);
    EXPECT_EQ(lpvBaseAddress[0], nullptr);
}

TEST_F(MemorySlots, ABlockReplacedWhileLockedStaysWithItsHolder)
{
    ASSERT_TRUE(_GlobalAlloc(0, 16));
    auto* held = static_cast<unsigned char*>(_GlobalLock(0));
    ASSERT_TRUE(_GlobalAlloc(0, 32));
    ASSERT_TRUE(_GlobalAlloc(0, 64));  // the unlocked 32-byte block goes at once
    EXPECT_NE(hMemOpen[0], held);
    EXPECT_EQ(lpvBaseAddress[0], held);
    held[15] = 0x5A;  // still the holder's (the address checker would say otherwise)
    _GlobalUnlock(0);  // now it goes (the leak checker would say otherwise)
    EXPECT_EQ(lpvBaseAddress[0], nullptr);
    EXPECT_NE(hMemOpen[0], nullptr);

    // With the work map locked, setting up the maps again for an empty slot 0 still works.
    _GlobalFree(0);
    ASSERT_TRUE(_GlobalAlloc(1, 8));
    void* work = _GlobalLock(1);
    EXPECT_NE(_GlobalLock(0), nullptr);
    EXPECT_EQ(lpvBaseAddress[1], work);
    _GlobalUnlock(0);
    _GlobalUnlock(1);
}

// Whatever the others do to the slots meanwhile, a holder's block stays its own, data and all,
// until its own unlock; after the unlock, the frees and the detach nothing is left allocated (the
// address and leak checkers would say otherwise). Locks are counted per slot: the slot stays
// locked after the holder's unlock while another holder's lock lasts.
TEST_F(MemorySlots, AHolderKeepsItsBlockUntilItsOwnUnlock)
{
    struct Case {
        const char* name;
        unsigned slot;        // the holder's slot; it alone holds a block beforehand
        void (*meanwhile)();  // what happens while the holder keeps its pointer
        bool stillRecorded;   // the holder's block is still the slot's recorded lock afterwards
        bool othersHold;      // locks of others outlast the holder's
    } cases[] = {
        {"lock of the empty work slot sets up the maps", 0, [] { EXPECT_NE(_GlobalLock(1), nullptr); }, true, false},
        {"lock of the empty system slot sets up the maps", 1, [] { EXPECT_NE(_GlobalLock(0), nullptr); }, true, false},
        {"the slot is allocated and locked again, twice, without an unlock", 0,
         [] {
             for (unsigned size : {128u, 32u}) {
                 ASSERT_TRUE(_GlobalAlloc(0, size));
                 EXPECT_EQ(_GlobalLock(0), hMemOpen[0]);
             }
         },
         false, true},
        {"a second holder locks, the slot is reallocated, the second holder unlocks", 0,
         [] {
             EXPECT_EQ(_GlobalLock(0), hMemOpen[0]);
             ASSERT_TRUE(_GlobalAlloc(0, 128));
             _GlobalUnlock(0);
         },
         true, false},
        {"others lock and unlock the reallocated slot", 1,
         [] {
             for (unsigned size : {128u, 32u}) {
                 ASSERT_TRUE(_GlobalAlloc(1, size));
                 EXPECT_EQ(_GlobalLock(1), hMemOpen[1]);
                 _GlobalUnlock(1);
             }
         },
         false, false},
    };
    constexpr unsigned kSize = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DllMain_attach(nullptr, nullptr), 1);
        ASSERT_TRUE(_GlobalAlloc(c.slot, kSize));
        auto* held = static_cast<unsigned char*>(_GlobalLock(c.slot));
        ASSERT_NE(held, nullptr);
        for (unsigned i = 0; i < kSize; ++i)
            held[i] = static_cast<unsigned char>(0xA5 ^ i);

        c.meanwhile();

        EXPECT_EQ(lpvBaseAddress[c.slot] == held, c.stillRecorded);
        unsigned changed = 0;
        for (unsigned i = 0; i < kSize; ++i)
            changed += held[i] != static_cast<unsigned char>(0xA5 ^ i);
        EXPECT_EQ(changed, 0u);
        held[kSize - 1] = 0x3C;  // the holder's next write
        _GlobalUnlock(c.slot);
        EXPECT_EQ(lpvBaseAddress[c.slot] != nullptr, c.othersHold);
        EXPECT_NE(hMemOpen[c.slot], nullptr);

        Reset();
        DllMain_dettach();
    }
}

TEST(LegacyAttach, AttachSetsAndDetachClearsTheDriverEntry)
{
    EXPECT_EQ(DllMain_attach(nullptr, nullptr), 1);
    EXPECT_EQ(lpfnScandrv, &ScannerDriverEntry);
    DllMain_dettach();
    EXPECT_EQ(lpfnScandrv, nullptr);
    DllMain_dettach();  // without a driver object it only clears the pointer
    EXPECT_EQ(lpfnScandrv, nullptr);
}

}  // namespace
