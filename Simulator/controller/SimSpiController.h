// The SPI controller of the 0x602 chip, on the chip's bus from 0x3000000: eight 16-bit registers
// (little-endian, written and read with bus-form bulk transfers) through which the host drives
// the serial flash itself.
//
//   +0  control word 0          +8  transfer descriptor
//   +2  control word 1          +A  address bits 0-15, or the command byte (doubled)
//   +4  start                   +C  command byte and address bits 16-23, or the command (doubled)
//   +6  status: bit 0 receive done, bit 1 transmit done; writing a 1 clears the bit
//   +E  data port: bytes written queue up for transmission, bytes read come from the receive queue
//
// A transfer that starts at the data port puts all its bytes there; any other moves through the
// registers one after another. A start value runs one chip-select period on the flash:
//   descriptor 0x2000 + (w - 1) (FIFO): the command in the high byte of +C, a 24-bit address from
//     +C and +A, then w words: start 0x0820 programs them from the transmit queue (each word the
//     first two bytes of a 16-byte record), start 0x0810 reads them into the receive queue (each
//     word in a 16-byte record, 14 zero bytes after it);
//   descriptor 0x0800 + (k - 1): the command byte from +A, then k bytes: start 0x0010 receives
//     them (each doubled into a word), start 0x0020 sends them from the transmit queue (the low
//     byte of each queued word);
//   descriptor 0x0000 + (k - 1): start 0x0020 sends k bytes from the transmit queue.
// A receive sets status bit 0, a transmit bit 1; the transmit queue is emptied by every start. A
// start value or descriptor the controller does not know does nothing, so no done bit comes.
// Its FIFO holds kFifoBytes: a transfer whose data (FIFO records, doubled reply bytes) would not
// fit, or that follows transmit bytes dropped for want of room, is refused in the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "Clock.h"
#include "SimFaults.h"
#include "controller/SimSerialFlash.h"

namespace sim {

class SimSpiController {
public:
    static constexpr uint32_t kBase = 0x3000000;
    static constexpr uint32_t kSpan = 0x10;
    static constexpr uint32_t kDataPort = kBase + 0x0E;
    // Bytes the FIFO holds (sixteen 16-byte records); more are dropped.
    static constexpr size_t kFifoBytes = 256;
    // Time on the SPI wire per byte.
    static constexpr platform::Micros kByteUs = 1;

    explicit SimSpiController(SimSerialFlash& flash) : m_flash(flash) {}

    static bool Contains(uint32_t address) { return address >= kBase && address < kBase + kSpan; }

    void powerOn();

    // Faults scheduled for transfers: asked with the start value as each starts.
    void setFaultHook(std::function<std::optional<SimFault>(uint16_t start)> hook) { m_faultHook = std::move(hook); }

    // Bytes of a bus transfer that starts at start; offset counts the transfer's bytes before
    // these.
    void write(uint32_t start, uint64_t offset, const uint8_t* data, size_t length);
    void read(uint32_t start, uint64_t offset, uint8_t* out, size_t length);

    uint16_t registerValue(uint32_t address) const;
    // Device time of the SPI transfers run since the last call.
    platform::Micros takeCost();

private:
    void WriteRegister(unsigned index, uint16_t value);
    void Start(uint16_t value);
    // Low byte of the next queued word (0 when the queue is empty).
    uint8_t NextQueuedByte();
    void Receive(const std::vector<uint8_t>& bytes, bool records);

    SimSerialFlash& m_flash;
    uint16_t m_regs[7] = {};  // +0 .. +C
    uint8_t m_lowByte = 0;    // low half of a register write, waiting for its high half
    std::deque<uint8_t> m_tx;
    bool m_txOverflow = false;  // transmit bytes were dropped since the last start
    std::deque<uint8_t> m_rx;
    std::function<std::optional<SimFault>(uint16_t)> m_faultHook;
    platform::Micros m_cost = 0;
};

}  // namespace sim
