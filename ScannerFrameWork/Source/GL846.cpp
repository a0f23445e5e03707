/*
 * Generates the GL846 field accessors from GL846.def and computes addresses from its memory map,
 * which also places motor and gamma tables.
 */
#include "GL846.h"

CGL846::CGL846() : m_regIo(GetRegBuf()), m_regBits(m_regIo) {}

CGL846::~CGL846() = default;

#define QUENLOR_FIELD(...) QUENLOR_FIELD_DEFINE(CGL846, __VA_ARGS__)
#include "GL846.def"

// ---- Memory map -----------------------------------------------------------------------------

uint32_t CGL846::UserAddr(int n)
{
    const auto& base = chip_fields::kGL846Map.userBase[static_cast<unsigned>(DRAMSEL(false)) & 7u];
    return (DPIHW(false) == 0 ? base.dpihw0 : base.dpihwOther) + static_cast<uint32_t>(n);
}

uint32_t CGL846::ImageAddr()
{
    return chip_fields::kGL846Map.imageAddr[static_cast<unsigned>(DPIHW(false)) & 3u];
}

uint32_t CGL846::MotorAddr(int n)
{
    constexpr const chip_fields::DramMemoryMap& map = chip_fields::kGL846Map;
    // Table 2 starts at motorFirst + 2 * motorStep; n is not checked against motorTables.
    return map.motorFirst + static_cast<uint32_t>(n) * map.motorStep;
}

uint32_t CGL846::GammaAddr(int n)
{
    constexpr const chip_fields::DramMemoryMap& map = chip_fields::kGL846Map;
    // Any channel other than 1 or 2, negative ones included, gets channel 0's address.
    return (n == 1 || n == 2) ? map.gammaAddr[n] : map.gammaAddr[0];
}

uint32_t CGL846::ShadingAddr(int) { return 0; }
