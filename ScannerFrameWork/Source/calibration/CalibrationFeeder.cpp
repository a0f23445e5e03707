// The document feeder's explicit calibration: the calibration sheet loaded and tested, one or two
// cycles of resolution walks over the feeder's sides (one side at a time, the duplex pair with
// one front-end calibration, colour-to-gray and true-gray sets), and the sheet ejected after
// success.
#include "engine/Scan.h"

#include "Clock.h"
#include "Log.h"
#include "Shims.h"
#include "calibration/CalibrationKernels.h"
#include "frontend/FrontEndShared.h"

#include <vector>

namespace {

// Passed to each motor and scan wait in this code; the value carries no unit of its own, unlike
// kSettle.
constexpr int kMotorWait = 10000;
// In microseconds, so 10 ms: slept after each pass, before the waits for motor and scan to stop.
constexpr platform::Micros kSettle = 10000;
// Steps the eject adds to the model's EjectPaper.
constexpr int kEjectSteps = 500;

}  // namespace

bool calibration::CalibrationSheetWaiting(uint16_t release, bool document, bool feeder, bool cover)
{
    // The document sensor's polarity flips at 0x600: a reading of false counts as a sheet at
    // release 0x5FF but as an empty tray at 0x600.
    const bool sheetInTray = release < 0x600 ? !document : document;
    return sheetInTray && feeder && cover;
}

// Run before each feeder pass, after the shading parameters are set. A machine without a flatbed
// skips the motor selection.
void CScan::SelectFeederPaths()
{
    HomeSel(kSourceAdf);
    if (HasFlatbed())
        MotorSel(kSourceAdf);
}

// ---- The passes -------------------------------------------------------------------------------

void CScan::NameFeederSet(SHADING* s, int side, bool rear)
{
    GetShadingFileName(s->source, s->bits, s->dpi);
    // A set without a slot goes to its file, never over the slot chosen last.
    m_dwFlashAddr = 0;
    // Address and size both 0 stand for "no slot"; they change only when the scanner has flash and
    // the settings ask for sets to be stored there.
    m_dwFlashSize = 0;
    if (FlashRAM() != 0 && SaveShadingToFlash() != 0)
        GetShadingFlashAddrSize(&m_dwFlashAddr, &m_dwFlashSize, s->source, s->bits, s->dpi, side, rear, m_bColorToGray);
}

// Measures one set for the side already in m_nSide, so the caller chooses the side and returns to
// position 0 first. The duplex walk also uses it with kSideBoth for the colour-to-gray sets.
bool CScan::AdfShading(SHADING* s)
{
    const int* fromFlatbed = ShadingFileFromFB();
    // A side whose set is taken from the flatbed counts as done without a pass, so the walk goes
    // on. Entry 0 is the front and entry 1 the rear; kSideBoth matches neither, and colour to gray
    // is always measured.
    if (!m_bColorToGray && ((m_nSide == kSideFront && fromFlatbed[0] == 1) || (m_nSide == kSideRear && fromFlatbed[1] == 1)))
        return true;
    NameFeederSet(s, m_nSide, false);
    SetShadingParam(s);
    SelectFeederPaths();
    // The result is held until the waits are over, so a failed pass also lets the motor and scan
    // stop before the caller moves on.
    const bool ok = RunPassSteps();
    platform::SleepUs(kSettle);
    WaitMotorStop(kMotorWait);
    WaitScanStop(kMotorWait);
    return ok;
}

// Calibrates the front end once for both sides, then measures front and rear separately with those
// same offsets and gains, so the two sets belong to one front-end state.
bool CScan::AdfDuplexShading(SHADING* s)
{
    m_ShadingHeader = {};
    m_nSide = kSideBoth;
    SetShadingParam(s);
    SelectFeederPaths();
    // Entry 0 skips the offset and gain calibration, entry 1 the dark pass, entry 2 the white
    // pass.
    const int* skip = SkipAutoAfe();
    // Gain is attempted only after the offset succeeds; if either fails, no side is measured.
    if (skip[0] == 0 && !(DuplexZeroOffset() && DuplexMaximizeGain()))
        return false;
    // Read back even when the calibration was skipped, so the sides then run with the values
    // already in force.
    for (int c = 0; c < 3; ++c) {
        m_ShadingHeader.offset[c] = static_cast<uint16_t>(Offset(c, false));
        m_ShadingHeader.gain[c] = static_cast<uint16_t>(ReadGain(c, false));
    }
    // The copy that both sides start from; m_ShadingHeader is loaded from it again for each side.
    m_ShadingHeaderDuplex = m_ShadingHeader;

    bool ok = true;
    for (const bool rear : {false, true}) {
        // Named as its half of the pair, measured as its own side.
        m_nSide = kSideBoth;
        m_bRearSide = rear;
        NameFeederSet(s, kSideBoth, rear);
        m_nSide = rear ? kSideRear : kSideFront;
        SetShadingParam(s);
        SelectFeederPaths();
        m_ShadingHeader = m_ShadingHeaderDuplex;
        // Set again for each side, then sent by WriteAllAfe, so the rear does not depend on what
        // the front's passes left behind.
        for (int c = 0; c < 3; ++c) {
            Offset(m_ShadingHeaderDuplex.offset[c], c, false);
            Gain(static_cast<int>(m_ShadingHeaderDuplex.gain[c]), c, false);
        }
        WriteAllAfe();
        // The call stands before ok so that it runs even after an earlier failure; the other way
        // round, && would skip the measurement.
        if (skip[1] == 0)
            ok = DarkShading() && ok;
        if (skip[2] == 0)
            ok = WhiteShading() && ok;
        m_bRearSide = false;
        platform::SleepUs(kSettle);
        WaitMotorStop(kMotorWait);
        WaitScanStop(kMotorWait);
        Position(0);
    }
    return ok;
}

