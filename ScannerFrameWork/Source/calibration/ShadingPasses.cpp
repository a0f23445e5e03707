// The dark and white shading passes on the device: the chip's shading window, the trimmed-mean
// measurement of a run of 16-bit lines read in one transaction, the coefficient words built in the
// work buffer (m_pScanBuf) by the chip's layout, saved and written to its shading memory. The
// arithmetic is in CalibrationKernels.h (ShadingDark.cpp, ShadingWhite.cpp).
#include "calibration/CalibrationKernels.h"
#include "calibration/ShadingPassFields.h"
#include "engine/Scan.h"

#include "Clock.h"
#include "Log.h"
#include "Shims.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

using namespace shading_fields;

namespace {

constexpr uint32_t kImageAddress = 0x10000000;  // the chip's image buffer, as a read addresses it
// The tick limits come in two kinds: the stop waits hand theirs to WaitScanStop and WaitMotorStop,
// while kBufferTicks and kWhiteWordTicks are counted from the start of the scan, in
// MeasureShadingLines.
constexpr int kMotorStopTicks = 10000;
constexpr int kWriteWaitTicks = 200;
constexpr int kEndWaitTicks = 500;
constexpr int kBufferTicks = 1000;     // until the chip has data (and, for the dark pass, words)
constexpr int kWhiteWordTicks = 60;    // until the white pass's first words
constexpr int kFirstWords = 2;
constexpr uint32_t kDarkSettleMs = 100;
constexpr uint32_t kWhiteSettleMs = 10;

// How the chip lays out one line's coefficient words.
enum class WordLayout { PixelColour, LineColour, PixelGray, LineGray };

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window, work buffer, measurement

// The window inputs every shading measurement shares: the sensor's timing and resolutions, the
// page's layout and the chip's image.
calibration::WindowInputs CScan::ShadingWindowInputs()
{
    // Holds just what both callers share. SetShadingWindow and DuplexMeasurementWindow set the
    // remaining inputs themselves, so an input that only one of them needs belongs in that caller.
    calibration::WindowInputs in;
    in.tgw = _TGW(false);
    in.tgshld = _TGSHLD(false);
    in.dummyPixel = DummyPixel();
    in.areaOrigin0 = m_AreaOrigin[0];
    in.adfOrigin0 = m_AdfOrigin[0];
    in.areaPage0 = m_AreaPage[0];
    in.areaPage2 = m_AreaPage[2];
    in.areaPage4 = m_AreaPage[4];
    in.sensorDpi = SensorDpi();
    in.sensorSpeed = SensorSpeed();
    in.unitDpi = UnitDpi();
    in.asicDpi = AsicDpi();
    in.xDpi = m_imgScan.nXDpi;
    in.xPos = m_imgScan.nX;
    in.pixels = m_imgScan.nPixels;
    return in;
}

// Works out the window for the present scan settings and puts it into four register fields with
// the false argument, which means the register image. StartShadingScan's WriteAllReg sends them,
// so this has to run before the scan is started. When no window results, the fields stay as they
// were.
bool CScan::SetShadingWindow(bool whitePass)
{
    calibration::WindowInputs in = ShadingWindowInputs();
    in.scanWindowOnly = _SHDAREA(false) == 1;
    in.stored = ShadingFile()[0] != 0;
    in.whitePass = whitePass;
    in.ccd = !IsCis();
    in.source = m_nSource;
    in.adfFindOrigin4 = AdfAreaFindOrigin()[4];
    const std::optional<calibration::Window> w = calibration::MeasurementWindow(in);
    if (!w) {
        platform::Log(platform::kLogError, "shading window: the settings give none");
        return false;
    }
    return _DUMMY(w->dummy, false) && _STRPIXEL(w->strpixel, false) && _ENDPIXEL(w->endpixel, false) &&
           _DPISET(w->dpiset, false);
}

// Returns the window instead of setting registers, so the caller decides what to do with it.
// areaOrigin0 stands in for m_AreaOrigin[0]. An end pixel at or below the start pixel is refused,
// because such a line would have no samples.
std::optional<calibration::Window> CScan::DuplexMeasurementWindow(int areaOrigin0)
{
    // The scan's window on the page, DummyPixel in DUMMY, without the feeder's origin shift.
    calibration::WindowInputs in = ShadingWindowInputs();
    in.scanWindowOnly = true;
    in.areaOrigin0 = areaOrigin0;
    const std::optional<calibration::Window> w = calibration::MeasurementWindow(in);
    if (!w || w->endpixel <= w->strpixel) {
        platform::Log(platform::kLogError, "duplex window: the settings give none");
        return std::nullopt;
    }
    return w;
}

// Drops the old buffer and its flag before anything can fail, so a false return leaves neither a
// buffer nor a claim that dark words exist. One layout serves both passes, which lets the white
// pass go on in the buffer the dark pass filled.
bool CScan::NewShadingWork()
{
    m_pScanBuf.reset();
    m_pScanBufEnd = nullptr;
    m_bShadingWork = false;
    const int lineBytes = LineBytes();
    const int* dark = PixelDarkFilter();
    const int* white = PixelGainFilter();
    // The sum of both drops is compared per pass, while the low and high rows take their maxima
    // separately. With dark drops of 2 and 6 and white drops of 4 and 3, kept is 8, the low rows
    // number 4 and the high rows 6.
    const int kept = std::max(dark[1] + dark[2], white[1] + white[2]);
    const int wls = std::max(WholeLineShading(), 0);
    // The page images of interleaved lines are built apart (WriteShadingBlock), so the sum area
    // needs no room beyond its own.
    const std::optional<calibration::WorkLayout> layout =
        calibration::ShadingWorkLayout(lineBytes, std::max(dark[1], white[1]), std::max(dark[2], white[2]),
                                       std::max(kept, 0), wls, 0);
    if (!layout)
        return false;
    // The nothrow form gives null when memory is short, which the next test turns into a plain
    // false. The bytes come uninitialised, hence the clearing below.
    m_pScanBuf.reset(new (std::nothrow) uint8_t[layout->total]);
    if (!m_pScanBuf)
        return false;
    std::memset(m_pScanBuf.get(), 0, layout->total);
    m_pScanBufEnd = m_pScanBuf.get() + layout->total;
    m_ShadingWork = *layout;
    m_nShadingLineBytes = lineBytes;
    // Lead-in and coefficient words: dark 0, unity gain.
    auto* words = reinterpret_cast<uint32_t*>(m_pScanBuf.get());
    // The upper 16 bits of a word hold the gain and the lower 16 the dark value. A unity of
    // 0x4000, for example, gives the word 0x40000000.
    const uint32_t unity = uint32_t{ShadingUnity()} << 16;
    // Runs from the start of the buffer up to the sums, so it also covers the lead-in in front of
    // the coefficients. No measurement reaches the lead-in, and it keeps these words.
    std::fill(words, words + (layout->sums / 4), unity);
    return true;
}

// Gives views into m_pScanBuf, not copies: they are valid until NewShadingWork or the end of
// WhiteShading releases the buffer. The row length counts 16-bit samples, half the bytes of a
// line.
calibration::TrimRows CScan::WorkTrimRows(int dropLow, int dropHigh)
{
    uint8_t* base = m_pScanBuf.get();
    return {reinterpret_cast<uint32_t*>(base + m_ShadingWork.sums),
            reinterpret_cast<uint16_t*>(base + m_ShadingWork.high),
            reinterpret_cast<uint16_t*>(base + m_ShadingWork.low),
            m_nShadingLineBytes / 2,
            dropLow,
            dropHigh};
}

// Clears the trim rows, waits for the chip's data, adds each line to the rows as it is read, and
// leaves the finished means in the sums area for BuildDarkWords or BuildWhiteWords. It needs a
// running scan and a work buffer of the present line length. Each way out clears SCAN.
bool CScan::MeasureShadingLines(int lines, int dropLow, int dropHigh, uint32_t t0, int validTicks, int pauseMs)
{
    const int lineBytes = m_nShadingLineBytes;
    // The product is taken in 64 bits because the transaction's length has only 32. Lines of 60000
    // bytes times 80000 give 4800000000, above the limit of 4294967295, and are refused instead of
    // wrapping to a small length.
    const int64_t total = int64_t{lineBytes} * lines;
    if (total <= 0 || total > UINT32_MAX) {
        platform::Log(platform::kLogError, "shading lines: %d lines of %d bytes do not fit one transaction", lines,
                      lineBytes);
        _SCAN(0, true);
        return false;
    }
    uint8_t* base = m_pScanBuf.get();
    const calibration::TrimRows rows = WorkTrimRows(dropLow, dropHigh);
    calibration::TrimBegin(rows);

    // Both waits count from t0, not from their own start, and the condition is tested before the
    // clock. If the buffer fills only 300 ticks after t0, the white pass's limit of 60 has already
    // passed, so the words get a single look.
    const auto waitFor = [&](auto&& ready, int ticks) {
        while (!ready()) {
            if (platform::TickCount() - t0 > static_cast<uint32_t>(ticks))
                return false;
            platform::SleepMs(1);
        }
        return true;
    };
    if (!waitFor([&] { return _BUFEMPTY(true) != 1; }, kBufferTicks) ||
        !waitFor([&] { return _VALIDWORD(true) >= kFirstWords; }, validTicks)) {
        // Nothing read; the chip is not left scanning.
        platform::Log(platform::kLogError, "shading lines: the chip delivered no data");
        _SCAN(0, true);
        return false;
    }

    // The length of the whole run is announced once and the loop takes it line by line. After a
    // failed line the loop stops, but the transaction is still closed below.
    bool ok = StartReadTransaction(static_cast<uint32_t>(total), kImageAddress);
    auto* line = reinterpret_cast<uint16_t*>(base + m_ShadingWork.line);
    for (int n = 0; ok && n < lines; ++n) {
        // The first dropLow lines go straight into the low-keep rows (TrimAdd copies them there).
        uint32_t len = static_cast<uint32_t>(lineBytes);
        // A read that succeeds with fewer bytes than a line counts as a failure, since the next
        // line would otherwise start in the middle of this one. len is set afresh for each line
        // because it is compared after the call.
        ok = ReadRawData(reinterpret_cast<uint8_t*>(line), len) && len == static_cast<uint32_t>(lineBytes);
        if (!ok)
            break;
        // The samples come little-endian.
        for (int i = 0; i < lineBytes / 2; ++i) {
            const uint8_t* b = reinterpret_cast<const uint8_t*>(line + i);
            // Bytes 0x34 and 0x12 become 0x1234 on any host. Where the host is little-endian
            // itself the value does not change.
            line[i] = static_cast<uint16_t>(b[0] | b[1] << 8);
        }
        calibration::TrimAdd(rows, line, n);
    }
    EndReadTransaction();
    if (pauseMs > 0)
        platform::SleepMs(static_cast<uint32_t>(pauseMs));
    // The scan is stopped before the result is looked at, so success and failure leave the chip in
    // the same state. The means are finished only from a complete run.
    _SCAN(0, true);
    if (!ok) {
        platform::Log(platform::kLogError, "shading lines: a line could not be read");
        return false;
    }
    calibration::TrimFinish(rows, lines);
    return true;
}

// Everything the scan depends on is sent first: the table if asked for, the registers and the
// front end. Then comes SCAN, and MOVE last. DarkShading passes false because it has just written
// a static table that must not be replaced.
bool CScan::StartShadingScan(bool scanTable)
{
    if (scanTable && !WriteScanTable())
        return false;
    if (!WriteAllReg() || !WriteAllAfe() || !_SCAN(1, true))
        return false;
    if (_MOVE(1, true))
        return true;
    _SCAN(0, true);  // not left scanning
    return false;
}

// ---------------------------------------------------------------------------------------------
// Coefficient words

std::vector<uint8_t> CScan::CoefficientBytes(const uint32_t* first, size_t count, int copies)
{
    // Writes each word low byte first, copies times in a row, with a count below 1 taken as 1. The
    // word 0x40000012 with three copies gives 12 00 00 40 three times, and 100 words then fill
    // 1200 bytes.
    std::vector<uint8_t> bytes(count * 4 * static_cast<size_t>(std::max(copies, 1)));
    size_t at = 0;
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < std::max(copies, 1); ++k) {
            const uint32_t w = first[i];
            bytes[at++] = static_cast<uint8_t>(w);
            bytes[at++] = static_cast<uint8_t>(w >> 8);
            bytes[at++] = static_cast<uint8_t>(w >> 16);
            bytes[at++] = static_cast<uint8_t>(w >> 24);
        }
    return bytes;
}

