/*
 * Simulates a USB scanner at the level of the host's USB calls: control requests reach a simulated
 * chip, and bulk transfers move the data of one announced transaction. Listings and handles carry
 * a generation number, with which each handle step asks whether its connection still stands. Data
 * moves in two stages: a control write with a bulk header sets m_bulk, then bulk transfers use it
 * up until its length has moved or something resets it. Control and bulk requests end in Finish,
 * which records them, drops m_mutex and only then spends their simulated time.
 */
#include "SimDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sim {

using platform::Micros;
using platform::UsbStatus;

namespace {

constexpr uint8_t kVendorRequest = 0xA0;

// Takes the least significant byte first whatever the host's own byte order: 00 02 00 00 gives
// 0x200, 512. Each byte is widened to unsigned before its shift, as a promoted int could overflow
// into its sign bit at << 24.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The cast comes before the multiplication so that the product is worked out in Micros; in
// uint32_t any time-out above 4294967 ms would wrap.
Micros TimeoutUs(uint32_t timeoutMs) { return static_cast<Micros>(timeoutMs) * 1000; }

void Spend(Micros cost)
{
    if (cost)
        platform::clock().spend(cost);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The device as a bus lists it, and its handles.

class SimUsbHandle final : public platform::UsbHandle {
public:
    // The shared_ptr keeps the device alive as long as the handle. The generation is fixed here,
    // so a handle from before an unplug or a power loss keeps its outdated number, and going on
    // takes a new listing and a new handle.
    SimUsbHandle(std::shared_ptr<SimDevice> device, uint64_t generation)
        : m_device(std::move(device)), m_generation(generation)
    {
    }
    // Passes the claim along, so a handle destroyed while it holds the interface gives it back.
    // The transcript then shows a Close alone, with no ReleaseInterface before it.
    ~SimUsbHandle() override { m_device->Close(m_generation, m_claimed); }

    UsbStatus identity(uint16_t& vendorId, uint16_t& productId, uint16_t& release) override
    {
        return m_device->Identity(m_generation, vendorId, productId, release);
    }
    UsbStatus selectFirstConfiguration() override { return m_device->SelectFirstConfiguration(m_generation); }
    UsbStatus claimFirstInterface(std::vector<platform::UsbEndpoint>& endpoints) override
    {
        // Gives up this handle's own claim first: ClaimFirstInterface answers Busy while any claim
        // is counted, so claiming twice through one handle would otherwise fail on itself.
        releaseInterface();
        const UsbStatus status = m_device->ClaimFirstInterface(m_generation, endpoints);
        m_claimed = status == UsbStatus::Ok;
        return status;
    }
    void releaseInterface() override
    {
        // The device keeps only a count of claims, so a release from a handle that holds none
        // would take away another handle's claim.
        if (m_claimed)
            m_device->ReleaseInterface(m_generation);
        m_claimed = false;
    }
    UsbStatus clearHalt(uint8_t endpoint) override { return m_device->ClearHalt(m_generation, endpoint); }
    UsbStatus reset() override { return m_device->Reset(m_generation); }

protected:
    UsbStatus doControlIn(const platform::UsbSetup& setup, uint8_t* data, uint32_t& transferred,
                          uint32_t timeoutMs) override
    {
        return m_device->Control(m_generation, setup, data, nullptr, transferred, timeoutMs);
    }
    UsbStatus doControlOut(const platform::UsbSetup& setup, const uint8_t* data, uint32_t& transferred,
                           uint32_t timeoutMs) override
    {
        return m_device->Control(m_generation, setup, nullptr, data, transferred, timeoutMs);
    }
    UsbStatus doBulkRead(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received,
                         uint32_t timeoutMs) override
    {
        // The device cannot tell which handle holds the claim, so the handle's own flag goes along
        // with each bulk call.
        return m_device->BulkIn(m_generation, m_claimed, endpoint, data, length, received, timeoutMs);
    }
    UsbStatus doBulkWrite(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& sent,
                          uint32_t timeoutMs) override
    {
        return m_device->BulkOut(m_generation, m_claimed, endpoint, data, length, sent, timeoutMs);
    }

private:
    std::shared_ptr<SimDevice> m_device;
    uint64_t m_generation;
    bool m_claimed = false;
};

class SimUsbDevice final : public platform::UsbDevice {
public:
    // Fills the info once, so info() needs neither the lock nor a device that is still plugged in.
    SimUsbDevice(std::shared_ptr<SimDevice> device, uint64_t generation) : m_device(std::move(device)), m_generation(generation)
    {
        const SimConfig& c = m_device->config();
        m_info.vendorId = c.vendorId;
        m_info.productId = c.productId;
        m_info.release = c.release;
        // In USB, string index 0 means that there is no such string, so a device without a serial
        // number has to report 0.
        m_info.serialIndex = c.serial.empty() ? 0 : 3;
        m_info.serial = c.serial;
        m_info.product = c.product;
        m_info.location = c.location;
    }

    const platform::UsbDeviceInfo& info() const override { return m_info; }

    std::unique_ptr<platform::UsbHandle> open(UsbStatus& status) override
    {
        // A handle is made only after Open has counted it; the handle's destructor lowers the
        // count again through Close.
        status = m_device->Open(m_generation);
        if (status != UsbStatus::Ok)
            return nullptr;
        return std::make_unique<SimUsbHandle>(m_device, m_generation);
    }

private:
    std::shared_ptr<SimDevice> m_device;
    uint64_t m_generation;
    platform::UsbDeviceInfo m_info;
};

// ---------------------------------------------------------------------------------------------

std::shared_ptr<SimDevice> SimDevice::Create(SimConfig config)
{
    // listing() calls shared_from_this(), which needs a device that a shared_ptr already owns.
    return std::shared_ptr<SimDevice>(new SimDevice(std::move(config)));
}

// The chip gets m_config and not the parameter, which has been moved from by then. This relies on
// m_config being declared before m_chip, since members are built in the order of their
// declaration.
SimDevice::SimDevice(SimConfig config) : m_config(std::move(config)), m_chip(m_config)
{
    m_chip.powerOn();
    // Both hooks hand the chip's command or start value to take() as its value. The false and the
    // 0 are fillers: take() compares direction and index for control faults only.
    m_chip.flash().setFaultHook(
        [this](uint8_t command) { return m_faults.take(SimFaultTarget::Flash, false, command, 0); });
    m_chip.spi().setFaultHook([this](uint16_t start) { return m_faults.take(SimFaultTarget::Spi, false, start, 0); });
}

uint8_t SimDevice::registerValue(uint8_t r)
{
    return withChip([r](SimChip& chip) { return chip.readRegister(r); });
}

uint8_t SimDevice::usbRegisterValue(uint8_t r)
{
    return withChip([r](SimChip& chip) { return chip.usbRegister(r); });
}

uint16_t SimDevice::frontEndValue(uint8_t address)
{
    return withChip([address](SimChip& chip) { return chip.frontEnd().read(address); });
}

// Replacing the hook does not disturb a request that is already in Finish, which works on its own
// copy.
void SimDevice::setRequestHook(RequestHook hook)
{
    std::lock_guard lock(m_mutex);
    m_requestHook = std::move(hook);
}

bool SimDevice::present() const
{
    std::lock_guard lock(m_mutex);
    return m_present;
}

int SimDevice::openHandles() const
{
    std::lock_guard lock(m_mutex);
    return m_openHandles;
}

int SimDevice::claimedInterfaces() const
{
    std::lock_guard lock(m_mutex);
    return m_claimed;
}

bool SimDevice::bulkActive() const
{
    std::lock_guard lock(m_mutex);
    return m_bulk.active;
}

// Ends the connection for every handle at once: the new generation makes their numbers outdated,
// and the counts start from zero for whoever opens next. The old handle objects live on, and Close
// keeps them from touching the new counts. Callers hold m_mutex. The chip is left alone; whoever
// wants its registers reset calls PowerUp as well.
void SimDevice::EndConnection()
{
    ++m_generation;
    m_openHandles = 0;
    m_claimed = 0;
    m_configuration = 0;
    m_bulk = Bulk{};
}

void SimDevice::PowerUp() { m_chip.powerOn(); }

void SimDevice::unplug()
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return;
    EndConnection();
    m_present = false;
}

// Plugging in starts another generation and powers the chip up anew. An unplug and a plug together
// raise the number by two, so a handle of generation 4 meets a device at generation 6.
void SimDevice::plug()
{
    std::lock_guard lock(m_mutex);
    if (m_present)
        return;
    EndConnection();
    PowerUp();
    m_present = true;
}

// The device stays present, but under a new generation, as if it had re-enumerated: listings and
// handles from before are outdated, and the host has to list it again.
void SimDevice::powerLoss()
{
    std::lock_guard lock(m_mutex);
    EndConnection();
    PowerUp();
}

// The listing is tied to the present generation, so opening it after a later unplug or power loss
// answers NoDevice, even if the device is back by then.
std::shared_ptr<platform::UsbDevice> SimDevice::listing()
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return nullptr;
    return std::make_shared<SimUsbDevice>(shared_from_this(), m_generation);
}

