/*
 * Simulates a serial flash chip that takes one command per transfer and keeps its write enable and
 * busy time between transfers. A program or erase needs a write enable first and uses it up; while
 * the part is busy, only a status read gets an answer. The array changes as soon as the command
 * arrives, and the busy time then runs out on the platform clock. peek() and poke() reach the
 * array without looking at either state.
 */
#include "SimSerialFlash.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sim {

using platform::Micros;

namespace {

// The most significant byte comes first: 01 02 03 gives 0x010203.
uint32_t Address24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]; }

}  // namespace

SimSerialFlash::SimSerialFlash(uint32_t size, Timing timing) : m_size(size), m_timing(timing), m_array(size, 0xFF) {}

uint8_t SimSerialFlash::status() const
{
    uint8_t s = m_writeEnabled ? kWriteEnabled : 0;
    if (platform::clock().now() < m_busyUntil)
        s |= kBusy;
    return s;
}

Micros SimSerialFlash::busyFor() const
{
    const Micros now = platform::clock().now();
    // Tested before the subtraction, so that a part stuck busy reports forever and not a remainder
    // that shrinks.
    if (m_busyUntil == platform::kForever)
        return platform::kForever;
    return m_busyUntil > now ? m_busyUntil - now : 0;
}

void SimSerialFlash::settle()
{
    // Ends a normal busy time at once; a part stuck busy by a fault stays stuck until powerOn().
    if (m_busyUntil != platform::kForever)
        m_busyUntil = 0;
}

void SimSerialFlash::powerOn()
{
    m_writeEnabled = false;
    m_busyUntil = 0;
}

void SimSerialFlash::peek(uint32_t address, uint8_t* out, size_t length) const
{
    if (present())
        m_array.read(address, out, length);
    else
        std::memset(out, 0xFF, length);
}

void SimSerialFlash::poke(uint32_t address, const uint8_t* data, size_t length)
{
    if (present())
        m_array.write(address, data, length);
}

// Uses up the write enable and starts the busy time. The caller alters the array only if changes
// comes back true: ProgramFails clears it but keeps the normal busy time, StaysBusy clears it and
// never ends.
void SimSerialFlash::StartWrite(uint8_t command, Micros duration, bool& changes)
{
    m_writeEnabled = false;
    changes = true;
    const Micros now = platform::clock().now();
    m_busyUntil = now + duration;
    if (!m_faultHook)
        return;
    if (const std::optional<SimFault> fault = m_faultHook(command)) {
        if (fault->kind == SimFaultKind::StaysBusy) {
            m_busyUntil = platform::kForever;
            changes = false;
        } else if (fault->kind == SimFaultKind::ProgramFails) {
            changes = false;
        }
    }
}

void SimSerialFlash::transfer(const uint8_t* out, size_t outLength, uint8_t* reply, size_t replyLength)
{
    if (replyLength)
        std::memset(reply, 0xFF, replyLength);  // nothing drives the line: it reads high
    if (!present() || outLength == 0)
        return;
    const uint8_t command = out[0];
    // Handled before the busy test, so that a host can poll while a write runs.
    if (command == kReadStatus) {
        ++m_counters.statusReads;
        const uint8_t s = status();
        std::fill(reply, reply + replyLength, s);  // the status repeats while clocked
        return;
    }
    const bool isBusy = (status() & kBusy) != 0;
    switch (command) {
    case kWriteEnable:
        if (!isBusy)
            m_writeEnabled = true;
        return;
    case kWriteDisable:
        if (!isBusy)
            m_writeEnabled = false;
        return;
    case kRead:
        // Four bytes are the command and its address; a read refused here leaves the reply at
        // 0xFF.
        if (!isBusy && outLength >= 4 && replyLength)
            m_array.read(Address24(out + 1) % m_size, reply, replyLength);
        return;
    case kPageProgram: {
        if (outLength < 4)
            return;
        if (isBusy || !m_writeEnabled) {
            ++m_counters.refused;
            return;
        }
        bool changes = false;
        StartWrite(command, m_timing.programUs, changes);
        ++m_counters.programs;
        // With no data bytes the command still costs the write enable and the busy time, but
        // programs nothing.
        if (!changes || outLength == 4)
            return;
        // Bytes beyond the page's end wrap to its start; the last ones sent for a place count.
        const uint32_t address = Address24(out + 1) % m_size;
        const uint32_t page = address / kPageSize * kPageSize;
        std::array<uint8_t, kPageSize> bytes;
        // Places that get no data stay 0xFF, which leaves the array's bits alone when ANDed in.
        bytes.fill(0xFF);
        // Starting 3 bytes before the page's end, data bytes 0 to 2 fill the tail and byte 3 lands
        // on the page's first place.
        for (size_t i = 4; i < outLength; ++i)
            bytes[(address - page + (i - 4)) % kPageSize] = out[i];
        m_array.andWrite(page, bytes.data(), std::min<uint32_t>(kPageSize, m_size - page));
        return;
    }
    case kBlockErase: {
        if (outLength < 4)
            return;
        if (isBusy || !m_writeEnabled) {
            ++m_counters.refused;
            return;
        }
        bool changes = false;
        StartWrite(command, m_timing.eraseUs, changes);
        ++m_counters.erases;
        if (changes) {
            // Any address inside a block selects the whole block; the length is cut where the
            // array ends before the block does.
            const uint32_t block = Address24(out + 1) % m_size / kBlockSize * kBlockSize;
            m_array.erase(block, std::min<uint32_t>(kBlockSize, m_size - block));
        }
        return;
    }
    default:
        return;  // a command this part does not know
    }
}

}  // namespace sim
