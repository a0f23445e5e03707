// CAsic: the motor tables built from the model's settings, written where each chip keeps them,
// fitted to the line period, and the GL846 motor phase table.
#include "Log.h"
#include "asic/Asic.h"
#include "asic/AsicMotor.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

namespace asic_motor {

namespace {

// The speed is widened to 64 bits before the shift, so callers can saturate the true product
// instead of a wrapped one.
int64_t ShiftedSpeed(int64_t speed, int shift) { return speed << std::clamp(shift, 0, 16); }

// The entries of one quarter of the mode 2 phase table: bits 12-13 the quarter, the low 12 bits
// the current level.
constexpr uint16_t kPhaseMode2[kPhaseEntries] = {
    0x3FC0, 0x3F85, 0x3F4B, 0x3F11, 0x3E97, 0x3D1D, 0x3C62, 0x3C27, 0x3B2C, 0x39F0, 0x38C1, 0x3774, 0x35FA,
    0x347C, 0x32FD, 0x317F, 0x203F, 0x217E, 0x22FD, 0x247C, 0x25FA, 0x2774, 0x28B1, 0x29F0, 0x2B2C, 0x2C27,
    0x2C62, 0x2D1D, 0x2E97, 0x2F11, 0x2F8B, 0x2FC5, 0x0FC0, 0x0F85, 0x0F4B, 0x0F11, 0x0E97, 0x0D1D, 0x0C62,
    0x0C27, 0x0B2C, 0x09F0, 0x08C1, 0x0774, 0x05FA, 0x047C, 0x02FD, 0x017F, 0x103F, 0x117E, 0x12FD, 0x147C,
    0x15FA, 0x1774, 0x18B1, 0x19F0, 0x1B2C, 0x1C27, 0x1C62, 0x1D1D, 0x1E97, 0x1F11, 0x1F8B, 0x1FC5,
};

// Mode 1: one phase pattern every fourth entry.
constexpr uint16_t kPhaseMode1Patterns[kPhaseEntries / 4] = {
    0x0033, 0x0032, 0x0035, 0x0038, 0x003C, 0x0018, 0x0015, 0x0012,
    0x0003, 0x0002, 0x0005, 0x0008, 0x000C, 0x0028, 0x0025, 0x0022,
};

}  // namespace

int SlotBytes(Range range)
{
    switch (range) {
    case Range::GL646: return 512;
    case Range::GL841: return 1024;
    case Range::GL843:
    case Range::GL846: break;
    }
    return 2048;
}

int CurveLength(Range range, int steptim, int maxStep)
{
    // A STEPTIM of 2 gives 1024 entries, which just fills a slot of these ranges. 3 gives 2048,
    // which the table in memory still holds but WriteMotorTable refuses, and 4 gives 4096, which
    // GetMotorTable refuses.
    if (range == Range::GL843 || range == Range::GL846)
        return 256 << std::clamp(steptim, 0, 8);
    return maxStep;
}

int FastMoveRatio(const int ratios[2], bool adfFeed) { return adfFeed && ratios[1] > 0 ? ratios[1] : ratios[0]; }

// Saturation comes before the ratio, which shows at high speeds: 40000 with shift 1 and ratio 85
// goes to 80000, is held to 65535 and ends at 55704.
void ScaleSpeeds(uint16_t* t, int n, int shift, int ratio)
{
    for (int i = 0; i < n; ++i)
        t[i] = SaturateEntry(static_cast<int64_t>(SaturateEntry(ShiftedSpeed(t[i], shift))) * ratio / 100);
}

// Follows the same order as ScaleSpeeds, so a curve and a slope with equal top speeds end at the
// same value.
int ScaleTop(int top, int shift, int ratio)
{
    return SaturateEntry(static_cast<int64_t>(SaturateEntry(ShiftedSpeed(top, shift))) * ratio / 100);
}

int Vref(int gpom, int gpio, int referenceMask, int gpoe)
{
    // The choice of source is made before masking: gpom 1 with mask 2 gives 0 and does not fall
    // back to gpio.
    const int v = gpom != 0 ? gpom & referenceMask : gpio;
    return v & gpoe & 3;
}

TablePlan ScanTableWrites(Range range, int steptim)
{
    switch (range) {
    case Range::GL646: return {{{1, 256}}, 1};
    case Range::GL841: return {{{1, 512}, {2, 512}, {3, 512}}, 3};
    case Range::GL843:
    case Range::GL846: break;
    }
    // maxStep plays no part in the length on these two ranges, so 0 is passed for it.
    const int c = CurveLength(range, steptim, 0);
    return {{{1, c}, {2, c}, {3, 256}}, 3};
}

TablePlan FastTableWrites(Range range, int count)
{
    switch (range) {
    case Range::GL646: return {{{2, count}}, 1};
    case Range::GL841:
    case Range::GL843: return {{{4, count}}, 1};
    case Range::GL846: break;
    }
    return {{{4, count}, {5, count}}, 2};
}

TablePlan StaticTableWrites(Range range, int count)
{
    if (range == Range::GL646)
        return {{{1, count}}, 1};
    return {{{1, count}, {2, count}, {3, count}}, 3};
}

int StaticTableCount(Range range, int count, bool perLineColour)
{
    // The product is formed in 64 bits and held to INT_MAX, so a huge count stays huge and fails
    // the caller's size check instead of wrapping to a small or negative one.
    if (range != Range::GL846 && perLineColour)
        return static_cast<int>(std::min<int64_t>(int64_t{count} * 3, INT_MAX));
    return count;
}

// The bytes are split by shifting, so the result does not depend on the host's byte order: 0x1234
// becomes 0x34, 0x12. The caller provides 2 * count bytes in out.
void PackEntries(const uint16_t* t, int count, uint8_t* out)
{
    for (int i = 0; i < count; ++i) {
        out[2 * i] = static_cast<uint8_t>(t[i]);
        out[2 * i + 1] = static_cast<uint8_t>(t[i] >> 8);
    }
}

// For example, LPERIOD 10000, LINESEL 1, MULDMYLN 0, ydpi 1200, motorDpi 300 and STEPSEL 0 give
// 10000 * 2 * 1200 / 300 = 80000 without a clock count or colour lines. That exceeds 16 bits, so
// the unit is raised once, the period becomes 40000 and the line period 5000.
ScanStep FitScanStep(const ScanStepInput& in)
{
    ScanStep step;
    const int64_t divisor = static_cast<int64_t>(std::max(in.motorDpi, 0)) << std::clamp(in.stepsel, 0, 16);
    if (divisor == 0)
        return step;
    // LINESEL 0 still counts one line period per line; LINESEL 3 with MULDMYLN 1 counts 7.
    const int64_t lines = (static_cast<int64_t>(std::max(in.linesel, 0)) << std::clamp(in.muldmyln, 0, 16)) + 1;
    int64_t p = static_cast<int64_t>(std::max(in.timing.lperiod, 0)) * lines * std::max(in.ydpi, 0) / divisor;
    if (in.mcntset > 0)
        p = p * std::max(in.pixelClock, 0) / (int64_t{in.mcntset} + 1);
    if (in.perLineColour)
        p *= 3;

    LineTiming t = in.timing;
    // The period is halved along with the timing rather than computed again, so both keep
    // describing the same duration, apart from truncation.
    while (p > kMaxEntry && t.tgtime < in.maxUnit) {
        ++t.tgtime;
        p /= 2;
        t.lperiod /= 2;
        for (int& e : t.exp)
            e /= 2;
    }
    step.valid = true;
    step.fits = p <= kMaxEntry;
    // A period still too large is clamped and reported through fits, so the caller can go on with
    // a usable number and still answer false.
    step.period = static_cast<int>(std::min<int64_t>(p, kMaxEntry));
    step.timing = t;
    return step;
}

// Relies on periods falling along the table, as speeds rise. With {900, 700, 500, 300}, a period
// of 600 gives {900, 700, 600, 600} and index 2; a period of 200 replaces just the last entry and
// gives index 3.
int FlattenTable(uint16_t* t, int n, int period)
{
    if (n <= 0)
        return 0;
    int pos = 0;
    while (pos < n && t[pos] > period)
        ++pos;
    if (pos == n)
        pos = n - 1;
    std::fill(t + pos, t + n, SaturateEntry(period));
    return pos;
}

// Matches the caps in StepCount: with STEPTIM 2 the last position is 1019, where (1019 + 4) / 4 is
// exactly 255. With maxStep 256 on the other ranges it is 254, which gives 255 steps.
int LastCountedPosition(Range range, int steptim, int maxStep)
{
    if (range == Range::GL843 || range == Range::GL846)
        return static_cast<int>((int64_t{255} << std::clamp(steptim, 0, 16)) - 1);
    return std::max(maxStep - 2, 0);
}

bool TableReaches(const uint16_t* t, int n, int period, int last)
{
    // Entries past the counted acceleration are left out even if they are fast enough, since the
    // motor would not get to them in time.
    const int end = std::min(n, last + 1);
    for (int i = 0; i < end; ++i)
        if (t[i] <= period)
            return true;
    return false;
}

// Position 10 gives (10 + 4) / 4 = 3 with STEPTIM 2 on the GL843 and GL846 ranges, and (11 + 1) /
// 2 = 6 on the GL841 range. Rounding up keeps the flattened position inside the acceleration, as
// long as no cap applies.
int StepCount(Range range, int pos, int steptim, int maxStep)
{
    int k = 0;
    if (range == Range::GL843 || range == Range::GL846) {
        const int64_t unit = int64_t{1} << std::clamp(steptim, 0, 16);
        k = static_cast<int>(std::min<int64_t>((std::max(pos, 0) + unit) / unit, 255));
    } else {
        k = std::max(pos, 0) + 1;
        if (k >= maxStep)
            k = maxStep - 1;
        if (range == Range::GL841)
            k = (k + 1) / 2;
    }
    return std::max(k, 1);
}

// Turns the field value back into steps. Because StepCount rounds up, the answer can exceed the
// position count: 11 steps on the GL841 range are stored as 6 and come back as 12.
int AccelerationSteps(Range range, int stepno, int steptim)
{
    switch (range) {
    case Range::GL646: return stepno;
    case Range::GL841: return stepno * 2;
    case Range::GL843:
    case Range::GL846: break;
    }
    return stepno << std::clamp(steptim, 0, 16);
}

void MotorPhaseTable(int mode, uint16_t out[kPhaseEntries])
{
    // Mode 1 writes just entries 0, 4, 8 up to 60, so the entries between them depend on this
    // clearing.
    std::fill(out, out + kPhaseEntries, 0);
    if (mode == 1) {
        for (int i = 0; i < kPhaseEntries / 4; ++i)
            out[4 * i] = kPhaseMode1Patterns[i];
    } else if (mode == 2) {
        std::copy(std::begin(kPhaseMode2), std::end(kPhaseMode2), out);
    }
}

}  // namespace asic_motor

