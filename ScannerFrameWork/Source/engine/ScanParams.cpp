// Scan parameters: the chip's image from the requested one, the GL846's image-memory banks and
// the gray channel.
#include "engine/Scan.h"

#include "Log.h"

#include "frontend/FrontEndShared.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

namespace scan_params {

// DRAMSEL counts from 1, so 1 reads the first entry, 1024. The 0 given for a value outside the
// table is what makes PlanBanks refuse the plan.
int DramSize(int dramsel)
{
    if (dramsel < 1 || dramsel > static_cast<int>(std::size(kDramSizes)))
        return 0;
    return kDramSizes[dramsel - 1];
}

// Both searches walk the table downward. With base 400 and a request of 130, 400 / 3 = 133 still
// reaches 130, but 3 does not divide 400 evenly, so the answer is 2 and the chip scans at 200. A
// request above base ends at 1, which leaves the chip below the requested resolution.
int XDivisor(int base, int xDpi)
{
    int i = static_cast<int>(std::size(kXDivisors)) - 1;
    while (i > 0 && xDpi > base / kXDivisors[i])
        --i;
    while (i > 0 && base % kXDivisors[i] != 0)
        --i;
    return kXDivisors[i];
}

XReduction ReduceX(int base, int xDpi, int x, int pixels)
{
    XReduction r;
    if (base <= 0 || xDpi <= 0)
        return r;
    const int dpi = base / XDivisor(base, xDpi);
    r.ok = true;
    r.xDpi = dpi;
    // The left edge is cut and the width rounded up, so no requested pixel is lost to the
    // division. From 250 to 300 dpi, x 101 becomes 121 (121.2) and 1001 pixels become 1202
    // (1201.2).
    r.x = static_cast<int>(int64_t{x} * dpi / xDpi);
    r.pixels = static_cast<int>((int64_t{pixels} * dpi + xDpi - 1) / xDpi);
    return r;
}

// With levels 160 and 96, m is 128: a threshold of 64 gives 64, and 192 gives 128 + 127 x 64 / 128
// = 191. Both formulas meet at m for 128, so the scale has no jump there.
int BwThreshold(int bwhi, int bwlow, int threshold)
{
    const int m = (bwhi + bwlow) / 2;
    const int u = std::clamp(threshold, 0, 255);
    if (u < 128)
        return m * u / 128;
    return m + (255 - m) * (u - 128) / 128;
}

LineArtLevels CentreLevels(int threshold, int bwhi, int bwlow)
{
    // Half the spread goes to each side: threshold 100 with levels 160 and 96 gives 132 and 68.
    // Near an end the clamp narrows the spread, as threshold 20 gives 52 and 0.
    const int h = (bwhi - bwlow) / 2;
    return {std::clamp(threshold + h, 0, 255), std::clamp(threshold - h, 0, 255)};
}

Padding PadLine(int pixels)
{
    // The pixel added to make the width even is not counted in pad: 301 pixels become 302, then
    // 512 with a pad of 210.
    Padding p{pixels + (pixels & 1), 0};
    if (p.pixels < 512) {
        p.pad = 512 - p.pixels;
        p.pixels = 512;
    }
    return p;
}

int CcdLimit(int filter, bool slave, int side)
{
    if (filter == 0)
        return !slave && side == 6 ? 5 : 2;
    return side == 6 ? 1 : 0;
}

// The tests run from the strongest claim to the weakest: a colour scan keeps its filter, then a
// named channel wins, and a channel outside 0 to 3 changes nothing. Only an automatic request
// reaches the sensor rules, where true gray takes red above 300 dpi and green up to 300, and
// depths above 16 bits keep the current filter.
int GrayFilter(int mode, int channel, bool cis, int trueGray, int xDpi, int bits, int current)
{
    if (mode == 2)
        return current;
    if (channel >= 1 && channel <= 3)
        return channel;
    if (channel != 0)
        return current;
    if (cis || trueGray < 1 || xDpi > 600)
        return 2;
    if (bits <= 16)
        return xDpi > 300 ? 1 : 2;
    return current;
}

// Each later setting replaces the gap before it, so the order of the tests is their priority.
// Below 0x600 the gap counts image lines and defaults to 45 at 300 dpi; from 0x600 up it is scaled
// by the motor resolution and 2 to the power STEPSEL.
int DuplexGap(const DuplexGapInput& in)
{
    if (!in.gl846) {
        int gap = static_cast<int>(in.yDpi * 0.3 / 2.0);
        // The division by 100 comes before the factor 3, so the gap moves in steps of 3 lines: a
        // setting of 11 at 300 dpi gives 1650 / 100 = 16, then 48, not 49. Reordering the terms
        // would shift the distance between the sides.
        if (in.adfGap != 0)
            gap = static_cast<int>((int64_t{in.adfGap} * in.yDpi / 2) / 100 * 3);
        if (in.source == 8 && in.sheetfedGap != 0)
            gap = static_cast<int>((int64_t{in.sheetfedGap} * in.yDpi / 2) / 100 * 3);
        return gap;
    }
    const int64_t s = int64_t{1} << std::clamp(in.stepsel, 0, 30);
    int gap = static_cast<int>(in.motorDpi * 0.3 * static_cast<double>(s));
    if (in.adfGap != 0)
        gap = static_cast<int>((int64_t{in.adfGap} * in.motorDpi * s) / 100 * 3 / 2);
    // The manual setting wins even when its gap is 0, unlike adfGap, where 0 means that the
    // default stands.
    if (in.manual)
        gap = static_cast<int>((int64_t{in.cisGap} * in.motorDpi * s) / 100 * 3 / 2);
    return gap;
}

// For 600 dpi over 8.5 inches and three channels, t ends at about 30.36, so the line takes (30 >>
// 2) + 1 = 8 blocks; a contact sensor gives 10.12 and 3 blocks. Merging the steps or using double
// could round differently and change the count at a boundary.
int LineBlocks(int dpi, double width, bool cis)
{
    const float f = cis ? 1.0f : 3.0f;
    const float a = static_cast<float>(dpi) * static_cast<float>(width);
    float t = a + a;
    t = t * f;
    t = t * 256.0f;
    t = t / 252.0f;
    t = t / 1024.0f;
    // Written as negated comparisons so that a NaN width or result fails too. The upper bound must
    // be tested before the cast below, because converting a float that an int cannot hold is
    // undefined.
    if (!(dpi > 0) || !(width > 0) || !(t < 1.0e9f))
        return 0;
    return (static_cast<int>(t) >> 2) + 1;
}

namespace {

// There is no bounds check: PlanBanks adds at most 23 entries (10 bank selections, 12 limits and
// the filter selector) to an array of 24. Further writes there need a larger array.
void Add(BankPlan& plan, uint8_t reg, uint16_t value, int bytes = 1)
{
    plan.writes[plan.writeCount++] = {reg, value, bytes};
}

}  // namespace

// Reserves the line blocks first, then splits what is left into buffers. With 8 blocks a line, one
// side, three channels from the sensor and size 1024, total is 32 and 952 units are free: a bank
// of 158 for 24 bits and up, or 476 below that.
BankPlan PlanBanks(const BankInput& in)
{
    BankPlan plan;
    int p = in.cis ? 3 : 1;
    if (in.bothSides)
        p *= 2;
    const int n = LineBlocks(in.dpi, in.width, in.cis);
    const int size = DramSize(in.dramsel);
    if (n <= 0 || size <= 0)
        return plan;
    const int total = n * p * 4;
    const int free = size - 40 - total;
    const bool wide = in.bits >= 24;
    const int bank = wide ? free / 6 : free >> 1;
    // Each buffer spans bank - 1 words past its start: a bank needs at least one word.
    if (free < 0 || bank < 1)
        return plan;

    // Fields are filled only from here on, so a refused plan goes back with its defaults and no
    // writes.
    plan.lineBlocks = n;
    plan.total = total;
    const bool six = in.bothSides && !in.colorToGray;
    plan.banks = six ? 6 : 3;
    plan.bank[0] = 10;
    for (int k = 1; k < plan.banks; ++k)
        plan.bank[k] = static_cast<uint8_t>(plan.bank[k - 1] + n);
    for (int k = 0; k < plan.banks; ++k)
        plan.addr[k] = 0x10000000u + plan.bank[k] * 0x2000u;

    const uint8_t b0 = plan.bank[0];
    for (int k = 0; k < 3; ++k)
        Add(plan, static_cast<uint8_t>(0xD0 + k), b0);
    // The writes here override some of those just added, so their order is part of the result. A
    // colour scan ends with 0xD0 to 0xD5 alternating between b0 and b3; a single-channel scan with
    // filter 2 swaps the first two.
    if (six) {
        const uint8_t b3 = plan.bank[3];
        for (int k = 3; k < 6; ++k)
            Add(plan, static_cast<uint8_t>(0xD0 + k), b3);
        Add(plan, 0xD4, b0);
        Add(plan, 0xD1, b3);
        if (!in.color) {
            if (in.filter == 2) {
                Add(plan, 0xD0, b3);
                Add(plan, 0xD1, b0);
            } else {
                Add(plan, 0xD1, b3);
            }
        }
    }

    int w[12];
    // The limits come in start and end pairs. In the 1024 example the wide layout runs six buffers
    // end to end, 72 to 229, 230 to 387 and so on up to 1019. The narrow one repeats the same two
    // buffers, 72 to 547 and 548 to 1023, for three groups. The last limit stays below the memory
    // size, so even 65536 fits the 16-bit words.
    if (wide) {
        w[0] = total + 40;
        for (int i = 1; i < 12; ++i)
            w[i] = w[i - 1] + (i % 2 ? bank - 1 : 1);
    } else {
        for (int g = 0; g < 3; ++g) {
            w[4 * g] = total + 40;
            w[4 * g + 1] = w[4 * g] + bank - 1;
            w[4 * g + 2] = w[4 * g + 1] + 1;
            w[4 * g + 3] = w[4 * g + 2] + bank - 1;
        }
    }
    plan.bankSize = static_cast<uint16_t>(bank);
    for (int i = 0; i < 12; ++i) {
        plan.words[i] = static_cast<uint16_t>(w[i]);
        Add(plan, static_cast<uint8_t>(0xE0 + 2 * i), plan.words[i], 2);
    }
    Add(plan, 0xF8, kFilterSelect[std::clamp(in.filter, 0, 3)]);
    plan.ok = true;
    return plan;
}

}  // namespace scan_params

