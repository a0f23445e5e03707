// What lies under the simulated scanner's sensor: reflectance or transmittance per colour channel
// as a function of position, known exactly at every point.
//
// A scene is a background and a set of disjoint rectangular areas, each of one value or split by a
// straight edge into two. Painting an area over others cuts it out of them, so the areas never
// overlap and a footprint's mean is the area-weighted sum of what it covers: edges stay sharp at
// any resolution. Positions are in inches (SimSceneLayout). Sampling a row costs a pass over the
// row plus one over each area it crosses, so the optics can sample every sensor element of every
// line. A scene never changes after it is built; it reads no clock and no driver state.
#pragma once

#include <cstddef>
#include <vector>

#include "SimSceneLayout.h"
#include "mechanics/SimChart.h"

namespace sim {

struct SceneArea {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
    Rgb value{};                           // left of the edge when there is one
    // The edge: the line x = edgeX + edgeSlope * y; right of it the area has rightValue.
    bool hasEdge = false;
    double edgeX = 0, edgeSlope = 0;
    Rgb rightValue{};
};

// How a chart is put into a scene: its top-left corner and size in inches, mirrored across its
// vertical centre line or not, and as printed (positive) or as a film negative.
struct ChartPlacement {
    double x = 0, y = 0, width = 0, height = 0;
    bool mirrored = false;
    bool negative = false;
};

class SimScene {
public:
    explicit SimScene(const Rgb& background = {}) : m_background(background) {}

    // Puts an area on top of what is there.
    void paint(const SceneArea& area);
    void paint(const SimRect& rect, const Rgb& value);
    // Puts the whole chart on top of what is there.
    void paintChart(const ChartPlacement& placement);

    const Rgb& background() const { return m_background; }
    const std::vector<SceneArea>& areas() const { return m_areas; }

    // The value of a channel at one point.
    float valueAt(int channel, double x, double y) const;

    // The mean of a channel over count footprints [x0 + i pitch, x0 + i pitch + width) x [y0, y1),
    // written to out[i * stride]; a negative pitch runs right to left (a sensor read from its far
    // end). Footprints of no width or height read the point at their corner.
    void sampleRow(int channel, double y0, double y1, double x0, double pitch, double width, int count, float* out,
                   std::ptrdiff_t stride = 1) const;

private:
    Rgb m_background;
    std::vector<SceneArea> m_areas;
};

// The scenes of one scanner: the bed under the reflective lamp, the film holder under the
// transparency lamp, the two sides of a feeder sheet (y from the sheet's leading edge), the rear of
// a sheet that carries one mark instead of the chart (a black bar kMarkWidth x kMarkHeight inches,
// kPageChartInset from the rear side's left and leading edges as seen on that side) and either side
// of the feeder's calibration sheet, white over the whole sheet. A part the model lacks is its
// background alone.
struct SimScenes {
    SimScene reflective;
    SimScene transparency;
    SimScene feederFront;
    SimScene feederRear;
    SimScene feederRearMark;
    SimScene calibrationSheet;

    static SimScenes Build(const SimSceneLayout& layout);
};

// Values of the scenes' parts besides the chart (reflectance; transmittance in the holder).
namespace scene {
inline constexpr Rgb kHousing = Gray(0.06f);      // the housing around the glass, seen at home
inline constexpr Rgb kLid = Gray(0.85f);          // the lid's backing under the empty glass
inline constexpr Rgb kStrip = Gray(0.93f);        // the white calibration strip
inline constexpr Rgb kMark = Gray(0.03f);         // the origin marks
inline constexpr Rgb kPaper = Gray(0.90f);        // the page and the feeder's sheets
inline constexpr Rgb kCalibrationSheet = kStrip;  // the feeder's calibration sheet, as white as the strip
inline constexpr Rgb kHolder = Gray(0.002f);      // the film holder
inline constexpr Rgb kWindow = Gray(0.95f);       // its clear calibration window
inline constexpr Rgb kFeederBacking = Gray(0.10f);  // what the feeder's sensors see with no sheet
inline constexpr double kFilmFrameWidth = 36 / 25.4;   // inches
inline constexpr double kFilmFrameHeight = 24 / 25.4;
inline constexpr double kPageChartWidth = 6, kPageChartHeight = 4, kPageChartInset = 1;
inline constexpr double kMarkWidth = 2, kMarkHeight = 0.5;  // the rear mark of a sided sheet
}  // namespace scene

}  // namespace sim
