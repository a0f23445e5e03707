// Finds the test chart in a scanned image and measures it, so that every scan test measures the
// same way: cross centres, wedge means, patch colours, flatness of the uniform field, the rise of
// the slanted edge and where each colour channel puts the edges.
//
// Pixel coordinates are continuous: pixel (i, j) covers [i, i + 1) x [j, j + 1). Chart places are
// fractions of its width and height (SimChart.h). The chart is looked for as a scanner delivers it:
// upright and not mirrored, in any 8- or 16-bit gray or colour image at any resolution where its
// crosses are a pixel or more wide.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ScanImage.h"
#include "mechanics/SimChart.h"

using Channels = std::array<double, 3>;  // R, G, B; a gray image gives its value in all three

struct ChartPoint {
    double x = 0, y = 0;
};

struct ChartFit {
    std::array<ChartPoint, 4> crosses;  // top-left, top-right, bottom-left, bottom-right
    // pixel = origin + scale x (u, v)
    double ox = 0, oy = 0, sx = 0, sy = 0;

    ChartPoint at(double u, double v) const { return {ox + sx * u, oy + sy * v}; }
};

// Looks for the chart's four registration crosses (bright pads with dark crosses, or on a
// negative not yet inverted dark pads with bright crosses); nothing when they are not all found
// (why says what was missing).
std::optional<ChartFit> FindChart(const ScanImage& image, std::string* why = nullptr);

// The mean over the central keep-fraction of a chart box in each direction.
Channels BoxMean(const ScanImage& image, const ChartFit& fit, const sim::ChartBox& box, double keep = 0.5);

std::array<Channels, sim::chart::kWedgeSteps> WedgeMeans(const ScanImage& image, const ChartFit& fit);
std::array<Channels, sim::chart::kPatches> PatchMeans(const ScanImage& image, const ChartFit& fit);

// Over the central 80 % of the uniform field in each direction: the spread (max - min) of the
// column means and of the row means, each over its mean; the larger of the two per channel.
Channels Flatness(const ScanImage& image, const ChartFit& fit);

// Distance across the slanted edge, in pixels along a row, from 10 % to 90 % of its rise.
double EdgeRise(const ScanImage& image, const ChartFit& fit, int channel);

// Where each channel puts the edges: x of the slanted edge at its box's centre row, y of the
// uniform field's top edge (pixel coordinates). Differences between channels show colour rows
// out of register.
struct EdgePositions {
    Channels x{}, y{};
};
EdgePositions EdgeRegistration(const ScanImage& image, const ChartFit& fit);

// What a good scan of the chart shows, for a chart of this width in inches; the faults found, in
// words (empty: none).
struct ChartCriteria {
    double widthInches = 6;
    bool patches = true;  // colour patches led by their own channels (colour scans of a positive)
    bool flat = true;     // uniform field flat within 1.5 % (calibrated, not a negative)
    double crossTolerance = 1.5;  // pixels
    double maxRise = 2;           // pixels
};
std::vector<std::string> ChartFaults(const ScanImage& image, const ChartFit& fit, const ChartCriteria& criteria);
