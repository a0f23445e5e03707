// The field tables and memory maps of the five controller chips, built at compile time from
// maps/<chip>.def. The chip map classes generate their accessors from the same files; tests and
// the forwarder checks read these tables.
#pragma once

#include "chips/RegField.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

enum class Chip : uint8_t { GL846, GL843Ex, GL843, GL841, GL646 };
inline constexpr int kChipCount = 5;

namespace chip_fields {

inline constexpr RegField kGL846[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "chips/maps/GL846.def"
};
inline constexpr RegField kGL843Ex[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "chips/maps/GL843Ex.def"
};
inline constexpr RegField kGL843[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "chips/maps/GL843.def"
};
inline constexpr RegField kGL841[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "chips/maps/GL841.def"
};
inline constexpr RegField kGL646[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "chips/maps/GL646.def"
};

constexpr std::span<const RegField> Table(Chip chip)
{
    switch (chip) {
    case Chip::GL846: return kGL846;
    case Chip::GL843Ex: return kGL843Ex;
    case Chip::GL843: return kGL843;
    case Chip::GL841: return kGL841;
    case Chip::GL646: return kGL646;
    }
    return {};
}

constexpr std::string_view Name(Chip chip)
{
    switch (chip) {
    case Chip::GL846: return "GL846";
    case Chip::GL843Ex: return "GL843Ex";
    case Chip::GL843: return "GL843";
    case Chip::GL841: return "GL841";
    case Chip::GL646: return "GL646";
    }
    return {};
}

inline constexpr std::array<Chip, kChipCount> kChips = {Chip::GL846, Chip::GL843Ex, Chip::GL843,
                                                         Chip::GL841, Chip::GL646};

// ---- Memory maps ----------------------------------------------------------------------------

// GL846 and both GL843 maps: the user-block base by DRAMSEL (register 0x0B bits [2:0]), for
// DPIHW 0 and for DPIHW 1 to 3, and the image buffer by DPIHW (register 0x05 bits [7:6]).
struct UserBase {
    uint32_t dpihw0;
    uint32_t dpihwOther;
};

struct DramMemoryMap {
    std::array<UserBase, 8> userBase{};
    std::array<uint32_t, 4> imageAddr{};
    uint32_t motorFirst = 0;  // motor table 0
    uint32_t motorStep = 0;   // distance between motor tables
    int motorTables = 0;
    std::array<uint32_t, 3> gammaAddr{};  // by colour channel
};

// One QUENLOR_DRAM_MAP line of a chip's .def: its kind and up to three numbers, in the order the
// .def describes.
enum class DramLine : uint8_t { USER_BASE, IMAGE_ADDR, MOTOR_TABLES, GAMMA_ADDR };

struct DramRow {
    DramLine line;
    uint32_t a;
    uint32_t b;
    uint32_t c;

    constexpr DramRow(DramLine kind, uint32_t first, uint32_t second, uint32_t third = 0)
        : line(kind), a(first), b(second), c(third)
    {
    }
};

constexpr DramMemoryMap MakeDramMap(std::initializer_list<DramRow> rows)
{
    DramMemoryMap map{};
    for (const DramRow& row : rows) {
        switch (row.line) {
        case DramLine::USER_BASE: map.userBase[row.a] = {row.b, row.c}; break;
        case DramLine::IMAGE_ADDR: map.imageAddr[row.a] = row.b; break;
        case DramLine::MOTOR_TABLES:
            map.motorFirst = row.a;
            map.motorStep = row.b;
            map.motorTables = static_cast<int>(row.c);
            break;
        case DramLine::GAMMA_ADDR: map.gammaAddr[row.a] = row.b; break;
        }
    }
    return map;
}

inline constexpr DramMemoryMap kGL846Map = MakeDramMap({
#define QUENLOR_DRAM_MAP(line, ...) DramRow(DramLine::line, __VA_ARGS__),
#include "chips/maps/GL846.def"
});
inline constexpr DramMemoryMap kGL843ExMap = MakeDramMap({
#define QUENLOR_DRAM_MAP(line, ...) DramRow(DramLine::line, __VA_ARGS__),
#include "chips/maps/GL843Ex.def"
});
inline constexpr DramMemoryMap kGL843Map = MakeDramMap({
#define QUENLOR_DRAM_MAP(line, ...) DramRow(DramLine::line, __VA_ARGS__),
#include "chips/maps/GL843.def"
});

// User block n of a DRAM-based chip: the base that DRAMSEL (0 to 7) and DPIHW choose, + n.
constexpr uint32_t UserAddr(const DramMemoryMap& map, int dramsel, int dpihw, int n)
{
    const UserBase& base = map.userBase[static_cast<unsigned>(dramsel) & 7u];
    return (dpihw == 0 ? base.dpihw0 : base.dpihwOther) + static_cast<uint32_t>(n);
}

// The image buffer of a DRAM-based chip for DPIHW (0 to 3).
constexpr uint32_t ImageAddr(const DramMemoryMap& map, int dpihw)
{
    return map.imageAddr[static_cast<unsigned>(dpihw) & 3u];
}

// GL841 and GL646: eight 16-bit addresses per DPIHW row 0 to 2 (see the .def files).
using Memap = std::array<std::array<uint16_t, 8>, 3>;

struct MemapLine {
    int dpihw;
    std::array<uint16_t, 8> columns;
};

constexpr Memap MakeMemap(std::initializer_list<MemapLine> lines)
{
    Memap memap{};
    for (const MemapLine& line : lines)
        memap[static_cast<std::size_t>(line.dpihw)] = line.columns;
    return memap;
}

inline constexpr Memap kGL841Memap = MakeMemap({
#define QUENLOR_MEMAP(dpihw, ...) MemapLine{dpihw, {__VA_ARGS__}},
#include "chips/maps/GL841.def"
});
inline constexpr Memap kGL646Memap = MakeMemap({
#define QUENLOR_MEMAP(dpihw, ...) MemapLine{dpihw, {__VA_ARGS__}},
#include "chips/maps/GL646.def"
});

// The row of a memap for the DPIHW of a register image (register 0x05 bits [7:6]); DPIHW 3 has
// no row of its own and uses row 2.
constexpr const std::array<uint16_t, 8>& MemapRow(const Memap& memap, const uint8_t* image)
{
    const unsigned dpihw = image[0x05] >> 6;
    return memap[dpihw < 3 ? dpihw : 2];
}

}  // namespace chip_fields
