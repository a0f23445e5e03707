/*
 * Answers USB requests the way a simulated scanner would, faults included. The object that
 * listing() makes opens into a handle, and both pass their calls to the shared SimDevice along
 * with the connection number they were made under, which EndConnection changes at an unplug or a
 * power loss. Control and bulk requests first bring the scanner up to the present through Reach,
 * then take a matching fault, then work on the chip, and leave through Finish, which records them
 * and spends their time with the lock released. A bulk transfer needs a bulk header sent by
 * control request before it: that fills m_bulk, which BulkIn and BulkOut then use up.
 */
#include "shell/SimDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "SimBytes.h"

namespace sim {

using platform::Micros;
using platform::UsbStatus;

namespace {

// The one request number AnswerRead and AcceptWrite accept; a control request with another number
// is answered with a stall.
constexpr uint8_t kVendorRequest = 0xA0;

// The cast comes before the multiplication so that the product is formed in Micros; in uint32_t
// anything above 4,294,967 ms would wrap.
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
    // SimUsbDevice::open makes a handle only after SimDevice::Open has counted it, so the Close in
    // the destructor balances exactly one Open.
    SimUsbHandle(std::shared_ptr<SimDevice> device, uint64_t connection)
        : m_device(std::move(device)), m_connection(connection)
    {
    }
    // Passing m_claimed lets Close give up the interface too, so a handle destroyed without
    // releaseInterface() does not leave the device Busy for the next one.
    ~SimUsbHandle() override { m_device->Close(m_connection, m_claimed); }

    UsbStatus identity(uint16_t& vendorId, uint16_t& productId, uint16_t& release) override
    {
        return m_device->Identity(m_connection, vendorId, productId, release);
    }
    UsbStatus selectFirstConfiguration() override { return m_device->SelectFirstConfiguration(m_connection); }
    UsbStatus claimFirstInterface(std::vector<platform::UsbEndpoint>& endpoints) override
    {
        // The device refuses a claim while one is counted, whoever holds it, so this handle's own
        // earlier claim has to go first or claiming twice would end in Busy.
        releaseInterface();
        const UsbStatus status = m_device->ClaimFirstInterface(m_connection, endpoints);
        m_claimed = status == UsbStatus::Ok;
        return status;
    }
    void releaseInterface() override
    {
        // Without this test a handle that holds no claim would take away the claim of another
        // handle, since the device only keeps a count.
        if (m_claimed)
            m_device->ReleaseInterface(m_connection);
        m_claimed = false;
    }
    UsbStatus clearHalt(uint8_t endpoint) override { return m_device->ClearHalt(m_connection, endpoint); }
    UsbStatus reset() override { return m_device->Reset(m_connection); }

protected:
    UsbStatus doControlIn(const platform::UsbSetup& setup, uint8_t* data, uint32_t& transferred,
                          uint32_t timeoutMs) override
    {
        // The unused direction gets a null pointer. Control goes by the direction bit of the
        // setup, not by which pointer is set, so the two must agree.
        return m_device->Control(m_connection, setup, data, nullptr, transferred, timeoutMs);
    }
    UsbStatus doControlOut(const platform::UsbSetup& setup, const uint8_t* data, uint32_t& transferred,
                           uint32_t timeoutMs) override
    {
        return m_device->Control(m_connection, setup, nullptr, data, transferred, timeoutMs);
    }
    UsbStatus doBulkRead(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received,
                         uint32_t timeoutMs) override
    {
        // The claim is passed along because the device counts claims but does not know which
        // handle holds them.
        return m_device->BulkIn(m_connection, m_claimed, endpoint, data, length, received, timeoutMs);
    }
    UsbStatus doBulkWrite(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& sent,
                          uint32_t timeoutMs) override
    {
        return m_device->BulkOut(m_connection, m_claimed, endpoint, data, length, sent, timeoutMs);
    }

private:
    std::shared_ptr<SimDevice> m_device;
    uint64_t m_connection;
    bool m_claimed = false;
};

// One listing of the device, tied to the connection that was current when it was made. It shares
// ownership of the SimDevice, so the device outlives its removal from a bus for as long as a
// listing or handle is kept.
class SimUsbDevice final : public platform::UsbDevice {
public:
    SimUsbDevice(std::shared_ptr<SimDevice> device, uint64_t connection)
        : m_device(std::move(device)), m_connection(connection)
    {
        const SimConfig& c = m_device->config();
        m_info.vendorId = c.vendorId;
        m_info.productId = c.productId;
        m_info.release = c.release;
        // In USB descriptors a string index of 0 means that there is no such string, so an empty
        // serial must not be given an index.
        m_info.serialIndex = c.serial.empty() ? 0 : 3;
        m_info.serial = c.serial;
        m_info.product = c.product;
        m_info.location = c.location;
    }

    const platform::UsbDeviceInfo& info() const override { return m_info; }

