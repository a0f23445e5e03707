// Duplex shading: the split of a line that holds both sides of a sheet into its front and rear
// lines (free function of CalibrationKernels.h) and the CScan member over it, and the dark and
// white passes that shade both sides of a duplex pair from one run of such lines.
//
// Each side gets its own coefficient words: the dark pass keeps the front side's and the rear
// side's apart (m_pDuplexShading[0] and [1]), and the white pass completes each side from its own
// dark words. Both passes split every line the same way (DuplexShadingProcess), so a side's words
// are in that side's pixel order in both.
#include "calibration/CalibrationKernels.h"
#include "calibration/ShadingPassFields.h"
#include "engine/Scan.h"

#include "Clock.h"
#include "Log.h"
#include "Shims.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using namespace shading_fields;

namespace {

// Runs the two-sided shading passes. Each pass saves the scan fields, moves to the shading target,
// programs the window and starts a scan; ReadDuplexLines then reads all lines in one transaction
// and splits them into one vector, front lines first and rear lines after. DuplexSideWords
// averages one side at a time into the work buffer, from which that side's words are built for its
// own address. The dark pass must run first if the white pass is to use its words, which are
// handed over through m_pDuplexShading and m_nDuplexDarkBytes. Both passes release the work buffer
// and restore the fields even when a step fails.
constexpr uint32_t kImageAddress = 0x10000000;
constexpr int kMotorStopTicks = 10000;
constexpr int kBufferTicks = 1000;  // until the chip has data, and until its first words
constexpr int kEndWaitTicks = 500;
constexpr int kFirstWords = 2;
constexpr int kFrontSide = 0;
constexpr int kRearSide = 1;

// Lines a duplex pass counts for lines of each side: both sides, and three read-outs each for
// colour clocked per line.
int DuplexLineCount(CScan& s, int lines)
{
    return ((s.IsCis() || s.IsLineRate()) && s.IsColor() ? 6 : 2) * lines;
}

}  // namespace

namespace calibration {

// The rear line is the first half in order and the front line is the second half mirrored: halves
// {1, 2} and {3, 4} give front 4, 3 and rear 1, 2. In colour the middle sample of each pixel sits
// in the opposite half, so with 2 pixels front pixel 0 is a[3], b[4], a[5]. Words beyond the
// pixels are left untouched.
bool DuplexShadingProcess(const uint16_t* raw, uint16_t* front, uint16_t* rear, int halfBytes, int bits, int pixels)
{
    if (halfBytes < 0 || halfBytes % 2 != 0 || pixels < 0)
        return false;
    const int64_t samples = bits > 16 ? 3 : 1;
    // halfBytes is the size of one side's line at two bytes per sample, so this check keeps every
    // index inside its half.
    if (samples * pixels * 2 > halfBytes)
        return false;
    const uint16_t* a = raw + halfBytes / 2;  // the second half
    const uint16_t* b = raw;                  // the first half
    for (int64_t i = 0; i < pixels; ++i) {
        if (samples == 1) {
            front[i] = a[pixels - 1 - i];
            rear[i] = b[i];
            continue;
        }
        const int64_t j = 3 * (pixels - 1 - i);
        const int64_t k = 3 * i;
        front[k] = a[j];
        front[k + 1] = b[j + 1];
        front[k + 2] = a[j + 2];
        rear[k] = b[k];
        rear[k + 1] = a[k + 1];
        rear[k + 2] = b[k + 2];
    }
    return true;
}

}  // namespace calibration

bool CScan::DuplexShadingProcess(unsigned char* raw, unsigned char* front, unsigned char* rear, int halfBytes, int bits,
                                 int pixels)
{
    // The lines are bytes of 16-bit samples at any address: the samples are copied in and out.
    if (halfBytes < 0 || halfBytes % 2 != 0)
        return false;
    const size_t words = static_cast<size_t>(halfBytes) / 2;
    std::vector<uint16_t> in(2 * words);
    // Zeroed, so words beyond the pixels reach the callers' lines as 0. Those lines are written
    // only after the split has succeeded.
    std::vector<uint16_t> out(2 * words);
    std::memcpy(in.data(), raw, 2 * words * sizeof(uint16_t));
    if (!calibration::DuplexShadingProcess(in.data(), out.data(), out.data() + words, halfBytes, bits, pixels))
        return false;
    std::memcpy(front, out.data(), words * sizeof(uint16_t));
    std::memcpy(rear, out.data() + words, words * sizeof(uint16_t));
    return true;
}

