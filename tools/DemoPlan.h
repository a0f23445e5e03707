// What the demo scans: for a model, from its settings, the list of scans of the test chart (each
// source it offers, colour and gray, 8 and 16 bits per sample, a few resolutions at or below the
// optical resolution), the file each scan is written to, the chart's window on each source and
// the progress line printed for each scan.
#pragma once

#include <string>
#include <vector>

namespace demo {

// The engine's source codes.
constexpr int kReflective = 0;
constexpr int kPositive = 1;
constexpr int kNegative = 2;
constexpr int kFeeder = 4;
constexpr int kSheetFeeder = 8;

struct Scan {
    int source = kReflective;
    bool color = true;
    int bits = 24;  // bits per pixel: 8 or 16 gray, 24 or 48 colour
    int dpi = 0;
    bool duplex = false;  // a feeder sheet's front and rear in one pass, each to its own file

    int Channels() const { return color ? 3 : 1; }
    int BitsPerSample() const { return color ? bits / 3 : bits; }
    bool operator==(const Scan&) const = default;
};

// The scans of a model whose settings offer supportSources (the settings' source bits: 1
// positive, 2 negative, 4 feeder, 8 sheet feeder), the reflective bed unless filmOnly, and whose
// sensor resolves opticalDpi. Film frames at an eighth and a quarter of the optical resolution,
// the reflective bed at 150 and 300 dpi (never above the optical resolution); at each resolution
// 24- and 48-bit colour and 8- and 16-bit gray. A duplex document feeder (duplexFeeder, with the
// feeder among the sources) last: one colour sheet, both sides, at 150 dpi (at most the optical
// resolution).
std::vector<Scan> Scans(int supportSources, bool filmOnly, int opticalDpi, bool duplexFeeder = false);
// Names of the sources the settings offer that the demo does not scan yet: a document feeder
// without a second side's sensor, and the sheet feeder.
std::vector<std::string> PendingSources(int supportSources, bool duplexFeeder = false);

// "reflective", "positive", "negative", "feeder-front" (feeder and sheet feeder; rear: true gives
// "feeder-rear"); "" for any other code.
std::string SourceName(int source, bool rear = false);
// The model's short name: the library's name without its family prefix ("QuenlorArdo": "Ardo").
std::string ShortModelName(const std::string& model);
// <Model>-<source>-<mode><bits>-<dpi>.tif, as "Ardo-positive-color48-1200.tif"; the rear side of a
// feeder scan as "Cyra-feeder-rear-color24-150.tif".
std::string FileName(const std::string& model, const Scan& scan, bool rear = false);

// The part of a source's scan area that the chart covers, in inches from the source's origin.
struct Window {
    double x = 0, y = 0, width = 0, height = 0;
};
// The reflective bed's page area holds the chart 6 x 4 inches one inch in from the page origin;
// the film holder's strip holds the positive frame (the 36 x 24 mm chart) a tenth of an inch in
// from the film area's top and the negative frame 1.5 inches further on, both centred across the
// film area, which is filmWidth inches wide (a frame's width when 0: the frame from the area's
// left edge); a feeder sheet has it one inch from its left and leading edges.
Window ChartWindow(int source, double filmWidth = 0);
// The window the demo scans: the chart's, on film across the film area's width (a frame that is
// wider than the area shows as much of itself on either side) with a tenth of an inch of the
// holder above and below the frame, so that the frame shows with its edges; on a feeder sheet 7.5
// x 6.5 inches from the sheet's corner, so that the chart shows whole wherever the sheet sits in
// the path.
Window ScanWindow(int source, double filmWidth = 0);
// Pixels across and lines down of the window at dpi, rounded to the nearest.
int PixelsAt(double inches, int dpi);

// "[n/count] <file>: <what>", n counted from 1.
std::string ProgressLine(size_t n, size_t count, const std::string& file, const std::string& what);

}  // namespace demo
