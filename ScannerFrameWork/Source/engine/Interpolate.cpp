#include "engine/Interpolate.h"

#include "engine/InterpolateKernels.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Both resolutions are first divided by their greatest common divisor. Every weight is a sum of
// multiples of the two resolutions, so every sum and the divisor shrink by the same factor and
// each quotient stays exactly what it was; the sums get smaller and the divisions cheaper.
//
// A sum never exceeds the largest sample value times srcdpi (the weights of one output element
// add up to srcdpi). When that fits 32 bits the sums are 32-bit, otherwise 64-bit.

// Truncating division by a fixed divisor d, as a multiplication: n / d == (n * magic) >> shift
// for every n up to the bound given when it was made.
struct MagicDivide {
    std::uint32_t magic;  // 32 bits, so the product is one widening multiply (also in vector code)
    unsigned shift;
    std::uint32_t operator()(std::uint32_t n) const
    {
        return static_cast<std::uint32_t>((std::uint64_t{n} * magic) >> shift);
    }
};

struct PlainDivide {
    std::uint32_t d;
    std::uint32_t operator()(std::uint32_t n) const { return n / d; }
};

struct WideDivide {
    std::uint64_t d;
    std::uint64_t operator()(std::uint64_t n) const { return n / d; }
};

// How the sums of one resampling are kept and divided.
struct Plan {
    enum class Kind { Magic, Plain, Wide } kind = Kind::Plain;
    std::uint32_t srcdpi = 1;  // reduced: the divisor
    std::uint32_t tardpi = 1;  // reduced
    MagicDivide magic{1, 0};
    // Every weight is below srcdpi; up to 65536 they fit 16 bits, and a sample times a 16-bit
    // weight is one widening multiply in vector code.
    bool narrowWeights = false;
};

Plan MakePlan(int srcdpi, int tardpi, std::uint32_t maxSample)
{
    Plan plan;
    const int g = std::gcd(srcdpi, tardpi);
    plan.srcdpi = static_cast<std::uint32_t>(srcdpi / g);
    plan.tardpi = static_cast<std::uint32_t>(tardpi / g);
    const std::uint32_t d = plan.srcdpi;
    plan.narrowWeights = d <= 65536;
    const std::uint64_t maxSum = std::uint64_t{maxSample} * d;
    if (maxSum > std::numeric_limits<std::uint32_t>::max()) {
        plan.kind = Plan::Kind::Wide;
        return plan;
    }
    if (std::has_single_bit(d)) {
        plan.kind = Plan::Kind::Magic;
        plan.magic = {1, static_cast<unsigned>(std::countr_zero(d))};
        return plan;
    }
    // magic = ceil(2^shift / d) with shift = 32 + floor(log2 d) fits 32 bits, so n * magic fits 64.
    // magic * d = 2^shift + e with 0 < e < d, and n * magic / 2^shift = n / d + n * e / (d * 2^shift):
    // the quotient is exact while n * e < 2^shift, which is checked for the largest sum.
    const unsigned shift = 32 + static_cast<unsigned>(std::bit_width(d)) - 1;
    const std::uint64_t power = std::uint64_t{1} << shift;
    const std::uint64_t magic = power / d + 1;
    const std::uint64_t excess = magic * d - power;
    if (maxSum * excess < power) {
        plan.kind = Plan::Kind::Magic;
        plan.magic = {static_cast<std::uint32_t>(magic), shift};
    }
    return plan;
}

// Calls f(sum type tag, weight type tag, divider) with the types the plan chose.
template <typename F>
decltype(auto) WithDivider(const Plan& plan, F&& f)
{
    switch (plan.kind) {
    case Plan::Kind::Magic:
        if (plan.narrowWeights)
            return f(std::uint32_t{}, std::uint16_t{}, plan.magic);
        return f(std::uint32_t{}, std::uint32_t{}, plan.magic);
    case Plan::Kind::Plain:
        if (plan.narrowWeights)
            return f(std::uint32_t{}, std::uint16_t{}, PlainDivide{plan.srcdpi});
        return f(std::uint32_t{}, std::uint32_t{}, PlainDivide{plan.srcdpi});
    case Plan::Kind::Wide:
        break;
    }
    return f(std::uint64_t{}, std::uint64_t{}, WideDivide{plan.srcdpi});
}

// ---------------------------------------------------------------------------------------------
// Within a line.

