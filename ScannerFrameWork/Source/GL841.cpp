#include "GL841.h"

namespace {

// The row of DPIHW (register 0x05 bits [7:6]); DPIHW 3 has no row of its own and uses row 2.
const std::array<uint16_t, 8>& MemapRow(const uint8_t* image)
{
    const unsigned dpihw = image[0x05] >> 6;
    return CGL841::m_memap[dpihw < 3 ? dpihw : 2];
}

}  // namespace

CGL841::CGL841() : m_regIo(GetRegBuf()), m_regBits(m_regIo) {}

CGL841::~CGL841() = default;

#define QUENLOR_FIELD(...) QUENLOR_FIELD_DEFINE(CGL841, __VA_ARGS__)
#include "GL841.def"

// ---- Memory map -----------------------------------------------------------------------------

uint16_t CGL841::ShadingAddr(int n)
{
    return (n >= 0 && n < 8) ? MemapRow(m_regBits)[n] : 0;
}

uint32_t CGL841::UserAddr(int n)
{
    return MemapRow(m_regBits)[4] + static_cast<uint32_t>(n);
}

uint16_t CGL841::MotorAddr(int n)
{
    return static_cast<uint16_t>(MemapRow(m_regBits)[3] + static_cast<uint32_t>(n) * 32u);
}

uint32_t CGL841::GammaAddr(int) { return 0; }

uint32_t CGL841::ImageAddr() { return MemapRow(m_regBits)[6]; }