// ---------------------------------------------------------------------------------------------
// The duplex passes

uint32_t CScan::DuplexSideAddress(bool front)
{
    // A bank address of 0 means unset and falls back to a computed one. The front side then lies
    // above the rear by 0x420 shifted by the _DPIHW value, for example 0x840 for 1.
    if (front)
        return m_dwBankAddr[3] != 0 ? m_dwBankAddr[3] : _ShadingAddr(0) + (0x420u << _DPIHW(true));
    return m_dwBankAddr[0] != 0 ? m_dwBankAddr[0] : _ShadingAddr(0);
}

bool CScan::ReadDuplexLines(int lines, uint32_t t0, int validTicks, std::vector<uint16_t>& sides)
{
    const int lineBytes = LineBytes();
    const int64_t total = int64_t{2} * lineBytes * lines;
    const size_t words = lineBytes > 0 ? static_cast<size_t>(lineBytes) / 2 : 0;
    // The transaction length is passed as 32 bits, so the total must fit. 1000-byte sides and 16
    // lines need 32000 bytes.
    bool ok = lineBytes > 0 && lineBytes % 2 == 0 && lines > 0 && total <= UINT32_MAX;
    if (ok) {
        sides.assign(2 * words * static_cast<size_t>(lines), 0);
        const auto waitFor = [&](auto&& ready, int ticks) {
            while (!ready()) {
                // Both waits count from t0, so the second gets only what the first left of its
                // time. The unsigned difference stays right when the tick counter wraps.
                if (platform::TickCount() - t0 > static_cast<uint32_t>(ticks))
                    return false;
                platform::SleepMs(1);
            }
            return true;
        };
        ok = waitFor([&] { return _BUFEMPTY(true) != 1; }, kBufferTicks) &&
             waitFor([&] { return _VALIDWORD(true) >= kFirstWords; }, validTicks);
        if (!ok)
            platform::Log(platform::kLogError, "duplex shading: the chip delivered no data");
    } else {
        platform::Log(platform::kLogError, "duplex shading: %d lines of %d bytes do not fit one transaction", lines,
                      lineBytes);
    }
    if (!ok) {
        _SCAN(0, true);
        return false;
    }
    ok = StartReadTransaction(static_cast<uint32_t>(total), kImageAddress);
    std::vector<uint8_t> raw(2 * static_cast<size_t>(lineBytes), 0);
    std::vector<uint16_t> rawWords(2 * words, 0);
    const int bits = m_imgScan.nBits;
    const int pixels = LinePixels();
    for (int n = 0; ok && n < lines; ++n) {
        uint32_t len = static_cast<uint32_t>(raw.size());
        // len comes back as the count delivered, and a short line counts as a failure because the
        // split needs both halves.
        ok = ReadRawData(raw.data(), len) && len == raw.size();
        if (!ok)
            break;
        // Samples arrive low byte first: 0x34, 0x12 becomes 0x1234.
        for (size_t i = 0; i < rawWords.size(); ++i)
            rawWords[i] = static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
        uint16_t* front = sides.data() + static_cast<size_t>(n) * words;
        uint16_t* rear = sides.data() + (static_cast<size_t>(lines) + n) * words;
        ok = calibration::DuplexShadingProcess(rawWords.data(), front, rear, lineBytes, bits, pixels);
        if (!ok)
            platform::Log(platform::kLogError, "duplex shading: %d pixels of %d bits do not fit a side of %d bytes",
                          pixels, bits, lineBytes);
    }
    // Reached after a failed line too, so the transaction is closed and the scan stopped either
    // way.
    EndReadTransaction();
    _SCAN(0, true);
    if (!ok)
        platform::Log(platform::kLogError, "duplex shading: a line could not be read");
    return ok;
}