// f(c) for each sample c of a pixel, with c a constant: the per-sample sums then live in registers.
template <int Spp, typename F>
inline void EachSample(F&& f)
{
    [&]<int... C>(std::integer_sequence<int, C...>) {
        (f(std::integral_constant<int, C>{}), ...);
    }(std::make_integer_sequence<int, Spp>{});
}

// Output pixels from dst up to end, starting r units into the current source pixel (r of them
// not yet used).
template <int Spp, typename T, typename Acc, typename Div>
void ResamplePixelsStepwise(const T* src, T* dst, T* end, Acc r, Acc srcdpi, Acc tardpi, Div divide)
{
    for (; dst != end; dst += Spp) {
        if (r >= srcdpi) {
            // The output pixel lies inside the current source pixel.
            EachSample<Spp>([&](auto c) { dst[c] = src[c]; });
            if (r == srcdpi) {
                src += Spp;
                r = tardpi;
            } else {
                r -= srcdpi;
            }
            continue;
        }
        // The output pixel spans the rest of this source pixel, whole pixels, and maybe part of
        // one more. The whole ones share one weight: add them up, then weigh the sum once.
        Acc acc[Spp];
        EachSample<Spp>([&](auto c) { acc[c] = Acc{src[c]} * r; });
        src += Spp;
        Acc left = srcdpi - r;
        if (left >= tardpi) {
            Acc sum[Spp] = {};
            do {
                EachSample<Spp>([&](auto c) { sum[c] += src[c]; });
                src += Spp;
                left -= tardpi;
            } while (left >= tardpi);
            EachSample<Spp>([&](auto c) { acc[c] += sum[c] * tardpi; });
        }
        if (left > 0)
            EachSample<Spp>([&](auto c) { acc[c] += Acc{src[c]} * left; });
        EachSample<Spp>([&](auto c) { dst[c] = static_cast<T>(divide(acc[c])); });
        r = tardpi - left;
    }
}

// Reducing by a factor of 3 or more (whole = srcdpi / tardpi, rest = srcdpi % tardpi), an output
// pixel covers the rest of the current source pixel (r units), whole - 1 whole pixels, then either
// one more whole pixel and rest - r units of the next (r <= rest) or rest - r + tardpi units of
// one (r > rest). Taking these counts without a test per pixel keeps the branches predictable:
// three weighings per output sample, which covers at least three source samples. The partial
// pixel is read even with a weight of 0; that is safe for every output pixel but the last (the
// next output pixel starts there), so the last one goes stepwise.
template <int Spp, typename T, typename Acc, typename Div>
void ResamplePixels(const T* src, T* dst, T* end, Acc srcdpi, Acc tardpi, Div divide)
{
    Acc r = tardpi;
    const Acc whole = srcdpi / tardpi;
    if (whole >= 3 && end - dst > Spp) {
        const Acc rest = srcdpi % tardpi;
        const Acc inner = whole - 1;
        for (T* const last = end - Spp; dst != last; dst += Spp) {
            const Acc extra = r <= rest ? 1 : 0;  // whether the pixel after the whole ones is whole too
            const Acc weight = rest - r + (extra ? 0 : tardpi);
            const T* const partial = src + (inner + 1 + extra) * Spp;
            const Acc mask = Acc{0} - extra;
            Acc sum[Spp] = {};
            const T* s = src + Spp;
            for (Acc i = 0; i < inner; ++i, s += Spp)
                EachSample<Spp>([&](auto c) { sum[c] += s[c]; });
            EachSample<Spp>([&](auto c) {
                sum[c] += s[c] & mask;
                dst[c] = static_cast<T>(divide(Acc{src[c]} * r + sum[c] * tardpi + Acc{partial[c]} * weight));
            });
            src = partial;
            r = tardpi - weight;
        }
    }
    ResamplePixelsStepwise<Spp>(src, dst, end, r, srcdpi, tardpi, divide);
}

// Ratios below 3 (reductions by less than three, and every enlargement), where the processor has
// AVX2: 8-bit samples whose sums fit 16 bits through byte windows, 16-bit samples whose sums stay
// below 2^31 through word windows (InterpolateKernels.h). An output
// sample's taps and weights repeat every tardpi output pixels (srcdpi source pixels further on),
// so the windows, shuffles and weights of one repeat are a table made once per scan; the samples
// the windows leave at the line's end go stepwise.
constexpr int kMostTaps = 4;  // source pixels an output pixel covers at a ratio below 3

