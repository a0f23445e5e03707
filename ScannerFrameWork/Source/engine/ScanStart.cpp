// Scan start and carriage move: the chip programmed for the scan after calibration (exposure,
// front-end offset, window, resolution, depth, line selection, the move to the window, motor and
// counter bits, the line ring and the line count), and the re-arm of the counters for the next
// page of a continuous feeder run.
#include "engine/Scan.h"
#include "engine/ScanSteps.h"

#include "Clock.h"
#include "Log.h"
#include "frontend/FrontEndShared.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

// ---- Arithmetic ----------------------------------------------------------------------------------

namespace scan_start {

namespace {

constexpr int64_t kMaxPixel = 0xFFFF;

}  // namespace

// Works in sensor pixels at sensorDpi / sensorSpeed. A zero divisor returns the Window before
// anything is computed, and StartScan1 then refuses the scan through w.ok.
Window ScanWindow(const WindowInput& in)
{
    Window w;
    const int64_t S = in.sensorDpi, V = in.sensorSpeed, U = in.unitDpi;
    const int64_t P0 = in.pageLeft, D = in.originFactor, Ox = in.originX;
    if (V * U == 0 || V * in.xDpi == 0)
        return w;
    // Offset of the image inside the page, scaled from xDpi to the sensor's pixels: x = 600 at 300
    // dpi with S = 1200 and V = 2 gives 600 * 1200 / 600 = 1200.
    const int64_t tail = int64_t{in.x} * S / (V * in.xDpi);
    int64_t s;
    if (in.trueGray == 0 || in.cis) {
        s = (P0 + D * Ox) * S / (V * U) + tail;
    } else if (V == 4) {
        const int64_t o = Ox == 0 ? 0 : in.bits < 24 ? in.findOriginShift / 2 : in.findOriginShift;
        s = (P0 + D * (Ox - o)) * S / (V * U) + tail;
    } else if (V == 2) {
        s = (P0 + D * Ox / 2) * S / (V * U) + (Ox != 0 ? 25 : 0) + tail;
    } else {
        s = (P0 + D * Ox / 2) * S / (V * U) + (Ox != 0 ? 60 : 0) + tail;
    }
    // The feeder has its own origin. Without a find-origin shift it replaces originX in the plain
    // formula. With a shift, a negative adfOriginX means the flatbed start is kept and only moved
    // by the shift, while any other value replaces the start completely.
    if (in.feeder) {
        if (in.adfFindOriginShift <= 0)
            s = (P0 + D * in.adfOriginX) * S / (V * U) + tail;
        else if (in.adfOriginX < 0)
            s = s + int64_t{in.adfFindOriginShift} * 300 / U;
        else
            s = int64_t{in.adfOriginX} * 300 / U;
    }
    // The padding is taken off only if the start stays above zero, so a start of 10 with 10 pad
    // pixels remains 10.
    if (in.padPixels != 0 && s - in.padPixels > 0)
        s -= in.padPixels;
    w.start = s;
    w.strPixel = s + in.dummy;
    w.endPixel = int64_t{in.pixels} * S / (V * in.xDpi) + w.strPixel;
    // The divisions round down, so the end could fall short of the last output pixel. The second
    // estimate rounds up and the larger one wins: 5 pixels at 400 dpi with S = 600, V = 1 and
    // asicDpi = 600 give dpiset 400, then 7 against 8 sensor pixels, so 8 is used.
    if (in.asicDpi > 0) {
        w.dpiset = int64_t{in.xDpi} * in.asicDpi / (S / V > 0 ? S / V : 1);
        if (w.dpiset > 0)
            w.endPixel = std::max(w.endPixel, w.strPixel + (int64_t{in.pixels} * in.asicDpi + w.dpiset - 1) / w.dpiset);
    }
    // A window the chip's 16-bit pixel counters cannot hold would be programmed wrapped.
    w.ok = w.start >= 0 && w.strPixel >= 0 && w.endPixel <= kMaxPixel;
    return w;
}

// Balances the line rate against usbRate in one of two ways. Without CIS the period stays and
// linesel is computed; with CIS linesel is taken from lineSel0 and the period is lengthened
// instead.
LineSel LineSelection(const LineSelInput& in)
{
    LineSel out;
    out.lperiod = in.lperiod;
    if (!in.cis) {
        // The real line period is lperiod shifted left by tgtime. With lperiod 10000, tgtime 1 and
        // pixelTime 50 the period is 1000; a usbRate of 30000 and 90000 bytes a line then give n =
        // 3. A zero divisor falls back to lineSel0.
        const int64_t period = (int64_t{in.lperiod} << std::clamp(in.tgtime, 0, 31)) * in.pixelTime / 1000;
        const int64_t divisor = int64_t{in.usbRate} * period;
        int64_t n = divisor != 0 ? int64_t{in.lineBytes} * 1000 / divisor : in.lineSel0;
        // lineSel0 is the lower bound only while lineSel1 is zero. Once lineSel1 is set, it is the
        // bound for multiTG scans and other scans have none.
        if (in.lineSel1 == 0)
            n = std::max<int64_t>(n, in.lineSel0);
        else if (in.multiTG)
            n = std::max<int64_t>(n, in.lineSel1);
        if (in.quality > 2)
            n += in.quality - 2;
        out.linesel = static_cast<int>(std::clamp<int64_t>(n, 0, 15));
        return out;
    }
    const int64_t rate = (int64_t{in.usbRate} << std::clamp(in.tgtime, 0, 31)) * in.pixelTime / 1000;
    if (rate != 0) {
        // A CIS colour line is sent as three separate lines, as LineCountOf also counts it, so
        // each period has to carry a third of the bytes. With 30000 bytes and a rate of 1000, m is
        // 10000, and an lperiod of 8000 is raised to that.
        const int64_t bytes = in.color ? in.lineBytes / 3 : in.lineBytes;
        const int64_t m = bytes * 1000 / rate;
        if (in.lperiod < m)
            out.lperiod = static_cast<int>(std::min<int64_t>(m, INT_MAX));
    }
    out.linesel = std::clamp(in.lineSel0, 0, 15);
    return out;
}

// Keeps the line period longer than the window, since a line must not end before its last pixel is
// read. A period exactly equal to endPixel already counts as too short.
int PeriodForWindow(int lperiod, int tgtime, int64_t endPixel)
{
    const int shift = std::clamp(tgtime, 0, 31);
    if ((int64_t{std::max(lperiod, 0)} << shift) > endPixel)
        return lperiod;
    // Takes endPixel plus a margin of 100 and rounds up to whole units of 1 << tgtime. With
    // lperiod 5000, tgtime 1 and endPixel 10200, 10000 is too short, so the result is 10301 >> 1 =
    // 5150, a real period of 10300.
    const int64_t unit = int64_t{1} << shift;
    return static_cast<int>(std::min<int64_t>((endPixel + 100 + unit - 1) >> shift, INT_MAX));
}

// Splits a prefeed of pre steps into fmovno blocks of 2 * unit steps and a remainder in feedl.
// Neither result drops below 1, even for a move shorter than one block.
FastMoveSplit PrefeedSplit(int pre, int unit)
{
    FastMoveSplit s;
    const int64_t two = 2 * int64_t{std::max(unit, 1)};
    if (pre < two) {
        s.fmovno = 1;
        s.feedl = 1;
        return s;
    }
    // With unit 4 a block is 8 steps: pre = 1000 gives fmovno 125 and feedl 1, the remainder of 0
    // being raised. pre = 5000 would need 625 blocks, so fmovno becomes 128 and feedl takes the
    // other 3976 steps.
    int64_t fmovno = pre / two;
    if (fmovno > 255)
        fmovno = 128;
    s.fmovno = static_cast<int>(fmovno);
    s.feedl = static_cast<int>(std::max<int64_t>(pre - two * fmovno, 1));
    return s;
}

}  // namespace scan_start

