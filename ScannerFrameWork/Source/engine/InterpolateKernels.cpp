/*
 * Makes box-averaged samples by summing source samples times integer weights and dividing the
 * totals, in portable code and in AVX2. Across lines, a Start call overwrites an accumulation
 * line, Add calls add further source lines, and a Finish call adds the last one and divides
 * straight into the output without changing the accumulation line. Within a line, the Resample and
 * Reduce calls follow prepared windows and return how many leading output samples are done,
 * possibly 0, leaving the rest to the caller. The public functions reach the kernels through one
 * process-wide table pointer.
 */
#include "engine/InterpolateKernels.h"

#include <atomic>
#include <cstring>

#include "engine/KernelChoice.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENLOR_INTERPOLATE_AVX2 1
#endif

namespace interpolate_kernels {

// Finds a multiplier and shift that replace division by d for the numerators 0 to largest. The
// multiplier must fit 16 bits because the vector code takes the upper half of a 16 x 16 bit
// product. Answers false for d of 0, for largest above 0xFFFF, or when no shift from 0 to 15 is
// exact; out is then left at its defaults.
bool MakeDivide16(uint32_t d, uint32_t largest, Divide16& out)
{
    out = {};
    if (d == 0 || largest > 0xFFFF)
        return false;
    // Dividing by 1 would need the multiplier 65536 at shift 0, which does not fit 16 bits, so a
    // flag stands for it.
    if (d == 1) {
        out.whole = true;
        return true;
    }
    for (int s = 0; s < 16; ++s) {
        // Rounded up, since a multiplier rounded down would put exact multiples of d just below
        // their quotient. It roughly doubles with each shift, so the smallest shift that works is
        // taken.
        const uint64_t m = ((uint64_t{1} << (16 + s)) + d - 1) / d;
        if (m > 0xFFFF)
            continue;
        bool exact = true;
        // Tries each numerator rather than relying on an error bound. For d = 3, shift 0 gives
        // 21846, which is right up to 32767 but turns 32768 into 10923 instead of 10922; with
        // largest at 65535 the search therefore goes on to shift 1 and 43691.
        for (uint32_t n = 0; n <= largest && exact; ++n)
            exact = ((n * m) >> (16 + s)) == n / d;
        if (exact) {
            out.magic = static_cast<uint16_t>(m);
            out.shift = s;
            return true;
        }
    }
    return false;
}

namespace {

// Valid for n up to the largest given to MakeDivide16. There n and the multiplier are both below
// 65536, so the product fits 32 bits.
inline uint32_t Quotient16(uint32_t n, const Divide16& d)
{
    return d.whole ? n : (n * d.magic) >> (16 + d.shift);
}

// ---- Portable ---------------------------------------------------------------------------------

template <typename A, typename T>
void StartPortable(A* acc, const T* src, size_t n, A w)
{
    // Assigns instead of adding, so the accumulation line needs no clearing beforehand. The
    // product is cut to the width of A, so the weights must be small enough for that width.
    for (size_t i = 0; i < n; ++i)
        acc[i] = static_cast<A>(A{src[i]} * w);
}

// Adds one more weighted line to sums that a Start call has set. A total beyond the range of A
// wraps silently.
template <typename A, typename T>
void AddPortable(A* acc, const T* src, size_t n, A w)
{
    for (size_t i = 0; i < n; ++i)
        acc[i] = static_cast<A>(acc[i] + A{src[i]} * w);
}

// Folds the last line in while dividing, which saves a separate Add pass. The sum is formed in 32
// bits here but in 16 in the AVX2 version, so the two agree only while totals stay within 0xFFFF.
void Finish16Portable(uint8_t* dst, const uint16_t* acc, const uint8_t* src, size_t n, uint16_t w, const Divide16& d)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(Quotient16(uint32_t{acc[i]} + uint32_t{src[i]} * w, d));
}

// Same scheme with 32-bit totals, for byte and 16-bit samples. The weighted total must stay below
// 2^31, because the AVX2 version treats it as signed.
template <typename T>
void Finish32Portable(T* dst, const uint32_t* acc, const T* src, size_t n, uint32_t w, const Divide32& d)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<T>(Quotient(acc[i] + uint32_t{src[i]} * w, d));
}

// ---- AVX2 -----------------------------------------------------------------------------------------

