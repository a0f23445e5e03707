// Stored shading through the scan object on the simulated scanner: sets saved by the calibration
// passes' members to files and flash slots and loaded back into the front end and the
// controller's shading memory, per source and side; the "no slot" combinations that live in
// files; refused loads; a slot saved twice; a power loss after every request of a save.
#include <gtest/gtest.h>

#include <filesystem>

#include "Preferences.h"
#include "ScanOnScanner.h"
#include "Shims.h"
#include "SupportFolder.h"
#include "TempDir.h"
#include "calibration/ShadingRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;
using shading_store::DecodeHeader;

constexpr uint32_t kDram = 0x10000000;  // the chip's DRAM on its bus
constexpr uint32_t kBank0 = kDram + 0x40000;
constexpr uint32_t kBank3 = kDram + 0x60000;

// A calibrated set of `pixels` pixels: words from seed, codes from seed.
struct Set {
    ShadingHeader header = {};
    Bytes block;
};

Set MakeSet(uint32_t pixels, uint32_t dpi, uint8_t seed)
{
    Set s;
    for (int c = 0; c < 3; ++c) {
        s.header.offset[c] = static_cast<uint16_t>(0x40 + seed + c);
        s.header.gain[c] = static_cast<uint16_t>(0x10 + seed + c);
    }
    s.header.dpi = dpi;
    s.header.stride = 1;
    s.header.count = 3 * pixels;
    s.block.resize(12 * pixels);
    for (size_t i = 0; i < s.block.size(); ++i)
        s.block[i] = static_cast<uint8_t>(seed * 31 + i * 3);
    return s;
}

// What the controller's shading memory must hold for a block: its page layout on the release,
// after `lead` zero pixels.
Bytes Paged(const Bytes& block, uint16_t release, size_t lead = 0)
{
    std::vector<uint16_t> halves(lead * 6 + block.size() / 2, 0);
    for (size_t i = 0; i < block.size() / 2; ++i)
        halves[lead * 6 + i] = static_cast<uint16_t>(block[2 * i] | block[2 * i + 1] << 8);
    const int n = static_cast<int>(halves.size());
    std::vector<uint16_t> pages(static_cast<size_t>(shading_store::NormalizeWriteBytes(n, release)) / 2);
    shading_store::NormalizeWriteBuf(pages.data(), halves.data(), n, release);
    Bytes bytes;
    for (uint16_t h : pages)
        bytes.insert(bytes.end(), {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)});
    return bytes;
}

Bytes Dram(sim::SimDevice& dev, uint32_t busAddress, size_t count)
{
    Bytes bytes(count);
    dev.withChip([&](sim::SimChip& c) { c.dram().read(busAddress - kDram, bytes.data(), count); });
    return bytes;
}

void ClearDram(sim::SimDevice& dev)
{
    const Bytes zeros(0x40000, 0);
    dev.withChip([&](sim::SimChip& c) { c.dram().write(kBank0 - kDram, zeros.data(), zeros.size()); });
}

// The scan object on a 0x600 scanner whose settings keep shading at 300 and 600 dpi, in flash
// when flash is true, and whose feeder scans both sides.
struct Bench {
    explicit Bench(bool flash, uint16_t release = 0x600) : on(release), scan(on.object), release(release)
    {
        on.dev->transcript().setRecording(false);
        scan.Setting(PropRow::ShadingFile, {300, 600, 0});
        scan.Setting(PropRow::FlashRAM, {flash ? 1 : 0});
        scan.Setting(PropRow::SaveShadingToFlash, {flash ? 1 : 0});
        scan.Setting(PropRow::FlashSize, {0x100000});
        scan.Setting(PropRow::AdfDuplex, {1});
        scan.m_dwBankAddr[0] = kBank0;
        scan.m_dwBankAddr[3] = kBank3;
        scan.m_imgScan.nBits = 24;
    }