// ---- CScan -----------------------------------------------------------------------------------------

namespace {

constexpr uint16_t kGL846 = 0x600;
constexpr int kPrefeedWaitTicks = 1500;
constexpr int kMotorWaitTicks = 10000;

}  // namespace

// The request flag inverts the mirror setting of the source in use, so setting and flag together
// cancel out. The front side of a CIS feeder is mirrored whatever both say. StartScan1 applies the
// pad pixels only when this is true.
bool CScan::IsMirroredScan()
{
    const bool flag = (RequestFlags() & kStartMirror) != 0;
    return (m_nSource == kSourceReflective && (HorizontalMirror() != 0) != flag) ||
           (m_nSource == kSourceAdf && (AdfHorizontalMirror() != 0) != flag) ||
           (m_nSource == kSourceAdf && IsCis() && m_nSide == kSideFront);
}

void CScan::SetMultiTGExposure()
{
    // The period grows by the longest of the three exposures. If the sum exceeds 16 bits, _TGTIME
    // goes up by one, which doubles the unit, and period and exposures are halved to keep their
    // real length: 60000 + 8000 = 68000 becomes 34000.
    const int e = std::max({_EXPR(false), _EXPG(false), _EXPB(false)});
    const int p = _LPERIOD(false) + e;
    if (p <= 0xFFFF) {
        _LPERIOD(p, false);
    } else {
        _TGTIME(_TGTIME(false) + 1, false);
        _LPERIOD(p / 2, false);
        _EXPR(_EXPR(false) / 2, false);
        _EXPG(_EXPG(false) / 2, false);
        _EXPB(_EXPB(false) / 2, false);
    }
    _TGMODE(MultiTG() % 2, false);
}

