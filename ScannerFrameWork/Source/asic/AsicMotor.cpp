// CAsic: the arithmetic of the motor tables and the operations over it.
#include "asic/Asic.h"
#include "asic/AsicMotor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace asic_motor {

namespace {

// Narrows a 64-bit result to int by saturating, since a plain cast of a large value would wrap and
// could flip its sign.
int ClampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

// The step-type shifts come from fields of 2 or 3 bits; anything else stays in range.
int64_t Shifted(int motorDpi, int shift) { return static_cast<int64_t>(motorDpi) << std::clamp(shift, 0, 16); }

}  // namespace

// Fills the table from the top down because t[0] is derived from t[1]. Index 0 stays out of the
// logarithm, which has no finite value there. With n 256, top 2550, exponent 100 and start 50,
// t[255] is 2550, t[1] is 10 and t[0] is 5.
bool GammaCurve(int start, int top, int exponent, uint16_t* t, int n)
{
    if (exponent <= 0 || n < 2 || !t)
        return false;
    const double last = n - 1;
    for (int i = n - 1; i >= 1; --i) {
        const double speed = top * std::exp(std::log(i / last) * 100.0 / exponent);
        // The limit is applied while the speed is still a double, as converting a double too large
        // for int64_t is undefined.
        t[i] = SaturateEntry(static_cast<int64_t>(std::min(speed, static_cast<double>(kMaxEntry))));
    }
    const uint16_t first = SaturateEntry(static_cast<int64_t>(start) * t[1] / 100);
    // A first entry that truncates to 0 becomes 1, so the table starts at a real speed.
    t[0] = first == 0 ? 1 : first;
    return true;
}

int StepTime(const uint16_t* table, int step, int maxStep)
{
    // The index is limited before it is taken back, so step 5000 of 256 reads entry 254; steps 0
    // and 1 both read entry 0.
    int i = std::clamp(step, 0, std::clamp(maxStep, 1, kMaxEntries) - 1);
    if (i > 0)
        --i;
    return table[i];
}

// For example, 300 steps at 1200 units and a 600 dpi motor with shift 2 give 300 * 1200 / 2400 =
// 150 units.
int Step2Unit(int steps, int unitDpi, int motorDpi, int shift)
{
    const int64_t divisor = Shifted(motorDpi, shift);
    if (divisor == 0)
        return 0;
    return ClampToInt(static_cast<int64_t>(steps) * unitDpi / divisor);
}

int Unit2Step(int units, int unitDpi, int motorDpi, int shift)
{
    if (unitDpi == 0)
        return 0;
    const int64_t motor = Shifted(motorDpi, shift);
    int64_t product = 0;
    // Beyond 64 bits the quotient is far beyond an int: only its sign is left to find.
    if (__builtin_mul_overflow(int64_t{units}, motor, &product))
        return ((units < 0) != (motor < 0)) != (unitDpi < 0) ? INT_MIN : INT_MAX;
    return ClampToInt(product / unitDpi);
}

int MotorUnitTime(Range range, int mcntset, int pixelClock, int sysClockMHz)
{
    if (sysClockMHz <= 0)
        return 0;
    // With MCNTSET 23 outside the GL646 range the motor clock lasts 24 system clocks, at 48 MHz 24
    // * 1000 / 48 = 500 ns.
    const int64_t clocks = range == Range::GL646 || mcntset == 0 ? pixelClock : int64_t{mcntset} + 1;
    return ClampToInt(std::max<int64_t>(clocks, 0) * 1000 / sysClockMHz);
}

// Works on copies of the periods and the timing, so a failed attempt changes nothing and src stays
// readable when it is also dst. With unitNs 500 and tgtime 0, a speed of 20 gives 2000000 / 20 =
// 100000, too large; at tgtime 1 it gives 50000, which fits.
bool ConvertPPS(const uint16_t* src, uint16_t* dst, int count, int unitNs, LineTiming& timing,
                int maxUnit)
{
    if (unitNs <= 0 || count < 0 || (count > 0 && (!src || !dst)))
        return false;
    LineTiming fit = timing;
    std::vector<uint16_t> periods(static_cast<size_t>(count));
    for (;;) {
        const int64_t base = (int64_t{1000000000} >> std::clamp(fit.tgtime, 0, 30)) / unitNs;
        bool fits = true;
        for (int i = 0; i < count && fits; ++i) {
            const int64_t period = src[i] != 0 ? base / src[i] : base;
            fits = period <= kMaxEntry;
            periods[static_cast<size_t>(i)] = static_cast<uint16_t>(fits ? period : 0);
        }
        if (fits)
            break;
        if (fit.tgtime >= maxUnit)
            return false;
        ++fit.tgtime;
        fit.lperiod /= 2;
        for (int& e : fit.exp)
            e /= 2;
    }
    std::copy(periods.begin(), periods.end(), dst);
    timing = fit;
    return true;
}

int RescalePeriod(int period, int from, int to)
{
    // Shifting an int by 32 or more is undefined, hence the limit of 31. From unit 1 to unit 3, a
    // period of 50000 becomes 12500.
    return to > from ? period >> std::min(to - from, 31) : period;
}

}  // namespace asic_motor

// ---- Value operations ---------------------------------------------------------------------------

int CAsic::StepTime(int step, bool fast)
{
    return asic_motor::StepTime(m_wMotorTable[fast ? 1 : 0], step, MaxStep());
}

int CAsic::Step2Unit(int steps, bool fast)
{
    return asic_motor::Step2Unit(steps, UnitDpi(), MotorDpi()[m_bAdfFeed ? 1 : 0],
                                 fast ? _FSTPSEL(false) : _STEPSEL(false));
}

int CAsic::Unit2Step(int units, bool fast)
{
    return asic_motor::Unit2Step(units, UnitDpi(), MotorDpi()[m_bAdfFeed ? 1 : 0],
                                 fast ? _FSTPSEL(false) : _STEPSEL(false));
}

int CAsic::MotorUnitTime()
{
    const asic_timing::Range range = asic_timing::RangeOf(Bcd());
    return asic_motor::MotorUnitTime(range, _MCNTSET(false), PixelClock(), SysClock());
}

bool CAsic::ConvertPPS(const uint16_t* src, uint16_t* dst, int count)
{
    // The conversion counts in the current image timing, so a raised unit has to be stored back or
    // the new periods would be read in the wrong unit.
    asic_timing::LineTiming timing = ImageTiming();
    const int unit = timing.tgtime;
    if (!asic_motor::ConvertPPS(src, dst, count, MotorUnitTime(), timing,
                                asic_motor::MaxTimingField(asic_timing::RangeOf(Bcd()))))
        return false;
    if (timing.tgtime != unit)
        SetImageTiming(timing);
    return true;
}
