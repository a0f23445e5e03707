// Line assembly as it was before its vector kernels: the reference the randomised comparison holds
// the templates to, byte for byte. Kept as it stood, in a namespace of its own.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace reference {

template <typename P>
concept LineSamplePointer = std::same_as<P, unsigned char*> || std::same_as<P, unsigned short*>;

namespace line_assembly {

template <typename T>
inline T Load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T>
inline void Store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

// The ring of one side: its first byte and one past its last.
struct Ring {
    uint8_t* start;
    uint8_t* end;
    ptrdiff_t bytes() const { return end - start; }
};

// p moved on by bytes, back by the ring's size when it reaches or passes the end.
inline uint8_t* Advance(const Ring& ring, uint8_t* p, ptrdiff_t bytes)
{
    ptrdiff_t off = (p - ring.start) + bytes;
    const ptrdiff_t size = ring.bytes();
    if (size > 0) {
        off %= size;
        if (off < 0)
            off += size;
    }
    return ring.start + off;
}

// The sample position bytes before p, forward by the ring's size when it falls before the start.
inline const uint8_t* Behind(const Ring& ring, const uint8_t* p, ptrdiff_t bytes)
{
    return Advance(ring, const_cast<uint8_t*>(p), -bytes);
}

// One sample of pointer i at sample index k: plain, or blended with its partner.
template <typename T>
struct Sampler {
    const int* frac;  // null: no blending
    int div;

    T operator()(const uint8_t* cur, const uint8_t* partner, int i, ptrdiff_t k) const
    {
        const T c = Load<T>(cur + k * static_cast<ptrdiff_t>(sizeof(T)));
        if (!frac)
            return c;
        const int64_t f = frac[i];
        const int64_t p = Load<T>(partner + k * static_cast<ptrdiff_t>(sizeof(T)));
        return static_cast<T>((c * f + p * (div - f)) / div);
    }
};

// A row whose document line lies between two ring lines is blended with the ring line just before
// its own (lineLength samples back), the line the ring's fractions are taken against; this holds
// for the rows of a staggered sensor as for the colour rows.
inline ptrdiff_t BlendPartnerDistance(int lineLength) { return lineLength; }

// A block of 16 bytes as one value (SSE2 on x86-64, NEON on ARM), loaded and stored unaligned.
using Block16 = uint8_t __attribute__((vector_size(16)));

// Interleaves three planes of samples of bps bytes: byte j of dst comes from base[(j / bps) % 3]
// at byte j. The bases are the colour pointers moved back by their channel's place in a pixel, so
// each reads its own channel's bytes and the others are masked off; whole blocks of 48 bytes (16
// 24-bit or 8 48-bit pixels) go through 16-byte masks.
template <int Bps>
void InterleaveMasked(uint8_t* dst, const uint8_t* const base[3], size_t bytes)
{
    struct Masks {
        uint8_t m[3][48];
    };
    static constexpr Masks masks = [] {
        Masks r{};
        for (int j = 0; j < 48; ++j)
            r.m[(j / Bps) % 3][j] = 0xFF;
        return r;
    }();
    auto mask = [](int c, int v) {
        Block16 m;
        std::memcpy(&m, &masks.m[c][16 * v], 16);
        return m;
    };
    auto load = [](const uint8_t* p) {
        Block16 b;
        std::memcpy(&b, p, 16);
        return b;
    };
    // Nine masks held in registers, the three sources and the destination in locals.
    const Block16 r0 = mask(0, 0), r1 = mask(0, 1), r2 = mask(0, 2);
    const Block16 g0 = mask(1, 0), g1 = mask(1, 1), g2 = mask(1, 2);
    const Block16 b0 = mask(2, 0), b1 = mask(2, 1), b2 = mask(2, 2);
    const uint8_t* s0 = base[0];
    const uint8_t* s1 = base[1];
    const uint8_t* s2 = base[2];
    size_t j = 0;
    for (; j + 48 <= bytes; j += 48) {
        const Block16 o0 = (load(s0 + j) & r0) | (load(s1 + j) & g0) | (load(s2 + j) & b0);
        const Block16 o1 = (load(s0 + j + 16) & r1) | (load(s1 + j + 16) & g1) | (load(s2 + j + 16) & b1);
        const Block16 o2 = (load(s0 + j + 32) & r2) | (load(s1 + j + 32) & g2) | (load(s2 + j + 32) & b2);
        std::memcpy(dst + j, &o0, 16);
        std::memcpy(dst + j + 16, &o1, 16);
        std::memcpy(dst + j + 32, &o2, 16);
    }
    for (; j < bytes; ++j)
        dst[j] = base[(j / Bps) % 3][j];
}

// Whether three colour pointers of a pixel-interleaved line (three samples of bps bytes a pixel,
// step 3) can be gathered by InterleaveMasked: each base (its pointer less its channel's place)
// and the 3 x len samples after it lie inside the ring line that holds the pointer, so nothing
// outside the lines the reader holds is touched.
inline bool MaskedGatherFits(const Ring& ring, uint8_t* const ptr[3], int len, int bps, int lineLength)
{
    const ptrdiff_t lineBytes = static_cast<ptrdiff_t>(lineLength) * bps;
    if (lineBytes <= 0 || ring.bytes() <= 0 || ring.bytes() % lineBytes != 0)
        return false;
    const ptrdiff_t span = static_cast<ptrdiff_t>(len) * 3 * bps;
    for (int c = 0; c < 3; ++c) {
        const ptrdiff_t off = ptr[c] - ring.start;
        if (off < 0 || off >= ring.bytes())
            return false;
        const ptrdiff_t inLine = off % lineBytes;
        if (inLine < c * bps || inLine - c * bps + span > lineBytes)
            return false;
    }
    return true;
}

}  // namespace line_assembly

