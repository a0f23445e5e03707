// The host's panel, button and lamp requests of the front-end object: LEDs, the pending button,
// the lamp, its warm-up time and the chip's lamp-off timer.
#include <algorithm>
#include <limits>
#include <string>

#include "Clock.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiArithmetic.h"

namespace {

// Carries out what the host asks of the LEDs, the pending button and the lamp. Requests that
// switch LEDs or the lamp, or deal with buttons, work under the API lock and give up when it is
// refused; the two time requests take no lock here. The functions in lamp_times are plain
// arithmetic, which the methods feed with settings and tick counts.
constexpr int kInterruptWaitMs = 10;
constexpr unsigned char kAllLeds = 255;
constexpr int kLedIds = 8;  // LedID values: LEDs 1 to 8 of the host
constexpr int kLampOffMaximum = 15;

}  // namespace

// ---- Arithmetic --------------------------------------------------------------------------------------

namespace lamp_times {

// Negative seconds count as 0. The product is formed in 64 bits and capped: 2147484 seconds would
// be 2147484000 ms and become 2147483647.
int32_t WarmUpTotalMs(bool given, int seconds)
{
    if (!given)
        return kDefaultWarmUpMs;
    const int64_t ms = int64_t{std::max(seconds, 0)} * 1000;
    return static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}

// A start tick of 0 stands for no known start. The unsigned subtraction survives the counter's
// wrap: from 0xFFFFFFF0 to 0x10 is 32 ticks. A difference of 2^31 or more turns negative and also
// gives none.
std::optional<int64_t> TicksOn(uint32_t startTick, uint32_t now)
{
    if (startTick == 0)
        return std::nullopt;
    const int32_t ticks = static_cast<int32_t>(now - startTick);
    if (ticks < 0)
        return std::nullopt;
    return ticks;
}

int32_t WarmUpLeftMs(int32_t totalMs, uint32_t startTick, uint32_t now)
{
    const std::optional<int64_t> ticks = TicksOn(startTick, now);
    if (!ticks)
        return totalMs;
    const int64_t elapsed = *ticks * 1000 / kTicksPerSecond;
    return elapsed < totalMs ? static_cast<int32_t>(totalMs - elapsed) : 0;
}

// The ranges count in steps of 1, 2 and 4 minutes, which keeps the value within 15. Range 1 rounds
// up, so 17 minutes give 9 steps, or 18 minutes; range 2 rounds to the nearest step, so 45 give
// 11, or 44 minutes.
std::optional<LampOffTimer> LampOffTimerFor(int minutes)
{
    if (minutes <= 0)
        return std::nullopt;
    if (minutes <= 15)
        return LampOffTimer{0, minutes};
    if (minutes <= 30)
        return LampOffTimer{1, (minutes + 1) / 2};
    minutes = std::min(minutes, 60);
    return LampOffTimer{2, (minutes + 2) / 4};
}

}  // namespace lamp_times

// ---- LEDs and buttons --------------------------------------------------------------------------------

int CScanApi::LedControl(unsigned char index, tagSCANAPI_LED_STATUS status)
{
    ApiLockHold lock;
    if (!lock)
        return kResultLockRefused;
    const auto set = [&](int led) {
        if (status == kLedFlash)
            LedFlash(led, true);
        else if (status == kLedOn || status == kLedOff)
            LedOn(led, status == kLedOn, true);
    };
    const int* leds = LedID();
    // Host indexes start at 1, the table at 0. An index of 0 or 9 to 254 touches no LED and still
    // answers kResultOk.
    if (index >= 1 && index <= kLedIds)
        set(leds[index - 1]);
    else if (index == kAllLeds)
        for (int i = 0; i < kLedIds; ++i)
            set(leds[i]);
    return kResultOk;
}

// Every path answers 1, so the outputs alone tell of a button: they are written only when one was
// pending, and the caller must preset them. Taking the id also clears it.
int CScanApi::GetButtonStatus(unsigned char* button, unsigned char* count)
{
    if (Scanning())
        return 1;
    ApiLockHold lock;
    if (!lock)
        return 1;
    // The button task sets a new id only while none is pending, and only under the lock.
    if (const int id = g_ButtonID.exchange(0); id != 0) {
        *button = static_cast<unsigned char>(id & 0xFF);
        *count = g_Button_UpDown_Count.load();
    }
    return 1;
}

