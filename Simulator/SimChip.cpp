#include "SimChip.h"

#include <cstring>

namespace sim {

namespace {

// Controller registers that reach the analog front end.
constexpr uint8_t kAfeReadAddress = 0x50;
constexpr uint8_t kAfeReadHigh = 0x46;
constexpr uint8_t kAfeReadLow = 0x47;
constexpr uint8_t kAfeWriteAddress = 0x51;
constexpr uint8_t kAfeWriteHigh = 0x3A;
constexpr uint8_t kAfeWriteLow = 0x3B;

constexpr uint8_t kTargetRegisters = 0x11;

}  // namespace

SimChip::SimChip(uint16_t release, FrontEndType frontEnd) : m_release(release), m_frontEnd(frontEnd) {}

void SimChip::powerOn()
{
    m_regs.fill(0);
    m_usbRegs.fill(0);
    m_selected = 0;
    m_interrupt = 0;
    m_pendingPairRegister = 0;
    m_frontEnd.powerOn();
}

uint8_t SimChip::readRegister(uint8_t r) const { return m_regs[r]; }

void SimChip::writeRegister(uint8_t r, uint8_t value)
{
    m_regs[r] = value;
    switch (r) {
    case kAfeWriteLow:  // completes a front-end write
        m_frontEnd.write(m_regs[kAfeWriteAddress], static_cast<uint16_t>((m_regs[kAfeWriteHigh] << 8) | value));
        break;
    case kAfeReadAddress:
        UpdateFrontEndReadback();
        break;
    default:
        break;
    }
}

// The front-end value chosen by register 0x50 appears in 0x46 and 0x47: up to release 0x5FF as a
// 16-bit value (0x46 high), from 0x600 with bit 7 and up in 0x46 and the low byte in 0x47.
void SimChip::UpdateFrontEndReadback()
{
    const uint16_t value = m_frontEnd.read(m_regs[kAfeReadAddress]);
    if (m_release < 0x600) {
        m_regs[kAfeReadHigh] = static_cast<uint8_t>(value >> 8);
        m_regs[kAfeReadLow] = static_cast<uint8_t>(value);
    } else {
        m_regs[kAfeReadHigh] = static_cast<uint8_t>(value >> 7);
        m_regs[kAfeReadLow] = static_cast<uint8_t>(value);
    }
}

uint8_t SimChip::takeInterrupt()
{
    const uint8_t code = m_interrupt;
    m_interrupt = 0;
    return code;
}

void SimChip::acceptBulkData(const SimBulkTarget& target, uint64_t offset, const uint8_t* data, size_t length)
{
    if (target.busForm || target.target != kTargetRegisters)
        return;  // memories are not simulated yet: the data is taken and dropped
    for (size_t i = 0; i < length; ++i) {
        if ((offset + i) % 2 == 0)
            m_pendingPairRegister = data[i];
        else
            writeRegister(m_pendingPairRegister, data[i]);
    }
}

void SimChip::produceBulkData(const SimBulkTarget& target, uint64_t offset, uint8_t* out, size_t length)
{
    if (target.busForm || target.target != kTargetRegisters) {
        std::memset(out, 0, length);  // memories are not simulated yet
        return;
    }
    // Two bytes per register from the selected one on: its value, then 0.
    for (size_t i = 0; i < length; ++i) {
        const uint64_t at = offset + i;
        out[i] = at % 2 == 0 ? m_regs[static_cast<uint8_t>(target.port + at / 2)] : 0;
    }
}

}  // namespace sim
