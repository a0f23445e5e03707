// CIOUSB: discovery, opening, identity, the control-transfer primitives and the bulk pipes.
#include "usb/IOUSB.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "settings/ModelInfo.h"
#include "usb/IOUSBWire.h"

namespace {

using platform::UsbStatus;

constexpr uint8_t kRequestTypeOut = 0x40;  // vendor, host to device, device recipient
constexpr uint8_t kRequestTypeIn = 0xC0;   // vendor, device to host, device recipient
constexpr uint8_t kVendorRequest = 0xA0;

// The serial-number string as an integer: leading blanks, an optional sign and the digits that
// follow (saturating); 0 when the text does not start with a number.
int SerialToInt(const std::string& text)
{
    // Parses by hand, so text after the digits is ignored and a missing number is not an error: "
    // -12A" gives -12, "A12" gives 0.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after every digit, so value never grows past about ten times INT_MAX and the
        // long long cannot overflow. "-2147483648" also leaves here, with INT_MIN, its exact
        // value.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

CIOUSB::CIOUSB() = default;

CIOUSB::~CIOUSB()
{
    // Lets the platform objects go; nothing is sent to the device.
    std::lock_guard lock(m_usbLock);
    ReleaseDevice();
    m_service.reset();
    m_iterator.clear();
}

// ---------------------------------------------------------------------------------------------
// Discovery

bool CIOUSB::FindFirst(uint16_t& vid, uint16_t& pid, int& serial) { return FindDevice(vid, pid, serial, true); }

// Continues the list the last successful FindFirst stored. Without one the list is empty, so this
// releases the device held and answers false.
bool CIOUSB::FindNext(uint16_t& vid, uint16_t& pid, int& serial) { return FindDevice(vid, pid, serial, false); }

// Shared body of FindFirst and FindNext. The lock is held from the listing to the outputs, so
// another thread cannot swap the device in between; OpenUsb takes it again, which the recursive
// lock allows.
bool CIOUSB::FindDevice(uint16_t& vid, uint16_t& pid, int& serial, bool first)
{
    std::lock_guard lock(m_usbLock);
    if (first) {
        // The platform chooses: a test's bus, the one the environment selects, or the host's.
        platform::UsbBus& bus = platform::usbBusInUse();
        UsbStatus status = UsbStatus::Ok;
        std::vector<std::shared_ptr<platform::UsbDevice>> found =
            bus.devices(ThisModel().vendorId, ThisModel().productId, status);
        // A failed listing returns before any member changes: the earlier search and the open
        // device stay as they were.
        if (status != UsbStatus::Ok)
            return false;
        m_bus = &bus;
        m_iterator = std::move(found);
        m_nextDevice = 0;
    }
    if (m_nextDevice >= m_iterator.size()) {
        // None left: nothing stays held.
        ReleaseDevice();
        m_service.reset();
        return false;
    }
    // The position moves on before the open is tried, so a device that cannot be opened is passed
    // over by the next FindNext. False therefore means either the end of the list or a failed
    // open.
    m_service = m_iterator[m_nextDevice++];
    const platform::UsbDeviceInfo& info = m_service->info();
    m_productName = info.product;
    m_nSerial = 0;
    if (info.serialIndex != 0 && !info.serial.empty())
        m_nSerial = SerialToInt(info.serial);
    if (!OpenUsb(0, 0))
        return false;
    // OpenUsb has by now replaced the listed ids with those the open handle reports, so the caller
    // gets the latter.
    vid = m_wVendor;
    pid = m_wProduct;
    serial = m_nSerial;
    return true;
}

// Replaces only m_service and its product name. The search list and its position stay, so a later
// FindNext goes on from the old listing.
bool CIOUSB::Rediscover()
{
    if (!m_service || m_bus == nullptr)
        return false;
    // A copy, because the old values must still be there to compare with after the bus has been
    // listed again.
    const platform::UsbDeviceInfo old = m_service->info();
    UsbStatus status = UsbStatus::Ok;
    const std::vector<std::shared_ptr<platform::UsbDevice>> found = m_bus->devices(old.vendorId, old.productId, status);
    std::shared_ptr<platform::UsbDevice> match;
    // The first device at the old location wins. The serial number is tried only when no location
    // matches, and an empty location or serial matches nothing, so two devices without serials are
    // not confused.
    for (const auto& device : found)
        if (!match && !old.location.empty() && device->info().location == old.location)
            match = device;
    for (const auto& device : found)
        if (!match && !old.serial.empty() && device->info().serial == old.serial)
            match = device;
    if (!match)
        return false;
    m_service = match;
    m_productName = match->info().product;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void CIOUSB::ReleaseDevice()
{
    // The interface is given back while the handle still exists; m_intf is true only after a
    // successful claim, so an unclaimed interface is never released.
    if (m_dev && m_intf)
        m_dev->releaseInterface();
    m_intf = false;
    m_dev.reset();
    m_endpoints.clear();
    // Zero pipe addresses make BulkRead and BulkWrite refuse until findPipes succeeds again. The
    // carried-over bytes go too, since they came from the handle just dropped.
    m_byInPipe = 0;
    m_byOutPipe = 0;
    m_nInPacket = 0;
    m_wLeftover = 0;
}

bool CIOUSB::OpenUsb(uint16_t, uint16_t)
{
    std::lock_guard lock(m_usbLock);
    // The old device goes first, so every false return leaves this object closed. m_service is
    // kept, which lets a later OpenUsb try the same device again.
    ReleaseDevice();
    if (!m_service)
        return false;
    // Sets ids and generation from the bus listing, even if the open then fails. It is run again
    // after Rediscover because m_service is then another object.
    auto takeIds = [this] {
        const platform::UsbDeviceInfo& info = m_service->info();
        m_wVendor = info.vendorId;
        m_wProduct = info.productId;
        Bcd(info.release);
    };
    takeIds();
    UsbStatus status = UsbStatus::Ok;
    std::unique_ptr<platform::UsbHandle> dev = m_service->open(status);
    // Only a vanished device is looked up again, and only once; other open errors end the attempt.
    if (!dev && status == UsbStatus::NoDevice && Rediscover()) {
        takeIds();
        dev = m_service->open(status);
    }
    if (!dev)
        return false;

    m_dev = std::move(dev);
    uint16_t vendor = 0, product = 0, release = 0;
    // The order matters: the configuration is selected before the interface is claimed, the claim
    // fills m_endpoints, and findPipes reads them. The first failure skips the rest, and
    // ReleaseDevice then undoes a claim already made.
    if (configureDevice(*m_dev) != 0 || getInterfaceNumber(0, *m_dev) != 0 || findPipes() != 0 ||
        m_dev->identity(vendor, product, release) != UsbStatus::Ok) {
        ReleaseDevice();
        return false;
    }
    m_wVendor = vendor;
    m_wProduct = product;
    Bcd(release);
    std::printf("m_Bcd = 0x%x\n", static_cast<unsigned>(m_Bcd.load()));
    return true;
}

int CIOUSB::configureDevice(platform::UsbHandle& dev)
{
    return dev.selectFirstConfiguration() == UsbStatus::Ok ? 0 : -1;
}

// Cleared before the claim, so after a failure m_intf is false and ReleaseDevice has no interface
// to give back. The index argument is not used.
int CIOUSB::getInterfaceNumber(int, platform::UsbHandle& dev)
{
    m_intf = false;
    m_endpoints.clear();
    if (dev.claimFirstInterface(m_endpoints) != UsbStatus::Ok)
        return -1;
    m_intf = true;
    return 0;
}

int CIOUSB::findPipes()
{
    m_byOutPipe = 0;
    m_byInPipe = 0;
    m_nInPacket = 0;
    if (!m_intf)
        return -1;
    uint16_t outPacket = 0;
    // The bulk pipes of the interface; a later one of the same direction replaces an earlier
    // one. Interrupt and isochronous endpoints are not data pipes.
    for (const platform::UsbEndpoint& endpoint : m_endpoints) {
        if (endpoint.type != platform::UsbTransferType::Bulk)
            continue;
        if (endpoint.isIn()) {
            m_byInPipe = endpoint.address;
            m_nInPacket = endpoint.maxPacketSize;
        } else {
            m_byOutPipe = endpoint.address;
            outPacket = endpoint.maxPacketSize;
        }
    }
    int result = 0;
    // Endpoint 0 is the control endpoint in USB, so address 0 can stand for "no pipe". The input
    // packet limit matters because BulkRead reads a whole packet into m_byLeftover.
    if (m_byInPipe == 0 || m_byOutPipe == 0)
        result = -2;
    else if (m_nInPacket == 0 || m_nInPacket > kLeftoverSize || outPacket == 0)
        result = -3;
    // All or nothing: one unusable pipe clears both, so no transfer can run on half a pair.
    if (result != 0) {
        m_byOutPipe = 0;
        m_byInPipe = 0;
        m_nInPacket = 0;
    }
    return result;
}

bool CIOUSB::CloseUsb()
{
    std::lock_guard lock(m_usbLock);
    if (m_dev && m_intf) {
        // Must come before the reset, while the handle can still carry the status request. It also
        // leaves m_bHispeed set.
        IsHispeed();
        m_dev->reset();
    }
    ReleaseDevice();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Identity

std::string CIOUSB::DeviceName() const
{
    std::lock_guard lock(m_usbLock);
    return m_productName;
}

// The release number and its generation are two separate atomics, stored one after the other. Only
// a reader holding UsbLock() is sure to see a matching pair.
void CIOUSB::Bcd(uint16_t value)
{
    std::lock_guard lock(m_usbLock);
    m_Bcd = value;
    m_generation = &UsbGenerationOf(value);
}

bool CIOUSB::GetSerialNumberString()
{
    std::lock_guard lock(m_usbLock);
    // Only the device this object has open: a device that was found but failed to open (or has
    // been closed since) is not the scanner in use.
    if (!m_service || !m_dev)
        return false;
    const platform::UsbDeviceInfo& info = m_service->info();
    std::memset(m_szSerial, 0, sizeof m_szSerial);
    // Copies at most 7 bytes into the zeroed 8-byte array, so a terminator always remains:
    // "12345678" becomes "1234567".
    if (info.serialIndex != 0)
        std::memcpy(m_szSerial, info.serial.data(), std::min(info.serial.size(), sizeof m_szSerial - 1));
    return true;
}

bool CIOUSB::IsHispeed()
{
    std::lock_guard lock(m_usbLock);
    if (Generation().speedStatus) {
        uint8_t status = 0;
        ControlRead(usbwire::kCmdStatus, 1, &status, 0);  // the answer does not matter
    }
    // Set whatever the request returned. From here BulkWrite uses 512-byte packets instead of 64.
    m_bHispeed = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Control transfers

UsbStatus CIOUSB::Transfer(uint16_t value, uint32_t length, uint8_t* in, const uint8_t* out, uint32_t index,
                           uint32_t& moved)
{
    moved = 0;
    std::lock_guard lock(m_usbLock);
    if (!m_dev)
        return UsbStatus::NoDevice;
    // The setup packet's length field has 16 bits; without this check 0x10000 would be sent as 0.
    if (length > 0xFFFF)
        return UsbStatus::InvalidParam;
    // A non-null in pointer makes the request a read, otherwise it is a write. Only the low 16
    // bits of index are sent.
    platform::UsbSetup setup{in ? kRequestTypeIn : kRequestTypeOut, kVendorRequest, value,
                             static_cast<uint16_t>(index), static_cast<uint16_t>(length)};
    if (in)
        return m_dev->controlIn(setup, in, moved, kControlTimeoutMs);
    return m_dev->controlOut(setup, out, moved, kControlTimeoutMs);
}

bool CIOUSB::ControlRead(uint16_t value, uint32_t length, uint8_t* data, uint32_t index)
{
    if (data == nullptr)
        return false;
    uint32_t moved = 0;
    // A short transfer that reports Ok still counts as a failure; data may then be partly
    // overwritten.
    return Transfer(value, length, data, nullptr, index, moved) == UsbStatus::Ok && moved == length;
}

bool CIOUSB::ControlWrite(uint16_t value, uint32_t length, const uint8_t* data, uint32_t index)
{
    // Stands in for the buffer of a write without data, so that controlOut gets a valid pointer.
    static const uint8_t kNoData = 0;
    if (data == nullptr && length != 0)
        return false;
    uint32_t moved = 0;
    return Transfer(value, length, nullptr, data ? data : &kNoData, index, moved) == UsbStatus::Ok && moved == length;
}

// ---------------------------------------------------------------------------------------------
// Bulk pipes

bool CIOUSB::BulkRead(uint8_t* buf, uint32_t& len)
{
    std::lock_guard lock(m_usbLock);
    if (buf == nullptr && len != 0)
        return false;
    // Example with 512-byte packets, 100 bytes carried over and len 1300: 100 are copied, 1200
    // remain, 1024 are read straight into buf, and one more packet gives the last 176 and leaves
    // 336 for the next call.
    uint32_t rest = len;
    uint8_t* dst = buf;
    if (m_wLeftover != 0) {
        // The carry-over covers the request, so the device is not asked. What remains moves to the
        // front, with memmove because the ranges can overlap.
        if (m_wLeftover >= rest) {
            std::memcpy(dst, m_byLeftover.data(), rest);
            std::memmove(m_byLeftover.data(), m_byLeftover.data() + rest, m_wLeftover - rest);
            m_wLeftover = static_cast<uint16_t>(m_wLeftover - rest);
            return true;
        }
        std::memcpy(dst, m_byLeftover.data(), m_wLeftover);
        dst += m_wLeftover;
        rest -= m_wLeftover;
        // Emptied before the device is read, so a failure below leaves nothing carried over.
        m_wLeftover = 0;
    }
    if (rest == 0)
        return true;
    if (!m_dev || m_byInPipe == 0 || m_nInPacket == 0 || m_nInPacket > kLeftoverSize)
        return false;
    const uint32_t packet = m_nInPacket;
    // Only whole packets go straight into buf: a full packet arriving for a shorter request would
    // not fit the space left.
    const uint32_t whole = rest / packet * packet;
    const uint32_t tail = rest % packet;
    uint32_t received = 0;
    // A read that brings fewer bytes than asked fails: the caller never gets zeros (or bytes
    // left from an earlier read) in place of data.
    if (whole != 0) {
        if (m_dev->bulkRead(m_byInPipe, dst, whole, received, kBulkReadTimeoutMs) != UsbStatus::Ok ||
            received != whole)
            return false;
    }
    if (tail != 0) {
        // One whole packet; what follows the tail is kept for the next read.
        if (m_dev->bulkRead(m_byInPipe, m_byLeftover.data(), packet, received, kBulkReadTimeoutMs) != UsbStatus::Ok ||
            received < tail)
            return false;
        // Keeps extra below one packet, so it fits both the buffer and the 16-bit counter.
        received = std::min(received, packet);
        std::memcpy(dst + whole, m_byLeftover.data(), tail);
        const uint32_t extra = received - tail;
        std::memmove(m_byLeftover.data(), m_byLeftover.data() + tail, extra);
        m_wLeftover = static_cast<uint16_t>(extra);
    }
    return true;
}

bool CIOUSB::BulkWrite(const uint8_t* buf, uint32_t& len)
{
    std::lock_guard lock(m_usbLock);
    if (!m_dev || m_byOutPipe == 0 || (buf == nullptr && len != 0))
        return false;
    // At high speed len 1000 goes as 512 bytes plus 488 padded to 512; at 64-byte packets it goes
    // as 960 plus 40 padded to 64. len itself is not changed.
    const uint32_t packet = m_bHispeed ? 512 : 64;
    const uint32_t whole = len / packet * packet;
    const uint32_t rest = len - whole;
    uint32_t sent = 0;
    if (whole != 0) {
        if (m_dev->bulkWrite(m_byOutPipe, buf, whole, sent, BulkWriteTimeoutMs(whole)) != UsbStatus::Ok ||
            sent != whole) {
            // Clears the pipe for the next write, but its result does not alter the answer. Bytes
            // the device already took are not recalled.
            CancelBulkWrite();
            return false;
        }
    }
    if (rest != 0) {
        // Sized for the larger packet and zeroed, so the padding holds no stray stack bytes.
        uint8_t last[512] = {};
        std::memcpy(last, buf + whole, rest);
        // The padded packet counts in full: sent must equal packet, not rest.
        if (m_dev->bulkWrite(m_byOutPipe, last, packet, sent, BulkWriteTimeoutMs(packet)) != UsbStatus::Ok ||
            sent != packet) {
            CancelBulkWrite();
            return false;
        }
    }
    return true;
}

bool CIOUSB::CancelBulkWrite()
{
    // BulkWrite calls this with the lock already held, which works because the lock is recursive.
    std::lock_guard lock(m_usbLock);
    if (!m_dev || m_byOutPipe == 0)
        return false;
    return m_dev->clearHalt(m_byOutPipe) == UsbStatus::Ok;
}
