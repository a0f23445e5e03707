// Register field map of the GL846 controller (releases 0x600 and up): one setter and/or getter per
// field of maps/GL846.def, and where the chip keeps its user blocks, image buffer, motor tables,
// gamma tables and shading in its memory. Only CAsic's forwarders call it.
#pragma once

#include "chips/ChipFields.h"
#include "chips/RegField.h"
#include "chips/RegisterViews.h"
#include "usb/IOUSB.h"

#include <cstdint>
#include <span>

class CGL846 : public virtual CIOUSB {
public:
    CGL846();
    virtual ~CGL846();

    // Setters bool FIELD(int value, bool write) and getters int FIELD(bool read); see RegField.h.
#define QUENLOR_FIELD(name, first, last, hi, lo, width, access) QUENLOR_FIELD_DECLARE_##access(name)
#include "chips/maps/GL846.def"

    // Memory map, from DRAMSEL and DPIHW as the register image holds them (nothing is read from
    // the device). User block n: a base chosen by DRAMSEL and DPIHW, + n. Motor table n (0 to 4):
    // 0x10000000 + n * 0x4000. Gamma table of channel 1 or 2 at its own address, every other
    // channel at channel 0's. No shading memory: 0.
    uint32_t UserAddr(int n);
    uint32_t ImageAddr();
    uint32_t MotorAddr(int n);
    uint32_t GammaAddr(int n);
    uint32_t ShadingAddr(int n);

    // The field table the accessors are generated from.
    static constexpr std::span<const RegField> Fields() { return chip_fields::kGL846; }
};