    std::unique_ptr<platform::UsbHandle> open(UsbStatus& status) override
    {
        status = m_device->Open(m_connection);
        if (status != UsbStatus::Ok)
            return nullptr;
        return std::make_unique<SimUsbHandle>(m_device, m_connection);
    }

private:
    std::shared_ptr<SimDevice> m_device;
    uint64_t m_connection;
    platform::UsbDeviceInfo m_info;
};

// ---------------------------------------------------------------------------------------------

std::shared_ptr<SimDevice> SimDevice::Create(SimConfig config)
{
    // The device has to be owned by a shared_ptr from the start, because listing() calls
    // shared_from_this().
    return std::shared_ptr<SimDevice>(new SimDevice(std::move(config)));
}

// m_scanner is built from m_config after the argument has been moved into it, so m_config must be
// declared before m_scanner. The hooks capture this and let the flash, the SPI side and the lamps
// ask m_faults for a fault at the moment they do their work, with the command, start or lamp
// number as the value to match.
SimDevice::SimDevice(SimConfig config) : m_config(std::move(config)), m_scanner(m_config)
{
    SimChip& chip = m_scanner.chip();
    chip.flash().setFaultHook(
        [this](uint8_t command) { return m_faults.take(SimFaultTarget::Flash, false, command, 0); });
    chip.spi().setFaultHook([this](uint16_t start) { return m_faults.take(SimFaultTarget::Spi, false, start, 0); });
    m_scanner.lamps().setFaultHook(
        [this](int lamp) { return m_faults.take(SimFaultTarget::Lamp, false, static_cast<uint16_t>(lamp), 0); });
}

// Brings the scanner up to the clock's present, stopping on the way wherever a scheduled fault is
// due. With the scanner at 100, the clock at 1000 and a fault timed for 400, it advances to 400,
// strikes, looks at the list again and then advances to 1000. The caller must hold m_mutex.
Micros SimDevice::Arrive()
{
    m_arrival = platform::clock().now();
    // Scheduled faults strike at their moment: the device is brought up to each in turn.
    for (;;) {
        // Read afresh on each turn, since a strike can take a fault off the list or move the
        // moment at which another one is due.
        const std::vector<SimFaults::Waiting> waiting = m_faults.waiting();
        Micros next = platform::kForever;
        for (const SimFaults::Waiting& w : waiting)
            next = std::min(next, DueAt(w));
        // Nothing is due up to the present. A list with no scheduled faults ends here too, as next
        // is then still kForever.
        if (next > m_arrival)
            break;
        const Micros before = m_scanner.now();
        m_scanner.advanceTo(next);
        bool struck = false;
        for (const SimFaults::Waiting& w : waiting) {
            // Due times are worked out again after the advance: a line fault may have been only
            // one line nearer, and an earlier strike in this loop may have changed what the
            // scanner will reach.
            if (DueAt(w) > m_scanner.now())
                continue;
            struck = true;
            if (const std::optional<SimFault> fault = m_faults.comeIn(w.id))
                Strike(*fault);
        }
        // A turn that strikes nothing is fine as long as time moved, as when a line fault steps
        // from line to line. With neither a strike nor movement the next turn would be the same,
        // and the loop would not end.
        if (!struck && m_scanner.now() <= before)
            break;  // nothing moves any more
    }
    m_scanner.advanceTo(m_arrival);
    return m_arrival;
}

// The moment to which Arrive should advance for this fault: the scanner's own now if it is due
// already, kForever if nothing at present leads to it. For a line fault it may be just a step on
// the way, so a returned time does not promise a strike.
Micros SimDevice::DueAt(const SimFaults::Waiting& w)
{
    const Micros now = m_scanner.now();
    switch (w.when) {
    case SimWhen::Request:
        // Faults bound to a request do not come by the clock; the request itself takes them from
        // m_faults.
        return platform::kForever;
    case SimWhen::Time:
        // A moment already past counts as now, because the scanner cannot go back: with at = 200
        // and now = 300 the result is 300. Negative times are raised to 0 before the cast.
        return std::max<Micros>(now, static_cast<Micros>(std::max<int64_t>(w.at, 0)));
    case SimWhen::Line: {
        const SimScanEngine& engine = m_scanner.engine();
        // Without a running scan there is no next line to wait for; the fault stays on the list
        // and is looked at again on a later arrival.
        if (!engine.active())
            return platform::kForever;
        if (static_cast<int64_t>(engine.linesCaptured()) >= w.at)
            return now;
        return engine.nextLineAt();  // one line nearer
    }
    case SimWhen::Position:
        return m_scanner.mechanics().reachesAt(w.at);
    }
    return platform::kForever;
}

// First step of control and bulk requests. It checks the connection twice, because both the
// scheduled faults in Arrive and the device fault taken here can unplug the device or cut its
// power. Callers must not touch the chip when it returns false.
bool SimDevice::Reach(uint64_t connection)
{
    if (!Connected(connection))
        return false;
    Arrive();
    if (const std::optional<SimFault> fault = m_faults.take(SimFaultTarget::Device, false, 0, 0))
        Strike(*fault);
    return Connected(connection);
}

// Applies a fault to the device itself, apart from any request; StrikesFirst is the counterpart
// that decides how a request ends. Runs with m_mutex held.
void SimDevice::Strike(const SimFault& fault)
{
    SimMechanics& mechanics = m_scanner.mechanics();
    switch (fault.kind) {
    case SimFaultKind::Unplug:
        EndConnection();
        m_present = false;
        break;
    case SimFaultKind::PowerLoss:
        // m_present stays as it is, so the device can be listed again at once, but under a new
        // connection number.
        EndConnection();
        PowerUp();
        break;
    case SimFaultKind::StopsProducing:
        m_scanner.engine().stopProducing();
        break;
    case SimFaultKind::TransferBusy:
        // Stays set until PowerUp; ending the connection or a USB reset does not clear it. The
        // status request in AnswerRead then reports a busy transfer even with no transaction
        // running.
        m_transferBusy = true;
        break;
    case SimFaultKind::Jam:
        mechanics.setJammed(true);
        break;
    case SimFaultKind::CoverOpen:
        mechanics.setCoverOpen(true);
        break;
    case SimFaultKind::TransparencyNotReady:
        m_scanner.chip().gpio().setInput(SimGpioInput::TransparencyReady, false);
        break;
    case SimFaultKind::LampFails:
        m_scanner.lamps().failSelected();
        break;
    case SimFaultKind::MotorStalls:
        mechanics.faults().motorStalls = true;
        break;
    default:
        break;  // a request's fault: nothing happens to the device itself
    }
    m_scanner.advanceTo(m_scanner.now());  // the pins follow the sensors that changed
}

bool SimDevice::Halted(uint8_t endpoint) const
{
    return std::find(m_halted.begin(), m_halted.end(), endpoint) != m_halted.end();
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

// Finish copies the hook under the lock and calls it later without the lock, so a request already
// under way may still call the old hook after this has returned.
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

// Forgets what belonged to the USB connection: halts, handle and claim counts, the configuration
// and the bulk transaction. Handles made earlier keep the old number, and their later calls must
// not touch the new counts. It leaves m_present and the scanner alone; the caller sets those,
// holding m_mutex.
void SimDevice::EndConnection()
{
    ++m_connection;
    m_halted.clear();
    m_openHandles = 0;
    m_claimed = 0;
    m_configuration = 0;
    m_bulk = Bulk{};
}

void SimDevice::PowerUp()
{
    m_scanner.powerOn();
    m_transferBusy = false;
}

// Does nothing on a device already unplugged. The scanner is not powered on again until plug().
void SimDevice::unplug()
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return;
    EndConnection();
    m_present = false;
}

void SimDevice::plug()
{
    std::lock_guard lock(m_mutex);
    if (m_present)
        return;
    // Gives the new connection its own number, and PowerUp starts the scanner afresh, so nothing
    // set before the unplug is relied on.
    EndConnection();
    PowerUp();
    m_present = true;
}

void SimDevice::powerLoss()
{
    std::lock_guard lock(m_mutex);
    EndConnection();
    PowerUp();
}

// Returns null while unplugged. Each call makes a new listing bound to the present connection
// number, so callers should list again after a replug.
std::shared_ptr<platform::UsbDevice> SimDevice::listing()
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return nullptr;
    return std::make_shared<SimUsbDevice>(shared_from_this(), m_connection);
}