// ---------------------------------------------------------------------------------------------
// Handle steps

UsbStatus SimDevice::Open(uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    SimRequest request{SimRequestKind::Open};
    // A failed open is recorded too, with its status, but it is not counted, as no handle will
    // come to close it.
    if (!Connected(generation)) {
        request.status = UsbStatus::NoDevice;
    } else {
        ++m_openHandles;
    }
    m_transcript.record(request);
    return request.status;
}

void SimDevice::Close(uint64_t generation, bool claimed)
{
    std::lock_guard lock(m_mutex);
    // A handle of an ended connection must not lower the counts: EndConnection has zeroed them,
    // and they may by now belong to newer handles. The close is recorded either way.
    if (Connected(generation)) {
        m_openHandles = std::max(0, m_openHandles - 1);
        if (claimed)
            m_claimed = std::max(0, m_claimed - 1);
    }
    m_transcript.record(SimRequest{SimRequestKind::Close});
}

UsbStatus SimDevice::Identity(uint64_t generation, uint16_t& vendorId, uint16_t& productId, uint16_t& release)
{
    std::lock_guard lock(m_mutex);
    if (!Connected(generation))
        return UsbStatus::NoDevice;
    vendorId = m_config.vendorId;
    productId = m_config.productId;
    release = m_config.release;
    return UsbStatus::Ok;
}