// Output pixel k's taps (k counted from a repeat's first): source pixels and their weights.
int TapsOf(uint64_t k, uint32_t srcdpi, uint32_t tardpi, uint32_t* at, uint32_t* weight, int most = kMostTaps)
{
    const uint64_t u0 = k * srcdpi;
    const uint64_t u1 = u0 + srcdpi;
    int n = 0;
    for (uint64_t i = u0 / tardpi; i * tardpi < u1 && n < most; ++i) {
        at[n] = static_cast<uint32_t>(i);
        weight[n] = static_cast<uint32_t>(std::min<uint64_t>(u1, (i + 1) * tardpi) - std::max<uint64_t>(u0, i * tardpi));
        ++n;
    }
    return n;
}

// The taps of one repeat of the ratio, output sample by output sample (kMostTaps slots each), as
// source samples of an interleaved line of `samples` samples a pixel; most is the largest count.
struct RepeatTaps {
    std::vector<uint32_t> at, weight;
    std::vector<int> taps;
    int most = 1;
};

RepeatTaps MakeRepeatTaps(uint64_t repeatOut, uint64_t samples, uint32_t srcdpi, uint32_t tardpi)
{
    RepeatTaps r;
    r.at.assign(static_cast<size_t>(repeatOut) * kMostTaps, 0);
    r.weight.assign(static_cast<size_t>(repeatOut) * kMostTaps, 0);
    r.taps.assign(static_cast<size_t>(repeatOut), 0);
    for (uint64_t j = 0; j < repeatOut; ++j) {
        uint32_t* a = &r.at[j * kMostTaps];
        r.taps[j] = TapsOf(j / samples, srcdpi, tardpi, a, &r.weight[j * kMostTaps]);
        for (int i = 0; i < r.taps[j]; ++i)
            a[i] = static_cast<uint32_t>(a[i] * samples + j % samples);  // source sample
        r.most = std::max(r.most, r.taps[j]);
    }
    return r;
}

// The lowest and highest source sample the output samples of lane block `block` read.
std::pair<uint64_t, uint64_t> LaneSpan(const RepeatTaps& r, uint64_t block, int lane)
{
    uint64_t low = UINT64_MAX, high = 0;
    for (uint64_t j = block * lane; j < (block + 1) * lane; ++j)
        for (int i = 0; i < r.taps[j]; ++i) {
            low = std::min<uint64_t>(low, r.at[j * kMostTaps + i]);
            high = std::max<uint64_t>(high, r.at[j * kMostTaps + i]);
        }
    return {low, high};
}

// The windows of a lane of `lane` output samples, or unusable ones when a lane's taps do not fit 16
// bytes or the table would be large.
interpolate_kernels::ByteWindows MakeByteWindows(uint32_t srcdpi, uint32_t tardpi, int spp, size_t pixels, int lane)
{
    interpolate_kernels::ByteWindows w;
    const uint64_t samples = uint64_t{static_cast<uint32_t>(spp)};
    const uint64_t ratioOut = uint64_t{tardpi} * samples;
    const uint64_t repeatOut = std::lcm(ratioOut, uint64_t{2} * static_cast<uint64_t>(lane));
    const uint64_t pairs = repeatOut / (2 * static_cast<uint64_t>(lane));
    if (repeatOut > uint64_t{pixels} * samples || pairs * kMostTaps * 48 > (1u << 20))
        return w;
    if (!interpolate_kernels::MakeDivide16(srcdpi, 255u * srcdpi, w.divide))
        return w;
    w.lane = lane;
    w.repeatOut = repeatOut;
    w.repeatSrc = repeatOut / ratioOut * srcdpi * samples;
    const RepeatTaps r = MakeRepeatTaps(repeatOut, samples, srcdpi, tardpi);
    const std::vector<uint32_t>& at = r.at;
    const std::vector<uint32_t>& weight = r.weight;
    const std::vector<int>& taps = r.taps;
    w.taps = r.most;
    w.base.assign(2 * pairs, 0);
    w.controls.assign(pairs * static_cast<size_t>(w.taps) * 32, 0x80);
    w.weights.assign(pairs * static_cast<size_t>(w.taps) * 16, 0);
    for (uint64_t block = 0; block < 2 * pairs; ++block) {
        const auto [low, high] = LaneSpan(r, block, lane);
        if (high - low >= 16)
            return {};
        const size_t pair = static_cast<size_t>(block / 2);
        const size_t half = static_cast<size_t>(block % 2);
        w.base[block] = static_cast<uint32_t>(low);
        for (uint64_t j = block * lane; j < (block + 1) * lane; ++j) {
            const size_t l = static_cast<size_t>(j - block * lane);
            for (int i = 0; i < taps[j]; ++i) {
                const size_t tap = pair * static_cast<size_t>(w.taps) + static_cast<size_t>(i);
                w.controls[tap * 32 + half * 16 + 2 * l] = static_cast<uint8_t>(at[j * kMostTaps + i] - low);
                w.weights[tap * 16 + half * 8 + l] = static_cast<uint16_t>(weight[j * kMostTaps + i]);
            }
        }
    }
    w.usable = true;
    return w;
}

