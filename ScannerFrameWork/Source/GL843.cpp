/*
 * Generates the GL843 field accessors from GL843.def and derives user-block and image addresses
 * from DRAMSEL and DPIHW; motor, gamma and shading addresses are 0.
 */
#include "GL843.h"

CGL843::CGL843() : m_regIo(GetRegBuf()), m_regBits(m_regIo) {}

CGL843::~CGL843() = default;

#define QUENLOR_FIELD(...) QUENLOR_FIELD_DEFINE(CGL843, __VA_ARGS__)
#include "GL843.def"

// ---- Memory map -----------------------------------------------------------------------------

uint32_t CGL843::UserAddr(int n)
{
    // The mask keeps the index within the table's eight rows; n is added unchecked.
    const auto& base = chip_fields::kGL843Map.userBase[static_cast<unsigned>(DRAMSEL(false)) & 7u];
    return (DPIHW(false) == 0 ? base.dpihw0 : base.dpihwOther) + static_cast<uint32_t>(n);
}

uint32_t CGL843::ImageAddr()
{
    return chip_fields::kGL843Map.imageAddr[static_cast<unsigned>(DPIHW(false)) & 3u];
}

uint16_t CGL843::MotorAddr(int) { return 0; }

uint32_t CGL843::GammaAddr(int) { return 0; }

uint16_t CGL843::ShadingAddr(int) { return 0; }
