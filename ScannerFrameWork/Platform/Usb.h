// The USB devices the driver talks to, behind one small interface with two backends: libusb-1.0
// for real devices (UsbLibusb.cpp) and a bus registered by the program that links the driver (the
// model libraries register the simulated scanner; see UsbBusProvider).
//
// A bus lists the devices with given ids; a device found there is opened into a handle, which
// selects the first configuration, claims the first interface and carries the transfers. Every
// transfer has a finite time-out (a time-out of 0 is taken as 1 ms, never as "no limit"), and a
// bulk read of zero bytes is answered at once without reaching the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class UsbStatus {
    Ok,
    Io,            // transfer error on the wire
    InvalidParam,  // bad argument, or an endpoint the open interface does not have
    Access,        // no permission to open the device
    NoDevice,      // the device is gone (unplugged, or re-enumerated after a power loss)
    NotFound,      // no such configuration, interface or endpoint
    Busy,          // another program holds the interface
    Timeout,
    Overflow,      // the device sent more than was asked for
    Stall,         // the device refused the request
    NoMemory,
    Other,
};

const char* UsbStatusName(UsbStatus status);

enum class UsbTransferType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct UsbEndpoint {
    uint8_t address;  // bit 7 set: device to host
    UsbTransferType type;
    uint16_t maxPacketSize;

    bool isIn() const { return (address & 0x80) != 0; }
};

// What the system knows of a device without talking to it through a handle.
struct UsbDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;      // bcdDevice
    uint8_t serialIndex = 0;   // iSerialNumber; 0 when the device has no serial-number string
    std::string serial;        // the serial-number string (UTF-8); empty when none or unreadable
    std::string product;       // the product string (UTF-8); empty when none or unreadable
    std::string location;      // where the device is plugged in; stays the same across a re-enumeration
};

// Setup packet of a control transfer; bit 7 of requestType gives the direction.
struct UsbSetup {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

class UsbHandle {
public:
    virtual ~UsbHandle() = default;  // releases a claimed interface and closes the device

    // Vendor id, product id and release number as the opened device reports them now.
    virtual UsbStatus identity(uint16_t& vendorId, uint16_t& productId, uint16_t& release) = 0;
    // Makes the device's first configuration the active one; sets it only when another one (or
    // none) is active. NotFound when the device has no configuration.
    virtual UsbStatus selectFirstConfiguration() = 0;
    // Claims the first interface of the active configuration (alternate setting 0) and lists its
    // endpoints in descriptor order.
    virtual UsbStatus claimFirstInterface(std::vector<UsbEndpoint>& endpoints) = 0;
    virtual void releaseInterface() = 0;

    // Control transfers on the default pipe. The direction bit of setup.requestType must match
    // the call; data holds setup.length bytes. transferred is the data-stage length moved.
    UsbStatus controlIn(const UsbSetup& setup, uint8_t* data, uint32_t& transferred, uint32_t timeoutMs);
    UsbStatus controlOut(const UsbSetup& setup, const uint8_t* data, uint32_t& transferred, uint32_t timeoutMs);
    // Bulk transfers on an endpoint of the claimed interface. A read of 0 bytes answers Ok with
    // nothing received and sends nothing.
    UsbStatus bulkRead(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received, uint32_t timeoutMs);
    UsbStatus bulkWrite(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& sent, uint32_t timeoutMs);
    virtual UsbStatus clearHalt(uint8_t endpoint) = 0;
    // Port reset of the device.
    virtual UsbStatus reset() = 0;

protected:
    // The checked requests of the public calls above; timeoutMs is at least 1, lengths match the
    // buffers, and a bulk length is never 0.
    virtual UsbStatus doControlIn(const UsbSetup& setup, uint8_t* data, uint32_t& transferred, uint32_t timeoutMs) = 0;
    virtual UsbStatus doControlOut(const UsbSetup& setup, const uint8_t* data, uint32_t& transferred,
                                   uint32_t timeoutMs) = 0;
    virtual UsbStatus doBulkRead(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received,
                                 uint32_t timeoutMs) = 0;
    virtual UsbStatus doBulkWrite(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& sent,
                                  uint32_t timeoutMs) = 0;
};

// A device as a bus listed it.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual const UsbDeviceInfo& info() const = 0;
    // Opens the device; null with the reason in status on failure. NoDevice when the device this
    // entry stands for is gone (also after it re-enumerated: list the bus again to find it).
    virtual std::unique_ptr<UsbHandle> open(UsbStatus& status) = 0;
};

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // The devices present with these ids, in the order the system lists them. status is not Ok
    // when the bus cannot be listed at all (the list is then empty).
    virtual std::vector<std::shared_ptr<UsbDevice>> devices(uint16_t vendorId, uint16_t productId,
                                                            UsbStatus& status) = 0;
};

// The host's real USB devices through libusb-1.0.
UsbBus& libusbBus();

// A bus installed by tests is used instead of every other; nullptr removes it. The caller keeps
// the bus alive while it is installed.
void installUsbBus(UsbBus* bus);
UsbBus* installedUsbBus();

// A bus that the environment chooses instead of the host's devices: the model libraries register
// their simulated scanner this way, selected by QUENLOR_SIMULATOR=1.
struct UsbBusProvider {
    const char* name;      // what the bus is, for messages
    const char* variable;  // the environment variable that selects the bus when it is "1"
    UsbBus& (*bus)();      // the bus; made on first use and kept for the rest of the process
};

// Registers the provider (one at a time: a later one replaces it; nullptr removes it). The
// provider is static data that outlives every use of the bus.
void registerUsbBusProvider(const UsbBusProvider* provider);
const UsbBusProvider* usbBusProvider();

// The bus the driver searches: the bus a test installed, else the registered provider's when its
// variable is "1", else the host's devices.
UsbBus& usbBusInUse();

}  // namespace platform