namespace {

WordLayout LayoutOf(CScan& s)
{
    if (s.IsColor())
        return s.IsPixelRate() ? WordLayout::PixelColour : WordLayout::LineColour;
    return s.IsPixelRate() ? WordLayout::PixelGray : WordLayout::LineGray;
}

}  // namespace

// Sends the words that lie in the work buffer to the chip in the layout the scan uses. The waits
// come first so that the shading memory is not rewritten while a scan or the motor is still
// running. n counts the samples of a line and m the pixels of one colour.
bool CScan::WriteCoefficientWords(bool whitePass, std::optional<uint32_t> sideAddr)
{
    WaitScanStop(kWriteWaitTicks);
    WaitMotorStop(kWriteWaitTicks);
    const int n = m_nShadingLineBytes / 2;
    const int m = n / 3;
    const int wls = _SHDAREA(false) == 1 ? 0 : std::max(WholeLineShading(), 0);
    auto* words = reinterpret_cast<uint32_t*>(m_pScanBuf.get() + m_ShadingWork.coefficients);
    // A side address given by the caller wins, then bank 0 when the image memory's plan has set
    // it, and last the address from the shading address field.
    const uint32_t interleavedAddr = sideAddr ? *sideAddr : m_dwBankAddr[0] != 0 ? m_dwBankAddr[0] : _ShadingAddr(0);
    const WordLayout layout = LayoutOf(*this);
    if (sideAddr && (layout == WordLayout::LineColour || layout == WordLayout::LineGray))
        return true;  // a side of a duplex pair has no line-rate places
    switch (layout) {
    case WordLayout::PixelColour:
        return WriteShadingBlock(interleavedAddr, CoefficientBytes(words, static_cast<size_t>(m) * 3), false);
    // WriteShadingBlock counts 12 bytes to a pixel, so a gray line has to be spread to three words
    // a pixel before it can go the same way as colour.
    case WordLayout::PixelGray:
        // Every word three times, one for each channel; a page image of its own.
        return WriteShadingBlock(interleavedAddr, CoefficientBytes(words, static_cast<size_t>(n), 3), false);
    case WordLayout::LineColour:
    case WordLayout::LineGray: {
        const bool planes = LayoutOf(*this) == WordLayout::LineColour;
        const int plane = planes ? m : n;
        bool ok = true;
        for (int c = 0; c < 3 && ok; ++c) {
            // At line rate each channel has its own address. Only the white pass of a gray scan
            // prefers the planned banks. In gray the source does not depend on c, so the same
            // words go to all three places.
            uint32_t addr = _ShadingAddr(c);
            if (whitePass && !planes && m_dwBankAddr[c] != 0)
                addr = m_dwBankAddr[c];
            // The whole-line layout starts wls words early: the pixels before the measured start.
            uint32_t* from = words + (planes ? static_cast<size_t>(c) * m : 0) - wls;
            // Length in bytes, four to a word, with the lead-in counted: a plane of 100 pixels and
            // a lead of 8 give 432 bytes.
            uint32_t len = static_cast<uint32_t>(4 * (plane + wls));
            ok = WriteDataInt32Host(addr, from, len);
        }
        return ok;
    }
    }
    return false;
}

