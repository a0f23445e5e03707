// The simulated scanner's controller chip: its register file with the registers' side effects,
// the analog front end reached through controller registers, the USB-side registers (clocks),
// the interrupt events, the memories and the serial flash.
//
// The chip knows nothing of USB requests; the USB shell (SimDevice) decodes them and calls in
// here. Memories by generation:
// - below release 0x600 the DRAM is reached through data ports: the memory address (registers
//   0x2A-0x2B below 0x400, 0x29-0x2B from 0x400; the write of 0x2B loads it) counts units of
//   kMemoryUnit bytes; transfers through port 0x3C (write) and 0x45 (read) continue from where
//   the last one ended. From 0x300 the SRAM (64 KiB, byte address in 0x5B-0x5C, loaded by the
//   write of 0x5C) takes writes through port 0x28.
// - from 0x600 transfers carry a byte address on the chip's bus: DRAM from 0x10000000, the SPI
//   controller at 0x3000000 (0x602 only), and bus registers and tables everywhere else (the
//   gamma and motor phase tables at 0x1000000 to 0x1000A7F, read back 32 bits at a time through
//   the APB window: address request 0x8B/6, data request 0x8A/5).
// - the firmware requests (0x8B/0x0B address, 0x8B/0x0C data) write a second chip's memory, and
//   on releases other than 0x602 (0x8B/0x0F program, 0x8A/0x0F read, 0x8B/0x11 block erase) work
//   the serial flash, waiting for it as its own firmware would.
// While a scan engine's image source is attached and active, image reads drain it instead of the
// DRAM: port 0x45 below 0x600, bus reads of kind 8, and reads of kind 0 at 0x10000000 from 0x600.
// DRAM, SRAM, bus and the second chip's memory lose their contents at power-on; the flash keeps
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "Clock.h"
#include "SimConfig.h"
#include "SimFrontEnd.h"
#include "SimMemory.h"
#include "SimSerialFlash.h"
#include "SimSpiController.h"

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

// The scan engine's image FIFO, as image reads see it.
class SimImageSource {
public:
    virtual ~SimImageSource() = default;
    // True while a scan delivers lines; image reads go to the DRAM otherwise.
    virtual bool active() const = 0;
    // Bytes that can be read now.
    virtual size_t available() const = 0;
    // Takes length bytes (at most available()).
    virtual void read(uint8_t* out, size_t length) = 0;
};

class SimChip {
public:
    static constexpr uint32_t kMemoryUnit = 32;          // bytes per memory address unit below 0x600
    static constexpr uint32_t kBusDram = 0x10000000;     // DRAM on the bus from 0x600
    static constexpr uint32_t kSramBytes = 0x10000;
    static constexpr size_t kInterruptQueue = 32;        // events kept; later ones are lost
    static constexpr size_t kFirmwarePiece = 64;         // largest data stage of a firmware request
    // The firmware waits this long for a busy flash before it refuses a request.
    static constexpr platform::Micros kFirmwareFlashLimitUs = 2'000'000;

    explicit SimChip(const SimConfig& config);

    uint16_t release() const { return m_release; }

    // Power-on state: every register 0, volatile memories cleared, no events.
    void powerOn();

    // ---- Controller registers ---------------------------------------------------------------
    uint8_t readRegister(uint8_t r) const;
    void writeRegister(uint8_t r, uint8_t value);
    // Sets a register without its side effects (test set-up).
    void pokeRegister(uint8_t r, uint8_t value) { m_regs[r] = value; }

    // The register chosen by a one-byte select request, for the following value request or bulk
    // transfer.
    uint8_t selectedRegister() const { return m_selected; }
    void selectRegister(uint8_t r) { m_selected = r; }

    // ---- USB-side registers and clocks ---------------------------------------------------------
    uint8_t usbRegister(uint8_t r) const { return m_usbRegs[r]; }
    void writeUsbRegister(uint8_t r, uint8_t value) { m_usbRegs[r] = value; }
    // The clocks (MHz) that USB registers 0x10 (system, from 0x300) and 0x13 (AHB, from 0x600)
    // select; 0 while they hold no valid setting.
    int systemClockMhz() const;
    int ahbClockMhz() const;

