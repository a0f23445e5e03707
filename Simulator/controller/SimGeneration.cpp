#include "controller/SimGeneration.h"

namespace sim {

namespace {

// ---------------------------------------------------------------------------------------------
// Status register layouts

constexpr SimStatusBit kGL646Status[] = {
    {0x41, 7, SimSignal::PowerBit},   {0x41, 6, SimSignal::BufferEmpty}, {0x41, 3, SimSignal::HomeSensor},
    {0x41, 2, SimSignal::LampOn},     {0x41, 0, SimSignal::MotorMoving},
};

constexpr SimStatusBit kGL841Status[] = {
    {0x40, 1, SimSignal::MotorMoving}, {0x40, 0, SimSignal::DataEnabled},
    {0x41, 7, SimSignal::PowerBit},    {0x41, 6, SimSignal::BufferEmpty}, {0x41, 3, SimSignal::HomeSensor},
    {0x41, 2, SimSignal::LampOn},      {0x41, 0, SimSignal::MotorEnabled},
};

// With the feeder and cover sensors: the paper-path and cover bits are set at rest (no paper at
// the sensor, the cover closed).
constexpr SimStatusBit kGL843Status[] = {
    {0x40, 6, SimSignal::PaperPathClear}, {0x40, 5, SimSignal::CoverClosed}, {0x40, 3, SimSignal::DocumentJam},
    {0x40, 1, SimSignal::MotorMoving},    {0x40, 0, SimSignal::DataEnabled},
    {0x41, 7, SimSignal::PowerBit},       {0x41, 6, SimSignal::BufferEmpty}, {0x41, 3, SimSignal::HomeSensor},
    {0x41, 2, SimSignal::LampOn},         {0x41, 0, SimSignal::MotorEnabled},
};

// ---------------------------------------------------------------------------------------------
// General-purpose pins

// GPIO 1 to 6 in 0x67 (enables 0x69), GPIO 7 on in 0x66 (enables 0x68).
constexpr SimGpioBank kGL646Gpio[] = {{0x67, 0x69, 1, 0x3F}, {0x66, 0x68, 7, 0xFF}};
// GPIO 1 to 8 in 0x6D (enables 0x6F), 9 to 16 in 0x6C (0x6E).
constexpr SimGpioBank kGL841Gpio[] = {{0x6D, 0x6F, 1, 0xFF}, {0x6C, 0x6E, 9, 0xFF}};
// And 17 to 24 in 0xA6 (0xA7).
constexpr SimGpioBank kGL843Gpio[] = {{0x6D, 0x6F, 1, 0xFF}, {0x6C, 0x6E, 9, 0xFF}, {0xA6, 0xA7, 17, 0xFF}};

// ---------------------------------------------------------------------------------------------
// The generations

// The first releases: a value request for the selected register, a bulk transaction ended by a
// request of its own, no status or firmware requests.
constexpr SimGeneration kGL646Early = {
    .chip = "GL646",
    .family = SimChipFamily::GL646,
    .first = 0x000,
    .selectedRead = true,
    .valueWrite = true,
    .endBulkByRequest = true,
    .statusBits = kGL646Status,
    .gpioBanks = kGL646Gpio,
};

// Registers written as pairs only; status and firmware requests.
constexpr SimGeneration kGL646 = {
    .chip = "GL646",
    .family = SimChipFamily::GL646,
    .first = 0x200,
    .selectedRead = true,
    .statusRequests = true,
    .firmware = true,
    .statusBits = kGL646Status,
    .gpioBanks = kGL646Gpio,
};

// SRAM and a system clock.
constexpr SimGeneration kGL841 = {
    .chip = "GL841",
    .family = SimChipFamily::GL841,
    .first = 0x300,
    .selectedRead = true,
    .statusRequests = true,
    .firmware = true,
    .sram = true,
    .systemClock = SimClockCodes::Ports,
    .statusBits = kGL841Status,
    .gpioBanks = kGL841Gpio,
};

// A 24-bit memory address, the interrupt status, the feeder and cover sensors (GL843 and its
// extended variant).
constexpr SimGeneration kGL843 = {
    .chip = "GL843",
    .family = SimChipFamily::GL843,
    .first = 0x400,
    .selectedRead = true,
    .statusRequests = true,
    .interruptStatus = true,
    .firmware = true,
    .memory = SimMemoryAccess::Ports24,
    .sram = true,
    .systemClock = SimClockCodes::Ports,
    .statusBits = kGL843Status,
    .gpioBanks = kGL843Gpio,
};

// Registers read by index, memory on the chip's bus, bus clock codes, the APB window, a 32-bit
// VALIDWORD.
constexpr SimGeneration kGL846 = {
    .chip = "GL846",
    .family = SimChipFamily::GL846,
    .first = 0x600,
    .indexedRead = true,
    .statusRequests = true,
    .interruptStatus = true,
    .firmware = true,
    .apbWindow = true,
    .memory = SimMemoryAccess::Bus,
    .splitReadback = true,
    .systemClock = SimClockCodes::Bus,
    .ahbClock = true,
    .statusBits = kGL843Status,
    .validWordLast = 0x45,
    .gpioBanks = kGL843Gpio,
};

// Single releases that differ from their generation.
constexpr SimGeneration WithInterruptStatus(SimGeneration g)
{
    g.interruptStatus = true;
    return g;
}

constexpr SimGeneration WithSpiController(SimGeneration g)
{
    g.flash = SimFlashPath::SpiController;
    return g;
}

constexpr SimGeneration kGL841WithInterrupts = WithInterruptStatus(kGL841);
constexpr SimGeneration kGL846WithSpiController = WithSpiController(kGL846);

constexpr const SimGeneration* kGenerations[] = {&kGL646Early, &kGL646, &kGL841, &kGL843, &kGL846};

constexpr struct {
    uint16_t release;
    const SimGeneration* generation;
} kSingleReleases[] = {
    {0x302, &kGL841WithInterrupts},
    {0x306, &kGL841WithInterrupts},
    {0x602, &kGL846WithSpiController},
};

// ---------------------------------------------------------------------------------------------
// Clock codes

struct ClockCode {
    int mhz;
    uint8_t ports;  // register 0x10 of the generations with SimClockCodes::Ports
    uint8_t bus;    // registers 0x10 and 0x13 with SimClockCodes::Bus; 0 not allowed
};

constexpr ClockCode kClockCodes[] = {
    {12, 0x84, 0x00}, {24, 0x94, 0x0A}, {30, 0xA4, 0x0B}, {40, 0xD4, 0x0C}, {48, 0xB4, 0x0D}, {60, 0xC4, 0x0E},
};

}  // namespace

bool SimGeneration::isStatusRegister(uint8_t r) const
{
    for (const SimStatusBit& b : statusBits)
        if (b.reg == r)
            return true;
    return (r >= 0x42 && r <= validWordLast) || r == 0x46 || r == 0x47 || (r >= 0x4B && r <= 0x4D);
}

const SimGeneration& SimGeneration::ForRelease(uint16_t release)
{
    for (const auto& single : kSingleReleases)
        if (single.release == release)
            return *single.generation;
    const SimGeneration* found = kGenerations[0];
    for (const SimGeneration* g : kGenerations)
        if (release >= g->first)
            found = g;
    return *found;
}

int SimClockMhz(SimClockCodes codes, uint8_t code)
{
    if (code == 0 || codes == SimClockCodes::None)
        return 0;
    for (const ClockCode& c : kClockCodes)
        if (code == (codes == SimClockCodes::Bus ? c.bus : c.ports))
            return c.mhz;
    return 0;
}

}  // namespace sim