// Turns the means of the last measurement into dark words and sends them. For a line of 300
// samples, channel 1 takes samples 1, 4, 7 and so on at pixel rate, but 100 to 199 at line rate.
// Gray is handled as one run of n samples.
bool CScan::BuildDarkWords(std::optional<uint32_t> sideAddr)
{
    const int n = m_nShadingLineBytes / 2;
    const int m = n / 3;
    auto* words = reinterpret_cast<uint32_t*>(m_pScanBuf.get() + m_ShadingWork.coefficients);
    auto* means = reinterpret_cast<uint32_t*>(m_pScanBuf.get() + m_ShadingWork.sums);
    switch (LayoutOf(*this)) {
    case WordLayout::PixelColour:
        for (int c = 0; c < 3; ++c)
            SetDarkShading(words + c, means + c, m, 3);
        break;
    case WordLayout::LineColour:
        for (int c = 0; c < 3; ++c)
            SetDarkShading(words + static_cast<size_t>(c) * m, means + static_cast<size_t>(c) * m, m, 1);
        break;
    case WordLayout::PixelGray:
    case WordLayout::LineGray:
        SetDarkShading(words, means, n, 1);
        break;
    }
    return WriteCoefficientWords(false, sideAddr);
}

// Builds the white words, saves the set, then sends the words to the chip. The two results are
// kept apart: saved tells of the store and the return value of the chip, so a failed save is
// logged and the words still reach the chip. m_ShadingHeader must be up to date before the call,
// since the save stores it.
bool CScan::BuildWhiteWords(const uint32_t target[3], bool& saved, std::optional<uint32_t> sideAddr)
{
    const int n = m_nShadingLineBytes / 2;
    const int m = n / 3;
    auto* words = reinterpret_cast<uint32_t*>(m_pScanBuf.get() + m_ShadingWork.coefficients);
    auto* means = reinterpret_cast<uint32_t*>(m_pScanBuf.get() + m_ShadingWork.sums);
    const WordLayout layout = LayoutOf(*this);
    if (sideAddr && (layout == WordLayout::LineColour || layout == WordLayout::LineGray)) {
        saved = true;  // a side of a duplex pair: nothing built, saved or written at line rate
        return true;
    }
    switch (layout) {
    case WordLayout::PixelColour:
        for (int c = 0; c < 3; ++c)
            SetWhiteShading(words + c, means + c, m, 3, target[c]);
        // A side of a duplex pair always goes to its file.
        saved = SaveShadingSet(CoefficientBytes(words, static_cast<size_t>(m) * 3).data(),
                               static_cast<uint32_t>(12 * m), 1, !sideAddr);
        break;
    case WordLayout::LineColour:
        for (int c = 0; c < 3; ++c)
            SetWhiteShading(words + static_cast<size_t>(c) * m, means + static_cast<size_t>(c) * m, m, 1, target[c]);
        saved = SaveShadingFile(CoefficientBytes(words, static_cast<size_t>(m) * 3).data(),
                                static_cast<uint32_t>(12 * m), 1);
        break;
    case WordLayout::PixelGray:
    case WordLayout::LineGray: {
        // FILTER 1 to 3 picks target[0] to target[2]. Any other value would index outside the
        // array, so the pass ends here before anything is saved or sent.
        const int filter = _FILTER(false);
        if (filter < 1 || filter > 3) {
            platform::Log(platform::kLogError, "white shading: a gray line of FILTER %d has no channel", filter);
            saved = false;
            return false;
        }
        SetWhiteShading(words, means, n, 1, target[filter - 1]);
        // Both gray forms are counted alike in the header, from length times count. For 100
        // samples that is 1200 bytes once or 400 bytes three times, 300 words either way.
        if (layout == WordLayout::PixelGray)
            saved = SaveShadingFile(CoefficientBytes(words, static_cast<size_t>(n), 3).data(),
                                    static_cast<uint32_t>(12 * n), 1);
        else
            saved = SaveShadingFile(CoefficientBytes(words, static_cast<size_t>(n)).data(),
                                    static_cast<uint32_t>(4 * n), 3);
        break;
    }
    }
    if (!saved)
        platform::Log(platform::kLogError, "white shading: the set could not be saved");
    return WriteCoefficientWords(true, sideAddr);
}

