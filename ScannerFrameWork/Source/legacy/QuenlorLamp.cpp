// The lamp's warm-up left and its lamp-off timer, on the platform clock and the chip's timer.
#include "legacy/Quenlor.h"

#include <algorithm>
#include <climits>

#include "Clock.h"
#include "legacy/LegacyServiceBlock.h"

namespace {

constexpr int kDefaultWarmUpSeconds = 30;
constexpr int kDefaultLampOffTime = 15;
constexpr int kMaxLampOffTime = 15;

}  // namespace

short CQuenlor::WarmUpLeft(_SCANDRV_CB& cb)
{
    cb.dwReturn = static_cast<uint32_t>(GetLampStatus());
    return kDone;
}

// Works in 64 bits before clamping, so a large setting cannot overflow: 30 seconds gives 30000 ms,
// and a negative setting counts as 0.
int CQuenlor::GetLampStatus()
{
    int seconds = kDefaultWarmUpSeconds;
    int read = 0;
    if (ReadAddOn("WarmUpTime", &read, 1))
        seconds = read;
    const int fullMs = static_cast<int>(std::clamp<int64_t>(int64_t{seconds} * 1000, 0, INT_MAX));
    return legacy_service::WarmUpLeftMs(fullMs, platform::TickCount(), LampTick());
}

// A setting of 40 is cut to 15. Zero or less still loads the timer with 15 but passes false to
// _LAMPDOG, whose answer alone is returned.
bool CQuenlor::SetLampOffTime()
{
    int value = kDefaultLampOffTime;
    int read = 0;
    if (ReadAddOn("LampOffTime", &read, 1))
        value = read;
    if (value > 0) {
        _LAMPTIM(std::min(value, kMaxLampOffTime), false);
        return _LAMPDOG(true, true);
    }
    _LAMPTIM(kMaxLampOffTime, false);
    return _LAMPDOG(false, true);
}
