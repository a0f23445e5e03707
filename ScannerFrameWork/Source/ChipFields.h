// The field tables and memory maps of the five controller chips, built at compile time from
// maps/<chip>.def. The chip map classes generate their accessors from the same files; tests and
// the forwarder checks read these tables.
#pragma once

#include "RegField.h"

#include <array>
#include <cstdint>
#include <span>

enum class Chip : uint8_t { GL846, GL843Ex, GL843, GL841, GL646 };
inline constexpr int kChipCount = 5;

namespace chip_fields {

inline constexpr RegField kGL846[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "GL846.def"
};
inline constexpr RegField kGL843Ex[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "GL843Ex.def"
};
inline constexpr RegField kGL843[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "GL843.def"
};
inline constexpr RegField kGL841[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "GL841.def"
};
inline constexpr RegField kGL646[] = {
#define QUENLOR_FIELD(...) QUENLOR_FIELD_ROW(__VA_ARGS__),
#include "GL646.def"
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

constexpr DramMemoryMap MakeGL846Map()
{
    DramMemoryMap map{};
#define QUENLOR_USER_BASE(dramsel, base0, baseOther) map.userBase[dramsel] = {base0, baseOther};
#define QUENLOR_IMAGE_ADDR(dpihw, addr) map.imageAddr[dpihw] = addr;
#define QUENLOR_MOTOR_TABLES(first, step, tables) \
    map.motorFirst = first;                       \
    map.motorStep = step;                         \
    map.motorTables = tables;
#define QUENLOR_GAMMA_ADDR(channel, addr) map.gammaAddr[channel] = addr;
#include "GL846.def"
    return map;
}

constexpr DramMemoryMap MakeGL843ExMap()
{
    DramMemoryMap map{};
#define QUENLOR_USER_BASE(dramsel, base0, baseOther) map.userBase[dramsel] = {base0, baseOther};
#define QUENLOR_IMAGE_ADDR(dpihw, addr) map.imageAddr[dpihw] = addr;
#include "GL843Ex.def"
    return map;
}

constexpr DramMemoryMap MakeGL843Map()
{
    DramMemoryMap map{};
#define QUENLOR_USER_BASE(dramsel, base0, baseOther) map.userBase[dramsel] = {base0, baseOther};
#define QUENLOR_IMAGE_ADDR(dpihw, addr) map.imageAddr[dpihw] = addr;
#include "GL843.def"
    return map;
}

inline constexpr DramMemoryMap kGL846Map = MakeGL846Map();
inline constexpr DramMemoryMap kGL843ExMap = MakeGL843ExMap();
inline constexpr DramMemoryMap kGL843Map = MakeGL843Map();

// GL841 and GL646: eight 16-bit addresses per DPIHW row 0 to 2 (see the .def files).
using Memap = std::array<std::array<uint16_t, 8>, 3>;

constexpr Memap MakeGL841Memap()
{
    Memap memap{};
#define QUENLOR_MEMAP(dpihw, c0, c1, c2, c3, c4, c5, c6, c7) \
    memap[dpihw] = {c0, c1, c2, c3, c4, c5, c6, c7};
#include "GL841.def"
    return memap;
}

constexpr Memap MakeGL646Memap()
{
    Memap memap{};
#define QUENLOR_MEMAP(dpihw, c0, c1, c2, c3, c4, c5, c6, c7) \
    memap[dpihw] = {c0, c1, c2, c3, c4, c5, c6, c7};
#include "GL646.def"
    return memap;
}

inline constexpr Memap kGL841Memap = MakeGL841Memap();
inline constexpr Memap kGL646Memap = MakeGL646Memap();

}  // namespace chip_fields
