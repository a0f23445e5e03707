// The scan start of the scanner API: the entry apiStartScan, which checks and copies the host's
// request, and CScanApi::StartScan, which brings the scanner to the first line of the scan.
#include "frontend/ScanApiStart.h"

#include <optional>

#include "Clock.h"
#include "engine/FeederMotion.h"
#include "engine/Interpolate.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"
#include "frontend/ScanApiWarmUp.h"

namespace {

constexpr int kMotorStopTicks = 10000;
constexpr uint32_t kWarmUpPollMs = 100;
constexpr uint32_t kParkSettleMs = 100;
constexpr int kOffHomeUnits = 1000;      // the carriage leaves home before the origin search homes it
constexpr int kUnderFeederUnits = 600;   // the carriage leaves home before it parks under the feeder
constexpr int kOriginUserBlock = 1;
constexpr int kAdfReference = 7;         // AdfAreaFindOrigin: the carriage's place under the feeder

bool SixteenBit(int bits) { return bits == 16 || bits == 48; }

SCANAPI_PROGRESS Progress() { return start_scan.pfnProgress; }

// Whether the model lists the source: the bed by the flatbed predicate, the others by their slot
// in DeviceCap.
bool Listed(CScanApi& scanner, uint32_t apiSource)
{
    if (apiSource == kApiReflective)
        return scanner.HasFlatbed();
    return apiSource < kApiSources && DeviceCap.pSource[apiSource] != nullptr;
}

// The paper check of the feeders under the API lock: kResultOk to go on, else the refusal.
int CheckPaper(CScanApi& scanner, uint32_t apiSource)
{
    if (apiSource != kApiAdf && apiSource != kApiSheetfed)
        return kResultOk;
    tagSCANAPI_DEVICE_STATUS status = {};
    int result;
    {
        ApiLockHold lock;
        if (!lock)
            return kResultBusy;
        status.byRequest = kStatusPaper;
        result = scanner.GetPaperStatus(&status, static_cast<_SCANAPI_INPUT_SOURCE>(apiSource));
    }
    return api_start::PaperRefusal(apiSource, result, status.nPaper).value_or(kResultOk);
}

// The host's request checked and made the current one; kResultOk, or the refusal with the
// previous request's copies as they were.
int TakeRequest(CScanApi& scanner, const tagSCANAPI_STARTSCAN& start)
{
    // A running scan reads the current request in place.
    if (scanner.m_bScanStarted)
        return kResultBusy;
    const tagSCANAPI_SCAN_PROPERTY asked = *start.pProperty;
    if (asked.dwSource >= kApiSources || !Listed(scanner, asked.dwSource))
        return kResultBadArgument;
    tagSCANAPI_IMAGE_INFO layout = {};
    if (const int r = api_start::CheckRequest(asked, layout); r != kResultOk)
        return r;
    // Both sides: a window wide enough for the rear side's mirror, on any source but the sheet
    // feeder, which scans both sides in place.
    tagSCANAPI_SCAN_PROPERTY widened = asked;
    const bool bothSides = api_start::BothSides(start.wFlags);
    if (bothSides && asked.dwSource != kApiSheetfed) {
        if (!api_start::WidenToMirror(widened, SourceCapabilityRecord(asked.dwSource)->dMaxWidth))
            return kResultBadArgument;
        if (const int r = api_start::CheckRequest(widened, layout); r != kResultOk)
            return r;
    }
    // The engine's output line must fit as the start will form it.
    const tagIMG user = api_start::UserImage(widened, layout, start.wFlags, api_start::EngineSource(asked.dwSource));
    if (!api_start::OutputImage(user, scanner.LineBound()))
        return kResultBadArgument;

    if (const int r = CheckPaper(scanner, asked.dwSource); r != kResultOk)
        return r;

    start_scan = start;
    scan_property = widened;
    if (bothSides)
        user_property = asked;
    image_info = layout;
    // The reader cuts the asked window out of the lines only when this start widened it.
    scanner.m_bWindowWidened = bothSides && (widened.dLeft != asked.dLeft || widened.dWidth != asked.dWidth);
    return kResultOk;
}

}  // namespace

extern "C" int apiStartScan(tagSCANAPI_STARTSCAN* start)
{
    try {
        if (!api)
            return kResultNotReady;
        if (!start || !start->pProperty)
            return kResultBadArgument;
        if (const int r = TakeRequest(*api, *start); r != kResultOk)
            return r;
        const int r = api->StartScan();
        // The start leaves its failures to the stop, which also releases the lock it took.
        if (r != kResultOk && r != kResultBusy)
            api->StopScan();
        return r;
    } catch (...) {
        return kResultFailed;
    }
}

// ---- y resampling ------------------------------------------------------------------------------------

void CScanApi::EndInterpolation()
{
    if (!m_bInterpY)
        return;
    m_bInterpY = false;
    if (SixteenBit(m_imgScan.nBits))
        InterpolateY<unsigned short>(nullptr, nullptr, 0, 0, 0, false);
    else
        InterpolateY<unsigned char>(nullptr, nullptr, 0, 0, 0, false);
}

