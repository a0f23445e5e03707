/*
 * Defines the accessors from the .def rows and answers addresses from kGL846Map; only the user and
 * image addresses depend on the register image, motor and gamma addresses being fixed by n.
 */
#include "chips/GL846.h"

CGL846::CGL846() = default;

CGL846::~CGL846() = default;

#define QUENLOR_FIELD(...) QUENLOR_FIELD_DEFINE(CGL846, __VA_ARGS__)
#include "chips/maps/GL846.def"

// ---- Memory map -----------------------------------------------------------------------------

uint32_t CGL846::UserAddr(int n)
{
    return chip_fields::UserAddr(chip_fields::kGL846Map, DRAMSEL(false), DPIHW(false), n);
}

uint32_t CGL846::ImageAddr()
{
    return chip_fields::ImageAddr(chip_fields::kGL846Map, DPIHW(false));
}

uint32_t CGL846::MotorAddr(int n)
{
    constexpr const chip_fields::DramMemoryMap& map = chip_fields::kGL846Map;
    return map.motorFirst + static_cast<uint32_t>(n) * map.motorStep;
}

uint32_t CGL846::GammaAddr(int n)
{
    constexpr const chip_fields::DramMemoryMap& map = chip_fields::kGL846Map;
    // Negative or large n also lands on entry 0, which keeps the index inside the table.
    return (n == 1 || n == 2) ? map.gammaAddr[n] : map.gammaAddr[0];
}

uint32_t CGL846::ShadingAddr(int) { return 0; }
