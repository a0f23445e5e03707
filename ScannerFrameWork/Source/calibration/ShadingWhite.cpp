// White shading: the gain halves of the coefficient words, the PostGain group and the white
// targets, LINESEL of the white lines and the carriage's travel during them (free functions of
// CalibrationKernels.h), and the CScan member that fills the gain halves with the register image's
// unity.
#include "calibration/CalibrationKernels.h"
#include "engine/Scan.h"

#include <algorithm>
#include <climits>

namespace calibration {

namespace {

constexpr uint32_t kMaxGainWord = 0xFFFF;
constexpr int kMaxLineSel = 15;
constexpr int kMaxTgTime = 30;

// a * b, held to the int64 range.
int64_t SaturatingProduct(int64_t a, int64_t b)
{
    int64_t p;
    if (!__builtin_mul_overflow(a, b, &p))
        return p;
    // Reached on overflow, where neither factor can be zero, so the two signs alone tell which end
    // of the range to return.
    return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}

}  // namespace

uint16_t GainWord(uint32_t mean, uint32_t target, uint16_t unity)
{
    if (mean == 0)
        return kMaxGainWord;
    // The 64-bit product comes first, so there is one truncation: target 60000, unity 8192 and
    // mean 30000 give 16384, twice unity. The cap must precede the narrowing cast, which would
    // wrap.
    const uint64_t q = uint64_t{target} * unity / mean;
    return static_cast<uint16_t>(std::min<uint64_t>(q, kMaxGainWord));
}

void SetWhiteShading(uint32_t* words, const uint32_t* means, int count, int step, uint32_t target, uint16_t unity)
{
    for (int j = 0; j < count; ++j) {
        uint32_t& w = words[int64_t{j} * step];
        // The low 16 bits are kept: 0x00001234 with gain 0x4000 becomes 0x40001234.
        w = (w & 0xFFFFu) | (uint32_t{GainWord(means[int64_t{j} * step], target, unity)} << 16);
    }
}

int PostGainStart(int multiTG, bool multiTGSetup)
{
    // multiTG 1 gives 3, 2 gives 6, 3 gives 0 and 4 gives 3, so the start plus two stays inside
    // the nine entries. Values 1 to 3 need multiTGSetup; larger ones do not.
    if (multiTG > 3 || (multiTG >= 1 && multiTG <= 3 && multiTGSetup))
        return multiTG % 3 * 3;
    return 0;
}

void PostGainPercents(const int postGain[9], int multiTG, bool multiTGSetup, int percent[3])
{
    const int start = PostGainStart(multiTG, multiTGSetup);
    for (int c = 0; c < 3; ++c)
        percent[c] = postGain[start + c] > 0 ? postGain[start + c] : 100;
}

void WhiteTargets(const int pixelGain[3], const int remaining[3], uint32_t target[3])
{
    for (int c = 0; c < 3; ++c) {
        // A gain of 60000 with 120 remaining gives 72000, which the clamp holds to 65535.
        const int64_t t = int64_t{pixelGain[c]} * remaining[c] / 100;
        target[c] = static_cast<uint32_t>(std::clamp<int64_t>(t, 0, 65535));
    }
}

std::optional<int> WhiteLineSel(const LineSelInputs& in)
{
    if (!in.ccd || in.colorToGray)
        return 0;
    // Must come before the shift below, since a negative shift count is undefined.
    if (in.tgtime < 0 || in.tgtime > kMaxTgTime)
        return std::nullopt;
    const int64_t bytes = in.cisset && !in.gray ? in.lineBytes / 3 : in.lineBytes;
    const int64_t linePeriod = (int64_t{in.lperiod} << in.tgtime) * in.pixelTime / 1000;
    const int64_t divisor = int64_t{in.usbRate} * linePeriod;
    // The division by 1000 truncates, so a short line can have period 0; it yields no value
    // instead of a division by zero.
    if (divisor <= 0)
        return std::nullopt;
    // With 30000 bytes, usbRate 20000 and a line period of 1000, this is 60000000 / 20000000 = 3.
    return static_cast<int>(std::clamp<int64_t>(bytes * 2000 / divisor, 0, kMaxLineSel));
}

WhiteTravel WhiteTravelSteps(int stepno, int feedl, int fshdec, int lperiod, int linesel, int lincnt, int stepTime)
{
    WhiteTravel t;
    int64_t steps = int64_t{stepno} + feedl + fshdec;
    // With no step time the lines' share is left out and skipped is set. Otherwise lperiod 5000,
    // linesel 1, lincnt 20 and stepTime 1000 add 5000 * 2 * 20 / 1000 = 200 steps.
    if (stepTime == 0)
        t.skipped = true;
    else
        steps += SaturatingProduct(SaturatingProduct(lperiod, int64_t{linesel} + 1), lincnt) / stepTime;
    t.steps = static_cast<int>(std::clamp<int64_t>(steps, INT_MIN, INT_MAX));
    return t;
}

}  // namespace calibration

// ---- CScan members --------------------------------------------------------------------------------

void CScan::SetWhiteShading(unsigned int* words, unsigned int* means, int count, int step, unsigned int target)
{
    // The qualification is needed: inside the class the plain name finds this five-argument member
    // and hides the free function.
    calibration::SetWhiteShading(words, means, count, step, target, ShadingUnity());
}
