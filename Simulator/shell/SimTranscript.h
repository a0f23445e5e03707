// Record of everything the host asked of a simulated scanner, for tests that check the wire.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Usb.h"

namespace sim {

enum class SimRequestKind {
    Open,
    SetConfiguration,
    ClaimInterface,
    ReleaseInterface,
    Close,
    Reset,
    ClearHalt,
    Control,
    BulkOut,
    BulkIn,
};

struct SimRequest {
    SimRequest() = default;
    explicit SimRequest(SimRequestKind k) : kind(k) {}
    SimRequest(SimRequestKind k, const platform::UsbSetup& s) : kind(k), setup(s) {}

    SimRequestKind kind = SimRequestKind::Control;
    platform::UsbSetup setup{};  // Control
    uint8_t endpoint = 0;        // bulk and clear-halt; the configuration value of SetConfiguration
    uint32_t length = 0;         // bulk: bytes asked for (in) or offered (out)
    std::vector<uint8_t> data;   // bytes that crossed the wire, either way
    platform::UsbStatus status = platform::UsbStatus::Ok;

    // Control requests and bulk transfers; the rest is handling of the device.
    bool onWire() const;
    // One line: "W83 0000: 10 5A" (control write, command, index, data), "R8E 6D22 #2: 3C 55"
    // (control read, length asked, bytes received), "BO 512: ..." (bulk out, bytes offered),
    // "BI #512: ..." (bulk in, bytes asked, bytes received); a run of 8 or more zeros that ends
    // the data is written "00*n"; a failure adds " !" and the status.
    std::string text() const;
};

// Bytes as text: "10 5A 00*12".
std::string HexBytes(const uint8_t* data, size_t length);

class SimTranscript {
public:
    void record(SimRequest request);
    std::vector<SimRequest> requests() const;
    // The text of the wire requests, oldest first (every request with all).
    std::vector<std::string> lines(bool all = false) const;
    void clear();
    // Off: requests are only counted (long runs that would fill memory with their record), and
    // the device does not even copy the bytes of its transfers for the record.
    void setRecording(bool on);
    bool recording() const { return m_recording.load(std::memory_order_relaxed); }
    // Requests seen since the last clear, recorded or not.
    size_t count() const;

private:
    mutable std::mutex m_mutex;
    std::vector<SimRequest> m_requests;
    std::atomic<bool> m_recording{true};
    size_t m_count = 0;
};

}  // namespace sim
