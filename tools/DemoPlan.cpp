#include "DemoPlan.h"

#include <algorithm>
#include <cmath>

namespace demo {

namespace {

constexpr const char* kFamily = "Quenlor";
constexpr double kMillimetre = 1.0 / 25.4;
constexpr int kFeederDpi = 150;  // the duplex feeder's one scan

// Resolutions of a source, low to high, at most the optical resolution, each once.
std::vector<int> Resolutions(int source, int opticalDpi)
{
    std::vector<int> wanted;
    if (source == kPositive || source == kNegative)
        wanted = {opticalDpi / 8, opticalDpi / 4};
    else
        wanted = {150, 300};
    std::vector<int> dpis;
    for (int dpi : wanted) {
        dpi = std::min(dpi, opticalDpi);
        if (dpi > 0 && std::find(dpis.begin(), dpis.end(), dpi) == dpis.end())
            dpis.push_back(dpi);
    }
    return dpis;
}

}  // namespace

std::vector<Scan> Scans(int supportSources, bool filmOnly, int opticalDpi, bool duplexFeeder)
{
    std::vector<int> sources;
    if (!filmOnly)
        sources.push_back(kReflective);
    for (int film : {kPositive, kNegative})
        if (supportSources & film)
            sources.push_back(film);
    std::vector<Scan> scans;
    for (int source : sources)
        for (int dpi : Resolutions(source, opticalDpi))
            for (const auto& [color, bits] : {std::pair{true, 24}, {false, 8}, {true, 48}, {false, 16}})
                scans.push_back(Scan{source, color, bits, dpi});
    const int feederDpi = std::min(kFeederDpi, opticalDpi);
    if (duplexFeeder && (supportSources & kFeeder) && feederDpi > 0)
        scans.push_back(Scan{kFeeder, true, 24, feederDpi, true});
    return scans;
}

std::vector<std::string> PendingSources(int supportSources, bool duplexFeeder)
{
    std::vector<std::string> pending;
    if ((supportSources & kFeeder) && !duplexFeeder)
        pending.push_back("feeder");
    if (supportSources & kSheetFeeder)
        pending.push_back("sheet feeder");
    return pending;
}

std::string SourceName(int source, bool rear)
{
    switch (source) {
    case kReflective: return "reflective";
    case kPositive: return "positive";
    case kNegative: return "negative";
    case kFeeder:
    case kSheetFeeder: return rear ? "feeder-rear" : "feeder-front";
    default: return "";
    }
}

std::string ShortModelName(const std::string& model)
{
    const std::string family = kFamily;
    if (model.size() > family.size() && model.compare(0, family.size(), family) == 0)
        return model.substr(family.size());
    return model;
}

std::string FileName(const std::string& model, const Scan& scan, bool rear)
{
    return ShortModelName(model) + "-" + SourceName(scan.source, rear) + "-" + (scan.color ? "color" : "gray") +
           std::to_string(scan.bits) + "-" + std::to_string(scan.dpi) + ".tif";
}

namespace {

constexpr double kFrameTop = 0.1;     // inches from the film area's top to the positive frame
constexpr double kFramePitch = 1.5;   // inches from one frame of the holder's strip to the next
constexpr double kHolderMargin = 0.1;  // inches of the holder scanned above and below a frame
constexpr double kSheetMargin = 0.5;   // inches of a feeder sheet scanned past the chart

}  // namespace

Window ChartWindow(int source, double filmWidth)
{
    if (source == kPositive || source == kNegative) {
        const double frameWidth = 36 * kMillimetre;
        const double x = filmWidth > 0 ? (filmWidth - frameWidth) / 2 : 0;
        return Window{x, kFrameTop + (source == kNegative ? kFramePitch : 0), frameWidth, 24 * kMillimetre};
    }
    return Window{1, 1, 6, 4};
}

Window ScanWindow(int source, double filmWidth)
{
    Window w = ChartWindow(source, filmWidth);
    if (source == kPositive || source == kNegative) {
        if (filmWidth > 0) {
            w.x = 0;
            w.width = filmWidth;
        }
        w.y -= kHolderMargin;
        w.height += 2 * kHolderMargin;
    } else if (source == kFeeder || source == kSheetFeeder) {
        // From the sheet's corner on, half an inch past the chart across and an inch and a half
        // down: where a sheet sits in the feeder's path varies by a fraction of an inch.
        w = Window{0, 0, w.x + w.width + kSheetMargin, w.y + w.height + 3 * kSheetMargin};
    }
    return w;
}

int PixelsAt(double inches, int dpi) { return static_cast<int>(std::lround(inches * dpi)); }

std::string ProgressLine(size_t n, size_t count, const std::string& file, const std::string& what)
{
    return "[" + std::to_string(n) + "/" + std::to_string(count) + "] " + file + ": " + what;
}

}  // namespace demo