// Leaves the trimmed means of one side in the sums region of the work buffer. It is called once
// per side and feeds the lines from index 0 each time, as TrimAdd requires.
bool CScan::DuplexSideWords(const std::vector<uint16_t>& sides, int lines, bool rear, int dropLow, int dropHigh)
{
    if (!NewShadingWork())
        return false;
    const size_t words = static_cast<size_t>(m_nShadingLineBytes) / 2;
    // The rows here are stepped by m_nShadingLineBytes, while ReadDuplexLines packed them by
    // LineBytes(). The check keeps a mismatch from reading past the end.
    if (sides.size() < 2 * words * static_cast<size_t>(lines))
        return false;
    const calibration::TrimRows rows = WorkTrimRows(dropLow, dropHigh);
    calibration::TrimBegin(rows);
    const uint16_t* first = sides.data() + (rear ? static_cast<size_t>(lines) * words : 0);
    for (int n = 0; n < lines; ++n)
        calibration::TrimAdd(rows, first + static_cast<size_t>(n) * words, n);
    calibration::TrimFinish(rows, lines);
    return true;
}

// Returns true without measuring when shading is off or the filter asks for no lines. On success
// both sides' words are kept; on failure neither is.
bool CScan::DuplexDarkShading()
{
    const bool cisOrGray = IsCis() || m_bColorToGray;
    // For these sources a contact sensor or colour-to-gray scan takes no dark lines: the
    // configured offsets are applied and recorded in the header, and that is all.
    if (cisOrGray && m_nSource != kSourceReflective && m_nSource != kSourceAdf) {
        for (int c = 0; c < 3; ++c)
            if (PixelDark()[c] != 0)
                AdjustOffset(PixelDark()[c], c, false);
        WriteAllAfe();
        for (int c = 0; c < 3; ++c)
            m_ShadingHeader.offset[c] = static_cast<uint16_t>(Offset(c, false));
        return true;
    }
    const int* filter = PixelDarkFilter();
    if (_DVDSET(false) == 0 || filter[0] == 0)
        return true;
    const int lines = filter[0], dropLow = filter[1], dropHigh = filter[2], extraMove = filter[4];
    const bool stored = ShadingFile()[0] != 0;
    // The travel divisors are needed only when there was an extra move and no stored shading is in
    // use.
    if (!calibration::DarkPassSettingsValid(lines, dropLow, dropHigh, extraMove != 0 && !stored, MotorDpi()[0],
                                            PixelGainFilter()[3])) {
        platform::Log(platform::kLogError, "duplex dark shading refused: %d lines dropping %d and %d", lines, dropLow,
                      dropHigh);
        return false;
    }
    // Words of an earlier run are dropped before measuring, so the white pass cannot pick them up
    // if this run fails.
    for (auto& side : m_pDuplexShading)
        side.reset();
    m_nDuplexDarkBytes = 0;

    const KeptShadingFields kept = KeepShadingFields(*this);
    WaitMotorStop(kMotorStopTicks);
    const int target = m_AreaShading[1] + m_AreaShading[4] * m_AreaOrigin[1];
    // MoveCarriage takes a relative distance: target 120 from position 100 moves 20.
    if (target != Position())
        MoveCarriage(target - Position(), false);
    WaitMotorStop(kMotorStopTicks);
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
        // Sets the bits under irMask[1] to the inverse of their lamp-on pattern irMask[2] and
        // leaves the others alone. With masks 0x03 and 0x01, 0xF1 becomes 0xF2 here, and the write
        // after the pass makes it 0xF1 again.
        WriteReg(irRegister, static_cast<uint8_t>((irValue & ~irMask[1]) | (irMask[1] ^ irMask[2])));
    } else if (cisOrGray) {
        _LAMPPWR(0, false);
        if (m_bColorToGray)
            _GPO28(0, false);
    } else {
        _LAMPPWR(0, true);
        LampLowPowerSel(false);
    }

    // The measurement runs with its own offsets, and a 0 entry leaves that channel as it is. The
    // PixelDark offsets are put back at the end.
    for (int c = 0; c < 3; ++c)
        if (LineDark()[c] != 0)
            AdjustOffset(LineDark()[c], c, false);
    for (int c = 0; c < 3; ++c)
        m_ShadingHeader.offset[c] = static_cast<uint16_t>(Offset(c, false));

    const std::optional<calibration::Window> window = DuplexMeasurementWindow(
        m_nSource == kSourceAdf && AdfCalibrateAlone() == 1 ? m_AdfOrigin[0] : m_AreaOrigin[0]);
    // A missing window skips the setup but not the cleanup below, which must undo the lamp and
    // field changes.
    bool ok = WriteStaticScanTable(2, static_cast<uint16_t>(_LPERIOD(false))) && window;
    if (ok) {
        ok = _DUMMY(window->dummy, false) && _STRPIXEL(window->strpixel, false) &&
             _ENDPIXEL(window->endpixel, false) && _DPISET(window->dpiset, false);
        SetShadingScanFields(*this, true, cisOrGray);
        if (!cisOrGray)
            _MTRPWR(0, false);
        _SCANFED(1, false);
        if ((IsCis() || IsLineRate()) && IsColor())
            SetSTEPNO(PixelGainFilter()[3], false);
        else
            _STEPNO(1, false);
        if (!IsCis() && !m_bColorToGray) {
            const std::optional<int> linesel = WhiteLineSelOrLog();
            ok = ok && linesel && _LINESEL(*linesel, false);
        }
        _LINCNT(DuplexLineCount(*this, lines), false);
        SetMAXWD(false);
        SetBUFSEL(false);
    }
    ok = ok && StartShadingScan(false);
    // Taken right after the start, so the timeouts in ReadDuplexLines run from the beginning of
    // the scan.
    const uint32_t t0 = platform::TickCount();
    std::vector<uint16_t> sides;
    ok = ok && ReadDuplexLines(lines, t0, kBufferTicks, sides);
    for (int side : {kFrontSide, kRearSide}) {
        if (!ok)
            break;
        ok = DuplexSideWords(sides, lines, side == kRearSide, dropLow, dropHigh);
        if (!ok) {
            platform::Log(platform::kLogError, "duplex dark shading: no work buffer");
            break;
        }
        m_bShadingWork = true;
        ok = BuildDarkWords(DuplexSideAddress(side == kFrontSide));
        // The side's dark words stay for the white pass.
        const size_t bytes = static_cast<size_t>(m_nShadingLineBytes) * 2;
        // The nothrow form turns a failed allocation into ok = false; an exception would skip the
        // lamp and field restoration below.
        m_pDuplexShading[side].reset(new (std::nothrow) uint8_t[bytes]);
        if (m_pDuplexShading[side])
            std::memcpy(m_pDuplexShading[side].get(), m_pScanBuf.get() + m_ShadingWork.coefficients, bytes);
        else
            ok = false;
    }
    // Set only when both sides succeeded; the white pass compares this length before it uses the
    // words.
    if (ok)
        m_nDuplexDarkBytes = m_nShadingLineBytes * 2;
    m_pScanBuf.reset();
    m_pScanBufEnd = nullptr;
    m_bShadingWork = false;

    // Lamp on again, whatever happened (a contact sensor's light too: the white pass needs it).
    if (infraredLamp)
        WriteReg(irRegister, static_cast<uint8_t>((irValue & ~irMask[1]) | irMask[2]));
    else if (!m_bInfrared)
        _LAMPPWR(1, true);
    DarkWayBack(extraMove);
    _DVDSET(1, false);
    // The fields go back before the PixelDark offsets are applied and written out by WriteAllAfe.
    RestoreShadingFields(*this, kept);
    for (int c = 0; c < 3; ++c)
        if (PixelDark()[c] != 0)
            AdjustOffset(PixelDark()[c], c, false);
    WriteAllAfe();
    if (!ok) {
        for (auto& side : m_pDuplexShading)
            side.reset();
        m_nDuplexDarkBytes = 0;
    }
    return ok;
}