// Undoes the extra move made before the dark lines. With stored sets the carriage goes UnitDpi()/4
// units on and then home. Otherwise it goes back by the extra move plus the computed travel: 50
// and 12 give a move of -62. The travel is computed from STEPNO, STEPSEL and LINCNT as they stand
// at the call.
void CScan::DarkWayBack(int extraMove)
{
    if (extraMove == 0)
        return;
    const int unitDpi = UnitDpi();
    if (ShadingFile()[0] != 0) {
        MoveCarriage(unitDpi / 4, false);
        WaitMotorStop(kMotorStopTicks);
        HomeCarriage();
        WaitMotorStop(kMotorStopTicks);
    } else {
        const std::optional<int> back = calibration::DarkWayBack(_STEPNO(false), _STEPSEL(false), unitDpi,
                                                                 MotorDpi()[0], _LINCNT(false), PixelGainFilter()[3]);
        MoveCarriage(-(extraMove + back.value_or(0)), false);
        WaitMotorStop(kMotorStopTicks);
    }
}

// Collects the timing inputs for LINESEL. An empty result means it cannot be computed, and
// WhiteShading then starts no scan.
std::optional<int> CScan::WhiteLineSelOrLog()
{
    calibration::LineSelInputs sel;
    sel.ccd = !IsCis();
    sel.colorToGray = m_bColorToGray;
    sel.lineBytes = LineBytes();
    sel.cisset = _CISSET(false) != 0;
    sel.gray = IsGray();
    sel.usbRate = UsbRate();
    sel.lperiod = _LPERIOD(false);
    sel.tgtime = _TGTIME(false);
    sel.pixelTime = PixelTime();
    const std::optional<int> linesel = calibration::WhiteLineSel(sel);
    if (!linesel)
        platform::Log(platform::kLogError, "white shading: LINESEL has a zero divisor (USB rate %d, pixel time %d)",
                      sel.usbRate, sel.pixelTime);
    return linesel;
}

