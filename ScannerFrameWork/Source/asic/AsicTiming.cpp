// CAsic: the controller object's state, sensor timing and geometry, and the arithmetic behind them.
#include "asic/Asic.h"
#include "asic/AsicTiming.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace asic_timing {

namespace {

// The register fields these come from are two bits wide; anything else is kept in that range so
// that a shift never goes astray.
int HardwareDpiShift(int dpihw) { return std::clamp(dpihw, 0, 3); }

// Negative input becomes 0 here, so a reversed span or a negative size gives an empty result
// instead of a negative count.
int ClampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, 0, INT_MAX)); }

int64_t Percent(int64_t value, int pct) { return std::max<int64_t>(value, 0) * std::max(pct, 0) / 100; }

// Raises the timing unit from tg up to maxUnit while the period m exceeds 16 bits, halving m and
// (withExposures) the exposures e; what still exceeds 16 bits is clamped and the fit fails.
// Without exposures the old ones are kept.
TimingFit Reduce(const LineTiming& now, int tg, int64_t m, std::array<int64_t, 3> e, bool withExposures,
                 int maxUnit)
{
    // Each pass trades resolution for range: from tg 0 a period of 200000 becomes 100000, then
    // 50000 at tg 2, provided maxUnit is at least 2. The exposures are halved in step so that they
    // keep their proportion to the period.
    while (tg < maxUnit && m > kMaxPeriod) {
        ++tg;
        m /= 2;
        for (int64_t& v : e)
            v /= 2;
    }
    TimingFit fit;
    // Decided before the clamp below, which would hide an overflow. The caller still gets a
    // usable, clamped timing along with the failure.
    fit.fits = m <= kMaxPeriod;
    fit.timing.tgtime = tg;
    auto period = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, kMaxPeriod)); };
    fit.timing.lperiod = period(m);
    for (int c = 0; c < 3; ++c)
        fit.timing.exp[c] = withExposures ? period(e[c]) : now.exp[c];
    return fit;
}

}  // namespace

int AsicDpi(int dpihw) { return 600 << HardwareDpiShift(dpihw); }

int SensorDpi(int hwDpi, int dpihw) { return hwDpi > 0 ? hwDpi : AsicDpi(dpihw); }

// Pixel positions count at the controller's resolution and are scaled to dpiset: a span of 5100 at
// dpihw 1 (1200 dpi) and dpiset 300 gives 1275 pixels.
int LinePixels(int strpixel, int endpixel, int dpiset, int dpihw)
{
    const int64_t span = static_cast<int64_t>(endpixel) - strpixel;
    return ClampToInt(span * dpiset / AsicDpi(dpihw));
}

// Line art takes precedence over 16 bits, and colour triples whichever depth was chosen, so colour
// line art is 3 bits a pixel.
int PixelBits(bool lineart, bool bits16, bool color)
{
    const int bits = lineart ? 1 : bits16 ? 16 : 8;
    return color ? 3 * bits : bits;
}

int LineBytes(int pixels, int bits)
{
    // Rounds up to whole bytes: 10 pixels of 1 bit take 2 bytes.
    return ClampToInt((static_cast<int64_t>(std::max(pixels, 0)) * std::max(bits, 0) + 7) / 8);
}

int PixelClock(Range range, int fastmod, int basesel, int scanmod)
{
    // This range derives the clock count from fastmod and basesel and ignores scanmod; the others
    // do the reverse. With fastmod 0, basesel 3 gives 24 / 4 = 6; otherwise it gives 3 * 3 + 9 =
    // 18.
    if (range == Range::GL646)
        return fastmod != 0 ? 3 * basesel + 9 : 24 / (std::max(basesel, 0) + 1);
    switch (scanmod) {
    case 0:
    case 1: return 12;
    case 4: return 6;
    case 5: return 15;
    case 6: return 18;
    case 7: return 16;
    default: return 0;
    }
}

int PixelTime(int pixelClock, int sysClockMHz)
{
    if (sysClockMHz <= 0)
        return 0;
    // Clocks times 1000 over MHz is nanoseconds: 12 clocks at 48 MHz take 250.
    return ClampToInt(static_cast<int64_t>(pixelClock) * 1000 / sysClockMHz);
}

int MinTG(int dpihw, int tgtime, int sensorSpeed)
{
    if (sensorSpeed <= 0)
        return 0;
    // The result is in units of tgtime, each step of which halves it: dpihw 1, speed 2 and tgtime
    // 1 give 11008 / 2 = 5504, then 2752.
    return ((5504 << HardwareDpiShift(dpihw)) / sensorSpeed) >> std::clamp(tgtime, 0, 30);
}

int ExposureDummy(int minTG) { return std::max(minTG / 256, 1); }

int UsbRate(bool hispeed, bool box, const int* transferRate)
{
    static constexpr int kDefaults[] = {900, 6000, 1200};
    // The box matters only at high speed; without high speed entry 0 applies either way. A
    // supplied table therefore needs three entries, and one that is not positive falls back to the
    // default.
    const int index = !hispeed ? 0 : box ? 2 : 1;
    if (transferRate && transferRate[index] > 0)
        return transferRate[index];
    return kDefaults[index];
}