// A gray line: len samples from ptr[0], one every step samples; then ptr[0] moves on one ring line.
template <LineSamplePointer P>
void GetGrayLine(unsigned char* dst, unsigned char** ptr, unsigned char* ringStart, unsigned char* ringEnd, int len,
                 int step, int lineLength)
{
    using T = std::remove_pointer_t<P>;
    using namespace line_assembly;
    const Ring ring{ringStart, ringEnd};
    const uint8_t* src = ptr[0];
    if (step == 1) {
        std::memcpy(dst, src, static_cast<size_t>(len > 0 ? len : 0) * sizeof(T));
    } else {
        for (int k = 0; k < len; ++k)
            Store<T>(dst + k * sizeof(T), Load<T>(src + static_cast<ptrdiff_t>(k) * step * sizeof(T)));
    }
    ptr[0] = Advance(ring, ptr[0], static_cast<ptrdiff_t>(lineLength) * sizeof(T));
}

// A colour line from three pointers, one a channel in the order they are given: pixel k takes
// the sample at k x step of each; blending partners lie one ring line back. Every pointer then
// moves on one ring line.
template <LineSamplePointer P>
void GetColorLine(unsigned char* dst, unsigned char** ptr, unsigned char* ringStart, unsigned char* ringEnd, int len,
                  int step, int lineLength, const int* frac, int div)
{
    using T = std::remove_pointer_t<P>;
    using namespace line_assembly;
    const Ring ring{ringStart, ringEnd};
    constexpr ptrdiff_t bps = sizeof(T);
    const ptrdiff_t lineBytes = static_cast<ptrdiff_t>(lineLength) * bps;
    if (div <= 0)
        frac = nullptr;
    if (!frac && step == 3 && len > 0 && MaskedGatherFits(ring, ptr, len, static_cast<int>(bps), lineLength)) {
        const uint8_t* base[3] = {ptr[0], ptr[1] - bps, ptr[2] - 2 * bps};
        InterleaveMasked<static_cast<int>(bps)>(dst, base, static_cast<size_t>(len) * 3 * bps);
    } else {
        const Sampler<T> sample{frac, div};
        const uint8_t* partner[3] = {};
        if (frac)
            for (int c = 0; c < 3; ++c)
                partner[c] = Behind(ring, ptr[c], lineBytes);
        uint8_t* out = dst;
        if (!frac) {
            const uint8_t* p0 = ptr[0];
            const uint8_t* p1 = ptr[1];
            const uint8_t* p2 = ptr[2];
            const ptrdiff_t stride = static_cast<ptrdiff_t>(step) * bps;
            for (int k = 0; k < len; ++k, out += 3 * bps, p0 += stride, p1 += stride, p2 += stride) {
                Store<T>(out, Load<T>(p0));
                Store<T>(out + bps, Load<T>(p1));
                Store<T>(out + 2 * bps, Load<T>(p2));
            }
        } else {
            for (int k = 0; k < len; ++k) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(k) * step;
                for (int c = 0; c < 3; ++c, out += bps)
                    Store<T>(out, sample(ptr[c], partner[c], c, at));
            }
        }
    }
    for (int c = 0; c < 3; ++c)
        ptr[c] = Advance(ring, ptr[c], lineBytes);
}

