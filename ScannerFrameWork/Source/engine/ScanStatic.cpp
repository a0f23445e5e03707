// The static line scan: lines read with the carriage and the paper standing still, the sensor
// exposed again and again at one place, each line handed to the caller as it comes.
#include "engine/Scan.h"

#include "Clock.h"
#include "Shims.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The main controller's and a second controller's image buffer on the chip's bus.
constexpr uint32_t kMainImage = 0x10000000;
constexpr uint32_t kSlaveImage = 0x30000000;
// Compared with Bcd() to pick between two register layouts; a value equal to it already takes the
// newer one.
constexpr uint16_t kGL846 = 0x600;
constexpr int kEngineAdf = 4;
// Readiness of the first line, in ticks from the chip's start: data in the buffer, then this
// many words of it.
constexpr uint32_t kBufferTicks = 500;
// Counted from the same start tick as kBufferTicks, so it is the limit for both waits together and
// not a second wait added to the first.
constexpr uint32_t kValidTicks = 1000;
constexpr int kValidWords = 8;
constexpr uint32_t kScanSettleMs = 20;
// The length the gains' text is handed over with.
constexpr int kGainTextLength = 24;

bool FitsInt(int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

}  // namespace

namespace static_scan {

// Turns image coordinates into sensor positions. With sensorDpi 1200, speed 2, xDpi 300, x 10, 100
// pixels, asicDpi 600, tgw 10, tgshld 5, dummyPixel 20 and no adjustment: dummy is 40, start 20 +
// 40 = 60, end 200 + 60 = 260 and dpiset 300. A divisor that is not positive, or a result outside
// int, gives nullopt.
std::optional<Window> LineWindow(const WindowInputs& in)
{
    if (in.sensorSpeed <= 0 || in.xDpi <= 0 || in.sensorDpi <= 0)
        return std::nullopt;
    const int64_t perSensor = int64_t{in.sensorDpi} / in.sensorSpeed;  // the sensor's dpi at its speed
    // The whole-number division gives 0 when the speed exceeds the sensor's dpi, and dpiset
    // divides by this value below.
    if (perSensor <= 0)
        return std::nullopt;
    int64_t adjust = 0;
    if (in.ccdAdjust != 0) {
        // unitDpi matters only when there is an adjustment, so a zero here is refused only in that
        // case.
        if (in.unitDpi <= 0)
            return std::nullopt;
        adjust = int64_t{in.ccdAdjust} * in.sensorDpi / (int64_t{in.sensorSpeed} * in.unitDpi);
    }
    const int64_t dummy = int64_t{in.tgw} + 2 * int64_t{in.tgshld} + in.dummyPixel;
    // Multiplied before dividing, so that only the final pixel position is truncated; two int
    // factors cannot overflow 64 bits.
    const int64_t start = adjust + int64_t{in.x} * in.sensorDpi / (int64_t{in.sensorSpeed} * in.xDpi) + dummy;
    const int64_t end = int64_t{in.pixels} * in.sensorDpi / (int64_t{in.sensorSpeed} * in.xDpi) + start;
    const int64_t dpiset = int64_t{in.xDpi} * in.asicDpi / perSensor;
    if (!FitsInt(dummy) || !FitsInt(start) || !FitsInt(end) || !FitsInt(dpiset))
        return std::nullopt;
    return Window{static_cast<int>(dummy), static_cast<int>(start), static_cast<int>(end), static_cast<int>(dpiset)};
}

int ArmedLines(int lines, int bytesPerLine, int maxLines)
{
    if (bytesPerLine <= 0)
        return 0;
    const int64_t fit = int64_t{UINT32_MAX} / bytesPerLine;
    int64_t count = lines == 0 ? 1 : lines < 0 ? fit : lines;
    count = std::min({count, fit, int64_t{std::max(maxLines, 1)}});
    // The cast holds because maxLines, itself an int, has already bounded the count.
    return static_cast<int>(count);
}

// Gains of 1, 1.15 and 2.5 become "1.00, 1.15, 2.50". The clamp to 1e6 keeps the hundredths at
// 1e8, which a 32-bit long still holds.
std::string GainText(const double gains[3])
{
    std::string text;
    for (int c = 0; c < 3; ++c) {
        // In hundredths, truncated; a hair added so that 1.15 stored as 1.1499... shows as 1.15.
        const double g = std::clamp(gains[c], 0.0, 1e6);
        const long hundredths = static_cast<long>(g * 100 + 1e-6);
        char part[32];
        std::snprintf(part, sizeof part, "%s%ld.%02ld", c ? ", " : "", hundredths / 100, hundredths % 100);
        text += part;
    }
    return text;
}

}  // namespace static_scan

