// How each controller generation of the simulated scanner speaks: one record per generation,
// chosen by the release number when the device is made, which the USB shell and the chip ask
// instead of comparing release numbers.
//
// This is the device's own description, written from the device's side. The driver keeps its own
// record of the same protocol; the two are written separately on purpose, so that the simulated
// scanner checks the driver instead of repeating it.
#pragma once

#include <cstdint>
#include <span>

#include "controller/SimFields.h"

namespace sim {

// What a status register bit reports.
enum class SimSignal {
    PowerBit,         // the host's power bit (register 0x06 bit 4) is set since power-on
    BufferEmpty,      // the image FIFO holds nothing
    HomeSensor,       // the carriage is at home
    LampOn,           // the lamp is lit
    MotorMoving,      // the motor moves
    MotorEnabled,     // the motor is powered
    DataEnabled,      // a capture runs
    DocumentJam,      // the feeder is jammed
    CoverClosed,      // the cover switch sees the cover closed
    PaperPathClear,   // the feeder's paper-path sensor sees no paper
};

struct SimStatusBit {
    uint8_t reg;
    uint8_t bit;
    SimSignal signal;
};

// A register pair of the general-purpose pins: a data register, its output-enable register, the
// pin of bit 0 and the bits that are pins.
struct SimGpioBank {
    uint8_t data;
    uint8_t enable;
    uint8_t firstPin;
    uint8_t bits;
};

// Where the system clock (USB register 0x10) and the AHB clock (0x13) take their codes from.
enum class SimClockCodes { None, Ports, Bus };

// How memory is addressed: through data ports with a 16-bit (0x2A-0x2B) or 24-bit (0x29-0x2B)
// address in units of 32 bytes, or with a byte address on the chip's bus that the bulk header
// carries.
enum class SimMemoryAccess { Ports16, Ports24, Bus };

// How the serial flash is reached: through the firmware's requests, or by the host driving the
// chip's SPI controller on the bus.
enum class SimFlashPath { Firmware, SpiController };

// What a generation has; what a record leaves out it does not have (or has the first form of).
struct SimGeneration {
    const char* chip = "";      // the controller of the generation, for messages
    SimChipFamily family = SimChipFamily::GL646;  // whose field table and motor tables it has
    uint16_t first = 0;         // lowest release number of the generation

    // ---- Control requests
    bool selectedRead = false;     // 0x84: the value of the register selected by a one-byte 0x83
    bool valueWrite = false;       // 0x85: a value for the selected register
    bool indexedRead = false;      // 0x8E, index register << 8 | 0x22: the value and a 0x55 marker
    bool statusRequests = false;   // 0x8E, index 0x00 (speed) and 0x18 (transfer in progress)
    bool interruptStatus = false;  // 0x8E, index 0x21: the oldest interrupt event
    bool firmware = false;         // 0x8A and 0x8B: bus registers, second chip, flash
    bool apbWindow = false;        // firmware sub-codes 5 and 6: 32-bit reads through the APB window
    bool endBulkByRequest = false;  // 0x8C without data ends a bulk transaction

    // ---- Memories, bulk headers, front end, clocks, flash
    // Bus: bulk headers carry a bus address (index 0 read, 1 write, 8 scan); else the short form.
    SimMemoryAccess memory = SimMemoryAccess::Ports16;
    bool sram = false;              // SRAM through 0x5B-0x5C and port 0x28
    bool splitReadback = false;     // front-end readback: bit 7 and up in 0x46 (else the high byte)
    SimClockCodes systemClock = SimClockCodes::None;  // codes of USB register 0x10
    bool ahbClock = false;          // USB register 0x13 selects the AHB clock (bus codes)
    SimFlashPath flash = SimFlashPath::Firmware;

    // ---- Status registers: computed when read, never written
    std::span<const SimStatusBit> statusBits;
    uint8_t validWordLast = 0x44;   // VALIDWORD from 0x42 to this register, most significant byte first

    // ---- General-purpose pins
    std::span<const SimGpioBank> gpioBanks;

    bool busForm() const { return memory == SimMemoryAccess::Bus; }
    // True for the registers that report state: the status bits' registers, VALIDWORD, the
    // front-end readback 0x46-0x47 and the line counter 0x4B-0x4D.
    bool isStatusRegister(uint8_t r) const;

    // The record of the generation that a device of this release number speaks.
    static const SimGeneration& ForRelease(uint16_t release);
};

// The clock (MHz) that a code of USB register 0x10 or 0x13 selects; 0 for a code that selects none.
int SimClockMhz(SimClockCodes codes, uint8_t code);

}  // namespace sim
