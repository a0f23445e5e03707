// The scan commands around the read: set up, prepare, stop, home, calibration, the read buffer's
// size and readiness.
#include "legacy/Quenlor.h"

#include <algorithm>
#include <cstdint>

#include "Clock.h"
#include "engine/ScanGeometry.h"

namespace {

constexpr int kMotorStopTicks = 10000;
// Answers of the prepare and home commands.
constexpr short kFeederPaperOnly = 2;
constexpr short kNotHomeYet = 5;
constexpr short kNotReady = 6;
// The gray channel's request mode: colour for the colour types, gray otherwise.
constexpr int kModeGray = 1;
constexpr int kModeColor = 2;

}  // namespace

short CQuenlor::SetUpScan(tagSCANINFO& info)
{
    if (ForceAdf() == 1)
        info.idef.dwFlags |= kDefAdf;
    tagIMGDEF def = info.idef;
    const int index = SourceIndexOfFlags(def.dwFlags);
    m_nSource = EngineSourceOfIndex(index);
    // The engine's feeder steps (the pre-feed among them) go by the scan's source.
    m_nScanSource = m_nSource;
    m_bInfrared = (def.dwFlags & kDefInfrared) != 0;
    m_bMultiSamplingReq = (def.dwFlags & kDefMultiSampling) != 0;

    GetImgDef(&def, m_imgUser);
    GetSisImgDef(&def, m_imgOut);
    m_imgOut.nThreshold = 128 - info.nBrightness;

    // What the output record carries for the older interface alone: the sensor's and the motor's
    // resolutions and the source's page in inches.
    m_imgOut.legacy = {};
    m_imgOut.legacy.nSensorDpi = SensorDpi();
    m_imgOut.legacy.nMotorDpi = MotorDpi()[0];
    const int unit = UnitDpi();
    if (unit > 0) {
        const int* page = PageSize();
        const bool film = index == kIndexPositive || index == kIndexNegative;
        const int width = film && page[2 * index] > 0 ? page[2 * index] : AreaPage()[2];
        const int length = film && page[2 * index + 1] > 0 ? page[2 * index + 1] : AreaPage()[3];
        m_imgOut.legacy.dPageWidth = static_cast<double>(width) / unit;
        m_imgOut.legacy.dPageLength = static_cast<double>(length) / unit;
    }

    // A gray scan takes the channel the scanner API's automatic choice takes; without one the
    // chip would fill the ring with colour lines.
    const int mode = def.wType == kTypeColor24 || def.wType == kTypeColor48 ? kModeColor : kModeGray;
    m_nGrayFilter = scan_params::GrayFilter(mode, 0, IsCis(), TrueGray(), m_imgOut.nXDpi, m_imgOut.nBits,
                                            m_nGrayFilter);

    m_byMultiExposure = MultiExposure() != 0 ? info.byMultiExposure : 0;
    m_bRequestSet = m_imgUser.nBits > 0 && m_imgUser.nXDpi > 0 && m_imgUser.nYDpi > 0 &&
                    m_imgUser.nBytesPerLine > 0 && m_imgUser.nLines > 0 && m_imgOut.nBytesPerLine > 0;
    return kDone;
}

short CQuenlor::PrepareScan()
{
    EnableSuspend(false);
    SetSysMap(m_nSource, m_imgOut.nBits, 0);
    DumpAllRegistersToConsole();
    WriteAllReg();
    WaitMotorStop(kMotorStopTicks);
    LampOn(true, (m_nSource & 3) != 0 || FilmOnly() != 0 ? 1 : 0);
    m_bFirstRead = true;

    if (m_nSource != kSourceAdf) {
        CalibrationStatus(false);
        return kDone;
    }
    SwitchHomeSensor(false);
    short status = kDone;
    if (!DocSensor() && _ADFSNR(true) == 1)
        status = kFeederPaperOnly;
    else if (m_nAdfPages == 0)
        CalibrationStatus(false);
    // A following page keeps the run's calibration only for the request it was made for: the
    // scan parameters of another one are set again.
    if (!SameAsCalibrated())
        CalibrationStatus(false);
    return status;
}

short CQuenlor::EndScan()
{
    short status = kNotCarriedOut;
    if (StopScan()) {
        if (LampType() == 1)
            LampOn(false, -1);
        else
            SetLampOffTime();
        status = kDone;
    }
    EndReading();
    if (HorizontalMirror() != 0)
        CloseMirrorBuf();
    if (StopTime() > 0)
        platform::SleepMs(static_cast<uint32_t>(StopTime()));
    EnableSuspend(true);
    if (m_nSource == kSourceAdf) {
        if (!DocSensor() && _ADFSNR(true) == 1)
            MoveAdf(EjectPaper(), false);
        ++m_nAdfPages;
        m_bAdfFeed = false;
    }
    m_bMultiSampling = false;
    return status;
}

short CQuenlor::HomeCommand()
{
    if (m_nAdfPages < 1 && m_nSource != kSourceAdf)
        return HomeCarriage() ? kDone : kNotHomeYet;
    return kDone;
}

short CQuenlor::CalibrationDue()
{
    int message = 0;
    if (ReadAddOn("CalibrationMessage", &message, 1) && message != 0 && !CalibrationStatus())
        return kNotCarriedOut;
    return kDone;
}

short CQuenlor::Calibrate() { return CalibrateRequest() ? kDone : kNotCarriedOut; }

short CQuenlor::ReadBufferSize(_SCANDRV_CB& cb)
{
    const int64_t bytes = 8 * int64_t{std::max(m_imgUser.nBytesPerLine, 0)};
    cb.dwReturn = static_cast<uint32_t>(std::min<int64_t>(bytes, UINT32_MAX));
    return kDone;
}

short CQuenlor::DeviceReady() { return TestUnitReady() ? kDone : kNotReady; }

bool CQuenlor::CalibrateRequest()
{
    // The request as the commands left it: the scan parameters may move its window.
    const tagIMG requested = m_imgOut;
    const int source = m_nSource;
    if (!Calibration())
        return false;
    m_bCalibratedKnown = true;
    m_nCalibratedSource = source;
    m_imgCalibrated = requested;
    return true;
}

bool CQuenlor::SameAsCalibrated() const
{
    const tagIMG& a = m_imgOut;
    const tagIMG& b = m_imgCalibrated;
    return m_bCalibratedKnown && m_nSource == m_nCalibratedSource && a.nBits == b.nBits && a.nXDpi == b.nXDpi &&
           a.nYDpi == b.nYDpi && a.nX == b.nX && a.nY == b.nY && a.nPixels == b.nPixels && a.nLines == b.nLines;
}
