/*
 * Same scheme as the other chip maps with kGL843ExMap as its table; since setters change the image
 * at once, a DRAMSEL or DPIHW still pending already moves the addresses given here.
 */
#include "chips/GL843Ex.h"

CGL843Ex::CGL843Ex() = default;

CGL843Ex::~CGL843Ex() = default;

#define QUENLOR_FIELD(...) QUENLOR_FIELD_DEFINE(CGL843Ex, __VA_ARGS__)
#include "chips/maps/GL843Ex.def"

// ---- Memory map -----------------------------------------------------------------------------

uint32_t CGL843Ex::UserAddr(int n)
{
    return chip_fields::UserAddr(chip_fields::kGL843ExMap, DRAMSEL(false), DPIHW(false), n);
}

uint32_t CGL843Ex::ImageAddr()
{
    return chip_fields::ImageAddr(chip_fields::kGL843ExMap, DPIHW(false));
}

uint16_t CGL843Ex::MotorAddr(int) { return 0; }

uint32_t CGL843Ex::GammaAddr(int) { return 0; }

uint16_t CGL843Ex::ShadingAddr(int) { return 0; }
