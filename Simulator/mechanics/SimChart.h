// The test chart that the simulated scanner's scenes carry: its definition as data.
//
// The chart is a 3:2 landscape rectangle. Places on it are fractions of its width (u, left to
// right) and of its height (v, top to bottom); a box [u0, u1) x [v0, v1). Values are reflectance
// (or transmittance on film) per colour channel R, G, B in 0..1. The scenes place it in physical
// units (SimScene); the tests find it in scanned images and measure it against these same numbers.
#pragma once

#include <array>

namespace sim {

using Rgb = std::array<float, 3>;

constexpr Rgb Gray(float v) { return {v, v, v}; }

struct ChartBox {
    double u0, v0, u1, v1;
    double uc() const { return (u0 + u1) / 2; }
    double vc() const { return (v0 + v1) / 2; }
};

namespace chart {

inline constexpr double kAspect = 3.0 / 2.0;  // width over height

inline constexpr Rgb kBackground = Gray(0.45f);

// Registration pads at the four corners, each with a dark cross through its centre; in the order
// top-left, top-right, bottom-left, bottom-right.
inline constexpr double kPadCentres[4][2] = {{0.05, 0.075}, {0.95, 0.075}, {0.05, 0.925}, {0.95, 0.925}};
inline constexpr double kPadWidth = 0.06;
inline constexpr double kPadHeight = 0.09;
inline constexpr Rgb kPad = Gray(0.90f);
inline constexpr double kCrossBarWidth = 0.006;   // of the vertical bar, in u
inline constexpr double kCrossBarHeight = 0.009;  // of the horizontal bar, in v
inline constexpr Rgb kCross = Gray(0.03f);

constexpr ChartBox Pad(int i)
{
    return {kPadCentres[i][0] - kPadWidth / 2, kPadCentres[i][1] - kPadHeight / 2, kPadCentres[i][0] + kPadWidth / 2,
            kPadCentres[i][1] + kPadHeight / 2};
}

// Gray wedge, twelve steps from dark to light.
inline constexpr int kWedgeSteps = 12;
inline constexpr float kWedge[kWedgeSteps] = {0.03f, 0.05f, 0.08f, 0.12f, 0.17f, 0.23f,
                                              0.30f, 0.38f, 0.47f, 0.57f, 0.70f, 0.90f};
constexpr ChartBox WedgeStep(int k)
{
    return {0.10 + k * 0.8 / kWedgeSteps, 0.15, 0.10 + (k + 1) * 0.8 / kWedgeSteps, 0.30};
}

// Colour patches: red, green, blue, cyan, magenta, yellow.
inline constexpr int kPatches = 6;
inline constexpr Rgb kPatch[kPatches] = {
    {0.80f, 0.10f, 0.10f}, {0.10f, 0.70f, 0.15f}, {0.10f, 0.15f, 0.75f},
    {0.10f, 0.65f, 0.75f}, {0.75f, 0.12f, 0.65f}, {0.85f, 0.80f, 0.10f},
};
constexpr ChartBox Patch(int k) { return {0.10 + k * 0.8 / kPatches, 0.35, 0.10 + (k + 1) * 0.8 / kPatches, 0.50}; }

// Slanted edge: dark left of the line through the box's centre, tilted clockwise from vertical
// by kEdgeTiltDegrees in physical units (its top leans right), light right of it.
inline constexpr ChartBox kEdgeBox = {0.10, 0.55, 0.40, 0.90};
inline constexpr double kEdgeTiltDegrees = 5.0;
inline constexpr Rgb kEdgeDark = Gray(0.03f);
inline constexpr Rgb kEdgeLight = Gray(0.90f);

// Uniform field.
inline constexpr ChartBox kUniformBox = {0.50, 0.55, 0.90, 0.90};
inline constexpr Rgb kUniform = Gray(0.80f);

// Film: a negative frame passes base x (1.02 - value) per channel.
inline constexpr Rgb kNegativeBase = {0.85f, 0.55f, 0.35f};
constexpr Rgb Negative(const Rgb& v)
{
    return {kNegativeBase[0] * (1.02f - v[0]), kNegativeBase[1] * (1.02f - v[1]), kNegativeBase[2] * (1.02f - v[2])};
}

// The chart's value at (u, v), point-sampled (inside [0, 1) x [0, 1)).
Rgb ValueAt(double u, double v);

}  // namespace chart

}  // namespace sim