#ifdef QUENLOR_INTERPOLATE_AVX2

#define AVX2 __attribute__((target("avx2")))

// Functions marked AVX2 are compiled for that instruction set one by one, so the rest of the file
// still runs on a processor without it. These loads and stores accept any alignment.
AVX2 inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
AVX2 inline void Store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
AVX2 inline __m256i Bytes16(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

// Sixteen samples a step, with the last n % 16 left to the portable loop. The low 16 bits of a
// product are the same for signed and unsigned factors, so the signed cast of the weight does no
// harm.
AVX2 void Start16Avx2(uint16_t* acc, const uint8_t* src, size_t n, uint16_t w)
{
    const __m256i vw = _mm256_set1_epi16(static_cast<short>(w));
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        Store256(acc + i, _mm256_mullo_epi16(Bytes16(src + i), vw));
    StartPortable<uint16_t, uint8_t>(acc + i, src + i, n - i, w);
}

AVX2 void Add16Avx2(uint16_t* acc, const uint8_t* src, size_t n, uint16_t w)
{
    const __m256i vw = _mm256_set1_epi16(static_cast<short>(w));
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        Store256(acc + i, _mm256_add_epi16(Load256(acc + i), _mm256_mullo_epi16(Bytes16(src + i), vw)));
    AddPortable<uint16_t, uint8_t>(acc + i, src + i, n - i, w);
}

// Divides as Quotient16 does: the high-half multiply is the shift by 16, and the remaining shift
// follows.
AVX2 void Finish16Avx2(uint8_t* dst, const uint16_t* acc, const uint8_t* src, size_t n, uint16_t w, const Divide16& d)
{
    const __m256i vw = _mm256_set1_epi16(static_cast<short>(w));
    const __m256i magic = _mm256_set1_epi16(static_cast<short>(d.magic));
    const __m128i shift = _mm_cvtsi32_si128(d.shift);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i a = _mm256_add_epi16(Load256(acc + i), _mm256_mullo_epi16(Bytes16(src + i), vw));
        __m256i b = _mm256_add_epi16(Load256(acc + i + 16), _mm256_mullo_epi16(Bytes16(src + i + 16), vw));
        // With a divisor of 1 the multiplier is not set, so multiplying would turn the sums into
        // zeros.
        if (!d.whole) {
            a = _mm256_srl_epi16(_mm256_mulhi_epu16(a, magic), shift);
            b = _mm256_srl_epi16(_mm256_mulhi_epu16(b, magic), shift);
        }
        // The pack works within 128-bit lanes and leaves the quarters in the order a-low, b-low,
        // a-high, b-high; 0xD8 swaps the middle two back into sample order. It also saturates from
        // signed words, so quotients must already be at most 255.
        Store256(dst + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    Finish16Portable(dst + i, acc + i, src + i, n - i, w, d);
}

// Eight 32-bit sums below 2^31 divided by the reciprocal, corrected by one.
struct Wide {
    __m256 inverse;
    __m256i divisor;
    // The divisor less one, so that a greater-than compare tests for a remainder of at least the
    // divisor.
    __m256i last;
};

// The float product can miss the true quotient by one either way, because a float holds 24
// significant bits. The remainder shows which way: for 11 / 3, an estimate of 4 leaves -1 and is
// lowered to 3, an estimate of 2 leaves 5 and is raised to 3.
AVX2 inline __m256i DivideWide(__m256i n, const Wide& d)
{
    __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), d.inverse));
    const __m256i rest = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, d.divisor));
    // The arithmetic shift gives -1 for a negative remainder and 0 otherwise. The compare below
    // also yields -1 when true, which is why it is subtracted.
    q = _mm256_add_epi32(q, _mm256_srai_epi32(rest, 31));
    return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rest, d.last));
}