    // Saves a set as the white pass does: header, name and slot of the pass, then the save.
    bool Save(const Set& set, int source, int dpi, int side, bool rear)
    {
        scan.m_nSource = source;
        scan.m_nSide = side;
        scan.m_bRearSide = rear;
        scan.m_ShadingHeader = set.header;
        scan.GetShadingFileName(source, 24, dpi);
        scan.GetShadingFlashAddrSize(&scan.m_dwFlashAddr, &scan.m_dwFlashSize, source, 24, dpi, side, rear, false);
        const bool ok =
            scan.SaveShadingSet(set.block.data(), static_cast<uint32_t>(set.block.size()), 1, true);
        scan.m_bRearSide = false;
        return ok;
    }

    bool Load(int source, int side, int xdpi)
    {
        scan.m_nSource = source;
        scan.m_nSide = side;
        scan.m_imgScan.nXDpi = xdpi;
        return scan.SetShadingData();
    }

    SupportFolder folder;
    ScanOnScanner on;
    TestScan& scan;
    uint16_t release;
};

// ---------------------------------------------------------------------------------------------

TEST(StoredShading, RoundTripsPerSourceAndSide)
{
    const struct {
        const char* name;
        bool flash;
        int source, side, dpi;
        const char* file;  // the file that must hold the set, or "" for a flash slot
    } cases[] = {
        {"FlatbedFlash", true, 0, 2, 600, ""},
        {"FlatbedFile", false, 0, 2, 600, "RC600.SHD"},
        {"FeederFrontFlash", true, 4, 2, 300, ""},
        {"FeederRearFlash", true, 4, 4, 300, ""},
        {"FeederFrontFile", false, 4, 2, 300, "ACF300.SHD"},
        {"FeederRearFile", false, 4, 4, 600, "ACR600.SHD"},
        {"FilmHasNoSlot", true, 1, 2, 300, "PC300.SHD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.flash);
        ASSERT_TRUE(b.on.opened);
        const Set set = MakeSet(700, c.dpi, 5);  // more than one page of the controller
        ASSERT_TRUE(b.Save(set, c.source, c.dpi, c.side, false));
        EXPECT_TRUE(*c.file ? b.folder.has(c.file) : b.folder.empty());

        b.scan.m_ShadingHeader = {};
        ASSERT_TRUE(b.Load(c.source, c.side, c.dpi == 600 ? 400 : 300));
        EXPECT_EQ(b.scan.m_ShadingHeader, set.header);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(b.scan.Offset(ch, false), set.header.offset[ch]);
            EXPECT_EQ(b.scan.ReadGain(ch, false), set.header.gain[ch]);
        }
        const Bytes paged = Paged(set.block, b.release);
        EXPECT_EQ(Dram(*b.on.dev, kBank0, paged.size()), paged);
    }
}

// Both halves of a pair: the front to the front bank and the rear to the rear bank, from flash
// and from files alike; the rear flag is clear again afterwards.
TEST(StoredShading, DuplexPairsLoadInTheSameSideOrderFromFlashAndFiles)
{
    for (bool flash : {true, false}) {
        SCOPED_TRACE(flash ? "flash" : "files");
        Bench b(flash);
        const Set front = MakeSet(100, 300, 1), rear = MakeSet(100, 300, 2);
        ASSERT_TRUE(b.Save(front, 4, 300, 6, false));
        ASSERT_TRUE(b.Save(rear, 4, 300, 6, true));
        EXPECT_EQ(b.folder.has("ACBF300.SHD"), !flash);
        EXPECT_EQ(b.folder.has("ACBR300.SHD"), !flash);

        ASSERT_TRUE(b.Load(4, 6, 600));
        EXPECT_FALSE(b.scan.m_bRearSide);
        EXPECT_EQ(b.scan.m_ShadingHeader, front.header);
        EXPECT_EQ(b.scan.m_ShadingHeaderRear, rear.header);
        EXPECT_EQ(b.scan.Offset(0, false), front.header.offset[0]) << "the front's codes are applied";
        EXPECT_EQ(Dram(*b.on.dev, kBank3, 1200 + 16), Paged(front.block, 0x600));
        EXPECT_EQ(Dram(*b.on.dev, kBank0, 1200 + 16), Paged(rear.block, 0x600));
    }
}