// The same for 16-bit samples: lanes of up to four output samples in 32-bit sums.
interpolate_kernels::WordWindows MakeWordWindows(uint32_t srcdpi, uint32_t tardpi, int spp, size_t pixels, int lane)
{
    interpolate_kernels::WordWindows w;
    const uint64_t samples = uint64_t{static_cast<uint32_t>(spp)};
    const uint64_t ratioOut = uint64_t{tardpi} * samples;
    const uint64_t repeatOut = std::lcm(ratioOut, uint64_t{2} * static_cast<uint64_t>(lane));
    const uint64_t pairs = repeatOut / (2 * static_cast<uint64_t>(lane));
    if (repeatOut > uint64_t{pixels} * samples || pairs * kMostTaps * 64 > (1u << 20))
        return w;
    w.divide = {1.0f / static_cast<float>(srcdpi), srcdpi};
    w.lane = lane;
    w.repeatOut = repeatOut;
    w.repeatSrc = repeatOut / ratioOut * srcdpi * samples;
    const RepeatTaps r = MakeRepeatTaps(repeatOut, samples, srcdpi, tardpi);
    const std::vector<uint32_t>& at = r.at;
    const std::vector<uint32_t>& weight = r.weight;
    const std::vector<int>& taps = r.taps;
    w.taps = r.most;
    w.base.assign(2 * pairs, 0);
    w.controls.assign(pairs * static_cast<size_t>(w.taps) * 32, 0x80);
    w.weights.assign(pairs * static_cast<size_t>(w.taps) * 8, 0);
    for (uint64_t block = 0; block < 2 * pairs; ++block) {
        const auto [low, high] = LaneSpan(r, block, lane);
        if (high - low >= 8)
            return {};
        const size_t pair = static_cast<size_t>(block / 2);
        const size_t half = static_cast<size_t>(block % 2);
        w.base[block] = static_cast<uint32_t>(low);
        for (uint64_t j = block * lane; j < (block + 1) * lane; ++j) {
            const size_t l = static_cast<size_t>(j - block * lane);
            for (int i = 0; i < taps[j]; ++i) {
                const size_t tap = pair * static_cast<size_t>(w.taps) + static_cast<size_t>(i);
                const uint8_t byte = static_cast<uint8_t>(2 * (at[j * kMostTaps + i] - low));
                w.controls[tap * 32 + half * 16 + 4 * l] = byte;
                w.controls[tap * 32 + half * 16 + 4 * l + 1] = static_cast<uint8_t>(byte + 1);
                w.weights[tap * 8 + half * 4 + l] = weight[j * kMostTaps + i];
            }
        }
    }
    w.usable = true;
    return w;
}

const interpolate_kernels::WordWindows& WordWindowsFor(uint32_t srcdpi, uint32_t tardpi, int spp, size_t pixels)
{
    struct Cached {
        uint32_t srcdpi = 0, tardpi = 0;
        int spp = 0;
        size_t pixels = 0;
        interpolate_kernels::WordWindows windows;
    };
    thread_local Cached cached;
    if (cached.srcdpi == srcdpi && cached.tardpi == tardpi && cached.spp == spp && cached.pixels == pixels)
        return cached.windows;
    cached = {srcdpi, tardpi, spp, pixels, {}};
    // Sums below 2^31 for the division by the reciprocal.
    if (65535u * uint64_t{srcdpi} < (uint64_t{1} << 31) && srcdpi < 3 * uint64_t{tardpi})
        for (int lane = 4; lane >= 2 && !cached.windows.usable; --lane) {
            cached.windows = MakeWordWindows(srcdpi, tardpi, spp, pixels, lane);
            // Fewer outputs a lane than taps: the stepwise loop is as fast.
            if (cached.windows.taps > lane)
                cached.windows = {};
        }
    return cached.windows;
}

