/*
 * Steers every register-field access and memory-map query of a CAsic object to one of the five
 * chip maps it inherits. Each forwarder hands Dispatch a generic lambda; Dispatch looks up the
 * route for the release number, casts the object to the chosen map and runs the lambda on it. The
 * release number is read again on each call and nothing is cached here, so a change of it takes
 * effect at the next access.
 */
#include "asic/Asic.h"

#include "chips/FieldRoutes.h"

#include <type_traits>

namespace {

// Depends on a template parameter so that the static_assert using it fires only when a map without
// the accessor is instantiated; a plain false could stop every build.
template <class Map>
[[maybe_unused]] constexpr bool kMapLacksAccessor = false;

// Calls `call` with the map that route R names for the current release number, or answers
// `none` when the route names no map there (the MTRTBL route's refusal answers false). `call` is
// instantiated only for the maps that the route names.
template <RouteId R, class Result, class Call>
Result Dispatch(CAsic& asic, Call&& call, Result none)
{
    // Constant, so that Uses can be tested by if constexpr below; only At needs the running
    // device's release number.
    constexpr const FieldRoute& route = Route(R);
    switch (route.At(asic.Bcd())) {
    case MapChoice::GL846:
        // For a map the route never names, the call is discarded at compile time. An ordinary if
        // would still instantiate the lambda and trip its static_assert.
        if constexpr (route.Uses(MapChoice::GL846))
            return call(static_cast<CGL846&>(asic));
        break;
    case MapChoice::GL843Ex:
        if constexpr (route.Uses(MapChoice::GL843Ex))
            return call(static_cast<CGL843Ex&>(asic));
        break;
    case MapChoice::GL843:
        if constexpr (route.Uses(MapChoice::GL843))
            return call(static_cast<CGL843&>(asic));
        break;
    case MapChoice::GL841:
        if constexpr (route.Uses(MapChoice::GL841))
            return call(static_cast<CGL841&>(asic));
        break;
    case MapChoice::GL646:
        if constexpr (route.Uses(MapChoice::GL646))
            return call(static_cast<CGL646&>(asic));
        break;
    case MapChoice::Fixed:
        break;
    // Differs from Fixed only for setters: their none is true, so Fixed answers true and False
    // answers false. For getters and addresses both give 0.
    case MapChoice::False:
        return Result{};
    }
    return none;
}

}  // namespace

CAsic::CAsic() = default;

CAsic::~CAsic() = default;

// A route that names a map lacking the accessor does not compile (besides the table checks of
// FieldRoutes.cpp).
#define QUENLOR_FORWARD_DEFINE_SET(name, route)                                           \
    bool CAsic::_##name(int value, bool write)                                            \
    {                                                                                     \
        return Dispatch<RouteId::route>(                                                  \
            *this,                                                                        \
            [&](auto& map) -> bool {                                                      \
                if constexpr (requires { map.name(value, write); })                       \
                    return map.name(value, write);                                        \
                else                                                                      \
                    static_assert(kMapLacksAccessor<decltype(map)>, "no setter " #name);  \
            },                                                                            \
            true);                                                                        \
    }
// The explicit int return type converts whatever integer type a map's getter has, so all maps fit
// one Result.
#define QUENLOR_FORWARD_DEFINE_GET(name, route)                                           \
    int CAsic::_##name(bool read)                                                         \
    {                                                                                     \
        return Dispatch<RouteId::route>(                                                  \
            *this,                                                                        \
            [&](auto& map) -> int {                                                       \
                if constexpr (requires { map.name(read); })                               \
                    return map.name(read);                                                \
                else                                                                      \
                    static_assert(kMapLacksAccessor<decltype(map)>, "no getter " #name);  \
            },                                                                            \
            0);                                                                           \
    }
// The form is pasted into the macro name and only SET and GET exist, so a field with both
// accessors needs two rows.
#define QUENLOR_FORWARD(name, form, route) QUENLOR_FORWARD_DEFINE_##form(name, route)
#include "chips/maps/Forwarders.def"

uint32_t CAsic::_UserAddr(int n)
{
    // Result is deduced from the last argument: 0u keeps it unsigned, where a plain 0 would pass
    // the address through int.
    return Dispatch<kMemoryMapRoute>(*this, [&](auto& map) -> uint32_t { return map.UserAddr(n); },
                                     0u);
}

uint32_t CAsic::_ImageAddr()
{
    return Dispatch<kMemoryMapRoute>(*this, [&](auto& map) -> uint32_t { return map.ImageAddr(); },
                                     0u);
}

// The table number goes to the map unchecked.
uint32_t CAsic::_MotorAddr(int n)
{
    return Dispatch<kMemoryMapRoute>(*this, [&](auto& map) -> uint32_t { return map.MotorAddr(n); },
                                     0u);
}

uint32_t CAsic::_GammaAddr(int n)
{
    return Dispatch<kMemoryMapRoute>(*this, [&](auto& map) -> uint32_t { return map.GammaAddr(n); },
                                     0u);
}

// These address lambdas have no requires test: a map named by kMemoryMapRoute but lacking the
// function fails to compile at the call itself.
uint32_t CAsic::_ShadingAddr(int n)
{
    return Dispatch<kMemoryMapRoute>(
        *this, [&](auto& map) -> uint32_t { return map.ShadingAddr(n); }, 0u);
}
