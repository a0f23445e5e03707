// The vector kernels of line assembly: rows gathered by masks, planes interleaved, rows blended
// with their partners. Each comes as AVX2 code and as portable code (16-byte vectors where the
// compiler has them, else plain), chosen once by what the processor has; both give the same bytes.
#include "engine/LineTemplates.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <numeric>
#include <vector>

#include "engine/KernelChoice.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENLOR_LINE_AVX2 1
#endif

namespace line_assembly {

namespace {

// Bytes of a block whose row masks repeat whatever the rows (1 to 6) and sample size (1 or 2):
// a multiple of every rows x bps and of the vector sizes.
constexpr size_t kBlock = 96;

// mask[r][b] = 0xFF where byte b of a block belongs to row r.
struct RowMasks {
    alignas(32) uint8_t m[6][kBlock];
};

RowMasks MakeMasks(int rows, int bps)
{
    RowMasks masks{};
    for (size_t b = 0; b < kBlock; ++b)
        masks.m[(b / static_cast<size_t>(bps)) % static_cast<size_t>(rows)][b] = 0xFF;
    return masks;
}

// The masks of every count of rows and sample size, made once.
const RowMasks& MasksOf(int rows, int bps)
{
    static const auto table = [] {
        std::array<std::array<RowMasks, 2>, 7> t{};
        for (int r = 1; r <= 6; ++r)
            for (int b = 1; b <= 2; ++b)
                t[static_cast<size_t>(r)][static_cast<size_t>(b - 1)] = MakeMasks(r, b);
        return t;
    }();
    return table[static_cast<size_t>(rows)][static_cast<size_t>(bps - 1)];
}

// Row r's byte at output byte t of a masked gather (step equal to rows): its sample's place in
// its stretch, moved back by the row's place in a pixel group.
inline const uint8_t* RowByte(const uint8_t* const* row, int r, int bps, size_t t)
{
    return row[r] + (static_cast<ptrdiff_t>(t) - static_cast<ptrdiff_t>(r) * bps);
}

using Block16 = uint8_t __attribute__((vector_size(16)));

Block16 Load16(const uint8_t* p)
{
    Block16 b;
    std::memcpy(&b, p, 16);
    return b;
}

// ---- Portable kernels ---------------------------------------------------------------------------

void MaskedPortable(uint8_t* dst, const uint8_t* const* row, int rows, int bps, size_t from, size_t to)
{
    const RowMasks& masks = MasksOf(rows, bps);
    for (size_t j = from; j < to; j += kBlock) {
        for (size_t v = 0; v < kBlock; v += 16) {
            Block16 out = Load16(RowByte(row, 0, bps, j + v)) & Load16(masks.m[0] + v);
            for (int r = 1; r < rows; ++r)
                out |= Load16(RowByte(row, r, bps, j + v)) & Load16(masks.m[r] + v);
            std::memcpy(dst + j + v, &out, 16);
        }
    }
}

template <typename T>
void PlanesScalar(uint8_t* dst, const uint8_t* const* plane, size_t from, size_t groups)
{
    for (size_t k = from; k < groups; ++k)
        for (int c = 0; c < 3; ++c)
            Store<T>(dst + (3 * k + c) * sizeof(T), Load<T>(plane[c] + k * sizeof(T)));
}

void PlanesPortable(uint8_t* dst, const uint8_t* const* plane, int bps, size_t groups)
{
    if (bps == 1)
        PlanesScalar<uint8_t>(dst, plane, 0, groups);
    else
        PlanesScalar<uint16_t>(dst, plane, 0, groups);
}

template <typename T>
void BlendScalar(uint8_t* dst, const uint8_t* partner, size_t from, size_t samples, const BlendPlan& plan)
{
    for (size_t t = from; t < samples; ++t) {
        const size_t r = t % static_cast<size_t>(plan.rows);
        const uint32_t v = BlendSample(Load<T>(dst + t * sizeof(T)), Load<T>(partner + t * sizeof(T)), plan.weight[r],
                                       plan.otherWeight[r], plan);
        Store<T>(dst + t * sizeof(T), static_cast<T>(v));
    }
}

void BlendPortable(uint8_t* dst, const uint8_t* partner, size_t samples, int bps, const BlendPlan& plan)
{
    if (bps == 1)
        BlendScalar<uint8_t>(dst, partner, 0, samples, plan);
    else
        BlendScalar<uint16_t>(dst, partner, 0, samples, plan);
}

// ---- AVX2 kernels -----------------------------------------------------------------------------------

#ifdef QUENLOR_LINE_AVX2

template <int Rows>
__attribute__((target("avx2"))) void MaskedAvx2Rows(uint8_t* dst, const uint8_t* const* row, int bps, size_t from,
                                                     size_t to)
{
    const RowMasks& masks = MasksOf(Rows, bps);
    __m256i m[Rows][3];
    for (int r = 0; r < Rows; ++r)
        for (int v = 0; v < 3; ++v)
            m[r][v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks.m[r] + 32 * v));
    // The rows in locals: the stores could otherwise change them for all the compiler knows.
    const uint8_t* rowAt[Rows];
    for (int r = 0; r < Rows; ++r)
        rowAt[r] = row[r];
    for (size_t j = from; j < to; j += kBlock) {
        for (int v = 0; v < 3; ++v) {
            const size_t at = j + 32 * static_cast<size_t>(v);
            __m256i out = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(RowByte(rowAt, 0, bps, at)));
            for (int r = 1; r < Rows; ++r)
                out = _mm256_blendv_epi8(
                    out, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(RowByte(rowAt, r, bps, at))), m[r][v]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), out);
        }
    }
}