using namespace asic_motor;
using asic_timing::RangeOf;

// ---- Building ----------------------------------------------------------------------------------

int CAsic::GetVref(bool fast)
{
    const int gpom = (_GPOM11(false) ? 1 : 0) + (_GPOM12(false) ? 2 : 0);
    const int gpio = ((_GPIO11(false) | _GPO11(false)) ? 1 : 0) + ((_GPIO12(false) | _GPO12(false)) ? 2 : 0);
    // The mask stays 0 when gpom is 0, because Vref then takes gpio and ignores it.
    int mask = 0;
    if (gpom != 0) {
        if (RangeOf(Bcd()) == Range::GL646)
            mask = fast ? _FASTPWM(false) : _MTRPWM(false);
        else
            mask = fast ? _VRMOVE(false) : _VRSCAN(false);
    }
    const int gpoe = (_GPOE11(false) ? 1 : 0) + (_GPOE12(false) ? 2 : 0);
    return Vref(gpom, gpio, mask, gpoe);
}

// Looks for slope data first and falls back to a curve, scales the speeds, then converts them to
// periods in place. On success t points into m_wMotorTable, not at a copy, so the caller's changes
// alter the stored table and the next build of the same kind overwrites it.
bool CAsic::GetMotorTable(uint16_t*& t, int& n, bool fast)
{
    const Range range = RangeOf(Bcd());
    int ratios[2] = {85, 85};
    ReadAddOn("MotorBackRatio", ratios, 2);
    // The ratio slows fast moves alone; a scan table keeps 100 percent of its speeds.
    const int ratio = fast ? FastMoveRatio(ratios, m_bAdfFeed) : 100;
    const int shift = fast ? _FSTPSEL(false) : _STEPSEL(false);
    const int v = GetVref(fast);

    // Built aside, so that a table that cannot be made leaves the last one as it was.
    std::array<uint16_t, kMaxEntries> built{};
    int count = 0;
    // Slope data with the selectors, then the plain slope; data without entries is no slope.
    bool found = false;
    for (const auto& [x, y] : {std::pair{shift, v}, std::pair{-1, -1}})
        if (!found)
            found = GetSlope(built.data(), kMaxEntries, count, x, y) && count > 0;
    // A slope is scaled entry by entry after it is read, while a curve has its top scaled before
    // it is drawn. The first entry of a curve is a percentage of the second, so it follows the
    // scaled top.
    if (found) {
        ScaleSpeeds(built.data(), count, shift, ratio);
    } else {
        count = CurveLength(range, _STEPTIM(false), MaxStep());
        if (count > kMaxEntries) {
            platform::Log(platform::kLogWarning, "motor: a curve of %d entries does not fit a table", count);
            return false;
        }
        // A curve with the selectors, then the plain one; an exponent of 0 or below is no curve.
        for (const auto& [x, y] : {std::pair{shift, v}, std::pair{-1, -1}}) {
            // Declared inside the loop so that values left by a failed lookup do not reach the
            // next one.
            int start = 0, top = 0, exponent = 0;
            if (!found && GetCurve(start, top, exponent, x, y))
                found = GammaCurve(start, ScaleTop(top, shift, ratio), exponent, built.data(), count);
        }
    }
    // The conversion can raise the image timing unit and halve the line period and exposures, so
    // callers must read the timing again after a build.
    if (!found || !ConvertPPS(built.data(), built.data(), count))
        return false;

    // The stored table and its length change only from here on, once nothing more can fail.
    const int which = fast ? 1 : 0;
    std::copy(built.begin(), built.begin() + count, m_wMotorTable[which]);
    m_iMotorSteps[which] = count;
    t = m_wMotorTable[which];
    n = count;
    return true;
}

