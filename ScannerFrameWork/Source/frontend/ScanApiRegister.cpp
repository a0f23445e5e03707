// The scanner API's front-end object from its registration to its unregistration: the counts of
// registrations and hardware users, finding the scanner and bringing its chip up, letting it go,
// and the readiness check.
#include <mutex>
#include <new>

#include "Clock.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiArithmetic.h"
#include "frontend/ScanApiEntries.h"

std::atomic<int> ShareCount{0};
std::atomic<int> Api_g_RefCount{0};
std::atomic<bool> gRegisterOK{false};

platform::RecursiveMutex& RegistrationMutex()
{
    static platform::RecursiveMutex mutex;
    return mutex;
}

namespace {

constexpr int kMotorStopTicks = 100;
constexpr uint32_t kLampSettleMs = 10;      // after the bring-up's lamp switch
constexpr uint32_t kRegisterLampMs = 100;   // after the registration's lamp switch
constexpr uint32_t kDeviceReadyLowMs = 500;
constexpr uint32_t kReadyPollMs = 10;
constexpr int kDefaultRefresh = 15;
constexpr uint8_t kLampRegister = 0x03;
constexpr uint8_t kLampOffPulse = 0x10;
constexpr uint8_t kLedRegister = 0x7E;


// The object of a registration that did not come about: the device let go and the object
// deleted. Nothing of it may throw on.
void DropObject()
{
    if (!api)
        return;
    try {
        api->Unregister();
    } catch (...) {
        // The destructor below stops the tasks all the same.
    }
    delete api;
    api = nullptr;
}

}  // namespace

// ---- Entries ---------------------------------------------------------------------------------------

extern "C" int apiRegister(tagSCANAPI_VERSION_INFO* /*info*/)
{
    try {
        std::lock_guard lock(RegistrationMutex());
        if (ShareCount.load() > 0) {
            ++ShareCount;
            return kResultOk;
        }
        try {
            if (!api)
                api = new CScanApi(nullptr);
            if (api->Register()) {
                ++ShareCount;
                api->GetDeviceCapability();
                return kResultOk;
            }
        } catch (...) {
            // Memory ran out: the registration did not come about.
        }
        DropObject();
        return kResultNoScanner;
    } catch (...) {
        return kResultNoScanner;
    }
}

extern "C" int apiUnregister(void)
{
    try {
        std::lock_guard lock(RegistrationMutex());
        if (ShareCount.fetch_sub(1) - 1 >= 1)
            return kResultOk;
        ShareCount = 0;
        if (!api)
            return kResultOk;
        api->Unregister();
        delete api;
        api = nullptr;
        return kResultOk;
    } catch (...) {
        DropObject();
        return kResultFailed;
    }
}

// ---- Registration ----------------------------------------------------------------------------------

bool CScanApi::Register()
{
    uint16_t vid = 0;
    uint16_t pid = 0;
    int serial = 0;
    // Each search step lets the scanner held before go, so a scanner without settings stays
    // closed.
    bool found = FindFirst(vid, pid, serial);
    while (found && !OpenRegistry(vid, pid, serial, false))
        found = FindNext(vid, pid, serial);
    if (!found) {
        OpenNotify(m_pHostData, nullptr);
        SetNotifyCallBack(&CScanApi::EventHandler);
        gRegisterOK = false;
        return false;
    }

    ReadSettings(-1, -1, -1, -1);
    m_hMutex = 0;
    if (Api_g_RefCount.fetch_add(1) < 1)
        BringUp();

    IsHispeed();
    const std::string name = DeviceName();
    OpenNotify(m_pHostData, name.c_str());
    SetNotifyCallBack(&CScanApi::EventHandler);
    CleanButtonStatus();

    if (Lock(true, kApiLockMs)) {
        if (SevenSegmentID()[0] != 0)
            SetSevenSegment(g_Button_UpDown_Count.load());
        if (LampType() == 1) {
            LampOn(false, -1);
        } else if (!IsCis()) {
            LampOn(true, -1);
            platform::SleepMs(kRegisterLampMs);
            SetLampOffTime();
        }
        Lock(false, kApiLockMs);
    }

    EnableCounters();
    m_bDeviceOpen = true;
    gRegisterOK = true;
    m_wVendorId = vid;
    m_wProductId = pid;
    return true;
}