// Reads exactly eight samples, 8 bytes or 16, so loops that check for whole steps never load past
// the line.
template <typename T>
AVX2 inline __m256i Widen(const T* p)
{
    if constexpr (sizeof(T) == 1)
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <typename T>
AVX2 void Start32Avx2(uint32_t* acc, const T* src, size_t n, uint32_t w)
{
    const __m256i vw = _mm256_set1_epi32(static_cast<int>(w));
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        Store256(acc + i, _mm256_mullo_epi32(Widen(src + i), vw));
    StartPortable<uint32_t, T>(acc + i, src + i, n - i, w);
}

template <typename T>
AVX2 void Add32Avx2(uint32_t* acc, const T* src, size_t n, uint32_t w)
{
    const __m256i vw = _mm256_set1_epi32(static_cast<int>(w));
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        Store256(acc + i, _mm256_add_epi32(Load256(acc + i), _mm256_mullo_epi32(Widen(src + i), vw)));
    AddPortable<uint32_t, T>(acc + i, src + i, n - i, w);
}

// Sixteen samples a step in two halves of eight; the remaining n % 16 go through the portable
// version with the same weight and divisor.
template <typename T>
AVX2 void Finish32Avx2(T* dst, const uint32_t* acc, const T* src, size_t n, uint32_t w, const Divide32& d)
{
    const __m256i vw = _mm256_set1_epi32(static_cast<int>(w));
    const Wide wide{_mm256_set1_ps(d.inverse), _mm256_set1_epi32(static_cast<int>(d.divisor)),
                    _mm256_set1_epi32(static_cast<int>(d.divisor) - 1)};
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = DivideWide(_mm256_add_epi32(Load256(acc + i), _mm256_mullo_epi32(Widen(src + i), vw)), wide);
        const __m256i b =
            DivideWide(_mm256_add_epi32(Load256(acc + i + 8), _mm256_mullo_epi32(Widen(src + i + 8), vw)), wide);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
        if constexpr (sizeof(T) == 1) {
            // The words are already in order, and a 128-bit pack has no lanes to mix, so no second
            // permute is needed.
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), bytes);
        } else {
            Store256(dst + i, words);
        }
    }
    Finish32Portable<T>(dst + i, acc + i, src + i, n - i, w, d);
}

// Each step makes two groups of lane output samples, one per vector half, from two 16-byte source
// windows. The window pattern starts again after repeatOut outputs, with the source moved on by
// repeatSrc. Returns the count of finished samples; a few bytes beyond it may already be
// overwritten, so the caller must write everything from there on.
AVX2 size_t ResampleBytesAvx2(uint8_t* dst, const uint8_t* src, const ByteWindows& w, size_t outSamples,
                              size_t srcSamples)
{
    const size_t lane = static_cast<size_t>(w.lane);
    // repeatOut must be a whole number of pairs of lanes, otherwise the samples left over in each
    // repeat would be skipped.
    const size_t pairs = w.repeatOut / (2 * lane);
    const __m256i magic = _mm256_set1_epi16(static_cast<short>(w.divide.magic));
    const __m128i shift = _mm_cvtsi32_si128(w.divide.shift);
    for (size_t repeat = 0;; ++repeat) {
        const size_t out0 = repeat * w.repeatOut;
        const size_t src0 = repeat * w.repeatSrc;
        for (size_t q = 0; q < pairs; ++q) {
            const size_t at = out0 + 2 * lane * q;
            const size_t first = src0 + w.base[2 * q];
            const size_t second = src0 + w.base[2 * q + 1];
            // Checks the full width of the loads and stores, not just the useful part: both
            // windows read 16 bytes, and the second store writes 8 bytes from at + lane.
            if (at + lane + 8 > outSamples || first + 16 > srcSamples || second + 16 > srcSamples)
                return at;
            const __m256i window = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + first))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + second)), 1);
            // Controls and weights are stored pair by pair, then tap by tap, 32 bytes and 16 words
            // each. With 2 taps, pair 3 starts at control byte 192 and weight 96.
            const uint8_t* control = w.controls.data() + q * static_cast<size_t>(w.taps) * 32;
            const uint16_t* weight = w.weights.data() + q * static_cast<size_t>(w.taps) * 16;
            __m256i sum = _mm256_mullo_epi16(_mm256_shuffle_epi8(window, Load256(control)), Load256(weight));
            // The shuffle picks bytes only inside its own half, which is why each half has its own
            // window. Sums are kept in 16 bits, so the weighted total must not exceed 0xFFFF.
            for (int t = 1; t < w.taps; ++t)
                sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(_mm256_shuffle_epi8(window, Load256(control + 32 * t)),
                                                               Load256(weight + 16 * t)));
            if (!w.divide.whole)
                sum = _mm256_srl_epi16(_mm256_mulhi_epu16(sum, magic), shift);
            const __m256i bytes = _mm256_packus_epi16(sum, sum);  // each lane's 8 in its low half
            // The order of the stores matters when lane is below 8. With a lane of 6 the first
            // writes samples 0 to 7, the second rewrites 6 and 7 correctly and spills into 12 and
            // 13, and the next step starts at 12.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + at), _mm256_castsi256_si128(bytes));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + at + lane), _mm256_extracti128_si256(bytes, 1));
        }
        // Without pairs the bounds check is never reached, and the outer loop would run forever.
        if (pairs == 0)
            return 0;
    }
}

