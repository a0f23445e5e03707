// Register field map of the GL646 controller (releases below 0x300): one setter and/or getter per
// field of maps/GL646.def, and where the chip keeps its user blocks, image buffer, motor tables,
// gamma tables and shading in its memory. Only CAsic's forwarders call it.
#pragma once

#include "chips/ChipFields.h"
#include "chips/RegField.h"
#include "chips/RegisterViews.h"
#include "usb/IOUSB.h"

#include <cstdint>
#include <span>

class CGL646 : public virtual CIOUSB {
public:
    CGL646();
    virtual ~CGL646();

    // Setters bool FIELD(int value, bool write) and getters int FIELD(bool read); see RegField.h.
#define QUENLOR_FIELD(name, first, last, hi, lo, width, access) QUENLOR_FIELD_DECLARE_##access(name)
#include "chips/maps/GL646.def"

    // Memory map, from row DPIHW (register 0x05 bits [7:6] of the image) of m_memap and the gamma
    // size g (bits [5:4]); DPIHW 3 uses the row of DPIHW 2. ShadingAddr(n) answers column n (0
    // for n outside 0 to 7), MotorAddr(n) column 3 + 16 * n, UserAddr(n) column 4 + n,
    // GammaAddr(n) column 5 + n * (g * 0x300 + 0x100) (both 16 bits) and ImageAddr() the end of
    // the three gamma tables (columns 6 and 7 for g 0 and 1).
    uint32_t UserAddr(int n);
    uint32_t ImageAddr();
    uint16_t MotorAddr(int n);
    uint16_t GammaAddr(int n);
    uint16_t ShadingAddr(int n);

    // The field table the accessors are generated from.
    static constexpr std::span<const RegField> Fields() { return chip_fields::kGL646; }

    // Eight addresses per DPIHW row 0 to 2 (see maps/GL646.def).
    static constexpr const chip_fields::Memap& m_memap = chip_fields::kGL646Memap;
};