int CScanApi::CleanButtonStatus()
{
    if (Scanning())
        return 1;
    ApiLockHold lock;
    if (!lock)
        return 1;
    if (Buttons()[0] > 0) {
        uint8_t dropped = 0;
        Interrupt(dropped, kInterruptWaitMs);
    }
    return 1;
}

// ---- Lamp --------------------------------------------------------------------------------------------

int CScanApi::LampControl(_SCANAPI_INPUT_SOURCE source, tagSCANAPI_LAMP_STATUS status)
{
    if (_CISSET(false) != 0)
        return kResultNotSupported;  // a contact image sensor's light is the scan's own
    ApiLockHold lock;
    if (!lock)
        return kResultLockRefused;
    // The lamp the engine scans the source with: a film-only model scans every source with the
    // transparency lamp.
    const int wanted = source == kApiPositive || source == kApiNegative || !HasFlatbed() ? 1 : 0;
    // Any status but kLampOn means off, and that acts on the wanted lamp only: turning off the
    // film lamp leaves a selected reflective lamp burning.
    if (status == kLampOn) {
        if (_XPASEL(true) != wanted || !IsLampOn())
            LampOn(true, wanted);
    } else if (_XPASEL(true) == wanted && IsLampOn()) {
        LampOn(false, wanted);
    }
    return kResultOk;
}

int CScanApi::WarmUpTime(_SCANAPI_INPUT_SOURCE source, unsigned int* milliseconds, bool set)
{
    if (set) {
        WriteAddOn("WarmUpTime", std::to_string(*milliseconds).c_str(), 1);
        return kResultOk;
    }
    const int selected = _XPASEL(false);
    const bool film = source == kApiPositive || source == kApiNegative;
    const bool sources = film ? selected != 0 || !HasFlatbed() : selected == 0;
    // When the selected lamp is not the source's, a start of 0 makes WarmUpLeftMs answer the full
    // time.
    const uint32_t start = sources ? static_cast<uint32_t>(LampTick()) : 0;
    *milliseconds = static_cast<unsigned int>(lamp_times::WarmUpLeftMs(WarmUpTotalMs(), start, platform::TickCount()));
    return kResultOk;
}

int CScanApi::LampOffTime(unsigned int* value, bool set)
{
    if (!set) {
        int minutes = 0;
        if (!ReadAddOn("LampOffTime", &minutes, 1))
            minutes = lamp_times::kDefaultLampOffQuery;
        *value = static_cast<unsigned int>(std::max(minutes, 0));
        return kResultOk;
    }
    *value = std::min(*value, static_cast<unsigned int>(kLampOffMaximum));
    // Stored before SetLampOffTime, which reads the entry back. The caller's value is already
    // capped, so a host asking 40 finds 15; 0 leaves the timer off.
    WriteAddOn("LampOffTime", std::to_string(*value).c_str(), 1);
    return SetLampOffTime() ? kResultOk : kResultFailed;
}

bool CScanApi::SetLampOffTime()
{
    int minutes = 0;
    if (!ReadAddOn("LampOffTime", &minutes, 1))
        minutes = lamp_times::kDefaultLampOffMinutes;
    // Changes the register image only; the disabling write below carries the cleared value, and
    // the range is then changed with the timer off.
    _LAMPTIM(0, false);
    const bool off = _LAMPDOG(0, true);
    const std::optional<lamp_times::LampOffTimer> timer = lamp_times::LampOffTimerFor(minutes);
    if (!timer)
        return off;
    const bool range = _MTLLAMP(timer->range, true);
    // The timer's value shares the enable's register: the enable's write carries it.
    _LAMPTIM(timer->value, false);
    const bool on = _LAMPDOG(1, true);
    return off && range && on;
}

// Leaves the stored LampOffTime entry alone, so a later SetLampOffTime can start the timer again
// from it.
bool CScanApi::CloseLampOffTime() { return _LAMPDOG(0, true); }