__attribute__((target("avx2"))) void MaskedAvx2(uint8_t* dst, const uint8_t* const* row, int rows, int bps, size_t from,
                                                size_t to)
{
    switch (rows) {
    case 2: MaskedAvx2Rows<2>(dst, row, bps, from, to); return;
    case 3: MaskedAvx2Rows<3>(dst, row, bps, from, to); return;
    case 4: MaskedAvx2Rows<4>(dst, row, bps, from, to); return;
    case 5: MaskedAvx2Rows<5>(dst, row, bps, from, to); return;
    case 6: MaskedAvx2Rows<6>(dst, row, bps, from, to); return;
    default: MaskedPortable(dst, row, rows, bps, from, to); return;
    }
}

// Shuffle controls that interleave three planes within a 16-byte lane: for output block o (16
// bytes of the lane's 48) and plane c, the plane's byte that lands at each place, or none.
struct PlaneShuffles {
    alignas(32) uint8_t s[3][3][32];
};

PlaneShuffles MakePlaneShuffles(int bps)
{
    PlaneShuffles p{};
    for (int o = 0; o < 3; ++o)
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 16; ++b) {
                const int t = 16 * o + b;  // output byte within the lane's 48
                const int sample = t / bps;
                const int pixel = sample / 3;
                const uint8_t value = sample % 3 == c ? static_cast<uint8_t>(pixel * bps + t % bps) : 0x80;
                p.s[o][c][b] = value;
                p.s[o][c][16 + b] = value;
            }
    return p;
}

const PlaneShuffles& ShufflesOf(int bps)
{
    static const PlaneShuffles bytes = MakePlaneShuffles(1);
    static const PlaneShuffles words = MakePlaneShuffles(2);
    return bps == 1 ? bytes : words;
}

__attribute__((target("avx2"))) void PlanesAvx2(uint8_t* dst, const uint8_t* const* plane, int bps, size_t groups)
{
    const PlaneShuffles& shuffles = ShufflesOf(bps);
    __m256i s[3][3];
    for (int o = 0; o < 3; ++o)
        for (int c = 0; c < 3; ++c)
            s[o][c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffles.s[o][c]));
    // 32 bytes of each plane a step: two lanes of 16, each giving 48 output bytes.
    const size_t perStep = 32 / static_cast<size_t>(bps);
    size_t k = 0;
    for (; k + perStep <= groups; k += perStep) {
        __m256i in[3];
        for (int c = 0; c < 3; ++c)
            in[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane[c] + k * bps));
        uint8_t* out = dst + 3 * k * bps;
        for (int o = 0; o < 3; ++o) {
            const __m256i v = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(in[0], s[o][0]), _mm256_shuffle_epi8(in[1], s[o][1])),
                _mm256_shuffle_epi8(in[2], s[o][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * o), _mm256_castsi256_si128(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48 + 16 * o), _mm256_extracti128_si256(v, 1));
        }
    }
    if (bps == 1)
        PlanesScalar<uint8_t>(dst, plane, k, groups);
    else
        PlanesScalar<uint16_t>(dst, plane, k, groups);
}

// The weights of the samples of each lane of a vector, for the three phases of a line (the rows
// repeat every 48 or 96 samples): order[l] is the sample (from the vector's first) of lane l.
template <typename W, int Lanes>
std::array<std::array<W, Lanes>, 3> PhaseWeights(const uint16_t* weight, int rows, const int* order, int perPhase)
{
    std::array<std::array<W, Lanes>, 3> out{};
    for (int ph = 0; ph < 3; ++ph)
        for (int l = 0; l < Lanes; ++l)
            out[ph][l] = static_cast<W>(weight[(ph * perPhase + order[l]) % rows]);
    return out;
}

// Thirty-two 8-bit samples a step in 16-bit lanes, each 128-bit lane taking 8 + 8 of its own 16:
// lanes of the low unpack hold samples 0-7 and 16-23, of the high unpack 8-15 and 24-31.
struct UnpackOrder {
    int low[16];
    int high[16];
    UnpackOrder()
    {
        for (int l = 0; l < 8; ++l) {
            low[l] = l;
            low[8 + l] = 16 + l;
            high[l] = 8 + l;
            high[8 + l] = 24 + l;
        }
    }
};

// A kernel's vectors of a plan, made when the plan's weights change (a scan asks for the same
// weights line after line), kept for the calling thread.
template <class B, B (*Make)(const BlendPlan&)>
__attribute__((target("avx2"))) const B& BuiltFor(const BlendPlan& plan)
{
    struct Built {
        int rows = -1;
        uint32_t divisor = 0;
        uint16_t weight[6] = {};
        B vectors;
    };
    thread_local Built built;
    if (built.rows != plan.rows || built.divisor != plan.divisor ||
        !std::equal(plan.weight, plan.weight + 6, built.weight)) {
        built.vectors = Make(plan);
        built.rows = plan.rows;
        built.divisor = plan.divisor;
        std::copy(plan.weight, plan.weight + 6, built.weight);
    }
    return built.vectors;
}

// 8-bit samples whose sums fit 16 bits: n = c x F + p x (D - F), then the magic division. The
// weights of the 32 samples of a vector, for each of the three phases of a line.
struct NarrowBlend {
    __m256i wl[3], wh[3], fl[3], gl[3], fh[3], gh[3];
    __m256i magic;
    __m128i shift;
    bool bytes;  // weights below 128 pair up as bytes for one multiply-add of both samples
    bool whole;  // D is 1
    int phases;
};

