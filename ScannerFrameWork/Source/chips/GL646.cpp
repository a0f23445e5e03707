#include "chips/GL646.h"

using chip_fields::MemapRow;

namespace {

// Size of each of the three gamma tables, from the gamma size g in register 0x05 bits [5:4].
uint32_t GammaTableSize(const uint8_t* image)
{
    const uint32_t g = (image[0x05] >> 4) & 3u;
    return g * 0x300u + 0x100u;
}

// The image buffer follows the three gamma tables; the table's columns 6 and 7 agree.
constexpr bool ImageFollowsGamma()
{
    for (const auto& row : chip_fields::kGL646Memap)
        if (row[6] != row[5] + 3 * 0x100 || row[7] != row[5] + 3 * 0x400)
            return false;
    return true;
}
static_assert(ImageFollowsGamma());

}  // namespace

CGL646::CGL646() = default;

CGL646::~CGL646() = default;

#define QUENLOR_FIELD(...) QUENLOR_FIELD_DEFINE(CGL646, __VA_ARGS__)
#include "chips/maps/GL646.def"

// ---- Memory map -----------------------------------------------------------------------------

uint16_t CGL646::ShadingAddr(int n)
{
    return (n >= 0 && n < 8) ? MemapRow(m_memap, GetRegBuf())[n] : 0;
}

uint32_t CGL646::UserAddr(int n)
{
    return MemapRow(m_memap, GetRegBuf())[4] + static_cast<uint32_t>(n);
}

uint16_t CGL646::MotorAddr(int n)
{
    return static_cast<uint16_t>(MemapRow(m_memap, GetRegBuf())[3] + static_cast<uint32_t>(n) * 16u);
}

uint16_t CGL646::GammaAddr(int n)
{
    return static_cast<uint16_t>(MemapRow(m_memap, GetRegBuf())[5] +
                                 static_cast<uint32_t>(n) * GammaTableSize(GetRegBuf()));
}

// The image buffer starts where the three gamma tables end. Columns 6 and 7 of the table hold
// this for gamma sizes 0 and 1; the sum also serves sizes 2 and 3, which the table lacks.
uint32_t CGL646::ImageAddr()
{
    return MemapRow(m_memap, GetRegBuf())[5] + 3u * GammaTableSize(GetRegBuf());
}
