/*
 * Gives all three colour rows the same even light, whatever the carriage position.
 */
#include "SimOptics.h"

namespace sim {

void SimOptics::senseLine(int64_t, bool lit, uint32_t elements, std::array<std::vector<float>, 3>& rows) const
{
    for (std::vector<float>& row : rows)
        row.assign(elements, lit ? kFlatField : 0.0f);
}

}  // namespace sim