__attribute__((target("avx2"))) NarrowBlend MakeNarrowBlend(const BlendPlan& plan)
{
    NarrowBlend b;
    const UnpackOrder order;
    const auto fLow = PhaseWeights<uint16_t, 16>(plan.weight, plan.rows, order.low, 32);
    const auto gLow = PhaseWeights<uint16_t, 16>(plan.otherWeight, plan.rows, order.low, 32);
    const auto fHigh = PhaseWeights<uint16_t, 16>(plan.weight, plan.rows, order.high, 32);
    const auto gHigh = PhaseWeights<uint16_t, 16>(plan.otherWeight, plan.rows, order.high, 32);
    b.bytes = plan.divisor < 128;
    for (int ph = 0; ph < 3; ++ph) {
        b.fl[ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fLow[ph].data()));
        b.gl[ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gLow[ph].data()));
        b.fh[ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fHigh[ph].data()));
        b.gh[ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gHigh[ph].data()));
        b.wl[ph] = _mm256_or_si256(b.fl[ph], _mm256_slli_epi16(b.gl[ph], 8));  // bytes F, D - F
        b.wh[ph] = _mm256_or_si256(b.fh[ph], _mm256_slli_epi16(b.gh[ph], 8));
    }
    b.phases = plan.rows % 3 == 0 ? 3 : 1;
    b.magic = _mm256_set1_epi16(static_cast<short>(plan.magic16));
    b.shift = _mm_cvtsi32_si128(plan.shift16);
    b.whole = plan.divisor == 1;
    return b;
}

// The 32 samples c blended with their partners p, the vector's first sample in phase ph.
__attribute__((target("avx2"))) inline __m256i BlendNarrow32(__m256i c, __m256i p, const NarrowBlend& b, int ph)
{
    __m256i nl, nh;
    if (b.bytes) {
        nl = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, p), b.wl[ph]);
        nh = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, p), b.wh[ph]);
    } else {
        const __m256i zero = _mm256_setzero_si256();
        nl = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), b.fl[ph]),
                              _mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), b.gl[ph]));
        nh = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), b.fh[ph]),
                              _mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), b.gh[ph]));
    }
    if (!b.whole) {
        nl = _mm256_srl_epi16(_mm256_mulhi_epu16(nl, b.magic), b.shift);
        nh = _mm256_srl_epi16(_mm256_mulhi_epu16(nh, b.magic), b.shift);
    }
    return _mm256_packus_epi16(nl, nh);
}

__attribute__((target("avx2"))) size_t BlendNarrowAvx2(uint8_t* dst, const uint8_t* partner, size_t samples,
                                                       const BlendPlan& plan)
{
    const NarrowBlend b = BuiltFor<NarrowBlend, MakeNarrowBlend>(plan);
    size_t t = 0;
    for (int ph = 0; t + 32 <= samples; t += 32, ph = ph + 1 == b.phases ? 0 : ph + 1) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + t));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(partner + t));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + t), BlendNarrow32(c, p, b, ph));
    }
    return t;
}

// 8-bit samples of any D by their difference (BlendPlan::difference): per phase and 16-bit lane,
// the high and low words of the multiplier of each side.
struct DiffBlend {
    __m256i highL[2][3], lowL[2][3], highH[2][3], lowH[2][3];  // [side][phase], lanes of the low and high unpack
    __m128i shift;  // shiftDiff - 16
    int phases;
};

__attribute__((target("avx2"))) DiffBlend MakeDiffBlend(const BlendPlan& plan)
{
    DiffBlend b;
    const UnpackOrder order;
    for (int side = 0; side < 2; ++side) {
        uint16_t high[6] = {}, low[6] = {};
        for (int r = 0; r < plan.rows; ++r) {
            high[r] = static_cast<uint16_t>(plan.diffMagic[side][r] >> 16);
            low[r] = static_cast<uint16_t>(plan.diffMagic[side][r]);
        }
        const auto hl = PhaseWeights<uint16_t, 16>(high, plan.rows, order.low, 32);
        const auto ll = PhaseWeights<uint16_t, 16>(low, plan.rows, order.low, 32);
        const auto hh = PhaseWeights<uint16_t, 16>(high, plan.rows, order.high, 32);
        const auto lh = PhaseWeights<uint16_t, 16>(low, plan.rows, order.high, 32);
        for (int ph = 0; ph < 3; ++ph) {
            b.highL[side][ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hl[ph].data()));
            b.lowL[side][ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ll[ph].data()));
            b.highH[side][ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hh[ph].data()));
            b.lowH[side][ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lh[ph].data()));
        }
    }
    b.shift = _mm_cvtsi32_si128(plan.shiftDiff - 16);
    b.phases = plan.rows % 3 == 0 ? 3 : 1;
    return b;
}

// (x x K) >> shiftDiff in 16-bit lanes, K in high and low words: x x high + (x x low) >> 16, shifted
// by the rest (x x K stays below 2^31, so the sum fits 16 bits).
__attribute__((target("avx2"))) inline __m256i DiffQuotient(__m256i x, __m256i high, __m256i low, __m128i shift)
{
    return _mm256_srl_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, high), _mm256_mulhi_epu16(x, low)), shift);
}

