// The tone map arithmetic on 16-bit maps of 65536 entries: brightness and contrast on identity
// maps, the raising and lowering steps on their own, reversal and reduction.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "legacy/ToneMapMath.h"

namespace {

// One entry for every 16-bit value, so in an identity map entry i holds i and an expected value
// can be worked out from the index alone.
constexpr uint32_t kEntries = 65536;

std::vector<uint16_t> Identity()
{
    std::vector<uint16_t> map(kEntries);
    tone_map::BuildIdentity(map.data(), kEntries);
    return map;
}

TEST(ToneMapMath, BrightnessAndContrastOnIdentityMaps)
{
    // The brightness figures follow from a step of 65535 * setting / 127, rounded down: 64 gives
    // 33025. Raising therefore takes entry 32509 to 65534 and entry 32510 to exactly 65535, where
    // the rest stay; lowering takes entry 33026 to 1 and entry 65535 to 32510.
    struct Case {
        const char* name;
        int brightness;
        int contrast;
        std::vector<std::pair<uint32_t, uint16_t>> entries;  // index, value afterwards
        // -1 lies outside the 16-bit range, so any real value, 0 included, can be asked for. The
        // contrast -127 case lists no entries and relies on this check alone.
        int uniform;  // every entry's value afterwards, or -1
    } cases[] = {
        {"brightness +127: the step is 65535", 127, 0, {{0, 65535}, {1, 65535}, {65535, 65535}}, 65535},
        {"brightness -64: step 33025 down to the first entry",
         -64,
         0,
         {{0, 0}, {33025, 0}, {33026, 1}, {50000, 16975}, {65535, 32510}},
         -1},
        {"brightness +64 saturates at the top instead of wrapping",
         64,
         0,
         {{0, 33025}, {32509, 65534}, {32510, 65535}, {40000, 65535}, {65535, 65535}},
         -1},
        {"contrast 127: the first value below the middle, the last from it",
         0,
         127,
         {{0, 0}, {32767, 0}, {32768, 65535}, {65535, 65535}},
         -1},
        {"contrast -127: the middle entry's value everywhere", 0, -127, {}, 32768},
        {"contrast -64 flattens around the middle",
         0,
         -64,
         {{0, 16512}, {10000, 21473}, {32768, 32767}, {40000, 36356}, {65535, 49022}},
         -1},
        {"contrast 64 steepens around the middle",
         0,
         64,
         {{0, 0}, {16514, 0}, {16515, 2}, {20000, 7027}, {32768, 32766}, {40000, 47347}, {49000, 65490},
          {49021, 65532}, {49022, 65535}, {65535, 65535}},
         -1},
        {"values beyond 127 act as 127", 300, -300, {{0, 65535}, {65535, 65535}}, 65535},
        {"0 and 0 change nothing", 0, 0, {{0, 0}, {12345, 12345}, {65535, 65535}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> map = Identity();
        // Both calls run for every case, brightness first, and a setting of 0 leaves the map as it
        // was, so most cases test one control. With 300 and -300 the first call makes every entry
        // 65535; contrast then flattens to the middle entry, which is 65535 as well.
        tone_map::Brightness(map.data(), kEntries, c.brightness);
        tone_map::Contrast(map.data(), kEntries, c.contrast);
        for (const auto& [index, value] : c.entries)
            EXPECT_EQ(map[index], value) << "entry " << index;
        if (c.uniform >= 0) {
            // Counting the mismatches gives one failure with a total instead of up to 65536
            // separate ones.
            uint32_t others = 0;
            for (uint16_t e : map)
                others += e != c.uniform;
            EXPECT_EQ(others, 0u);
        }
    }
}

TEST(ToneMapMath, ContrastAndBrightnessFollowTheMapsOwnEnds)
{
    // A map from 1000 to 61000: brightness stops at its last value, darkness at its first, contrast
    // 127 takes both ends.
    std::vector<uint16_t> base(kEntries);
    // The largest product, 65535 * 60000 = 3932100000, still fits in 32 unsigned bits. The
    // division then makes the last entry exactly 1000 + 60000 = 61000.
    for (uint32_t i = 0; i < kEntries; ++i)
        base[i] = static_cast<uint16_t>(1000 + i * 60000 / 65535);
    std::vector<uint16_t> map = base;
    tone_map::Brightness(map.data(), kEntries, 127);
    EXPECT_EQ(map[0], 61000);
    // The functions change the map in place, so each check starts again from a copy of base.
    map = base;
    tone_map::Brightness(map.data(), kEntries, -127);
    EXPECT_EQ(map[65535], 1000);
    map = base;
    tone_map::Contrast(map.data(), kEntries, 127);
    EXPECT_EQ(map[0], 1000);
    EXPECT_EQ(map[32767], 1000);
    EXPECT_EQ(map[32768], 61000);
    map = base;
    tone_map::Contrast(map.data(), kEntries, 100);  // steeper, held between the ends
    EXPECT_EQ(map[0], 1000);
    EXPECT_EQ(map[65535], 61000);
}

TEST(ToneMapMath, RaisingAndLoweringSteps)
{
    // Raising by 10000 with limit 60000 takes 49999 to 59999 and 50000 to the limit, and also
    // pulls 65535 down to it. In 16 bits 30000 + 40000 would wrap to 4464, so that sum has to be
    // held at 65535. Lowering by 1000 with floor 100 takes 1101 to 101, while 0 is lifted to 100.
    struct Case {
        const char* name;
        bool raise;
        uint16_t bound, step;  // limit or floor
        std::vector<uint16_t> in, out;
    } cases[] = {
        {"raise below, at and above the limit", true, 60000, 10000, {0, 49999, 50000, 55000, 60000, 65535},
         {10000, 59999, 60000, 60000, 60000, 60000}},
        {"raise near the top does not wrap", true, 65535, 40000, {30000, 40000}, {65535, 65535}},
        {"lower to the floor, at or below the step, above it", false, 100, 1000, {0, 100, 1000, 1100, 1101, 65535},
         {100, 100, 100, 100, 101, 64535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> map = c.in;
        // The bound goes before the step; both are 16-bit, so swapped arguments would still
        // compile.
        if (c.raise)
            tone_map::Brighter(map.data(), c.bound, c.step, static_cast<uint32_t>(map.size()));
        else
            tone_map::Darker(map.data(), c.bound, c.step, static_cast<uint32_t>(map.size()));
        EXPECT_EQ(map, c.out);
    }
}

TEST(ToneMapMath, ReverseAndReduce)
{
    std::vector<uint16_t> map = Identity();
    tone_map::Reverse(map.data(), kEntries);
    EXPECT_EQ(map[0], 65535);
    EXPECT_EQ(map[65535], 0);
    // Entry i of an identity map must become 65535 - i.
    EXPECT_EQ(map[1000], 64535);

    // Three maps of 65536 entries to 16384 each: the sum of four divided by 16.
    std::vector<uint16_t> three(3 * kEntries);
    for (uint32_t i = 0; i < three.size(); ++i)
        three[i] = static_cast<uint16_t>(i % kEntries);
    std::vector<uint16_t> reduced = three;
    // Reduce overwrites its input, so the sums below are taken from the untouched copy in three.
    ASSERT_TRUE(tone_map::Reduce(reduced.data(), 3, 16384));
    // The picks cover both sides of the border between the first two reduced maps and the very
    // last reduced entry, 3 * 16384 - 1 = 49151. Entry 20000 comes from source entries 80000 to
    // 80003, which hold 14464 to 14467, and becomes 57862 / 16 = 3616.
    for (uint32_t j : {0u, 1u, 16383u, 16384u, 20000u, 49151u}) {
        uint32_t sum = 0;
        for (uint32_t s = 0; s < 4; ++s)
            sum += three[j * 4 + s];
        EXPECT_EQ(reduced[j], sum / 16) << "entry " << j;
    }
    EXPECT_EQ(reduced[16383], (65532u + 65533u + 65534u + 65535u) / 16);
    EXPECT_EQ(reduced[16384], 0u) << "the second map follows the first";
    EXPECT_EQ(reduced[49152], three[49152]) << "nothing past the three reduced maps";

    // Entry counts that do not divide 65536 change nothing.
    std::vector<uint16_t> one = Identity();
    // 0 cannot be a divisor, 3 leaves a remainder of 1, and 65537 is more than the map has. The
    // comparison after the loop covers all three calls, since none may touch the map.
    for (uint32_t entries : {0u, 3u, 65537u})
        EXPECT_FALSE(tone_map::Reduce(one.data(), 1, entries));
    EXPECT_EQ(one, Identity());
    // 16384 is a valid count, so only the null pointer can be the reason for the refusal.
    EXPECT_FALSE(tone_map::Reduce(nullptr, 1, 16384));
}

}  // namespace
