/*
 * Turns source pixels into target pixels for an enlarged scan, as plain arithmetic on the caller's
 * buffers with no state kept between calls. Across a line, Interpolate blends neighbouring
 * samples, while Threshold repeats or skips pixels and packs them into bits. Between lines,
 * Average moves one line halfway towards another. Both walks across a line use integer
 * accumulators that keep their remainder, so no rounding error builds up along it.
 */
#include <algorithm>
#include <cstring>

#include "legacy/Enlarge.h"
#include "legacy/LegacyGeometry.h"

namespace enlarge {

namespace {

// 16-bit samples in the machine's order, at any byte address.
uint64_t Load16(const uint8_t* at)
{
    uint16_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void Store16(uint8_t* at, uint64_t value)
{
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(at, &v, sizeof v);
}

}  // namespace

void Interpolate(uint8_t* target, uint32_t targetPixels, const uint8_t* source, uint32_t sourcePixels,
                 unsigned channels, bool wide)
{
    const uint64_t d = targetPixels;
    const uint64_t s = sourcePixels;
    if (d == 0 || s == 0 || channels == 0)
        return;
    const size_t size = wide ? 2 : 1;
    auto load = [&](uint64_t pixel, unsigned c) {
        const uint8_t* at = source + (pixel * channels + c) * size;
        return wide ? Load16(at) : uint64_t{*at};
    };
    auto store = [&](uint64_t pixel, unsigned c, uint64_t value) {
        uint8_t* at = target + (pixel * channels + c) * size;
        if (wide)
            Store16(at, value);
        else
            *at = static_cast<uint8_t>(value);
    };
    for (unsigned c = 0; c < channels; ++c) {
        store(0, c, load(0, c));
        // With a single target pixel this overwrites the store above, so the last source pixel
        // wins.
        store(d - 1, c, load(s - 1, c));
    }
    const uint64_t a = s - 1;
    // For 3 source and 5 target pixels the step is 2: pixel 1 weighs samples 0 and 1 by 3 and 2
    // fifths, pixel 2 by 1 and 4, and pixel 3 has moved on to samples 1 and 2 with 4 and 1.
    uint64_t acc = a;
    uint64_t i = 0;
    while (acc >= d) {  // only when the line shrinks
        acc -= d;
        ++i;
    }
    for (uint64_t j = 1; j + 1 < d; ++j) {
        const uint64_t lo = std::min(i, s - 1);
        // With one source pixel i + 1 would already lie past the line; the limit makes both
        // neighbours pixel 0.
        const uint64_t hi = std::min(i + 1, s - 1);
        for (unsigned c = 0; c < channels; ++c) {
            // 64 bits: 16-bit samples times more than 65536 target pixels pass 32 bits.
            const uint64_t value = (d - acc) * load(lo, c) / d + acc * load(hi, c) / d;
            // The weights add up to d and each share is rounded down, so the sum never passes the
            // larger neighbour and fits the sample.
            store(j, c, value);
        }
        acc += a;
        while (acc >= d) {
            acc -= d;
            ++i;
        }
    }
}

void Threshold(uint8_t* target, uint32_t targetPixels, uint32_t targetDpi, const uint8_t* source,
               uint32_t sourcePixels, uint32_t sourceDpi, const uint8_t* thresholds)
{
    if (targetPixels == 0 || sourcePixels == 0 || targetDpi == 0 || sourceDpi == 0)
        return;
    // From 300 to 600 dpi the accumulator reaches 600 at every second target pixel, so each source
    // pixel is used twice.
    uint64_t acc = 0;
    uint64_t pixel = 0;
    unsigned byte = 0;
    unsigned bits = 0;
    size_t out = 0;
    for (uint32_t x = 0; x < targetPixels; ++x) {
        while (acc >= targetDpi) {
            acc -= targetDpi;
            ++pixel;
        }
        // A ratio that is not whole, or pixel counts truncated apart, would step past the end.
        const uint8_t value = source[std::min<uint64_t>(pixel, sourcePixels - 1)];
        byte = (byte << 1) | (value >= thresholds[x % 8] ? 1u : 0u);
        if (++bits == 8) {
            target[out++] = static_cast<uint8_t>(byte);
            byte = 0;
            bits = 0;
        }
        acc += sourceDpi;
    }
    // Three last pixels 1, 0, 1 have gathered as 5 and are stored as 0xA0.
    if (bits)
        target[out] = static_cast<uint8_t>(byte << (8 - bits));
}

void Average(uint8_t* a, const uint8_t* b, size_t bytes, bool wide)
{
    size_t k = 0;
    if (wide) {
        for (; k + 1 < bytes; k += 2)
            Store16(a + k, (Load16(a + k) + Load16(b + k)) / 2);
    }
    // Takes every byte of an 8-bit line, but only an odd last byte of a wide one.
    for (; k < bytes; ++k)
        a[k] = static_cast<uint8_t>((unsigned{a[k]} + b[k]) / 2);
}

uint64_t LineBytes(uint64_t pixels, uint16_t type)
{
    const uint64_t bits = static_cast<uint64_t>(legacy_geometry::BitsOfType(type));
    return bits ? (pixels * bits + 7) / 8 : 0;
}

}  // namespace enlarge