// The 32 samples c blended with their partners p, the vector's first sample in phase ph.
__attribute__((target("avx2"))) inline __m256i BlendDiff32(__m256i c, __m256i p, const DiffBlend& b, int ph)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i most = _mm256_max_epu8(c, p);
    const __m256i least = _mm256_min_epu8(c, p);
    const __m256i x = _mm256_sub_epi8(most, least);
    const __m256i pLower = _mm256_cmpeq_epi8(most, c);  // c is the higher (or equal): F's multiplier
    const __m256i upL = _mm256_unpacklo_epi8(pLower, pLower);
    const __m256i upH = _mm256_unpackhi_epi8(pLower, pLower);
    const __m256i ql = DiffQuotient(_mm256_unpacklo_epi8(x, zero), _mm256_blendv_epi8(b.highL[1][ph], b.highL[0][ph], upL),
                                    _mm256_blendv_epi8(b.lowL[1][ph], b.lowL[0][ph], upL), b.shift);
    const __m256i qh = DiffQuotient(_mm256_unpackhi_epi8(x, zero), _mm256_blendv_epi8(b.highH[1][ph], b.highH[0][ph], upH),
                                    _mm256_blendv_epi8(b.lowH[1][ph], b.lowH[0][ph], upH), b.shift);
    return _mm256_add_epi8(least, _mm256_packus_epi16(ql, qh));
}

__attribute__((target("avx2"))) size_t BlendDiffAvx2(uint8_t* dst, const uint8_t* partner, size_t samples,
                                                     const BlendPlan& plan)
{
    const DiffBlend b = BuiltFor<DiffBlend, MakeDiffBlend>(plan);
    size_t t = 0;
    for (int ph = 0; t + 32 <= samples; t += 32, ph = ph + 1 == b.phases ? 0 : ph + 1) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + t));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(partner + t));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + t), BlendDiff32(c, p, b, ph));
    }
    return t;
}

// Eight 32-bit sums n = c x F + p x (D - F) divided by D: the quotient by the reciprocal,
// corrected by one.
struct WideDivide {
    __m256 inverse;
    __m256i divisor;
    __m256i last;
};

__attribute__((target("avx2"))) inline __m256i DivideWide(__m256i n, const WideDivide& d)
{
    __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), d.inverse));
    const __m256i rest = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, d.divisor));
    q = _mm256_add_epi32(q, _mm256_srai_epi32(rest, 31));    // rest < 0: one less
    return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rest, d.last));  // rest >= D: one more
}

// Sixteen samples a step: the pairs (c, p) of 16-bit lanes interleaved and multiplied-added with
// (F, D - F). 16-bit samples go in less 32768 (signed), the sum gets 32768 x D back. The weights
// of the 16 samples of a step, for each of the three phases of a line.
struct WideBlend {
    __m256i wl[3], wh[3];
    WideDivide divide;
    __m256i bias;
    __m256i flip;
    int phases;
};

__attribute__((target("avx2"))) WideBlend MakeWideBlend(const BlendPlan& plan)
{
    WideBlend b;
    // Lanes of the low 16-bit unpack of a 16-sample vector hold samples 0-3 and 8-11, of the high
    // one 4-7 and 12-15.
    int low[8], high[8];
    for (int l = 0; l < 4; ++l) {
        low[l] = l;
        low[4 + l] = 8 + l;
        high[l] = 4 + l;
        high[4 + l] = 12 + l;
    }
    const auto fl = PhaseWeights<uint32_t, 8>(plan.weight, plan.rows, low, 16);
    const auto gl = PhaseWeights<uint32_t, 8>(plan.otherWeight, plan.rows, low, 16);
    const auto fh = PhaseWeights<uint32_t, 8>(plan.weight, plan.rows, high, 16);
    const auto gh = PhaseWeights<uint32_t, 8>(plan.otherWeight, plan.rows, high, 16);
    for (int ph = 0; ph < 3; ++ph) {
        const auto pair = [](const std::array<uint32_t, 8>& f, const std::array<uint32_t, 8>& g) {
            std::array<uint32_t, 8> w{};
            for (int l = 0; l < 8; ++l)
                w[l] = f[l] | g[l] << 16;  // words F, D - F
            return w;
        };
        const auto lw = pair(fl[ph], gl[ph]);
        const auto hw = pair(fh[ph], gh[ph]);
        b.wl[ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lw.data()));
        b.wh[ph] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hw.data()));
    }
    b.phases = plan.rows % 3 == 0 ? 3 : 1;
    b.divide = {_mm256_set1_ps(plan.inverse), _mm256_set1_epi32(static_cast<int>(plan.divisor)),
                _mm256_set1_epi32(static_cast<int>(plan.divisor) - 1)};
    b.bias = _mm256_set1_epi32(static_cast<int>(32768u * plan.divisor));
    b.flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    return b;
}

// Sixteen samples as 16-bit lanes (16-bit samples flipped by b.flip), blended with their partners,
// the first in phase ph: the sixteen results in 16-bit lanes, in order.
template <int Bps>
__attribute__((target("avx2"))) inline __m256i BlendWide16(__m256i c, __m256i p, const WideBlend& b, int ph)
{
    __m256i nl = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, p), b.wl[ph]);
    __m256i nh = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, p), b.wh[ph]);
    if constexpr (Bps == 2) {
        nl = _mm256_add_epi32(nl, b.bias);
        nh = _mm256_add_epi32(nh, b.bias);
    }
    return _mm256_packus_epi32(DivideWide(nl, b.divide), DivideWide(nh, b.divide));
}

