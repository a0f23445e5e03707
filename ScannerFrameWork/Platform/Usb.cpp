/*
 * Checks transfer requests before a backend sees them, and chooses which bus the driver searches.
 * Each public transfer clears its count, rejects a wrong direction or a missing buffer with
 * InvalidParam, and passes the rest to the backend's matching do method with a time-out of at
 * least 1 ms. The installed bus and the provider are two process-wide atomic pointers, not owned
 * here, which usbBusInUse reads anew at each call.
 */
#include "Usb.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Log.h"

namespace platform {

namespace {

std::atomic<UsbBus*> g_installedBus{nullptr};
std::atomic<const UsbBusProvider*> g_provider{nullptr};

// libusb takes a time-out of 0 as no limit, so 0 becomes 1 ms; other values pass unchanged.
uint32_t FiniteTimeout(uint32_t timeoutMs) { return timeoutMs == 0 ? 1 : timeoutMs; }

bool IsInRequest(const UsbSetup& setup) { return (setup.requestType & 0x80) != 0; }

}  // namespace

const char* UsbStatusName(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Ok: return "ok";
    case UsbStatus::Io: return "i/o error";
    case UsbStatus::InvalidParam: return "invalid parameter";
    case UsbStatus::Access: return "access denied";
    case UsbStatus::NoDevice: return "no device";
    case UsbStatus::NotFound: return "not found";
    case UsbStatus::Busy: return "busy";
    case UsbStatus::Timeout: return "time-out";
    case UsbStatus::Overflow: return "overflow";
    case UsbStatus::Stall: return "stall";
    case UsbStatus::NoMemory: return "no memory";
    case UsbStatus::Other: return "other error";
    }
    return "unknown";
}

UsbStatus UsbHandle::controlIn(const UsbSetup& setup, uint8_t* data, uint32_t& transferred, uint32_t timeoutMs)
{
    transferred = 0;
    if (!IsInRequest(setup) || (setup.length != 0 && data == nullptr))
        return UsbStatus::InvalidParam;
    return doControlIn(setup, data, transferred, FiniteTimeout(timeoutMs));
}

UsbStatus UsbHandle::controlOut(const UsbSetup& setup, const uint8_t* data, uint32_t& transferred,
                                uint32_t timeoutMs)
{
    transferred = 0;
    if (IsInRequest(setup) || (setup.length != 0 && data == nullptr))
        return UsbStatus::InvalidParam;
    return doControlOut(setup, data, transferred, FiniteTimeout(timeoutMs));
}

UsbStatus UsbHandle::bulkRead(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received,
                              uint32_t timeoutMs)
{
    received = 0;
    if ((endpoint & 0x80) == 0)
        return UsbStatus::InvalidParam;
    // Answered before the buffer check, so a read of 0 bytes may come with null data, though the
    // endpoint must still be an IN one.
    if (length == 0)
        return UsbStatus::Ok;
    if (data == nullptr)
        return UsbStatus::InvalidParam;
    return doBulkRead(endpoint, data, length, received, FiniteTimeout(timeoutMs));
}

UsbStatus UsbHandle::bulkWrite(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& sent,
                               uint32_t timeoutMs)
{
    sent = 0;
    if ((endpoint & 0x80) != 0 || (length != 0 && data == nullptr))
        return UsbStatus::InvalidParam;
    return doBulkWrite(endpoint, data, length, sent, FiniteTimeout(timeoutMs));
}

// The release store pairs with the acquire load in installedUsbBus: a thread that sees the pointer
// also sees the bus as it was set up before.
void installUsbBus(UsbBus* bus) { g_installedBus.store(bus, std::memory_order_release); }

UsbBus* installedUsbBus() { return g_installedBus.load(std::memory_order_acquire); }

void registerUsbBusProvider(const UsbBusProvider* provider) { g_provider.store(provider, std::memory_order_release); }

const UsbBusProvider* usbBusProvider() { return g_provider.load(std::memory_order_acquire); }

UsbBus& usbBusInUse()
{
    if (UsbBus* bus = installedUsbBus())
        return *bus;
    if (const UsbBusProvider* provider = usbBusProvider()) {
        const char* value = std::getenv(provider->variable);
        // Only the exact text "1" selects the provider; an unset variable, "0" or "true" falls
        // through to the host's devices.
        if (value != nullptr && std::strcmp(value, "1") == 0) {
            Log(kLogInfo, "usb: searching the %s (%s=1)", provider->name, provider->variable);
            return provider->bus();
        }
    }
    return libusbBus();
}

}  // namespace platform