namespace line_assembly {

// The staggered scheme for spp samples a pixel: even pixels from rows 0 to spp - 1, odd ones from
// rows spp to 2 spp - 1, pixel pair k at k x step of each; an odd last pixel from the even rows.
// Every row then moves on one ring line.
template <typename T, int Spp>
void GatherStaggered(uint8_t* dst, uint8_t** ptr, const Ring& ring, int len, int step, int lineLength,
                     const int* frac, int div)
{
    constexpr int kRows = 2 * Spp;
    constexpr ptrdiff_t bps = sizeof(T);
    if (div <= 0)
        frac = nullptr;
    const Sampler<T> sample{frac, div};
    const uint8_t* partner[kRows] = {};
    if (frac)
        for (int i = 0; i < kRows; ++i)
            partner[i] = Behind(ring, ptr[i], BlendPartnerDistance(lineLength) * bps);
    uint8_t* out = dst;
    const int pairs = len > 0 ? len / 2 : 0;
    if (!frac) {
        const ptrdiff_t stride = static_cast<ptrdiff_t>(step) * bps;
        const uint8_t* p[kRows];
        for (int i = 0; i < kRows; ++i)
            p[i] = ptr[i];
        for (int k = 0; k < pairs; ++k, out += kRows * bps) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(k) * stride;
            for (int i = 0; i < kRows; ++i)
                Store<T>(out + i * bps, Load<T>(p[i] + at));
        }
    } else {
        for (int k = 0; k < pairs; ++k, out += kRows * bps)
            for (int i = 0; i < kRows; ++i)
                Store<T>(out + i * bps, sample(ptr[i], partner[i], i, static_cast<ptrdiff_t>(k) * step));
    }
    if (len > 0 && len % 2 != 0)
        for (int i = 0; i < Spp; ++i)
            Store<T>(out + i * bps, sample(ptr[i], partner[i], i, static_cast<ptrdiff_t>(pairs) * step));
    for (int i = 0; i < kRows; ++i)
        ptr[i] = Advance(ring, ptr[i], static_cast<ptrdiff_t>(lineLength) * bps);
}

}  // namespace line_assembly

// A gray line of a staggered sensor: even pixels from ptr[0], odd ones from ptr[1], pixel pair k
// at k x step of each; an odd last pixel comes from ptr[0]. Both pointers then move on one ring
// line.
template <LineSamplePointer P>
void GetStaggeredGrayLine(unsigned char* dst, unsigned char** ptr, unsigned char* ringStart, unsigned char* ringEnd,
                          int len, int step, int lineLength, const int* frac, int div)
{
    line_assembly::GatherStaggered<std::remove_pointer_t<P>, 1>(dst, ptr, {ringStart, ringEnd}, len, step, lineLength,
                                                               frac, div);
}

// A colour line of a staggered sensor: even pixels from ptr[0..2], odd ones from ptr[3..5], pixel
// pair k at k x step of each; an odd last pixel comes from ptr[0..2]. Every pointer then moves on
// one ring line.
template <LineSamplePointer P>
void GetStaggeredColorLine(unsigned char* dst, unsigned char** ptr, unsigned char* ringStart, unsigned char* ringEnd,
                           int len, int step, int lineLength, const int* frac, int div)
{
    line_assembly::GatherStaggered<std::remove_pointer_t<P>, 3>(dst, ptr, {ringStart, ringEnd}, len, step, lineLength,
                                                               frac, div);
}

// Reverses the order of pixels pixels of samplesPerPixel samples of type T in place; the second
// argument only chooses the sample type.
template <LineSamplePointer P, typename T>
    requires std::same_as<std::remove_pointer_t<P>, T>