// ---------------------------------------------------------------------------------------------
// Handle steps

UsbStatus SimDevice::Open(uint64_t connection)
{
    std::lock_guard lock(m_mutex);
    SimRequest request{SimRequestKind::Open};
    if (!Connected(connection)) {
        request.status = UsbStatus::NoDevice;
    } else {
        ++m_openHandles;
    }
    // Failed opens are recorded as well, with NoDevice as their status.
    m_transcript.record(request);
    return request.status;
}

// A handle from an ended connection is recorded but changes no count: EndConnection has already
// zeroed them, and any present count belongs to newer handles.
void SimDevice::Close(uint64_t connection, bool claimed)
{
    std::lock_guard lock(m_mutex);
    if (Connected(connection)) {
        m_openHandles = std::max(0, m_openHandles - 1);
        if (claimed)
            m_claimed = std::max(0, m_claimed - 1);
    }
    m_transcript.record(SimRequest{SimRequestKind::Close});
}

UsbStatus SimDevice::Identity(uint64_t connection, uint16_t& vendorId, uint16_t& productId, uint16_t& release)
{
    std::lock_guard lock(m_mutex);
    // On NoDevice the three output values are left untouched.
    if (!Connected(connection))
        return UsbStatus::NoDevice;
    vendorId = m_config.vendorId;
    productId = m_config.productId;
    release = m_config.release;
    return UsbStatus::Ok;
}