// ---- The calibration ----------------------------------------------------------------------------

int CScan::LoadCalibrationSheet()
{
    // Each sensor is read once, in this order.
    const bool document = DocSensor();
    const bool feeder = AdfSensor();
    const bool cover = CoverSensor();
    if (!calibration::CalibrationSheetWaiting(static_cast<uint16_t>(Bcd()), document, feeder, cover)) {
        LogToConsole(1, "CScan::CisAdfCalibration: no calibration sheet in the feeder, or the cover open\n");
        return kAdfCalibrationSheet;
    }
    HomeSel(kSourceAdf);
    if (SevenSegmentID()[0] != 0)
        PanelSevenSegment(g_Button_UpDown_Count.load());
    // With a flatbed the motor is switched to the feeder; without one, the feeder's step type goes
    // into both STEPSEL and FSTPSEL.
    if (HasFlatbed()) {
        MotorSel(kSourceAdf);
    } else {
        _STEPSEL(AdfStepSel(), true);
        _FSTPSEL(AdfStepSel(), true);
    }
    m_bAdfFeed = true;
    if (!AdfLoadPaper(true)) {
        LogToConsole(1, "CScan::CisAdfCalibration: the feeder could not load the calibration sheet\n");
        return kAdfCalibrationFailed;
    }
    WaitMotorStop(kMotorWait);
    // AdfSensor is true while the paper path is clear, so this branch runs when the sheet has
    // reached the sensor. The distance is AdfShadingPosStep scaled by the step type, or AdfCaps
    // value 3 when that setting is 0.
    if (!AdfSensor()) {
        // On to the shading position.
        const int steps = AdfShadingPosStep() != 0 ? AdfShadingPosStep() * _STEPSEL(false) : AdfCaps()[3];
        _FEEDL(steps, true);
        _MOVE(1, true);
        WaitMotorStop(kMotorWait);
    }
    // Both sensors are read afresh, which catches a sheet that never arrived or ran past the
    // sensor during the move, and a cover opened meanwhile.
    if (AdfSensor() || !CoverSensor()) {
        LogToConsole(1, "CScan::CisAdfCalibration: the calibration sheet did not load, or the cover is open\n");
        return kAdfCalibrationSheet;
    }
    return 0;
}

// With CoverSel value 0 at 0 the cover counts as closed and its sensor is not read.
bool CScan::CoverClosedForWalk() { return CoverSel()[0] == 0 || CoverSensor(); }

