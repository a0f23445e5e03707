// The simulated scanner's serial (SPI) NOR flash, seen from its SPI pins: one transfer() is one
// chip-select period, the host's bytes in and the reply bytes out.
//
// It behaves as a standard part: erased bytes read 0xFF; 0xD8 erases the 64 KiB block that holds
// the address; 0x02 programs within one 256-byte page (the address wraps to the page start) and
// can only clear bits (the new byte is ANDed with the old); both need the write-enable latch (0x06
// sets it, 0x04 clears it) and keep the part busy for a while, during which it answers only 0x05
// (status: bit 0 write in progress, bit 1 write-enable latch). Their change lands, and the latch
// clears, when the busy period ends; a power loss before then leaves the bytes as they were. 0x03
// reads from any address on, wrapping at the end of the array; 0x9F answers the identification. Busy time runs on the device's
// time, which whoever holds the part brings up to the present with advanceTo; the part never reads
// a clock. The contents survive a power loss.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "Clock.h"
#include "SimFaults.h"
#include "controller/SimMemory.h"

namespace sim {

class SimSerialFlash {
public:
    static constexpr uint32_t kPageSize = 256;
    static constexpr uint32_t kBlockSize = 0x10000;

    // Commands.
    static constexpr uint8_t kWriteEnable = 0x06;
    static constexpr uint8_t kWriteDisable = 0x04;
    static constexpr uint8_t kReadStatus = 0x05;
    static constexpr uint8_t kRead = 0x03;
    static constexpr uint8_t kPageProgram = 0x02;
    static constexpr uint8_t kBlockErase = 0xD8;
    static constexpr uint8_t kReadId = 0x9F;

    // The identification 0x9F answers: manufacturer, memory type, and the capacity as the power
    // of two of the size in bytes (0x14 for 1 MiB), as standard parts give it.
    static constexpr uint8_t kManufacturerId = 0xEF;
    static constexpr uint8_t kMemoryType = 0x40;

    // Status bits.
    static constexpr uint8_t kBusy = 0x01;
    static constexpr uint8_t kWriteEnabled = 0x02;

    struct Timing {
        platform::Micros programUs = 700;     // one page program
        platform::Micros eraseUs = 150'000;  // one 64 KiB block
    };

    struct Counters {
        uint32_t statusReads = 0;
        uint32_t reads = 0;     // data reads (0x03)
        uint32_t idReads = 0;   // identification reads (0x9F)
        uint32_t programs = 0;  // programs that started
        uint32_t erases = 0;    // erases that started
        uint32_t refused = 0;   // programs or erases without the write-enable latch, or while busy
    };

    // size in bytes; 0: the scanner has no flash (every transfer is ignored, reads give 0xFF).
    SimSerialFlash(uint32_t size, Timing timing);

    uint32_t size() const { return m_size; }
    bool present() const { return m_size != 0; }

    // One chip-select period: outLength bytes from the host, then replyLength bytes back.
    void transfer(const uint8_t* out, size_t outLength, uint8_t* reply, size_t replyLength);

    // The part's present time; a program or erase whose busy period is over by then lands.
    void advanceTo(platform::Micros now);
    platform::Micros now() const { return m_now; }

    uint8_t status() const;
    bool busy() const { return (status() & kBusy) != 0; }
    // Time until the part is ready again (kForever when it never will be).
    platform::Micros busyFor() const;

    // Power comes back: the latch is clear and nothing is in progress (a program or erase cut
    // short changes nothing); the contents stay.
    void powerOn();

    // Faults scheduled for programs and erases: asked with the command byte as each starts.
    void setFaultHook(std::function<std::optional<SimFault>(uint8_t command)> hook) { m_faultHook = std::move(hook); }

    // Inspection and set-up by tests and later layers (no latch, no busy time).
    void peek(uint32_t address, uint8_t* out, size_t length);
    void poke(uint32_t address, const uint8_t* data, size_t length);
    const Counters& counters() const { return m_counters; }

private:
    // A program or erase in progress, and what it changes once it completes.
    struct Cycle {
        bool running = false;
        bool lands = false;  // false: a fault keeps the bits as they were
        bool erase = false;
        uint32_t start = 0;  // the page or block
        std::array<uint8_t, kPageSize> page{};  // a program's bytes, ANDed over the page
    };

    // A program or erase command (out: command, 24-bit address, data): refused while busy or
    // without the latch; otherwise the part is busy for the command's time (for ever, or to no
    // effect, when a fault strikes it).
    void StartWrite(const uint8_t* out, size_t outLength);
    // Completes the cycle whose busy period is over: its change lands and the latch clears.
    void CatchUp();

    uint32_t m_size;
    Timing m_timing;
    platform::Micros m_now = 0;
    SimMemory m_array;
    bool m_writeEnabled = false;
    platform::Micros m_busyUntil = 0;
    Cycle m_cycle;
    std::function<std::optional<SimFault>(uint8_t)> m_faultHook;
    Counters m_counters;
};

}  // namespace sim