// ---- Start ------------------------------------------------------------------------------------

bool CScan::StartStaticScan()
{
    const tagIMG& img = m_imgOut;
    if (img.nBytesPerLine <= 0) {
        LogToConsole(1, "CScan::StartStaticScan: a line of %d bytes cannot be read\n", img.nBytesPerLine);
        return false;
    }
    // A read still armed from a start before ends here; its buffer goes.
    if (m_nStaticLines != 0)
        EndStaticRead();
    // From here until the new buffer is made, ReadStaticLine refuses to read, so a start that
    // fails midway leaves no scan to read from.
    m_pStaticLine.reset();

    LogToConsole(4, " CAddOn::StartStaticScan ReadSettings %i %i %i %i ", m_nSource, img.nBits, img.nXDpi,
                 m_bColorToGray ? 1 : 0);
    // For both sides in one scan the settings are looked up at half the dpi, 300 for a 600-dpi
    // image; colour to gray keeps the full value.
    const int dpi = m_nSide == 6 && !m_bColorToGray ? img.nXDpi / 2 : img.nXDpi;
    ReadSettings(m_nSource, img.nBits, dpi, m_nSide);
    ShowButtonCount();
    if (BcdDevice() > 0)
        Bcd(static_cast<unsigned short>(BcdDevice()));
    // Stays 0 if the setting is not filled in, and LineWindow then leaves the adjustment out.
    int ccdAdjust = 0;
    ReadAddOn("CCDAdjust", &ccdAdjust, 1);

    // The gray channel.
    if (img.nBits <= 16) {
        // A contact sensor, or one without true gray, takes filter 2, or 0 for colour to gray.
        // Otherwise the dpi decides: 300 gives 2, 400 and 600 give 1, 1200 gives 2 again.
        if (TrueGray() == 0 || IsCis())
            m_nGrayFilter = m_bColorToGray ? 0 : 2;
        else
            m_nGrayFilter = img.nXDpi > 300 && img.nXDpi <= 600 ? 1 : 2;
        _FILTER(m_nGrayFilter, false);
    }

    // The result is kept, not acted on at once: the feeder and power selection runs even when
    // programming failed, and only then does the start give up.
    const bool programmed = ProgramStaticScan(ccdAdjust);
    SelectStaticFeederAndPower();
    if (!programmed)
        return false;

    // Made last, since a buffer that exists is what tells ReadStaticLine that a scan is started.
    m_pStaticLine = NewZeroedBuffer(static_cast<size_t>(img.nBytesPerLine));
    if (!m_pStaticLine)
        return false;
    m_nStaticLineBytes = img.nBytesPerLine;
    const double gains[3] = {Gain(0, false), Gain(1, false), Gain(2, false)};
    const std::string text = static_scan::GainText(gains);
    WriteAddOn("Output - StaticLineGain", text.c_str(), kGainTextLength);
    return true;
}

// Sends the registers twice: first the settings as read, with the clocks and the analog front end,
// then the stationary line's own fields. The fields set with false only wait in the register image
// until the closing WriteAllReg.
bool CScan::ProgramStaticScan(int ccdAdjust)
{
    const tagIMG& img = m_imgOut;
    bool ok = SetSystemClock() && SetAHBClock();
    ok = ok && WriteAllReg() && WriteAllAfe();
    ok = ok && AfePreset();
    ok = ok && WriteStaticScanTable(4, static_cast<uint16_t>(_LPERIOD(false)));
    if (!ok)
        return false;

    // Standing still: no motor, no feed, no gamma or shading, one line a step.
    _STEPTIM(0, false);
    _DVDSET(0, false);
    _GMMENB(0, false);
    _ACDCDIS(1, false);
    _AGOHOME(0, false);
    _NOTHOME(0, false);
    _MTRPWR(0, false);
    _FASTFED(0, false);
    _SCANFED(0, false);
    _FEEDL(1, false);
    _LINESEL(0, false);
    _STEPNO(1, false);
    _FSHDEC(1, false);
    _FWDSTEP(1, false);
    _BWDSTEP(1, false);

    static_scan::WindowInputs in;
    in.tgw = _TGW(false);
    in.tgshld = _TGSHLD(false);
    in.dummyPixel = DummyPixel();
    in.ccdAdjust = ccdAdjust;
    in.sensorDpi = SensorDpi();
    in.sensorSpeed = SensorSpeed();
    in.unitDpi = UnitDpi();
    in.asicDpi = AsicDpi();
    in.x = img.nX;
    in.xDpi = img.nXDpi;
    in.pixels = img.nPixels;
    const std::optional<static_scan::Window> w = static_scan::LineWindow(in);
    // Returning here leaves the fields set above pending; the closing WriteAllReg is not reached.
    if (!w) {
        LogToConsole(1, "CScan::StartStaticScan: the line's window cannot be placed (settings error)\n");
        return false;
    }
    _DUMMY(w->dummy, false);
    _STRPIXEL(w->strpixel, false);
    _ENDPIXEL(w->endpixel, false);
    _DPISET(w->dpiset, false);
    // Gives 1 for 16-bit samples and 0 for 8-bit ones: 8 and 24 bits give 0, 16 and 48 give 1 (48
    // / 8 + 1 = 7, which is odd).
    _BITSET(((img.nBits / 8) + 1) & 1, false);

    // Filters 0 and 1 both hand over channel index 0; filter 2 hands over 1 and filter 3 hands
    // over 2.
    const int f = _FILTER(false);
    return SDRAMPreSetting(m_imgOut, std::max(f - 1, 0)) && SetMAXWD(false) && SetBUFSEL(false) && WriteAllReg();
}

