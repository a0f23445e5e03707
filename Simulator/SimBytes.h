// Byte order of the simulated scanner's wire: bulk headers, firmware addresses and bus words are
// little-endian.
#pragma once

#include <cstdint>

namespace sim {

inline uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace sim
