#include "Interpolate.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>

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
    std::uint64_t magic;
    unsigned shift;
    std::uint32_t operator()(std::uint32_t n) const { return static_cast<std::uint32_t>((n * magic) >> shift); }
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
};

Plan MakePlan(int srcdpi, int tardpi, std::uint32_t maxSample)
{
    Plan plan;
    const int g = std::gcd(srcdpi, tardpi);
    plan.srcdpi = static_cast<std::uint32_t>(srcdpi / g);
    plan.tardpi = static_cast<std::uint32_t>(tardpi / g);
    const std::uint32_t d = plan.srcdpi;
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
        plan.magic = {magic, shift};
    }
    return plan;
}

// Calls f(accumulator-type tag, divider) with the types the plan chose.
template <typename F>
decltype(auto) WithDivider(const Plan& plan, F&& f)
{
    switch (plan.kind) {
    case Plan::Kind::Magic:
        return f(std::uint32_t{}, plan.magic);
    case Plan::Kind::Plain:
        return f(std::uint32_t{}, PlainDivide{plan.srcdpi});
    case Plan::Kind::Wide:
        break;
    }
    return f(std::uint64_t{}, WideDivide{plan.srcdpi});
}

// ---------------------------------------------------------------------------------------------
// Within a line.

template <int Spp, typename T, typename Acc, typename Div>
void ResamplePixels(const T* src, T* dst, T* end, Acc srcdpi, Acc tardpi, Div divide)
{
    Acc r = tardpi;  // units of the current source pixel not yet used
    for (; dst != end; dst += Spp) {
        if (r >= srcdpi) {
            // The output pixel lies inside the current source pixel.
            for (int c = 0; c < Spp; ++c)
                dst[c] = src[c];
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
        for (int c = 0; c < Spp; ++c)
            acc[c] = Acc{src[c]} * r;
        src += Spp;
        Acc left = srcdpi - r;
        if (left >= tardpi) {
            Acc sum[Spp] = {};
            do {
                for (int c = 0; c < Spp; ++c)
                    sum[c] += src[c];
                src += Spp;
                left -= tardpi;
            } while (left >= tardpi);
            for (int c = 0; c < Spp; ++c)
                acc[c] += sum[c] * tardpi;
        }
        if (left > 0) {
            for (int c = 0; c < Spp; ++c)
                acc[c] += Acc{src[c]} * left;
        }
        for (int c = 0; c < Spp; ++c)
            dst[c] = static_cast<T>(divide(acc[c]));
        r = tardpi - left;
    }
}

// ---------------------------------------------------------------------------------------------
// Across lines.

template <typename T, typename Acc>
void StartLine(Acc* acc, const T* src, int count, Acc weight)
{
    for (int i = 0; i < count; ++i)
        acc[i] = Acc{src[i]} * weight;
}

template <typename T, typename Acc>
void AddLine(Acc* acc, const T* src, int count, Acc weight)
{
    for (int i = 0; i < count; ++i)
        acc[i] += Acc{src[i]} * weight;
}

// The last source line's share goes straight into the quotient; the sums are not stored back.
template <typename T, typename Acc, typename Div>
void FinishLine(T* dst, const Acc* acc, const T* src, int count, Acc weight, Div divide)
{
    for (int i = 0; i < count; ++i)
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

template <typename T, typename Acc, typename Div>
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
            StartLine(acc, src, st.num, static_cast<Acc>(iT));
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
        FinishLine(dst, acc, src, st.num, static_cast<Acc>(iS), divide);
        iT = tardpi - iS;
        iS = 0;
        return kInterpolateLineReady;
    }
    iS -= tardpi;
    if (iS != 0) {
        AddLine(acc, src, st.num, static_cast<Acc>(tardpi));
        return kInterpolateNextLine;
    }
    FinishLine(dst, acc, src, st.num, static_cast<Acc>(tardpi), divide);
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
    if (!dst)
        return kInterpolateRefused;
    return WithDivider(st.plan, [&](auto tag, auto divide) {
        return TakeLine<T, decltype(tag)>(st, side, src, dst, divide);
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
    WithDivider(plan, [&](auto tag, auto divide) {
        using Acc = decltype(tag);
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

template int InterpolateY<unsigned char>(const unsigned char*, unsigned char*, int, int, int, bool);
template int InterpolateY<unsigned short>(const unsigned short*, unsigned short*, int, int, int, bool);
template bool InterpolateX<unsigned char>(const unsigned char*, unsigned char*, int, int, int, int);
template bool InterpolateX<unsigned short>(const unsigned short*, unsigned short*, int, int, int, int);