// The windows of this ratio, spp and line (kept for the calling thread: a scan asks for the same
// one line after line): the widest lane whose taps fit.
const interpolate_kernels::ByteWindows& WindowsFor(uint32_t srcdpi, uint32_t tardpi, int spp, size_t pixels)
{
    struct Cached {
        uint32_t srcdpi = 0, tardpi = 0;
        int spp = 0;
        size_t pixels = 0;
        interpolate_kernels::ByteWindows windows;
    };
    thread_local Cached cached;
    if (cached.srcdpi == srcdpi && cached.tardpi == tardpi && cached.spp == spp && cached.pixels == pixels)
        return cached.windows;
    cached = {srcdpi, tardpi, spp, pixels, {}};
    if (255u * srcdpi <= 0xFFFF && srcdpi < 3 * uint64_t{tardpi})
        for (int lane = 8; lane >= 2 && !cached.windows.usable; --lane)
            cached.windows = MakeByteWindows(srcdpi, tardpi, spp, pixels, lane);
    return cached.windows;
}

// Reductions by three and more of gray lines (one sample a pixel), where the processor has AVX2:
// each output sample from a window of eight source samples (InterpolateKernels.h), while an output
// pixel covers at most eight source pixels, the reduced srcdpi fits 15 bits and a repeat's table
// stays small; the samples the windows leave at the line's end go stepwise.
constexpr int kReduceTaps = 8;

interpolate_kernels::ReduceWindows MakeReduceWindows(uint32_t srcdpi, uint32_t tardpi)
{
    interpolate_kernels::ReduceWindows w;
    if (srcdpi > 0x7FFF || tardpi == 0 || uint64_t{tardpi} * kReduceTaps * 6 > (1u << 20))
        return w;
    w.repeatOut = tardpi;
    w.repeatSrc = srcdpi;
    w.base.assign(tardpi, 0);
    w.weights.assign(size_t{tardpi} * kReduceTaps, 0);
    for (uint32_t k = 0; k < tardpi; ++k) {
        uint32_t at[kReduceTaps + 1] = {}, weight[kReduceTaps + 1] = {};
        // One tap more than a window holds: a pixel that takes more refuses the windows.
        const int taps = TapsOf(k, srcdpi, tardpi, at, weight, kReduceTaps + 1);
        if (taps > kReduceTaps)
            return {};
        w.base[k] = at[0];
        for (int i = 0; i < taps; ++i)
            w.weights[size_t{k} * kReduceTaps + (at[i] - at[0])] = static_cast<uint16_t>(weight[i]);
    }
    w.divide = {1.0f / static_cast<float>(srcdpi), srcdpi};
    w.usable = true;
    return w;
}

const interpolate_kernels::ReduceWindows& ReduceWindowsFor(uint32_t srcdpi, uint32_t tardpi)
{
    struct Cached {
        uint32_t srcdpi = 0, tardpi = 0;
        interpolate_kernels::ReduceWindows windows;
    };
    thread_local Cached cached;
    if (cached.srcdpi == srcdpi && cached.tardpi == tardpi)
        return cached.windows;
    cached = {srcdpi, tardpi, MakeReduceWindows(srcdpi, tardpi)};
    return cached.windows;
}

// ---------------------------------------------------------------------------------------------
// Across lines.

// The line loops run over a whole number of vector widths first (16 samples: a 16-byte vector of
// 8-bit ones), which the compiler turns into vector code at the usual optimisation level, then
// over the rest one by one. src and dst are distinct lines (see InterpolateY). They stay out of
// line: one call per line costs nothing, and as a parameter the weight keeps its 16-bit type,
// which inlined into the caller's int arithmetic it loses, and with it the cheap 16-bit multiply.
constexpr int kVectorSamples = 16;

template <typename T, typename Acc, typename W>
[[gnu::noinline]] void StartLine(Acc* __restrict acc, const T* __restrict src, int count, W weight)
{
    const int whole = count & ~(kVectorSamples - 1);
    for (int i = 0; i < whole; ++i)
        acc[i] = Acc{src[i]} * weight;
    for (int i = whole; i < count; ++i)
        acc[i] = Acc{src[i]} * weight;
}

template <typename T, typename Acc, typename W>
[[gnu::noinline]] void AddLine(Acc* __restrict acc, const T* __restrict src, int count, W weight)
{
    const int whole = count & ~(kVectorSamples - 1);
    for (int i = 0; i < whole; ++i)
        acc[i] += Acc{src[i]} * weight;
    for (int i = whole; i < count; ++i)
        acc[i] += Acc{src[i]} * weight;
}

