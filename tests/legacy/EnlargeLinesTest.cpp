// The enlargement's arithmetic: gray and colour samples interpolated across the line, 8-bit gray
// thresholded to 1 bit, and the blend of two lines. Sources lie in buffers of their exact size,
// so that a read past the last pixel shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "legacy/Enlarge.h"

namespace {

std::vector<uint8_t> Bytes16(const std::vector<uint16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<uint16_t> Samples16(const std::vector<uint8_t>& bytes)
{
    std::vector<uint16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(EnlargeLines, GrayAndColourAcrossTheLine)
{
    struct Case {
        const char* name;
        unsigned channels;
        uint32_t targetPixels;
        std::vector<uint8_t> source;
        std::vector<uint8_t> expected;
    } cases[] = {
        // acc runs 2, 4, 1 over D = 5: 2 x 100 / 5; 4 x 100 / 5; 4 x 100 / 5 + 1 x 200 / 5.
        {"gray 3 to 5", 1, 5, {0, 100, 200}, {0, 40, 80, 120, 200}},
        {"gray, one source pixel", 1, 4, {77}, {77, 77, 77, 77}},
        // (3 x s0) / 4 + (1 x s1) / 4, then 2 / 4 each; each product divided on its own.
        {"colour 2 to 4, channels alike",
         3,
         4,
         {10, 20, 30, 110, 120, 130},
         {10, 20, 30, 34, 45, 54, 60, 70, 80, 110, 120, 130}},
        {"colour, one pixel triple", 3, 3, {1, 2, 3}, {1, 2, 3, 1, 2, 3, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t sourcePixels = static_cast<uint32_t>(c.source.size() / c.channels);
        std::vector<uint8_t> target(c.expected.size(), 0xEE);
        enlarge::Interpolate(target.data(), c.targetPixels, c.source.data(), sourcePixels, c.channels, false);
        EXPECT_EQ(target, c.expected);
    }
}

TEST(EnlargeLines, SixteenBitSamplesPassThirtyTwoBitsInTheirProducts)
{
    // (D - acc) x sample with D = 70000 and samples up to 65535 passes 32 bits (signed and unsigned).
    constexpr uint32_t kTarget = 70000;
    const std::vector<uint8_t> gray = Bytes16({0, 0xFFFF});
    std::vector<uint8_t> target(kTarget * 2);
    enlarge::Interpolate(target.data(), kTarget, gray.data(), 2, 1, true);
    const std::vector<uint16_t> out = Samples16(target);
    EXPECT_EQ(out.front(), 0);
    EXPECT_EQ(out.back(), 0xFFFF);
    for (uint32_t j = 1; j + 1 < kTarget; ++j)
        ASSERT_EQ(out[j], uint64_t{j} * 0xFFFF / kTarget) << "pixel " << j;

    // 48-bit colour, the same weights on each channel: a channel full on both ends stays full
    // but for the rounding of the two halves.
    const std::vector<uint8_t> colour = Bytes16({0xFFFF, 0, 0x8000, 0xFFFF, 0, 0x8000});
    std::vector<uint8_t> wide(kTarget * 6);
    enlarge::Interpolate(wide.data(), kTarget, colour.data(), 2, 3, true);
    const std::vector<uint16_t> samples = Samples16(wide);
    for (uint32_t j = 0; j < kTarget; ++j) {
        ASSERT_GE(samples[3 * j], 0xFFFE) << "pixel " << j;
        ASSERT_EQ(samples[3 * j + 1], 0) << "pixel " << j;
        ASSERT_GE(samples[3 * j + 2], 0x7FFF) << "pixel " << j;
        ASSERT_LE(samples[3 * j + 2], 0x8000) << "pixel " << j;
    }
}

TEST(EnlargeLines, ThresholdToOneBit)
{
    struct Case {
        const char* name;
        uint32_t targetPixels, targetDpi, sourceDpi;
        std::vector<uint8_t> source;
        uint8_t threshold;
        std::vector<uint8_t> expected;
    } cases[] = {
        // Not below the threshold is white (1); the first pixel is the byte's highest bit.
        {"same resolution", 8, 300, 300, {0, 127, 128, 255, 128, 0, 200, 10}, 128, {0b00111010}},
        {"threshold 128 - brightness", 4, 300, 300, {100, 101, 99, 200}, 128 - 28, {0b1101'0000}},
        {"a last partial byte in its high bits", 11, 300, 300, {255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 255},
         128, {0xFF, 0b1010'0000}},
        {"twice across", 6, 600, 300, {200, 0, 200}, 128, {0b1100'1100}},
        // 3 source pixels at 150 dpi over 3 target pixels at 300 dpi: the accumulator would step
        // to a fourth pixel on a whole ratio truncated apart.
        {"truncated counts", 3, 300, 150, {200}, 128, {0b1110'0000}},
        {"not a whole ratio", 9, 400, 300, {0, 255, 0, 255, 0, 255, 255}, 128, {0b0010'1101, 0b1000'0000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> thresholds(8, c.threshold);
        std::vector<uint8_t> target(c.expected.size(), 0xEE);
        enlarge::Threshold(target.data(), c.targetPixels, c.targetDpi, c.source.data(),
                           static_cast<uint32_t>(c.source.size()), c.sourceDpi, thresholds.data());
        EXPECT_EQ(target, c.expected);
    }
}

TEST(EnlargeLines, BlendOfTwoLines)
{
    std::vector<uint8_t> a = Bytes16({0x00FF, 0xFFFF, 2});
    const std::vector<uint8_t> b = Bytes16({0x0101, 0xFFFF, 5});
    enlarge::Average(a.data(), b.data(), a.size(), true);
    // Per 16-bit sample: a byte-wise average would give 0x0080 for the first.
    EXPECT_EQ(Samples16(a), (std::vector<uint16_t>{0x0100, 0xFFFF, 3}));

    std::vector<uint8_t> bytes = {0xFF, 0x00, 1, 255};
    enlarge::Average(bytes.data(), std::vector<uint8_t>{0x01, 0x01, 2, 255}.data(), bytes.size(), false);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x80, 0x00, 1, 255}));
}

}  // namespace
