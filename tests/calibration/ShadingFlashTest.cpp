// Shading slots in the simulated scanner's serial flash, on both flash paths (the firmware's
// requests and the host-driven SPI controller of release 0x602): round trips, a slot saved twice,
// the neighbour that shares the erase sector, and a power loss after every request of a save.
#include <gtest/gtest.h>

#include "SimulatedUsb.h"
#include "calibration/ShadingRecord.h"

namespace {

using namespace shading_store;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kReleases[] = {0x600, 0x602};

// A slot record of `pixels` pixels at dpi whose words start from seed.
Bytes Record(uint32_t pixels, uint32_t dpi, uint8_t seed, uint16_t release)
{
    ShadingHeader h = {};
    for (int c = 0; c < 3; ++c) {
        h.offset[c] = static_cast<uint16_t>(seed + c);
        h.gain[c] = static_cast<uint16_t>(seed * 3 + c);
    }
    h.dpi = dpi;
    h.stride = 1;
    Bytes data(pixels * 12);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(seed + i * 5);
    return BuildSlotRecord(h, data.data(), static_cast<uint32_t>(data.size()), release);
}

// What a load takes of a record: the header and the count's words.
Bytes Loaded(const Bytes& record)
{
    const uint32_t count = DecodeHeader(record.data()).count;
    return Bytes(record.begin(), record.begin() + static_cast<long>(kHeaderBytes + 4 * count));
}

Bytes Read(CIOUSB& io, FlashSlot slot, bool journal = true)
{
    Bytes bytes;
    EXPECT_TRUE(ReadSlot(io, slot, journal, bytes));
    return bytes;
}

constexpr FlashSlot kFront300{0x70000, 0x8000};  // shares its sector with the rear slot
constexpr FlashSlot kRear300{0x78000, 0x8000};
constexpr FlashSlot kFlatbed1200{0x50000, 0x20000};  // two sectors of its own

TEST(ShadingFlash, RoundTripsKeepTheNeighbourAndTheSecondSaveWins)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        UsbBench bench(release);
        ASSERT_TRUE(bench.opened);
        bench.dev->transcript().setRecording(false);
        const Bytes rear = Record(40, 300, 7, release);
        StoreFlash(*bench.dev, kRear300.address, rear);
        StoreFlash(*bench.dev, kFront300.address, Bytes(0x100, 0x00));  // bits the first save must erase

        const Bytes first = Record(50, 300, 1, release), second = Record(50, 300, 2, release);
        ASSERT_TRUE(SaveSlot(bench.io, kFront300, first, true));
        EXPECT_EQ(Read(bench.io, kFront300), Loaded(first));
        ASSERT_TRUE(SaveSlot(bench.io, kFront300, second, true));
        EXPECT_EQ(Read(bench.io, kFront300), Loaded(second)) << "programmed over an erased slot, not over the first";
        EXPECT_EQ(FlashBytes(*bench.dev, kFront300.address, second.size()), second);
        EXPECT_EQ(FlashBytes(*bench.dev, kFront300.address + second.size(), 0x100), Bytes(0x100, 0xFF));
        EXPECT_EQ(Read(bench.io, kRear300), Loaded(rear)) << "the neighbour in the same sector";

        // A slot of two sectors, a record that reaches into the second.
        const Bytes big = Record(0x1600, 1200, 3, release);
        ASSERT_GT(big.size(), 0x10000u);
        ASSERT_TRUE(SaveSlot(bench.io, kFlatbed1200, big, true));
        EXPECT_EQ(Read(bench.io, kFlatbed1200), Loaded(big));
        EXPECT_EQ(FlashBytes(*bench.dev, kJournalSector, 4), Bytes(4, 0x00)) << "the journal's commit cleared";
        bench.dev->withChip([](sim::SimChip& c) { EXPECT_EQ(c.flash().counters().refused, 0u); });
    }
}