// The last source line's share goes straight into the quotient; the sums are not stored back.
template <typename T, typename Acc, typename W, typename Div>
[[gnu::noinline]] void FinishLine(T* __restrict dst, const Acc* __restrict acc, const T* __restrict src, int count, W weight,
                Div divide)
{
    const int whole = count & ~(kVectorSamples - 1);
    for (int i = 0; i < whole; ++i)
        dst[i] = static_cast<T>(divide(acc[i] + Acc{src[i]} * weight));
    for (int i = whole; i < count; ++i)
        dst[i] = static_cast<T>(divide(acc[i] + Acc{src[i]} * weight));
}

template <typename T>
struct LineState {
    // How the sums are kept: in 16 bits for 8-bit samples whose largest sum fits them (divided by
    // a magic number), in 32 bits while the largest sum stays below 2^31 (divided by the
    // reciprocal), otherwise as the plan says (32 or 64 bits, scalar).
    enum class SumKind { Narrow, Wide, Plan } sums = SumKind::Plan;
    // Per side, the accumulation line of the kind the sums take.
    std::unique_ptr<std::uint16_t[]> narrowTmp[2];
    std::unique_ptr<std::uint32_t[]> tmp[2];
    std::unique_ptr<std::uint64_t[]> wideTmp[2];
    interpolate_kernels::Divide16 divide16;
    interpolate_kernels::Divide32 divide32;
    Plan plan;             // the resolutions, reduced, and the divider
    int num = 0;           // samples per line
    int iS[2] = {};        // per side, units still missing from the output line being accumulated
    int iT[2] = {};        // per side, units of the current source line not yet used; 0 while accumulating
    int iSide = 0;         // the side served by the next call
    bool fDuplex = false;  // two interleaved sides
    bool ready = false;    // set up for a scan

    void Release()
    {
        for (int side = 0; side < 2; ++side) {
            narrowTmp[side].reset();
            tmp[side].reset();
            wideTmp[side].reset();
        }
        ready = false;
    }

    template <typename Acc>
    Acc* Sums(int side)
    {
        if constexpr (sizeof(Acc) == sizeof(std::uint64_t))
            return wideTmp[side].get();
        else
            return tmp[side].get();
    }
};

template <typename T>
LineState<T>& State()
{
    static LineState<T> state;
    return state;
}

// Whether two lines of count samples share memory. Such a call is refused: the source line may be
// needed again after an output line was written, and the line loops assume distinct lines.
template <typename T>
bool Overlap(const T* a, const T* b, int count)
{
    const auto first = reinterpret_cast<std::uintptr_t>(a);
    const auto second = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t length = static_cast<std::uintptr_t>(count) * sizeof(T);
    return first < second + length && second < first + length;
}

template <typename T>
int SetUp(LineState<T>& st, int srcdpi, int tardpi, int bytes, bool duplex)
{
    st.fDuplex = duplex;
    st.iSide = 0;
    st.Release();
    if (bytes <= 0)
        return 0;
    const int num = bytes / static_cast<int>(sizeof(T));
    if (srcdpi <= 0 || tardpi <= 0 || num <= 0)
        return kInterpolateRefused;
    st.plan = MakePlan(srcdpi, tardpi, std::numeric_limits<T>::max());
    st.num = num;
    const uint64_t largest = uint64_t{std::numeric_limits<T>::max()} * st.plan.srcdpi;
    using Sums = typename LineState<T>::SumKind;
    if (sizeof(T) == 1 && largest <= 0xFFFF &&
        interpolate_kernels::MakeDivide16(st.plan.srcdpi, static_cast<uint32_t>(largest), st.divide16))
        st.sums = Sums::Narrow;
    else if (largest < (uint64_t{1} << 31))
        st.sums = Sums::Wide;
    else
        st.sums = Sums::Plan;
    st.divide32 = {1.0f / static_cast<float>(st.plan.srcdpi), st.plan.srcdpi};
    const int sides = duplex ? 2 : 1;
    for (int side = 0; side < sides; ++side) {
        if (st.sums == Sums::Narrow)
            st.narrowTmp[side].reset(new (std::nothrow) std::uint16_t[num]);
        else if (st.sums == Sums::Wide || st.plan.kind != Plan::Kind::Wide)
            st.tmp[side].reset(new (std::nothrow) std::uint32_t[num]);
        else
            st.wideTmp[side].reset(new (std::nothrow) std::uint64_t[num]);
        if (!st.narrowTmp[side] && !st.tmp[side] && !st.wideTmp[side]) {
            st.Release();
            return kInterpolateRefused;
        }
        st.iS[side] = 0;
        st.iT[side] = static_cast<int>(st.plan.tardpi);
    }
    st.ready = true;
    return 0;
}

