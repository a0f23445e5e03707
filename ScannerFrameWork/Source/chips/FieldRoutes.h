// Which chip map serves each field forwarder of CAsic, by the device's release number; built at
// compile time from maps/Forwarders.def. FieldRoutes.cpp checks the routes against the chip
// tables of ChipFields.h.
#pragma once

#include "chips/ChipFields.h"
#include "chips/RegField.h"

#include <array>
#include <cstdint>
#include <string_view>

// What serves a forwarder on one release range: a chip map, or no map (Fixed: a setter answers
// true and a getter 0; False: the setter answers false). Without a map nothing is touched.
enum class MapChoice : uint8_t { GL846, GL843Ex, GL843, GL841, GL646, Fixed, False };

// The release ranges: below 0x200, 0x200-0x2FF, 0x300-0x3FF, 0x400-0x4FF, 0x500-0x5FF, 0x600 up.
inline constexpr int kReleaseRanges = 6;

constexpr int ReleaseRange(uint16_t bcd)
{
    if (bcd < 0x200)
        return 0;
    if (bcd < 0x300)
        return 1;
    if (bcd < 0x400)
        return 2;
    if (bcd < 0x500)
        return 3;
    if (bcd < 0x600)
        return 4;
    return 5;
}

// The chip whose own layout a release range has: GL646 below 0x300, then GL841, GL843, the
// extended GL843 variant and GL846.
inline constexpr std::array<Chip, kReleaseRanges> kOwnChip = {
    Chip::GL646, Chip::GL646, Chip::GL841, Chip::GL843, Chip::GL843Ex, Chip::GL846};

constexpr MapChoice ChoiceOf(Chip chip)
{
    return static_cast<MapChoice>(static_cast<uint8_t>(chip));
}

enum class RouteId : uint8_t {
#define QUENLOR_ROUTE(route, ...) route,
#include "chips/maps/Forwarders.def"
};

struct FieldRoute {
    std::string_view name;
    std::array<MapChoice, kReleaseRanges> byRange;

    constexpr MapChoice At(uint16_t bcd) const { return byRange[ReleaseRange(bcd)]; }
    constexpr bool Uses(MapChoice choice) const
    {
        for (MapChoice c : byRange)
            if (c == choice)
                return true;
        return false;
    }
};

// The tokens of Forwarders.def (pasted, so no macro of the same name interferes).
#define QUENLOR_MAP_GL846 MapChoice::GL846
#define QUENLOR_MAP_GL843Ex MapChoice::GL843Ex
#define QUENLOR_MAP_GL843 MapChoice::GL843
#define QUENLOR_MAP_GL841 MapChoice::GL841
#define QUENLOR_MAP_GL646 MapChoice::GL646
#define QUENLOR_MAP_FIXED MapChoice::Fixed
#define QUENLOR_MAP_FALSE MapChoice::False

inline constexpr FieldRoute kRoutes[] = {
#define QUENLOR_ROUTE(route, r0, r1, r2, r3, r4, r5)                                     \
    FieldRoute{#route,                                                                   \
               {QUENLOR_MAP_##r0, QUENLOR_MAP_##r1, QUENLOR_MAP_##r2, QUENLOR_MAP_##r3, \
                QUENLOR_MAP_##r4, QUENLOR_MAP_##r5}},
#include "chips/maps/Forwarders.def"
};

#undef QUENLOR_MAP_GL846
#undef QUENLOR_MAP_GL843Ex
#undef QUENLOR_MAP_GL843
#undef QUENLOR_MAP_GL841
#undef QUENLOR_MAP_GL646
#undef QUENLOR_MAP_FIXED
#undef QUENLOR_MAP_FALSE

constexpr const FieldRoute& Route(RouteId id) { return kRoutes[static_cast<int>(id)]; }

// One forwarder CAsic::_field: its field, setter or getter, and route.
struct Forwarder {
    std::string_view field;
    FieldForm form;
    RouteId route;
};

inline constexpr Forwarder kForwarders[] = {
#define QUENLOR_FORWARD(field, form, route) Forwarder{#field, FieldForm::form, RouteId::route},
#include "chips/maps/Forwarders.def"
};

// The five memory-map forwarders (_UserAddr ... _ShadingAddr) follow this route.
inline constexpr RouteId kMemoryMapRoute = RouteId::OWN;
inline constexpr int kMemoryMapForwarders = 5;
