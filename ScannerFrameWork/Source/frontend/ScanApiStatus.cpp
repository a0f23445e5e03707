// The device status the host asks for: the source's lamp and its warm-up, the carriage, and the
// paper of the feeders with the panel's fault and ready indications.
#include "Clock.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiArithmetic.h"

namespace {

// Fills in the host's status record one part at a time: the lamp and its warm-up, the carriage,
// then the paper. The three status entries return kResultOk on every path, so what they find
// reaches the host only through the record's fields. Asking for paper is more than a read: it can
// consume the pending scan status, switch the home input to the feeder and back, zero m_nAdfPages,
// write the stop register and change the panel's LEDs.
constexpr uint32_t kSensorSettleMs = 10;  // after the home input is switched to the feeder's sensor


}  // namespace

// ---- Lamp and carriage -------------------------------------------------------------------------------

int32_t CScanApi::WarmUpTotalMs()
{
    int seconds = 0;
    // The flag is passed on with the value, so a setting that is absent stays distinct from one
    // that gives 0 seconds.
    const bool given = ReadAddOn("WarmUpTime", &seconds, 1);
    return lamp_times::WarmUpTotalMs(given, seconds);
}

int CScanApi::GetLampStatus(tagSCANAPI_DEVICE_STATUS* status, _SCANAPI_INPUT_SOURCE source)
{
    if (source == kApiSheetfed) {
        status->nLamp = 0;
    } else {
        const int selected = _XPASEL(false);
        // _XPASEL 0 goes with reflective and feeder scans, 1 with film; without a flatbed every
        // source reaching this test matches.
        const bool sources = (selected == 0 && (source == kApiReflective || source == kApiAdf)) ||
                             (selected == 1 && (source == kApiPositive || source == kApiNegative)) || !HasFlatbed();
        // Another source's lamp: the field keeps what the host put there.
        if (sources)
            status->nLamp = IsLampOn() ? 1 : 0;
    }
    const int32_t total = WarmUpTotalMs();
    status->nWarmUpTotal = total;
    // The field just settled is read back here: only the value 1 passes the lamp's start tick on,
    // any other passes 0.
    const uint32_t start = status->nLamp == 1 ? static_cast<uint32_t>(LampTick()) : 0;
    status->nWarmUpLeft = lamp_times::WarmUpLeftMs(total, start, platform::TickCount());
    return kResultOk;
}

int CScanApi::GetModuleStatus(tagSCANAPI_DEVICE_STATUS* status, _SCANAPI_INPUT_SOURCE)
{
    // Home is tested first, so the motor flag and direction count only away from home: 3 when the
    // flag reads 0, else 2 or 1 by _MTRREV.
    if (IsHome())
        status->nModule = 0;
    else if (_MOTMFLG(true) == 0)
        status->nModule = 3;
    else
        status->nModule = _MTRREV(false) != 0 ? 2 : 1;
    return kResultOk;
}

// ---- Paper -------------------------------------------------------------------------------------------

void CScanApi::ShowFault()
{
    const int* green = LedGreenID();
    const int* red = LedRedID();
    if (green[0] != 0 && red[0] != 0) {
        LedOn(green[0], false, true);
        LedOn(green[1], false, true);
        LedFlash(red[0], true);
        LedFlash(red[1], true);
    }
    if (LedNgID()[0] < 1) {
        if (LedReadyID()[0] > 0)
            LedOn(LedReadyID()[0], true, true);
    } else {
        LedOn(LedOkID()[0], false, true);
        LedFlash(LedNgID()[0], true);
    }
}

void CScanApi::ShowReady()
{
    ShowGreen();
    if (LedReadyID()[0] != 0)
        LedOn(LedReadyID()[0], true, true);
}

void CScanApi::ShowGreen()
{
    const int* green = LedGreenID();
    if (green[0] != 0) {
        LedOn(green[0], true, true);
        LedOn(green[1], true, true);
    }
}

void CScanApi::WriteStopRegister()
{
    const int* stop = RegStop();
    if (NamesRegister(stop[0]))
        WriteReg(static_cast<uint8_t>(stop[0]), static_cast<uint8_t>(stop[1]));
}

// Turns the two feeder sensors into one paper state, and the release decides how they are read.
// With both false, a release below 0x600 gives kPaperNone, but 0x600 and up gives
// kPaperCannotFeed. A ready result leaves the page count and the panel as they were.
int32_t CScanApi::FeederPaper()
{
    HomeSel(kSourceAdf);
    platform::SleepMs(kSensorSettleMs);
    const bool document = DocSensor();
    const bool feeder = AdfSensor();
    int32_t paper = kPaperReady;
    if (Bcd() < 0x600) {
        if (document && !feeder) {
            paper = kPaperCannotFeed;
            m_nAdfPages = 0;
            ShowFault();
        } else if (!document) {
            paper = kPaperNone;
            m_nAdfPages = 0;
            WriteStopRegister();
            ShowReady();
        }
    } else if (!document) {
        paper = feeder ? kPaperNone : kPaperCannotFeed;
        m_nAdfPages = 0;
        WriteStopRegister();
        if (feeder)
            ShowReady();
        else
            ShowFault();
    }
    // Every path has to come through here, or the home input would stay on the feeder's sensor
    // after the query.
    HomeSel(kSourceReflective);
    return paper;
}

int CScanApi::GetPaperStatus(tagSCANAPI_DEVICE_STATUS* status, _SCANAPI_INPUT_SOURCE source)
{
    status->nPaper = kPaperReady;
    // In this mode paper is reported ready before any sensor is read, and a pending scan status
    // stays unconsumed.
    if (EMITest() >= 1)
        return kResultOk;
    switch (source) {
    case kApiAdf:
        // Reading and clearing in one atomic step means a status stored by another thread in
        // between cannot be lost; the next query then goes on to the sensors.
        if (const int pending = m_nScanStatus.exchange(kStatusNormal); pending != kStatusNormal) {
            // What the last scan ran into, reported once.
            if (pending == kResultFeederSensor)
                status->nPaper = kPaperCannotFeed;
            else if (pending == kStatusJam)
                status->nPaper = kPaperJam;
            else if (pending == kStatusCoverOpen)
                status->nPaper = kPaperNone;
            ShowFault();
            break;
        }
        if (CoverSel()[0] != 0 && !CoverSensor()) {
            status->nPaper = kPaperCoverOpen;
            m_nAdfPages = 0;
            break;
        }
        status->nPaper = FeederPaper();
        break;
    case kApiSheetfed: {
        const int* sensor = SheetfedPaperSensor();
        uint8_t value = 0;
        // sensor[0] is the register and sensor[1] the bit mask; a set bit means no paper. An
        // unnamed register or a failed read leaves the state at ready.
        if (NamesRegister(sensor[0]) && ReadReg(static_cast<uint8_t>(sensor[0]), &value) && (value & sensor[1]) != 0)
            status->nPaper = kPaperNone;
        break;
    }
    case kApiPositive:
    case kApiNegative:
        // Film read through the feeder's paper path.
        ReadSettings(source, -1, -1, -1);
        if (ApplyAdfScan() != 0)
            status->nPaper = FeederPaper();
        break;
    default:
        break;
    }
    return kResultOk;
}
