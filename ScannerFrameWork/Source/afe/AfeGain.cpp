// The analog front end's gain codes and channel rotation.
#include "afe/AfeGain.h"

#include <algorithm>

namespace afe_gain {

int MaxGainCode(AfeType type)
{
    switch (type) {
    case AfeType::WM8199:
        return 255;
    case AfeType::ES8140:
        return 15;
    case AfeType::AD9826:
    case AfeType::HT82V36:
        break;
    }
    return 63;
}

double RealisedGain(AfeType type, int code)
{
    // Every denominator stays above 0 inside the code range.
    const double c = std::clamp(code, 0, MaxGainCode(type));
    switch (type) {
    case AfeType::WM8199:
        return 208.0 / (283.0 - c);
    case AfeType::ES8140:
        return 0.5 + 0.25 * c;
    case AfeType::HT82V36:
        return 5.85 / (5.85 - 4.85 * c / 63.0);
    case AfeType::AD9826:
        break;
    }
    return 6.0 / (6.0 - 5.0 * c / 63.0);
}

int GainCode(AfeType type, double g)
{
    // The realised gain rises with the code on every chip, so the code is found by bisection
    // against RealisedGain itself: the answer agrees with it to the last bit.
    int lo = 0;
    int hi = MaxGainCode(type);
    if (!(g >= RealisedGain(type, lo)))  // also NaN
        return lo;
    if (g >= RealisedGain(type, hi))
        return hi;
    // Invariant: RealisedGain(lo) <= g < RealisedGain(hi).
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (RealisedGain(type, mid) <= g)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

std::optional<int> RotateChannel(int ch, int rotate)
{
    if (ch == 3)
        return 3;
    if (ch < 0 || ch > 2)
        return std::nullopt;
    const int r = ch + rotate % 3;  // between -2 and 4: no overflow whatever rotate is
    return (r % 3 + 3) % 3;
}

}  // namespace afe_gain