template <int Bps>
__attribute__((target("avx2"))) size_t BlendWideAvx2(uint8_t* dst, const uint8_t* partner, size_t samples,
                                                     const BlendPlan& plan)
{
    const WideBlend b = BuiltFor<WideBlend, MakeWideBlend>(plan);
    size_t t = 0;
    for (int ph = 0; t + 16 <= samples; t += 16, ph = ph + 1 == b.phases ? 0 : ph + 1) {
        __m256i c, p;
        if constexpr (Bps == 1) {
            c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + t)));
            p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(partner + t)));
        } else {
            c = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 2 * t)), b.flip);
            p = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(partner + 2 * t)), b.flip);
        }
        const __m256i words = BlendWide16<Bps>(c, p, b, ph);
        if constexpr (Bps == 1) {
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + t), _mm256_castsi256_si128(bytes));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * t), words);
        }
    }
    return t;
}

__attribute__((target("avx2"))) void BlendAvx2(uint8_t* dst, const uint8_t* partner, size_t samples, int bps,
                                               const BlendPlan& plan)
{
    if (bps == 1) {
        const size_t done = plan.narrow       ? BlendNarrowAvx2(dst, partner, samples, plan)
                            : plan.difference ? BlendDiffAvx2(dst, partner, samples, plan)
                                              : BlendWideAvx2<1>(dst, partner, samples, plan);
        BlendScalar<uint8_t>(dst, partner, done, samples, plan);
    } else {
        const size_t done = BlendWideAvx2<2>(dst, partner, samples, plan);
        BlendScalar<uint16_t>(dst, partner, done, samples, plan);
    }
}

// The 32 bytes at output byte at of rows gathered by masks (m: each row's masks of a block).
template <int Rows, int Bps>
__attribute__((target("avx2"))) inline __m256i MaskedGather(const uint8_t* const* row, size_t at, const __m256i (&m)[Rows][3],
                                                             int v)
{
    __m256i out = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(RowByte(row, 0, Bps, at)));
    for (int r = 1; r < Rows; ++r)
        out = _mm256_blendv_epi8(out, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(RowByte(row, r, Bps, at))),
                                 m[r][v]);
    return out;
}

// Rows gathered by masks and blended with their partners in one pass: each vector of the line is
// gathered from the rows and from their partners and blended there, so that neither the gathered
// line nor its partners' go through memory.
enum class BlendKind { Narrow, Difference, Wide };

// The vectors each kind of blend keeps of a plan.
template <BlendKind Kind>
struct BlendOf;
template <>
struct BlendOf<BlendKind::Narrow> {
    using Vectors = NarrowBlend;
    static constexpr Vectors (*make)(const BlendPlan&) = MakeNarrowBlend;
};
template <>
struct BlendOf<BlendKind::Difference> {
    using Vectors = DiffBlend;
    static constexpr Vectors (*make)(const BlendPlan&) = MakeDiffBlend;
};
template <>
struct BlendOf<BlendKind::Wide> {
    using Vectors = WideBlend;
    static constexpr Vectors (*make)(const BlendPlan&) = MakeWideBlend;
};

// Vector v (0 to 2) of a block of 96 output bytes, c, blended with its partners p. A block starts
// a phase: its vectors are in phases 0, 1, 2 of 32-byte steps (narrow, difference, 16-bit wide) or
// of 16-sample steps (8-bit wide: two a vector).
template <int Bps, BlendKind Kind>
__attribute__((target("avx2"))) inline __m256i BlendVector(__m256i c, __m256i p,
                                                            const typename BlendOf<Kind>::Vectors& b, int v)
{
    if constexpr (Kind == BlendKind::Difference) {
        return BlendDiff32(c, p, b, v % b.phases);
    } else if constexpr (Kind == BlendKind::Narrow) {
        return BlendNarrow32(c, p, b, v % b.phases);
    } else if constexpr (Bps == 2) {
        return BlendWide16<2>(_mm256_xor_si256(c, b.flip), _mm256_xor_si256(p, b.flip), b, v % b.phases);
    } else {
        const __m256i low = BlendWide16<1>(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(c)),
                                           _mm256_cvtepu8_epi16(_mm256_castsi256_si128(p)), b, (2 * v) % b.phases);
        const __m256i high = BlendWide16<1>(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(c, 1)),
                                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(p, 1)), b,
                                            (2 * v + 1) % b.phases);
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    }
}

template <int Rows, int Bps, BlendKind Kind>
__attribute__((target("avx2"))) void MaskedBlendAvx2Rows(uint8_t* dst, const uint8_t* const* row,
                                                          const uint8_t* const* partner, size_t from, size_t to,
                                                          const BlendPlan& plan)
{
    using Vectors = typename BlendOf<Kind>::Vectors;
    const RowMasks& masks = MasksOf(Rows, Bps);
    __m256i m[Rows][3];
    for (int r = 0; r < Rows; ++r)
        for (int v = 0; v < 3; ++v)
            m[r][v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks.m[r] + 32 * v));
    const uint8_t* rowAt[Rows];
    const uint8_t* partnerAt[Rows];
    for (int r = 0; r < Rows; ++r) {
        rowAt[r] = row[r];
        partnerAt[r] = partner[r];
    }
    const Vectors b = BuiltFor<Vectors, BlendOf<Kind>::make>(plan);
    for (size_t j = from; j < to; j += kBlock)
        for (int v = 0; v < 3; ++v) {
            const size_t at = j + 32 * static_cast<size_t>(v);
            const __m256i out = BlendVector<Bps, Kind>(MaskedGather<Rows, Bps>(rowAt, at, m, v),
                                                       MaskedGather<Rows, Bps>(partnerAt, at, m, v), b, v);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), out);
        }
}

