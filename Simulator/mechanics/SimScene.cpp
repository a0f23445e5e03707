/*
 * Builds scenes as lists of disjoint rectangles and averages them exactly over rows of footprints.
 * Build paints large, low areas before the ones lying on them, since a later paint replaces what
 * it covers. paintChart turns chart fractions into inches and goes through paint, which cuts the
 * new rectangle out of the older ones. sampleRow relies on this: it starts from the background and
 * adds each area's difference from it, so overlapping areas would count twice.
 */
#include "mechanics/SimScene.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

double Overlap(double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); }

// Strict comparisons match the half-open areas: two that only share a side do not overlap and stay
// uncut.
bool Overlaps(const SceneArea& a, const SceneArea& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The parts of area a outside b (a overlaps b): above, below, and left and right within b's rows.
void Cut(const SceneArea& a, const SceneArea& b, std::vector<SceneArea>& out)
{
    // A part of no width or height is dropped. Each part copies a with its edge unchanged, because
    // the edge line is given in scene coordinates and not relative to the rectangle.
    auto part = [&](double x0, double y0, double x1, double y1) {
        if (x1 > x0 && y1 > y0) {
            SceneArea p = a;
            p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1;
            out.push_back(p);
        }
    };
    // Left and right parts stop at the shared rows, so the corners belong to the parts above and
    // below alone. A 4 x 4 area with its middle 2 x 2 cut out leaves 4 + 4 + 2 + 2 = 12.
    const double y0 = std::max(a.y0, b.y0), y1 = std::min(a.y1, b.y1);
    part(a.x0, a.y0, a.x1, b.y0);
    part(a.x0, b.y1, a.x1, a.y1);
    part(a.x0, y0, b.x0, y1);
    part(b.x1, y0, a.x1, y1);
}

// Area of [ix0, ix1) x [iy0, iy1) right of the line x = e + s y.
double AreaRightOf(double ix0, double ix1, double iy0, double iy1, double e, double s)
{
    const double w = ix1 - ix0;
    // G(t): integral from t to infinity of the width right of a vertical line at t.
    auto G = [&](double t) {
        if (t >= ix1)
            return 0.0;
        if (t >= ix0)
            return (ix1 - t) * (ix1 - t) / 2;
        // Left of the box: the full integral across it, plus the whole width w for every unit of t
        // before ix0.
        return w * w / 2 + (ix0 - t) * w;
    };
    // The division by s below fails for a vertical line, so a nearly vertical one is taken as
    // vertical at its mid-height position.
    if (std::fabs(s) < 1e-12) {
        const double t = e + s * (iy0 + iy1) / 2;
        return std::clamp(ix1 - std::max(ix0, t), 0.0, w) * (iy1 - iy0);
    }
    // Integrating the width over y becomes an integral over t = e + s y, hence the division by s;
    // a negative s flips both signs and still fits. For the unit box with e = 0 and s = 1 this is
    // (0.5 - 0) / 1 = 0.5.
    return (G(e + s * iy0) - G(e + s * iy1)) / s;
}

}  // namespace

void SimScene::paint(const SceneArea& area)
{
    // Written as a negation so that NaN coordinates are refused along with empty areas.
    if (!(area.x1 > area.x0 && area.y1 > area.y0))
        return;
    std::vector<SceneArea> kept;
    kept.reserve(m_areas.size() + 4);
    for (const SceneArea& a : m_areas) {
        if (Overlaps(a, area))
            Cut(a, area, kept);
        else
            kept.push_back(a);
    }
    // The new area goes in whole, after the older ones have been cut around it.
    kept.push_back(area);
    m_areas = std::move(kept);
}

void SimScene::paint(const SimRect& rect, const Rgb& value)
{
    SceneArea a;
    a.x0 = rect.x, a.y0 = rect.y, a.x1 = rect.right(), a.y1 = rect.bottom();
    a.value = value;
    paint(a);
}

