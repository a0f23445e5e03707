/*
 * Holds the front end's registers as plain values, with each write cut to the part's width.
 */
#include "SimFrontEnd.h"

namespace sim {

SimFrontEnd::SimFrontEnd(FrontEndType type) : m_type(type) {}

unsigned SimFrontEnd::width() const
{
    return m_type == FrontEndType::AD9826 || m_type == FrontEndType::HT82V36 ? 9 : 8;
}

uint16_t SimFrontEnd::read(uint8_t address) const { return address < kRegisters ? m_regs[address] : 0; }

void SimFrontEnd::write(uint8_t address, uint16_t value)
{
    // The nine-bit mask is 0x1FF, so 0x3FF is kept as 0x1FF.
    if (address < kRegisters)
        m_regs[address] = static_cast<uint16_t>(value & ((1u << width()) - 1));
}

void SimFrontEnd::powerOn() { m_regs.fill(0); }

}  // namespace sim