// The order matters: exposure and period come first, then the window, then the line selection that
// may change the period, then the move. The ring follows because its layout reads _STRPIXEL, and
// the line count comes last because it needs m_nReadLines from the ring.
bool CScan::StartScan1()
{
    m_nLastError = 0;
    if (PostLampPwm() > 0)
        _LAMPPWM(PostLampPwm(), true);

    const bool multiTG = MultiTG() > 0 && m_bMultiTG;
    if (MultiTG() >= 3 || multiTG)
        SetMultiTGExposure();

    const int* postDark = PostDark();
    if (postDark[0] != 0 || postDark[1] != 0 || postDark[2] != 0)
        for (int c = 0; c < 3; ++c)
            AdjustOffset(postDark[c], c, false);

    // PostTG holds three groups of three percentages. MultiTG 4 picks entries 3 to 5 and MultiTG 5
    // picks 6 to 8; an entry that is not positive leaves its colour at 100.
    int t[3] = {100, 100, 100};
    int k = (MultiTG() > 3 || multiTG) ? (MultiTG() % 3) * 3 : 0;
    for (int c = 0; c < 3; ++c, ++k)
        if (k >= 0 && k < 9 && PostTG()[k] > 0)
            t[c] = PostTG()[k];

    if (MultiExposure() != 0 && m_byMultiExposure > 0) {
        _LPERIOD(_LPERIOD(false) * m_byMultiExposure, false);
        const int same[3] = {100, 100, 100};
        AdjustTG(same, false);
    }
    AdjustTG(t, false);
    WriteAllAfe();

    // Percentages of the current exposures, so 2000 with 120 becomes 2400. The first entry alone
    // decides whether all three are applied.
    const int* postExp = PostExp();
    if (postExp[0] > 0) {
        _EXPR(static_cast<int>(int64_t{_EXPR(false)} * postExp[0] / 100), false);
        _EXPG(static_cast<int>(int64_t{_EXPG(false)} * postExp[1] / 100), false);
        _EXPB(static_cast<int>(int64_t{_EXPB(false)} * postExp[2] / 100), false);
    }

    // The same sum goes into _DUMMY and into the window start. The ring layout later takes _TGW
    // and twice _TGSHLD off _STRPIXEL again to tell whether the first pixel is even.
    const int dummy = _TGW(false) + 2 * _TGSHLD(false) + DummyPixel();
    _DUMMY(dummy, false);

    // The window on the sensor.
    scan_start::WindowInput win;
    win.sensorDpi = SensorDpi();
    win.sensorSpeed = SensorSpeed();
    win.unitDpi = UnitDpi();
    win.pageLeft = m_AreaPage[0];
    win.originFactor = m_AreaPage[4];
    win.originX = m_AreaOrigin[0];
    win.x = m_imgScan.nX;
    win.xDpi = m_imgScan.nXDpi;
    win.pixels = m_imgScan.nPixels;
    win.bits = m_imgScan.nBits;
    win.trueGray = TrueGray();
    win.cis = _CISSET(false) == 1;
    win.findOriginShift = AreaFindOrigin()[4];
    win.feeder = m_nSource == kSourceAdf;
    win.adfFindOriginShift = AdfAreaFindOrigin()[4];
    win.adfOriginX = m_AdfOrigin[0];
    win.padPixels = IsMirroredScan() ? m_nPadPixels : 0;
    win.dummy = dummy;
    win.asicDpi = AsicDpi();
    const scan_start::Window w = scan_start::ScanWindow(win);
    const int speed = SensorSpeed();
    // Zero when the speed is zero or greater than the sensor's dpi; such a scan is refused
    // together with a window that does not fit.
    const int sensorBase = speed != 0 ? SensorDpi() / speed : 0;
    if (!w.ok || sensorBase == 0) {
        platform::Log(platform::kLogError, "scan window does not fit the chip (start %lld, end %lld)",
                      static_cast<long long>(w.start), static_cast<long long>(w.endPixel));
        return false;
    }
    _STRPIXEL(static_cast<int>(w.strPixel), false);
    _ENDPIXEL(static_cast<int>(w.endPixel), false);
    _DPISET(static_cast<int>(w.dpiset), false);
    // Set for 16 bits a channel only: 8 and 24 bits give 0 and 2, whose low bit is clear, while 16
    // and 48 bits give 1 and 5, whose low bit is set.
    _BITSET(((m_imgScan.nBits + 7) / 8 - 1) & 1, false);

    scan_start::LineSelInput ls;
    ls.cis = _CISSET(false) != 0;
    ls.color = IsColor();
    ls.lineBytes = LineBytes();
    ls.usbRate = UsbRate();
    ls.lperiod = _LPERIOD(false);
    ls.tgtime = _TGTIME(false);
    ls.pixelTime = PixelTime();
    ls.lineSel0 = LineSel()[0];
    ls.lineSel1 = LineSel()[1];
    ls.multiTG = m_bMultiTG;
    // By value: std::min would bind a reference to the packed record's misaligned field.
    const uint32_t quality = IsApiObject() ? start_scan.dwQuality : 0;
    ls.quality = static_cast<int>(std::min<uint32_t>(quality, 100));
    const scan_start::LineSel sel = scan_start::LineSelection(ls);
    if (sel.lperiod != ls.lperiod)
        _LPERIOD(sel.lperiod, false);
    _LINESEL(sel.linesel, false);

    // Checked after the line selection, because that may have replaced the period. Only the final
    // period has to cover the window.
    if (const int period = scan_start::PeriodForWindow(_LPERIOD(false), _TGTIME(false), w.endPixel);
        period != _LPERIOD(false))
        _LPERIOD(period, false);

    // An image taller than the chip's line counter is refused before the carriage moves; the
    // exact count (delay lines and all) is checked once the ring has laid them out.
    if (!LineCountFits(int64_t{m_imgScan.nLines} + LineAdd())) {
        platform::Log(platform::kLogError, "scan of %d lines does not fit the chip's line counter", m_imgScan.nLines);
        return false;
    }

    // A failed move does not return here. The counter bits, ring and line count are still set up,
    // and the failure is reported through the result at the end.
    bool ok = StartMove();

    // Has to follow StartMove: a prefeed leaves _FASTFED and _AGOHOME set for its own fast move,
    // and this puts them back to what the scan needs.
    SetCounterBits(m_nSource == kSourceAdf || m_nSource == kSourceSheetfed || ApplyAdfScan() != 0);
    SetMAXWD(false);
    SetBUFSEL(false);

    const bool ring = m_nSide == kSideBoth ? SetDuplexScanBuf() : SetScanBuf();
    if (!ring)
        platform::Log(platform::kLogError, "scan start: no line ring for the image");
    ok = ring && ok;

    // The rear side starts one duplex gap later, and a scan of both sides adds two gaps: 3300
    // lines with a gap of 100 make 3500.
    int64_t lines = int64_t{m_nReadLines} + LineAdd();
    if (m_nSide == kSideRear)
        lines += m_nDuplexGap;
    else if (m_nSide == kSideBoth)
        lines += 2 * int64_t{m_nDuplexGap};
    // For a full-page feeder scan the count comes from the longest paper instead of the image, in
    // whole inches: 14.5 inches at 300 dpi gives 14 * 300 = 4200 lines. A length that is not
    // finite, not positive or 1000 and more counts as 0.
    if (Bcd() >= kGL846 && m_imgScan.nY == 0 && _AUTOADF(false) != 0 && _FULLPAGE(false) != 0 && IsApiObject() &&
        (start_scan.byOptions & kOptionFullPage) != 0) {
        const double inches = AdfCap.dMaxPaperLength;
        const int64_t whole = std::isfinite(inches) && inches > 0 && inches < 1000 ? static_cast<int64_t>(inches) : 0;
        lines = int64_t{m_imgScan.nYDpi} * whole;
        _SCANLEN(3 * _SCANLEN(false), true);
    }
    // m_nReadLines counts chip lines, every sample line of a multi-sampled scan already in it.
    if (!SetLineCount(lines)) {
        platform::Log(platform::kLogError, "scan start: %lld lines do not fit the chip's line counter",
                      static_cast<long long>(lines));
        ok = false;
    }
    return ok;
}