// The 96 output bytes of three planes' 32 bytes from byte off of each, as three vectors in order.
__attribute__((target("avx2"))) inline void Interleave96(const uint8_t* const* plane, size_t off,
                                                         const __m256i (&s)[3][3], __m256i (&out)[3])
{
    __m256i in[3];
    for (int c = 0; c < 3; ++c)
        in[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane[c] + off));
    __m256i v[3];  // lane 0 of v[o]: output bytes 16 o to 16 o + 15; lane 1: 48 + 16 o on
    for (int o = 0; o < 3; ++o)
        v[o] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(in[0], s[o][0]), _mm256_shuffle_epi8(in[1], s[o][1])),
                               _mm256_shuffle_epi8(in[2], s[o][2]));
    out[0] = _mm256_permute2x128_si256(v[0], v[1], 0x20);
    out[1] = _mm256_permute2x128_si256(v[2], v[0], 0x30);
    out[2] = _mm256_permute2x128_si256(v[1], v[2], 0x31);
}

// Three planes interleaved and blended with their partners' in one pass; the groups done (whole
// steps of 32 bytes of each plane).
template <int Bps, BlendKind Kind>
__attribute__((target("avx2"))) size_t PlanesBlendAvx2Of(uint8_t* dst, const uint8_t* const* plane,
                                                         const uint8_t* const* partner, size_t groups,
                                                         const BlendPlan& plan)
{
    using Vectors = typename BlendOf<Kind>::Vectors;
    const PlaneShuffles& shuffles = ShufflesOf(Bps);
    __m256i s[3][3];
    for (int o = 0; o < 3; ++o)
        for (int c = 0; c < 3; ++c)
            s[o][c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffles.s[o][c]));
    const uint8_t* planeAt[3] = {plane[0], plane[1], plane[2]};
    const uint8_t* partnerAt[3] = {partner[0], partner[1], partner[2]};
    const Vectors b = BuiltFor<Vectors, BlendOf<Kind>::make>(plan);
    constexpr size_t perStep = 32 / Bps;
    size_t k = 0;
    for (; k + perStep <= groups; k += perStep) {
        __m256i c[3], p[3];
        Interleave96(planeAt, k * Bps, s, c);
        Interleave96(partnerAt, k * Bps, s, p);
        uint8_t* out = dst + 3 * k * Bps;
        for (int v = 0; v < 3; ++v)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * v), BlendVector<Bps, Kind>(c[v], p[v], b, v));
    }
    return k;
}

__attribute__((target("avx2"))) size_t PlanesBlendAvx2(uint8_t* dst, const uint8_t* const* plane,
                                                       const uint8_t* const* partner, int bps, size_t groups,
                                                       const BlendPlan& plan)
{
    if (bps == 2)
        return PlanesBlendAvx2Of<2, BlendKind::Wide>(dst, plane, partner, groups, plan);
    if (plan.narrow)
        return PlanesBlendAvx2Of<1, BlendKind::Narrow>(dst, plane, partner, groups, plan);
    if (plan.difference)
        return PlanesBlendAvx2Of<1, BlendKind::Difference>(dst, plane, partner, groups, plan);
    return PlanesBlendAvx2Of<1, BlendKind::Wide>(dst, plane, partner, groups, plan);
}

template <int Rows>
__attribute__((target("avx2"))) void MaskedBlendAvx2Of(uint8_t* dst, const uint8_t* const* row,
                                                        const uint8_t* const* partner, int bps, size_t from, size_t to,
                                                        const BlendPlan& plan)
{
    if (bps == 2)
        MaskedBlendAvx2Rows<Rows, 2, BlendKind::Wide>(dst, row, partner, from, to, plan);
    else if (plan.narrow)
        MaskedBlendAvx2Rows<Rows, 1, BlendKind::Narrow>(dst, row, partner, from, to, plan);
    else if (plan.difference)
        MaskedBlendAvx2Rows<Rows, 1, BlendKind::Difference>(dst, row, partner, from, to, plan);
    else
        MaskedBlendAvx2Rows<Rows, 1, BlendKind::Wide>(dst, row, partner, from, to, plan);
}

// False for the rows whose plans the blend kernels do not take (4 or 5 rows).
__attribute__((target("avx2"))) bool MaskedBlendAvx2(uint8_t* dst, const uint8_t* const* row,
                                                     const uint8_t* const* partner, int rows, int bps, size_t from,
                                                     size_t to, const BlendPlan& plan)
{
    switch (rows) {
    case 2: MaskedBlendAvx2Of<2>(dst, row, partner, bps, from, to, plan); return true;
    case 3: MaskedBlendAvx2Of<3>(dst, row, partner, bps, from, to, plan); return true;
    case 6: MaskedBlendAvx2Of<6>(dst, row, partner, bps, from, to, plan); return true;
    default: return false;
    }
}

#endif  // QUENLOR_LINE_AVX2

// ---- Choice -------------------------------------------------------------------------------------

struct Kernels {
    void (*masked)(uint8_t*, const uint8_t* const*, int, int, size_t, size_t);
    void (*planes)(uint8_t*, const uint8_t* const*, int, size_t);
    void (*blend)(uint8_t*, const uint8_t*, size_t, int, const BlendPlan&);
    // Gathered and blended in one pass; null where the kernels gather and blend apart.
    bool (*maskedBlend)(uint8_t*, const uint8_t* const*, const uint8_t* const*, int, int, size_t, size_t,
                        const BlendPlan&);
    size_t (*planesBlend)(uint8_t*, const uint8_t* const*, const uint8_t* const*, int, size_t, const BlendPlan&);
};