UsbStatus SimDevice::SelectFirstConfiguration(uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    if (!Connected(generation))
        return UsbStatus::NoDevice;
    if (m_config.configurationCount == 0)
        return UsbStatus::NotFound;
    // Selecting the current configuration again succeeds without an entry in the transcript, so a
    // SetConfiguration there means a real change. The entry carries the configuration value in its
    // endpoint field.
    if (m_configuration == m_config.configurationValue)
        return UsbStatus::Ok;
    m_configuration = m_config.configurationValue;
    SimRequest request{SimRequestKind::SetConfiguration};
    request.endpoint = m_configuration;
    m_transcript.record(request);
    return UsbStatus::Ok;
}

// The list is emptied before any check, so a failed claim leaves no old endpoints with the caller.
// A configuration must have been selected first, 0 being USB's unconfigured state, and only one
// claim can stand at a time across all handles. Only a successful claim is recorded.
UsbStatus SimDevice::ClaimFirstInterface(uint64_t generation, std::vector<platform::UsbEndpoint>& endpoints)
{
    std::lock_guard lock(m_mutex);
    endpoints.clear();
    if (!Connected(generation))
        return UsbStatus::NoDevice;
    if (m_configuration == 0)
        return UsbStatus::NotFound;
    if (m_claimed > 0)
        return UsbStatus::Busy;
    ++m_claimed;
    endpoints = m_config.endpoints;
    m_transcript.record(SimRequest{SimRequestKind::ClaimInterface});
    return UsbStatus::Ok;
}