TEST(StoredShading, WholeLineLayoutLeadsWithZeroPixels)
{
    Bench b(false);
    b.scan.Setting(PropRow::WholeLineShading, {5});
    const Set set = MakeSet(60, 300, 3);
    ASSERT_TRUE(b.Save(set, 0, 300, 2, false));
    const Bytes guard(0x1000, 0xAA);
    b.on.dev->withChip([&](sim::SimChip& c) { c.dram().write(kBank0 - kDram, guard.data(), guard.size()); });
    ASSERT_TRUE(b.Load(0, 2, 300));
    const Bytes paged = Paged(set.block, 0x600, 5);
    EXPECT_EQ(Dram(*b.on.dev, kBank0, paged.size()), paged);
    EXPECT_EQ(Bytes(paged.begin(), paged.begin() + 60), Bytes(60, 0));
}

// A planar set (three planes, as the line-rate passes store them): the scan's window cut from
// each plane, averaged down to the scan's resolution, each plane to its own bank.
TEST(StoredShading, PlanarSetIsCutToTheWindowPlaneByPlane)
{
    Bench b(true);
    b.scan.Setting(PropRow::ShadingFile, {1200, 0});
    b.scan.Setting(PropRow::HwDpi, {1200});
    b.scan.Setting(PropRow::SensorSpeed, {1});
    b.scan.Setting(PropRow::UnitDpi, {1200});
    b.scan.m_AreaPage[0] = 12;  // the page's left edge, 12 base pixels in
    b.scan.m_imgScan.nX = 2;    // the window 4 base pixels further
    b.scan.m_imgScan.nPixels = 10;
    b.scan.m_dwBankAddr[1] = kBank0 + 0x1000;
    b.scan.m_dwBankAddr[2] = kBank0 + 0x2000;
    Set set = MakeSet(40, 1200, 3);
    set.header.stride = 40;
    b.scan.m_ShadingHeader = set.header;
    b.scan.GetShadingFileName(0, 24, 1200);
    ASSERT_TRUE(b.scan.SaveShadingSet(set.block.data(), static_cast<uint32_t>(set.block.size()), 1, false));
    EXPECT_TRUE(b.folder.has("RC1200.SHD")) << "planar sets live in files";

    ASSERT_TRUE(b.Load(0, 2, 600));
    Bytes expected = set.block;
    ASSERT_EQ(shading_store::AbstractPlanes(expected.data(), set.header, 16, 20, 600), 40);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(Dram(*b.on.dev, b.scan.m_dwBankAddr[n], 40),
                  Bytes(expected.begin() + 40 * n, expected.begin() + 40 * (n + 1)))
            << "plane " << n;
    // Word 0 of plane 0: the mean of stored words 16 and 17.
    auto dark = [](const Bytes& bytes, size_t word) { return bytes[4 * word] | bytes[4 * word + 1] << 8; };
    EXPECT_EQ(dark(Dram(*b.on.dev, kBank0, 4), 0), (dark(set.block, 16) + dark(set.block, 17)) / 2);

    // A window beyond the plane is refused.
    b.scan.m_imgScan.nPixels = 13;
    EXPECT_FALSE(b.Load(0, 2, 600));
}