// Writes with true, so these selections reach the chip at once, on top of what ProgramStaticScan
// sent. An older chip without a duplex feeder scan matches no branch and gets only the power
// selection.
void CScan::SelectStaticFeederAndPower()
{
    const bool gl846 = Bcd() >= kGL846;
    const bool duplex = IsDuplexFeederScan();
    const int grayLamp = ColorToDuplexGray()[1];
    if (!gl846 && duplex) {
        if (!m_bColorToGray) {
            // Sides 2 and 4 differ only in the level of GPIO15; other sides leave these pins as
            // they are.
            if (m_nSide == 2 || m_nSide == 4) {
                _NEC8884(0, true);
                _GPOE15(1, true);
                _GPIO15(m_nSide == 4 ? 1 : 0, true);
            }
        } else {
            _STAGGER(0, true);
            _NEC8884(0, true);
            _SEL3INV(0, true);
            CisLampControl(grayLamp, true);
        }
    } else if (gl846 && duplex) {
        if (!m_bColorToGray) {
            if (m_nSide != 6) {
                AdfSideSel(m_nSide);
                _SW2_EN(0, true);
            }
        } else {
            _FILTER(0, true);
            _STAGGER(0, true);
            _SW2_EN(0, true);
            _GPIO23(0, true);
            _GPIO10(0, true);
            CisLampControl(grayLamp, true);
        }
    } else if (gl846 && m_nSource == kEngineAdf) {
        _GPIO6(0, true);
        _GPIO7(0, true);
        _GPO26(1, true);
        _SW2_EN(0, true);
        AdfSideSel(m_nSide);
    }
    CisPowerSel(true, m_nSource, m_nSide);
    MotorPowerSel(true, m_nSource);
    // Reads the filter after the branches above may have set it to 0 for colour to gray, hence the
    // separate test of that flag.
    if (gl846 && _CISSET(false) == 1 && _FILTER(false) == 0 && !m_bColorToGray)
        _CCDLMT(m_nSide == 6 ? 5 : 2, true);
}

// ---- Lines ------------------------------------------------------------------------------------

bool CScan::ReadStaticLine(unsigned char* buffer, int bytes, int lines)
{
    if (!m_pStaticLine) {
        LogToConsole(1, "CScan::ReadStaticLine: no static scan is started\n");
        return false;
    }
    // A caller may take less than a whole line, or pass 0 bytes with no buffer to read a line and
    // drop it.
    if (bytes < 0 || bytes > m_nStaticLineBytes || (bytes > 0 && !buffer)) {
        LogToConsole(1, "CScan::ReadStaticLine: %d bytes do not fit a line of %d\n", bytes, m_nStaticLineBytes);
        return false;
    }
    bool ok = true;
    // Arms on the first call and again once the armed lines are used up; in between, the lines
    // argument has no effect.
    if (m_nStaticLines == 0)
        ok = ArmStaticRead(lines);
    ok = ok && ReadStaticChipLine();
    if (ok) {
        --m_nStaticLines;
        if (bytes > 0)
            std::memcpy(buffer, m_pStaticLine.get(), static_cast<size_t>(bytes));
    }
    // The last armed line closes the read, so the next call arms afresh. A failed read keeps its
    // count, and StopStaticScan or the next StartStaticScan ends it.
    if (ok && m_nStaticLines == 0)
        EndStaticRead();
    return ok;
}