constexpr Kernels kPortable{MaskedPortable, PlanesPortable, BlendPortable, nullptr, nullptr};

const Kernels* Widest()
{
#ifdef QUENLOR_LINE_AVX2
    static const Kernels avx2{MaskedAvx2, PlanesAvx2, BlendAvx2, MaskedBlendAvx2, PlanesBlendAvx2};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &avx2;
#endif
    return &kPortable;
}

std::atomic<const Kernels*> g_kernels{nullptr};

const Kernels& Chosen() { return ChosenKernels<Kernels, Widest>(g_kernels); }

// Sample by sample, as the scheme says.
void GatherScalar(uint8_t* dst, const uint8_t* const* row, int rows, int bps, int step, size_t groups)
{
    for (size_t k = 0; k < groups; ++k)
        for (int i = 0; i < rows; ++i) {
            const uint8_t* from = row[i] + static_cast<ptrdiff_t>(k) * step * bps;
            std::memcpy(dst + (k * static_cast<size_t>(rows) + static_cast<size_t>(i)) * static_cast<size_t>(bps), from,
                        static_cast<size_t>(bps));
        }
}

// Output bytes [from, to) of a masked gather (step equal to rows), whole blocks, where every row's
// loads stay inside the ring line that holds the row; false when the rows are not read that way
// (or lie outside the ring) or no whole block fits.
bool MaskedSpan(const uint8_t* const* row, int rows, int bps, int step, size_t groups, const Ring& ring,
                ptrdiff_t lineBytes, ptrdiff_t& from, ptrdiff_t& to)
{
    if ((bps != 1 && bps != 2) || rows < 2 || rows > 6 || step != rows || lineBytes <= 0 || ring.bytes() <= 0 ||
        ring.bytes() % lineBytes != 0)
        return false;
    const ptrdiff_t total = static_cast<ptrdiff_t>(groups) * rows * bps;
    ptrdiff_t low = 0;
    ptrdiff_t high = total;
    for (int i = 0; i < rows; ++i) {
        const ptrdiff_t off = row[i] - ring.start;
        if (off < 0 || off >= ring.bytes())
            return false;
        const ptrdiff_t inLine = off % lineBytes;
        low = std::max<ptrdiff_t>(low, static_cast<ptrdiff_t>(i) * bps - inLine);
        high = std::min<ptrdiff_t>(high, lineBytes - inLine + static_cast<ptrdiff_t>(i) * bps);
    }
    const ptrdiff_t block = static_cast<ptrdiff_t>(kBlock);
    from = (low + block - 1) / block * block;
    to = high > from ? from + (high - from) / block * block : from;
    return to > from;
}

}  // namespace

void GatherRows(uint8_t* dst, const uint8_t* const* row, int rows, int bps, int step, size_t groups, const Ring& ring,
                ptrdiff_t lineBytes)
{
    if (groups == 0 || rows <= 0)
        return;
    const bool sized = (bps == 1 || bps == 2) && rows <= 6;
    if (sized && rows == 3 && step == 1) {
        Chosen().planes(dst, row, bps, groups);
        return;
    }
    // Output bytes [from, to) go through the vector kernel: there every row's loads stay inside
    // the ring line that holds the row.
    ptrdiff_t from = 0;
    ptrdiff_t to = 0;
    if (!MaskedSpan(row, rows, bps, step, groups, ring, lineBytes, from, to)) {
        GatherScalar(dst, row, rows, bps, step, groups);
        return;
    }
    const ptrdiff_t total = static_cast<ptrdiff_t>(groups) * rows * bps;
    auto bytes = [&](ptrdiff_t a, ptrdiff_t b) {
        for (ptrdiff_t t = a; t < b; ++t)
            dst[t] = *RowByte(row, static_cast<int>((t / bps) % rows), bps, static_cast<size_t>(t));
    };
    bytes(0, from);
    Chosen().masked(dst, row, rows, bps, static_cast<size_t>(from), static_cast<size_t>(to));
    bytes(to, total);
}

namespace {

// Samples [a, b) of a gathered and blended line, one at a time.
template <typename T>
void GatherBlendScalar(uint8_t* dst, const uint8_t* const* row, const uint8_t* const* partner, int rows, int step,
                       size_t a, size_t b, const BlendPlan& plan)
{
    for (size_t t = a; t < b; ++t) {
        const size_t r = t % static_cast<size_t>(rows);
        const ptrdiff_t at = static_cast<ptrdiff_t>(t / static_cast<size_t>(rows)) * step * static_cast<ptrdiff_t>(sizeof(T));
        const uint32_t v = BlendSample(Load<T>(row[r] + at), Load<T>(partner[r] + at), plan.weight[r], plan.otherWeight[r], plan);
        Store<T>(dst + t * sizeof(T), static_cast<T>(v));
    }
}

}  // namespace