// The gain is changed first and its codes are read back into the header, so the set that
// BuildWhiteWords saves carries the codes after the change. The lines were measured before it, and
// the targets are computed from the same percentages.
void CScan::WhiteGainAndTargets(uint32_t target[3])
{
    int percent[3];
    int postGain[9];
    std::copy_n(PostGain(), 9, postGain);
    calibration::PostGainPercents(postGain, MultiTG(), m_bMultiTG, percent);
    AdjustGain(percent, false);
    for (int c = 0; c < 3; ++c)
        m_ShadingHeader.gain[c] = static_cast<uint16_t>(ReadGain(c, false));
    int pixelGain[3];
    std::copy_n(PixelGain(), 3, pixelGain);
    calibration::WhiteTargets(pixelGain, percent, target);
}

// The white lines move the carriage as part of the scan and not through MoveCarriage, so the
// distance is computed from the motor and line settings and added to the position. Without it,
// later moves, which are differences from Position(), would start from a wrong place.
void CScan::FollowWhiteTravel()
{
    const int stepno = GetSTEPNO(false);
    const calibration::WhiteTravel travel =
        calibration::WhiteTravelSteps(stepno, _FEEDL(false), _FSHDEC(false), _LPERIOD(false), _LINESEL(false),
                                      _LINCNT(false), StepTime(stepno, false));
    if (travel.skipped)
        platform::Log(platform::kLogWarning, "white shading: no step time; the lines' travel is left out");
    Position(Position() + Step2Unit(travel.steps, false));
    WaitMotorStop(kMotorStopTicks);
}

