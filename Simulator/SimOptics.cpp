#include "SimOptics.h"

#include <algorithm>

namespace sim {

void SimOptics::senseLine(int64_t, bool lit, uint32_t elements, std::array<std::vector<uint16_t>, 3>& rows) const
{
    for (std::vector<uint16_t>& row : rows)
        row.assign(elements, lit ? kLitLevel : kDarkLevel);
}

}  // namespace sim
