// The simulated scanner's scan engine: lines captured one after another into the image FIFO that
// the host's bulk reads drain.
//
// A capture delivers a number of lines of one length, each taking one line period. A line that is
// complete while the FIFO has no room for it stays in the sensor: capture is held back until a
// read makes room, and the next line starts only then, so no line is ever dropped. The engine
// knows when data will be ready (readyAt), so the USB shell can let a read wait in virtual time
// for a line still being captured. A capture can wait to begin (for the carriage to reach the
// first line): it is active, but no line comes until begin() names its start.
//
// Where the lines come from is the capture's line source (the optics will be one; tests give
// their own). The engine runs on the device's time: the composition brings it up to the present
// with advanceTo and it never reads a clock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Clock.h"

namespace sim {

class SimLineSource {
public:
    virtual ~SimLineSource() = default;
    // Forms line `index` of the capture (counted from 0) into out.
    virtual void formLine(uint64_t index, uint8_t* out, size_t length) = 0;
};

struct SimCapture {
    uint64_t lines = 0;             // lines the capture delivers
    size_t lineBytes = 0;           // bytes of one line
    platform::Micros periodUs = 0;  // time to capture one line
};

class SimScanEngine {
public:
    // packetBytes: the largest packet the image goes out in.
    SimScanEngine(size_t fifoBytes, size_t packetBytes) : m_fifoBytes(fifoBytes), m_packetBytes(packetBytes) {}

    size_t fifoBytes() const { return m_fifoBytes; }

    // No capture, the FIFO empty.
    void powerOn();
    void advanceTo(platform::Micros now);

    // Starts a capture at the engine's present time: its first line is complete one period later.
    // The source must live until the capture stops. A line that does not fit the FIFO beside one
    // whole packet is refused (false, nothing starts): with it held back, the FIFO could hold less
    // than a packet and no read would ever make room.
    // With `waits`, the first line starts only when begin() says so.
    bool start(const SimCapture& capture, SimLineSource& source, bool waits = false);
    // A waiting capture's first line starts at `at` (not before the present).
    void begin(platform::Micros at);
    // Ends the capture and empties the FIFO.
    void stop();
    // Empties the FIFO and lets capture go on (a line held back enters at once).
    void flush();
    // The capture ends after `lines` lines (never before the lines already in).
    void limitLines(uint64_t lines) { m_capture.lines = std::min(m_capture.lines, std::max(lines, m_captured)); }
    // The sensor stops delivering (a fault): no further line is captured, though the capture
    // still runs; what the FIFO holds can still be read. Until the capture stops.
    void stopProducing() { m_producing = false; }

    // True from start to stop: image reads drain the FIFO (the DRAM otherwise).
    bool active() const { return m_source != nullptr; }
    // True while lines are still to come.
    bool capturing() const { return active() && m_captured < m_capture.lines; }
    // Bytes in the FIFO.
    size_t available() const { return m_size; }
    // Bytes of one line of the capture (0 without one).
    size_t lineBytes() const { return m_capture.lineBytes; }
    // Lines that went into the FIFO since the capture started.
    uint64_t linesCaptured() const { return m_captured; }
    // True when a complete line waits for room in the FIFO.
    bool heldBack() const { return m_held; }
    // The device time at which the line in the sensor is complete; kForever when no line is
    // coming or the complete one waits for room.
    platform::Micros nextLineAt() const
    {
        return capturing() && !m_held && m_producing ? m_lineDoneAt : platform::kForever;
    }
    // The device time at which at least `bytes` will be in the FIFO if nothing drains it: the
    // present when they are there already; kForever when they never will be (the capture ends
    // before, or the FIFO cannot hold them).
    platform::Micros readyAt(size_t bytes) const;

    // Takes up to length bytes from the FIFO (at most available()); a line held back enters as
    // soon as there is room.
    void read(uint8_t* out, size_t length);

private:
    // Moves the lines that are complete by now into the FIFO while there is room.
    void Capture();
    void Push(const uint8_t* data, size_t length);

    size_t m_fifoBytes;
    size_t m_packetBytes;
    platform::Micros m_now = 0;
    SimCapture m_capture;
    SimLineSource* m_source = nullptr;
    uint64_t m_captured = 0;
    platform::Micros m_lineDoneAt = 0;  // when the line in the sensor is complete
    bool m_held = false;
    bool m_producing = true;
    std::vector<uint8_t> m_ring;  // the FIFO, m_fifoBytes once a capture starts
    size_t m_head = 0;
    size_t m_size = 0;
    std::vector<uint8_t> m_line;
};

}  // namespace sim