// A line-rate pass measures planes longer than its set's resolution gives: the file's header counts
// the words stored and a plane's stride with them, and the driver loads what it saved.
TEST(StoredShading, PlanarSetMeasuredWiderRoundTripsThroughItsFile)
{
    Bench b(false);
    b.scan.Setting(PropRow::ShadingFile, {1200, 0});
    b.scan.Setting(PropRow::HwDpi, {1200});
    b.scan.Setting(PropRow::SensorSpeed, {1});
    b.scan.Setting(PropRow::UnitDpi, {1200});
    b.scan.m_imgScan.nPixels = 40;
    b.scan.m_dwBankAddr[1] = kBank0 + 0x1000;
    b.scan.m_dwBankAddr[2] = kBank0 + 0x2000;
    const Set set = MakeSet(40, 1200, 5);  // three planes of 40 words
    ShadingHeader nominal = set.header;
    nominal.count = 3 * 30;  // the page's 30 pixels at the set's resolution
    nominal.stride = 30;
    b.scan.m_ShadingHeader = nominal;
    b.scan.GetShadingFileName(0, 24, 1200);
    ASSERT_TRUE(b.scan.SaveShadingSet(set.block.data(), static_cast<uint32_t>(set.block.size()), 1, false));
    ShadingHeader stored = {};
    std::vector<uint8_t> words;
    ASSERT_EQ(shading_store::ReadShadingFile(b.scan.m_szShadingFile, 1200, 1200, stored, words),
              shading_store::Refusal::None);
    EXPECT_EQ(stored.count, 120u);
    EXPECT_EQ(stored.stride, 40u);

    ClearDram(*b.on.dev);
    ASSERT_TRUE(b.Load(0, 2, 1200));
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(Dram(*b.on.dev, b.scan.m_dwBankAddr[n], 160),
                  Bytes(set.block.begin() + 160 * n, set.block.begin() + 160 * (n + 1)))
            << "plane " << n;
}

// Feeder resolutions without a slot, and the feeder's rear half of a pair saved while a reflective
// slot was selected last: each set goes to its file and comes back from it, flash untouched.
TEST(StoredShading, CombinationsWithoutSlotUseTheirFiles)
{
    Bench b(true);
    b.scan.Setting(PropRow::ShadingFile, {150, 300, 0});
    b.scan.m_dwFlashAddr = 0x30000;  // what a reflective pass selected before
    b.scan.m_dwFlashSize = 0x10000;
    const Set set = MakeSet(50, 150, 4);
    ASSERT_TRUE(b.Save(set, 4, 150, 2, false));
    EXPECT_TRUE(b.folder.has("ACF150.SHD"));
    EXPECT_EQ(b.scan.m_dwFlashSize, 0u) << "no slot";
    b.on.dev->withChip([](sim::SimChip& c) { EXPECT_EQ(c.flash().counters().programs, 0u); });
    ClearDram(*b.on.dev);
    ASSERT_TRUE(b.Load(4, 2, 150));
    EXPECT_EQ(b.scan.m_ShadingHeader, set.header);
    const Bytes paged = Paged(set.block, 0x600);
    EXPECT_EQ(Dram(*b.on.dev, kBank0, paged.size()), paged);

    // A sheet feeder that is not scanned as the feeder has no slot either.
    const Set sheet = MakeSet(50, 300, 6);
    ASSERT_TRUE(b.Save(sheet, 8, 300, 2, false));
    EXPECT_TRUE(b.folder.has("SC300.SHD"));
    ASSERT_TRUE(b.Load(8, 2, 300));
    EXPECT_EQ(b.scan.m_ShadingHeader, sheet.header);
}