void SimDevice::ReleaseInterface(uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    if (Connected(generation))
        m_claimed = std::max(0, m_claimed - 1);
    m_transcript.record(SimRequest{SimRequestKind::ReleaseInterface});
}

UsbStatus SimDevice::ClearHalt(uint64_t generation, uint8_t endpoint)
{
    std::lock_guard lock(m_mutex);
    SimRequest request{SimRequestKind::ClearHalt};
    request.endpoint = endpoint;
    request.status = Connected(generation) ? UsbStatus::Ok : UsbStatus::NoDevice;
    m_transcript.record(request);
    return request.status;
}

UsbStatus SimDevice::Reset(uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    SimRequest request{SimRequestKind::Reset};
    // Unlike a power loss, a reset keeps the generation: the handle, its claim and the
    // configuration stay valid, and only the announced bulk transaction is gone.
    if (Connected(generation))
        m_bulk = Bulk{};  // the USB side starts afresh; the chip keeps its registers
    else
        request.status = UsbStatus::NoDevice;
    m_transcript.record(request);
    return request.status;
}

// Answers null for an endpoint that is not bulk or has no packet size. BulkOut and BulkIn divide
// by maxPacketSize, so this check is what keeps a zero away from them. The pointer leads into
// m_config.
const platform::UsbEndpoint* SimDevice::BulkEndpoint(uint8_t address) const
{
    for (const platform::UsbEndpoint& e : m_config.endpoints)
        if (e.address == address && e.type == platform::UsbTransferType::Bulk && e.maxPacketSize > 0)
            return &e;
    return nullptr;
}