// The same walk for 16-bit samples with 32-bit sums: windows hold 8 samples, stores write 4, and a
// tap has 8 weights. The caller must again redo everything from the returned count on.
AVX2 size_t ResampleWordsAvx2(uint16_t* dst, const uint16_t* src, const WordWindows& w, size_t outSamples,
                              size_t srcSamples)
{
    const size_t lane = static_cast<size_t>(w.lane);
    const size_t pairs = w.repeatOut / (2 * lane);
    const Wide wide{_mm256_set1_ps(w.divide.inverse), _mm256_set1_epi32(static_cast<int>(w.divide.divisor)),
                    _mm256_set1_epi32(static_cast<int>(w.divide.divisor) - 1)};
    for (size_t repeat = 0;; ++repeat) {
        const size_t out0 = repeat * w.repeatOut;
        const size_t src0 = repeat * w.repeatSrc;
        for (size_t q = 0; q < pairs; ++q) {
            const size_t at = out0 + 2 * lane * q;
            const size_t first = src0 + w.base[2 * q];
            const size_t second = src0 + w.base[2 * q + 1];
            // Counts in samples, not bytes: a window of 8 and a store of 4 are 16 and 8 bytes.
            if (at + lane + 4 > outSamples || first + 8 > srcSamples || second + 8 > srcSamples)
                return at;
            const __m256i window = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + first))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + second)), 1);
            const uint8_t* control = w.controls.data() + q * static_cast<size_t>(w.taps) * 32;
            const uint32_t* weight = w.weights.data() + q * static_cast<size_t>(w.taps) * 8;
            __m256i sum = _mm256_mullo_epi32(_mm256_shuffle_epi8(window, Load256(control)), Load256(weight));
            for (int t = 1; t < w.taps; ++t)
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(_mm256_shuffle_epi8(window, Load256(control + 32 * t)),
                                                               Load256(weight + 8 * t)));
            const __m256i words = _mm256_packus_epi32(DivideWide(sum, wide), _mm256_setzero_si256());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + at), _mm256_castsi256_si128(words));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + at + lane), _mm256_extracti128_si256(words, 1));
        }
        if (pairs == 0)
            return 0;
    }
}