TEST(StoredShading, RefusedLoadsWriteNothing)
{
    Bench b(true);
    const Set set = MakeSet(40, 600, 7);
    ASSERT_TRUE(b.Save(set, 0, 600, 2, false));
    ClearDram(*b.on.dev);
    const Bytes before = Dram(*b.on.dev, kBank0, 1024);

    EXPECT_FALSE(b.Load(0, 2, 1200)) << "no stored resolution at or above 1200";
    EXPECT_FALSE(b.Load(4, 2, 600)) << "nothing in the feeder's slot";
    // The 600 slot holding a set taken at 300.
    ASSERT_TRUE(b.Save(MakeSet(40, 300, 8), 0, 600, 2, false));
    EXPECT_FALSE(b.Load(0, 2, 600));
    // The pair's rear half is missing: refused, the rear flag clear again.
    ASSERT_TRUE(b.Save(MakeSet(40, 300, 9), 4, 300, 6, false));
    EXPECT_FALSE(b.Load(4, 6, 600));
    EXPECT_FALSE(b.scan.m_bRearSide);
    EXPECT_EQ(Dram(*b.on.dev, kBank0, 1024), before);
    EXPECT_EQ(Dram(*b.on.dev, kBank3, 1024), Bytes(1024, 0));

    // Files without a support folder: nothing saved, nothing loaded.
    Bench files(false);
    platform::SetPreferencesDirectory("/nonexistent");
    EXPECT_FALSE(files.Save(set, 0, 600, 2, false));
    EXPECT_EQ(files.scan.m_szShadingFile[0], '\0');
    EXPECT_FALSE(files.Load(0, 2, 600));

    // No stored shading at all: the save answers true and writes nothing.
    files.scan.Setting(PropRow::ShadingFile, {0});
    EXPECT_TRUE(files.scan.SaveShadingFile(set.block.data(), 12, 1));
    EXPECT_TRUE(files.scan.WriteShadingDataToFlash(set.block.data(), 12));
}

// Recalibrating a slot: the second set replaces the first exactly (a program over the first
// without an erase would leave the AND of both).
TEST(StoredShading, RecalibratingTheSameSlotTwiceGivesTheSecondSet)
{
    for (uint16_t release : {0x600, 0x602}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        Bench b(true, release);
        const Set first = MakeSet(300, 300, 1), second = MakeSet(300, 300, 2);
        ASSERT_TRUE(b.Save(first, 4, 300, 2, false));
        ASSERT_TRUE(b.Save(second, 4, 300, 2, false));
        ASSERT_TRUE(b.Load(4, 2, 300));
        EXPECT_EQ(b.scan.m_ShadingHeader, second.header);
        const Bytes paged = Paged(second.block, release);
        EXPECT_EQ(Dram(*b.on.dev, kBank0, paged.size()), paged);
    }
}

// A power loss after each request of a flash save, or a file save whose write or rename fails:
// after the scanner is opened again the old set or the new one loads, byte for byte.
TEST(StoredShading, PowerLossDuringASaveLeavesTheOldOrTheNewSet)
{
    const Set old = MakeSet(3, 300, 1), fresh = MakeSet(3, 300, 2);
    int total = 0, olds = 0, news = 0;
    for (int k = 0; k == 0 || k <= total; ++k) {
        Bench b(true);
        ASSERT_TRUE(b.Save(old, 4, 300, 2, false));
        int requests = 0;
        std::weak_ptr<sim::SimDevice> dev = b.on.dev;
        b.on.dev->setRequestHook([&requests, k, dev](const sim::SimRequest&) {
            if (++requests == k)
                if (auto d = dev.lock())
                    d->powerLoss();
        });
        const bool saved = b.Save(fresh, 4, 300, 2, false);
        b.on.dev->setRequestHook(nullptr);
        if (k == 0) {
            ASSERT_TRUE(saved);
            total = requests;
        } else {
            ASSERT_TRUE(b.scan.OpenUsb());
        }
        ClearDram(*b.on.dev);
        ASSERT_TRUE(b.Load(4, 2, 300)) << "after request " << k;
        const bool isOld = b.scan.m_ShadingHeader == old.header && Dram(*b.on.dev, kBank0, 36) == Paged(old.block, 0x600);
        const bool isNew =
            b.scan.m_ShadingHeader == fresh.header && Dram(*b.on.dev, kBank0, 36) == Paged(fresh.block, 0x600);
        EXPECT_TRUE(isOld || isNew) << "after request " << k;
        olds += isOld;
        news += isNew;
    }
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 1);

    // Files: the write or the rename fails.
    struct Fail {
        static long Write(int, const void*, size_t) { return -1; }
        static int Rename(const char*, const char*) { return -1; }
    };
    const shading_store::FileSteps& posix = shading_store::DefaultFileSteps();
    const shading_store::FileSteps failing[] = {{Fail::Write, posix.fsync, posix.rename},
                                                 {posix.write, posix.fsync, Fail::Rename}};
    for (const auto& steps : failing) {
        Bench b(false);
        ASSERT_TRUE(b.Save(old, 4, 300, 2, false));
        shading_store::SetFileSteps(&steps);
        EXPECT_FALSE(b.Save(fresh, 4, 300, 2, false));
        shading_store::SetFileSteps(nullptr);
        ASSERT_TRUE(b.Load(4, 2, 300));
        EXPECT_EQ(b.scan.m_ShadingHeader, old.header);
        EXPECT_EQ(Dram(*b.on.dev, kBank0, 36), Paged(old.block, 0x600));
    }
}

}  // namespace

