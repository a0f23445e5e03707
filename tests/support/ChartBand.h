// A band of the test chart scanned through the engine in 48-bit colour or 16-bit gray: where the chart lies on a
// source, the request for a band of it, the band read after a scan's set-up, and the spread of
// its column means (the flatness of a uniform region).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Scan.h"

namespace chart_band {

constexpr int kReflective = 0;
constexpr int kPositive = 1;
constexpr int kNegative = 2;

// Where the chart lies from the source's page area, in inches: on the bed 1 inch in, 6 x 4; in
// the film holder's positive frame 1/10 inch below and a hair left of the page area, its
// negative frame 1.6 inches below.
struct ChartPlace {
    double x, y, width, height;
};
ChartPlace PlaceOf(int source);

// The uniform field, [0.50, 0.90) of the chart's width, a few lines at 0.72 of its height.
constexpr double kFieldU0 = 0.50, kFieldU1 = 0.90, kFieldV = 0.72;
constexpr int kBandLines = 6;

// A scanned band: lines of pixels of 16-bit samples, R, G, B or gray.
struct Band {
    int pixels = 0, lines = 0, channels = 3;
    std::vector<uint16_t> samples;
    double at(int x, int y, int c) const { return samples[(static_cast<size_t>(y) * pixels + x) * channels + c]; }
    // The mean of columns [x0, x1) over all lines.
    double mean(int x0, int x1, int c) const;
};

// The engine's request (m_imgOut, straight tone curves) for bits (48-bit colour or 16-bit gray) at
// dpi over [u0, u1) of the chart's width, lines lines from v of its height down; nothing is
// programmed.
void RequestBand(CScan& s, int source, int dpi, double u0, double u1, double v, int lines, int bits = 48);
// The band scanned after the scan's set-up and calibration: the move, the chip and the lines, with
// the chip's shading as calibration left it or off; the carriage homed after the stop. Fewer
// lines than asked when a step fails.
Band ScanBand(CScan& s, bool shading);
// Spread (max - min) of the column means over their mean, over the central 80 %; the largest of
// the channels.
double Flatness(const Band& band);

}  // namespace chart_band
