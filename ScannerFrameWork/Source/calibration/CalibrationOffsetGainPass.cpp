// Offset and gain calibration on the device: one stationary line of 16-bit samples read from the
// chip per measurement, reduced to dark or white levels by the kernels of CalibrationKernels.h,
// and the front end's offset and gain codes set from them.
#include "Clock.h"
#include "Shims.h"
#include "calibration/CalibrationKernels.h"
#include "engine/Scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The main controller's and a second controller's image buffer on the chip's bus.
constexpr uint32_t kMainImage = 0x10000000;
constexpr uint32_t kSlaveImage = 0x30000000;
// Waits in ticks of 1/60 s.
constexpr int kBufferWaitTicks = 1000;
constexpr int kScanStopTicks = 500;
constexpr int kMotorStopTicks = 10000;
// Data words the chip holds before the line is read.
constexpr int kFirstDataWords = 3;
// The white level is the brightest mean of this many neighbouring pixels.
constexpr int kWhiteWindow = 4;

// The fields a measurement changes that the scan keeps.
struct KeptFields {
    int lineart, gmmenb, feedl, fwdstep, bwdstep;
};

KeptFields Keep(CScan& s)
{
    return {s._LINEART(false), s._GMMENB(false), s._FEEDL(false), s._FWDSTEP(false), s._BWDSTEP(false)};
}

// What every measurement leaves behind, whatever its result.
void Restore(CScan& s, const KeptFields& k)
{
    s._DVDSET(1, false);
    s._LINEART(k.lineart, false);
    s._GMMENB(k.gmmenb, false);
    s._FEEDL(k.feedl, false);
    s._FWDSTEP(k.fwdstep, false);
    s._BWDSTEP(k.bwdstep, false);
    if (s.IsCis() && !s.m_bInfrared)
        s._LAMPPWR(1, false);
}

bool Skipped(CScan& s) { return s._OPTEST(false) != 0 || s._DVDSET(false) == 0; }

// One line of both sides, read at once by a single controller.
bool DuplexLayout(CScan& s) { return s.m_nSide == 6 && !s.m_bColorToGray && s.Slave() == 0; }

// A length in UnitDpi units as sensor pixels.
std::optional<int> Units(CScan& s, int units)
{
    return calibration::UnitsToSensorPixels(units, s.SensorDpi(), s.UnitDpi(), s.SensorSpeed());
}

// The measurement fields of one stationary line. A one-side line runs at the chip's resolution
// with the sensor's dummy pixels; a line of both sides of a duplex pair (the duplex steps) at the
// scan's resolution with the model's extra dummy pixels, and counts twice the lines.
struct LineTiming {
    bool duplex = false;
    int dpiset = 0;
    int dummy = 0;  // DUMMY; the window counts from it
};

LineTiming OneSideTiming(CScan& s) { return {false, s.AsicDpi(), s._TGW(false) + 2 * s._TGSHLD(false)}; }

// The fields of a stationary line whose window starts `start` sensor pixels after DUMMY and is
// `width` wide.
void SetLineFields(CScan& s, const LineTiming& timing, int start, int width)
{
    s._DPISET(timing.dpiset, false);
    s._BITSET(1, false);
    s._LINEART(0, false);
    s._DVDSET(0, false);
    s._GMMENB(0, false);
    s._ACDCDIS(0, false);
    s._AGOHOME(0, false);
    s._NOTHOME(0, false);
    s._MTRPWR(0, false);
    s._FASTFED(0, false);
    s._SCANFED(0, false);
    s._FEEDL(1, false);
    s._FWDSTEP(1, false);
    s._BWDSTEP(1, false);
    s._LINESEL(0, false);
    s._STEPNO(1, false);
    s._FSHDEC(1, false);
    s._DUMMY(timing.dummy, false);
    s._STRPIXEL(timing.dummy + start, false);
    s._ENDPIXEL(timing.dummy + start + width, false);
    const int perChannel = (s.IsCis() || s.IsLineRate()) && s.IsColor() ? 3 : 1;
    s._LINCNT(perChannel * (timing.duplex ? 2 : 1), false);
    s.SetMAXWD(false);
    s.SetBUFSEL(false);
}

// The dark measurement's window: from the sensor's first pixels, wide enough for every
// optical-black pixel. A duplex pair's line holds both sensors' (at the chip's resolution, with the
// model's extra dummy pixels): a window on the page would measure lit paper, not the dark level.
void SetDarkFields(CScan& s, bool duplex = false)
{
    const int* ob = s.OpticalBlack();
    LineTiming timing = OneSideTiming(s);
    if (duplex) {
        timing.duplex = true;
        timing.dummy += s.DummyPixel();
    }
    SetLineFields(s, timing, 0, calibration::DarkWindowWidth(ob[0], ob[1]));
}