// ---- CScan -----------------------------------------------------------------------------------

using asic_timing::Range;
using asic_timing::RangeOf;

namespace {

// The source record of the front end's capabilities whose widest line the image memory must
// hold: the reflective record on a model with a flatbed, the feeder's records where the front end
// registered them; null otherwise.
const tagSCANAPI_SOURCE_CAPABILITY* WidestLineRecord(int source, bool applyAdfScan, bool flatbed)
{
    switch (source) {
    case 0:
        return flatbed ? &ReflectionCap : nullptr;
    case 4:
        return DeviceCap.pSource[kApiAdf];
    case 8:
        return DeviceCap.pSource[applyAdfScan ? kApiAdf : kApiSheetfed];
    default:
        return nullptr;
    }
}

}  // namespace

// The side being scanned plays no part, so a single-side scan on a duplex feeder also reads its
// settings by side and goes through the side selection in SetScanParam.
bool CScan::IsDuplexFeederScan()
{
    return (m_nSource == 4 && (AdfCaps()[4] != 0 || AdfDuplex() != 0)) ||
           (m_nSource == 8 && SheetfedDuplex() != 0);
}

// At least 1, so the line count that SetScanParam multiplies by it cannot drop to 0 through this
// factor.
int CScan::SamplesPerLine() const { return MultiSamplingActive() ? std::max(1, MultiSampling()) : 1; }

