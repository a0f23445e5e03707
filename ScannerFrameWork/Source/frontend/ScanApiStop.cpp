// The end of a scan through the scanner API and the scanner's reset: the engine's scan stopped,
// the sheet or the carriage finished by source, the panel's indication, the lamp and power
// switches left idle, the usage counted and the API lock given back; and the entries that ask for
// them.
#include <cstdio>

#include "Clock.h"
#include "chips/ChipFields.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiArithmetic.h"
#include "frontend/ScanApiEntries.h"

namespace {

constexpr int kMotorStopTicks = 10000;
constexpr int kFeedOutStopTicks = 500;
constexpr int kNextSheetExtraSteps = 500;  // past the eject distance, to the feeder's pick-up
constexpr uint32_t kDefaultFeedOutTicks = 15000;
constexpr uint32_t kFeedOutPollMs = 5;     // between reads of the sheet feeder's exit sensor
constexpr int kFeedOutSteps = 1000000;     // more than any sheet: the exit sensor ends the feed
constexpr uint32_t kLampPowerSettleMs = 100;
constexpr int kEarlyStartMaxDpi = 300;
constexpr int kEarlyStartMaxBits = 8;

// The power bit, PWRBIT: register 0x06, bit 4 on every chip. Read with a plain register read,
// which tells a device that does not answer from one that answers 0.
constexpr uint8_t kPowerRegister = 0x06;
constexpr uint8_t kPowerBit = 0x10;

constexpr bool PowerBitEverywhere()
{
    for (const Chip chip : chip_fields::kChips) {
        bool found = false;
        for (const RegField& field : chip_fields::Table(chip)) {
            if (field.name != "PWRBIT")
                continue;
            if (field.first != kPowerRegister || field.Mask() != kPowerBit)
                return false;
            found = true;
        }
        if (!found)
            return false;
    }
    return true;
}
static_assert(PowerBitEverywhere(), "the power bit moved: read it where the chip tables put it");

constexpr int kSourcePositive = 1, kSourceNegative = 2;


}  // namespace

// ---- Entries ---------------------------------------------------------------------------------------

extern "C" int apiStopScan(void)
{
    try {
        if (!api)
            return kResultNotReady;
        // Only a started scan holds the lock: without one there is nothing to stop, and the lock
        // (if anyone holds it) is not the stop's to give back.
        if (!api->m_bScanStarted)
            return kResultOk;
        return api->StopScan() ? kResultOk : kResultFailed;
    } catch (...) {
        return kResultFailed;
    }
}

extern "C" int apiReset(void)
{
    try {
        if (!api)
            return kResultNotReady;
        // Not under a running scan, nor under any other holder of the lock.
        ApiLockHold lock;
        if (!lock)
            return kResultBusy;
        api->RestScanner();
        return kResultOk;
    } catch (...) {
        return kResultFailed;
    }
}

// ---- The stop ----------------------------------------------------------------------------------------

bool CScanApi::StopScan()
{
    const bool ok = CScan::StopScan();
    const bool started = m_bScanStarted;
    const bool read = started && m_bLinesRead;

    if (!ChipPowered()) {
        ReopenAfterPowerLoss();
    } else {
        TestUnitReady();
        if ((started && !m_bLinesRead) || m_bCoverOpen)
            ResetUnreadScan();
        LampIdle();
        _MTRPWR(1, true);

        if (m_nSource == kSourceAdf) {
            FinishFeederPage(false, read);
        } else if (m_nSource == kSourceSheetfed) {
            FinishSheetfedPage();
        } else if (m_nSource == kSourcePositive || m_nSource == kSourceNegative) {
            // Film goes through the feeder's paper path only on models that scan it there.
            if (ApplyAdfScan() != 0)
                FinishFeederPage(true, read);
        } else {
            if (m_bFirstRead && !IsHome())
                HomeCarriage();
            WriteStopRegister();
            ShowReady();
        }

        if (started && !m_bLinesRead) {
            WriteStopRegister();
            ShowFault();
        }
        if (EarlyStartWanted() && !PrefetchScan()) {
            // The next continuous start feeds the sheet itself.
            RestScanner();
            m_bAdfFeed = false;
        }
        if (m_bColorToGray)
            CisLampControl(m_nGrayFilter, false);
    }

    m_bPaperSeen = false;
    m_bCoverOpen = false;
    AfeClockSel(false);
    CisPowerSel(false, -1, kSideFront);
    MotorPowerSel(false, -1);
    m_pLineBuf.reset();
    m_nLineBufSize = 0;
    m_pSideLine[0] = m_pSideLine[1] = nullptr;
    EndInterpolation();

    if (FlashRAM() != 0 && read) {
        std::printf("write flash \n");
        RecordScanningCountInfo(m_nSource);
    }

    m_bScanStarted = false;
    EnableSuspend(true);
    Lock(false, kApiLockMs);
    return ok;
}