// The white measurement's window: the transparency unit's shading area where the settings give
// one, else the line up to the page's right edge. False, nothing set, for a window the settings
// cannot convert (a settings error).
bool SetWhiteFields(CScan& s, const LineTiming& timing)
{
    const int* ta = s.CisTAShadingArea();
    std::optional<int> start = 0;
    std::optional<int> width;
    if (ta[0] != 0 || ta[2] != 0) {
        start = Units(s, ta[0]);
        width = Units(s, ta[2]);
    } else {
        width = Units(s, s.m_AreaOrigin[0] * s.m_AreaPage[4] + s.m_AreaPage[0] + s.m_AreaPage[2]);
    }
    if (!start || !width || *width <= 0) {
        LogToConsole(1, "CScan::MaximizeGain: the white window cannot be placed (settings error)\n");
        return false;
    }
    SetLineFields(s, timing, *start, *width);
    return true;
}

// The window of a duplex pair's line: the scan's own window on the page, at the scan's
// resolution, DUMMY with the model's extra dummy pixels. No value for settings that cannot place
// it.
struct DuplexWindow {
    LineTiming timing;
    int start = 0, width = 0;  // after DUMMY
};
std::optional<DuplexWindow> DuplexLineWindow(CScan& s)
{
    const std::optional<calibration::Window> w = s.DuplexMeasurementWindow(s.m_AreaOrigin[0]);
    if (!w)
        return std::nullopt;
    return DuplexWindow{{true, w->dpiset, w->dummy}, w->strpixel - w->dummy, w->endpixel - w->strpixel};
}

void SetDuplexFields(CScan& s, const DuplexWindow& w) { SetLineFields(s, w.timing, w.start, w.width); }

// The offset codes of the three channels, pending.
void SetOffsets(CScan& s, int code)
{
    for (int c = 0; c < 3; ++c)
        s.Offset(code, c, false);
}

// The line buffer of a measurement: both sides of the duplex layout, else one line.
struct LineBuffer {
    std::unique_ptr<uint8_t[]> data;
    unsigned size = 0;
};
LineBuffer NewLineBuffer(CScan& s, bool bothSides = false)
{
    const int line = s.LineBytes();
    LineBuffer b;
    if (line <= 0 || line % 2 != 0)
        return b;
    b.size = static_cast<unsigned>(line) * (bothSides || DuplexLayout(s) ? 2u : 1u);
    b.data = CScan::NewZeroedBuffer(b.size);
    if (!b.data)
        b.size = 0;
    return b;
}

// The offset from the dark levels at the two reference codes: each channel's code moved from the
// maximum code by the share of the range that cancels its dark level there. The front end is
// at the minimum code, all else sent. False, nothing adjusted, when a dark line fails.
bool MeasureOffset(CScan& s, bool log, bool bothSides = false)
{
    LineBuffer line = NewLineBuffer(s, bothSides);
    if (!line.data)
        return false;
    int d0[3] = {}, d1[3] = {};
    if (!s.ScanDark(line.data.get(), line.size, d0))
        return false;
    SetOffsets(s, s.MaxRefDAC());
    if (!s.WriteAllAfe() || !s.ScanDark(line.data.get(), line.size, d1))
        return false;
    int response[3];
    calibration::OffsetResponse(d0, d1, response);
    if (log)
        LogToConsole(2, "  CScan::ZeroOffset dark0[R]= %d , dark0[G]= %d , dark0[B]= %d !!!\n", response[0],
                     response[1], response[2]);
    s.SetRefDAC(response);
    for (int c = 0; c < 3; ++c)
        s.AdjustOffset(-d1[c], c, false);
    return s.WriteAllAfe();
}

// Waits up to kBufferWaitTicks from start for the chip's first data words.
bool WaitForData(CScan& s)
{
    const uint32_t start = platform::TickCount();
    const auto within = [&] { return platform::TickCount() - start < static_cast<uint32_t>(kBufferWaitTicks); };
    while (s._BUFEMPTY(true) == 1) {
        if (!within())
            return false;
        platform::SleepMs(1);
    }
    while (s._VALIDWORD(true) < kFirstDataWords) {
        if (!within())
            return false;
        platform::SleepMs(1);
    }
    return true;
}

}  // namespace