// Objects other than the scanner API's get 0, which reads as no mirror flag; RequestGrayChannel
// likewise answers with the automatic channel.
uint16_t CScan::RequestFlags() const { return IsApiObject() ? start_scan.wFlags : 0; }

int CScan::RequestGrayChannel() const { return IsApiObject() ? static_cast<int>(start_scan.dwGrayChannel) : 0; }

void CScan::ShowButtonCount()
{
    // The bound on count keeps the row index inside SevenSegmentMap; a count of 0 or one past the
    // table leaves the display as it was.
    const int* segments = SevenSegmentID();
    const int count = g_Button_UpDown_Count;
    if (segments[0] != 0 && count > 0 && count < kSevenSegmentRows)
        for (int i = 0; i < kSevenSegments; ++i)
            PanelLedOn(segments[i], SevenSegmentMap[count][i] != 0, false);
}

// Turns the request in m_imgOut into a programmed chip and the image it will scan, m_imgScan. The
// order matters: settings come before clocks and registers, the widths are settled before the
// bytes per line, and the y resolution before the duplex gap. A false answer can come after
// registers have been written, so it does not mean that the scanner is untouched.
bool CScan::SetScanParam()
{
    // Resolutions the request leaves at 0 would divide every geometry below by 0.
    if (m_imgOut.nXDpi <= 0 || m_imgOut.nYDpi <= 0)
        return false;

    // The settings of the scan's source, side, depth and resolution; a true-gray scan reads
    // the colour rows.
    const bool cis = _CISSET(false) == 1;
    m_nPadPixels = 0;
    m_nSavedBits = m_imgOut.nBits;
    // The depth is 24 only while ReadSettings picks its rows; m_nSavedBits puts the requested
    // depth back right after it.
    if (TrueGray() > 0 && !cis && RequestGrayChannel() != 0 && m_imgOut.nBits <= 16 && m_imgOut.nXDpi <= 600)
        m_imgOut.nBits = 24;
    if (IsDuplexFeederScan()) {
        // With both sides on one chip the settings are looked up at half the x resolution: a 600
        // dpi request reads the 300 dpi rows.
        const bool half = m_nSide == 6 && !m_bColorToGray && Slave() == 0;
        ReadSettings(m_nSource, m_imgOut.nBits, half ? m_imgOut.nXDpi / 2 : m_imgOut.nXDpi, m_nSide);
    } else {
        ReadSettings(m_nSource, m_imgOut.nBits, m_imgOut.nXDpi, -1);
    }
    m_imgOut.nBits = m_nSavedBits;
    if (SensorSpeed() <= 0)
        return false;

    // Release number and clocks.
    if (BcdDevice() > 0)
        Bcd(static_cast<unsigned short>(BcdDevice()));
    const bool clocks = SetSystemClock() && SetAHBClock();

    // Mirror placement.
    const bool mirrorFlag = (RequestFlags() & kStartMirror) != 0;
    // The request's flag reverses the source's own mirror setting, so the two together cancel out.
    const bool mirror = (m_nSource == 0 && (HorizontalMirror() != 0) != mirrorFlag) ||
                        (m_nSource == 4 && (AdfHorizontalMirror() != 0) != mirrorFlag) ||
                        (m_nSide == 2 && AdfDoMirrorImage()[0] != 0) ||
                        (AdfManualSetParam() == 0 && m_nSource == 4 && IsCis() && m_nSide == 2);
    if (mirror) {
        if (m_nSource == 4) {
            const int64_t unit = int64_t{UnitDpi()} * (m_nSide == 6 ? 2 : 1);
            if (unit <= 0)
                return false;
            const int64_t right = int64_t{m_imgOut.nX} + m_imgOut.nPixels;
            // The window is reflected across the page width. With 300 units to the inch, a page of
            // 2550 units at 600 dpi is 5100 pixels wide, and a window at 100 with 4000 pixels
            // moves to 5100 - 4100 = 1000. Both sides at once double the unit and so halve that
            // width.
            const int64_t x = int64_t{AreaPage()[2]} * m_imgOut.nXDpi / unit - right;
            m_imgOut.nX = static_cast<int>(std::clamp<int64_t>(x, INT_MIN, INT_MAX));
        }
        m_imgOut.nX = std::max(m_imgOut.nX, 0);
    }

    // The gray channel and hardware averaging, in the image.
    if (m_imgOut.nBits <= 16 && m_nGrayFilter != 0 && !m_bColorToGray)
        _FILTER(m_nGrayFilter, false);
    if (m_bNoAverage)
        _AVEENB(0, false);

    ShowButtonCount();

    // Registers, front end, lamp. A step that fails does not stop the ones after it, but the
    // answer carries it: a scan must not start on a chip that was not programmed.
    bool ok = clocks && WriteAllReg() && WriteAllAfe();
    // The call stands before "&& ok" here and in the steps below so that it runs even after a
    // failure; swapping the operands would skip it.
    ok = LampOn(true, FilmOnly() != 0 || m_nSource == 1 || m_nSource == 2 ? 1 : 0) && ok;

    // The side of a duplex feeder scan.
    const bool gl846 = RangeOf(Bcd()) == Range::GL846;
    if (IsDuplexFeederScan()) {
        if (!gl846) {
            if (m_nSide == 2 || m_nSide == 4) {
                ok = _NEC8884(0, true) && ok;
                ok = _GPOE15(1, true) && ok;
                ok = _GPIO15(m_nSide == 4 ? 1 : 0, true) && ok;
            }
            if (m_bColorToGray) {
                ok = _STAGGER(0, true) && ok;
                ok = _NEC8884(0, true) && ok;
                ok = _SEL3INV(0, true) && ok;
                CisLampControl(m_nGrayFilter, true);
            }
        } else {
            if (m_bColorToGray) {
                _FILTER(0, false);
                _STAGGER(0, false);
                _GPIO23(0, false);
                _GPIO10(0, false);
                CisLampControl(m_nGrayFilter, true);
            }
            ok = WriteAllReg() && ok;
            ok = AdfSideSel(m_nSide) && ok;
        }
    }

    // Power for the source; the busy flag cleared.
    ok = CisPowerSel(true, m_nSource, m_nSide) && ok;
    ok = MotorPowerSel(true, m_nSource) && ok;
    ok = MotorBusPowerControl() && ok;
    const int* busy = DeviceBusyReg();
    if (busy[0] != 0) {
        uint8_t v = 0;
        // Only the bits of busy[1] are cleared; the others are written back as read. A nonzero
        // register number outside 1 to 0xFF touches nothing and fails the answer.
        const bool cleared = busy[0] > 0 && busy[0] <= 0xFF && ReadReg(static_cast<uint8_t>(busy[0]), &v) &&
                             WriteReg(static_cast<uint8_t>(busy[0]), static_cast<uint8_t>(v & ~busy[1]));
        ok = cleared && ok;
    }

    // The chip's image, 1-bit scans thresholded by the chip or delivered as gray.
    m_imgScan = m_imgOut;
    if (m_imgScan.nBits == 1) {
        const int hi = _BWHI(false);
        const int lo = _BWLOW(false);
        m_imgScan.nPixels = static_cast<int>((int64_t{m_imgScan.nPixels} + 7) / 8 * 8);
        m_nBwThreshold = scan_params::BwThreshold(hi, lo, m_imgScan.nThreshold);
        if (_LINEART(false) == 1) {
            const scan_params::LineArtLevels levels = scan_params::CentreLevels(m_nBwThreshold, hi, lo);
            _BWHI(levels.hi, false);
            _BWLOW(levels.lo, false);
        } else {
            // The depth becomes 8 before the test below, so a 1-bit request delivered as gray
            // above 200 dpi is also reduced to a resolution the chip averages to.
            m_imgScan.nBits = 8;
        }
    }

    // The x resolution the chip averages to.
    if (DisableHWAverage() != 0 || (m_imgScan.nXDpi > 200 && m_imgScan.nBits != 1)) {
        const scan_params::XReduction r =
            scan_params::ReduceX(SensorDpi() / SensorSpeed(), m_imgOut.nXDpi, m_imgOut.nX, m_imgOut.nPixels);
        if (!r.ok)
            return false;
        if (m_nSource == 4)
            _AVEENB(0, false);
        m_imgScan.nXDpi = r.xDpi;
        m_imgScan.nX = r.x;
        m_imgScan.nPixels = r.pixels;
    }

    // The line width each chip needs; the GL846's image memory.
    switch (RangeOf(Bcd())) {
    case Range::GL843: {
        const scan_params::Padding p = scan_params::PadLine(m_imgScan.nPixels);
        m_imgScan.nPixels = p.pixels;
        m_nPadPixels = p.pad;
        break;
    }
    case Range::GL846: {
        const int f = _FILTER(false);
        // The banks are planned before the width is made even; the plan depends on the source's
        // widest line and not on this window's pixels.
        if (!SDRAMPreSetting(m_imgScan, std::max(f - 1, 0)))
            return false;
        if (!m_bColorToGray)
            ok = _CCDLMT(scan_params::CcdLimit(f, Slave() != 0, m_nSide), true) && ok;
        m_imgScan.nPixels += m_imgScan.nPixels & 1;
        break;
    }
    default:
        break;
    }

    // Bytes per line; the y resolution the ring and the settings serve.
    m_imgScan.nBytesPerLine = static_cast<int>((int64_t{m_imgScan.nPixels} * m_imgScan.nBits + 7) / 8);
    const int sensorDpi = SensorDpi();
    // In chunked reads below 24 bits, the chip does not scan finer than the sensor: 2000 lines at
    // 1200 dpi become 1000 at a sensor resolution of 600, covering the same length.
    if (GetScanBulk(0) > 0 && sensorDpi > 0 && m_imgScan.nYDpi > sensorDpi && m_imgScan.nBits < 24) {
        m_imgScan.nLines = static_cast<int>(int64_t{m_imgScan.nLines} * sensorDpi / m_imgScan.nYDpi);
        m_imgScan.nY = static_cast<int>(int64_t{m_imgScan.nY} * sensorDpi / m_imgScan.nYDpi);
        m_imgScan.nYDpi = sensorDpi;
    }
    // A low y resolution is raised or lowered to that of the settings found: 1000 lines at 150 dpi
    // become 2000 when the settings are for 300. Scans of both sides keep their own resolution.
    if (m_imgScan.nYDpi < 300 && m_imgScan.nYDpi != m_nSettingDpi && m_nSide != 6 && m_nSettingDpi > 0) {
        m_imgScan.nYDpi = m_nSettingDpi;
        m_imgScan.nLines = static_cast<int>(int64_t{m_imgScan.nLines} * m_imgScan.nYDpi / m_imgOut.nYDpi);
        m_imgScan.nY = static_cast<int>(int64_t{m_imgScan.nY} * m_imgScan.nYDpi / m_imgOut.nYDpi);
    }

    // Lines between the sides of a duplex page.
    if (!gl846 && m_bColorToGray)
        m_imgScan.nLines = std::max(m_imgScan.nLines / 2, 1);
    scan_params::DuplexGapInput gap;
    gap.gl846 = gl846;
    gap.yDpi = m_imgScan.nYDpi;
    gap.source = m_nSource;
    gap.adfGap = AdfCaps()[2];
    gap.sheetfedGap = SheetfedCaps()[1];
    gap.motorDpi = MotorDpi()[1];
    gap.stepsel = gl846 ? _STEPSEL(false) : 0;
    gap.manual = AdfManualSetParam() != 0;
    gap.cisGap = AdfCisGap();
    m_nDuplexGap = scan_params::DuplexGap(gap);

    // Several chip lines for each line of a multi-sampled scan; a sample count that takes them
    // past what a count can hold is refused, not cut.
    const int64_t chipLines = int64_t{m_imgScan.nLines} * SamplesPerLine();
    if (chipLines > INT_MAX) {
        platform::Log(platform::kLogError, "scan of %d lines sampled %d times is too tall", m_imgScan.nLines,
                      SamplesPerLine());
        return false;
    }
    m_imgScan.nLines = static_cast<int>(chipLines);
    return ok;
}