// Keeps two counts: m_nStaticChipLines for one controller and m_nStaticLines for what is left over
// both. Only the second goes down as lines are read.
bool CScan::ArmStaticRead(int lines)
{
    const int bpl = m_nStaticLineBytes;
    const bool slave = Bcd() >= kGL846 && Slave() > 0;
    const bool doubled = slave && m_nSide != 2;  // the two controllers deliver in turn
    const bool rows = (IsCis() || IsLineRate()) && IsColor();
    // Divides the chip's limit before the counts are multiplied up again. With a MaxLineCount of
    // 60000, two controllers and three colour rows the factor is 6: at most 10000 chip lines,
    // 20000 lines in all, and LINCNT 60000.
    const int factor = (doubled ? 2 : 1) * (rows ? 3 : 1);
    m_nStaticChipLines = static_scan::ArmedLines(lines, bpl, MaxLineCount() / factor);
    m_nStaticLines = m_nStaticChipLines * (doubled ? 2 : 1);
    if (m_nStaticChipLines <= 0)
        return false;

    _LINCNT(m_nStaticLines * (rows ? 3 : 1), false);
    _CLRLNCNT(1, false);
    _CLRMCNT(1, false);
    // The line count and the counter clears are only pending until this write, so it must come
    // before the scan bit is set.
    if (!WriteAllReg() || !StartTestPattern())
        return false;
    if (!_SCAN(1, true))
        return false;
    platform::SleepMs(kScanSettleMs);
    if (!_MOVE(1, true))
        return false;

    // The first line must come: data in the buffer, then enough of it.
    const uint32_t start = platform::TickCount();
    while (_BUFEMPTY(true) == 1) {
        // The unsigned difference stays right when the tick counter wraps round to 0 during the
        // wait.
        if (platform::TickCount() - start >= kBufferTicks) {
            LogToConsole(1, "CScan::ReadStaticLine: no data from the chip\n");
            return false;
        }
        platform::SleepMs(1);
    }
    while (_VALIDWORD(true) < kValidWords) {
        if (platform::TickCount() - start >= kValidTicks) {
            LogToConsole(1, "CScan::ReadStaticLine: the chip's line does not come\n");
            return false;
        }
        platform::SleepMs(1);
    }
    // With a second controller the transfer covers one controller's share, not the doubled count.
    // ArmedLines has bounded that share, so the product fits 32 bits.
    const uint32_t lineLen = static_cast<uint32_t>(slave ? m_nStaticChipLines : m_nStaticLines);
    return StartReadTransaction(lineLen * static_cast<uint32_t>(bpl), kMainImage);
}

// Leaves one line in m_pStaticLine for ReadStaticLine to copy out. One controller, or side 2,
// needs a single read; side 4 of a second controller needs two.
bool CScan::ReadStaticChipLine()
{
    const uint32_t bpl = static_cast<uint32_t>(m_nStaticLineBytes);
    const auto readLine = [&] {
        uint32_t len = bpl;
        // A read that succeeds with fewer bytes than a line counts as a failure, so no partly old
        // line is handed on.
        return ReadRawData(m_pStaticLine.get(), len) && len == bpl;
    };
    if (Bcd() < kGL846 || Slave() <= 0 || m_nSide == 2)
        return readLine();
    if (m_nSide == 4) {
        if (!readLine())
            return false;
        // The line just read is overwritten by the one from the second controller. It is counted
        // off here and the second by ReadStaticLine, so 3 chip lines, counted as 6, last three
        // calls.
        --m_nStaticLines;
        return StartReadTransaction(static_cast<uint32_t>(m_nStaticChipLines) * bpl, kSlaveImage) && readLine();
    }
    // Both sides at once from two controllers: one line cannot hold them.
    LogToConsole(1, "CScan::ReadStaticLine: side %d of a second controller cannot be read as one line\n", m_nSide);
    return false;
}

// Zeroing the count marks nothing as armed; the transfer is closed before the chip's scan bit is
// cleared.
void CScan::EndStaticRead()
{
    m_nStaticLines = 0;
    EndReadTransaction();
    _SCAN(0, true);
}

// ---- Stop -------------------------------------------------------------------------------------

bool CScan::StopStaticScan()
{
    if (m_nStaticLines != 0)
        EndStaticRead();
    m_pStaticLine.reset();
    // The contact sensor setting is put back and the flag dropped, so colour to gray must be asked
    // for again before another start.
    if (m_bColorToGray) {
        _CISSET(1, true);
        m_bColorToGray = false;
    }
    // A pair of register and value: register 0 means there is nothing to write, while 0 is a valid
    // value. Both must fit a byte before the casts.
    const int* stop = RegStop();
    if (stop[0] > 0 && stop[0] <= 0xFF && stop[1] >= 0 && stop[1] <= 0xFF)
        WriteReg(static_cast<uint8_t>(stop[0]), static_cast<uint8_t>(stop[1]));
    return true;
}
