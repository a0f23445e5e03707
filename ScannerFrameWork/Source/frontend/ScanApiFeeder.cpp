// Feeder scan settings and the early start of the next feeder page: the feeder's motion worked
// out by feeder_motion::Motion from the settings and the chip image, and written to the chip; and
// the y resampling that a page's start begins and its stop ends.
#include "frontend/ScanApi.h"

#include "Log.h"
#include "engine/FeederMotion.h"
#include "frontend/FrontEndShared.h"

namespace {

constexpr const char* kAdjustAdfOrigin = "ADJUSTADFORIGIN";
constexpr int kCapsPrefeed = 0, kCapsPostfeed = 1, kCapsSensorDistance = 2, kCapsFeedLength = 6;

}  // namespace

bool CScanApi::SetAdfScanSetting()
{
    feeder_motion::AdfInputs in;
    in.motorDpi = MotorDpi()[1];
    in.yDpi = m_imgScan.nYDpi;
    if (in.motorDpi <= 0 || in.yDpi <= 0) {
        platform::Log(platform::kLogError, "feeder scan settings: paper-feed motor at %d dpi, chip y at %d dpi",
                      in.motorDpi, in.yDpi);
        return false;
    }

    _STEPSEL(AdfStepSel(), false);
    in.stepSel = _STEPSEL(false);
    int adjust[2] = {0, 0};
    if (!ReadAddOn(kAdjustAdfOrigin, adjust, 2))
        adjust[1] = 0;
    in.adjustY = adjust[1];
    in.feederY = AdfFeeder()[1];
    in.overrideSet = m_bSetOrigin;
    in.overrideY = m_nSetAdfOriginY;
    m_bSetOrigin = false;  // the host's origin serves this scan only
    in.unitDpi = UnitDpi();
    in.newMotorRatio = NewMotorRatio() != 0;
    const int* caps = AdfCaps();
    in.caps[feeder_motion::kCapPrefeed] = caps[kCapsPrefeed];
    in.caps[feeder_motion::kCapPostfeed] = caps[kCapsPostfeed];
    in.caps[feeder_motion::kCapSensorDistance] = caps[kCapsSensorDistance];
    in.caps[feeder_motion::kCapFeedLength] = caps[kCapsFeedLength];
    in.yOffset = m_imgScan.nY;
    in.side = m_nSide;
    in.colorToGray = m_bColorToGray;
    in.cis = IsCis();
    in.lineRate = IsLineRate();
    in.color = IsColor();
    in.maxPaperLength = AdfCap.dMaxPaperLength;

    const std::optional<feeder_motion::AdfMotion> motion = feeder_motion::Motion(in);
    if (!motion) {
        platform::Log(platform::kLogError, "feeder scan settings: step selection %d out of range", in.stepSel);
        return false;
    }

    bool ok = HomeSel(kSourceAdf);
    if (HasFlatbed())
        ok = MotorSel(kSourceAdf) && ok;
    if (motion->lineOffset)
        m_nDuplexLineOffset = *motion->lineOffset;
    ok = _PREFED(motion->prefeed, true) && ok;
    ok = _PSTFED(motion->postfeed, true) && ok;
    ok = _FEEDL(motion->feedLength, true) && ok;
    ok = _SCANLEN(motion->scanLength, true) && ok;
    m_bAdfFeed = true;
    if (!ok)
        platform::Log(platform::kLogError, "feeder scan settings: a register write failed");
    return ok;
}

bool CScanApi::PrefetchScan()
{
    if (m_nSource != kSourceAdf)
        return false;
    TestUnitReady();
    // The request is still that of the page just read, which is the next page's too.
    SetUserWindow();
    m_nScanSource = m_nSource;
    LampLowPowerSel(false);
    SetGrayOutputFilter();
    if (m_bColorToGray)
        CisLampControl(m_nGrayFilter, true);

    const bool ok = SetAdfScanSetting() && StartScan1();
    EndInterpolation();
    if (!ok) {
        platform::Log(platform::kLogError, "next feeder page not started: its set-up failed");
        return false;
    }
    BeginInterpolation();
    return CScan::PrefetchScan(0);
}