void gMirrorImage(unsigned char* line, T, int samplesPerPixel, int pixels)
{
    using line_assembly::Load;
    using line_assembly::Store;
    if (samplesPerPixel <= 0 || pixels <= 1)
        return;
    const ptrdiff_t pixelBytes = static_cast<ptrdiff_t>(samplesPerPixel) * sizeof(T);
    for (int j = 0; j < pixels / 2; ++j) {
        uint8_t* a = line + j * pixelBytes;
        uint8_t* b = line + (pixels - 1 - j) * pixelBytes;
        for (int c = 0; c < samplesPerPixel; ++c) {
            const T x = Load<T>(a + c * sizeof(T));
            Store<T>(a + c * sizeof(T), Load<T>(b + c * sizeof(T)));
            Store<T>(b + c * sizeof(T), x);
        }
    }
}

namespace line_assembly {

// Each sample of the first pixels - 1 pixels becomes (itself + the same channel of the next
// pixel) / 2, left to right, each pixel using its neighbour's value from before. With limit at
// 0 or above, only where the two differ by at most limit.
template <typename T>
void AveragePixels(uint8_t* line, int samplesPerPixel, int pixels, int64_t limit = -1)
{
    const ptrdiff_t count = pixels > 1 ? static_cast<ptrdiff_t>(pixels - 1) * samplesPerPixel : 0;
    const ptrdiff_t next = static_cast<ptrdiff_t>(samplesPerPixel) * sizeof(T);
    for (ptrdiff_t s = 0; s < count; ++s) {
        uint8_t* at = line + s * static_cast<ptrdiff_t>(sizeof(T));
        const int64_t a = Load<T>(at);
        const int64_t b = Load<T>(at + next);
        if (limit >= 0 && (a - b > limit || b - a > limit))
            continue;
        Store<T>(at, static_cast<T>((a + b) / 2));
    }
}

// 16-bit samples stored little-endian turned into host order, in place.
inline void LittleEndianToHost(uint8_t* samples, ptrdiff_t count)
{
    if constexpr (std::endian::native != std::endian::little) {
        for (ptrdiff_t i = 0; i < count; ++i)
            Store<uint16_t>(samples + 2 * i, static_cast<uint16_t>(samples[2 * i] | samples[2 * i + 1] << 8));
    } else {
        (void)samples;
        (void)count;
    }
}

// A raw duplex colour line (the rear half of halfBytes bytes, then the front half) comes with the
// two sensors' greens crossed: the green sample at each pixel place of a half is the other side's,
// the one the other half holds at that place. Swaps them back for the first pixels places (at most
// a half's), so that each half holds its own side's samples; bytesPerSample 1 or 2.
inline void UncrossDuplexGreens(uint8_t* line, ptrdiff_t halfBytes, int bytesPerSample, int pixels)
{
    const ptrdiff_t pixelBytes = 3 * static_cast<ptrdiff_t>(bytesPerSample);
    if (!line || halfBytes <= 0 || (bytesPerSample != 1 && bytesPerSample != 2) || pixels <= 0)
        return;
    const ptrdiff_t places = std::min<ptrdiff_t>(pixels, halfBytes / pixelBytes);
    for (ptrdiff_t p = 0; p < places; ++p) {
        uint8_t* rear = line + p * pixelBytes + bytesPerSample;
        uint8_t* front = rear + halfBytes;
        for (int b = 0; b < bytesPerSample; ++b) {
            const uint8_t x = rear[b];
            rear[b] = front[b];
            front[b] = x;
        }
    }
}

// Packs 8-bit gray to 1 bit a pixel, most significant bit first: each output byte starts at 0xFF
// and a pixel below threshold clears its bit (1 is white). Stops after pixels pixels or before an
// output byte at or beyond dstBytes.
inline void PackGrayToBw(const uint8_t* src, uint8_t* dst, int pixels, int dstBytes, uint8_t threshold)
{
    for (int i = 0; i < pixels; ++i) {
        const int byte = i / 8;
        if (byte >= dstBytes)
            return;
        if (i % 8 == 0)
            dst[byte] = 0xFF;
        if (src[i] < threshold)
            dst[byte] = static_cast<uint8_t>(dst[byte] & ~(0x80u >> (i % 8)));
    }
}

}  // namespace line_assembly

}  // namespace reference