    // ---- Interrupt events ---------------------------------------------------------------------
    // Queues an event (0 is not an event); the status request takes the oldest, 0 when none.
    void raiseInterrupt(uint8_t code);
    uint8_t takeInterrupt();
    size_t pendingInterrupts() const { return m_interrupts.size(); }

    SimFrontEnd& frontEnd() { return m_frontEnd; }
    const SimFrontEnd& frontEnd() const { return m_frontEnd; }

    // ---- Memories -----------------------------------------------------------------------------
    SimMemory& dram() { return m_dram; }
    SimMemory& sram() { return m_sram; }
    SimMemory& bus() { return m_bus; }
    SimMemory& secondChipMemory() { return m_second; }
    SimSerialFlash& flash() { return m_flash; }
    SimSpiController& spi() { return m_spi; }
    // Byte address in DRAM where the next port transfer continues (below 0x600).
    uint64_t memoryPointer() const { return m_memoryPointer; }
    // Reads or writes the chip's bus as transfers from 0x600 do (DRAM, SPI controller, the rest).
    void busRead(uint32_t address, uint8_t* out, size_t length);
    void busWrite(uint32_t address, const uint8_t* data, size_t length);

    // The scan engine's FIFO; null detaches it. The chip does not own it.
    void attachImageSource(SimImageSource* source) { m_image = source; }

    // ---- Bulk data ------------------------------------------------------------------------------
    // Data of a bulk transaction; offset counts the transaction's bytes moved before these.
    void acceptBulkData(const SimBulkTarget& target, uint64_t offset, const uint8_t* data, size_t length);
    // How many of the wanted bytes can be sent now (fewer only while an image source fills).
    size_t bulkDataReady(const SimBulkTarget& target, size_t wanted) const;
    void produceBulkData(const SimBulkTarget& target, uint64_t offset, uint8_t* out, size_t length);

    // ---- Firmware requests (commands 0x8B and 0x8A; false: the device stalls) ------------------
    bool firmwareWrite(uint16_t index, const uint8_t* data, size_t length);
    bool firmwareRead(uint16_t index, uint8_t* out, size_t length);

    // ---- Device time --------------------------------------------------------------------------
    // Time the chip's own work took beyond the USB transfer (flash waits, SPI transfers); the USB
    // shell spends it with the request that caused it.
    void addCost(platform::Micros cost) { m_cost += cost; }
    platform::Micros takeCost();

private:
    void UpdateFrontEndReadback();
    void LoadMemoryPointer();
    bool ImageRead(const SimBulkTarget& target) const;
    // Waits out a busy flash as the firmware does; false when it stays busy past the limit.
    bool FirmwareFlashReady();
    bool FirmwareFlashProgram(const uint8_t* data, size_t length);
    bool FirmwareFlashErase(uint32_t address);

    uint16_t m_release;
    bool m_hasSecondChip;
    std::array<uint8_t, 256> m_regs{};
    std::array<uint8_t, 256> m_usbRegs{};
    uint8_t m_selected = 0;
    std::deque<uint8_t> m_interrupts;
    uint8_t m_pendingPairRegister = 0;  // first byte of a {register, value} pair split between transfers
    SimFrontEnd m_frontEnd;

    SimMemory m_dram;
    SimMemory m_sram;
    SimMemory m_bus;
    SimMemory m_second;
    SimSerialFlash m_flash;
    SimSpiController m_spi;
    uint64_t m_memoryPointer = 0;   // byte address in DRAM
    uint32_t m_sramPointer = 0;     // byte address in SRAM
    uint32_t m_firmwareAddress = 0;  // set by 0x8B/0x0B, advanced by the data requests
    uint32_t m_apbAddress = 0;       // set by 0x8B/6
    SimImageSource* m_image = nullptr;
    platform::Micros m_cost = 0;
};

}  // namespace sim
