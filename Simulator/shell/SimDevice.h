// A simulated scanner on USB: the USB shell of the device, above the device itself (SimScanner).
//
// It holds the descriptors and the connection (present, unplugged, re-enumerated after a power
// loss), decodes the vendor control requests as the device's generation record says
// (SimGeneration), runs the bulk transactions that a bulk header announces, and hands registers
// and data to the chip. Each request first brings the device up to the clock's present; it is
// written to the transcript, may be struck by a scheduled fault, and costs device time on the
// driver's clock (spent outside the device's lock): its own, plus whatever the device's work took
// (a firmware waiting for the flash, transfers on the SPI wire, a line still being captured). The
// shell is the only part of the simulated scanner that reads or spends the clock.
//
// Bulk reads send whole packets of what the transaction still holds and a short last one. Data
// the scan engine does not have yet is sent as it comes, packet by packet: the read waits in
// device time for it, and only when the next packet would come after the host's time-out does
// the device NAK until the time-out passes.
//
// Faults scheduled by time, scanned line or carriage position come into force as the device gets
// there: bringing the device up to a request's time, it stops at each such moment on the way, so
// a fault at line k strikes with line k's completion whenever the host next looks. A device fault
// (SimFaultTarget::Device) changes the device there and then; a request fault strikes the
// matching requests from then on, and a bulk read in progress where it ends (a short packet, a
// halt, a time-out). A halted bulk endpoint stalls every transfer until the host clears the halt.
//
// The host reaches it through the platform's USB interface: listing() gives the device as a bus
// lists it, whose open() gives a handle. A power loss or an unplug ends the connection: handles
// and listings of the old connection answer NoDevice from then on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Clock.h"
#include "SimConfig.h"
#include "SimFaults.h"
#include "Usb.h"
#include "controller/SimChip.h"
#include "shell/SimScanner.h"
#include "shell/SimTranscript.h"

namespace sim {

class SimUsbDevice;
class SimUsbHandle;

class SimDevice : public std::enable_shared_from_this<SimDevice> {
public:
    static std::shared_ptr<SimDevice> Create(SimConfig config);

    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const SimConfig& config() const { return m_config; }
    SimTranscript& transcript() { return m_transcript; }
    SimFaults& faults() { return m_faults; }

    // Run f(SimChip&) or f(SimScanner&) under the device's lock, the device brought up to the
    // clock's present first: inspection and set-up by tests.
    template <class F>
    auto withChip(F&& f)
    {
        return withScanner([&f](SimScanner& scanner) { return f(scanner.chip()); });
    }
    template <class F>
    auto withScanner(F&& f)
    {
        std::lock_guard lock(m_mutex);
        Arrive();
        return f(m_scanner);
    }
    uint8_t registerValue(uint8_t r);
    uint8_t usbRegisterValue(uint8_t r);
    uint16_t frontEndValue(uint8_t address);

    // Called after each control request and bulk transfer (but not after a control request to a
    // device that has gone), on the thread that made it, once the device has answered and spent
    // its time, outside the device's lock: a test can hold the host's sequence right after one of
    // its requests and let another thread try its own meanwhile. Null removes it.
    using RequestHook = std::function<void(const SimRequest&)>;
    void setRequestHook(RequestHook hook);

    // ---- Connection ----------------------------------------------------------------------
    bool present() const;
    // Pulls the cable: the device disappears from its bus.
    void unplug();
    // Plugs it in again, powered up afresh.
    void plug();
    // Power drops and comes back: registers return to their power-on values and the device
    // enumerates anew (same place, same descriptors).
    void powerLoss();
    // Handles of the current connection still open, and how many of them hold the interface.
    int openHandles() const;
    int claimedInterfaces() const;
    // True while a bulk transaction announced by a header still has bytes to move.
    bool bulkActive() const;

    // The device as a bus lists it now; null when unplugged.
    std::shared_ptr<platform::UsbDevice> listing();

    // Device time of the steps.
    static constexpr platform::Micros kControlUs = 125;  // one control request
    static constexpr platform::Micros kPacketUs = 20;    // one bulk packet

private:
    friend class SimUsbDevice;
    friend class SimUsbHandle;

    explicit SimDevice(SimConfig config);

    struct Bulk {
        bool active = false;
        bool write = false;
        SimBulkTarget target;
        uint64_t length = 0;
        uint64_t moved = 0;
    };