// ---------------------------------------------------------------------------------------------
// The dark pass

bool CScan::DarkShading()
{
    LogToConsole(2, "CScan::DarkShading:: Start !! \n");
    const int* filter = PixelDarkFilter();
    // Having nothing to measure is a success, not an error. m_bShadingWork is not raised here, so
    // without words kept from before the white pass makes its own buffer.
    if (_OPTEST(false) != 0 || _DVDSET(false) == 0 || filter[0] == 0)
        return true;
    const int lines = filter[0], dropLow = filter[1], dropHigh = filter[2], extraMove = filter[4];
    const bool stored = ShadingFile()[0] != 0;
    // The flag is true just when DarkWayBack will compute the return travel from MotorDpi and the
    // PixelGainFilter step. Without an extra move, or with stored sets, that computation is not
    // made.
    if (!calibration::DarkPassSettingsValid(lines, dropLow, dropHigh, extraMove != 0 && !stored, MotorDpi()[0],
                                            PixelGainFilter()[3])) {
        platform::Log(platform::kLogError,
                      "dark shading refused: %d lines dropping %d and %d, MotorDpi %d, PixelGainFilter step %d", lines,
                      dropLow, dropHigh, MotorDpi()[0], PixelGainFilter()[3]);
        return false;
    }

    const bool cisOrGray = IsCis() || m_bColorToGray;
    // For these sources no dark lines are scanned: the preset PixelDark values shift the offsets
    // and the resulting codes go into the header. It returns before any field is kept or the lamp
    // switched, so there is nothing to put back.
    if (cisOrGray && m_nSource != kSourceReflective && m_nSource != kSourceAdf) {
        LogToConsole(2, " CScan::DarkShading Entry Adjust PixelDark !!!\n");
        for (int c = 0; c < 3; ++c)
            if (PixelDark()[c] != 0)
                AdjustOffset(PixelDark()[c], c, false);
        WriteAllAfe();
        LogToConsole(2, " CScan::DarkShading Entry Adjust PixelDark End!!!\n");
        for (int c = 0; c < 3; ++c)
            m_ShadingHeader.offset[c] = static_cast<uint16_t>(Offset(c, false));
        return true;
    }

    // From here on there is no early return. Later steps are chained through ok, so a failure
    // still reaches the code that lights the lamp, takes the carriage back and restores the
    // fields.
    const KeptShadingFields kept = KeepShadingFields(*this);
    WaitMotorStop(kMotorStopTicks);
    // Only a carriage at position 0 is sent to the shading area; one that is already elsewhere
    // stays there. An area start of 120, a factor of 1 and an origin of 30 give a target of 150.
    if (Position() == 0) {
        const int target = m_AreaShading[1] + m_AreaShading[4] * m_AreaOrigin[1];
        if (target != 0)
            MoveCarriage(target - Position(), false);
        WaitMotorStop(kMotorStopTicks);
    }
    if (extraMove != 0) {
        MoveCarriage(extraMove, false);
        WaitMotorStop(kMotorStopTicks);
    }

    // Lamp off.
    const int* irMask = IRMask();
    const bool infraredLamp = m_bInfrared && irMask[0] > 0;
    const uint8_t irRegister = static_cast<uint8_t>(irMask[0]);
    uint8_t irValue = 0;
    if (infraredLamp) {
        ReadReg(irRegister, &irValue);
        // Only the bits of irMask[1] change; they get the opposite of the lit pattern irMask[2].
        // With a mask of 0x0C, a lit pattern of 0x04 and 0xF5 read, 0xF9 is written here and 0xF5
        // again when the lamp is lit.
        WriteReg(irRegister, static_cast<uint8_t>((irValue & ~irMask[1]) | (irMask[1] ^ irMask[2])));
    } else if (cisOrGray) {
        _LAMPPWR(0, false);
        if (m_bColorToGray)
            CisLampControl(m_nGrayFilter, false);
    } else {
        _LAMPPWR(0, true);
        LampLowPowerSel(false);
    }
    // The dark lines are taken with the motor unpowered, and SetShadingScanFields is told below to
    // leave it so. The white pass powers it again.
    _MTRPWR(0, false);
    platform::SleepMs(kDarkSettleMs);

    LogToConsole(2, " CScan::lineDark Adjust !!!\n");
    // The offsets are shifted before the scan starts, so the dark lines are measured with the very
    // codes the header records. A zero entry leaves its channel alone.
    for (int c = 0; c < 3; ++c)
        if (LineDark()[c] != 0)
            AdjustOffset(LineDark()[c], c, false);
    LogToConsole(2, " CScan::lineDark Adjust End!!!\n");
    for (int c = 0; c < 3; ++c)
        m_ShadingHeader.offset[c] = static_cast<uint16_t>(Offset(c, false));

    bool ok = WriteStaticScanTable(2, static_cast<uint16_t>(_LPERIOD(false)));
    ok = ok && SetShadingWindow(false);
    uint32_t t0 = 0;
    if (ok) {
        SetShadingScanFields(*this, true, false);
        _SCANFED(1, false);
        // In colour, a contact sensor or a line-rate scan counts each colour as a line of its own,
        // so 16 measured lines need a LINCNT of 48. MeasureShadingLines is still given 16, as one
        // of its lines holds all three colours.
        if ((IsCis() || IsLineRate()) && IsColor()) {
            SetSTEPNO(PixelGainFilter()[3], false);
            _LINCNT(3 * lines, false);
        } else {
            _STEPNO(1, false);
            _LINCNT(lines, false);
        }
        SetMAXWD(false);
        SetBUFSEL(false);
        ok = StartShadingScan(false);
        // Taken right after the start, so the time spent making the work buffer counts towards the
        // data limits.
        t0 = platform::TickCount();
    }
    if (ok) {
        ok = NewShadingWork();
        if (!ok) {
            platform::Log(platform::kLogError, "dark shading: no work buffer for lines of %d bytes", LineBytes());
            // The scan is already running at this point and MeasureShadingLines, which would stop
            // it, is not reached.
            _SCAN(0, true);
        }
    }
    ok = ok && MeasureShadingLines(lines, dropLow, dropHigh, t0, kBufferTicks, 0);
    if (ok) {
        // Tells the white pass that the buffer holds dark words it may build on. WhiteShading also
        // compares the line length before it relies on them.
        m_bShadingWork = true;
        ok = BuildDarkWords();
        if (!ok)
            platform::Log(platform::kLogError, "dark shading: the coefficient words could not be written");
    }

    // Lamp on, whatever happened.
    if (infraredLamp)
        WriteReg(irRegister, static_cast<uint8_t>((irValue & ~irMask[1]) | irMask[2]));
    else if (m_bColorToGray)
        CisLampControl(m_nGrayFilter, true);
    else if (!m_bInfrared)
        _LAMPPWR(1, true);  // a contact sensor's light too, as the offset step leaves it

    DarkWayBack(extraMove);

    // Shading was switched off for the measurement. It was on at entry, as the pass returns at
    // once otherwise, so 1 restores it.
    _DVDSET(1, false);
    RestoreShadingFields(*this, kept);
    LogToConsole(2, "  CScan::DarkShading min[R] = %d, min[G] = %d , min[B]= %d !!!\n", 0, 0, 0);
    LogToConsole(2,
                 "  CScan::DarkShading PixelDark()[R] = 0x%x, PixelDark()[G] = 0x%x , PixelDark()[B]= 0x%x !!!\n",
                 PixelDark()[0], PixelDark()[1], PixelDark()[2]);
    LogToConsole(2, "CScan::DarkShading: End\n");
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The white pass

bool CScan::WhiteShading()
{
    LogToConsole(2, "CScan::WhiteShading: Start\n");
    if (_DVDSET(false) == 0)
        return true;
    // Entries 0 to 2 are the lines and the two drops, 3 is the step type, and a non-zero entry 4
    // asks for entry 5 as VRSCAN.
    const int* filter = PixelGainFilter();
    const int lines = filter[0], dropLow = filter[1], dropHigh = filter[2];
    const KeptShadingFields kept = KeepShadingFields(*this);
    bool ok = true;
    bool measured = false;
    // Refused settings do not return here, because the buffer left by the dark pass must still be
    // released and the fields given back at the end.
    if (!calibration::TrimValid(lines, dropLow, dropHigh)) {
        platform::Log(platform::kLogError, "white shading refused: %d lines dropping %d and %d", lines, dropLow,
                      dropHigh);
        ok = false;
    }

    if (ok) {
        WaitMotorStop(kMotorStopTicks);
        const int taArea = CisTAShadingArea()[1];
        if (taArea > 0) {
            // The transparency unit's white reference lies at that position.
            if (taArea != Position())
                MoveCarriage(taArea - Position(), false);
        } else if (Position() == 0) {
            const int target = m_AreaShading[1] + m_AreaShading[4] * m_AreaOrigin[1];
            if (target != 0)
                MoveCarriage(target - Position(), false);
        }
        platform::SleepMs(kWhiteSettleMs);
        WaitMotorStop(kMotorStopTicks);
        ok = SetShadingWindow(true);
    }

    // The dark pass's words, when it left them for lines of this length.
    const bool darkWords = m_bShadingWork && m_pScanBuf && m_nShadingLineBytes == LineBytes();
    if (ok) {
        // With dark words at hand the chip's shading stays on, so the white lines pass through the
        // words the dark pass wrote. Without them it is switched off and the samples come
        // uncorrected.
        SetShadingScanFields(*this, !darkWords, true);
        _SCANFED(0, false);

        const std::optional<int> linesel = WhiteLineSelOrLog();
        if (!linesel) {
            ok = false;
        } else {
            _LINESEL(*linesel, false);
        }
    }
    uint32_t t0 = 0;
    if (ok) {
        if (filter[4] != 0)
            _VRSCAN(filter[5], false);
        SetSTEPNO(filter[3], false);
        SetMAXWD(false);
        SetBUFSEL(false);
        _LINCNT((IsCis() || IsLineRate()) && IsColor() ? 3 * lines : lines, false);
        ok = StartShadingScan(true);
        t0 = platform::TickCount();
    }
    // A new buffer is made only when there are no dark words to keep, since NewShadingWork would
    // overwrite them with the unity fill. MeasureShadingLines clears the trim rows in either case.
    if (ok && !darkWords) {
        ok = NewShadingWork();
        if (!ok) {
            platform::Log(platform::kLogError, "white shading: no work buffer for lines of %d bytes", LineBytes());
            _SCAN(0, true);
        }
    }
    ok = ok && MeasureShadingLines(lines, dropLow, dropHigh, t0, kWhiteWordTicks, kWhiteSettleMs);
    // Kept apart from ok because the carriage has travelled once the lines are read, even if
    // saving or writing the words fails afterwards.
    measured = ok;

    if (ok) {
        uint32_t target[3];
        WhiteGainAndTargets(target);
        bool saved = true;
        const bool written = BuildWhiteWords(target, saved);
        if (!written)
            platform::Log(platform::kLogError, "white shading: the coefficient words could not be written");
        ok = saved && written;
    }

    if (measured)
        FollowWhiteTravel();

    // The buffer ends with this pass, whatever its result. Lowering the flag with it keeps a later
    // white pass from relying on words that are gone.
    m_pScanBuf.reset();
    m_pScanBufEnd = nullptr;
    m_bShadingWork = false;
    // RestoreShadingFields leaves VRSCAN out, so it is put back here under the same condition that
    // changed it.
    if (filter[4] != 0)
        _VRSCAN(kept.vrscan, false);
    _DVDSET(1, false);
    RestoreShadingFields(*this, kept);
    WaitScanStop(kEndWaitTicks);
    WaitMotorStop(kEndWaitTicks);
    return ok;
}