bool CAsic::GetScanTable(uint16_t*& t, int& n) { return GetMotorTable(t, n, false); }

bool CAsic::GetFastTable(uint16_t*& t, int& n) { return GetMotorTable(t, n, true); }

// ---- Writing -----------------------------------------------------------------------------------

bool CAsic::WriteMotorTable(int count, int k, const uint16_t* t)
{
    const Range range = RangeOf(Bcd());
    if (!t || count <= 0 || k < 1 || k > 5)
        return false;
    // count is known to be positive here, and twice the largest int still fits 32 unsigned bits,
    // so the size check below sees the true byte count.
    uint32_t bytes = static_cast<uint32_t>(count) * 2;
    if (count > kMaxEntries || bytes > static_cast<uint32_t>(SlotBytes(range))) {
        platform::Log(platform::kLogWarning, "motor: table %d of %d entries does not fit its slot", k, count);
        return false;
    }
    std::vector<uint8_t> buffer(bytes);
    PackEntries(t, count, buffer.data());
    if (range == Range::GL843) {
        // Tables lie 0x800 bytes apart, the slot size of this range: table 1 at 0x4000, table 2 at
        // 0x4800, table 5 at 0x6000.
        const uint16_t addr = static_cast<uint16_t>(0x4000 + (k - 1) * 0x800);
        // The result is kept until after the MTRTBL write, which is made whether or not the data
        // went through.
        const bool ok = WriteSramData(addr, buffer.data(), &bytes);
        _MTRTBL(0, true);
        return ok;
    }
    return WriteData(_MotorAddr(k - 1), buffer.data(), bytes);
}

