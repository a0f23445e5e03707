/*
 * Scans part of the test chart and measures how even it is. RequestBand turns fractions of the
 * chart into the engine's pixel request, ScanBand runs that request and collects the samples, and
 * Flatness reduces them to one figure. RequestBand must come first, since ScanBand works from the
 * request left in the CScan.
 */
#include "ChartBand.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace chart_band {

ChartPlace PlaceOf(int source)
{
    if (source == kReflective)
        return {1, 1, 6, 4};
    return {-1.0 / 120, source == kNegative ? 1.6 : 0.1, 36 / 25.4, 24 / 25.4};
}

double Band::mean(int x0, int x1, int c) const
{
    double sum = 0;
    for (int y = 0; y < lines; ++y)
        for (int x = x0; x < x1; ++x)
            sum += at(x, y, c);
    // Needs x1 > x0 and at least one line, otherwise the divisor is zero.
    return sum / (static_cast<double>(x1 - x0) * lines);
}

void RequestBand(CScan& s, int source, int dpi, double u0, double u1, double v, int lines, int bits)
{
    const ChartPlace chart = PlaceOf(source);
    s.m_nSource = source;
    s.m_nScanSource = source;
    s.m_imgOut = {};
    s.m_imgOut.nBits = bits;
    s.m_imgOut.nXDpi = dpi;
    s.m_imgOut.nYDpi = dpi;
    // On the bed at 300 dpi, u0 = 0.5 gives (1 + 0.5 * 6) * 300 = 1200, and a width up to u1 = 0.9
    // gives 720 pixels.
    s.m_imgOut.nX = static_cast<int>(std::lround((chart.x + u0 * chart.width) * dpi));
    s.m_imgOut.nY = static_cast<int>(std::lround((chart.y + v * chart.height) * dpi));
    s.m_imgOut.nPixels = static_cast<int>(std::lround((u1 - u0) * chart.width * dpi));
    s.m_imgOut.nLines = lines;
    for (int channel = 0; channel < 3; ++channel)
        s.SetMap(nullptr, 16, channel);
}

Band ScanBand(CScan& s, bool shading)
{
    Band band;
    if (!s.StartScan1())
        return band;
    if (!shading)
        s._DVDSET(0, false);
    if (!s.StartScan2(0)) {
        s.StopScan();
        return band;
    }
    const int pixels = s.GetLineSpan().len;
    band.channels = s.m_imgOut.nBits / 16;
    // Sized for the larger of the engine's line and the samples decoded below, so neither runs
    // past the end.
    std::vector<uint8_t> line(static_cast<size_t>(std::max(s.m_imgScan.nBytesPerLine, pixels * 2 * band.channels)));
    band.pixels = pixels;
    for (int y = 0; y < s.m_imgScan.nLines; ++y) {
        if (!s.GetLine(line.data()))
            break;
        // The low byte comes first: 0x34, 0x12 becomes 0x1234.
        for (int i = 0; i < pixels * band.channels; ++i)
            band.samples.push_back(static_cast<uint16_t>(line[2 * i] | line[2 * i + 1] << 8));
        ++band.lines;
    }
    s.StopScan();
    // As the scan's stop does: the carriage back home, where the next calibration starts.
    s.HomeCarriage();
    s.WaitHomeStop(30000);
    return band;
}

double Flatness(const Band& band)
{
    // A tenth is cut from each side, so 720 pixels leave columns 72 to 647. The band must hold at
    // least one pixel and one line.
    const int x0 = band.pixels / 10, x1 = band.pixels - band.pixels / 10;
    double worst = 0;
    for (int c = 0; c < band.channels; ++c) {
        std::vector<double> columns;
        for (int x = x0; x < x1; ++x)
            columns.push_back(band.mean(x, x + 1, c));
        const auto [lo, hi] = std::minmax_element(columns.begin(), columns.end());
        const double mean = std::accumulate(columns.begin(), columns.end(), 0.0) / columns.size();
        worst = std::max(worst, (*hi - *lo) / mean);
    }
    return worst;
}

}  // namespace chart_band