TimingFit FitContactSensor(const LineTiming& now, const int pct[3], int maxUnit)
{
    std::array<int64_t, 3> e{};
    for (int c = 0; c < 3; ++c)
        e[c] = Percent(now.exp[c], pct[c]);
    // The period must hold the longest scaled exposure plus 100, and it is lengthened when needed
    // but not shortened. Exposures of 4800, 5000 and 3000 need 5100, so a period of 5000 grows to
    // 5100 while one of 6000 stays.
    int64_t m = *std::max_element(e.begin(), e.end()) + 100;
    if (m <= now.lperiod)
        m = now.lperiod;
    return Reduce(now, now.tgtime, m, e, true, maxUnit);
}

TimingFit FitLinePeriod(const LineTiming& now, const int pct[3], int maxUnit)
{
    // One period serves the three channels, so the smallest percentage decides: 90, 100 and 110
    // turn a period of 10000 into 9000.
    const int smallest = std::min({kMaxPeriod, pct[0], pct[1], pct[2]});
    return Reduce(now, now.tgtime, Percent(now.lperiod, smallest), {}, false, maxUnit);
}

TimingFit FitChannelExposures(const LineTiming& now, const int pct[3], int minTG, int maxUnit)
{
    // The percentages scale what is left of the period after each exposure value, not the value
    // itself. With period 10000, exposures 4000, 5000, 6000, percentages 100, 100, 50 and minTG
    // 2752, the remainders are 6000, 5000, 2000. The period becomes 8752 and the exposures 2752,
    // 3752, 6752, so the channel with the longest remainder ends exactly at minTG.
    std::array<int64_t, 3> e{};
    for (int c = 0; c < 3; ++c)
        e[c] = Percent(static_cast<int64_t>(now.lperiod) - now.exp[c], pct[c]);
    const int64_t m = *std::max_element(e.begin(), e.end()) + std::max(minTG, 0);
    for (int64_t& v : e)
        v = m - v;
    return Reduce(now, now.tgtime, m, e, true, maxUnit);
}

int MaxWords(const WordLimitInput& in)
{
    // A conversion from colour to gray is sized as 24-bit data even when in.bits is lower, which
    // also selects the wide figures below.
    const int bits = in.colorToGray && in.bits <= 24 ? 24 : in.bits;

    int64_t e = 2;
    if (in.fullpage != 0) {
        // The line count plus one thirty-second: 3200 lines count as 3300, or 1650 when halved.
        e = static_cast<int64_t>(std::max(in.lines, 0)) * 33 / 32;
        if (in.colorToGray || in.slaveDuplex)
            e /= 2;
    }

    int64_t l = bits < 24 ? 2 : 6;
    int64_t h = 0;
    int64_t g = 1;
    switch (in.range) {
    case Range::GL846:
        h = in.scanmod == 2 ? 0 : (static_cast<int64_t>(in.bankSize) * 1024 / 256 - 1) * 4;
        g = 4;
        break;
    case Range::GL843: {
        struct Words {
            int narrow;  // below 24 bits
            int wide;
        };
        static constexpr Words kByDramsel[] = {{8000, 2700},   {8000, 2700},   {33000, 10900},
                                               {66000, 21800}, {131000, 43600}, {262000, 87300}};
        // An unknown dramsel uses the first row, which ties for the smallest figures in the table.
        const bool known = in.dramsel >= 0 && in.dramsel < static_cast<int>(std::size(kByDramsel));
        const Words words = kByDramsel[known ? in.dramsel : 0];
        h = bits < 24 ? words.narrow : words.wide;
        g = 2;
        break;
    }
    case Range::GL841:
    case Range::GL646:
        h = 2000;
        g = 1;
        l = 1;
        break;
    }

    int64_t b = std::max(in.lineBytes, 0);
    if (in.xDpi > 2400)
        b *= 2;
    // The result is a fixed part plus e lines' worth of data, in groups of g. For GL843 with
    // dramsel 2, 24 bits, 15300 line bytes and no full page: (10900 + 2 * (7650 / 6)) / 2 = 6725.
    const int64_t words = (h + e * ((b / 2) / l)) / g;
    return static_cast<int>(std::clamp<int64_t>(words, 0, kMaxWords));
}

}  // namespace asic_timing

using namespace asic_timing;

// ---- Value operations ---------------------------------------------------------------------------

bool CAsic::IsCis() { return _CISSET(false) == 1; }

int CAsic::SensorDpi() { return asic_timing::SensorDpi(HwDpi(), _DPIHW(false)); }

int CAsic::AsicDpi() { return asic_timing::AsicDpi(_DPIHW(false)); }

int CAsic::MaxLineCount() { return RangeOf(Bcd()) == Range::GL646 ? 0x3FFFF : 0xFFFFF; }

bool CAsic::IsLineRate()
{
    switch (RangeOf(Bcd())) {
    case Range::GL646: return IsCis() || _FASTMOD(false) == 1;
    case Range::GL841: return IsCis() || _SCANMOD(false) == 4;
    default: return false;
    }
}

