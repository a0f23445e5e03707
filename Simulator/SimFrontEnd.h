// The simulated scanner's analog front end: 48 registers whose width depends on the part. The
// controller reaches them through its own registers (SimChip). Its electrical model (offset and
// gain applied to the sensor's signal, the conversion to codes) comes with the scan engine and
// reads its values from here. Runs on the device's time (advanceTo); never reads a clock.
#pragma once

#include <array>
#include <cstdint>

#include "Clock.h"
#include "SimConfig.h"

namespace sim {

class SimFrontEnd {
public:
    static constexpr int kRegisters = 48;

    explicit SimFrontEnd(FrontEndType type);

    FrontEndType type() const { return m_type; }
    // Bits per register: 9 on the AD9826 and the HT82V36, 8 on the others.
    unsigned width() const;

    // 0 for an address the part does not have.
    uint16_t read(uint8_t address) const;
    // The value is cut to the register width; an address the part does not have is ignored.
    void write(uint8_t address, uint16_t value);

    // Every register back to 0.
    void powerOn();
    void advanceTo(platform::Micros) {}  // nothing here changes with time yet

private:
    FrontEndType m_type;
    std::array<uint16_t, kRegisters> m_regs{};
};

}  // namespace sim