// Other chips succeed with nothing written. The image supplies only its depth; the line size comes
// from the source's record, so the banks hold the widest line whatever window is asked for. A
// failed write stops the sequence and leaves the earlier registers and the stored bank addresses
// changed.
bool CScan::SDRAMPreSetting(tagIMG& img, int /*channel*/)
{
    if (RangeOf(Bcd()) != Range::GL846)
        return true;
    scan_params::BankInput in;
    in.cis = _CISSET(false) != 0;
    in.dpi = m_nSettingDpi;
    in.width = 8.5;
    if (const tagSCANAPI_SOURCE_CAPABILITY* record = WidestLineRecord(m_nSource, ApplyAdfScan() != 0, HasFlatbed())) {
        in.dpi = record->nXOpticalDpi;
        in.width = record->dMaxWidth;
    }
    in.color = IsColor();
    in.bits = in.color ? 24 : img.nBits;
    in.bothSides = m_nSide == 6;
    in.colorToGray = m_bColorToGray;
    in.filter = _FILTER(false);
    in.dramsel = _DRAMSEL(false);
    const scan_params::BankPlan plan = scan_params::PlanBanks(in);
    if (!plan.ok)
        return false;
    for (int k = 0; k < plan.banks; ++k)
        m_dwBankAddr[k] = plan.addr[k];
    m_wBankSize = plan.bankSize;
    // Must follow the plan's order, since some registers appear more than once and the last value
    // counts.
    for (int i = 0; i < plan.writeCount; ++i) {
        const scan_params::RegWrite& w = plan.writes[i];
        if (!(w.bytes == 2 ? WriteReg16(w.reg, w.value) : WriteReg(w.reg, static_cast<uint8_t>(w.value))))
            return false;
    }
    return true;
}

// Called by the scanner API's scan start only: its request is the current one.
void CScan::SetGrayOutputFilter()
{
    // Reads the resolution and depth from m_imgOut, so the request must already be there. The
    // current filter is passed in and comes back when the request chooses none.
    m_nGrayFilter = scan_params::GrayFilter(static_cast<int>(scan_property.dwMode),
                                            static_cast<int>(start_scan.dwGrayChannel), IsCis(),
                                            TrueGray(), m_imgOut.nXDpi, m_imgOut.nBits, m_nGrayFilter);
}

// Answers true whatever the lamp and pin calls do, so SetScanParam does not add it to its own
// answer. Channels 1 and 3 have their own combinations of lamp and GPO28; any other value, 0
// included, is lit like channel 2.
bool CScan::CisLampControl(int channel, bool on)
{
    if (!on) {
        _LAMPPWR(0, true);
        _GPO28(0, true);
        return true;
    }
    switch (channel) {
    case 1:
        LampOn(true, -1);
        _GPO28(0, true);
        break;
    case 3:
        LampOn(false, -1);
        LampOn(false, 1);
        _GPO28(1, true);
        break;
    default:
        LampOn(true, 1);
        _GPO28(0, true);
        break;
    }
    return true;
}
