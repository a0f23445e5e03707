// The calibration sequence: a scan's calibration (the stored set, or the live steps), the set-up
// and the run of one calibration pass on the flatbed or the transparency unit, the explicit
// calibrations of a light source, and the transparency unit's lamp and ready test.
#include "engine/Scan.h"

#include "Clock.h"
#include "Shims.h"
#include "frontend/FrontEndShared.h"

#include <algorithm>
#include <cstdint>

// Decides how a scan gets calibrated and runs the passes that produce shading sets. Calibration
// works once per scan: it either loads the stored set or measures live, and on success leaves the
// header with the offset and gain in use in g_ShadingPrev. The explicit calibrations run one pass
// per resolution, first in 24 bits and then in 8. A pass describes a one-line image, then runs
// offset, gain, dark shading and white shading in that order, because each step measures with what
// the earlier ones set.
ShadingHeader g_ShadingPrev = {};

namespace {

// Waits of the carriage, in ticks.
constexpr int kMotorWait = 10000;
constexpr int kHomeWait = 30000;
// Pause between the move off home and the homing after a pass, in microseconds.
constexpr platform::Micros kSettle = 10000;

// The capability record whose page width a pass of this engine source spans.
const tagSCANAPI_SOURCE_CAPABILITY& SourceRecord(int source)
{
    switch (source) {
    case 1:
        return PositiveCap;
    case 2:
        return NegativeCap;
    case CRegistry::kSourceAdf:
        return AdfCap;
    case CRegistry::kSourceSheetfed:
        return SheetfedCap;
    // Reflective scans and unknown source numbers both end up here.
    default:
        return ReflectionCap;
    }
}

// A register read-modify-write of reg: the bits of mask take value. False when either fails.
bool UpdateRegister(CScan& scan, int reg, int mask, int value)
{
    uint8_t v = 0;
    if (!scan.ReadReg(static_cast<uint8_t>(reg), &v))
        return false;
    // value is masked too, so callers may pass stray bits outside mask: register 0xF0 with mask
    // 0x0C and value 0x08 becomes 0xF8.
    return scan.WriteReg(static_cast<uint8_t>(reg), static_cast<uint8_t>((v & ~mask) | (mask & value)));
}

}  // namespace

// The list ends at the first entry below 1 or after four: 300, 600, 0, 1200 yields 300 and 600. An
// empty list makes the explicit calibrations run no pass and report success.
std::vector<int> CScan::ShadingResolutions()
{
    std::vector<int> dpis;
    const int* values = ShadingFile();
    for (int i = 0; i < 4 && values[i] >= 1; ++i)
        dpis.push_back(values[i]);
    return dpis;
}

bool CScan::TransparencyUnitReady()
{
    // Register, bits to test, and the value they must have. A register of 0 or less means there is
    // nothing to test, and the unit counts as ready.
    const int* mask = CisTAReadyMask();
    if (mask[0] <= 0)
        return true;
    uint8_t v = 0;
    if (!ReadReg(static_cast<uint8_t>(mask[0]), &v)) {
        LogToConsole(2, "CScan::TransparencyUnitReady: the ready register did not answer\n");
        return false;
    }
    return ((v & mask[1]) & 0xFF) == (mask[2] & 0xFF);
}

bool CScan::CisTaLamp(bool on)
{
    const int* lamp = CisTALampMask();
    if (lamp[0] <= 0)
        return true;
    _LAMPPWR(0, true);
    // Off writes the complement of the on pattern within the mask: with mask 0x03 and on value
    // 0x01, on writes 01 and off writes 10.
    return UpdateRegister(*this, lamp[0], lamp[1], on ? lamp[2] : ~lamp[2]);
}

// ---- A scan's calibration ---------------------------------------------------------------------

void CScan::FeederSwitchOver(bool on)
{
    // Both directions write fixed values rather than restoring earlier ones, and the off branch
    // sets the two selects in reverse order.
    if (on) {
        SwitchHomeSensor(true);
        _ADFSEL(0, true);
        _GPOADF(0, true);
    } else {
        SwitchHomeSensor(false);
        _GPOADF(1, true);
        _ADFSEL(1, true);
    }
}

bool CScan::LiveCalibration()
{
    const int* skip = SkipAutoAfe();
    bool ok = true;
    // Offset and gain are skipped or run as a pair, and a failure of either ends the calibration
    // before shading is measured with a badly set front end.
    if (skip[0] == 0) {
        ok = ZeroOffset();
        if (ok)
            ok = MaximizeGain();
    }
    if (!ok)
        return false;
    if (skip[1] == 0)
        ok = DarkShading();
    // After a failed dark step the white step is not run.
    if (skip[2] == 0)
        ok = ok && WhiteShading();
    if (skip[1] == 1 && skip[2] == 1)
        _DVDSET(0, false);  // no coefficients: the chip's shading goes off
    return ok;
}

