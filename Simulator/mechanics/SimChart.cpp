#include "mechanics/SimChart.h"

#include <cmath>

namespace sim::chart {

namespace {

bool Inside(const ChartBox& b, double u, double v) { return u >= b.u0 && u < b.u1 && v >= b.v0 && v < b.v1; }

}  // namespace

// Read straight from the definition, topmost element first; the scenes build the same chart as
// disjoint areas (SimScene), and the tests compare the two.
Rgb ValueAt(double u, double v)
{
    for (int i = 0; i < 4; ++i) {
        const ChartBox pad = Pad(i);
        if (!Inside(pad, u, v))
            continue;
        const bool onCross = std::fabs(u - kPadCentres[i][0]) < kCrossBarWidth / 2 ||
                             std::fabs(v - kPadCentres[i][1]) < kCrossBarHeight / 2;
        return onCross ? kCross : kPad;
    }
    for (int k = 0; k < kWedgeSteps; ++k)
        if (Inside(WedgeStep(k), u, v))
            return Gray(kWedge[k]);
    for (int k = 0; k < kPatches; ++k)
        if (Inside(Patch(k), u, v))
            return kPatch[k];
    if (Inside(kEdgeBox, u, v)) {
        // In physical units the line leans right going up: x = xc - tan(tilt) (y - yc).
        const double tilt = std::tan(kEdgeTiltDegrees * M_PI / 180);
        const double edgeU = kEdgeBox.uc() - tilt * (v - kEdgeBox.vc()) / kAspect;
        return u < edgeU ? kEdgeDark : kEdgeLight;
    }
    if (Inside(kUniformBox, u, v))
        return kUniform;
    return kBackground;
}

}  // namespace sim::chart