void CScanApi::BeginInterpolation()
{
    if (m_imgOut.nYDpi == m_imgScan.nYDpi)
        return;
    m_bInterpY = true;
    m_nInterpState[0] = m_nInterpState[1] = 1;
    const bool duplex = m_nSide == kSideBoth;
    if (SixteenBit(m_imgScan.nBits))
        InterpolateY<unsigned short>(nullptr, nullptr, m_imgScan.nYDpi, m_imgOut.nYDpi, m_imgScan.nBytesPerLine,
                                     duplex);
    else
        InterpolateY<unsigned char>(nullptr, nullptr, m_imgScan.nYDpi, m_imgOut.nYDpi, m_imgScan.nBytesPerLine,
                                    duplex);
}

// ---- The start -----------------------------------------------------------------------------------------

int CScanApi::StartScan()
{
    m_bScanStarted = false;
    m_nGrayFilter = 0;
    m_bNoAverage = false;
    m_bLinesRead = false;
    if (!Lock(true, kApiLockMs))
        return kResultBusy;
    EnableSuspend(false);
    TestUnitReady();
    if (_SCAN(false) == 1) {
        _SCAN(0, true);
        if (Slave() > 0)
            _SCAN(0, true);
    }
    SetUserWindow();
    m_nScanSource = m_nSource;
    m_bFindingOrigin = false;
    WaitMotorStop(kMotorStopTicks);

    bool ok = false;
    int answer = kResultOk;
    const bool nextPage = (start_scan.wFlags & kStartContinuous) != 0 && m_nAdfPages > 0;
    if (const std::optional<int> early = nextPage ? StartNextPage(ok) : StartFirstPage(ok, answer))
        return *early;
    return CompleteStart(ok, answer);
}

std::optional<int> CScanApi::StartNextPage(bool& ok)
{
    if (m_nSource != kSourceAdf)
        return kResultBadArgument;
    if (m_bDocJam.exchange(false))
        return kResultDocumentJam;
    LampLowPowerSel(false);
    SetGrayOutputFilter();
    if (_DVDSET(false) != 0) {
        // The front end as the run's calibration left it.
        for (int c = 0; c < 3; ++c) {
            Offset(g_ShadingPrev.offset[c], c, false);
            Gain(static_cast<int>(g_ShadingPrev.gain[c]), c, false);
        }
        WriteAllAfe();
    }
    if (m_bColorToGray)
        CisLampControl(m_nGrayFilter, true);
    AfeClockSel(true);
    CisPowerSel(true, m_nSource, m_nSide);
    MotorPowerSel(true, m_nSource);
    HomeSel(kSourceAdf);
    if (HasFlatbed())
        MotorSel(kSourceAdf);
    m_bAdfFeed = true;
    _FEEDL(feeder_motion::NextPageFeedLength(MotorDpi()[1], _STEPSEL(false), AdfManualSetParam() != 0, AdfFeedl(),
                                             AdfCaps()[6]),
           true);
    ok = ContinuousStartScan1();
    return std::nullopt;
}

std::optional<int> CScanApi::StartFirstPage(bool& ok, int& answer)
{
    m_nAdfPages = 0;
    m_bDocJam = false;
    ReadSettings(-1, -1, -1, -1);
    if (const std::optional<int> early = WarmUp())
        return early;
    LampLowPowerSel(false);
    CheckSystemLowPower();

    // The origin, unless a contact sensor's feeder takes it from the sheet.
    if (!(m_nSource == kSourceAdf && IsCis()) && !IsOriginFound() && !SearchOrigin())
        return kResultFailed;
    if (start_scan.qwPositionOnly != 0) {
        ok = false;
        return std::nullopt;
    }

    const SCANAPI_PROGRESS progress = Progress();
    bool storedShading = false;
    if (progress) {
        ReadSettings(m_nSource, -1, -1, -1);
        storedShading = ShadingFile()[0] != 0;
        if (!storedShading)
            progress(api_start::kProgressCalibrating, 0);
    }
    // A refusal of an earlier start must not answer for this one.
    m_nLastError = 0;
    ok = Calibration();
    if (const std::optional<int> refused = CalibrationRefusal())
        return refused;
    if (ok)
        ok = ProgramScan();
    if (progress && !storedShading)
        answer = progress(api_start::kProgressCalibrated, 0);
    return std::nullopt;
}