// One source line on a side, the sums started, added to or finished by ops (Start, Add, Finish
// with the weight of this line).
template <typename T, typename Ops>
int TakeLine(LineState<T>& st, int side, const T* src, T* dst, const Ops& ops)
{
    const int srcdpi = static_cast<int>(st.plan.srcdpi);
    const int tardpi = static_cast<int>(st.plan.tardpi);
    int& iS = st.iS[side];
    int& iT = st.iT[side];
    if (iT > 0) {
        if (iT < srcdpi) {
            // This source line starts a new output line.
            ops.Start(src, iT);
            iS = srcdpi - iT;
            iT = 0;
            return kInterpolateNextLine;
        }
        // An output line lies wholly inside this source line.
        std::memcpy(dst, src, static_cast<std::size_t>(st.num) * sizeof(T));
        iT -= srcdpi;
        if (iT != 0)
            return kInterpolateLineReady;
        iT = tardpi;
        return kInterpolateNextLine | kInterpolateLineReady;
    }
    if (iS < tardpi) {
        // This source line completes the output line and has units left.
        ops.Finish(dst, src, iS);
        iT = tardpi - iS;
        iS = 0;
        return kInterpolateLineReady;
    }
    iS -= tardpi;
    if (iS != 0) {
        ops.Add(src, tardpi);
        return kInterpolateNextLine;
    }
    ops.Finish(dst, src, tardpi);
    iT = tardpi;
    return kInterpolateNextLine | kInterpolateLineReady;
}

// The sums of one side in 16 or 32 bits, through the vector kernels.
template <typename T, typename A>
struct KernelOps {
    A* acc;
    std::size_t n;
    const LineState<T>* st;

    void Start(const T* src, int w) const
    {
        if constexpr (sizeof(A) == 2)
            interpolate_kernels::Start16(acc, src, n, static_cast<std::uint16_t>(w));
        else
            interpolate_kernels::Start32(acc, src, n, static_cast<std::uint32_t>(w));
    }
    void Add(const T* src, int w) const
    {
        if constexpr (sizeof(A) == 2)
            interpolate_kernels::Add16(acc, src, n, static_cast<std::uint16_t>(w));
        else
            interpolate_kernels::Add32(acc, src, n, static_cast<std::uint32_t>(w));
    }
    void Finish(T* dst, const T* src, int w) const
    {
        if constexpr (sizeof(A) == 2)
            interpolate_kernels::Finish16(dst, acc, src, n, static_cast<std::uint16_t>(w), st->divide16);
        else
            interpolate_kernels::Finish32(dst, acc, src, n, static_cast<std::uint32_t>(w), st->divide32);
    }
};

// The sums as the plan keeps them, scalar: sums whose largest passes 2^31.
template <typename T, typename Acc, typename W, typename Div>
struct PlanOps {
    Acc* acc;
    int n;
    Div divide;

    void Start(const T* src, int w) const { StartLine(acc, src, n, static_cast<W>(w)); }
    void Add(const T* src, int w) const { AddLine(acc, src, n, static_cast<W>(w)); }
    void Finish(T* dst, const T* src, int w) const { FinishLine(dst, acc, src, n, static_cast<W>(w), divide); }
};

}  // namespace

template <InterpolateSample T>
int InterpolateY(const T* src, T* dst, int srcdpi, int tardpi, int bytes, bool duplex)
{
    LineState<T>& st = State<T>();
    if (!src)
        return SetUp(st, srcdpi, tardpi, bytes, duplex);
    if (!st.ready)
        return kInterpolateRefused;
    const int side = st.iSide;
    if (st.fDuplex)
        st.iSide = 1 - side;
    if (!dst || Overlap(src, dst, st.num))
        return kInterpolateRefused;
    using Sums = typename LineState<T>::SumKind;
    const std::size_t n = static_cast<std::size_t>(st.num);
    if (st.sums == Sums::Narrow) {
        if constexpr (sizeof(T) == 1)
            return TakeLine(st, side, src, dst, KernelOps<T, std::uint16_t>{st.narrowTmp[side].get(), n, &st});
    }
    if (st.sums == Sums::Wide)
        return TakeLine(st, side, src, dst, KernelOps<T, std::uint32_t>{st.tmp[side].get(), n, &st});
    return WithDivider(st.plan, [&](auto sum, auto weight, auto divide) {
        using Acc = decltype(sum);
        return TakeLine(st, side, src, dst,
                        PlanOps<T, Acc, decltype(weight), decltype(divide)>{st.template Sums<Acc>(side), st.num, divide});
    });
}