void CScan::SetCounterBits(bool feeder)
{
    _ACDCDIS(0, false);
    if (feeder) {
        _AGOHOME(0, false);
        _ACDCDIS(1, false);
    } else {
        _AGOHOME(1, false);
    }
    _NOTHOME(0, false);
    _MTRPWR(1, false);
    _FASTFED(0, false);
    _FSHDEC(1, false);
    _CLRLNCNT(1, false);
    _CLRDOCJM(1, false);
    if (Bcd() >= kGL846)
        _CLRMCNT(1, false);
}

// Converts image lines to the chip's count. CIS and line-rate colour scans deliver each colour as
// a line of its own, so 2000 lines become 6000. A negative count becomes 0.
int64_t CScan::LineCountOf(int64_t lines)
{
    const bool planes = (IsCis() || IsLineRate()) && IsColor();
    return std::max<int64_t>(planes ? 3 * lines : lines, 0);
}

bool CScan::LineCountFits(int64_t lines) { return LineCountOf(lines) <= MaxLineCount(); }

bool CScan::SetLineCount(int64_t lines, bool write)
{
    // A count the chip's counter cannot hold would be cut: the chip would send fewer lines than
    // the task reads.
    if (!LineCountFits(lines))
        return false;
    return _LINCNT(static_cast<int>(LineCountOf(lines)), write);
}