void SimScene::paintChart(const ChartPlacement& p)
{
    auto value = [&](const Rgb& v) { return p.negative ? chart::Negative(v) : v; };
    auto area = [&](const ChartBox& b, const Rgb& v) {
        SceneArea a;
        // Mirroring swaps the ends as well, so that x0 stays below x1 and paint does not drop the
        // area: 0.1 to 0.3 becomes 0.7 to 0.9.
        const double u0 = p.mirrored ? 1 - b.u1 : b.u0, u1 = p.mirrored ? 1 - b.u0 : b.u1;
        a.x0 = p.x + u0 * p.width, a.x1 = p.x + u1 * p.width;
        a.y0 = p.y + b.v0 * p.height, a.y1 = p.y + b.v1 * p.height;
        a.value = value(v);
        return a;
    };
    paint(area({0, 0, 1, 1}, chart::kBackground));
    for (int i = 0; i < 4; ++i) {
        const ChartBox pad = chart::Pad(i);
        paint(area(pad, chart::kPad));
        const double uc = chart::kPadCentres[i][0], vc = chart::kPadCentres[i][1];
        paint(area({uc - chart::kCrossBarWidth / 2, pad.v0, uc + chart::kCrossBarWidth / 2, pad.v1}, chart::kCross));
        paint(area({pad.u0, vc - chart::kCrossBarHeight / 2, pad.u1, vc + chart::kCrossBarHeight / 2}, chart::kCross));
    }
    for (int k = 0; k < chart::kWedgeSteps; ++k)
        paint(area(chart::WedgeStep(k), Gray(chart::kWedge[k])));
    for (int k = 0; k < chart::kPatches; ++k)
        paint(area(chart::Patch(k), chart::kPatch[k]));
    paint(area(chart::kUniformBox, chart::kUniform));

    // The slanted edge through the box's centre, its top leaning right in physical units.
    SceneArea edge = area(chart::kEdgeBox, chart::kEdgeDark);
    const double tilt = std::tan(chart::kEdgeTiltDegrees * M_PI / 180);
    const double xc = (edge.x0 + edge.x1) / 2, yc = (edge.y0 + edge.y1) / 2;
    edge.hasEdge = true;
    // y grows downwards, so a negative slope puts the top of the line further right; mirroring
    // reverses the lean.
    edge.edgeSlope = p.mirrored ? tilt : -tilt;
    // Solves xc = edgeX + edgeSlope * yc, which puts the line through the centre.
    edge.edgeX = xc - edge.edgeSlope * yc;
    // value is the side left of the line, so mirroring exchanges the two tones too.
    edge.value = value(p.mirrored ? chart::kEdgeLight : chart::kEdgeDark);
    edge.rightValue = value(p.mirrored ? chart::kEdgeDark : chart::kEdgeLight);
    paint(edge);
}

float SimScene::valueAt(int channel, double x, double y) const
{
    // The areas are disjoint, so the first hit is the only one. A point on the edge line counts as
    // right of it.
    for (const SceneArea& a : m_areas) {
        if (x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1)
            return a.hasEdge && x >= a.edgeX + a.edgeSlope * y ? a.rightValue[channel] : a.value[channel];
    }
    return m_background[channel];
}

void SimScene::sampleRow(int channel, double y0, double y1, double x0, double pitch, double width, int count,
                         float* out, std::ptrdiff_t stride) const
{
    if (count <= 0)
        return;
    if (pitch < 0) {  // right to left: the same footprints taken from the other end
        // Four footprints from 10 at pitch -1 become four from 7 at pitch 1, written from out[3 *
        // stride] backwards, so out[0] still belongs to 10.
        sampleRow(channel, y0, y1, x0 + (count - 1) * pitch, -pitch, width, count, out + (count - 1) * stride, -stride);
        return;
    }
    // The index bounds below divide by the pitch, so one footprint is sampled and copied; the
    // pitch of 1 passed on has no effect on a single footprint.
    if (pitch == 0 && count > 1) {  // all in one place
        sampleRow(channel, y0, y1, x0, 1, width, 1, out, stride);
        for (int i = 1; i < count; ++i)
            out[i * stride] = out[0];
        return;
    }
    if (!(y1 > y0) || !(width > 0)) {
        for (int i = 0; i < count; ++i)
            out[i * stride] = valueAt(channel, x0 + i * pitch, y0);
        return;
    }
    const float bg = m_background[channel];
    for (int i = 0; i < count; ++i)
        out[i * stride] = bg;
    const double height = y1 - y0;
    const double footprint = width * height;
    for (const SceneArea& a : m_areas) {
        const double iy0 = std::max(y0, a.y0), iy1 = std::min(y1, a.y1);
        if (!(iy1 > iy0))
            continue;
        // The footprints that may reach into the area; the overlap decides for the ends.
        const double first = std::floor((a.x0 - width - x0) / pitch);
        const double last = std::ceil((a.x1 - x0) / pitch);
        if (last < 0 || first >= count)
            continue;
        // Clamped to the row while still double, so that a far-reaching area cannot overflow the
        // conversion to int.
        const int i0 = static_cast<int>(std::max(0.0, first)), i1 = static_cast<int>(std::min<double>(count - 1, last));
        const double ycover = (iy1 - iy0) / height;
        const double step = a.value[channel] - bg;
        if (!a.hasEdge) {
            // Footprints wholly inside take the whole step; only those across its sides share it.
            const double whole = step * ycover;
            const int in0 = std::max(i0, static_cast<int>(std::ceil((a.x0 - x0) / pitch)));
            const int in1 = std::min(i1, static_cast<int>(std::floor((a.x1 - width - x0) / pitch)));
            const auto part = [&](int i) {
                const double fx0 = x0 + i * pitch;
                out[i * stride] += static_cast<float>(whole * Overlap(fx0, fx0 + width, a.x0, a.x1) / width);
            };
            // No footprint fits inside the area, as when it is narrower than one. The split loops
            // below could then visit an index twice, so each footprint is shared out once here.
            if (in0 > in1) {
                for (int i = i0; i <= i1; ++i)
                    part(i);
                continue;
            }
            for (int i = i0; i < in0; ++i)
                part(i);
            const float add = static_cast<float>(whole);
            float* at = out + static_cast<std::ptrdiff_t>(in0) * stride;
            if (stride == 1) {
                for (int i = in0; i <= in1; ++i)
                    *at++ += add;
            } else {
                for (int i = in0; i <= in1; ++i, at += stride)
                    *at += add;
            }
            for (int i = in1 + 1; i <= i1; ++i)
                part(i);
            continue;
        }
        // The overlap first counts entirely at the left value; the part right of the line then
        // adds the difference. A footprint inside the area and halved by the line gets the mean of
        // both values.
        const double rise = a.rightValue[channel] - a.value[channel];
        for (int i = i0; i <= i1; ++i) {
            const double fx0 = x0 + i * pitch;
            const double ix0 = std::max(fx0, a.x0), ix1 = std::min(fx0 + width, a.x1);
            if (!(ix1 > ix0))
                continue;
            const double inside = (ix1 - ix0) * (iy1 - iy0);
            const double right = AreaRightOf(ix0, ix1, iy0, iy1, a.edgeX, a.edgeSlope);
            out[i * stride] += static_cast<float>((step * inside + rise * right) / footprint);
        }
    }
}

