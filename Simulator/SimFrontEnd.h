// The simulated scanner's analog front end: 48 registers whose width depends on the part. The
// controller reaches them through its own registers (SimChip); the optics read offset and gain
// from here.
#pragma once

#include <array>
#include <cstdint>

#include "SimConfig.h"

namespace sim {

class SimFrontEnd {
public:
    static constexpr int kRegisters = 48;

    explicit SimFrontEnd(FrontEndType type);

    FrontEndType type() const { return m_type; }
    // Bits per register: 9 on the AD9826, 8 on the others.
    unsigned width() const;

    // 0 for an address the part does not have.
    uint16_t read(uint8_t address) const;
    // The value is cut to the register width; an address the part does not have is ignored.
    void write(uint8_t address, uint16_t value);

    // Every register back to 0.
    void powerOn();

private:
    FrontEndType m_type;
    std::array<uint16_t, kRegisters> m_regs{};
};

}  // namespace sim