// The complement of IsLineRate, except on GL646, where a FASTMOD other than 0 or 1 without a
// contact sensor satisfies neither.
bool CAsic::IsPixelRate()
{
    switch (RangeOf(Bcd())) {
    case Range::GL646: return !IsCis() && _FASTMOD(false) == 0;
    case Range::GL841: return !IsCis() && _SCANMOD(false) != 4;
    default: return true;
    }
}

bool CAsic::IsColor() { return _FILTER(false) == 0; }

bool CAsic::IsBW() { return _LINEART(false) == 1; }

bool CAsic::Is16Bits() { return _BITSET(false) == 1; }

// Line art is excluded even when a filter is set, so a single-channel 1-bit scan counts as IsBW
// alone.
bool CAsic::IsGray() { return !IsColor() && !IsBW(); }

int CAsic::LinePixels()
{
    return asic_timing::LinePixels(_STRPIXEL(false), _ENDPIXEL(false), _DPISET(false), _DPIHW(false));
}

int CAsic::PixelBits() { return asic_timing::PixelBits(IsBW(), Is16Bits(), IsColor()); }

int CAsic::LineBytes() { return asic_timing::LineBytes(LinePixels(), PixelBits()); }

int CAsic::MaxStep() { return RangeOf(Bcd()) == Range::GL646 ? 256 : 512; }

int CAsic::PixelClock()
{
    const Range range = RangeOf(Bcd());
    if (range == Range::GL646)
        return asic_timing::PixelClock(range, _FASTMOD(false), _BASESEL(false), 0);
    return asic_timing::PixelClock(range, 0, 0, _SCANMOD(false));
}

int CAsic::PixelTime() { return asic_timing::PixelTime(PixelClock(), SysClock()); }

// Depends on the current TGTIME, so the answer changes once a new timing unit is set.
int CAsic::MinTG() { return asic_timing::MinTG(_DPIHW(false), _TGTIME(false), SensorSpeed()); }

int CAsic::UsbRate() { return asic_timing::UsbRate(Hispeed(), m_bBox, TransferRate()); }

asic_timing::LineTiming CAsic::ImageTiming()
{
    return {_TGTIME(false), _LPERIOD(false), {_EXPR(false), _EXPG(false), _EXPB(false)}};
}

void CAsic::SetImageTiming(const asic_timing::LineTiming& t)
{
    _TGTIME(t.tgtime, false);
    _LPERIOD(t.lperiod, false);
    _EXPR(t.exp[0], false);
    _EXPG(t.exp[1], false);
    _EXPB(t.exp[2], false);
}

// ---- Setting operations -------------------------------------------------------------------------

bool CAsic::AdjustTG(const int* pct, bool write)
{
    if (!pct)
        return false;
    const LineTiming now = ImageTiming();
    const int maxUnit = MaxTimingUnit(RangeOf(Bcd()));
    const int mode = _TGMODE(false);
    const bool cis = IsCis();

    TimingFit fit;
    bool exposures = true;
    if (cis) {
        fit = FitContactSensor(now, pct, maxUnit);
    } else if (mode == 0) {
        fit = FitLinePeriod(now, pct, maxUnit);
        exposures = false;
    } else {
        // The line period is fitted to the sensor's speed; without one there is nothing to fit.
        if (SensorSpeed() <= 0)
            return false;
        // MinTG is taken at the old TGTIME, the same unit as the timing in now; Reduce then scales
        // both together.
        fit = FitChannelExposures(now, pct, MinTG(), maxUnit);
    }

    const LineTiming& t = fit.timing;
    bool ok = _TGTIME(t.tgtime, write) && _LPERIOD(t.lperiod, write);
    if (ok && exposures)
        ok = _EXPR(t.exp[0], write) && _EXPG(t.exp[1], write) && _EXPB(t.exp[2], write);
    if (!ok)
        return false;
    // Comes after the TGTIME write so that MinTG is expressed in the new unit.
    if (!cis && mode == 2)
        _EXPDMY(ExposureDummy(MinTG()), write);  // the fit does not depend on this one
    // False here means the period was clamped; the fields have been set to the clamped timing by
    // then.
    return fit.fits;
}

bool CAsic::SetMAXWD(bool write)
{
    WordLimitInput in;
    in.range = RangeOf(Bcd());
    in.bits = m_imgScan.nBits;
    in.lines = m_imgScan.nLines;
    in.xDpi = m_imgScan.nXDpi;
    in.colorToGray = m_bColorToGray;
    in.slaveDuplex = Slave() != 0 && m_nSide == 6;
    in.fullpage = _FULLPAGE(false);
    in.scanmod = _SCANMOD(false);
    in.bankSize = m_wBankSize;
    in.dramsel = _DRAMSEL(false);
    // Computed from the pixel range, DPISET, DPIHW, depth and filter fields, so those must be set
    // before this call, whereas bits, lines and xDpi come from m_imgScan.
    in.lineBytes = LineBytes();
    return _MAXWD(MaxWords(in), write);
}

bool CAsic::SetBUFSEL(bool write) { return _BUFSEL(5, write); }
