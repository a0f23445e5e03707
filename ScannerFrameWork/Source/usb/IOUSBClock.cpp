// CIOUSB: the clocks on the USB side of the controller and its interrupt status.
#include <mutex>

#include "Clock.h"
#include "usb/IOUSB.h"
#include "usb/IOUSBWire.h"

using namespace usbwire;

namespace {

constexpr uint8_t kUsbSystemClock = 0x10;
constexpr uint8_t kUsbAhbClock = 0x13;

constexpr uint16_t kStatusInterrupt = 0x21;

struct ClockSetting {
    int mhz;
    uint8_t set300;  // register 0x10 (ClockCodes::Set300)
    uint8_t set600;  // registers 0x10 and 0x13 (ClockCodes::Set600); 0: not available
};

constexpr ClockSetting kClockSettings[] = {
    {12, 0x84, 0x00}, {24, 0x94, 0x0A}, {30, 0xA4, 0x0B}, {40, 0xD4, 0x0C}, {48, 0xB4, 0x0D}, {60, 0xC4, 0x0E},
};

// The register value for mhz; 0 when the chip does not take it (or has no clock codes).
uint8_t ClockValue(int mhz, usbgen::ClockCodes codes)
{
    for (const ClockSetting& setting : kClockSettings) {
        if (setting.mhz != mhz)
            continue;
        switch (codes) {
        case usbgen::ClockCodes::None:
            return 0;
        case usbgen::ClockCodes::Set300:
            return setting.set300;
        case usbgen::ClockCodes::Set600:
            return setting.set600;
        }
    }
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
    const usbgen::ClockCodes codes = Generation().clockCodes;
    if (codes == usbgen::ClockCodes::None)
        return true;
    const uint8_t value = ClockValue(mhz, codes);
    return value != 0 && WriteUsbReg(kUsbSystemClock, value);
}

bool CIOUSB::AhbClock(int mhz, bool)
{
    const UsbGeneration& gen = Generation();
    if (!gen.ahbClock)
        return true;
    const uint8_t value = ClockValue(mhz, gen.clockCodes);
    return value != 0 && WriteUsbReg(kUsbAhbClock, value);
}

bool CIOUSB::Interrupt(uint8_t& v, int ms)
{
    v = 0;
    {
        // The button task and the host both poll: the status byte is shared, and a new release
        // number waits until the request is done.
        std::lock_guard lock(m_usbLock);
        if (!Generation().interruptStatus)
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
