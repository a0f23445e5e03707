/*
 * Turns the chip families' .def files into constant tables and answers lookups in them.
 * SimFindField searches the table that SimFields picks and returns a pointer into static data,
 * whose read and write then work on a register file the caller passes in. The functions at the end
 * draw motor, shading and gamma addresses from the same files' memory map rows and the strides set
 * here. No state is kept between calls.
 */
#include "controller/SimFields.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

// Each table undefines its macros at its end.
#define SIM_FIELD_ROW(name, first, last, hi, lo, width, access) {#name, first, last, hi, lo, width},

#define QUENLOR_FIELD SIM_FIELD_ROW
constexpr SimField kGL646Fields[] = {
#include "GL646.def"
};
#define QUENLOR_FIELD SIM_FIELD_ROW
constexpr SimField kGL841Fields[] = {
#include "GL841.def"
};
#define QUENLOR_FIELD SIM_FIELD_ROW
constexpr SimField kGL843Fields[] = {
#include "GL843.def"
};
#define QUENLOR_FIELD SIM_FIELD_ROW
constexpr SimField kGL846Fields[] = {
#include "GL846.def"
};
#undef SIM_FIELD_ROW

// Column 3 of the memory map rows is motor table 0.
#define QUENLOR_MEMAP(dpihw, c0, c1, c2, c3, c4, c5, c6, c7) c3,
constexpr uint16_t kGL646MotorBase[] = {
#include "GL646.def"
};
#define QUENLOR_MEMAP(dpihw, c0, c1, c2, c3, c4, c5, c6, c7) c3,
constexpr uint16_t kGL841MotorBase[] = {
#include "GL841.def"
};
// SimMotorTables copies these arrays whole into the three elements of portBase, so a longer one
// would write past its end.
static_assert(std::size(kGL646MotorBase) == 3 && std::size(kGL841MotorBase) == 3);

// Columns 0 to 2 are the shading memory of colour channels 0 to 2.
#define QUENLOR_MEMAP(dpihw, c0, c1, c2, c3, c4, c5, c6, c7) {{c0, c1, c2}},
constexpr std::array<uint16_t, 3> kGL646Shading[] = {
#include "GL646.def"
};
#define QUENLOR_MEMAP(dpihw, c0, c1, c2, c3, c4, c5, c6, c7) {{c0, c1, c2}},
constexpr std::array<uint16_t, 3> kGL841Shading[] = {
#include "GL841.def"
};
static_assert(std::size(kGL646Shading) == 3 && std::size(kGL841Shading) == 3);

// The map macro passes its row name on as an identifier, so these must match the names used in the
// .def file.
enum DramRow { USER_BASE, IMAGE_ADDR, MOTOR_TABLES, GAMMA_ADDR };
struct DramMapRow {
    DramRow row;
    uint32_t values[3];
};
#define QUENLOR_DRAM_MAP(row, ...) {row, {__VA_ARGS__}},
constexpr DramMapRow kGL846DramMap[] = {
#include "GL846.def"
};

// Tables of one address unit each: a GL646 table of 256 entries takes 16 units, a GL841 table of
// 512 entries 32.
constexpr uint16_t kGL646MotorStride = 16;
constexpr uint16_t kGL841MotorStride = 32;
// The GL843 reads its motor tables from SRAM, 1024 entries apart.
constexpr uint16_t kGL843MotorSram = 0x4000;
constexpr uint16_t kGL843MotorSramStride = 0x800;

}  // namespace

// Joins the registers with the lowest on top, then shifts and masks: 0x12, 0x34 with lo 4 and
// width 8 gives 0x1234, then 0x23.
uint32_t SimField::read(const std::array<uint8_t, 256>& regs) const
{
    uint64_t value = 0;
    // The counter is wider than a byte, so the loop also ends when last is 0xFF.
    for (unsigned r = first; r <= last; ++r)
        value = value << 8 | regs[r];
    const uint64_t mask = width >= 32 ? 0xFFFFFFFFu : (uint64_t{1} << width) - 1;
    return static_cast<uint32_t>(value >> lo & mask);
}

// With 0x12, 0x34, lo 4 and width 8, writing 0xAB clears 0xFF0 and leaves 0x1AB4, stored as 0x1A,
// 0xB4.
void SimField::write(std::array<uint8_t, 256>& regs, uint32_t value) const
{
    uint64_t all = 0;
    for (unsigned r = first; r <= last; ++r)
        all = all << 8 | regs[r];
    const uint64_t mask = (width >= 32 ? 0xFFFFFFFFu : (uint64_t{1} << width) - 1) << lo;
    all = (all & ~mask) | (uint64_t{value} << lo & mask);
    // Stores the low byte first, from last down to first; testing before the decrement lets first
    // be 0.
    for (unsigned r = last + 1u; r-- > first; all >>= 8)
        regs[r] = static_cast<uint8_t>(all);
}

std::span<const SimField> SimFields(SimChipFamily family)
{
    switch (family) {
    case SimChipFamily::GL646: return kGL646Fields;
    case SimChipFamily::GL841: return kGL841Fields;
    case SimChipFamily::GL843: return kGL843Fields;
    case SimChipFamily::GL846: return kGL846Fields;
    }
    // Reached only by a value outside the enumeration; the empty span makes SimFindField return
    // null.
    return {};
}

const SimField* SimFindField(SimChipFamily family, std::string_view name)
{
    for (const SimField& f : SimFields(family))
        if (name == f.name)
            return &f;
    return nullptr;
}

// Fills only the members for the family's kind of memory; the others stay zero.
SimMotorTableMap SimMotorTables(SimChipFamily family)
{
    SimMotorTableMap map;
    switch (family) {
    case SimChipFamily::GL646:
        std::copy(std::begin(kGL646MotorBase), std::end(kGL646MotorBase), map.portBase.begin());
        map.portStride = kGL646MotorStride;
        break;
    case SimChipFamily::GL841:
        std::copy(std::begin(kGL841MotorBase), std::end(kGL841MotorBase), map.portBase.begin());
        map.portStride = kGL841MotorStride;
        break;
    case SimChipFamily::GL843:
        map.sramBase = kGL843MotorSram;
        map.sramStride = kGL843MotorSramStride;
        break;
    case SimChipFamily::GL846:
        for (const DramMapRow& r : kGL846DramMap)
            if (r.row == MOTOR_TABLES) {
                map.busBase = r.values[0];
                map.busStride = r.values[1];
            }
        break;
    }
    return map;
}

SimShadingPlaces SimShadingMemory(SimChipFamily family)
{
    SimShadingPlaces places{};
    if (family == SimChipFamily::GL646)
        std::copy(std::begin(kGL646Shading), std::end(kGL646Shading), places.begin());
    else if (family == SimChipFamily::GL841)
        std::copy(std::begin(kGL841Shading), std::end(kGL841Shading), places.begin());
    return places;
}

std::array<uint32_t, 3> SimGammaTables(SimChipFamily family)
{
    std::array<uint32_t, 3> tables{};
    // In a GAMMA_ADDR row the first value is the channel and the second its address; the bound
    // skips channels above 2.
    if (family == SimChipFamily::GL846)
        for (const DramMapRow& r : kGL846DramMap)
            if (r.row == GAMMA_ADDR && r.values[0] < tables.size())
                tables[r.values[0]] = r.values[1];
    return tables;
}

}  // namespace sim