// Eight output samples a step, each from its window of eight source samples: the windows of
// samples k and k + 4 share a vector (one a lane), multiplied-added with their weights, and two
// rounds of horizontal adds leave the eight sums in order.
template <typename T>
AVX2 size_t ReduceAvx2(T* dst, const T* src, const ReduceWindows& w, size_t outSamples, size_t srcSamples)
{
    // With repeatOut at 0 the place counter below would never wrap and would run off the tables.
    if (!w.usable || w.repeatOut == 0)
        return 0;
    const Wide wide{_mm256_set1_ps(w.divide.inverse), _mm256_set1_epi32(static_cast<int>(w.divide.divisor)),
                    _mm256_set1_epi32(static_cast<int>(w.divide.divisor) - 1)};
    // The multiply-add takes signed words, so flipping the top bit turns a 16-bit sample x into x
    // - 32768.
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    // Gives back what the flip took away, which holds if a window's weights add up to the divisor.
    // Weights 3 and 1 with samples 40000 and 20000 give 3 x 7232 - 12768 = 8928; adding 32768 x 4
    // makes 140000, and dividing by 4 gives 35000.
    const __m256i bias = _mm256_set1_epi32(static_cast<int>(32768u * w.divide.divisor));
    size_t k = 0;
    size_t inRepeat = 0;  // k's place in its repeat
    size_t repeatSrc = 0;  // the first source sample of k's repeat
    for (; k + 8 <= outSamples; k += 8) {
        size_t at[8];
        const uint16_t* weight[8];
        size_t place = inRepeat;
        size_t first = repeatSrc;
        bool fits = true;
        // Collects the eight windows first, since a step may cross repeats. With repeatOut 3 and
        // repeatSrc 7, the places run 0 1 2 0 1 2 0 1 and the source offsets 0 0 0 7 7 7 14 14.
        for (int i = 0; i < 8; ++i) {
            at[i] = first + w.base[place];
            weight[i] = w.weights.data() + 8 * place;
            fits = fits && at[i] + 8 <= srcSamples;
            if (++place == w.repeatOut) {
                place = 0;
                first += w.repeatSrc;
            }
        }
        // A single window past the end of the source stops the whole step before anything is
        // written, so the returned count covers finished samples only.
        if (!fits)
            break;
        inRepeat = place;
        repeatSrc = first;
        __m256i m[4];
        for (int j = 0; j < 4; ++j) {
            __m256i s;
            if constexpr (sizeof(T) == 1) {
                s = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + at[j])),
                                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + at[j + 4]))));
            } else {
                s = _mm256_xor_si256(
                    _mm256_inserti128_si256(
                        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at[j]))),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at[j + 4])), 1),
                    flip);
            }
            // The weights are read as signed words too, so each must stay below 32768.
            const __m256i wv = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weight[j]))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight[j + 4])), 1);
            m[j] = _mm256_madd_epi16(s, wv);
        }
        __m256i sum = _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3]));
        if constexpr (sizeof(T) == 2)
            sum = _mm256_add_epi32(sum, bias);
        const __m256i q = DivideWide(sum, wide);
        // Both halves of the pack hold their four results twice; 0x08 brings quarters 0 and 2
        // together as the eight words in order.
        const __m128i words = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(q, q), 0x08));
        if constexpr (sizeof(T) == 1)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(words, words));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), words);
    }
    return k;
}

#undef AVX2

#endif  // QUENLOR_INTERPOLATE_AVX2

// One full set of kernels. Both tables are filled by position, so a member added or moved here
// must be added or moved in each of them.
struct Kernels {
    void (*start16)(uint16_t*, const uint8_t*, size_t, uint16_t);
    void (*add16)(uint16_t*, const uint8_t*, size_t, uint16_t);
    void (*finish16)(uint8_t*, const uint16_t*, const uint8_t*, size_t, uint16_t, const Divide16&);
    void (*start32b)(uint32_t*, const uint8_t*, size_t, uint32_t);
    void (*add32b)(uint32_t*, const uint8_t*, size_t, uint32_t);
    void (*finish32b)(uint8_t*, const uint32_t*, const uint8_t*, size_t, uint32_t, const Divide32&);
    void (*start32w)(uint32_t*, const uint16_t*, size_t, uint32_t);
    void (*add32w)(uint32_t*, const uint16_t*, size_t, uint32_t);
    void (*finish32w)(uint16_t*, const uint32_t*, const uint16_t*, size_t, uint32_t, const Divide32&);
    size_t (*bytes)(uint8_t*, const uint8_t*, const ByteWindows&, size_t, size_t);
    size_t (*words)(uint16_t*, const uint16_t*, const WordWindows&, size_t, size_t);
    size_t (*reduceBytes)(uint8_t*, const uint8_t*, const ReduceWindows&, size_t, size_t);
    size_t (*reduceWords)(uint16_t*, const uint16_t*, const ReduceWindows&, size_t, size_t);
};

// The portable set has no windowed kernels. Answering 0 says that no output sample was made, and
// dst is left untouched.
size_t NoBytes(uint8_t*, const uint8_t*, const ByteWindows&, size_t, size_t) { return 0; }
size_t NoWords(uint16_t*, const uint16_t*, const WordWindows&, size_t, size_t) { return 0; }
template <typename T>
size_t NoReduce(T*, const T*, const ReduceWindows&, size_t, size_t)
{
    return 0;
}

