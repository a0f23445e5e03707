// CScan: origin finding, whether an origin is known for the current source.
#include "Scan.h"

#include "OriginSearch.h"

namespace {
constexpr int kOriginUserBlock = 1;
}  // namespace

bool CScan::IsOriginFound()
{
    const bool feeder = m_nSource == kSourceAdf;
    const int* origin = feeder ? AdfOrigin() : AreaOrigin();
    const size_t valid = feeder ? tagUSERDATA::kAdfValid : tagUSERDATA::kFlatbedValid;
    return origin_search::OriginKnown(origin[0], origin[1], [&] {
        return ReadUserData(kOriginUserBlock) && m_UserData.Get(valid) == tagUSERDATA::kOriginValid;
    });
}
