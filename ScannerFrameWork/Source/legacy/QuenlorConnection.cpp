// The driver object's connection to the scanner (open, close, release), the driver lock, the
// readiness test, and the two commands that poll the device: buttons and feeder paper.
#include "legacy/Quenlor.h"

#include "Clock.h"
#include "engine/ButtonRules.h"
#include "frontend/FrontEndShared.h"

std::atomic<bool> g_lock{false};
std::atomic<int> g_RefCount{0};

namespace {

// Pauses and limits of the connection's steps.
constexpr int kMotorStopTicks = 20000;
constexpr uint32_t kLampSettleMs = 100;
constexpr uint32_t kCloseSettleMs = 500;
constexpr uint32_t kReadyWaitTicks = 2000;
constexpr uint32_t kReadyPollMs = 100;
constexpr int kScanCancelStopTicks = 100;

// The register reset pair the close sends.
constexpr uint8_t kResetRegister = 0x03;
constexpr uint8_t kResetOn = 0x10;

// The owner ids the lock hands out: 1 to 65535 in turn, never 0.
std::atomic<uint32_t> g_ownerIds{0};

uint32_t NextOwnerId() { return g_ownerIds.fetch_add(1) % 0xFFFF + 1; }

// The notify callback's form; nothing calls it.
void NotifyHook() { CQuenlor::EventHandler(); }

// One connection off the process's count, never below 0.
void CountOff()
{
    int count = g_RefCount.load();
    while (count > 0 && !g_RefCount.compare_exchange_weak(count, count - 1)) {
    }
}

}  // namespace

short CQuenlor::OpenConnection()
{
    if (m_bOpened) {
        // The device is open already: one more connection counted, no second handle.
        g_RefCount.fetch_add(1);
        ++m_nConnections;
        return kDone;
    }
    SetInstHandle(m_hInstance);
    SetVendorRootKey("");
    uint16_t vid = 0;
    uint16_t pid = 0;
    int serial = 0;
    bool found = FindFirst(vid, pid, serial);
    while (found && !OpenRegistry(vid, pid, serial, false))
        found = FindNext(vid, pid, serial);
    if (!found) {
        ReleaseDevice();
        return kNotCarriedOut;
    }
    ReadSettings(-1, -1, -1, -1);
    if (BcdDevice() > 0)
        Bcd(static_cast<uint16_t>(BcdDevice()));
    IsHispeed();
    _SCANRESET(0xFF, true);
    if (g_RefCount.fetch_add(1) < 1)
        BringUp();
    m_nConnections = 1;
    OpenNotify(m_hInstance, DeviceName().c_str());
    SetNotifyCallBack(&NotifyHook);
    // Without the scanner API's front end the engine's capability records (its memory plan and
    // the feeder's calibration read them) come from this object's settings.
    if (!::api) {
        RegisterEngineCapabilities(*this);
        m_bCapsRegistered = true;
    }
    m_bOpened = true;
    m_bInitialized = true;
    return kDone;
}

void CQuenlor::BringUp()
{
    if (Bcd() >= 0x400) {
        WriteAllReg();
        SetSystemClock();
        SetAHBClock();
        _ENBDRAM(0, true);
        _RFHSET(15, true);
        _ENBDRAM(1, true);
    } else {
        SetSystemClock();
    }
    WaitMotorStop(kMotorStopTicks);
    if (LampType() == 0) {
        LampOn(true, FilmOnly() != 0 ? 1 : -1);
        platform::SleepMs(kLampSettleMs);
    }
    WriteAllReg();
    WriteAllAfe();
}

void CQuenlor::StopRunningScan()
{
    if (Scanning() || IsScanThreadActive() || m_taskScan)
        StopScan();
}

short CQuenlor::CloseConnection()
{
    if (m_bOpened && m_nConnections > 1) {
        // Another connection of this object still uses the device.
        --m_nConnections;
        CountOff();
        return kDone;
    }
    StopRunningScan();
    SetNotifyCallBack(nullptr);
    CloseNotify(m_hInstance);
    if (m_bInitialized) {
        MyWriteReg(kResetRegister, kResetOn);
        MyWriteReg(kResetRegister, 0x00);
    }
    CountOff();
    if (m_bCapsRegistered) {
        UnregisterEngineCapabilities();
        m_bCapsRegistered = false;
    }
    CloseRegistry();
    CloseUsb();
    platform::SleepMs(kCloseSettleMs);
    m_bOpened = false;
    m_bInitialized = false;
    m_nConnections = 0;
    return kDone;
}

void CQuenlor::EndForRelease()
{
    StopRunningScan();
    while (m_bOpened)
        CloseConnection();
}

short CQuenlor::TakeLock(_SCANDRV_CB& cb)
{
    if (g_lock.exchange(true))
        return kLocked;
    cb.dwReturn = NextOwnerId();
    return kDone;
}

short CQuenlor::ReleaseLock()
{
    if (m_pStaticLine)
        StopStaticScan();
    g_lock.store(false);
    return kDone;
}

short CQuenlor::PollButtons()
{
    if (g_lock.exchange(true))
        return kDone;  // held elsewhere: no poll
    short answer = 0;
    int cancel = 0;
    if (ReadAddOn("ScanCancel", &cancel, 1) && cancel == 1 && IsHome() && _MOTMFLG(true) == 0) {
        WaitScanStop(kScanCancelStopTicks);
        WriteAddOn("ScanCancel", "0", 1);
    }
    const int* keys = Buttons();
    if (keys[0] > 0 && TestUnitReady()) {
        uint8_t status = 0;
        Interrupt(status, 0);
        if (status != 0) {
            const buttons::Match match = buttons::FindButton(status, keys[0], keys[1], ButtonID());
            answer = static_cast<short>(match.button >= 0 ? match.button + 1 : 0);
        }
    }
    g_lock.store(false);
    return answer;
}

short CQuenlor::FeederPaper()
{
    if (m_nAdfPages >= 1 && !DocSensor() && _ADFSNR(true) == 1) {
        m_nAdfPages = 0;
        return kPaperAtSensor;
    }
    return kDone;
}

bool CQuenlor::EventHandler() { return scanner ? scanner->TestUnitReady() : false; }

bool CQuenlor::TestUnitReady()
{
    static std::atomic<bool> InProcess{false};
    const uint32_t start = platform::TickCount();
    bool held = !InProcess.exchange(true);
    while (!held && platform::TickCount() - start < kReadyWaitTicks) {
        platform::SleepMs(kReadyPollMs);
        held = !InProcess.exchange(true);
    }
    Notify();
    Notify(0);
    if (held)
        InProcess.store(false);
    return m_bOpened;
}
