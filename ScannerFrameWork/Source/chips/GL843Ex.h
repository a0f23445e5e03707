// Register field map of the extended GL843 variant (releases 0x500 to 0x5FF): one setter and/or
// getter per field of maps/GL843Ex.def, and where the chip keeps its user blocks, image buffer,
// motor tables, gamma tables and shading in its memory. Only CAsic's forwarders call it.
#pragma once

#include "chips/ChipFields.h"
#include "chips/RegField.h"
#include "chips/RegisterViews.h"
#include "usb/IOUSB.h"

#include <cstdint>
#include <span>

class CGL843Ex : public virtual CIOUSB {
public:
    CGL843Ex();
    virtual ~CGL843Ex();

    // Setters bool FIELD(int value, bool write) and getters int FIELD(bool read); see RegField.h.
#define QUENLOR_FIELD(name, first, last, hi, lo, width, access) QUENLOR_FIELD_DECLARE_##access(name)
#include "chips/maps/GL843Ex.def"

    // Memory map, from DRAMSEL and DPIHW as the register image holds them (nothing is read from
    // the device). User block n: a base chosen by DRAMSEL and DPIHW, + n. This chip keeps no motor
    // tables, gamma tables or shading in this memory: those answer 0.
    uint32_t UserAddr(int n);
    uint32_t ImageAddr();
    uint16_t MotorAddr(int n);
    uint32_t GammaAddr(int n);
    uint16_t ShadingAddr(int n);

    // The field table the accessors are generated from.
    static constexpr std::span<const RegField> Fields() { return chip_fields::kGL843Ex; }
};