namespace {

// A source's region erased: film erases nothing, the reflective region its four sectors, the
// feeder's its eight; the usage counters below stay.
TEST(StoredShading, ErasingASourcesRegion)
{
    Bench b(true);
    const Bytes mark = {0x12, 0x34};
    auto mark_at = [&](uint32_t at) { b.on.dev->withChip([&](sim::SimChip& c) { c.flash().poke(at, mark.data(), 2); }); };
    auto held = [&](uint32_t at) {
        Bytes bytes(2);
        b.on.dev->withChip([&](sim::SimChip& c) { c.flash().peek(at, bytes.data(), 2); });
        return bytes == mark;
    };
    for (uint32_t at : {0x20000u, 0x30000u, 0x6FFF0u, 0x70000u, 0xEFFF0u})
        mark_at(at);
    b.scan.EraseShadingDataOnFlash(2);
    EXPECT_TRUE(held(0x30000) && held(0x70000));
    b.scan.EraseShadingDataOnFlash(0);
    EXPECT_FALSE(held(0x30000));
    EXPECT_FALSE(held(0x6FFF0));
    EXPECT_TRUE(held(0x70000));
    b.scan.EraseShadingDataOnFlash(4);
    EXPECT_FALSE(held(0x70000));
    EXPECT_FALSE(held(0xEFFF0));
    EXPECT_TRUE(held(0x20000)) << "a usage-counter sector";
    b.on.dev->withChip([](sim::SimChip& c) { EXPECT_EQ(c.flash().counters().erases, 12u); });
}

}  // namespace

namespace {

// A pair loads only when both halves reach the shading memory.
TEST(StoredShading, PairFailsWhenEitherWriteFails)
{
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing == 0 ? "front write" : "rear write");
        Bench b(false);
        ASSERT_TRUE(b.Save(MakeSet(100, 300, 1), 4, 300, 6, false));
        ASSERT_TRUE(b.Save(MakeSet(100, 300, 2), 4, 300, 6, true));
        b.on.dev->faults().add({.kind = sim::SimFaultKind::Fail, .target = sim::SimFaultTarget::BulkOut, .skip = failing});
        EXPECT_FALSE(b.Load(4, 6, 600));
        EXPECT_EQ(b.on.dev->faults().pending(), 0u);
        EXPECT_FALSE(b.scan.m_bRearSide);
    }
}

}  // namespace