UsbStatus SimDevice::SelectFirstConfiguration(uint64_t connection)
{
    std::lock_guard lock(m_mutex);
    if (!Connected(connection))
        return UsbStatus::NoDevice;
    if (m_config.configurationCount == 0)
        return UsbStatus::NotFound;
    // Selecting the configuration that is already set succeeds without a transcript entry, so the
    // transcript shows only real changes.
    if (m_configuration == m_config.configurationValue)
        return UsbStatus::Ok;
    m_configuration = m_config.configurationValue;
    SimRequest request{SimRequestKind::SetConfiguration};
    // The transcript entry carries the configuration value in its endpoint field.
    request.endpoint = m_configuration;
    m_transcript.record(request);
    return UsbStatus::Ok;
}

UsbStatus SimDevice::ClaimFirstInterface(uint64_t connection, std::vector<platform::UsbEndpoint>& endpoints)
{
    std::lock_guard lock(m_mutex);
    // Cleared before the checks, so a failed claim leaves the caller an empty list and not the
    // endpoints of an earlier one.
    endpoints.clear();
    if (!Connected(connection))
        return UsbStatus::NoDevice;
    // A configuration value of 0 means unconfigured, as in USB itself, so SelectFirstConfiguration
    // has to come before the claim.
    if (m_configuration == 0)
        return UsbStatus::NotFound;
    // One claim at a time for the whole device, over all its handles.
    if (m_claimed > 0)
        return UsbStatus::Busy;
    ++m_claimed;
    endpoints = m_config.endpoints;
    m_transcript.record(SimRequest{SimRequestKind::ClaimInterface});
    return UsbStatus::Ok;
}

void SimDevice::ReleaseInterface(uint64_t connection)
{
    std::lock_guard lock(m_mutex);
    if (Connected(connection))
        m_claimed = std::max(0, m_claimed - 1);
    m_transcript.record(SimRequest{SimRequestKind::ReleaseInterface});
}

// Takes the endpoint off the halted list; clearing one that is not halted also succeeds. The bulk
// transaction is left alone, so a transfer can go on from the byte where the halt stopped it.
UsbStatus SimDevice::ClearHalt(uint64_t connection, uint8_t endpoint)
{
    std::lock_guard lock(m_mutex);
    SimRequest request{SimRequestKind::ClearHalt};
    request.endpoint = endpoint;
    request.status = Connected(connection) ? UsbStatus::Ok : UsbStatus::NoDevice;
    if (request.status == UsbStatus::Ok)
        std::erase(m_halted, endpoint);
    m_transcript.record(request);
    return request.status;
}

// The connection number, configuration, claim and handle count stay as they are, so the handle
// that asked for the reset can go on being used. An unfinished bulk transaction is gone and needs
// a new header.
UsbStatus SimDevice::Reset(uint64_t connection)
{
    std::lock_guard lock(m_mutex);
    SimRequest request{SimRequestKind::Reset};
    if (Connected(connection)) {
        m_bulk = Bulk{};  // the USB side starts afresh; the chip keeps its registers
        m_halted.clear();
    }
    else
        request.status = UsbStatus::NoDevice;
    m_transcript.record(request);
    return request.status;
}

// Finds a usable bulk endpoint or returns null. A packet size of 0 is ruled out here because the
// bulk methods divide by it.
const platform::UsbEndpoint* SimDevice::BulkEndpoint(uint8_t address) const
{
    for (const platform::UsbEndpoint& e : m_config.endpoints)
        if (e.address == address && e.type == platform::UsbTransferType::Bulk && e.maxPacketSize > 0)
            return &e;
    return nullptr;
}