template <InterpolateSample T>
bool InterpolateX(const T* src, T* dst, int srcdpi, int tardpi, int spp, int dstBytes)
{
    if (!src || !dst || srcdpi <= 0 || tardpi <= 0 || spp < 1 || spp > 3 || dstBytes < 0)
        return false;
    const int pixels = dstBytes / static_cast<int>(sizeof(T)) / spp;
    T* const end = dst + static_cast<std::ptrdiff_t>(pixels) * spp;
    const Plan plan = MakePlan(srcdpi, tardpi, std::numeric_limits<T>::max());
    if (pixels == 0)
        return true;
    size_t from = 0;
    // The source pixels the line covers, as the stepwise reading takes them.
    const uint64_t covered = (uint64_t{static_cast<uint32_t>(pixels)} * plan.srcdpi + plan.tardpi - 1) / plan.tardpi;
    const size_t outSamples = static_cast<size_t>(pixels) * static_cast<size_t>(spp);
    const size_t srcSamples = static_cast<size_t>(covered) * static_cast<size_t>(spp);
    if (plan.srcdpi >= 3 * uint64_t{plan.tardpi}) {
        if (spp == 1) {
            const interpolate_kernels::ReduceWindows& windows = ReduceWindowsFor(plan.srcdpi, plan.tardpi);
            if constexpr (sizeof(T) == 1)
                from = interpolate_kernels::ReduceBytes(dst, src, windows, outSamples, srcSamples);
            else
                from = interpolate_kernels::ReduceWords(dst, src, windows, outSamples, srcSamples);
        }
        if (from == 0) {
            // Reductions by three and more: whole pixels between the partial ones, summed first.
            WithDivider(plan, [&](auto sum, auto, auto divide) {
                using Acc = decltype(sum);
                const Acc s = plan.srcdpi;
                const Acc t = plan.tardpi;
                switch (spp) {
                case 1:
                    ResamplePixels<1>(src, dst, end, s, t, divide);
                    break;
                case 2:
                    ResamplePixels<2>(src, dst, end, s, t, divide);
                    break;
                default:
                    ResamplePixels<3>(src, dst, end, s, t, divide);
                    break;
                }
            });
            return true;
        }
    } else if constexpr (sizeof(T) == 1) {
        const interpolate_kernels::ByteWindows& windows =
            WindowsFor(plan.srcdpi, plan.tardpi, spp, static_cast<size_t>(pixels));
        from = interpolate_kernels::ResampleBytes(dst, src, windows, outSamples, srcSamples) / static_cast<size_t>(spp);
    } else {
        const interpolate_kernels::WordWindows& windows =
            WordWindowsFor(plan.srcdpi, plan.tardpi, spp, static_cast<size_t>(pixels));
        from = interpolate_kernels::ResampleWords(dst, src, windows, outSamples, srcSamples) / static_cast<size_t>(spp);
    }
    // From output pixel `from` on, stepwise: it starts in source pixel u0 / tardpi with the units
    // of it that lie at or after the output pixel's start.
    const uint64_t u0 = uint64_t{from} * plan.srcdpi;
    const uint64_t first = u0 / plan.tardpi;
    WithDivider(plan, [&](auto sum, auto, auto divide) {
        using Acc = decltype(sum);
        const Acc s = plan.srcdpi;
        const Acc t = plan.tardpi;
        const Acc r = static_cast<Acc>((first + 1) * plan.tardpi - u0);
        const T* at = src + first * static_cast<uint64_t>(spp);
        T* out = dst + from * static_cast<size_t>(spp);
        switch (spp) {
        case 1:
            ResamplePixelsStepwise<1>(at, out, end, r, s, t, divide);
            break;
        case 2:
            ResamplePixelsStepwise<2>(at, out, end, r, s, t, divide);
            break;
        default:
            ResamplePixelsStepwise<3>(at, out, end, r, s, t, divide);
            break;
        }
    });
    return true;
}

template int InterpolateY<unsigned char>(const unsigned char*, unsigned char*, int, int, int, bool);
template int InterpolateY<unsigned short>(const unsigned short*, unsigned short*, int, int, int, bool);
template bool InterpolateX<unsigned char>(const unsigned char*, unsigned char*, int, int, int, int);
template bool InterpolateX<unsigned short>(const unsigned short*, unsigned short*, int, int, int, int);