// Makes the writes of a plan from one table, stopping at the first that fails.
static bool WritePlan(CAsic& asic, const TablePlan& plan, const uint16_t* t)
{
    bool ok = true;
    for (const TableWrite& w : plan) {
        ok = asic.WriteMotorTable(w.count, w.table, t);
        if (!ok)
            break;
    }
    return ok;
}

// Sends what m_wMotorTable[0] holds and builds nothing, so GetScanTable or SetSTEPNO has to run
// first. The entry counts come from the plan, not from m_iMotorSteps.
bool CAsic::WriteScanTable()
{
    const Range range = RangeOf(Bcd());
    return WritePlan(*this, ScanTableWrites(range, _STEPTIM(false)), m_wMotorTable[0]);
}

// Unlike WriteScanTable it builds its table on each call, and so can raise the image timing unit
// through ConvertPPS. The plan takes the count the build gave.
bool CAsic::WriteFastTable()
{
    uint16_t* t = nullptr;
    int n = 0;
    if (!GetFastTable(t, n))
        return false;
    return WritePlan(*this, FastTableWrites(RangeOf(Bcd()), n), t);
}

bool CAsic::WriteStaticScanTable(int count, uint16_t value)
{
    const Range range = RangeOf(Bcd());
    count = StaticTableCount(range, count, (IsCis() || IsLineRate()) && IsColor());
    // Checked after the tripling and before the fill, which would otherwise run past the table:
    // 700 entries per colour line make 2100 and are refused.
    if (count <= 0 || count > kMaxEntries)
        return false;
    // Replaces the scan table in memory too, so a later StepTime for the scan motion reads the
    // constant.
    std::fill(m_wMotorTable[0], m_wMotorTable[0] + count, value);
    return WritePlan(*this, StaticTableWrites(range, count), m_wMotorTable[0]);
}