bool CScan::Calibration()
{
    if (m_bCalibrated)
        return true;
    const bool stored = ShadingFile()[0] >= 1;
    if (ShadingFile()[0] > 0)
        WaitHomeStop(kHomeWait);
    SetScanParam();
    // Set before the work is done; the failure path below has to clear it again.
    m_bCalibrated = true;

    const bool feeder = m_nSource == kSourceAdf;
    const bool firstPage = feeder && m_nAdfPages == 0;
    bool homeBefore = false;
    if (feeder) {
        WriteAllReg();
        WriteAllAfe();
        if (firstPage && _DVDSET(false) == 1) {
            HomeCarriage();
            WaitMotorStop(kMotorWait);
        }
        // Sampled after the optional homing. It decides whether the carriage is homed again and
        // sent to the feeder's position afterwards; a carriage that was away from home is not
        // moved by that step.
        homeBefore = IsHome();
    }
    Position(0);
    GetLayout();
    if (firstPage)
        FeederSwitchOver(true);

    const int* ir = IRMask();
    if (m_bInfrared && ir[0] > 0) {
        _LAMPPWR(0, true);  // the main lamp off, the infrared lamp on
        const uint8_t reg = static_cast<uint8_t>(ir[0]);
        uint8_t v = 0;
        // Written back only after a good read; otherwise the initial 0 in v would clear the
        // register's other bits.
        if (ReadReg(reg, &v))
            WriteReg(reg, static_cast<uint8_t>((v & ~ir[1]) | ir[2]));
        ReadReg(reg, &v);
    }

    bool ok = true;
    bool unitReady = true;
    // A unit that is not ready stops both the stored and the live route, and also the feeder's
    // carriage moves below.
    if (!TransparencyUnitReady()) {
        m_nLastError = kErrorTransparency;
        unitReady = false;
        ok = false;
    } else if (stored) {
        ok = SetShadingData();
        if (!ok)
            m_nLastError = kErrorShading;
    } else {
        ok = LiveCalibration();
    }

    m_pScanBuf.reset();
    // The end pointer refers to the buffer just released and must not outlive it.
    m_pScanBufEnd = nullptr;
    if (unitReady && feeder && homeBefore) {
        HomeCarriage();
        WaitMotorStop(kMotorWait);
        MoveCarriage(AdfOrigin()[1] + AreaOrigin()[1], false);
    }
    // The switch-over is undone on every way out, the unit's refusal included.
    if (firstPage)
        FeederSwitchOver(false);

    if (!ok) {
        // A later call must calibrate again rather than report this scan calibrated.
        m_bCalibrated = false;
        return false;
    }
    // Reached only on success, so a failed calibration leaves the previous record as it was.
    g_ShadingPrev = m_ShadingHeader;
    for (int c = 0; c < 3; ++c) {
        g_ShadingPrev.offset[c] = static_cast<uint16_t>(Offset(c, false));
        g_ShadingPrev.gain[c] = static_cast<uint16_t>(ReadGain(c, false));
    }
    return true;
}

// ---- Passes -------------------------------------------------------------------------------------

bool CScan::SetShadingParam(SHADING* s)
{
    m_nSource = s->source;
    const double width = SourceRecord(s->source).dMaxWidth;
    // The width is kept in whole tenths, and a width out of range becomes 0. 8.5 gives 85, and at
    // 300 dpi 300 * 85 / 10 = 2550 pixels, or 7650 bytes in 24 bits.
    const int width10 = width > 0 && width < 1.0e6 ? static_cast<int>(width * 10) : 0;
    tagIMG& img = m_imgOut;
    img.nBits = s->bits;
    img.nXDpi = s->dpi;
    img.nYDpi = s->dpi;
    img.nX = 0;
    img.nY = 0;
    img.nPixels = static_cast<int>(int64_t{s->dpi} * width10 / 10);
    img.nBytesPerLine = static_cast<int>((int64_t{img.nPixels} * s->bits + 7) / 8);
    img.nLines = 1;
    img.nAlign = 1;
    img.nFlags = 0;
    img.nThreshold = 128;
    // img refers to m_imgOut, so the whole image description is in place before the scan
    // parameters are derived.
    SetScanParam();

    std::copy_n(AreaOrigin(), 2, m_AreaOrigin);
    std::copy_n(AreaPage(), 5, m_AreaPage);
    std::copy_n(AreaShading(), 5, m_AreaShading);
    std::copy_n(AdfOrigin(), 2, m_AdfOrigin);

    m_ShadingHeader.dpi = static_cast<uint32_t>(s->dpi);
    const int unit = UnitDpi();
    // Right edge of the page in UnitDpi units, the same sum the white measurement uses for its
    // window.
    const int64_t span = int64_t{m_AreaOrigin[0]} * m_AreaPage[4] + m_AreaPage[0] + m_AreaPage[2];
    const int64_t pixels = unit > 0 ? span * m_imgOut.nXDpi / unit : 0;
    // Three words per pixel, in gray too. A span of 2550 at unit 300 and 600 dpi is 5100 pixels
    // and count 15300; the stride is then 5100 at line rate and 1 otherwise.
    const uint32_t count = static_cast<uint32_t>(std::clamp<int64_t>(pixels * 3, 0, UINT32_MAX));
    m_ShadingHeader.count = count;
    m_ShadingHeader.stride = IsLineRate() ? count / 3 : 1;
    return true;
}