bool GatherBlendRows(uint8_t* dst, const uint8_t* const* row, const uint8_t* const* partner, int rows, int bps, int step,
                     size_t groups, const Ring& ring, ptrdiff_t lineBytes, const BlendPlan& plan)
{
    const Kernels& k = Chosen();
    if (!k.maskedBlend || !k.planesBlend || !plan.usable || plan.rows != rows || groups == 0 || (bps != 1 && bps != 2))
        return false;
    if (rows == 3 && step == 1) {
        const size_t done = k.planesBlend(dst, row, partner, bps, groups, plan);
        if (bps == 1)
            GatherBlendScalar<uint8_t>(dst, row, partner, rows, step, 3 * done, 3 * groups, plan);
        else
            GatherBlendScalar<uint16_t>(dst, row, partner, rows, step, 3 * done, 3 * groups, plan);
        return true;
    }
    // The partners lie whole ring lines from their rows, at the same places in their lines: the
    // rows' span is theirs too; it is asked of both all the same.
    ptrdiff_t from = 0, to = 0, partnerFrom = 0, partnerTo = 0;
    if (!MaskedSpan(row, rows, bps, step, groups, ring, lineBytes, from, to) ||
        !MaskedSpan(partner, rows, bps, step, groups, ring, lineBytes, partnerFrom, partnerTo))
        return false;
    from = std::max(from, partnerFrom);
    to = std::min(to, partnerTo);
    if (to <= from)
        return false;
    if (!k.maskedBlend(dst, row, partner, rows, bps, static_cast<size_t>(from), static_cast<size_t>(to), plan))
        return false;
    const size_t samples = groups * static_cast<size_t>(rows);
    const size_t a = static_cast<size_t>(from / bps);
    const size_t b = static_cast<size_t>(to / bps);
    if (bps == 1) {
        GatherBlendScalar<uint8_t>(dst, row, partner, rows, step, 0, a, plan);
        GatherBlendScalar<uint8_t>(dst, row, partner, rows, step, b, samples, plan);
    } else {
        GatherBlendScalar<uint16_t>(dst, row, partner, rows, step, 0, a, plan);
        GatherBlendScalar<uint16_t>(dst, row, partner, rows, step, b, samples, plan);
    }
    return true;
}

const BlendPlan& PlanBlend(const int* frac, int div, int rows)
{
    struct Cached {
        int div = 0;
        int rows = 0;
        int frac[6] = {};
        BlendPlan plan;
    };
    thread_local Cached cached;
    rows = std::clamp(rows, 0, 6);
    // The kernels' weights repeat every 48 samples: 1, 2, 3 or 6 rows.
    if (cached.rows == rows && cached.div == div && std::equal(frac, frac + rows, cached.frac))
        return cached.plan;
    cached.rows = rows;
    cached.div = div;
    std::copy(frac, frac + rows, cached.frac);
    BlendPlan& plan = cached.plan;
    plan = {};
    plan.rows = rows;
    if (div <= 0 || rows == 0 || rows == 4 || rows == 5)
        return plan;
    int g = div;
    for (int i = 0; i < rows; ++i) {
        if (frac[i] < 0 || frac[i] > div)
            return plan;
        g = std::gcd(g, frac[i]);
    }
    const int d = div / g;
    if (d > 0x7FFF)
        return plan;
    plan.divisor = static_cast<uint32_t>(d);
    for (int i = 0; i < rows; ++i) {
        plan.weight[i] = static_cast<uint16_t>(frac[i] / g);
        plan.otherWeight[i] = static_cast<uint16_t>(d - frac[i] / g);
    }
    plan.inverse = 1.0f / static_cast<float>(d);
    plan.usable = true;
    // 8-bit samples: a product is at most 255 x D; in 16 bits, with a magic number that divides
    // every such product exactly.
    const uint32_t largest = 255u * static_cast<uint32_t>(d);
    if (d == 1) {
        plan.narrow = true;
    } else if (largest <= 0xFFFF) {
        for (int s = 0; s < 16 && !plan.narrow; ++s) {
            const uint64_t m = ((uint64_t{1} << (16 + s)) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
            if (m > 0xFFFF)
                continue;
            bool exact = true;
            for (uint32_t n = 0; n <= largest && exact; ++n)
                exact = ((n * m) >> (16 + s)) == n / static_cast<uint32_t>(d);
            if (exact) {
                plan.narrow = true;
                plan.magic16 = static_cast<uint16_t>(m);
                plan.shift16 = s;
            }
        }
    }
    // The difference's multipliers: K = ceil(W x 2^23 / D) gives floor(x x W / D) for every x up
    // to 255 while 255 x D < 2^23 (D fits 15 bits); checked all the same.
    constexpr int kShiftDiff = 23;
    bool exact = true;
    for (int i = 0; i < rows && exact; ++i)
        for (int side = 0; side < 2 && exact; ++side) {
            const uint64_t w = side == 0 ? plan.weight[i] : plan.otherWeight[i];
            const uint64_t k = ((w << kShiftDiff) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
            plan.diffMagic[side][i] = static_cast<uint32_t>(k);
            for (uint64_t x = 0; x <= 255 && exact; ++x)
                exact = ((x * k) >> kShiftDiff) == x * w / static_cast<uint64_t>(d) && x * k < (uint64_t{1} << 31);
        }
    plan.difference = exact;
    plan.shiftDiff = kShiftDiff;
    return plan;
}

void BlendRows(uint8_t* dst, const uint8_t* partner, size_t samples, int bps, const BlendPlan& plan)
{
    if (samples == 0 || !plan.usable || (bps != 1 && bps != 2))
        return;
    Chosen().blend(dst, partner, samples, bps, plan);
}

void UseVectorKernels(bool on)
{
    g_kernels.store(on ? Widest() : &kPortable, std::memory_order_release);
}

uint8_t* PartnerLine(size_t bytes)
{
    thread_local std::vector<uint8_t> line;
    if (line.size() < bytes)
        line.resize(bytes);
    return line.data();
}

}  // namespace line_assembly
