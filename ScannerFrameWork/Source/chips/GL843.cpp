/*
 * Defines the accessors from the .def rows and looks up the user and image addresses by image
 * fields; the false passed to those getters keeps an address query from causing device traffic.
 */
#include "chips/GL843.h"

CGL843::CGL843() = default;

CGL843::~CGL843() = default;

#define QUENLOR_FIELD(...) QUENLOR_FIELD_DEFINE(CGL843, __VA_ARGS__)
#include "chips/maps/GL843.def"

// ---- Memory map -----------------------------------------------------------------------------

uint32_t CGL843::UserAddr(int n)
{
    return chip_fields::UserAddr(chip_fields::kGL843Map, DRAMSEL(false), DPIHW(false), n);
}

uint32_t CGL843::ImageAddr()
{
    return chip_fields::ImageAddr(chip_fields::kGL843Map, DPIHW(false));
}

uint16_t CGL843::MotorAddr(int) { return 0; }

uint32_t CGL843::GammaAddr(int) { return 0; }

uint16_t CGL843::ShadingAddr(int) { return 0; }