// A false result has two meanings, told apart by code: nonzero when the cover opened, 0 when a
// pass failed.
bool CScan::FeederWalks(const std::vector<int>& dpis, int& code)
{
    code = 0;
    const bool duplex = AdfCaps()[4] != 0 || AdfDuplex() != 0;
    const bool trueGray = TrueGray() > 0 && IsCis() && AdfCap.nGray11 == 0;
    const auto coverOpen = [&] {
        if (CoverClosedForWalk())
            return false;
        LogToConsole(1, "CScan::CisAdfCalibration: the cover opened\n");
        code = kAdfCalibrationCoverOpen;
        return true;
    };
    // A failed true-gray pass is only logged; it changes neither the walk's result nor code.
    const auto trueGrayPass = [&](SHADING& s, bool pair) {
        const bool done = pair ? AdfDuplexShading(&s) : AdfShading(&s);
        if (!done)
            LogToConsole(1, "CScan::CisAdfCalibration: the true-gray set of side %d at %d dpi failed\n", m_nSide,
                         s.dpi);
    };

    // The true-gray sets of every resolution, each side and (duplex) the pair; false: the cover opened.
    SHADING gray{kSourceAdf, 8, 0, true};
    const auto trueGrayWalk = [&](bool bothSides) {
        m_bTrueGray = true;
        for (int dpi : dpis) {
            if (coverOpen())
                return false;
            gray.dpi = dpi;
            if (!bothSides) {
                Position(0);
                trueGrayPass(gray, false);
                continue;
            }
            // With duplex each resolution takes three passes: front, rear, then the pair.
            for (int side : {kSideFront, kSideRear}) {
                m_nSide = side;
                Position(0);
                trueGrayPass(gray, false);
            }
            m_nSide = kSideBoth;
            Position(0);
            trueGrayPass(gray, true);
        }
        m_bTrueGray = false;
        return true;
    };

    bool ok = true;
    SHADING colour{kSourceAdf, 24, 0, false};
    if (!duplex) {
        for (size_t i = 0; i < dpis.size() && ok; ++i) {
            colour.dpi = dpis[i];
            Position(0);
            ok = AdfShading(&colour);
        }
        // Not tied to ok, so the true-gray sets are measured even after a failed colour walk.
        if (trueGray && !trueGrayWalk(false))
            return false;
        return ok;
    }

    for (size_t i = 0; i < dpis.size() && ok; ++i) {
        if (coverOpen())
            return false;
        colour.dpi = dpis[i];
        m_nSide = kSideFront;
        Position(0);
        const bool front = AdfShading(&colour);
        m_nSide = kSideRear;
        Position(0);
        const bool rear = AdfShading(&colour);
        bool pair = true;
        // With Slave set the pair is left out and counts as successful.
        if (Slave() == 0) {
            m_nSide = kSideBoth;
            Position(0);
            pair = AdfDuplexShading(&colour);
        }
        // Combined only after all passes of this resolution have run; a failure ends the loop
        // before the next resolution.
        ok = front && rear && pair;
    }

    m_bColorToGray = ColorToDuplexGray()[0] != 0;
    m_nGrayFilter = ColorToDuplexGray()[1];
    if (m_bColorToGray) {
        SHADING toGray{kSourceAdf, 8, 0, false};
        m_bRearSide = false;
        for (size_t i = 0; i < dpis.size() && ok; ++i) {
            if (coverOpen())
                return false;
            toGray.dpi = dpis[i];
            m_nSide = kSideBoth;
            Position(0);
            ok = AdfShading(&toGray);
        }
        // Cleared before the true-gray walk, because AdfShading and NameFeederSet both read it.
        m_bColorToGray = false;
        CisLampControl(m_nGrayFilter, false);
        _CISSET(1, true);
    }

    if (trueGray && !trueGrayWalk(true))
        return false;
    return ok;
}

int CScan::CisAdfCalibration()
{
    // Whatever way it ends, the engine is left on the front side with no calibration running and
    // no gray, rear-side or bus-powered pass pending; a loaded sheet keeps m_bAdfFeed.
    struct Restore {
        CScan& s;
        ~Restore()
        {
            s.m_nSide = kSideFront;
            s.m_bCalibrated = false;
            s.m_bColorToGray = false;
            s.m_bTrueGray = false;
            s.m_bRearSide = false;
            s.m_bBusPower = false;
        }
    } restore{*this};

    // The flatbed carriage is sent home first, with home sensor and motor switched to source 0 for
    // it; the feeder is selected again afterwards.
    if (HasFlatbed()) {
        HomeSel(0);
        if (!IsHome()) {
            MotorSel(0);
            HomeCarriage();
            WaitMotorStop(kMotorWait);
            MotorSel(kSourceAdf);
        }
    }
    HomeSel(kSourceAdf);
    ReadSettings(kSourceAdf, -1, -1, -1);

    // Without this setting no sheet is loaded or tested, and none is ejected at the end.
    const bool sheet = NoticeCalibrateSheet()[0] > 0;
    if (sheet) {
        const int loaded = LoadCalibrationSheet();
        if (loaded != 0)
            return loaded;
    }
    int cycles = 1;
    // Two cycles: the first with m_bBusPower set, the second without.
    if (SystemPowerReg()[0] > 0) {
        m_bBusPower = true;
        cycles = 2;
    }
    const std::vector<int> dpis = ShadingResolutions();
    bool ok = true;
    for (; cycles > 0; --cycles) {
        if (cycles == 1)
            m_bBusPower = false;  // the last (or only) cycle runs mains-powered
        m_bCalibrated = true;
        int code = 0;
        ok = FeederWalks(dpis, code);
        // An opened cover ends the calibration at once, skipping any remaining cycle and the
        // eject.
        if (code != 0)
            return code;
    }
    m_bCalibrated = false;
    m_nSide = kSideFront;
    if (!ok) {
        LogToConsole(1, "CScan::CisAdfCalibration: a resolution walk failed; the sheet stays in the feeder\n");
        return kAdfCalibrationFailed;
    }
    if (sheet) {
        AdfEjectPaper();
        WaitMotorStop(kMotorWait);
        // The eject is followed by a further move, for example 1500 steps when EjectPaper is 1000.
        MoveAdf(EjectPaper() + kEjectSteps, false);
        WaitMotorStop(kMotorWait);
        if (AdfPadReload()[0] != 0) {
            MoveAdf(AdfPadReload()[1], false);
            WaitMotorStop(kMotorWait);
        }
        m_bAdfFeed = false;
    }
    return 0;
}
