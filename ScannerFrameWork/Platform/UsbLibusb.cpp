// The USB interface over libusb-1.0 (synchronous calls only).
#include "Usb.h"

#include <libusb.h>

#include <climits>
#include <memory>

namespace platform {

namespace {

// Zero and positive results count as success, because some libusb calls answer a byte or item
// count. A stalled endpoint is reported by libusb as a pipe error; codes without a case here
// become Other.
UsbStatus FromLibusb(int code)
{
    if (code >= 0)
        return UsbStatus::Ok;
    switch (code) {
    case LIBUSB_ERROR_IO: return UsbStatus::Io;
    case LIBUSB_ERROR_INVALID_PARAM: return UsbStatus::InvalidParam;
    case LIBUSB_ERROR_ACCESS: return UsbStatus::Access;
    case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::NoDevice;
    case LIBUSB_ERROR_NOT_FOUND: return UsbStatus::NotFound;
    case LIBUSB_ERROR_BUSY: return UsbStatus::Busy;
    case LIBUSB_ERROR_TIMEOUT: return UsbStatus::Timeout;
    case LIBUSB_ERROR_OVERFLOW: return UsbStatus::Overflow;
    case LIBUSB_ERROR_PIPE: return UsbStatus::Stall;
    case LIBUSB_ERROR_NO_MEM: return UsbStatus::NoMemory;
    default: return UsbStatus::Other;
    }
}

// The library context, made on first use. Every device and handle made from it holds a share, so
// the context ends (libusb_exit) only after the last of them, also when objects that outlive this
// file's statics let their devices go during the process's exit. Null when libusb cannot start
// (no USB file system, for example).
using ContextPtr = std::shared_ptr<libusb_context>;

ContextPtr SharedContext()
{
    // The initializer runs once even when several threads arrive together. A failed start is kept
    // too: later calls get the same null pointer and do not try again.
    static const ContextPtr context = [] {
        libusb_context* made = nullptr;
        if (libusb_init(&made) != 0 || made == nullptr)
            return ContextPtr();
        return ContextPtr(made, libusb_exit);
    }();
    return context;
}

// Answers an empty string both for index 0, which means the device has no such string, and for a
// failed read. The buffer is ample: a string descriptor has at most 255 bytes, 2 of them header,
// which leaves 126 two-byte characters.
std::string ReadString(libusb_device_handle* handle, uint8_t index)
{
    if (index == 0)
        return {};
    unsigned char text[256];
    const int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    if (length <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// Builds bus number, then the port path from the root: bus 1 with ports 2 and 4 gives "1-2.4".
// With no ports, or an error (a negative count), the loop does not run and only the bus number is
// left. Device addresses are left out because they change when a device re-enumerates.
std::string Location(libusb_device* device)
{
    std::string location = std::to_string(libusb_get_bus_number(device));
    uint8_t ports[8];
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    for (int i = 0; i < count; ++i)
        location += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return location;
}

class LibusbHandle final : public UsbHandle {
public:
    LibusbHandle(ContextPtr context, libusb_device_handle* handle) : m_context(std::move(context)), m_handle(handle) {}
    ~LibusbHandle() override
    {
        // The interface must be released while the handle is still open. m_context goes after this
        // body, so the context outlasts the close.
        releaseInterface();
        libusb_close(m_handle);
    }

    // The three outputs are written only on success; after an error they keep what the caller had
    // in them.
    UsbStatus identity(uint16_t& vendorId, uint16_t& productId, uint16_t& release) override
    {
        libusb_device_descriptor descriptor;
        const int result = libusb_get_device_descriptor(libusb_get_device(m_handle), &descriptor);
        if (result != 0)
            return FromLibusb(result);
        vendorId = descriptor.idVendor;
        productId = descriptor.idProduct;
        release = descriptor.bcdDevice;
        return UsbStatus::Ok;
    }

    UsbStatus selectFirstConfiguration() override
    {
        libusb_device* device = libusb_get_device(m_handle);
        libusb_device_descriptor descriptor;
        int result = libusb_get_device_descriptor(device, &descriptor);
        if (result != 0)
            return FromLibusb(result);
        if (descriptor.bNumConfigurations == 0)
            return UsbStatus::NotFound;
        libusb_config_descriptor* config = nullptr;
        result = libusb_get_config_descriptor(device, 0, &config);
        if (result != 0)
            return FromLibusb(result);
        // libusb looks configurations up by index but activates them by bConfigurationValue, so
        // index 0 may well carry the value 1. The value is copied before the descriptor is freed.
        const int wanted = config->bConfigurationValue;
        libusb_free_config_descriptor(config);
        int current = 0;
        result = libusb_get_configuration(m_handle, &current);
        if (result != 0)
            return FromLibusb(result);
        // Setting the configuration that is already active would make the system do a light reset
        // of the device, so it is left alone. A current value of 0 means that the device is
        // unconfigured.
        if (current == wanted)
            return UsbStatus::Ok;
        return FromLibusb(libusb_set_configuration(m_handle, wanted));
    }

    UsbStatus claimFirstInterface(std::vector<UsbEndpoint>& endpoints) override
    {
        // Cleared first, so that a failure leaves the caller with no endpoints. A claim from an
        // earlier call is given up before the new one.
        endpoints.clear();
        releaseInterface();
        libusb_config_descriptor* config = nullptr;
        int result = libusb_get_active_config_descriptor(libusb_get_device(m_handle), &config);
        if (result != 0)
            return FromLibusb(result);
        if (config->bNumInterfaces == 0 || config->interface[0].num_altsetting < 1) {
            libusb_free_config_descriptor(config);
            return UsbStatus::NotFound;
        }
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        // The interface's own number, which need not equal its position 0 in the array. It and the
        // endpoints are copied out because alt points into config, which is freed before the
        // claim.
        const int number = alt.bInterfaceNumber;
        std::vector<UsbEndpoint> list;
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& e = alt.endpoint[i];
            // The low two bits of bmAttributes are the transfer type, numbered as in
            // UsbTransferType. The low 11 bits of wMaxPacketSize are the size, and the bits above
            // them count extra transactions: 0x0200 gives 512, and 0x1400 gives 1024.
            list.push_back(UsbEndpoint{e.bEndpointAddress, static_cast<UsbTransferType>(e.bmAttributes & 3),
                                       static_cast<uint16_t>(e.wMaxPacketSize & 0x7FF)});
        }
        libusb_free_config_descriptor(config);
        // Must come before the claim: libusb then detaches a kernel driver from the interface when
        // claiming it and attaches it again on release. Without this, a bound kernel driver makes
        // the claim fail as busy.
        libusb_set_auto_detach_kernel_driver(m_handle, 1);  // not supported everywhere; harmless
        result = libusb_claim_interface(m_handle, number);
        if (result != 0)
            return FromLibusb(result);
        // Recorded only after a successful claim, so releaseInterface gives back nothing that this
        // handle does not hold.
        m_interface = number;
        endpoints = std::move(list);
        return UsbStatus::Ok;
    }

    // May be called at any time and repeatedly: the -1 turns a second call into a no-op, which the
    // destructor and claimFirstInterface rely on.
    void releaseInterface() override
    {
        if (m_interface >= 0)
            libusb_release_interface(m_handle, m_interface);
        m_interface = -1;
    }

    UsbStatus clearHalt(uint8_t endpoint) override { return FromLibusb(libusb_clear_halt(m_handle, endpoint)); }

    // NotFound here means that the device re-enumerated or went away during the reset. This handle
    // is then of no more use, and the device has to be listed and opened again.
    UsbStatus reset() override { return FromLibusb(libusb_reset_device(m_handle)); }

protected:
    UsbStatus doControlIn(const UsbSetup& setup, uint8_t* data, uint32_t& transferred, uint32_t timeoutMs) override
    {
        return Control(setup, data, transferred, timeoutMs);
    }

    UsbStatus doControlOut(const UsbSetup& setup, const uint8_t* data, uint32_t& transferred,
                           uint32_t timeoutMs) override
    {
        // libusb only reads the buffer of a host-to-device transfer.
        return Control(setup, const_cast<uint8_t*>(data), transferred, timeoutMs);
    }

    UsbStatus doBulkRead(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received,
                         uint32_t timeoutMs) override
    {
        return Bulk(endpoint, data, length, received, timeoutMs);
    }

    UsbStatus doBulkWrite(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& sent,
                          uint32_t timeoutMs) override
    {
        // libusb only reads the buffer of an OUT transfer.
        return Bulk(endpoint, const_cast<uint8_t*>(data), length, sent, timeoutMs);
    }

private:
    UsbStatus Control(const UsbSetup& setup, uint8_t* data, uint32_t& transferred, uint32_t timeoutMs)
    {
        const int result = libusb_control_transfer(m_handle, setup.requestType, setup.request, setup.value,
                                                   setup.index, data, setup.length, timeoutMs);
        // A negative result is an error code, otherwise it is the number of data-stage bytes. On
        // failure transferred keeps the 0 that the public call put there.
        if (result < 0)
            return FromLibusb(result);
        transferred = static_cast<uint32_t>(result);
        return UsbStatus::Ok;
    }

    UsbStatus Bulk(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& moved, uint32_t timeoutMs)
    {
        // libusb takes the length as an int; 0x80000000 would turn negative in the cast below.
        if (length > static_cast<uint32_t>(INT_MAX))
            return UsbStatus::InvalidParam;
        int actual = 0;
        const int result = libusb_bulk_transfer(m_handle, endpoint, data, static_cast<int>(length), &actual, timeoutMs);
        // Set on failure too, as a transfer can time out after part of the data has moved: if
        // 16384 of 65536 bytes came in, the caller gets Timeout with moved at 16384.
        moved = actual > 0 ? static_cast<uint32_t>(actual) : 0;
        return FromLibusb(result);
    }

    ContextPtr m_context;  // kept until the handle is closed
    libusb_device_handle* m_handle;
    int m_interface = -1;  // number of the claimed interface; -1 none
};

class LibusbDevice final : public UsbDevice {
public:
    // Takes its own reference to the device, so the entry stays valid after devices() frees the
    // list it came from.
    LibusbDevice(ContextPtr context, libusb_device* device, UsbDeviceInfo info)
        : m_context(std::move(context)), m_device(libusb_ref_device(device)), m_info(std::move(info))
    {
    }
    ~LibusbDevice() override { libusb_unref_device(m_device); }

    const UsbDeviceInfo& info() const override { return m_info; }

    std::unique_ptr<UsbHandle> open(UsbStatus& status) override
    {
        libusb_device_handle* handle = nullptr;
        const int result = libusb_open(m_device, &handle);
        status = FromLibusb(result);
        if (result != 0 || handle == nullptr) {
            // A null result must not come with Ok, so a success code without a handle is reported
            // as Other.
            if (status == UsbStatus::Ok)
                status = UsbStatus::Other;
            return nullptr;
        }
        // The handle gets its own share of the context and may therefore outlive this device
        // entry.
        return std::make_unique<LibusbHandle>(m_context, handle);
    }

private:
    ContextPtr m_context;  // kept until the device is let go
    libusb_device* m_device;
    UsbDeviceInfo m_info;
};

class LibusbBus final : public UsbBus {
public:
    // status reports only whether the bus could be listed. A device whose descriptor cannot be
    // read is skipped, and no match at all is Ok with an empty list.
    std::vector<std::shared_ptr<UsbDevice>> devices(uint16_t vendorId, uint16_t productId, UsbStatus& status) override
    {
        std::vector<std::shared_ptr<UsbDevice>> found;
        const ContextPtr context = SharedContext();
        if (!context) {
            status = UsbStatus::Other;
            return found;
        }
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context.get(), &list);
        if (count < 0) {
            status = FromLibusb(static_cast<int>(count));
            return found;
        }
        status = UsbStatus::Ok;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(list[i], &descriptor) != 0)
                continue;
            if (descriptor.idVendor != vendorId || descriptor.idProduct != productId)
                continue;
            UsbDeviceInfo info;
            info.vendorId = descriptor.idVendor;
            info.productId = descriptor.idProduct;
            info.release = descriptor.bcdDevice;
            info.serialIndex = descriptor.iSerialNumber;
            info.location = Location(list[i]);
            // The strings need the device opened for a moment; without permission they stay empty.
            libusb_device_handle* handle = nullptr;
            if (libusb_open(list[i], &handle) == 0 && handle != nullptr) {
                info.serial = ReadString(handle, descriptor.iSerialNumber);
                info.product = ReadString(handle, descriptor.iProduct);
                libusb_close(handle);
            }
            found.push_back(std::make_shared<LibusbDevice>(context, list[i], std::move(info)));
        }
        // The 1 drops the list's reference to each device; the matching ones live on through the
        // reference that LibusbDevice took.
        libusb_free_device_list(list, 1);
        return found;
    }
};

}  // namespace

// The bus object holds no state; the libusb context is started by the first devices() call, not
// here.
UsbBus& libusbBus()
{
    static LibusbBus bus;
    return bus;
}

}  // namespace platform