TEST(ShadingFlash, SavesThatCannotBeMadeTouchNothing)
{
    UsbBench bench(0x602);
    bench.dev->transcript().setRecording(false);
    const Bytes record = Record(10, 300, 1, 0x602);
    EXPECT_FALSE(SaveSlot(bench.io, {0x20000, 0x10000}, record, true)) << "a usage-counter sector";
    EXPECT_FALSE(SaveSlot(bench.io, {0x78000, 0x10000}, record, true)) << "not a slot of the table";
    EXPECT_FALSE(SaveSlot(bench.io, kFront300, Bytes(0x8001, 0), true)) << "longer than the slot";
    EXPECT_FALSE(SaveSlot(bench.io, kFront300, Bytes(10, 0), true)) << "shorter than a header";
    bench.dev->withChip([](sim::SimChip& c) {
        EXPECT_EQ(c.flash().counters().programs, 0u);
        EXPECT_EQ(c.flash().counters().erases, 0u);
    });
}

// A damaged journal whose sectors are not those of a shading slot - the last sectors of a 32-bit
// address space, whose end wraps to 0, or two slots' sectors at once - is no journal: neither a
// save nor an erase of slots rolls it back, and the usage counters' sectors keep every byte.
TEST(ShadingFlash, AJournalOutsideTheSlotsIsNotRolledBack)
{
    struct Case {
        const char* name;
        uint32_t first, count;
    };
    const Case cases[] = {
        {"wrapping to sector 0", 0xFFFF0000u, 2},
        {"beyond the flash", 0x100000u, 1},
        {"two slots' sectors", 0x30000u, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbBench bench(0x602);
        bench.dev->transcript().setRecording(false);
        Bytes counters(kCounterSectorsEnd);
        for (size_t i = 0; i < counters.size(); ++i)
            counters[i] = static_cast<uint8_t>(i * 7 + 1);
        StoreFlash(*bench.dev, 0, counters);
        const Bytes flatbed = Record(20, 300, 3, 0x602);
        StoreFlash(*bench.dev, 0x30000, flatbed);
        const Bytes between(16, 0x5A);  // no record: a roll-back of the sector would erase it
        StoreFlash(*bench.dev, 0x48000, between);
        // {magic, first sector, sector count, no entries, checksum of an empty body, no bytes}
        Bytes journal(24);
        const uint32_t words[6] = {0x4A485351u, c.first, c.count, 0, 2166136261u, 0};
        for (int w = 0; w < 6; ++w)
            for (int b = 0; b < 4; ++b)
                journal[size_t(4 * w + b)] = static_cast<uint8_t>(words[w] >> (8 * b));
        StoreFlash(*bench.dev, kJournalSector, journal);

        EXPECT_TRUE(SaveSlot(bench.io, kFront300, Record(20, 300, 1, 0x602), true));
        EXPECT_TRUE(EraseSlots(bench.io, 0x80000, 0x10000));
        EXPECT_EQ(FlashBytes(*bench.dev, 0, counters.size()), counters) << "the usage counters";
        EXPECT_EQ(Read(bench.io, {0x30000, 0x10000}), Loaded(flatbed)) << "a slot the journal names";
        EXPECT_EQ(FlashBytes(*bench.dev, 0x48000, between.size()), between) << "a sector the journal names";
    }
}

// A program that does not land: the save answers false, and the old records come back.
TEST(ShadingFlash, FailedProgramLeavesTheOldSet)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        UsbBench bench(release);
        bench.dev->transcript().setRecording(false);
        const Bytes old = Record(20, 300, 1, release), rear = Record(20, 300, 9, release);
        StoreFlash(*bench.dev, kFront300.address, old);
        StoreFlash(*bench.dev, kRear300.address, rear);
        // A save of the same record counts the programs of a save; the fault strikes half-way.
        int programs = 0;
        ASSERT_TRUE(SaveSlot(bench.io, kFront300, old, true));
        bench.dev->withChip([&](sim::SimChip& c) { programs = static_cast<int>(c.flash().counters().programs); });
        StoreFlash(*bench.dev, kFront300.address, old);
        bench.dev->faults().add({.kind = sim::SimFaultKind::ProgramFails, .target = sim::SimFaultTarget::Flash,
                                 .command = 0x02, .skip = programs / 2});
        EXPECT_FALSE(SaveSlot(bench.io, kFront300, Record(20, 300, 2, release), true));
        EXPECT_EQ(Read(bench.io, kFront300), Loaded(old));
        EXPECT_EQ(Read(bench.io, kRear300), Loaded(rear));
    }
}