// Stops at the first failing step, and unlike LiveCalibration does not consult the skip settings.
bool CScan::RunPassSteps() { return ZeroOffset() && MaximizeGain() && DarkShading() && WhiteShading(); }

bool CScan::FlatbedShading(SHADING* s)
{
    HomeSel(0);
    if (!IsHome()) {
        MotorSel(0);
        WaitMotorStop(kMotorWait);
        HomeCarriage();
        WaitMotorStop(kMotorWait);
    }
    GetShadingFileName(s->source, s->bits, s->dpi);
    if (FlashRAM() != 0 && SaveShadingToFlash() != 0)
        GetShadingFlashAddrSize(&m_dwFlashAddr, &m_dwFlashSize, s->source, s->bits, s->dpi, kSideFront, false, false);
    SetShadingParam(s);
    // A failed pass leaves the carriage where it stands; the home check at the top brings it back
    // before the next pass.
    if (!RunPassSteps())
        return false;
    MoveCarriage(UnitDpi() / 2, false);
    WaitMotorStop(kMotorWait);
    platform::SleepUs(kSettle);
    HomeSel(0);
    HomeCarriage();
    WaitMotorStop(kMotorWait);
    return true;
}

bool CScan::TaShading(SHADING* s)
{
    if (!IsHome()) {
        WaitMotorStop(kMotorWait);
        HomeCarriage();
        WaitMotorStop(kMotorWait);
    }
    GetShadingFileName(s->source, s->bits, s->dpi);
    // Film sets have no flash slot: with none selected the white step saves to the file, instead
    // of over a reflective or feeder set in the slot chosen last.
    m_dwFlashAddr = 0;
    m_dwFlashSize = 0;
    SetShadingParam(s);
    // The result is held back so that the carriage goes home after a failed pass as well.
    const bool ok = RunPassSteps();
    MoveCarriage(UnitDpi() / 4, false);
    WaitMotorStop(kMotorWait);
    platform::SleepUs(kSettle);
    HomeCarriage();
    WaitMotorStop(kMotorWait);
    return ok;
}

// ---- Explicit calibrations -------------------------------------------------------------------

int CScan::CisReflectionCalibration()
{
    ReadSettings(kSourceReflective, -1, -1, -1);
    ReadSettings(kSourceReflective, 24, -1, -1);
    WriteAllReg();
    // A copy of the list, so reading the gray settings later does not change which resolutions are
    // run.
    const std::vector<int> dpis = ShadingResolutions();
    bool colourOk = true;
    for (int dpi : dpis) {
        SHADING s{kSourceReflective, 24, dpi, false};
        // The pass stands left of the && so that the remaining resolutions still run after one has
        // failed.
        colourOk = FlatbedShading(&s) && colourOk;
    }
    ReadSettings(kSourceReflective, 8, -1, -1);
    // Gray passes do not affect the result; only the colour passes do.
    for (int dpi : dpis) {
        SHADING s{kSourceReflective, 8, dpi, false};
        FlatbedShading(&s);
    }
    return colourOk ? 0 : kCalibrationFailed;
}

int CScan::FilmCalibration(int source)
{
    ReadSettings(source, -1, -1, -1);
    ReadSettings(source, 24, -1, -1);
    WriteAllReg();
    // Checked once, before a pass moves the carriage, and reported with its own code rather than
    // as a failed calibration.
    if (!TransparencyUnitReady())
        return kCalibrationTransparencyNotReady;
    const std::vector<int> dpis = ShadingResolutions();
    bool colourOk = true;
    for (int dpi : dpis) {
        SHADING s{source, 24, dpi, false};
        colourOk = TaShading(&s) && colourOk;
    }
    ReadSettings(source, 8, SensorDpi(), -1);
    for (int dpi : dpis) {
        SHADING s{source, 8, dpi, false};
        TaShading(&s);
    }
    return colourOk ? 0 : kCalibrationFailed;
}

int CScan::CisPositiveCalibration() { return FilmCalibration(1); }

int CScan::CisNegativeCalibration() { return FilmCalibration(2); }

int CScan::CisTpaCalibration()
{
    const int positive = CisPositiveCalibration();
    // The negative passes start only after the positive ones succeed, and the first error code is
    // the one returned.
    if (positive != 0)
        return positive;
    return CisNegativeCalibration();
}

int CScan::CisSheetfedCalibration() { return kCalibrationNoSource; }