namespace {

// The image memory's plan leaves each side of a pair the room up to the front bank: a pair whose
// sets would run past it is refused before anything is written, so the front set is never
// overwritten by the rear one's tail; a pair that just fits loads.
TEST(StoredShading, PairLongerThanItsBanksIsRefused)
{
    const uint32_t room = kBank3 - kBank0;
    for (const uint32_t pixels : {10752u, 10753u}) {
        SCOPED_TRACE(pixels);
        Bench b(false);
        const Set front = MakeSet(pixels, 300, 1), rear = MakeSet(pixels, 300, 2);
        const bool fits = Paged(front.block, 0x600).size() <= room;
        EXPECT_EQ(fits, pixels == 10752u);
        ASSERT_TRUE(b.Save(front, 4, 300, 6, false));
        ASSERT_TRUE(b.Save(rear, 4, 300, 6, true));
        const Bytes before = Dram(*b.on.dev, kBank0, 2 * room);
        EXPECT_EQ(b.Load(4, 6, 600), fits);
        if (fits) {
            EXPECT_EQ(Dram(*b.on.dev, kBank3, room), Paged(front.block, 0x600));
            EXPECT_EQ(Dram(*b.on.dev, kBank0, room), Paged(rear.block, 0x600));
        } else {
            EXPECT_EQ(Dram(*b.on.dev, kBank0, 2 * room), before) << "nothing written";
        }
    }
}

}  // namespace

namespace {

// A single set has the room of one side's three banks of the image memory's plan (three steps
// between its banks: the plan names bank 0 for every colour of one side): a set longer than that,
// as a damaged file can announce, is refused before anything is written; one that just fits loads.
// Each plane of a planar set has the room of its own bank.
TEST(StoredShading, SingleSetLongerThanItsBanksIsRefused)
{
    const uint32_t room = 0x18000;  // 192 pages of 252 half-words: 8064 pixels
    for (const uint32_t pixels : {8064u, 8065u}) {
        SCOPED_TRACE(pixels);
        Bench b(false);
        b.scan.m_dwBankAddr[1] = kBank0 + room / 3;
        const Set set = MakeSet(pixels, 300, 1);
        const bool fits = Paged(set.block, 0x600).size() <= room;
        EXPECT_EQ(fits, pixels == 8064u);
        ASSERT_TRUE(b.Save(set, 0, 300, 2, false));
        ClearDram(*b.on.dev);
        const Bytes before = Dram(*b.on.dev, kBank0, 2 * room);
        EXPECT_EQ(b.Load(0, 2, 300), fits);
        if (fits)
            EXPECT_EQ(Dram(*b.on.dev, kBank0, room), Paged(set.block, 0x600));
        else
            EXPECT_EQ(Dram(*b.on.dev, kBank0, 2 * room), before) << "nothing written";
    }

    // Planes of 40 bytes into banks 32 bytes apart.
    Bench b(false);
    b.scan.Setting(PropRow::ShadingFile, {1200, 0});
    b.scan.Setting(PropRow::HwDpi, {1200});
    b.scan.Setting(PropRow::SensorSpeed, {1});
    b.scan.Setting(PropRow::UnitDpi, {1200});
    b.scan.m_imgScan.nPixels = 10;
    b.scan.m_dwBankAddr[1] = kBank0 + 32;
    b.scan.m_dwBankAddr[2] = kBank0 + 64;
    Set set = MakeSet(40, 1200, 3);
    set.header.stride = 40;
    b.scan.m_ShadingHeader = set.header;
    b.scan.GetShadingFileName(0, 24, 1200);
    ASSERT_TRUE(b.scan.SaveShadingSet(set.block.data(), static_cast<uint32_t>(set.block.size()), 1, false));
    ClearDram(*b.on.dev);
    EXPECT_FALSE(b.Load(0, 2, 1200));
    EXPECT_EQ(Dram(*b.on.dev, kBank0, 256), Bytes(256, 0)) << "nothing written";
    b.scan.m_dwBankAddr[1] = kBank0 + 40;
    b.scan.m_dwBankAddr[2] = kBank0 + 80;
    EXPECT_TRUE(b.Load(0, 2, 1200)) << "planes that just fit";
}

}  // namespace
