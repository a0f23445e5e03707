/*
 * Moves finished lines from a line source into a ring buffer as device time advances, and hands
 * the bytes out to reads. Capture does the moving and runs after each event that can let a line
 * in: time advancing, a start or begin, a read, a flush. A line that finds no room sets m_held,
 * which stops the line clock until space appears. The ring's content is m_size bytes from m_head,
 * wrapping at m_fifoBytes.
 */
#include "controller/SimScanEngine.h"

#include <algorithm>
#include <cstring>

namespace sim {

using platform::Micros;

void SimScanEngine::powerOn()
{
    // stop() leaves the line count standing, so it can still be read after a capture ends; only
    // here and in start is it reset.
    stop();
    m_captured = 0;
}

void SimScanEngine::advanceTo(Micros now)
{
    if (now <= m_now)
        return;
    m_now = now;
    Capture();
}

bool SimScanEngine::start(const SimCapture& capture, SimLineSource& source, bool waits)
{
    // The packet size is compared first because the subtraction after it is unsigned and would
    // wrap. A refusal leaves a capture already running untouched.
    if (m_packetBytes > m_fifoBytes || capture.lineBytes > m_fifoBytes - m_packetBytes)
        return false;
    m_capture = capture;
    m_source = &source;
    m_captured = 0;
    m_held = false;
    m_producing = true;
    m_lineDoneAt = waits ? platform::kForever : m_now + capture.periodUs;
    m_ring.assign(m_fifoBytes, 0);
    m_head = 0;
    m_size = 0;
    Capture();
    return true;
}

void SimScanEngine::begin(Micros at)
{
    if (!active() || m_captured > 0)
        return;
    m_lineDoneAt = std::max(at, m_now) + m_capture.periodUs;
    Capture();
}

void SimScanEngine::stop()
{
    m_source = nullptr;
    m_capture = SimCapture{};
    m_held = false;
    m_producing = true;
    m_ring = {};
    m_line = {};
    m_head = 0;
    m_size = 0;
}

Micros SimScanEngine::readyAt(size_t bytes) const
{
    if (m_size >= bytes)
        return m_now;
    const size_t lineBytes = m_capture.lineBytes;
    if (!capturing() || m_held || !m_producing || lineBytes == 0 || m_lineDoneAt == platform::kForever)
        return platform::kForever;
    // Whole lines needed, rounded up: with 100 bytes held, 250 asked for and lines of 60, (150 +
    // 59) / 60 gives 3, so the answer is two periods after the line now in the sensor.
    const uint64_t lines = (bytes - m_size + lineBytes - 1) / lineBytes;
    if (lines > m_capture.lines - m_captured || lines > (m_fifoBytes - m_size) / lineBytes)
        return platform::kForever;
    return m_lineDoneAt + (lines - 1) * m_capture.periodUs;
}

void SimScanEngine::flush()
{
    m_head = 0;
    m_size = 0;
    Capture();
}

void SimScanEngine::Capture()
{
    // One call can catch up on several lines, each timed from the one before: due at 20 with
    // period 10 and the present at 55, lines enter for 20, 30, 40 and 50, and the next is due at
    // 60. Had the first been held until 55, the next would be due at 65.
    while (capturing() && m_producing && m_lineDoneAt <= m_now) {
        const size_t lineBytes = m_capture.lineBytes;
        if (lineBytes > m_fifoBytes - m_size) {
            m_held = true;  // the line stays in the sensor until a read makes room
            return;
        }
        // A line held back leaves the sensor now, and the next one starts after it.
        const Micros doneAt = m_held ? m_now : m_lineDoneAt;
        m_held = false;
        m_line.resize(lineBytes);
        m_source->formLine(m_captured, m_line.data(), lineBytes);
        Push(m_line.data(), lineBytes);
        ++m_captured;
        m_lineDoneAt = doneAt + m_capture.periodUs;
    }
}

void SimScanEngine::Push(const uint8_t* data, size_t length)
{
    // Leaving here also avoids a modulo by zero when the FIFO size is 0. Push does not check for
    // room; Capture has done so.
    if (length == 0)
        return;
    size_t at = (m_head + m_size) % m_fifoBytes;
    while (length > 0) {
        const size_t piece = std::min(length, m_fifoBytes - at);
        std::memcpy(m_ring.data() + at, data, piece);
        data += piece;
        length -= piece;
        m_size += piece;
        at = (at + piece) % m_fifoBytes;
    }
}

void SimScanEngine::read(uint8_t* out, size_t length)
{
    length = std::min(length, m_size);
    while (length > 0) {
        const size_t piece = std::min(length, m_fifoBytes - m_head);
        std::memcpy(out, m_ring.data() + m_head, piece);
        out += piece;
        length -= piece;
        m_size -= piece;
        m_head = (m_head + piece) % m_fifoBytes;
    }
    Capture();
}

}  // namespace sim