// The first page's way to the warm lamp: the lamp lit with the warm-up's deadline, the carriage
// home, the maps and the gray channel of the request, the lamp-off timer off while scanning, then
// the wait.
std::optional<int> CScanApi::WarmUp()
{
    const bool lamp = !IsCis() && !m_bColorToGray;
    uint32_t deadline = 0;
    if (lamp) {
        // Film scans with the transparency lamp, and so does every scan of a film-only model: the
        // lamp registration lit, whose warm-up goes on (the settings just read select the
        // reflective lamp in the register image).
        LampOn(true, FilmOnly() != 0 || (m_nSource & 3) != 0 ? 1 : 0);
        deadline = platform::TickCount() + static_cast<uint32_t>(GetWarmupTick());
    }

    const SCANAPI_PROGRESS progress = Progress();
    HomeSel(kSourceReflective);
    if (HasFlatbed()) {
        if (!IsHome()) {
            if (progress)
                progress(api_start::kProgressMoving, 0);
            MotorSel(kSourceReflective);
            HomeCarriage();
        }
        WaitMotorStop(kMotorStopTicks);
    }
    CalibrationStatus(false);
    BuildMap();
    SetSysMap(m_nSource, m_imgOut.nBits, static_cast<int>(start_scan.dwQuality));
    SetGrayOutputFilter();
    CloseLampOffTime();

    if (!lamp)
        return std::nullopt;
    for (;;) {
        const int32_t left = static_cast<int32_t>(deadline - platform::TickCount());
        if (left <= 0) {
            if (LampWarm()[0] > 0)
                g_PreWarmUp = true;
            return std::nullopt;
        }
        platform::SleepMs(kWarmUpPollMs);
        if (!progress)
            continue;
        const int answer = progress(api_start::kProgressWarmUp, left);
        if (answer == api_start::kAnswerSkipWarmUp)
            return std::nullopt;
        if (answer == api_start::kAnswerAbandon)
            return kResultWarmUpAbandoned;
    }
}

bool CScanApi::SearchOrigin()
{
    // What the search borrows, given back however it ends.
    struct Kept {
        CScanApi& scanner;
        int scanSource;
        uint32_t grayChannel;
        ~Kept()
        {
            scanner.m_bFindingOrigin = false;
            scanner.m_nScanSource = scanSource;
            start_scan.dwGrayChannel = grayChannel;
        }
    } kept{*this, m_nScanSource, start_scan.dwGrayChannel};

    if (const SCANAPI_PROGRESS progress = Progress())
        progress(api_start::kProgressMoving, 0);
    start_scan.dwGrayChannel = 0;
    RestScanner();
    HomeSel(kSourceReflective);
    MotorSel(kSourceReflective);
    if (IsHome()) {
        MoveCarriage(kOffHomeUnits, false);
        WaitMotorStop(kMotorStopTicks);
    }
    HomeCarriage();
    WaitMotorStop(kMotorStopTicks);
    LampOn(true, -1);

    if (m_nSource == kSourceAdf) {
        const bool flatbedKnown =
            ReadUserData(kOriginUserBlock) && m_UserData.Get(tagUSERDATA::kFlatbedValid) == tagUSERDATA::kOriginValid;
        if (!flatbedKnown && !FindOrigin())
            return false;
        m_bFindingOrigin = true;
        return AdfFindOrigin();
    }
    m_bFindingOrigin = true;
    return FindOrigin();
}

std::optional<int> CScanApi::CalibrationRefusal()
{
    const int error = GetLastError();
    if (error >= 0)
        return std::nullopt;
    WriteStopRegister();
    if (const int* green = LedGreenID(); green[0] != 0) {
        LedOn(green[0], true, true);
        LedOn(green[1], true, true);
    }
    if (error == kErrorShading)
        return kResultShadingUnusable;
    if (error == kErrorTransparency)
        return kResultTransparencyNotReady;
    return std::nullopt;
}

bool CScanApi::ProgramScan()
{
    if (m_nSource == kSourceAdf || ApplyAdfScan() != 0) {
        const int reference = AdfAreaFindOrigin()[kAdfReference];
        const int originY = m_AdfOrigin[1];
        if (reference != 0 || originY != 0) {
            // The carriage parked under the feeder's scan line.
            MoveCarriage(kUnderFeederUnits, false);
            WaitMotorStop(kMotorStopTicks);
            HomeCarriage();
            WaitMotorStop(kMotorStopTicks);
            _BACKSCAN(1, true);
            platform::SleepMs(kParkSettleMs);
            // A park shorter than a motor step moves nothing and answers false: the scan goes on.
            MoveCarriage(originY != 0 ? originY : reference, false);
            WaitMotorStop(kMotorStopTicks);
            _BACKSCAN(0, true);
        }
        // A feeder whose motion cannot be worked out must not scan.
        if (!SetAdfScanSetting())
            return false;
        return StartScan1();
    }
    _ADFSEL(0, true);
    m_bAdfFeed = false;
    if (m_nSource == kSourceSheetfed) {
        SetSheetfedScanSetting();
    } else {
        HomeSel(kSourceReflective);
    }
    return StartScan1();
}

int CScanApi::CompleteStart(bool ok, int answer)
{
    m_bInterpY = false;
    if (ok)
        BeginInterpolation();
    if (ok) {
        m_bFirstRead = true;
        m_bScanStarted = true;
    } else {
        answer = kResultFailed;
    }
    if (answer == kResultFailed)
        RestScanner();
    return answer;
}
