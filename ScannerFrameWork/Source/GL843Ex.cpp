/*
 * Builds the GL843Ex field accessors from GL843Ex.def and looks up memory addresses in that chip's
 * own map, by the current DRAMSEL and DPIHW.
 */
#include "GL843Ex.h"

// m_regBits is initialised from m_regIo, so the class must declare m_regIo first.
CGL843Ex::CGL843Ex() : m_regIo(GetRegBuf()), m_regBits(m_regIo) {}

CGL843Ex::~CGL843Ex() = default;

#define QUENLOR_FIELD(...) QUENLOR_FIELD_DEFINE(CGL843Ex, __VA_ARGS__)
#include "GL843Ex.def"

// ---- Memory map -----------------------------------------------------------------------------

uint32_t CGL843Ex::UserAddr(int n)
{
    const auto& base = chip_fields::kGL843ExMap.userBase[static_cast<unsigned>(DRAMSEL(false)) & 7u];
    return (DPIHW(false) == 0 ? base.dpihw0 : base.dpihwOther) + static_cast<uint32_t>(n);
}

uint32_t CGL843Ex::ImageAddr()
{
    return chip_fields::kGL843ExMap.imageAddr[static_cast<unsigned>(DPIHW(false)) & 3u];
}

uint16_t CGL843Ex::MotorAddr(int) { return 0; }

uint32_t CGL843Ex::GammaAddr(int) { return 0; }

uint16_t CGL843Ex::ShadingAddr(int) { return 0; }