SimScenes SimScenes::Build(const SimSceneLayout& layout)
{
    using namespace scene;
    // Backgrounds are given in the order SimScenes declares its members; a part that is not
    // present keeps just this.
    SimScenes s{SimScene(kHousing),       SimScene(kHolder),        SimScene(kFeederBacking),
                SimScene(kFeederBacking), SimScene(kFeederBacking), SimScene(kFeederBacking)};

    if (const SimSceneLayout::Bed& bed = layout.bed; bed.present) {
        s.reflective.paint(bed.glass, kLid);
        s.reflective.paint(bed.strip, kStrip);
        s.reflective.paint(bed.verticalMark, kMark);
        s.reflective.paint(bed.horizontalMark, kMark);
        s.reflective.paint(bed.page, kPaper);
        s.reflective.paintChart({bed.page.x + kPageChartInset, bed.page.y + kPageChartInset, kPageChartWidth,
                                 kPageChartHeight, false, false});
    }

    if (const SimSceneLayout::FilmHolder& film = layout.film; film.present) {
        s.transparency.paint(film.window, kWindow);
        s.transparency.paintChart(
            {film.positiveX, film.positiveY, kFilmFrameWidth, kFilmFrameHeight, false, false});
        s.transparency.paintChart(
            {film.negativeX, film.negativeY, kFilmFrameWidth, kFilmFrameHeight, false, true});
    }

    if (const SimSceneLayout::Feeder& f = layout.feeder; f.present) {
        const SimRect sheet{f.sheetLeft, 0, f.sheetWidth, f.sheetLength};
        s.feederFront.paint(sheet, kPaper);
        s.feederFront.paintChart({f.sheetLeft + kPageChartInset, kPageChartInset, kPageChartWidth, kPageChartHeight,
                                  false, false});
        // Seen from the rear sensor the rear side's left edge may lie at the sheet's right.
        const double rearX = f.rearMirrored ? sheet.right() - kPageChartInset - kPageChartWidth
                                            : f.sheetLeft + kPageChartInset;
        s.feederRear.paint(sheet, kPaper);
        s.feederRear.paintChart(
            {rearX, kPageChartInset, kPageChartWidth, kPageChartHeight, f.rearMirrored, false});
        s.feederRearMark.paint(sheet, kPaper);
        // The same inset as the chart's, but with the mark's own width: 5.5 on that sheet.
        const double markX = f.rearMirrored ? sheet.right() - kPageChartInset - kMarkWidth : f.sheetLeft + kPageChartInset;
        s.feederRearMark.paint(SimRect{markX, kPageChartInset, kMarkWidth, kMarkHeight}, kMark);
        s.calibrationSheet.paint(sheet, kCalibrationSheet);
    }
    return s;
}

}  // namespace sim
