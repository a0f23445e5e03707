// Line assembly: how one image line is gathered from the ring of sensor lines that the scan task
// fills, and the small in-place line operations that follow it (averaging, mirroring, 1-bit
// packing). Free function templates with no scanner object behind them, so that tests and
// benchmarks run them on hand-made rings.
//
// The ring. A scan's chip lines lie one after another in a ring of whole lines. Each colour row
// and each row of a staggered sensor is read through a read pointer that addresses the first
// sample of its row in the ring line that supplies it; one call assembles one output line from
// the pointers and then moves every pointer on by exactly one ring line (lineLength samples),
// back by the ring's size when it reaches or passes the ring's end.
//
// Samples. The template argument is the sample pointer type: unsigned char* for 8-bit samples,
// unsigned short* for 16-bit ones (in host order). step, lineLength and every advance count in
// samples of that type. Samples are read and written through memcpy, so neither the ring nor the
// destination needs any alignment.
//
// Blending. With fractions (frac, one weight per read pointer, of divisor div) a sample is
// (cur x frac[i] + partner x (div - frac[i])) / div, truncated: cur is the sample at the pointer
// and partner the sample as far back as the template's partner distance says. The weights are
// fixed for a scan, so the division is turned into multiplications once (BlendPlan). Without
// fractions (frac null, or div 0 or less) a sample is the one at the pointer.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// ---- Gathering and blending rows (LineTemplates.cpp) -----------------------------------------
//
// A line is gathered row by row into pixels: sample i of pixel group k comes from row i at sample
// k x step, for `rows` rows (3 colour rows, the 2 or 6 rows of a staggered sensor). When step
// equals the rows (pixel-interleaved rows), each row is read as a whole stretch of its ring line
// and its own samples taken by masks; when the rows are three planes of one line (step 1, the
// line-rate colour), the planes are interleaved; either way with the widest vectors the processor
// has (AVX2 where it has it, 16-byte vectors otherwise, chosen once). Only bytes of the ring lines
// that hold the rows are read. Other shapes go sample by sample.

// Gathers groups groups of rows samples of bps bytes into dst (rows 1 to 6, bps 1 or 2).
void GatherRows(uint8_t* dst, const uint8_t* const* row, int rows, int bps, int step, size_t groups,
                const Ring& ring, ptrdiff_t lineBytes);

// The blend of one scan's rows, fixed when the weights are: the weights over their greatest
// common divisor with div, so that a sample is (c x F + p x (D - F)) / D for the sample c, its
// partner p and the row's reduced weight F over the reduced divisor D. No division is left per
// sample: a multiplication by D's reciprocal, exact after a correction by one, or for 8-bit
// samples whose sums fit 16 bits a multiplication by a magic number checked exact over every sum.
// Usable only when every weight lies in 0..div and D fits 15 bits (the sums then fit 31 bits);
// otherwise the caller blends as the formula says. As c x F + p x (D - F) = p x D + (c - p) x F, an
// 8-bit blend is also the lower sample plus the difference times the higher one's weight over D,
// which fits 16-bit lanes whatever D.
struct BlendPlan {
    bool usable = false;
    int rows = 0;
    uint32_t divisor = 0;          // D
    uint16_t weight[6] = {};       // F, per row
    uint16_t otherWeight[6] = {};  // D - F, per row
    float inverse = 0;             // 1 / D
    bool narrow = false;           // 8-bit samples: sums fit 16 bits and magic16 >> shift16 divides exactly
    uint16_t magic16 = 0;
    int shift16 = 0;
    // 8-bit samples of any D: the blend is the lower sample plus (x x K) >> shiftDiff for their
    // difference x, with K the higher sample's weight turned into a multiplier (per row: K[0] for
    // F when c is the higher, K[1] for D - F when p is), checked exact for every x.
    bool difference = false;
    uint32_t diffMagic[2][6] = {};
    int shiftDiff = 0;
};

// The plan of these weights (kept for the calling thread: a scan asks for the same one line after
// line).
const BlendPlan& PlanBlend(const int* frac, int div, int rows);

// The blend of sample c with its partner p for row weights wc (of c) and wp (of p) over D, exact.
inline uint32_t BlendSample(uint32_t c, uint32_t p, uint32_t wc, uint32_t wp, const BlendPlan& plan)
{
    const uint32_t n = c * wc + p * wp;
    uint32_t q = static_cast<uint32_t>(static_cast<float>(n) * plan.inverse);
    const int64_t r = int64_t{n} - int64_t{q} * plan.divisor;
    if (r < 0)
        --q;
    else if (r >= int64_t{plan.divisor})
        ++q;
    return q;
}

// dst[t] blended with partner[t] for samples samples of bps bytes, sample t of row t % plan.rows.
void BlendRows(uint8_t* dst, const uint8_t* partner, size_t samples, int bps, const BlendPlan& plan);