bool CScanApi::ChipPowered()
{
    uint8_t value = 0;
    return ReadReg(kPowerRegister, &value) && (value & kPowerBit) != 0;
}

void CScanApi::ReopenAfterPowerLoss()
{
    m_bDeviceOpen = OpenUsb(0, 0);
    if (!m_bDeviceOpen)
        EventHandler();
    else if (fSetCallBack)
        OpenInterruptDetect();
    m_nAdfPages = 0;
    m_bAdfFeed = false;
    m_bPaperSeen = false;
    m_bCoverOpen = false;
    ShowFault();
}

void CScanApi::ResetUnreadScan()
{
    const bool feeder = m_nSource == kSourceAdf || ApplyAdfScan() != 0;
    if (Bcd() < 0x600) {
        RestScanner();
        if (feeder) {
            HomeSel(kSourceAdf);
            if (HasFlatbed())
                MotorSel(kSourceAdf);
        }
    } else {
        if (feeder) {
            _AGOHOME(0, true);
            _ADFSEL(0, true);
            _GPOADF(0, true);
        }
        _SCAN(0, true);
        if (Slave() > 0)
            _SCAN(0, true);
    }
    RestScanner();
    CancelBulk();
    EndReadTransaction();
    m_dwLinesLeft = 0;
    m_nAdfPages = 0;
}

void CScanApi::LampIdle()
{
    if (LampType() == 1) {
        LampOn(false, -1);
    } else if (!IsCis()) {
        SetLampOffTime();
        LampLowPowerSel(true);
    }
}

void CScanApi::FinishFeederPage(bool film, bool read)
{
    if (read)
        ++m_nAdfPages;
    // A jam after the page's last line, which the scan task no longer watched for: the run's next
    // start answers for it.
    if (DocumentJam())
        m_bDocJam = true;
    const bool feederIdle = _AGOHOME(false) == 0;

    // The sheet just read, unless the chip fed it out itself (it saw the paper sensor report it).
    if (feederIdle && EMITest() == 0 && !m_bPaperSeen && read && !m_bCoverOpen && ChipPowered() && !AdfSensor()) {
        AdfEjectPaper();
        if (film)
            WaitMotorStop(kMotorStopTicks);
    }

    // The next sheet brought to the pick-up.
    if (feederIdle || !film) {
        bool next = false;
        if (film && Bcd() >= 0x600)
            next = EMITest() == 0 && m_bLinesRead && DocSensor() && AdfSensor();
        else
            next = EMITest() == 0 && !DocSensor() && AdfSensor();
        if (next) {
            _ADFSEL(0, true);
            if (m_nAdfPages > 0)
                MoveAdf(EjectPaper() + (film && Bcd() >= 0x600 ? 0 : kNextSheetExtraSteps), false);
            WaitMotorStop(kMotorStopTicks);
            if (!film) {
                if (Bcd() < 0x600 && AdfPadReload()[0] != 0) {
                    MoveAdf(AdfPadReload()[1], false);
                    WaitMotorStop(kMotorStopTicks);
                }
                if (m_bColorToGray)
                    _CISSET(1, true);
            }
            if (m_nScanStatus == kStatusNormal) {
                WriteStopRegister();
                ShowReady();
            }
        }
    }

    // A page the host did not read to its end.
    if (m_dwLinesLeft != 0) {
        if (!m_bPaperSeen)
            RestScanner();
        m_nAdfPages = 0;
        if (!film && m_bColorToGray)
            _CISSET(1, true);
        if (m_nScanStatus == kStatusNormal) {
            WriteStopRegister();
            ShowGreen();
        }
    }
    m_bAdfFeed = false;
}