// Settles a request that a fault ends before the device acts on it, and returns true in that case
// with status filled in. Only Timeout changes cost, to the host's full waiting time. On false the
// request goes ahead; Short and NoMarker are then applied by the caller to the data.
bool SimDevice::StrikesFirst(const SimFault& fault, UsbStatus& status, Micros& cost, uint32_t timeoutMs,
                             uint8_t endpoint)
{
    switch (fault.kind) {
    case SimFaultKind::Fail:
        status = UsbStatus::Stall;
        return true;
    case SimFaultKind::Halt:
        // Endpoint 0, the control pipe, is not put on the list: a halt there stalls just this one
        // request. The second test keeps an address from being listed twice.
        if (endpoint != 0 && !Halted(endpoint))
            m_halted.push_back(endpoint);
        status = UsbStatus::Stall;
        return true;
    case SimFaultKind::Timeout:
        status = UsbStatus::Timeout;
        cost = TimeoutUs(timeoutMs);
        return true;
    case SimFaultKind::Unplug:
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
    case SimFaultKind::NeverLights:
    case SimFaultKind::StopsProducing:
    case SimFaultKind::TransferBusy:
    case SimFaultKind::Jam:
    case SimFaultKind::CoverOpen:
    case SimFaultKind::TransparencyNotReady:
    case SimFaultKind::LampFails:
    case SimFaultKind::MotorStalls:
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Control requests

UsbStatus SimDevice::Finish(std::unique_lock<std::mutex>& lock, SimRequest request, Micros cost)
{
    // Ends a request: records it, releases the lock, spends its time and then calls the hook. The
    // status is read first because the request is moved into the transcript below.
    const UsbStatus status = request.status;
    // A copy, since setRequestHook may replace the member once the lock is released.
    const RequestHook hook = m_requestHook;
    std::optional<SimRequest> held;
    if (hook)
        held = request;
    m_transcript.record(std::move(request));
    lock.unlock();
    Spend(cost);  // outside the lock: other threads' requests may come meanwhile
    // Called without the lock, so the hook may itself call methods of the device, which would
    // otherwise deadlock on m_mutex.
    if (hook)
        hook(*held);
    return status;
}

UsbStatus SimDevice::Control(uint64_t connection, const platform::UsbSetup& setup, uint8_t* in, const uint8_t* out,
                             uint32_t& transferred, uint32_t timeoutMs)
{
    Micros cost = 0;
    UsbStatus status = UsbStatus::Ok;
    transferred = 0;
    std::unique_lock lock(m_mutex);
    // Bit 7 of the request type gives the direction in USB: set means device to host.
    const bool isIn = (setup.requestType & 0x80) != 0;
    SimRequest request{SimRequestKind::Control, setup};
    if (!Reach(connection)) {
        request.status = UsbStatus::NoDevice;
        // The data the host tried to send is recorded even though no device took it.
        if (!isIn && setup.length)
            request.data.assign(out, out + setup.length);
        return Finish(lock, std::move(request), 0);
    }
    cost = kControlUs;
    const std::optional<SimFault> fault =
        m_faults.take(SimFaultTarget::Control, isIn, setup.value, setup.index);
    if (fault && StrikesFirst(*fault, status, cost, timeoutMs)) {
        if (!isIn && setup.length)
            request.data.assign(out, out + setup.length);
    } else if (isIn) {
        std::vector<uint8_t> reply;
        if (!AnswerRead(setup, reply)) {
            status = UsbStatus::Stall;
        } else {
            // Only the two-byte answer of an indexed register read ends in 0x55; the fault blanks
            // that marker and leaves the register value as it was.
            if (fault && fault->kind == SimFaultKind::NoMarker && reply.size() == 2 && reply[1] == 0x55)
                reply[1] = 0x00;
            // Sends the fault's length if that is less than was asked, otherwise one byte fewer
            // than asked. For a request of 2 bytes, a fault length of 5 gives 1 byte and a fault
            // length of 0 gives none.
            if (fault && fault->kind == SimFaultKind::Short)
                reply.resize(std::min<size_t>(reply.size(), fault->length < setup.length ? fault->length
                                                                                        : setup.length - 1u));
            // The host's buffer is only setup.length bytes long, and a reply can be longer: an
            // indexed register read makes 2 bytes even when 1 was asked for.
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
    cost += m_scanner.chip().takeCost();
    // The work on the chip is already done at this point, so a write reported as Timeout has still
    // taken effect. The host is charged just its own waiting time, not the whole work.
    if (status == UsbStatus::Ok && cost > TimeoutUs(timeoutMs)) {
        status = UsbStatus::Timeout;
        cost = TimeoutUs(timeoutMs);
    }
    request.status = status;
    return Finish(lock, std::move(request), cost);
}

// Builds the reply to a read; false makes Control answer with a stall. 0xC0 is a vendor request to
// the device in the IN direction. Which requests exist depends on the chip's generation, so the
// same read can work on one model and stall on another.
bool SimDevice::AnswerRead(const platform::UsbSetup& setup, std::vector<uint8_t>& reply)
{
    if (setup.request != kVendorRequest || setup.requestType != 0xC0)
        return false;
    const SimGeneration& gen = Generation();
    SimChip& chip = m_scanner.chip();
    switch (setup.value) {
    case 0x84:  // value of the selected register
        if (!gen.selectedRead || setup.index != 0)
            return false;
        reply = {chip.readRegister(chip.selectedRegister())};
        return true;
    case 0x8E:  // status bytes, and registers by index
        if (!gen.statusRequests)
            return false;
        if (setup.index == 0x00) {
            reply = {static_cast<uint8_t>(m_config.highSpeed ? 0x08 : 0x00)};
            return true;
        }
        if (setup.index == 0x18) {
            // Busy from an accepted bulk header until the last byte has moved or the transaction
            // is dropped, and as long as a TransferBusy fault lasts.
            reply = {static_cast<uint8_t>(m_bulk.active || m_transferBusy ? 0x0C : 0x00)};
            return true;
        }
        if (setup.index == 0x21) {
            if (!gen.interruptStatus)
                return false;
            reply = {chip.takeInterrupt()};
            return true;
        }
        // The low byte picks the request and the high byte the register: index 0x4122 reads
        // register 0x41 and replies with its value followed by 0x55.
        if ((setup.index & 0xFF) == 0x22 && gen.indexedRead) {
            reply = {chip.readRegister(static_cast<uint8_t>(setup.index >> 8)), 0x55};
            return true;
        }
        return false;
    case 0x8A:  // firmware: bus registers, flash
        if (!gen.firmware || setup.length == 0)
            return false;
        // firmwareRead fills the reply in place, so it needs its full size beforehand.
        reply.assign(setup.length, 0);
        return chip.firmwareRead(setup.index, reply.data(), reply.size());
    default:
        return false;
    }
}

// Carries out a write; false makes Control answer with a stall. 0x40 is a vendor request to the
// device in the OUT direction. Each case checks the length before it reads data, which may be null
// when the length is 0.
bool SimDevice::AcceptWrite(const platform::UsbSetup& setup, const uint8_t* data)
{
    if (setup.request != kVendorRequest || setup.requestType != 0x40)
        return false;
    const SimGeneration& gen = Generation();
    SimChip& chip = m_scanner.chip();
    const uint16_t length = setup.length;
    switch (setup.value) {
    case 0x82:  // bulk header
        // The length test must come first, since AcceptBulkHeader reads eight bytes without
        // checking.
        return length == 8 && AcceptBulkHeader(setup.index, data);
    case 0x83:  // select a register, or {register, value} pairs
        if (setup.index != 0)
            return false;
        if (length == 1) {
            chip.selectRegister(data[0]);
            return true;
        }
        // Length 0 is refused here too. An odd length is turned down before the first pair is
        // written, so a bad request changes no register.
        if (length < 2 || length > 64 || length % 2)
            return false;
        // Pairs are written in the order sent: the bytes 01 80 02 10 put 0x80 in register 0x01,
        // then 0x10 in register 0x02.
        for (uint16_t i = 0; i < length; i += 2)
            chip.writeRegister(data[i], data[i + 1]);
        return true;
    case 0x85:  // value of the selected register
        if (!gen.valueWrite || setup.index != 0 || length != 1)
            return false;
        chip.writeRegister(chip.selectedRegister(), data[0]);
        return true;
    case 0x8C:  // USB-side register; without data, the end of a bulk transaction
        if (length == 1 && setup.index <= 0xFF) {
            chip.writeUsbRegister(static_cast<uint8_t>(setup.index), data[0]);
            return true;
        }
        if (length == 0 && setup.index == 0 && gen.endBulkByRequest) {
            // Drops the transaction but, unlike request 0x8D below, does not cancel the chip's
            // image.
            m_bulk = Bulk{};
            return true;
        }
        return false;
    case 0x8D:  // cancel the bulk transaction; the image it was to carry goes too
        if (length != 1 || setup.index != 0)
            return false;
        m_bulk = Bulk{};
        chip.cancelImage();
        return true;
    case 0x8B:  // firmware: bus address, second chip, flash
        if (!gen.firmware || length == 0)
            return false;
        return chip.firmwareWrite(setup.index, data, length);
    default:
        return false;
    }
}

// Starts a bulk transaction from an eight-byte header, in one of two layouts depending on the
// generation. A refused header leaves the transaction in progress as it was; an accepted one
// replaces it, finished or not.
bool SimDevice::AcceptBulkHeader(uint16_t index, const uint8_t* header)
{
    Bulk bulk;
    if (!Generation().busForm()) {
        // Layout without bus form: direction, target, mode, a zero byte, then four bytes of
        // length. Direction 1 writes to the device and 0 reads from it.
        if (index != 0 || header[0] > 1 || header[3] != 0)
            return false;
        bulk.write = header[0] == 1;
        bulk.target.target = header[1];
        bulk.target.mode = header[2];
        // The port is the register selected at this moment, so the host has to select it before
        // sending the header.
        bulk.target.port = m_scanner.chip().selectedRegister();
        bulk.length = Le32(header + 4);
    } else {
        if (index != 0 && index != 1 && index != 8)
            return false;
        // In bus form the direction is in the index: 1 writes, 0 and 8 read. The header holds the
        // address and then the length.
        bulk.write = index == 1;
        bulk.target.busForm = true;
        bulk.target.kind = index;
        bulk.target.address = Le32(header);
        bulk.length = Le32(header + 4);
    }
    // A length of 0 is accepted but starts nothing, so a bulk transfer after it times out.
    bulk.active = bulk.length > 0;
    m_bulk = bulk;
    if (!bulk.write)
        m_scanner.chip().bulkAnnounced(bulk.target, bulk.length);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Bulk transfers

SimDevice::BulkStart SimDevice::BeginBulk(uint64_t connection, bool claimed, uint8_t endpoint, bool in,
                                          uint32_t length, uint32_t timeoutMs)
{
    // Checks and faults common to both directions. The caller may move data only if b.endpoint is
    // set, which happens at the very end; on an earlier return, status and cost already hold the
    // answer.
    BulkStart b;
    b.request = SimRequest{in ? SimRequestKind::BulkIn : SimRequestKind::BulkOut};
    b.request.endpoint = endpoint;
    b.request.length = length;
    const platform::UsbEndpoint* e = BulkEndpoint(endpoint);
    if (!Connected(connection)) {
        b.status = UsbStatus::NoDevice;
        return b;
    }
    // Such a call is refused before Reach, so it neither advances the scanner nor uses up a fault.
    if (!claimed || e == nullptr || e->isIn() != in) {
        b.status = UsbStatus::InvalidParam;
        return b;
    }
    if (!Reach(connection)) {
        b.status = UsbStatus::NoDevice;
        return b;
    }
    // Tested after Reach, because a power loss there clears the halts. A halted endpoint keeps
    // answering with a stall until ClearHalt, and no bulk fault is taken meanwhile.
    if (Halted(endpoint)) {
        b.status = UsbStatus::Stall;
        b.cost = kPacketUs;
        return b;
    }
    b.fault = m_faults.take(in ? SimFaultTarget::BulkIn : SimFaultTarget::BulkOut, in, 0, 0);
    UsbStatus struck = UsbStatus::Ok;
    if (b.fault && StrikesFirst(*b.fault, struck, b.cost, timeoutMs, endpoint)) {
        // Only a Halt fault leaves the endpoint halted, so only that is reported as Stall. A plain
        // Fail becomes Io, which needs no ClearHalt before the next transfer.
        b.status = struck == UsbStatus::Stall && b.fault->kind != SimFaultKind::Halt ? UsbStatus::Io : struck;
        return b;
    }
    if (!m_bulk.active || m_bulk.write == in) {
        b.status = UsbStatus::Timeout;  // nothing announced this way: the device neither takes nor sends
        b.cost = TimeoutUs(timeoutMs);
        return b;
    }
    b.endpoint = e;
    b.packet = e->maxPacketSize;
    // At least 1 here: a transaction is active only with a length above 0, and it is reset once
    // all its bytes have moved.
    b.remaining = m_bulk.length - m_bulk.moved;
    return b;
}

UsbStatus SimDevice::BulkOut(uint64_t connection, bool claimed, uint8_t endpoint, const uint8_t* data, uint32_t length,
                             uint32_t& sent, uint32_t timeoutMs)
{
    sent = 0;
    std::unique_lock lock(m_mutex);
    BulkStart b = BeginBulk(connection, claimed, endpoint, false, length, timeoutMs);
    if (b.endpoint) {
        SimChip& chip = m_scanner.chip();
        // The device takes data up to the end of the packet that carries the transaction's last
        // byte; whatever follows it is not taken.
        uint64_t accepted = length;
        // With 100 bytes remaining and 64-byte packets, a write of 512 is taken up to 128, the end
        // of the second packet. A write of 110 fits within those 128 and is taken whole.
        if (length > b.remaining)
            accepted = std::min<uint64_t>(length, (b.remaining + b.packet - 1) / b.packet * b.packet);
        if (b.fault && b.fault->kind == SimFaultKind::Short)
            accepted = std::min<uint64_t>(accepted, b.fault->length < length ? b.fault->length : length - 1u);
        // The filler after the transaction's last byte counts as sent for the host but does not
        // reach the chip: in the example of 128 accepted bytes, 100 are used.
        const uint64_t used = std::min(accepted, b.remaining);
        chip.acceptBulkData(m_bulk.target, m_bulk.moved, data, used);
        m_bulk.moved += used;
        if (m_bulk.moved == m_bulk.length)
            m_bulk = Bulk{};
        sent = static_cast<uint32_t>(accepted);
        // Packets are rounded up and one more is charged for each transfer: 130 bytes in 64-byte
        // packets cost 3 + 1 packet times.
        b.cost = (accepted + b.packet - 1) / b.packet * kPacketUs + kPacketUs;
        // The device leaves the rest of the data unanswered, so the host waits out its whole
        // time-out on top.
        if (accepted < length) {
            b.status = UsbStatus::Timeout;
            b.cost += TimeoutUs(timeoutMs);
        }
        b.cost += chip.takeCost();
    }
    if (length && Records())
        b.request.data.assign(data, data + sent);
    b.request.status = b.status;
    return Finish(lock, std::move(b.request), b.cost);
}

UsbStatus SimDevice::BulkIn(uint64_t connection, bool claimed, uint8_t endpoint, uint8_t* data, uint32_t length,
                            uint32_t& received, uint32_t timeoutMs)
{
    received = 0;
    std::unique_lock lock(m_mutex);
    BulkStart b = BeginBulk(connection, claimed, endpoint, true, length, timeoutMs);
    if (b.endpoint) {
        SimChip& chip = m_scanner.chip();
        // Whole packets until the transaction ends or the buffer is full; a packet that does not
        // fit the rest of the buffer overflows it and is lost.
        uint64_t n = b.remaining;
        uint64_t lost = 0;
        // With 1000 bytes remaining, a buffer of 600 and 512-byte packets, n is 512. The next
        // packet has 488 bytes but the buffer only 88 left, so lost is 488 and the read ends in
        // Overflow. A buffer that is a multiple of the packet size ends full and without error.
        if (b.remaining > length) {
            n = length / b.packet * b.packet;
            if (length % b.packet) {
                lost = std::min<uint64_t>(b.packet, b.remaining - n);
                b.status = UsbStatus::Overflow;
            }
        }
        // The read ends early, before any overflow could happen, so the lost bytes and the
        // Overflow status are withdrawn.
        if (b.fault && b.fault->kind == SimFaultKind::Short) {
            n = std::min<uint64_t>(n, b.fault->length < length ? b.fault->length : length - 1u);
            lost = 0;
            b.status = UsbStatus::Ok;
        }
        // Bytes of the n + lost go out as they become ready: the first n into the host's buffer,
        // the rest lost in the overflow.
        uint64_t moved = 0;
        std::vector<uint8_t> dropped;
        auto send = [&](uint64_t count) {
            // In the example with n = 512, send(1000) puts 512 bytes into the host's buffer and
            // the other 488 into dropped. The lost bytes are still asked of the chip, at their own
            // offset, because they leave the device all the same.
            const uint64_t kept = moved < n ? std::min(count, n - moved) : 0;
            chip.produceBulkData(m_bulk.target, m_bulk.moved + moved, data + std::min(moved, n), kept);
            if (count > kept) {
                dropped.resize(count - kept);
                chip.produceBulkData(m_bulk.target, m_bulk.moved + moved + kept, dropped.data(), dropped.size());
            }
            moved += count;
        };
        // Data the scan engine does not have yet: the whole packets that are there go, and the
        // read waits on the clock for the next one, the lock released meanwhile so that other
        // requests see the device as it is at their own time (the device never runs ahead of
        // the present). When the packet would come after the host's time-out, or never, the
        // device NAKs until the time-out passes.
        const Micros arrival = m_arrival;
        const Micros deadline = arrival + TimeoutUs(timeoutMs);
        bool starved = false;
        while (moved < n + lost) {
            const uint64_t rest = n + lost - moved;
            const uint64_t ready = chip.bulkDataReady(m_bulk.target, static_cast<size_t>(rest));
            if (ready == rest) {
                send(rest);
                break;
            }
            // Only full packets go out while more is to come: with 1300 bytes ready and 512-byte
            // packets, 1024 are sent and 276 wait for the rest of their packet.
            const uint64_t whole = ready / b.packet * b.packet;
            send(whole);
            const uint64_t next = std::min<uint64_t>(b.packet, n + lost - moved);
            const Micros at = chip.bulkDataReadyAt(m_bulk.target, static_cast<size_t>(next));
            if (at > deadline || (whole == 0 && at <= m_scanner.now())) {  // too late, or no progress
                starved = true;
                b.status = UsbStatus::Timeout;
                break;
            }
            lock.unlock();
            // Other threads may have moved the clock past this moment already; the wait is then 0
            // instead of a negative difference.
            Spend(at - std::min(at, platform::clock().now()));
            lock.lock();
            // The scanner has to catch up with the time just waited before its data is looked at
            // again. Scheduled faults strike on the way, so the connection is checked next.
            Arrive();
            if (!Connected(connection)) {
                b.status = UsbStatus::NoDevice;
                break;
            }
            // A fault that came in meanwhile strikes the read where it is.
            if (const std::optional<SimFault> f = m_faults.take(SimFaultTarget::BulkIn, true, 0, 0, true)) {
                if (f->kind == SimFaultKind::Short) {
                    // Bytes that have already gone out stay delivered; the read just ends here,
                    // with success.
                    n = std::min(n, moved);  // a short packet ends the transfer
                    lost = 0;
                    b.status = UsbStatus::Ok;
                    break;
                }
                if (f->kind == SimFaultKind::Timeout) {
                    starved = true;
                    b.status = UsbStatus::Timeout;
                    break;
                }
                UsbStatus struck = UsbStatus::Ok;
                // The cost can be ignored: Timeout is the one kind for which StrikesFirst sets it,
                // and that was handled above.
                Micros unused = 0;
                if (StrikesFirst(*f, struck, unused, timeoutMs, endpoint)) {
                    b.status = struck == UsbStatus::Stall && f->kind != SimFaultKind::Halt ? UsbStatus::Io : struck;
                    break;
                }
            }
        }
        const Micros waited = platform::clock().now() - arrival;
        // Lost bytes count as moved, so after an overflow the next read goes on behind them and
        // the host cannot get them again.
        m_bulk.moved += moved;
        if (m_bulk.moved >= m_bulk.length)
            m_bulk = Bulk{};
        received = static_cast<uint32_t>(std::min(moved, n));
        b.cost = (moved + b.packet - 1) / b.packet * kPacketUs + kPacketUs;
        // Charges only what is left of the time-out: after 300 ms of waiting with a time-out of
        // 1000 ms, 700 ms more. The inner minimum keeps the difference from going below 0.
        if (starved)
            b.cost += TimeoutUs(timeoutMs) - std::min(waited, TimeoutUs(timeoutMs));
        b.cost += chip.takeCost();
    }
    // The bytes are kept only for a record or a hook (a long scan moves hundreds of megabytes).
    if (Records())
        b.request.data.assign(data, data + received);
    b.request.status = b.status;
    return Finish(lock, std::move(b.request), b.cost);
}

}  // namespace sim
