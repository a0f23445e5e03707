/*
 * Turns feeder settings into motor steps and scan lines. Motion starts from defaults, lets nonzero
 * caps entries replace them, and only then adds the terms for side and y offset, because a later
 * replacement would discard those terms. Intermediate values stay in 64 bits until the results are
 * narrowed at the end.
 */
#include "engine/FeederMotion.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace feeder_motion {

namespace {

constexpr int kOriginUnit = 300;         // the origin adjustments count 1/300 inch
constexpr int kDefaultFeedInches = 15;   // the feed length without AdfCaps
constexpr int kPaperMarginPercent = 110; // the longest scan: the longest paper and a tenth
constexpr int kBothSidesExtra = 30;      // hundredths of an inch more for both sides
constexpr double kSensorGapInches = 0.3; // front to rear sensor without AdfCaps

int ToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// A double truncated toward zero, kept within int64 (and so within what ToInt clamps).
int64_t Trunc(double v)
{
    // Only NaN differs from itself; it must go first because clamp would pass it on to an
    // undefined conversion.
    if (!(v == v))
        return 0;
    return static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

}  // namespace

int64_t Adjustment(const AdfInputs& in)
{
    if (in.overrideSet)
        return int64_t{in.overrideY} * in.unitDpi / kOriginUnit;
    int64_t a = in.adjustY;
    // Doubling before the division keeps the fraction: an adjustment of 1 at 150 dpi gives 1
    // instead of 0.
    if (a != 0)
        a = !in.cis && !in.colorToGray ? a * in.unitDpi * 2 / kOriginUnit : a * in.unitDpi / kOriginUnit;
    return a + in.feederY;
}

int NextPageFeedLength(int motorDpi, int stepSel, bool manual, int adfFeedl, int capsFeed)
{
    // The range test also keeps the shift count valid. A motorDpi of 300 with stepSel 1 gives 600
    // steps per inch.
    const int64_t steps = int64_t{motorDpi} << (stepSel >= 0 && stepSel <= 3 ? stepSel : 0);
    if (manual && adfFeedl != 0)
        return ToInt(adfFeedl * steps / 100);
    if (!manual && capsFeed != 0)
        return ToInt(capsFeed * steps / 100);
    return ToInt(steps * kDefaultFeedInches);
}

std::optional<AdfMotion> Motion(const AdfInputs& in)
{
    // Both resolutions are divided by or scale the steps below; a bad stepSel gives no answer
    // here, whereas NextPageFeedLength takes it as 0.
    if (in.motorDpi <= 0 || in.yDpi <= 0 || in.stepSel < 0 || in.stepSel > 3)
        return std::nullopt;
    const int64_t s = int64_t{1} << in.stepSel;
    const int64_t m = in.motorDpi;
    const int64_t ydpi = in.yDpi;
    const int64_t a = Adjustment(in);
    const int64_t aSteps = in.newMotorRatio ? a * s : a;

    int64_t p = Trunc(static_cast<double>(m * s) * 0.5 + static_cast<double>(aSteps));
    int64_t q = ydpi;
    int64_t l = m * kDefaultFeedInches * s;
    int64_t n = Trunc(in.maxPaperLength * static_cast<double>(ydpi) * kPaperMarginPercent / 100);
    int64_t e = kBothSidesExtra * ydpi / 100;

    if (const int caps = in.caps[kCapPrefeed]; caps != 0)
        p = int64_t{caps} * m * s / 100 + aSteps;
    if (const int caps = in.caps[kCapPostfeed]; caps != 0) {
        q = int64_t{caps} * ydpi / 100;
        if (in.cis || in.colorToGray) {
            // Adding 2 rounds a positive value up, so 100 becomes 34. This must follow the
            // pre-feed replacement above, which would overwrite the reduced p.
            p = (p + 2) / 3;
            if (!in.color)
                q = (q + 2) / 3;
        }
    }
    const int gapCaps = in.caps[kCapSensorDistance];
    if (gapCaps != 0)
        e = int64_t{gapCaps} * ydpi / 100;
    if (const int caps = in.caps[kCapFeedLength]; caps != 0)
        l = int64_t{caps} * m * s / 100;

    const double half = static_cast<double>(s) / 2;
    // Lines between the front and rear sensors at the chip's y resolution.
    const auto lineDistance = [&] {
        const int64_t gap = gapCaps != 0 ? int64_t{gapCaps} * m * s / 100
                                         : Trunc(static_cast<double>(m * s) * kSensorGapInches);
        // With a sensor distance of 30, m 300, s 4 and ydpi 600, gap is 360 steps and d is 720
        // lines; newMotorRatio divides by half, here 2, giving 360. At s 1 half is 0.5, hence the
        // double.
        const int64_t d = gap * ydpi / m;
        return std::pair<int64_t, int64_t>(gap, in.newMotorRatio ? Trunc(static_cast<double>(d) / half) : d);
    };

    AdfMotion out;
    if (in.side == 6) {
        n += e;
        const int64_t d = lineDistance().second;
        out.lineOffset = ToInt(d);
        if (in.colorToGray) {
            // Two thirds, rounded up: 100 becomes 67. The offset is then a set 0, unlike the empty
            // one of a single-sided scan.
            q = (2 * q + 2) / 3;
            out.lineOffset = 0;
        } else {
            q += in.color ? 3 * d : d;
        }
    } else if (in.side == 4) {
        // The sheet travels on by the sensor gap before the rear side can be scanned, so the gap
        // joins the pre-feed.
        const auto [gap, d] = lineDistance();
        p += gap;
        q += in.color ? 3 * d : d;
    }
    if (in.yOffset != 0) {
        // Lines become motor steps: 60 lines at m 300 and ydpi 600 give 30, then 60 with
        // newMotorRatio at s 4, and 120 for both sides without colorToGray.
        int64_t o = int64_t{in.yOffset} * m / ydpi;
        if (in.newMotorRatio)
            o = Trunc(static_cast<double>(o) * half);
        if (in.side == 6 && !in.colorToGray)
            o *= 2;
        p += o;
    }
    // Tested after the last addition, so terms that cancel out are caught too.
    if (p == 0)
        p = kPrefeedForZero;
    // Tripling comes after e was added, so the extra length for both sides is tripled as well.
    if ((in.cis || in.lineRate) && in.color)
        n *= 3;

    out.prefeed = ToInt(p);
    out.postfeed = ToInt(q);
    out.feedLength = ToInt(l);
    out.scanLength = ToInt(n);
    return out;
}

}  // namespace feeder_motion