// ---- Measured lines ---------------------------------------------------------------------------

namespace {

// Starts the chip, waits for the line and reads it into buf; the chip is stopped on every path,
// and a read that fails leaves no transaction open.
bool ReadStationaryLine(CScan& s, unsigned char* buf, unsigned int size)
{
    bool ok = s._CLRLNCNT(1, true) && s._CLRDOCJM(1, true) && s._SCAN(1, true) && s._MOVE(1, true);
    ok = ok && WaitForData(s);
    if (ok) {
        uint32_t len = size;
        ok = s.ReadTransaction(buf, len, kMainImage);
        if (ok && s.Slave() > 0 && s.m_nSide != 2) {
            len = size;
            ok = s.ReadTransaction(buf, len, kSlaveImage);
        }
        // A transaction whose header failed is not ended by the read; end it here.
        if (!ok)
            s.EndReadTransaction(nullptr);
    }
    s._SCAN(0, true);
    return ok;
}

// A measured line as words, and in the duplex layout its two sides split (front, rear); the
// sides are copied back into the caller's buffer, front then rear.
struct MeasuredLine {
    std::vector<uint16_t> raw, front, rear;
    size_t half = 0;  // bytes of one side
    bool duplex = false;
};
bool TakeLine(CScan& s, const unsigned char* buf, unsigned int size, MeasuredLine& m)
{
    m.raw.resize(size / 2);
    std::memcpy(m.raw.data(), buf, m.raw.size() * 2);
    m.duplex = DuplexLayout(s);
    if (!m.duplex)
        return true;
    const int line = s.LineBytes();
    m.half = size / 2;
    if (line <= 0 || m.half > static_cast<size_t>(line) || m.half % 2 != 0)
        return false;
    m.front.assign(static_cast<size_t>(line) / 2, 0);
    m.rear.assign(static_cast<size_t>(line) / 2, 0);
    // The pixels of the line as measured (its window), not of the scan's image.
    const int bits = s.m_bTrueGray ? 48 : s.m_imgScan.nBits;
    return calibration::DuplexShadingProcess(m.raw.data(), m.front.data(), m.rear.data(), static_cast<int>(m.half),
                                             bits, s.LinePixels());
}
void CopyBack(unsigned char* buf, const MeasuredLine& m)
{
    if (!m.duplex || m.front.empty())
        return;
    std::memcpy(buf, m.front.data(), m.half);
    std::memcpy(buf + m.half, m.rear.data(), m.half);
}

void EndWaits(CScan& s)
{
    s.WaitScanStop(kScanStopTicks);
    s.WaitMotorStop(kMotorStopTicks);
}

}  // namespace

bool CScan::ScanDark(unsigned char* buf, unsigned int size, int* dark)
{
    if (!ReadStationaryLine(*this, buf, size))
        return false;
    const int* ob = OpticalBlack();
    const calibration::LineLayout layout = CalibrationLineLayout();
    MeasuredLine m;
    bool ok = TakeLine(*this, buf, size, m);
    if (ok && m.duplex)
        ok = calibration::DuplexDarkLevels(m.raw.data(), m.front.data(), m.rear.data(), m.half, layout, ob[0], ob[1],
                                           dark);
    else if (ok)
        ok = calibration::DarkLevels(m.raw.data(), size, layout, ob[0], ob[1], dark);
    CopyBack(buf, m);
    if (!ok)
        LogToConsole(1, "CScan::ScanDark: the optical-black pixels %d + %d lie outside the line (settings error)\n",
                     ob[0], ob[1]);
    EndWaits(*this);
    return ok;
}

bool CScan::ScanWhite(unsigned char* buf, unsigned int size, int* white, int window)
{
    if (!ReadStationaryLine(*this, buf, size))
        return false;
    const calibration::LineLayout layout = CalibrationLineLayout();
    MeasuredLine m;
    bool ok = TakeLine(*this, buf, size, m);
    if (ok && m.duplex)
        ok = calibration::DuplexWhiteLevels(m.front.data(), m.rear.data(), m.half, layout, window, white);
    else if (ok)
        ok = calibration::WhiteLevels(m.raw.data(), size, layout, window, white);
    CopyBack(buf, m);
    EndWaits(*this);
    return ok;
}

// ---- The passes -------------------------------------------------------------------------------