    // Steps of the host's handles; connection names the connection the handle belongs to.
    platform::UsbStatus Open(uint64_t connection);
    void Close(uint64_t connection, bool claimed);
    platform::UsbStatus Identity(uint64_t connection, uint16_t& vendorId, uint16_t& productId, uint16_t& release);
    platform::UsbStatus SelectFirstConfiguration(uint64_t connection);
    platform::UsbStatus ClaimFirstInterface(uint64_t connection, std::vector<platform::UsbEndpoint>& endpoints);
    void ReleaseInterface(uint64_t connection);
    platform::UsbStatus Control(uint64_t connection, const platform::UsbSetup& setup, uint8_t* in,
                                const uint8_t* out, uint32_t& transferred, uint32_t timeoutMs);
    platform::UsbStatus BulkOut(uint64_t connection, bool claimed, uint8_t endpoint, const uint8_t* data,
                                uint32_t length, uint32_t& sent, uint32_t timeoutMs);
    platform::UsbStatus BulkIn(uint64_t connection, bool claimed, uint8_t endpoint, uint8_t* data, uint32_t length,
                               uint32_t& received, uint32_t timeoutMs);
    platform::UsbStatus ClearHalt(uint64_t connection, uint8_t endpoint);
    platform::UsbStatus Reset(uint64_t connection);

    // Ends a request decided under lock: records it, lets the lock go, spends its device time and
    // calls a test's hook. Answers the request's status.
    platform::UsbStatus Finish(std::unique_lock<std::mutex>& lock, SimRequest request, platform::Micros cost);

    // With m_mutex held.
    bool Connected(uint64_t connection) const { return m_present && connection == m_connection; }
    // Brings the device up to the clock's present, the arrival time of the request in progress,
    // scheduled faults striking on the way; answers that time.
    platform::Micros Arrive();
    // The device time at which a waiting fault comes into force, or the next moment it may (a
    // line further off is reached line by line); kForever when it is not in sight.
    platform::Micros DueAt(const SimFaults::Waiting& w);
    // A request reaches the device: brought up to the present, faults that strike the device
    // with this request done; answers whether the connection still stands.
    bool Reach(uint64_t connection);
    // A device fault happens.
    void Strike(const SimFault& fault);
    bool Halted(uint8_t endpoint) const;
    // Whether a bulk transfer's bytes are kept with its request: for the transcript or a test's hook.
    bool Records() const { return m_transcript.recording() || m_requestHook != nullptr; }
    const SimGeneration& Generation() const { return m_scanner.generation(); }
    void EndConnection();
    void PowerUp();
    const platform::UsbEndpoint* BulkEndpoint(uint8_t address) const;
    // A bulk transfer as its first steps leave it: endpoint null when one of them ended it (status
    // and cost say how), else the endpoint to go on with; fault is the scheduled one it took.
    struct BulkStart {
        SimRequest request;
        const platform::UsbEndpoint* endpoint = nullptr;
        std::optional<SimFault> fault;
        platform::UsbStatus status = platform::UsbStatus::Ok;
        platform::Micros cost = 0;
        uint32_t packet = 0;     // the endpoint's packet size
        uint64_t remaining = 0;  // bytes the transaction still has to move
    };
    // The steps every bulk transfer begins with: the connection, an endpoint of the transfer's
    // direction on a claimed interface, a scheduled fault that strikes first, a transaction that
    // moves data this way.
    BulkStart BeginBulk(uint64_t connection, bool claimed, uint8_t endpoint, bool in, uint32_t length,
                        uint32_t timeoutMs);
    // Carries out a vendor request; false: the device stalls it.
    bool AnswerRead(const platform::UsbSetup& setup, std::vector<uint8_t>& reply);
    bool AcceptWrite(const platform::UsbSetup& setup, const uint8_t* data);
    bool AcceptBulkHeader(uint16_t index, const uint8_t* header);
    // Applies a fault that ends the request before the device acts; true when one did. endpoint:
    // the bulk endpoint that a halt halts (0 for a control request, which a halt only stalls).
    bool StrikesFirst(const SimFault& fault, platform::UsbStatus& status, platform::Micros& cost, uint32_t timeoutMs,
                      uint8_t endpoint = 0);

    const SimConfig m_config;
    mutable std::mutex m_mutex;
    SimScanner m_scanner;
    SimTranscript m_transcript;
    SimFaults m_faults;
    bool m_present = true;
    uint64_t m_connection = 1;
    uint8_t m_configuration = 0;  // active configuration value; 0 unconfigured
    int m_openHandles = 0;
    int m_claimed = 0;
    Bulk m_bulk;
    std::vector<uint8_t> m_halted;  // bulk endpoints halted until cleared
    bool m_transferBusy = false;    // the transfer status stuck busy (a fault) until power-on
    platform::Micros m_arrival = 0;
    RequestHook m_requestHook;
};

}  // namespace sim
