/*
 * Models the flash as a wrapping memory plus at most one pending write cycle. transfer decodes the
 * command byte; a program or erase goes to StartWrite, which records the change and the time it
 * ends but leaves the array alone. CatchUp applies the change once m_now reaches m_busyUntil, and
 * it runs before commands, peeks and pokes act, so they see finished cycles only. Device time
 * moves only through advanceTo.
 */
#include "controller/SimSerialFlash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sim {

using platform::Micros;

namespace {

// Most significant byte first: 01 02 03 gives 0x010203. The caller must have checked that three
// bytes are there.
uint32_t Address24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]; }

}  // namespace

SimSerialFlash::SimSerialFlash(uint32_t size, Timing timing) : m_size(size), m_timing(timing), m_array(size, 0xFF) {}

void SimSerialFlash::advanceTo(Micros now)
{
    if (now <= m_now)
        return;
    m_now = now;
    CatchUp();
}

uint8_t SimSerialFlash::status() const
{
    const bool busy = m_now < m_busyUntil;
    // A cycle with a busy time of 0 is over before CatchUp has run; the test on running hides its
    // latch in that gap.
    uint8_t s = busy ? kBusy : 0;
    // The latch stays set through a program or erase and clears as it ends.
    if (m_writeEnabled && (!m_cycle.running || busy))
        s |= kWriteEnabled;
    return s;
}

Micros SimSerialFlash::busyFor() const
{
    if (m_busyUntil == platform::kForever)
        return platform::kForever;
    return m_busyUntil > m_now ? m_busyUntil - m_now : 0;
}

void SimSerialFlash::CatchUp()
{
    // A cycle that a fault keeps busy for ever never gets past this test; only powerOn ends it.
    if (!m_cycle.running || m_now < m_busyUntil)
        return;
    // The length is cut at the array's end, since SimMemory would otherwise wrap and change bytes
    // at address 0. A cycle that does not land still clears the latch.
    if (m_cycle.lands && m_cycle.erase)
        m_array.erase(m_cycle.start, std::min<uint32_t>(kBlockSize, m_size - m_cycle.start));
    else if (m_cycle.lands)
        m_array.andWrite(m_cycle.start, m_cycle.page.data(), std::min<uint32_t>(kPageSize, m_size - m_cycle.start));
    m_cycle.running = false;
    m_writeEnabled = false;
}

void SimSerialFlash::powerOn()
{
    // A cycle whose time is already over still lands; one in progress is dropped by the lines
    // below.
    CatchUp();
    m_cycle.running = false;
    m_writeEnabled = false;
    m_busyUntil = 0;
}

void SimSerialFlash::peek(uint32_t address, uint8_t* out, size_t length)
{
    CatchUp();
    if (present())
        m_array.read(address, out, length);
    else
        std::memset(out, 0xFF, length);
}

void SimSerialFlash::poke(uint32_t address, const uint8_t* data, size_t length)
{
    // Unlike a program, a poke can set bits. If a cycle is still pending, its change is applied
    // later on top of the poked bytes.
    CatchUp();
    if (present())
        m_array.write(address, data, length);
}

void SimSerialFlash::StartWrite(const uint8_t* out, size_t outLength)
{
    // A command without a full address is ignored: it is not counted as refused, and the latch
    // stays set.
    if (outLength < 4)
        return;
    if (busy() || !m_writeEnabled) {
        ++m_counters.refused;
        return;
    }
    const uint8_t command = out[0];
    const uint32_t address = Address24(out + 1) % m_size;
    m_cycle = Cycle{.running = true, .lands = true, .erase = command == kBlockErase};
    if (m_cycle.erase) {
        ++m_counters.erases;
        m_cycle.start = address / kBlockSize * kBlockSize;
    } else {
        ++m_counters.programs;
        // Bytes beyond the page's end wrap to its start; the last ones sent for a place count.
        m_cycle.start = address / kPageSize * kPageSize;
        // Places the host sends nothing for stay 0xFF, which the AND leaves unchanged. Three bytes
        // sent to 0x1FE go to 0x1FE, 0x1FF and 0x100.
        m_cycle.page.fill(0xFF);
        for (size_t i = 4; i < outLength; ++i)
            m_cycle.page[(address - m_cycle.start + (i - 4)) % kPageSize] = out[i];
    }
    m_busyUntil = m_now + (m_cycle.erase ? m_timing.eraseUs : m_timing.programUs);
    if (!m_faultHook)
        return;
    // The hook is asked only about commands that were accepted and counted. ProgramFails stops an
    // erase too: the busy time passes as usual, but the bytes stay as they were.
    if (const std::optional<SimFault> fault = m_faultHook(command)) {
        if (fault->kind == SimFaultKind::StaysBusy) {
            m_busyUntil = platform::kForever;
            m_cycle.lands = false;
        } else if (fault->kind == SimFaultKind::ProgramFails) {
            m_cycle.lands = false;
        }
    }
}

void SimSerialFlash::transfer(const uint8_t* out, size_t outLength, uint8_t* reply, size_t replyLength)
{
    if (replyLength)
        std::memset(reply, 0xFF, replyLength);  // nothing drives the line: it reads high
    if (!present() || outLength == 0)
        return;
    CatchUp();
    const uint8_t command = out[0];
    // Answered ahead of the busy test, because the host polls it to learn when a cycle ends.
    if (command == kReadStatus) {
        ++m_counters.statusReads;
        const uint8_t s = status();
        std::fill(reply, reply + replyLength, s);  // the status repeats while clocked
        return;
    }
    const bool isBusy = busy();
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
        if (!isBusy && outLength >= 4 && replyLength) {
            ++m_counters.reads;
            m_array.read(Address24(out + 1) % m_size, reply, replyLength);
        }
        return;
    case kReadId:
        if (!isBusy) {
            ++m_counters.idReads;
            // The last byte is the exponent of the size, rounded down: 8 MiB is 2 to the 23rd,
            // bit_width gives 24, and the byte is 0x17. Reply bytes after the third stay 0xFF.
            const uint8_t id[3] = {kManufacturerId, kMemoryType, static_cast<uint8_t>(std::bit_width(m_size) - 1)};
            std::copy(id, id + std::min<size_t>(replyLength, sizeof id), reply);
        }
        return;
    case kPageProgram:
    case kBlockErase:
        StartWrite(out, outLength);
        return;
    default:
        return;  // a command this part does not know
    }
}

}  // namespace sim