// Rows gathered with masks (step equal to rows) or three planes interleaved (step 1), and blended
// with their partners' rows (partner, one pointer a row, as PartnersOf gives them) in one pass, the
// same bytes as GatherRows of both then BlendRows; false, with nothing written, where the
// processor's kernels do not do it in one pass or the rows are read neither way.
bool GatherBlendRows(uint8_t* dst, const uint8_t* const* row, const uint8_t* const* partner, int rows, int bps, int step,
                     size_t groups, const Ring& ring, ptrdiff_t lineBytes, const BlendPlan& plan);

// Tests: off, the portable kernels serve from now on; on, the widest the processor has again.
void UseVectorKernels(bool on);

// Room for the partner samples of a line, kept for the calling thread.
uint8_t* PartnerLine(size_t bytes);

// A row's partner, one ring line back; a row whose own line takes the whole weight reads its own
// line instead (the partner counts for nothing): the line behind the oldest row may be a slot the
// scan task is filling already.
inline const uint8_t* PartnerOf(const Ring& ring, const uint8_t* row, ptrdiff_t lineBytes, int frac, int div)
{
    return frac == div ? row : Behind(ring, row, lineBytes);
}

// The reads of GatherRows for each row's partner.
inline void PartnersOf(const Ring& ring, uint8_t* const* ptr, int rows, ptrdiff_t lineBytes, const int* frac, int div,
                       const uint8_t** partner)
{
    for (int i = 0; i < rows; ++i)
        partner[i] = PartnerOf(ring, ptr[i], lineBytes, frac[i], div);
}

// groups groups of rows samples from ptr, blended with their partners when frac is given: fast
// when the plan is usable, else sample by sample by the formula.
template <typename T>
void AssembleRows(uint8_t* dst, uint8_t* const* ptr, int rows, int step, size_t groups, const Ring& ring,
                  ptrdiff_t lineBytes, const int* frac, int div)
{
    constexpr int bps = sizeof(T);
    if (groups == 0)
        return;
    const BlendPlan* plan = frac ? &PlanBlend(frac, div, rows) : nullptr;
    if (plan && !plan->usable) {
        const Sampler<T> sample{frac, div};
        const uint8_t* partner[6];
        PartnersOf(ring, ptr, rows, lineBytes, frac, div, partner);
        for (size_t k = 0; k < groups; ++k)
            for (int i = 0; i < rows; ++i)
                Store<T>(dst + (k * rows + i) * bps, sample(ptr[i], partner[i], i, static_cast<ptrdiff_t>(k) * step));
        return;
    }
    const uint8_t* partner[6];
    if (plan) {
        PartnersOf(ring, ptr, rows, lineBytes, frac, div, partner);
        if (GatherBlendRows(dst, ptr, partner, rows, bps, step, groups, ring, lineBytes, *plan))
            return;
    }
    GatherRows(dst, ptr, rows, bps, step, groups, ring, lineBytes);
    if (plan) {
        uint8_t* other = PartnerLine(groups * rows * bps);
        GatherRows(other, partner, rows, bps, step, groups, ring, lineBytes);
        BlendRows(dst, other, groups * rows, bps, *plan);
    }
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
    const ptrdiff_t lineBytes = static_cast<ptrdiff_t>(lineLength) * static_cast<ptrdiff_t>(sizeof(T));
    if (div <= 0)
        frac = nullptr;
    if (len > 0)
        AssembleRows<T>(dst, ptr, 3, step, static_cast<size_t>(len), ring, lineBytes, frac, div);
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
    const ptrdiff_t lineBytes = BlendPartnerDistance(lineLength) * bps;
    if (div <= 0)
        frac = nullptr;
    const int pairs = len > 0 ? len / 2 : 0;
    AssembleRows<T>(dst, ptr, kRows, step, static_cast<size_t>(pairs), ring, lineBytes, frac, div);
    if (len > 0 && len % 2 != 0) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(pairs) * kRows * bps;
        const ptrdiff_t at = static_cast<ptrdiff_t>(pairs) * step;
        const BlendPlan* plan = frac ? &PlanBlend(frac, div, kRows) : nullptr;
        for (int i = 0; i < Spp; ++i) {
            const uint8_t* partner = frac ? PartnerOf(ring, ptr[i], lineBytes, frac[i], div) : nullptr;
            T v;
            if (plan && plan->usable)
                v = static_cast<T>(BlendSample(Load<T>(ptr[i] + at * bps), Load<T>(partner + at * bps),
                                               plan->weight[i], plan->otherWeight[i], *plan));
            else
                v = Sampler<T>{frac, div}(ptr[i], partner, i, at);
            Store<T>(out + i * bps, v);
        }
    }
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
