/*
 * Generates the register accessors from the .def rows and takes addresses from the m_memap row
 * picked by the register image, so the image must be set up before an address is asked for.
 */
#include "chips/GL841.h"

using chip_fields::MemapRow;

CGL841::CGL841() = default;

CGL841::~CGL841() = default;

#define QUENLOR_FIELD(...) QUENLOR_FIELD_DEFINE(CGL841, __VA_ARGS__)
#include "chips/maps/GL841.def"

// ---- Memory map -----------------------------------------------------------------------------

uint16_t CGL841::ShadingAddr(int n)
{
    return (n >= 0 && n < 8) ? MemapRow(m_memap, GetRegBuf())[n] : 0;
}

uint32_t CGL841::UserAddr(int n)
{
    return MemapRow(m_memap, GetRegBuf())[4] + static_cast<uint32_t>(n);
}

uint16_t CGL841::MotorAddr(int n)
{
    // Table 2, for example, starts 64 past column 3.
    return static_cast<uint16_t>(MemapRow(m_memap, GetRegBuf())[3] + static_cast<uint32_t>(n) * 32u);
}

uint32_t CGL841::GammaAddr(int) { return 0; }

uint32_t CGL841::ImageAddr() { return MemapRow(m_memap, GetRegBuf())[6]; }