namespace {

// Onto the shading strip from wherever the carriage stands, or to the transparency unit's
// shading area when the settings give one (taFirst).
void ToShadingPosition(CScan& s, bool taFirst)
{
    const int taPosition = s.CisTAShadingArea()[1];
    s.WaitMotorStop(kMotorStopTicks);
    const int target = taFirst && taPosition > 0 ? taPosition
                                                 : s.m_AreaShading[1] + s.m_AreaShading[4] * s.m_AreaOrigin[1];
    if (target != s.Position())
        s.MoveCarriage(target - s.Position(), false);
    s.WaitMotorStop(kMotorStopTicks);
}

// The offset step on one side's line or on a duplex pair's (window given).
bool RunZeroOffset(CScan& s, const std::optional<DuplexWindow>& duplex)
{
    bool result = s.WriteStaticScanTable(2, static_cast<uint16_t>(s._LPERIOD(false)));
    SetDarkFields(s, duplex.has_value());
    if (s.IsCis())
        s._LAMPPWR(0, false);
    result = s.UnitGain(false) && result;
    SetOffsets(s, s.MinRefDAC());
    result = result && s.WriteAllReg() && s.WriteAllAfe();
    if (result)
        result = MeasureOffset(s, !duplex, duplex.has_value());
    return result;
}

// The gain step on one side's line or on a duplex pair's; the carriage is in place.
bool RunMaximizeGain(CScan& s, const std::optional<DuplexWindow>& duplex)
{
    const int taPosition = s.CisTAShadingArea()[1];
    bool result = s.WriteStaticScanTable(2, static_cast<uint16_t>(s._LPERIOD(false)));
    result = s.UnitGain(false) && result;
    if (duplex && s._SHDAREA(false) == 1)
        SetDuplexFields(s, *duplex);
    else
        result = SetWhiteFields(s, duplex ? duplex->timing : OneSideTiming(s)) && result;
    result = result && s.WriteAllReg() && s.WriteAllAfe();
    if (!result)
        return false;
    {
        LineBuffer line = NewLineBuffer(s, duplex.has_value());
        int white[3] = {};
        result = line.data && s.ScanWhite(line.data.get(), line.size, white, kWhiteWindow);
        if (result) {
            const bool common = s._CISSET(false) == 1 && s._ENOFFSET(false) == 1 && s._AUTOCONF(false) == 1;
            const calibration::GainRatios gains = calibration::WhiteGainRatios(s.LineGain(), white, common);
            for (int c = 0; c < 3; ++c) {
                if (gains.noLight[c])
                    LogToConsole(1, "CScan::MaximizeGain: channel %d white %d target %d: lowest gain\n", c, white[c],
                                 s.LineGain()[c]);
                double g = gains.ratio[c];  // the front end gives back the gain it realised
                s.Gain(g, c, false);
            }
            result = s.WriteAllAfe();
        }
    }
    if (taPosition > 0) {
        s.HomeCarriage();
        s.WaitMotorStop(kMotorStopTicks);
        s._MTRPWR(0, false);
    }
    if (s.IsCis())
        s._LAMPPWR(0, false);
    // The offset again, at the new gain; it does not change the answer.
    SetDarkFields(s, duplex.has_value());
    SetOffsets(s, s.MinRefDAC());
    if (s.WriteAllReg() && s.WriteAllAfe())
        MeasureOffset(s, false, duplex.has_value());
    return result;
}

}  // namespace

bool CScan::ZeroOffset()
{
    if (Skipped(*this))
        return true;
    const KeptFields kept = Keep(*this);
    const bool result = RunZeroOffset(*this, std::nullopt);
    Restore(*this, kept);
    return result;
}

bool CScan::MaximizeGain()
{
    if (Skipped(*this))
        return true;
    const KeptFields kept = Keep(*this);
    ToShadingPosition(*this, true);
    const bool result = RunMaximizeGain(*this, std::nullopt);
    Restore(*this, kept);
    return result;
}

bool CScan::DuplexZeroOffset()
{
    if (Skipped(*this))
        return true;
    const KeptFields kept = Keep(*this);
    ToShadingPosition(*this, false);
    const std::optional<DuplexWindow> window = DuplexLineWindow(*this);
    const bool result = window && RunZeroOffset(*this, window);
    Restore(*this, kept);
    return result;
}

bool CScan::DuplexMaximizeGain()
{
    if (Skipped(*this))
        return true;
    const KeptFields kept = Keep(*this);
    ToShadingPosition(*this, true);
    const std::optional<DuplexWindow> window = DuplexLineWindow(*this);
    const bool result = window && RunMaximizeGain(*this, window);
    Restore(*this, kept);
    return result;
}
