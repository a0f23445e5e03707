// The usage counters' sector arithmetic over a 64 KiB image: counting, folding a full sector and
// the load walk, by table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "frontend/UsageCounters.h"

namespace {

using namespace usage_counters;

struct Sector {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSectorBytes, kErased);
    Image image() { return Image(bytes.data(), kSectorBytes); }
    ConstImage view() const { return ConstImage(bytes.data(), kSectorBytes); }
    // Lowest byte first, the order HeaderWord reads back: word(4, 0xABCD) leaves CD AB 00 00 in
    // bytes 4 to 7.
    void word(uint32_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

TEST(UsageCounterBytes, ClearedBitsHeaderWordsAndTotal)
{
    // A use clears one more bit from the low end, so the zero bits are the count: 0xF8 is 1111
    // 1000 in binary, three uses.
    const struct {
        uint8_t byte;
        uint32_t bits;
    } bytes[] = {{0xFF, 0}, {0xFE, 1}, {0xFC, 2}, {0xF8, 3}, {0xC0, 6}, {0x80, 7}, {0x00, 8}};
    for (const auto& row : bytes)
        EXPECT_EQ(ClearedBits(row.byte), row.bits) << int(row.byte);

    const uint8_t erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t value[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(HeaderWord(erased), 0u);
    EXPECT_EQ(HeaderWord(value), 0x12345678u);

    EXPECT_EQ(AddToTotal(100, 23), 123u);
    // In 32 bits the plain sum would wrap to 0xF0. The limit also stays clear of 0xFFFFFFFF, which
    // HeaderWord reads as 0.
    EXPECT_EQ(AddToTotal(0xFFFFFFF0, 0x100), kTotalLimit) << "held below the erased word";
    EXPECT_EQ(AddToTotal(0xFFFFFFFF, 1), kTotalLimit);
}

// Counts on a freshly erased sector, starting at the first count byte.
TEST(UsageCounterCount, BitsByteAfterByte)
{
    // changed is the offset of the byte the last count touched. The eighth use empties byte 8 and
    // still reports 8; the ninth clears the first bit of byte 9, giving 0xFE and 9.
    const struct {
        int counts;
        uint8_t byte8;
        uint8_t byte9;
        uint32_t changed;
    } rows[] = {{1, 0xFE, 0xFF, 8}, {7, 0x80, 0xFF, 8}, {8, 0x00, 0xFF, 8}, {9, 0x00, 0xFE, 9}, {16, 0x00, 0x00, 9}};
    for (const auto& row : rows) {
        Sector s;
        CounterState state;
        Count last;
        for (int i = 0; i < row.counts; ++i) {
            last = CountOne(s.image(), state);
            EXPECT_FALSE(last.folded);
        }
        SCOPED_TRACE(row.counts);
        EXPECT_EQ(s.bytes[8], row.byte8);
        EXPECT_EQ(s.bytes[9], row.byte9);
        EXPECT_EQ(last.changed, row.changed);
        EXPECT_EQ(state.bits, uint32_t(row.counts));
        EXPECT_EQ(Value(state), uint32_t(row.counts));
        EXPECT_TRUE(std::all_of(s.bytes.begin() + 10, s.bytes.end(), [](uint8_t b) { return b == kErased; }));
    }
}

TEST(UsageCounterCount, UsedUpLastByteFoldsTheSector)
{
    Sector s;
    s.word(0, 5000);
    s.word(4, 0xABCD);
    // With all 65528 count bytes at zero no bit is left: 65528 * 8 = 524224 uses on top of the
    // header's 5000.
    std::fill(s.bytes.begin() + kCountStart, s.bytes.end(), 0x00);
    CounterState state{.position = 0xFFFF, .bits = (kSectorBytes - kCountStart) * 8, .total = 5000, .second = 0xABCD};

    const Count count = CountOne(s.image(), state);
    EXPECT_TRUE(count.folded);
    // The use that met the full sector is not lost: it clears the first bit after the fold. The
    // total becomes 5000 + 524224 = 529224, bits is 1 and Value gives 529225.
    EXPECT_EQ(count.changed, kCountStart);
    EXPECT_EQ(state.position, kCountStart);
    EXPECT_EQ(state.total, 5000 + (kSectorBytes - kCountStart) * 8);
    EXPECT_EQ(state.second, 0xABCDu);
    EXPECT_EQ(state.bits, 1u);
    EXPECT_EQ(HeaderWord(&s.bytes[0]), state.total);
    EXPECT_EQ(HeaderWord(&s.bytes[4]), 0xABCDu);
    EXPECT_EQ(s.bytes[8], 0xFE);
    EXPECT_TRUE(std::all_of(s.bytes.begin() + 9, s.bytes.end(), [](uint8_t b) { return b == kErased; }));
    EXPECT_EQ(Value(state), 5000 + (kSectorBytes - kCountStart) * 8 + 1);
}

TEST(UsageCounterCount, FoldHoldsTheTotalBelowTheErasedWord)
{
    Sector s;
    // 0xFFFFFFF0 + 100 passes the 32-bit range, so the fold has to store the limit instead of the
    // wrapped 0x54.
    CounterState state{.position = kCountStart, .bits = 100, .total = 0xFFFFFFF0};
    Fold(s.image(), state);
    EXPECT_EQ(state.total, kTotalLimit);
    EXPECT_EQ(HeaderWord(&s.bytes[0]), kTotalLimit) << "not read back as an erased 0";
}

TEST(UsageCounterCount, StateOutsideTheCountBytesStartsAtTheFirst)
{
    Sector s;
    CounterState state{.position = 0};  // never loaded: the header is not counted on
    // Offset 0 lies in the header. Clearing a bit there would turn the erased total from 0 into
    // 0xFFFFFFFE.
    CountOne(s.image(), state);
    EXPECT_EQ(s.bytes[0], kErased);
    EXPECT_EQ(s.bytes[8], 0xFE);
}

TEST(UsageCounterWalk, LoadWalkByTable)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> countBytes;  // from offset 8 on; the rest erased
        // Bytes read so far, counted from the sector's start with the header included: 10 covers
        // count bytes 8 and 9.
        uint32_t available;
        uint32_t position;
        uint32_t bits;
        bool full;
        bool more;
    };
    const std::vector<uint8_t> full(kSectorBytes - kCountStart, 0x00);
    // The walk ends on the first erased byte, past a partly used one: 0x00, 0xF8, 0xFF gives 8 + 3
    // = 11 bits and position 10. When the bytes read run out first, more is set; at the sector's
    // end it is full.
    const Row rows[] = {
        {"erased", {}, kSectorBytes, 8, 0, false, false},
        {"used, partly used, erased", {0x00, 0xF8, 0xFF}, kSectorBytes, 10, 11, false, false},
        {"stops at the first erased byte", {0xFE, 0xFF, 0x00}, kSectorBytes, 9, 1, false, false},
        {"runs past what was read", {0x00, 0x00, 0x00}, 10, 10, 16, false, true},
        {"full sector", full, kSectorBytes, kSectorBytes, (kSectorBytes - kCountStart) * 8, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sector s;
        std::copy(row.countBytes.begin(), row.countBytes.end(), s.bytes.begin() + kCountStart);
        const Walk walk = WalkCounts(s.view(), row.available);
        EXPECT_EQ(walk.position, row.position);
        EXPECT_EQ(walk.bits, row.bits);
        EXPECT_EQ(walk.full, row.full);
        EXPECT_EQ(walk.more, row.more);
    }
}

TEST(UsageCounterWalk, PiecewiseWalkMatchesTheWholeAndReadsTheHeader)
{
    Sector s;
    s.word(0, 42);
    std::fill(s.bytes.begin() + 8, s.bytes.begin() + 100, 0x00);
    s.bytes[100] = 0xE0;
    Walk walk;
    uint32_t read = 0;
    do {
        read += 32;
        // Passing position and bits back in resumes the walk, so no byte is counted twice. After
        // 96 bytes it stands at 96 with 88 * 8 = 704 bits and wants more; after 128 it meets
        // erased byte 101 and ends with 741.
        walk = WalkCounts(s.view(), read, walk.position, walk.bits);
    } while (walk.more);
    const Walk whole = WalkCounts(s.view(), kSectorBytes);
    EXPECT_EQ(read, 128u) << "read on until an erased byte";
    EXPECT_EQ(walk.position, whole.position);
    EXPECT_EQ(walk.bits, whole.bits);
    EXPECT_EQ(walk.bits, 92u * 8 + 5);

    const CounterState state = LoadedState(s.view(), walk);
    EXPECT_EQ(state.total, 42u);
    EXPECT_EQ(state.second, 0u) << "erased";
    EXPECT_EQ(Value(state), 42u + 92 * 8 + 5);
}

}  // namespace
