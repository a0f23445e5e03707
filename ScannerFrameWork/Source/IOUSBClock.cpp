// CIOUSB: the clocks on the USB side of the controller and its interrupt status.
#include <mutex>

#include "Clock.h"
#include "IOUSB.h"
#include "IOUSBWire.h"

using namespace usbwire;

namespace {

constexpr uint8_t kUsbSystemClock = 0x10;
constexpr uint8_t kUsbAhbClock = 0x13;

constexpr uint16_t kStatusInterrupt = 0x21;

struct ClockSetting {
    int mhz;
    uint8_t below600;  // register 0x10, releases 0x300 to 0x5FF
    uint8_t from600;   // registers 0x10 and 0x13 from 0x600; 0: not available
};

constexpr ClockSetting kClockSettings[] = {
    {12, 0x84, 0x00}, {24, 0x94, 0x0A}, {30, 0xA4, 0x0B}, {40, 0xD4, 0x0C}, {48, 0xB4, 0x0D}, {60, 0xC4, 0x0E},
};

// The register value for mhz; 0 when the chip does not take it.
uint8_t ClockValue(int mhz, bool from600)
{
    for (const ClockSetting& setting : kClockSettings)
        if (setting.mhz == mhz)
            return from600 ? setting.from600 : setting.below600;
    return 0;
}

}  // namespace

bool CIOUSB::SysClock(int mhz)
{
    // The timing computations divide by the recorded clock.
    if (mhz <= 0)
        return false;
    std::lock_guard lock(m_usbLock);
    m_nSysClock = mhz;
    if (m_Bcd < 0x300)
        return true;
    const uint8_t value = ClockValue(mhz, m_Bcd >= 0x600);
    return value != 0 && WriteUsbReg(kUsbSystemClock, value);
}

bool CIOUSB::AhbClock(int mhz, bool)
{
    if (m_Bcd < 0x600)
        return true;
    const uint8_t value = ClockValue(mhz, true);
    return value != 0 && WriteUsbReg(kUsbAhbClock, value);
}

bool CIOUSB::Interrupt(uint8_t& v, int ms)
{
    v = 0;
    {
        // The button task and the host both poll: the status byte is shared, and the release
        // number is read once for the request that follows from it.
        std::lock_guard lock(m_usbLock);
        const uint16_t bcd = m_Bcd;
        if (bcd <= 0x3FF && bcd != 0x306 && bcd != 0x302)
            return false;
        uint8_t status = 0;
        // A failed read is no event: the byte of an earlier read is not reported again.
        m_byInterrupt = ControlRead(kCmdStatus, 1, &status, kStatusInterrupt) ? status : 0;
        v = m_byInterrupt;
    }
    // The pause leaves the device to the other threads.
    if (v == 0 && ms > 0)
        platform::SleepMs(static_cast<uint32_t>(ms));
    return v != 0;
}
