// CAsic opened on a simulated scanner on the virtual clock, with settings a test puts in place and
// what went on the wire for one controller register.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Clock.h"
#include "SimulatedUsb.h"
#include "asic/Asic.h"

class TestAsic : public CAsic {
public:
    // The key's values, the rest of its count 0.
    void Setting(PropRow row, const std::vector<int>& values);
    uint8_t* Image() { return m_pReg; }
};

// {register, value} of every controller register write on the device's transcript, in order
// (single writes and pair lists).
std::vector<std::pair<uint8_t, uint8_t>> RegisterWrites(sim::SimDevice& dev);
// Reads of controller register r on the device's transcript (select-then-read or by index).
int RegisterReads(sim::SimDevice& dev, uint8_t r);

struct AsicOnScanner {
    // A scanner of this release (its configuration adjusted by tweak), opened, on a virtual clock
    // that starts at start; the lamp's process-wide state cleared, the transcript empty.
    explicit AsicOnScanner(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak = {},
                           platform::Micros start = platform::VirtualClock::kDefaultStart);

    // {register, value} of every controller register write that went through since the transcript
    // was cleared, in order (single writes and pair lists).
    std::vector<std::pair<uint8_t, uint8_t>> Writes() const;
    // The values written to register r.
    std::vector<uint8_t> Writes(uint8_t r) const;
    // Reads of controller register r.
    int Reads(uint8_t r) const;
    // A device register, set without side effects, and read back.
    void Poke(uint8_t r, uint8_t v);
    uint8_t Peek(uint8_t r);

    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
    TestAsic asic;
    bool opened = false;
};