bool CAsic::WriteMotorPhaseTable(int mode)
{
    // The other ranges have no phase table to write, so there is nothing to do and the call
    // succeeds.
    if (RangeOf(Bcd()) != Range::GL846)
        return true;
    uint16_t table[kPhaseEntries];
    MotorPhaseTable(mode, table);
    // Mode 2 needs its registers set and SPI_MOT switched to 1 and back to 0 before the table is
    // sent.
    if (mode == 2) {
        static constexpr uint8_t kPhaseSetup[][2] = {{0xC0, 0x40}, {0xC1, 0}, {0xC2, 0}, {0xC3, 0},
                                                     {0xC4, 1},    {0xBB, 0}, {0xBC, 0}};
        for (const auto& [r, v] : kPhaseSetup)
            WriteReg(r, v);
        _SPI_MOT(1, true);
        _SPI_MOT(0, true);
    }
    uint8_t buffer[kPhaseEntries * 2];
    PackEntries(table, kPhaseEntries, buffer);
    uint32_t bytes = sizeof buffer;
    return WriteData(kMotorPhaseAddr, buffer, bytes);
}

// ---- Fitting the scan motion ---------------------------------------------------------------------

bool CAsic::SetSTEPNO(int ydpi, bool write)
{
    // Fits the scan motion to ydpi in passes: derive the step period, store its timing, build the
    // table, and test whether the table reaches the period. It leaves the flattened table in
    // m_wMotorTable[0] without sending it, so WriteScanTable belongs after this call.
    const Range range = RangeOf(Bcd());
    // A line period faster than the motor's table reaches within the steps STEPNO counts would
    // leave the carriage slower than the lines (the image stretched along the scan): the lines
    // are then taken further apart (LINESEL) until the motor keeps up, as far as the field goes.
    for (;;) {
        // The inputs are read anew in each pass, because the pass before may have changed LINESEL,
        // the timing unit, the line period and the exposures.
        ScanStepInput in;
        in.timing = ImageTiming();
        in.linesel = _LINESEL(false);
        in.muldmyln = _MULDMYLN(true);
        in.ydpi = ydpi;
        in.motorDpi = MotorDpi()[m_bAdfFeed ? 1 : 0];
        in.stepsel = _STEPSEL(false);
        in.mcntset = _MCNTSET(false);
        in.pixelClock = PixelClock();
        in.perLineColour = (IsCis() || IsLineRate()) && IsColor();
        in.maxUnit = MaxTimingField(range);
        const ScanStep step = FitScanStep(in);
        if (!step.valid)
            return false;

        const asic_timing::LineTiming& t = step.timing;
        // Stored before the table is built, since ConvertPPS counts its periods in the image
        // timing it reads back.
        SetImageTiming(t);

        uint16_t* table = nullptr;
        int n = 0;
        if (!GetScanTable(table, n))
            return false;
        // The table's conversion may have raised the timing unit beyond the fitted one.
        const int period = RescalePeriod(step.period, t.tgtime, _TGTIME(false));
        // The same STEPTIM and MaxStep go into StepCount below, so a period found up to this
        // position gets a count that covers it.
        const int last = LastCountedPosition(range, _STEPTIM(false), MaxStep());
        const bool reached = TableReaches(table, n, period, last);
        // LINESEL grows by one per pass and stops at 15, which bounds the loop. With MULDMYLN 0,
        // going from 0 to 1 doubles the line periods per line and so roughly doubles the step
        // period.
        if (!reached && in.linesel < kMaxLineSel) {
            _LINESEL(in.linesel + 1, false);
            continue;
        }
        // Done even when the period was not reached: the last entry then takes the period, and the
        // failure shows in the log and the result.
        const int pos = FlattenTable(table, n, period);
        const int k = StepCount(range, pos, _STEPTIM(false), MaxStep());
        if (!reached)
            platform::Log(platform::kLogError, "motor: a step period of %d is beyond its table", period);
        // Both fields take the same count, FASTNO only when STEPNO succeeded. They are set before
        // fits and reached are looked at, so a false answer can still leave new values behind.
        return _STEPNO(k, write) && _FASTNO(k, write) && step.fits && reached;
    }
}

int CAsic::GetSTEPNO(bool read)
{
    // The field counts in units that depend on the range, so it is converted back to steps, which
    // may be slightly more than the table position SetSTEPNO started from.
    const int stepno = _STEPNO(read);
    return AccelerationSteps(RangeOf(Bcd()), stepno, _STEPTIM(false));
}