// The fields a fast move changes and a scan needs back.
struct CScan::KeptMoveFields {
    int acdcdis, feedl, lperiod, tgtime, expr, expg, expb;
};

// The braces fill the struct by position, so the order of the reads must match the order of its
// members.
CScan::KeptMoveFields CScan::KeepMoveFields()
{
    return {_ACDCDIS(false), _FEEDL(false), _LPERIOD(false), _TGTIME(false), _EXPR(false), _EXPG(false), _EXPB(false)};
}

void CScan::RestoreMoveFields(const KeptMoveFields& k)
{
    _ACDCDIS(k.acdcdis, false);
    _FEEDL(k.feedl, false);
    _LPERIOD(k.lperiod, false);
    _TGTIME(k.tgtime, false);
    _EXPR(k.expr, false);
    _EXPG(k.expg, false);
    _EXPB(k.expb, false);
}

// Sets the motor for the line pitch, brings the carriage or paper to the start and loads the
// scan's motor table last, after the fast moves are over. Returns false before any movement if the
// resolution cannot be driven.
bool CScan::StartMove()
{
    bool ok = true;
    const int U = UnitDpi();
    const int yDpi = m_imgScan.nYDpi;
    if (yDpi <= 0)
        return false;
    if (m_bAdfFeed)
        _STEPSEL(AdfStepSel(), false);
    // The motor steps a line of every sample line of a multi-sampled scan.
    const int64_t steps = int64_t{yDpi} * SamplesPerLine();
    if (steps > INT_MAX) {
        platform::Log(platform::kLogError, "scan move: %d dpi sampled %d times is beyond the motor", yDpi,
                      SamplesPerLine());
        return false;
    }
    // A motor that cannot keep up with the lines would stretch the image: no scan then.
    if (!SetSTEPNO(static_cast<int>(steps), false)) {
        platform::Log(platform::kLogError, "scan move: the motor cannot follow %d lines an inch", yDpi);
        return false;
    }

    // Position of the first line in UnitDpi units: an nY of 300 at 300 dpi with U = 1200 adds 1200
    // units to the page top and origin.
    const int64_t target = int64_t{m_AreaPage[1]} + int64_t{m_AreaPage[4]} * m_AreaOrigin[1] +
                           int64_t{m_imgScan.nY} * U / yDpi;
    // The steps of _STEPNO and _FEEDL are taken off the way to go, so SetSTEPNO must have run
    // before this line.
    int64_t distance = target - Position() - Step2Unit(GetSTEPNO(false) + _FEEDL(false), false);

    // A gray scan reads one colour row, f - 1 row distances behind the row a colour image is
    // registered to: it starts that much further on. The distance is in sensor lines (at
    // SensorDpi), the move in UnitDpi units.
    const int f = _FILTER(false);
    if (f > 0) {
        // With f = 3, a line space of 8, U = 1200 and a sensor of 2400 dpi, the first branch adds
        // 2 * 8 * 1200 / 2400 = 8 units. An f of 0 adds nothing.
        const int64_t a = abs(LineSpace());
        if (TrueGray() < 1 || m_imgScan.nXDpi > 600) {
            const int64_t sensorDpi = SensorDpi();
            if (sensorDpi > 0)
                distance += (f - 1) * a * U / sensorDpi;
        } else if (U > 0) {
            distance += (f - 1) * a * yDpi / U;
            if (f == 1)
                distance += 2 * a + 16;
            else if (f == 2)
                distance += 2 * a;
        }
    }
    // Half the int range keeps the cast in bounds and leaves room for later sums on the value.
    const int units = static_cast<int>(std::clamp<int64_t>(distance, INT_MIN / 2, INT_MAX / 2));

    WaitMotorStop(200);

    // With the feeder as scan source the computed distance is not used: the paper moves, not the
    // carriage, and at most a short move or a prefeed takes place.
    if (m_nScanSource == kSourceAdf) {
        if (BackADFWindow() == 1 && m_bFindingOrigin && AdfAreaFindOrigin()[7] != 0) {
            _BACKSCAN(1, true);
            MoveCarriage(AdfAreaFindOrigin()[7], false);
            WaitMotorStop(kMotorWaitTicks);
            _BACKSCAN(0, true);
        } else if ((AdfCaps()[10] != 0 || AdfScanFastMove() != 0) && NeedsPrefeed()) {
            Prefeed();
        }
    } else {
        if (DiscardLine() != 0 && !m_bFindingOrigin) {
            _BACKSCAN(1, true);
            // DiscardLine is in hundredths of an inch, so 50 with U = 1200 moves 600 units.
            // _BACKSCAN is cleared only after the wait, so that it holds for the whole move.
            MoveCarriage(static_cast<int>(int64_t{DiscardLine()} * U / 100), false);
            WaitMotorStop(kMotorWaitTicks);
            _BACKSCAN(0, true);
        }
        if (!MoveCarriage(units, true)) {
            // No step to go: the window is under the carriage; the fast table still goes in.
            const KeptMoveFields kept = KeepMoveFields();
            ok = WriteFastTable();
            RestoreMoveFields(kept);
        }
        WaitMotorStop(kMotorWaitTicks);
    }

    if (!ok)
        return false;
    if (!_FMOVNO(255, false))
        return false;
    return WriteScanTable();
}