// Measures both sides in one scan, then completes the front side and after it the rear. Without
// usable dark words the pass still runs, with the scan fields set differently.
bool CScan::DuplexWhiteShading(SHADING* shading)
{
    if (_DVDSET(false) == 0)
        return true;
    const int* filter = PixelGainFilter();
    const int lines = filter[0], dropLow = filter[1], dropHigh = filter[2];
    // shading is dereferenced later for the file name, so null is refused before anything moves.
    if (shading == nullptr || !calibration::TrimValid(lines, dropLow, dropHigh)) {
        platform::Log(platform::kLogError, "duplex white shading refused: %d lines dropping %d and %d", lines, dropLow,
                      dropHigh);
        return false;
    }
    const KeptShadingFields kept = KeepShadingFields(*this);
    WaitMotorStop(kMotorStopTicks);
    const int taArea = CisTAShadingArea()[1];
    // A positive CisTAShadingArea entry replaces the usual target, which is the area start plus
    // its scaled origin.
    const int target = taArea > 0 ? taArea : m_AreaShading[1] + m_AreaShading[4] * m_AreaOrigin[1];
    if (target != Position())
        MoveCarriage(target - Position(), false);
    WaitMotorStop(kMotorStopTicks);

    // Both sides' dark words, when the dark pass left them for lines of this length.
    const bool darkWords = m_pDuplexShading[kFrontSide] && m_pDuplexShading[kRearSide] &&
                           m_nDuplexDarkBytes == LineBytes() * 2;
    const std::optional<calibration::Window> window = DuplexMeasurementWindow(
        m_nSource == kSourceAdf && AdfCalibrateAlone() == 1 ? m_AdfOrigin[0] : m_AreaOrigin[0]);
    bool ok = window.has_value();
    if (ok) {
        ok = _DUMMY(window->dummy, false) && _STRPIXEL(window->strpixel, false) &&
             _ENDPIXEL(window->endpixel, false) && _DPISET(window->dpiset, false);
        SetShadingScanFields(*this, !darkWords, true);
        _SCANFED(0, false);
        const std::optional<int> linesel = WhiteLineSelOrLog();
        ok = ok && linesel && _LINESEL(*linesel, false);
        if (filter[4] != 0)
            _VRSCAN(filter[5], false);
        SetSTEPNO(filter[3], false);
        SetMAXWD(false);
        SetBUFSEL(false);
        _LINCNT(DuplexLineCount(*this, lines), false);
    }
    ok = ok && StartShadingScan(true);
    const uint32_t t0 = platform::TickCount();
    std::vector<uint16_t> sides;
    ok = ok && ReadDuplexLines(lines, t0, kBufferTicks, sides);
    // Remembers that the lines were read, because ok may still turn false while the words are
    // built. The travel of the pass has to be followed in either case.
    const bool measured = ok;

    if (ok) {
        uint32_t targets[3];
        WhiteGainAndTargets(targets);
        for (int side : {kFrontSide, kRearSide}) {
            // Set before the file name is formed and the words are built, so both steps run with
            // the side already chosen.
            m_bRearSide = side == kRearSide;
            GetShadingFileName(shading->source, shading->bits, shading->dpi);
            ok = DuplexSideWords(sides, lines, side == kRearSide, dropLow, dropHigh);
            if (!ok)
                break;
            // Must come after DuplexSideWords, which sets up the work buffer for this side, and
            // before BuildWhiteWords, which completes the words in it.
            if (darkWords)
                std::memcpy(m_pScanBuf.get() + m_ShadingWork.coefficients, m_pDuplexShading[side].get(),
                            static_cast<size_t>(m_nDuplexDarkBytes));
            bool saved = true;
            const bool written = BuildWhiteWords(targets, saved, DuplexSideAddress(side == kFrontSide));
            // Both the save and the write must succeed. A failure on the front side leaves the
            // rear side undone.
            ok = saved && written;
            if (!ok)
                break;
        }
    }
    if (measured)
        FollowWhiteTravel();

    m_pScanBuf.reset();
    m_pScanBufEnd = nullptr;
    m_bShadingWork = false;
    // The dark words serve one white pass only; the next pass needs a new dark run to have them.
    for (auto& side : m_pDuplexShading)
        side.reset();
    m_nDuplexDarkBytes = 0;
    // Undoes the _VRSCAN override made above under the same condition.
    if (filter[4] != 0)
        _VRSCAN(kept.vrscan, false);
    _DVDSET(1, false);
    RestoreShadingFields(*this, kept);
    WaitScanStop(kEndWaitTicks);
    WaitMotorStop(kMotorStopTicks);
    return ok;
}
