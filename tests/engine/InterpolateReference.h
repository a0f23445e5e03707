// Resolution resampling as it was before its tables and vector kernels: the reference the
// randomised comparison holds InterpolateX and InterpolateY to, sample for sample and answer for
// answer. Kept as it stood, in a namespace of its own (with its own process-wide line state).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <type_traits>
#include <utility>

#include "engine/Interpolate.h"

namespace reference {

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
    // Per side, the accumulation line: 32-bit sums, or 64-bit ones when the plan says Wide.
    std::unique_ptr<std::uint32_t[]> tmp[2];
    std::unique_ptr<std::uint64_t[]> wideTmp[2];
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
    const int sides = duplex ? 2 : 1;
    for (int side = 0; side < sides; ++side) {
        if (st.plan.kind == Plan::Kind::Wide)
            st.wideTmp[side].reset(new (std::nothrow) std::uint64_t[num]);
        else
            st.tmp[side].reset(new (std::nothrow) std::uint32_t[num]);
        if (!st.tmp[side] && !st.wideTmp[side]) {
            st.Release();
            return kInterpolateRefused;
        }
        st.iS[side] = 0;
        st.iT[side] = static_cast<int>(st.plan.tardpi);
    }
    st.ready = true;
    return 0;
}

template <typename T, typename Acc, typename W, typename Div>
int TakeLine(LineState<T>& st, int side, const T* src, T* dst, Div divide)
{
    const int srcdpi = static_cast<int>(st.plan.srcdpi);
    const int tardpi = static_cast<int>(st.plan.tardpi);
    int& iS = st.iS[side];
    int& iT = st.iT[side];
    Acc* acc = st.template Sums<Acc>(side);
    if (iT > 0) {
        if (iT < srcdpi) {
            // This source line starts a new output line.
            StartLine(acc, src, st.num, static_cast<W>(iT));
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
        FinishLine(dst, acc, src, st.num, static_cast<W>(iS), divide);
        iT = tardpi - iS;
        iS = 0;
        return kInterpolateLineReady;
    }
    iS -= tardpi;
    if (iS != 0) {
        AddLine(acc, src, st.num, static_cast<W>(tardpi));
        return kInterpolateNextLine;
    }
    FinishLine(dst, acc, src, st.num, static_cast<W>(tardpi), divide);
    iT = tardpi;
    return kInterpolateNextLine | kInterpolateLineReady;
}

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
    return WithDivider(st.plan, [&](auto sum, auto weight, auto divide) {
        return TakeLine<T, decltype(sum), decltype(weight)>(st, side, src, dst, divide);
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

}  // namespace reference