// Only large data volumes need the prefeed. A 24-bit scan of one side needs it above 300 dpi, but
// a scan of both sides already from 200 dpi.
bool CScan::NeedsPrefeed()
{
    const int dpi = m_nSettingDpi;
    const int bits = m_imgScan.nBits;
    return (dpi > 300 && bits >= 24) || (dpi >= 200 && bits >= 24 && m_nSide == kSideBoth) ||
           (dpi >= 300 && bits >= 16 && m_nSide == kSideBoth);
}

// Runs the paper forward or back at fast speed until the sensor clears or the time is up, then
// stops the motor and restores the scan's fields. It borrows the register fields of the scan,
// hence the saving at the start.
void CScan::Prefeed()
{
    // AdfScanFastMove takes precedence over the capability entry. From kGL846 on the value is in
    // hundredths of an inch and is converted to steps; below that it is used as steps directly.
    int pre = AdfScanFastMove() != 0 ? AdfScanFastMove() : AdfCaps()[10];
    if (Bcd() >= kGL846)
        pre = Unit2Step(static_cast<int>(int64_t{pre} * UnitDpi() / 100), true);

    const KeptMoveFields kept = KeepMoveFields();
    const int steptim = _STEPTIM(false);
    if (steptim > 1)
        _STEPTIM(0, true);
    // Read back after the possible reset: a _STEPTIM above 1 has become 0 and gives a unit of 1,
    // while a value of 1 stays and gives 2.
    const int unit = 1 << std::clamp(_STEPTIM(false), 0, 15);

    m_bAdfFeed = true;
    _ACDCDIS(0, false);
    _NOTHOME(0, false);
    _AGOHOME(0, false);
    _MTRPWR(1, false);
    _FASTFED(1, false);
    if (pre < 0) {
        // Negating INT_MIN would overflow, so it is replaced by INT_MAX. The sign goes into
        // _MTRREV and only the length is split.
        pre = pre == INT_MIN ? INT_MAX : -pre;
        _MTRREV(1, false);
    } else {
        _MTRREV(0, false);
    }
    if ((RequestFlags() & kStartContinuous) != 0)
        pre /= 3;

    const scan_start::FastMoveSplit split = scan_start::PrefeedSplit(pre, unit);
    _FMOVNO(split.fmovno, false);
    _FEEDL(split.feedl, false);

    // Registers and fast table must be in the chip before _MOVE starts the motor.
    WriteAllReg();
    WriteFastTable();
    _MOVE(1, true);
    const uint32_t start = platform::TickCount();
    // The unsigned difference stays right when the tick counter wraps around during the wait.
    while (AdfSensor() && platform::TickCount() - start < static_cast<uint32_t>(kPrefeedWaitTicks))
        platform::SleepMs(1);

    _MTRPWR(0, true);
    _FEEDL(1, true);
    WaitMotorStop(kMotorWaitTicks);
    _MTRPWR(1, true);
    // Also brings back _FEEDL, just overwritten with 1. _STEPTIM is not among the kept fields and
    // is restored separately.
    RestoreMoveFields(kept);
    _STEPTIM(steptim, false);
    WaitMotorStop(kMotorWaitTicks);
}

// Sets up the next page without repeating window, exposure or move. The ring is allocated anew and
// zeroed, so no lines of the previous page remain in it.
bool CScan::ContinuousStartScan1()
{
    SetCounterBits(true);
    bool ok = WriteAllReg();
    // The ring call stands before && ok so that it runs even if writing the registers failed.
    ok = (m_nSide == kSideBoth ? SetDuplexScanBuf() : SetScanBuf()) && ok;
    // Chips from kGL846 on get no new line count here. For the others it is written at once,
    // because WriteAllReg has already run.
    if (Bcd() < kGL846) {
        int64_t lines = int64_t{m_nReadLines} + LineAdd();
        if (m_nSide == kSideRear)
            lines += m_nDuplexGap;
        else if (m_nSide == kSideBoth)
            lines += 3 * int64_t{m_nDuplexGap};
        ok = SetLineCount(lines, true) && ok;
    }
    return ok;
}
