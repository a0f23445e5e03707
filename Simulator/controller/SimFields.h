// The register fields of the simulated scanner's controller, read as data from the chip field
// tables (maps/*.def), which give each field's registers and bits. The chip looks its fields up by
// name once and reads their values from its register file; the protocol rules stay on the
// simulator's side.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

// The controller family whose field table describes a generation's registers.
enum class SimChipFamily { GL646, GL841, GL843, GL846 };

struct SimField {
    const char* name = "";
    uint8_t first = 0;  // lowest register; it holds the most significant byte
    uint8_t last = 0;   // highest register
    uint8_t hi = 0;     // the field's bits in its register (of the value over several registers)
    uint8_t lo = 0;
    uint8_t width = 0;

    // The field's value in a register file.
    uint32_t read(const std::array<uint8_t, 256>& regs) const;
    // Puts a value (cut to the field) into a register file, the other bits kept.
    void write(std::array<uint8_t, 256>& regs, uint32_t value) const;
    // True when a write of register r changes the field.
    bool covers(uint8_t r) const { return r >= first && r <= last; }
};

// The fields of a family; find answers null for a field the family does not have.
std::span<const SimField> SimFields(SimChipFamily family);
const SimField* SimFindField(SimChipFamily family, std::string_view name);

// Where a family's chip keeps its motor tables, as its memory map gives them.
struct SimMotorTableMap {
    // Memory through data ports (GL646, GL841): table 0's address in units of 32 bytes, by DPIHW
    // (0 to 2), and the units between tables.
    std::array<uint16_t, 3> portBase{};
    uint16_t portStride = 0;
    // In SRAM (GL843): table 0's byte address and the bytes between tables.
    uint16_t sramBase = 0;
    uint16_t sramStride = 0;
    // On the chip's bus (GL846): table 0's bus address and the bytes between tables.
    uint32_t busBase = 0;
    uint32_t busStride = 0;
};
SimMotorTableMap SimMotorTables(SimChipFamily family);

// Where a family's chip keeps its shading memory, on a chip that keeps it at fixed places in DRAM
// (GL646, GL841): colour channel c's memory by DPIHW (0 to 2), in units of 32 bytes. Zeros on the
// others, whose shading memory the image path places itself.
using SimShadingPlaces = std::array<std::array<uint16_t, 3>, 3>;  // [DPIHW][channel]
SimShadingPlaces SimShadingMemory(SimChipFamily family);

// The bus addresses of the gamma tables of colour channels 0 to 2 on a chip that keeps them on its
// bus (GL846); zeros on the others.
std::array<uint32_t, 3> SimGammaTables(SimChipFamily family);

}  // namespace sim
