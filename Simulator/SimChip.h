// The simulated scanner's controller chip: its register file with the registers' side effects,
// the analog front end reached through controller registers, and the USB-side registers.
//
// The chip knows nothing of USB requests; the USB shell (SimDevice) decodes them and calls in
// here. Later layers hang off the chip: memories and serial flash, mechanics, optics and the
// scan engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "SimConfig.h"
#include "SimFrontEnd.h"

namespace sim {

// Where the data of a bulk transaction goes to or comes from, as its header announced it.
struct SimBulkTarget {
    bool busForm = false;   // header with a bus address (releases from 0x600)
    uint8_t target = 0;     // short form: 0x00 memory, 0x11 controller registers
    uint8_t mode = 0;       // short form: mode byte
    uint8_t port = 0;       // short form: the register selected before the header (data port or first register)
    uint32_t address = 0;   // bus form: bus address
    uint16_t kind = 0;      // bus form: 0 read, 1 write, 8 whole-scan read
};

class SimChip {
public:
    SimChip(uint16_t release, FrontEndType frontEnd);

    uint16_t release() const { return m_release; }

    // Power-on state: every register 0.
    void powerOn();

    // Controller registers as the host reads and writes them.
    uint8_t readRegister(uint8_t r) const;
    void writeRegister(uint8_t r, uint8_t value);
    // Sets a register without its side effects (test set-up).
    void pokeRegister(uint8_t r, uint8_t value) { m_regs[r] = value; }

    // The register chosen by a one-byte select request, for the following value request or bulk
    // transfer.
    uint8_t selectedRegister() const { return m_selected; }
    void selectRegister(uint8_t r) { m_selected = r; }

    uint8_t usbRegister(uint8_t r) const { return m_usbRegs[r]; }
    void writeUsbRegister(uint8_t r, uint8_t value) { m_usbRegs[r] = value; }

    // Next interrupt event (0 none); reading it clears it.
    uint8_t takeInterrupt();
    void raiseInterrupt(uint8_t code) { m_interrupt = code; }

    SimFrontEnd& frontEnd() { return m_frontEnd; }
    const SimFrontEnd& frontEnd() const { return m_frontEnd; }

    // Data of a bulk transaction; offset counts the transaction's bytes moved before these.
    void acceptBulkData(const SimBulkTarget& target, uint64_t offset, const uint8_t* data, size_t length);
    void produceBulkData(const SimBulkTarget& target, uint64_t offset, uint8_t* out, size_t length);

private:
    void UpdateFrontEndReadback();

    uint16_t m_release;
    std::array<uint8_t, 256> m_regs{};
    std::array<uint8_t, 256> m_usbRegs{};
    uint8_t m_selected = 0;
    uint8_t m_interrupt = 0;
    uint8_t m_pendingPairRegister = 0;  // first byte of a {register, value} pair split between transfers
    SimFrontEnd m_frontEnd;
};

}  // namespace sim