constexpr Kernels kPortable{StartPortable<uint16_t, uint8_t>,  AddPortable<uint16_t, uint8_t>,  Finish16Portable,
                            StartPortable<uint32_t, uint8_t>,  AddPortable<uint32_t, uint8_t>,  Finish32Portable<uint8_t>,
                            StartPortable<uint32_t, uint16_t>, AddPortable<uint32_t, uint16_t>, Finish32Portable<uint16_t>,
                            NoBytes, NoWords, NoReduce<uint8_t>, NoReduce<uint16_t>};

// The AVX2 table is handed out only after the processor reports support, because running its
// functions elsewhere would be an illegal instruction.
const Kernels* Widest()
{
#ifdef QUENLOR_INTERPOLATE_AVX2
    static const Kernels avx2{Start16Avx2,           Add16Avx2,           Finish16Avx2,
                              Start32Avx2<uint8_t>,  Add32Avx2<uint8_t>,  Finish32Avx2<uint8_t>,
                              Start32Avx2<uint16_t>, Add32Avx2<uint16_t>, Finish32Avx2<uint16_t>,
                              ResampleBytesAvx2,     ResampleWordsAvx2,
                              ReduceAvx2<uint8_t>,   ReduceAvx2<uint16_t>};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &avx2;
#endif
    return &kPortable;
}

// Null until a table has been stored. Atomic, because lines may be processed on one thread while
// another sets the choice.
std::atomic<const Kernels*> g_kernels{nullptr};

const Kernels& Chosen() { return ChosenKernels<Kernels, Widest>(g_kernels); }

}  // namespace

void Start16(uint16_t* acc, const uint8_t* src, size_t n, uint16_t w) { Chosen().start16(acc, src, n, w); }
void Add16(uint16_t* acc, const uint8_t* src, size_t n, uint16_t w) { Chosen().add16(acc, src, n, w); }
void Finish16(uint8_t* dst, const uint16_t* acc, const uint8_t* src, size_t n, uint16_t w, const Divide16& d)
{
    Chosen().finish16(dst, acc, src, n, w, d);
}
void Start32(uint32_t* acc, const uint8_t* src, size_t n, uint32_t w) { Chosen().start32b(acc, src, n, w); }
void Add32(uint32_t* acc, const uint8_t* src, size_t n, uint32_t w) { Chosen().add32b(acc, src, n, w); }
void Finish32(uint8_t* dst, const uint32_t* acc, const uint8_t* src, size_t n, uint32_t w, const Divide32& d)
{
    Chosen().finish32b(dst, acc, src, n, w, d);
}
void Start32(uint32_t* acc, const uint16_t* src, size_t n, uint32_t w) { Chosen().start32w(acc, src, n, w); }
void Add32(uint32_t* acc, const uint16_t* src, size_t n, uint32_t w) { Chosen().add32w(acc, src, n, w); }
void Finish32(uint16_t* dst, const uint32_t* acc, const uint16_t* src, size_t n, uint32_t w, const Divide32& d)
{
    Chosen().finish32w(dst, acc, src, n, w, d);
}

// Unusable windows are turned away before a kernel divides by their lane count or reads their
// tables.
size_t ResampleBytes(uint8_t* dst, const uint8_t* src, const ByteWindows& w, size_t outSamples, size_t srcSamples)
{
    if (!w.usable)
        return 0;
    return Chosen().bytes(dst, src, w, outSamples, srcSamples);
}

size_t ResampleWords(uint16_t* dst, const uint16_t* src, const WordWindows& w, size_t outSamples, size_t srcSamples)
{
    if (!w.usable)
        return 0;
    return Chosen().words(dst, src, w, outSamples, srcSamples);
}

size_t ReduceBytes(uint8_t* dst, const uint8_t* src, const ReduceWindows& w, size_t outSamples, size_t srcSamples)
{
    return w.usable ? Chosen().reduceBytes(dst, src, w, outSamples, srcSamples) : 0;
}

size_t ReduceWords(uint16_t* dst, const uint16_t* src, const ReduceWindows& w, size_t outSamples, size_t srcSamples)
{
    return w.usable ? Chosen().reduceWords(dst, src, w, outSamples, srcSamples) : 0;
}

// Passing true still gives the portable set on a processor without AVX2. Both sets keep the same
// sums in the accumulation line, so a switch between a Start and its Finish does not spoil the
// line.
void UseVectorKernels(bool on) { g_kernels.store(on ? Widest() : &kPortable, std::memory_order_release); }

}  // namespace interpolate_kernels