// Power is lost after each request of a save in turn. After the scanner is opened again the slot
// holds the old set or the new one, byte for byte, the neighbour its own, and the next save goes
// through.
TEST(ShadingFlash, PowerLossAfterEveryRequestLeavesTheOldOrTheNewSet)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        const Bytes old = Record(3, 300, 1, release), fresh = Record(3, 300, 2, release);
        const Bytes rear = Record(2, 300, 9, release), later = Record(4, 300, 5, release);

        auto run = [&](int cutAfter, int& requests, bool& oldSeen, bool& newSeen) {
            UsbBench bench(release);
            ASSERT_TRUE(bench.opened);
            bench.dev->transcript().setRecording(false);
            StoreFlash(*bench.dev, kFront300.address, old);
            StoreFlash(*bench.dev, kRear300.address, rear);
            requests = 0;
            std::weak_ptr<sim::SimDevice> dev = bench.dev;
            bench.dev->setRequestHook([&requests, cutAfter, dev](const sim::SimRequest&) {
                if (++requests == cutAfter)
                    if (auto d = dev.lock())
                        d->powerLoss();
            });
            const bool saved = SaveSlot(bench.io, kFront300, fresh, true);
            bench.dev->setRequestHook(nullptr);
            if (cutAfter == 0) {
                EXPECT_TRUE(saved);
            } else {
                ASSERT_TRUE(bench.io.OpenUsb());
            }
            const Bytes now = Read(bench.io, kFront300);
            oldSeen = now == Loaded(old);
            newSeen = now == Loaded(fresh);
            EXPECT_TRUE(oldSeen || newSeen) << "after request " << cutAfter;
            EXPECT_EQ(Read(bench.io, kRear300), Loaded(rear)) << "after request " << cutAfter;
            ASSERT_TRUE(SaveSlot(bench.io, kRear300, later, true)) << "after request " << cutAfter;
            EXPECT_EQ(Read(bench.io, kRear300), Loaded(later));
            EXPECT_EQ(Read(bench.io, kFront300), now);
        };
        int total = 0;
        bool oldSeen = false, newSeen = false;
        run(0, total, oldSeen, newSeen);
        ASSERT_GT(total, 10);
        int olds = 0, news = 0;
        for (int k = 1; k <= total && !HasFatalFailure(); ++k) {
            int requests = 0;
            run(k, requests, oldSeen, newSeen);
            olds += oldSeen;
            news += newSeen;
        }
        EXPECT_GT(olds, 0);
        EXPECT_GT(news, 0);
    }
}

// Without the journal a power loss can leave the slot empty, but never a record that loads other
// than the old or the new one.
TEST(ShadingFlash, WithoutTheJournalAPowerLossNeverLeavesAMix)
{
    const uint16_t release = 0x600;
    const Bytes old = Record(3, 300, 1, release), fresh = Record(3, 300, 2, release);
    int total = 0;
    for (int k = 0; k == 0 || k <= total; ++k) {
        UsbBench bench(release);
        bench.dev->transcript().setRecording(false);
        StoreFlash(*bench.dev, kFront300.address, old);
        int requests = 0;
        std::weak_ptr<sim::SimDevice> dev = bench.dev;
        bench.dev->setRequestHook([&requests, k, dev](const sim::SimRequest&) {
            if (++requests == k)
                if (auto d = dev.lock())
                    d->powerLoss();
        });
        SaveSlot(bench.io, kFront300, fresh, false);
        bench.dev->setRequestHook(nullptr);
        if (k == 0)
            total = requests;
        else
            ASSERT_TRUE(bench.io.OpenUsb());
        const Bytes now = Read(bench.io, kFront300, false);
        ShadingHeader h = {};
        if (CheckStructure(now.data(), now.size(), h) == Refusal::None) {
            EXPECT_TRUE(now == Loaded(old) || now == Loaded(fresh)) << "after request " << k;
        }
    }
}

}  // namespace