void CScanApi::BringUp()
{
    // The device's own release number chooses; the settings' BcdDevice plays no part here.
    const uint16_t release = Bcd();
    if (release >= 0x600) {
        WriteAllReg();
        SetSystemClock();
        SetAHBClock();
        EnableDram();
        if (MotorReg()[3] != 0)
            WriteMotorPhaseTable(MotorReg()[3]);
        IsHispeed();
    } else if (release >= 0x400) {
        if (LampType() == 1)
            LampOn(false, -1);
        else if (!IsCis())
            MarkLampStart();
        WriteAllReg();
        SetSystemClock();
        EnableDram();
    } else {
        SetSystemClock();
    }

    WaitMotorStop(kMotorStopTicks);
    if (LampType() == 1) {
        LampOn(false, -1);
    } else if (!IsCis()) {
        // The lamp the engine scans with: a film-only model scans film with the transparency lamp.
        LampOn(true, FilmOnly() == 1 ? 1 : 0);
        platform::SleepMs(kLampSettleMs);
        SetLampOffTime();
        LampLowPowerSel(true);
    }
    WriteAllReg();
    WriteAllAfe();
    IsHispeed();
    if (SevenSegmentID()[0] != 0) {
        uint8_t none = 0;
        g_Button_UpDown_Count.compare_exchange_strong(none, 1);
        SetSevenSegment(g_Button_UpDown_Count.load());
    }
    if (DeviceReadyReg()[0] != 0)
        PulseDeviceReady();
    AfeClockSel(false);
    CisPowerSel(false, -1, 2);
    MotorPowerSel(false, -1);
}

void CScanApi::MarkLampStart()
{
    const int* warm = LampWarm();
    const bool warmRegister = NamesRegister(warm[0]);
    bool on = IsLampOn();
    if (!on && warmRegister) {
        uint8_t value = 0;
        on = ReadReg(static_cast<uint8_t>(warm[0]), &value) && (value & warm[1]) != 0;
    }
    if (warmRegister)
        MyWriteReg(static_cast<uint8_t>(warm[0]), static_cast<uint8_t>(warm[1]));
    const uint32_t start = static_cast<uint32_t>(LampTick());
    const uint32_t now = platform::TickCount();
    if (!on || start > now) {
        m_UserData.LampTick(static_cast<int32_t>(now));
        WriteUserData(0);
    }
}

void CScanApi::EnableDram()
{
    _ENBDRAM(0, true);
    _RFHSET(SDramRefreshTime() != 0 ? SDramRefreshTime() : kDefaultRefresh, true);
    _ENBDRAM(1, true);
}

void CScanApi::PulseDeviceReady()
{
    const int* ready = DeviceReadyReg();
    if (!NamesRegister(ready[0]))
        return;
    const uint8_t r = static_cast<uint8_t>(ready[0]);
    const uint8_t bits = static_cast<uint8_t>(ready[1]);
    uint8_t value = 0;
    if (ReadReg(r, &value))
        WriteReg(r, static_cast<uint8_t>(value & ~bits));
    platform::SleepMs(kDeviceReadyLowMs);
    if (ReadReg(r, &value))
        WriteReg(r, static_cast<uint8_t>(value | bits));
}

// ---- Unregistration --------------------------------------------------------------------------------

bool CScanApi::Unregister()
{
    SetNotifyCallBack(nullptr);
    CloseNotify(m_pHostData);

    if (Api_g_RefCount.fetch_sub(1) - 1 <= 0) {
        if (IsOpen()) {
            if (gRegisterOK && !IsCis()) {
                // The lamp power pulsed off, whichever lamp is selected.
                MyWriteReg(kLampRegister, kLampOffPulse);
                MyWriteReg(kLampRegister, 0x00);
                g_iLampStartTicks = 0;
                g_fTALampEnable = false;
            }
            if (LedGreenID()[0] != 0 && LedRedID()[0] != 0)
                MyWriteReg(kLedRegister, 0x00);
        }
        Api_g_RefCount = 0;
    }

    // The button task ends before the device closes: it reads the device on every turn.
    CloseInterruptDetect();
    CloseRegistry();
    CloseUsb();
    CloseInterruptDetect();
    CloseMutex();

    m_bDeviceOpen = false;
    gRegisterOK = false;
    return true;
}

void CScanApi::CloseMutex()
{
    if (m_hMutex != 0)
        m_hMutex = 0;
}

// ---- Readiness ---------------------------------------------------------------------------------------

bool CScanApi::TestUnitReady()
{
    const uint32_t start = platform::TickCount();
    while (InProcess.exchange(true)) {
        if (platform::TickCount() - start >= kReadyWaitTicks)
            break;  // the other check takes too long: go on regardless
        platform::SleepMs(kReadyPollMs);
    }
    m_bDeviceOpen = true;
    Notify();  // no notice is ever delivered: nothing to handle
    SetSevenSegment(g_Button_UpDown_Count.load());
    InProcess = false;
    return m_bDeviceOpen;
}