void CScanApi::FinishSheetfedPage()
{
    if (ApplyAdfScan() == 0) {
        // The exit sensor (GPIO7) reads 0 while the sheet is still in: feed until it changes.
        if (_GPIO7(true) != 0)
            return;
        const uint32_t start = platform::TickCount();
        const uint32_t limit = EjectPaperDelayTime() > 0 ? static_cast<uint32_t>(EjectPaperDelayTime())
                                                         : kDefaultFeedOutTicks;
        _FEEDL(kFeedOutSteps, true);
        _MOVE(1, true);
        while (_GPIO7(true) == 0 && platform::TickCount() - start <= limit)
            platform::SleepMs(kFeedOutPollMs);
        _FEEDL(1, true);
        WaitMotorStop(kFeedOutStopTicks);
        return;
    }
    const int* sensor = SheetfedPaperSensor();
    uint8_t value = 0;
    if (NamesRegister(sensor[0]) && ReadReg(static_cast<uint8_t>(sensor[0]), &value) && (value & sensor[1]) == 0) {
        AdfEjectPaper();
        WaitMotorStop(kMotorStopTicks);
    }
    MoveAdf(EjectPaper() + kNextSheetExtraSteps, false);
    WaitMotorStop(kMotorStopTicks);
    if (m_bColorToGray)
        _CISSET(1, true);
}

bool CScanApi::EarlyStartWanted()
{
    const uint8_t options = start_scan.byOptions;
    const int status = m_nScanStatus;
    if (m_nAdfPages <= 0 || EMITest() != 0 || m_bColorToGray || (AdfCaps()[5] == 0 && AdfPrefetch() == 0) ||
        (options & kOptionFullPage) == 0 || (options & kOptionNoEarlyStart) != 0 ||
        (start_scan.wFlags & kStartContinuous) == 0 || m_dwLinesLeft != 0 || m_bCoverOpen ||
        (status != kStatusNormal && status != kStatusEndOfPage) || m_imgScan.nXDpi > kEarlyStartMaxDpi ||
        m_imgScan.nBits > kEarlyStartMaxBits)
        return false;
    // A next sheet in the feeder, and the cover closed.
    const bool sheet = Bcd() >= 0x600 ? !DocSensor() && AdfSensor() : DocSensor() && AdfSensor();
    return sheet && CoverSensor();
}

// ---- The reset ---------------------------------------------------------------------------------------

bool CScanApi::RestScanner()
{
    _SCANRESET(0, true);
    ReadSettings(-1, -1, -1, -1);
    WriteAllReg();

    const uint16_t release = Bcd();
    SetSystemClock();
    if (release >= 0x600) {
        SetAHBClock();
        EnableDram();
        WriteMotorPhaseTable(MotorReg()[3]);
        if (Slave() > 0) {
            Slave_SPIinit();
            Slave_SetSystemClock();
            Slave_SetAHBClock();
        }
    } else if (release >= 0x400) {
        EnableDram();
    }

    _LAMPPWR(0, true);
    _LAMPPWR(1, true);
    platform::SleepMs(kLampPowerSettleMs);
    LampIdle();

    _ADFSEL(0, false);
    _GPOADF(0, false);
    WriteAllReg();
    WriteAllAfe();

    const uint8_t count = g_Button_UpDown_Count.load();
    if (SevenSegmentID()[0] != 0 && count != 0)
        SetSevenSegment(count);
    return true;
}