// Settles faults that keep a request from being carried out: true means that status, and for a
// time-out also cost, are final and the caller must skip the request's work. False means that the
// request goes on and the caller applies the fault itself, as with Short. Called with m_mutex
// held, since an unplug or a power loss changes the connection here, in the middle of a request.
bool SimDevice::StrikesFirst(const SimFault& fault, UsbStatus& status, Micros& cost, uint32_t timeoutMs)
{
    switch (fault.kind) {
    case SimFaultKind::Fail:
        // Callers for bulk endpoints turn this stall into an i/o error; control requests report it
        // as it is.
        status = UsbStatus::Stall;
        return true;
    case SimFaultKind::Timeout:
        status = UsbStatus::Timeout;
        cost = TimeoutUs(timeoutMs);
        return true;
    case SimFaultKind::Unplug:
        // The new generation makes the very handle that sent this request outdated, so its later
        // requests answer NoDevice without reaching the faults.
        EndConnection();
        m_present = false;
        status = UsbStatus::NoDevice;
        return true;
    case SimFaultKind::PowerLoss:
        EndConnection();
        PowerUp();
        status = UsbStatus::NoDevice;
        return true;
    case SimFaultKind::Short:
    case SimFaultKind::NoMarker:
    case SimFaultKind::StaysBusy:
    case SimFaultKind::ProgramFails:
    case SimFaultKind::NoDoneBit:
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Control requests

UsbStatus SimDevice::Finish(std::unique_lock<std::mutex>& lock, SimRequest request, Micros cost)
{
    const UsbStatus status = request.status;
    const RequestHook hook = m_requestHook;
    std::optional<SimRequest> held;
    // The hook's copy has to be taken before the request is moved into the transcript, and is made
    // only if there is a hook to see it.
    if (hook)
        held = request;
    m_transcript.record(std::move(request));
    lock.unlock();
    Spend(cost);  // outside the lock: other threads' requests may come meanwhile
    // Runs without the lock, because a hook that calls back into the device would otherwise block
    // on a mutex its own thread holds.
    if (hook)
        hook(*held);
    return status;
}

// The direction comes from bit 7 of requestType and must agree with the buffer given: the handle
// passes null for the other one. A read is answered by AnswerRead, a write carried out by
// AcceptWrite, and false from either becomes a stall. transferred starts at 0 and stays so unless
// data moved.
UsbStatus SimDevice::Control(uint64_t generation, const platform::UsbSetup& setup, uint8_t* in, const uint8_t* out,
                             uint32_t& transferred, uint32_t timeoutMs)
{
    Micros cost = 0;
    UsbStatus status = UsbStatus::Ok;
    transferred = 0;
    std::unique_lock lock(m_mutex);
    const bool isIn = (setup.requestType & 0x80) != 0;
    SimRequest request{SimRequestKind::Control, setup};
    if (!Connected(generation)) {
        request.status = UsbStatus::NoDevice;
        if (!isIn && setup.length)
            request.data.assign(out, out + setup.length);
        return Finish(lock, std::move(request), 0);
    }
    cost = kControlUs;
    const std::optional<SimFault> fault =
        m_faults.take(SimFaultTarget::Control, isIn, setup.value, setup.index);
    if (fault && StrikesFirst(*fault, status, cost, timeoutMs)) {
        // A write that a fault stopped is still recorded with the data the host tried to send.
        if (!isIn && setup.length)
            request.data.assign(out, out + setup.length);
    } else if (isIn) {
        std::vector<uint8_t> reply;
        if (!AnswerRead(setup, reply)) {
            status = UsbStatus::Stall;
        } else {
            // Turns the answer {value, 0x55} into {value, 0x00}; the request itself still
            // succeeds, so only a host that checks the marker notices.
            if (fault && fault->kind == SimFaultKind::NoMarker && reply.size() == 2 && reply[1] == 0x55)
                reply[1] = 0x00;
            // With 64 bytes asked, a fault length of 10 lets at most 10 through, and one of 100 at
            // most 63, so a short read stays below what was asked. The status remains Ok; only
            // transferred tells.
            if (fault && fault->kind == SimFaultKind::Short)
                reply.resize(std::min<size_t>(reply.size(), fault->length < setup.length ? fault->length
                                                                                        : setup.length - 1u));
            // AnswerRead may build more than the host asked for, such as two bytes for a one-byte
            // read; the cut keeps the copy within the caller's buffer.
            reply.resize(std::min<size_t>(reply.size(), setup.length));
            if (!reply.empty())
                std::memcpy(in, reply.data(), reply.size());
            transferred = static_cast<uint32_t>(reply.size());
            request.data = reply;
        }
    } else {
        if (setup.length)
            request.data.assign(out, out + setup.length);
        if (fault && fault->kind == SimFaultKind::Short && setup.length > 0) {
            // Part of the data stage was lost: the device drops the request.
            transferred = fault->length < setup.length ? fault->length : setup.length - 1u;
        } else if (AcceptWrite(setup, out)) {
            transferred = setup.length;
        } else {
            status = UsbStatus::Stall;
        }
    }
    // The chip's own work (a firmware waiting for its flash) delays the answer; past the
    // host's time-out the host gives up.
    cost += m_chip.takeCost();
    // Runs after the work is done, so a request that times out here has still changed the chip.
    // With 100 ms allowed, a cost of 100000 µs passes, while 100001 becomes a time-out that costs
    // 100000. A stall keeps its own status.
    if (status == UsbStatus::Ok && cost > TimeoutUs(timeoutMs)) {
        status = UsbStatus::Timeout;
        cost = TimeoutUs(timeoutMs);
    }
    request.status = status;
    return Finish(lock, std::move(request), cost);
}

// Builds the answer to a vendor read, or returns false for a stall. requestType must be 0xC0:
// device to host, vendor, addressed to the device. The device release decides which reads exist:
// 0x84 stalls from 0x600 on, where registers are read through 0x8E instead.
bool SimDevice::AnswerRead(const platform::UsbSetup& setup, std::vector<uint8_t>& reply)
{
    if (setup.request != kVendorRequest || setup.requestType != 0xC0)
        return false;
    const uint16_t release = m_config.release;
    switch (setup.value) {
    case 0x84:  // value of the selected register
        if (release >= 0x600 || setup.index != 0)
            return false;
        reply = {m_chip.readRegister(m_chip.selectedRegister())};
        return true;
    case 0x8E:  // status bytes, and registers by index from 0x600
        if (release < 0x200)
            return false;
        if (setup.index == 0x00) {
            reply = {static_cast<uint8_t>(m_config.highSpeed ? 0x08 : 0x00)};
            return true;
        }
        if (setup.index == 0x18) {
            reply = {static_cast<uint8_t>(m_bulk.active ? 0x0C : 0x00)};
            return true;
        }
        if (setup.index == 0x21) {
            if (release < 0x400 && release != 0x302 && release != 0x306)
                return false;
            reply = {m_chip.takeInterrupt()};
            return true;
        }
        // The register number sits in the high byte: index 0x4122 reads register 0x41 and answers
        // its value followed by the marker 0x55.
        if ((setup.index & 0xFF) == 0x22 && release >= 0x600) {
            reply = {m_chip.readRegister(static_cast<uint8_t>(setup.index >> 8)), 0x55};
            return true;
        }
        return false;
    case 0x8A:  // firmware: bus registers, flash
        if (release < 0x200 || setup.length == 0)
            return false;
        // The buffer is sized and zeroed first, so bytes that the firmware leaves unwritten reach
        // the host as zeros.
        reply.assign(setup.length, 0);
        return m_chip.firmwareRead(setup.index, reply.data(), reply.size());
    default:
        return false;
    }
}

// Carries out a vendor write, or returns false for a stall. The selected register is state between
// requests: 0x83 with one byte sets it, 0x84 and 0x85 use it, and below 0x600 a bulk header takes
// it as its port.
bool SimDevice::AcceptWrite(const platform::UsbSetup& setup, const uint8_t* data)
{
    if (setup.request != kVendorRequest || setup.requestType != 0x40)
        return false;
    const uint16_t release = m_config.release;
    const uint16_t length = setup.length;
    switch (setup.value) {
    case 0x82:  // bulk header
        return length == 8 && AcceptBulkHeader(setup.index, data);
    case 0x83:  // select a register, or {register, value} pairs
        if (setup.index != 0)
            return false;
        if (length == 1) {
            m_chip.selectRegister(data[0]);
            return true;
        }
        // Checked before the loop, so a list that is empty, odd or longer than 32 pairs writes no
        // register at all. The pairs are then written in the order given.
        if (length < 2 || length > 64 || length % 2)
            return false;
        for (uint16_t i = 0; i < length; i += 2)
            m_chip.writeRegister(data[i], data[i + 1]);
        return true;
    case 0x85:  // value of the selected register
        if (release >= 0x200 || setup.index != 0 || length != 1)
            return false;
        m_chip.writeRegister(m_chip.selectedRegister(), data[0]);
        return true;
    case 0x8C:  // USB-side register; without data, the end of a bulk transaction (below 0x200)
        if (length == 1 && setup.index <= 0xFF) {
            m_chip.writeUsbRegister(static_cast<uint8_t>(setup.index), data[0]);
            return true;
        }
        if (length == 0 && setup.index == 0 && release < 0x200) {
            m_bulk = Bulk{};
            return true;
        }
        return false;
    case 0x8D:  // cancel the bulk transaction
        if (length != 1 || setup.index != 0)
            return false;
        m_bulk = Bulk{};
        return true;
    case 0x8B:  // firmware: bus address, second chip, flash
        if (release < 0x200 || length == 0)
            return false;
        return m_chip.firmwareWrite(setup.index, data, length);
    default:
        return false;
    }
}

// Announces the transaction that later bulk transfers carry out; header holds eight bytes, as
// AcceptWrite has checked. Below 0x600 its first byte gives the direction; from there on the index
// does, 1 for writing and 0 or 8 for reading. The last four bytes are the length in both forms. A
// refused header leaves the current transaction as it was, while an accepted one replaces it,
// finished or not.
bool SimDevice::AcceptBulkHeader(uint16_t index, const uint8_t* header)
{
    Bulk bulk;
    if (m_config.release < 0x600) {
        if (index != 0 || header[0] > 1 || header[3] != 0)
            return false;
        bulk.write = header[0] == 1;
        bulk.target.target = header[1];
        bulk.target.mode = header[2];
        // The port is fixed now, so selecting another register before the data moves does not
        // redirect the transaction.
        bulk.target.port = m_chip.selectedRegister();
        bulk.length = Le32(header + 4);
    } else {
        if (index != 0 && index != 1 && index != 8)
            return false;
        bulk.write = index == 1;
        bulk.target.busForm = true;
        bulk.target.kind = index;
        bulk.target.address = Le32(header);
        bulk.length = Le32(header + 4);
    }
    // A length of 0 is accepted but leaves nothing active, so a bulk transfer after it times out.
    bulk.active = bulk.length > 0;
    m_bulk = bulk;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Bulk transfers

UsbStatus SimDevice::BulkOut(uint64_t generation, bool claimed, uint8_t endpoint, const uint8_t* data, uint32_t length,
                             uint32_t& sent, uint32_t timeoutMs)
{
    Micros cost = 0;
    UsbStatus status = UsbStatus::Ok;
    sent = 0;
    std::unique_lock lock(m_mutex);
    SimRequest request{SimRequestKind::BulkOut};
    request.endpoint = endpoint;
    request.length = length;
    const platform::UsbEndpoint* e = BulkEndpoint(endpoint);
    if (!Connected(generation)) {
        status = UsbStatus::NoDevice;
    } else if (!claimed || e == nullptr || e->isIn()) {
        status = UsbStatus::InvalidParam;
    } else {
        // Faults are asked for only once the handle and the endpoint are in order, so a refused
        // call uses up no scheduled fault.
        const std::optional<SimFault> fault = m_faults.take(SimFaultTarget::BulkOut, false, 0, 0);
        UsbStatus struck = UsbStatus::Ok;
        if (fault && StrikesFirst(*fault, struck, cost, timeoutMs)) {
            status = struck == UsbStatus::Stall ? UsbStatus::Io : struck;
        } else if (!m_bulk.active || !m_bulk.write) {
            status = UsbStatus::Timeout;  // nothing announced: the device does not take data
            cost = TimeoutUs(timeoutMs);
        } else {
            const uint64_t remaining = m_bulk.length - m_bulk.moved;
            const uint32_t packet = e->maxPacketSize;
            // The device takes data up to the end of the packet that carries the
            // transaction's last byte; whatever follows it is not taken.
            uint64_t accepted = length;
            // With 10 bytes left, packets of 512 and 1024 offered, (10 + 511) / 512 * 512 gives
            // 512: one whole packet is taken and the rest is not.
            if (length > remaining)
                accepted = std::min<uint64_t>(length, (remaining + packet - 1) / packet * packet);
            if (fault && fault->kind == SimFaultKind::Short)
                accepted = std::min<uint64_t>(accepted, fault->length < length ? fault->length : length - 1u);
            // Padding in the last packet counts as sent but never reaches the chip: of those 512
            // bytes it gets 10.
            const uint64_t used = std::min(accepted, remaining);
            m_chip.acceptBulkData(m_bulk.target, m_bulk.moved, data, used);
            m_bulk.moved += used;
            // A finished transaction is cleared at once, so further data needs a new header first.
            if (m_bulk.moved == m_bulk.length)
                m_bulk = Bulk{};
            sent = static_cast<uint32_t>(accepted);
            // Counts started packets plus one packet time per transfer: 1000 bytes in packets of
            // 512 cost 2 + 1 packet times, and a transfer that moves nothing still costs one.
            cost = (accepted + packet - 1) / packet * kPacketUs + kPacketUs;
            // The host goes on offering the rest until its time-out passes, so that wait is added
            // to the packets' time. sent still tells how much was taken.
            if (accepted < length) {
                status = UsbStatus::Timeout;
                cost += TimeoutUs(timeoutMs);
            }
            cost += m_chip.takeCost();
        }
    }
    if (length)
        request.data.assign(data, data + sent);
    request.status = status;
    return Finish(lock, std::move(request), cost);
}

UsbStatus SimDevice::BulkIn(uint64_t generation, bool claimed, uint8_t endpoint, uint8_t* data, uint32_t length,
                            uint32_t& received, uint32_t timeoutMs)
{
    Micros cost = 0;
    UsbStatus status = UsbStatus::Ok;
    received = 0;
    std::unique_lock lock(m_mutex);
    SimRequest request{SimRequestKind::BulkIn};
    request.endpoint = endpoint;
    request.length = length;
    const platform::UsbEndpoint* e = BulkEndpoint(endpoint);
    if (!Connected(generation)) {
        status = UsbStatus::NoDevice;
    } else if (!claimed || e == nullptr || !e->isIn()) {
        status = UsbStatus::InvalidParam;
    } else {
        const std::optional<SimFault> fault = m_faults.take(SimFaultTarget::BulkIn, true, 0, 0);
        UsbStatus struck = UsbStatus::Ok;
        if (fault && StrikesFirst(*fault, struck, cost, timeoutMs)) {
            status = struck == UsbStatus::Stall ? UsbStatus::Io : struck;
        } else if (!m_bulk.active || m_bulk.write) {
            status = UsbStatus::Timeout;  // nothing to send
            cost = TimeoutUs(timeoutMs);
        } else {
            const uint64_t remaining = m_bulk.length - m_bulk.moved;
            const uint32_t packet = e->maxPacketSize;
            // Whole packets until the transaction ends or the buffer is full; a packet that
            // does not fit the rest of the buffer overflows it and is lost.
            uint64_t n = remaining;
            uint64_t lost = 0;
            // If 2000 bytes remain and the buffer holds 1000, with packets of 512, one packet fits
            // (n = 512) and the next overflows (lost = 512). A buffer of whole packets loses
            // nothing, and one at least as large as the remainder ends with a plain short read.
            if (remaining > length) {
                n = length / packet * packet;
                if (length % packet) {
                    lost = std::min<uint64_t>(packet, remaining - n);
                    status = UsbStatus::Overflow;
                }
            }
            // Data that is not there yet (an image source still filling): the full packets
            // go, then the device NAKs until the host's time-out passes.
            bool starved = false;
            const uint64_t ready = m_chip.bulkDataReady(m_bulk.target, static_cast<size_t>(n + lost));
            // With 2048 bytes wanted, 1300 ready and packets of 512, two full packets go (n =
            // 1024) and the transfer times out. The transaction stays active, so a later read
            // carries on from there.
            if (ready < n + lost) {
                const uint64_t full = ready / packet * packet;
                if (full < n + lost) {
                    n = std::min(n, full);
                    lost = 0;
                    starved = true;
                    status = UsbStatus::Timeout;
                }
            }
            // The cut replaces an overflow or a starved transfer with a plain short read. Only n
            // bytes leave the transaction, so what was held back comes with the next read.
            if (fault && fault->kind == SimFaultKind::Short) {
                n = std::min<uint64_t>(n, fault->length < length ? fault->length : length - 1u);
                lost = 0;
                starved = false;
                status = UsbStatus::Ok;
            }
            m_chip.produceBulkData(m_bulk.target, m_bulk.moved, data, n);
            // The lost packet is still drawn from the chip and counted as moved, so the next read
            // continues behind it and the host has a gap in its data.
            if (lost) {
                std::vector<uint8_t> dropped(lost);  // sent, and lost in the overflow
                m_chip.produceBulkData(m_bulk.target, m_bulk.moved + n, dropped.data(), dropped.size());
            }
            m_bulk.moved += n + lost;
            if (m_bulk.moved >= m_bulk.length)
                m_bulk = Bulk{};
            received = static_cast<uint32_t>(n);
            cost = (n + lost + packet - 1) / packet * kPacketUs + kPacketUs;
            if (starved)
                cost += TimeoutUs(timeoutMs);
            cost += m_chip.takeCost();
        }
    }
    // The transcript holds what the host received; bytes lost in an overflow are not in it, while
    // request.length keeps what was asked for.
    request.data.assign(data, data + received);
    request.status = status;
    return Finish(lock, std::move(request), cost);
}

}  // namespace sim
