#include "ChartMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace {

namespace chart = sim::chart;

// ---------------------------------------------------------------------------------------------
// Finding the crosses: bright components (the pads' quadrants between the cross's bars), grouped
// in fours into pads, whose bars are then located to a fraction of a pixel.

struct Plane {
    int width = 0, height = 0;
    std::vector<float> values;
    float operator()(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

Plane Luminance(const ScanImage& image)
{
    Plane plane{image.width, image.height, std::vector<float>(static_cast<size_t>(image.width) * image.height)};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            double sum = 0;
            for (int c = 0; c < image.channels; ++c)
                sum += image.at(x, y, c);
            plane.values[static_cast<size_t>(y) * image.width + x] = static_cast<float>(sum / image.channels);
        }
    return plane;
}

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
    int w() const { return x1 - x0; }
    int h() const { return y1 - y0; }
};

struct Component {
    Box box;
    long area = 0;
    bool border = false;
};

// label: work space of the plane's size.
std::vector<Component> BrightComponents(const Plane& p, float threshold, std::vector<int>& label)
{
    label.assign(p.values.size(), -1);
    std::vector<Component> found;
    std::vector<int> stack;
    for (size_t start = 0; start < p.values.size(); ++start) {
        if (label[start] >= 0 || p.values[start] <= threshold)
            continue;
        Component c;
        c.box = {p.width, p.height, 0, 0};
        label[start] = static_cast<int>(found.size());
        stack.push_back(static_cast<int>(start));
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % p.width, y = i / p.width;
            ++c.area;
            c.box = {std::min(c.box.x0, x), std::min(c.box.y0, y), std::max(c.box.x1, x + 1), std::max(c.box.y1, y + 1)};
            c.border |= x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= p.width || n[1] >= p.height)
                    continue;
                const int k = n[1] * p.width + n[0];
                if (label[k] < 0 && p.values[k] > threshold) {
                    label[k] = label[start];
                    stack.push_back(k);
                }
            }
        }
        found.push_back(c);
    }
    return found;
}

bool Near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// The mean of the plane over the box.
double Mean(const Plane& p, const Box& b)
{
    double sum = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
            sum += p(x, y);
    return b.w() > 0 && b.h() > 0 ? sum / (b.w() * b.h()) : 0;
}

Box Shrunk(const Box& b, double fraction)
{
    const int dx = static_cast<int>(b.w() * fraction), dy = static_cast<int>(b.h() * fraction);
    return {b.x0 + dx, b.y0 + dy, b.x1 - dx, b.y1 - dy};
}

// The centre of a dark bar across a bright pad, along x (the bar vertical) or y: the centroid of
// the darkness below the pad's level, over the rows (columns) of the quadrants, in a window
// re-centred on the estimate. The pad's level is taken as the line through the window's two ends,
// so that light falling off across the pad (a scan not yet calibrated) does not pull the centre.
double BarCentre(const Plane& p, bool alongX, double estimate, double half, const Box& bandA, const Box& bandB,
                 double level)
{
    const int limit = alongX ? p.width : p.height;
    for (int pass = 0; pass < 3; ++pass) {
        const int i0 = std::max(0, static_cast<int>(std::floor(estimate - half)));
        const int i1 = std::min(limit, static_cast<int>(std::ceil(estimate + half)));
        std::vector<double> profile;
        for (int i = i0; i < i1; ++i) {
            double sum = 0;
            int n = 0;
            for (const Box* band : {&bandA, &bandB}) {
                const int j0 = alongX ? band->y0 : band->x0, j1 = alongX ? band->y1 : band->x1;
                for (int j = j0; j < j1; ++j, ++n)
                    sum += alongX ? p(i, j) : p(j, i);
            }
            profile.push_back(n > 0 ? sum / n : NAN);
        }
        // The ends' means (a fifth of the window each) and where they lie.
        const int count = static_cast<int>(profile.size());
        const int end = std::max(1, count / 5);
        double a = 0, b = 0;
        for (int k = 0; k < end && count >= 2 * end + 1; ++k)
            a += profile[static_cast<size_t>(k)] / end, b += profile[static_cast<size_t>(count - 1 - k)] / end;
        const bool slope = count >= 2 * end + 1 && std::isfinite(a) && std::isfinite(b);
        const double span = count - end;
        double weight = 0, moment = 0;
        for (int k = 0; k < count; ++k) {
            if (!std::isfinite(profile[static_cast<size_t>(k)]))
                continue;
            const double pad = slope ? a + (b - a) * (k - (end - 1) / 2.0) / span : level;
            const double dark = pad - profile[static_cast<size_t>(k)];
            const int i = i0 + k;
            weight += dark;
            moment += dark * (i + 0.5);
        }
        if (weight <= 0)
            break;
        estimate = moment / weight;
    }
    return estimate;
}

struct Pad {
    Box box;
    ChartPoint cross;
};

// Pads: four bright quadrants in a 2 x 2 arrangement, split by thin gaps (the cross's bars).
std::vector<Pad> FindPads(const Plane& p, const std::vector<Component>& components)
{
    std::vector<const Component*> quads;
    for (const Component& c : components)
        if (!c.border && c.box.w() >= 2 && c.box.h() >= 2 && c.area >= 0.6 * c.box.w() * c.box.h())
            quads.push_back(&c);
    auto similar = [](const Box& a, const Box& b) {
        return Near(a.w(), b.w(), 0.3 * a.w() + 2) && Near(a.h(), b.h(), 0.3 * a.h() + 2);
    };
    // b lies right of a (across) or below it, beyond a gap narrower than most of a.
    auto beside = [&](const Box& a, const Box& b, bool across) {
        if (!similar(a, b))
            return false;
        if (across)
            return Near(a.y0, b.y0, 0.25 * a.h() + 1) && Near(a.y1, b.y1, 0.25 * a.h() + 1) && b.x0 > a.x1 &&
                   b.x0 - a.x1 <= 0.6 * a.w() + 2;
        return Near(a.x0, b.x0, 0.25 * a.w() + 1) && Near(a.x1, b.x1, 0.25 * a.w() + 1) && b.y0 > a.y1 &&
               b.y0 - a.y1 <= 0.6 * a.h() + 2;
    };
    std::vector<Pad> pads;
    for (const Component* a : quads)
        for (const Component* b : quads) {
            if (!beside(a->box, b->box, true))
                continue;
            for (const Component* c : quads) {
                if (!beside(a->box, c->box, false))
                    continue;
                for (const Component* d : quads) {
                    if (!beside(b->box, d->box, false) || !beside(c->box, d->box, true))
                        continue;
                    Pad pad;
                    pad.box = {a->box.x0, a->box.y0, std::max(b->box.x1, d->box.x1), std::max(c->box.y1, d->box.y1)};
                    double level = 0;
                    for (const Component* q : {a, b, c, d})
                        level += Mean(p, Shrunk(q->box, 0.25)) / 4;
                    const Box upper{pad.box.x0, a->box.y0 + a->box.h() / 5, pad.box.x1, a->box.y1 - a->box.h() / 5};
                    const Box lower{pad.box.x0, c->box.y0 + c->box.h() / 5, pad.box.x1, c->box.y1 - c->box.h() / 5};
                    const Box left{a->box.x0 + a->box.w() / 5, pad.box.y0, a->box.x1 - a->box.w() / 5, pad.box.y1};
                    const Box right{b->box.x0 + b->box.w() / 5, pad.box.y0, b->box.x1 - b->box.w() / 5, pad.box.y1};
                    pad.cross.x = BarCentre(p, true, (a->box.x1 + b->box.x0) / 2.0, 0.35 * pad.box.w(), upper, lower,
                                            level);
                    pad.cross.y = BarCentre(p, false, (a->box.y1 + c->box.y0) / 2.0, 0.35 * pad.box.h(), left, right,
                                            level);
                    pads.push_back(pad);
                }
            }
        }
    return pads;
}

// Four pads at the corners of the chart: rows and columns aligned, spaced as the chart's crosses
// (0.90 of its width across, 0.85 of its height down, a 3:2 chart) in physical units.
std::optional<ChartFit> ChooseCrosses(const std::vector<Pad>& pads, double xDpi, double yDpi)
{
    const double pixelAspect = xDpi > 0 && yDpi > 0 ? yDpi / xDpi : 1;  // x pixels per y pixel, physically
    const double spanAspect = 0.90 * chart::kAspect / 0.85;
    for (const Pad& tl : pads)
        for (const Pad& tr : pads) {
            const double dx = tr.cross.x - tl.cross.x;
            if (dx <= 0 || !Near(tr.cross.y, tl.cross.y, 0.03 * dx + 2) ||
                !Near(tl.box.w(), chart::kPadWidth / 0.90 * dx, 0.4 * chart::kPadWidth / 0.90 * dx))
                continue;
            for (const Pad& bl : pads) {
                const double dy = bl.cross.y - tl.cross.y;
                if (dy <= 0 || !Near(bl.cross.x, tl.cross.x, 0.03 * dx + 2) ||
                    !Near(dx / dy * pixelAspect, spanAspect, 0.1 * spanAspect))
                    continue;
                for (const Pad& br : pads) {
                    if (!Near(br.cross.x, tr.cross.x, 0.03 * dx + 2) || !Near(br.cross.y, bl.cross.y, 0.03 * dy + 2))
                        continue;
                    ChartFit fit;
                    fit.crosses = {tl.cross, tr.cross, bl.cross, br.cross};
                    fit.sx = ((tr.cross.x - tl.cross.x) + (br.cross.x - bl.cross.x)) / 2 / 0.90;
                    fit.sy = ((bl.cross.y - tl.cross.y) + (br.cross.y - tr.cross.y)) / 2 / 0.85;
                    fit.ox = (tl.cross.x + bl.cross.x) / 2 - chart::kPadCentres[0][0] * fit.sx;
                    fit.oy = (tl.cross.y + tr.cross.y) / 2 - chart::kPadCentres[0][1] * fit.sy;
                    return fit;
                }
            }
        }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Measuring.

// Pixels whose centres lie in [p0, p1) along one axis, at least one.
std::pair<int, int> PixelRange(double p0, double p1, int limit)
{
    int i0 = static_cast<int>(std::ceil(p0 - 0.5)), i1 = static_cast<int>(std::ceil(p1 - 0.5));
    if (i1 <= i0)
        i1 = i0 + 1;
    return {std::clamp(i0, 0, limit), std::clamp(i1, 0, limit)};
}

// The pixels of a chart box (its central keep-fraction in each direction).
Box PixelBox(const ScanImage& image, const ChartFit& fit, const sim::ChartBox& b, double keep)
{
    const double du = (b.u1 - b.u0) * keep / 2, dv = (b.v1 - b.v0) * keep / 2;
    const auto [x0, x1] = PixelRange(fit.ox + fit.sx * (b.uc() - du), fit.ox + fit.sx * (b.uc() + du), image.width);
    const auto [y0, y1] = PixelRange(fit.oy + fit.sy * (b.vc() - dv), fit.oy + fit.sy * (b.vc() + dv), image.height);
    return {x0, y0, x1, y1};
}

double Sample(const ScanImage& image, int x, int y, int channel)
{
    return image.at(x, y, image.channels == 3 ? channel : 0);
}

Channels MeanOf(const ScanImage& image, const Box& b)
{
    Channels sum{};
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += Sample(image, x, y, c);
    const double n = std::max(1, b.w() * b.h());
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// The slanted edge in one channel: x = a + b y along its rows (pixel coordinates), and the levels
// either side of it.
struct EdgeLine {
    double a = 0, b = 0, dark = 0, light = 0;
    Box rows;  // the rows and the window of columns used
    bool ok = false;
};

EdgeLine FitEdge(const ScanImage& image, const ChartFit& fit, int channel)
{
    const sim::ChartBox& box = chart::kEdgeBox;
    const double margin = 0.1 * (box.v1 - box.v0);
    EdgeLine e;
    const Box dark = PixelBox(image, fit, {0.12, box.v0 + margin, 0.17, box.v1 - margin}, 1);
    const Box light = PixelBox(image, fit, {0.33, box.v0 + margin, 0.38, box.v1 - margin}, 1);
    e.rows = PixelBox(image, fit, {box.uc() - 0.07, box.v0 + margin, box.uc() + 0.07, box.v1 - margin}, 1);
    e.dark = MeanOf(image, dark)[channel];
    e.light = MeanOf(image, light)[channel];
    const double mid = (e.dark + e.light) / 2;
    if (!(e.light - e.dark > 0.05))
        return e;
    // Where the edge should be on a row: through the box's centre, tilted as the chart says.
    const double tilt = std::tan(chart::kEdgeTiltDegrees * M_PI / 180) * fit.sx / (fit.sy * chart::kAspect);
    const double yc = fit.oy + fit.sy * box.vc(), xc = fit.ox + fit.sx * box.uc();
    std::vector<std::pair<double, double>> points;  // (y, x) of each row's crossing
    for (int y = e.rows.y0; y < e.rows.y1; ++y) {
        const double expected = xc - tilt * (y + 0.5 - yc);
        double best = 0, bestDistance = 1e30;
        for (int x = e.rows.x0; x + 1 < e.rows.x1; ++x) {
            const double s0 = Sample(image, x, y, channel), s1 = Sample(image, x + 1, y, channel);
            if (s0 < mid && s1 >= mid) {
                const double crossing = x + 0.5 + (mid - s0) / (s1 - s0);
                if (std::fabs(crossing - expected) < bestDistance)
                    best = crossing, bestDistance = std::fabs(crossing - expected);
            }
        }
        if (bestDistance < 1e30)
            points.emplace_back(y + 0.5, best);
    }
    // Least squares, then again without the rows that noise led astray.
    for (int pass = 0; pass < 2; ++pass) {
        double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
        for (const auto& [y, x] : points) {
            if (pass == 1 && std::fabs(x - (e.a + e.b * y)) > 1.5)
                continue;
            n += 1, sy += y, sx += x, syy += y * y, sxy += x * y;
        }
        const double det = n * syy - sy * sy;
        if (n < 3 || det <= 0)
            return e;
        e.b = (n * sxy - sy * sx) / det;
        e.a = (sx - e.b * sy) / n;
    }
    e.ok = true;
    return e;
}

}  // namespace

std::optional<ChartFit> FindChart(const ScanImage& image, std::string* why)
{
    if (image.width < 8 || image.height < 8 || image.bytes.size() < image.bytesPerLine() * image.height) {
        if (why)
            *why = "no image";
        return std::nullopt;
    }
    Plane plane = Luminance(image);
    std::vector<float> sorted;
    const size_t step = std::max<size_t>(1, plane.values.size() / 200'000);
    for (size_t i = 0; i < plane.values.size(); i += step)
        sorted.push_back(plane.values[i]);
    std::sort(sorted.begin(), sorted.end());
    const float lo = sorted[sorted.size() / 50], hi = sorted[sorted.size() - 1 - sorted.size() / 50];
    size_t mostPads = 0;
    std::vector<int> label;
    // The pads stand out from the chart's background at a threshold between the two; try a few.
    // On a negative not yet inverted they are the darker: try again on the plane inverted.
    for (int polarity = 0; polarity < 2; ++polarity) {
        if (polarity == 1)
            for (float& v : plane.values)
                v = hi + lo - v;
        for (double f : {0.7, 0.6, 0.8, 0.5, 0.9, 0.4}) {
            const auto threshold = static_cast<float>(lo + f * (hi - lo));
            const std::vector<Pad> pads = FindPads(plane, BrightComponents(plane, threshold, label));
            mostPads = std::max(mostPads, pads.size());
            if (std::optional<ChartFit> fit = ChooseCrosses(pads, image.xDpi, image.yDpi))
                return fit;
        }
    }
    if (why) {
        std::ostringstream s;
        s << "no four registration crosses found (at most " << mostPads << " pads)";
        *why = s.str();
    }
    return std::nullopt;
}

Channels BoxMean(const ScanImage& image, const ChartFit& fit, const sim::ChartBox& box, double keep)
{
    return MeanOf(image, PixelBox(image, fit, box, keep));
}

std::array<Channels, sim::chart::kWedgeSteps> WedgeMeans(const ScanImage& image, const ChartFit& fit)
{
    std::array<Channels, chart::kWedgeSteps> means;
    for (int k = 0; k < chart::kWedgeSteps; ++k)
        means[k] = BoxMean(image, fit, chart::WedgeStep(k));
    return means;
}

std::array<Channels, sim::chart::kPatches> PatchMeans(const ScanImage& image, const ChartFit& fit)
{
    std::array<Channels, chart::kPatches> means;
    for (int k = 0; k < chart::kPatches; ++k)
        means[k] = BoxMean(image, fit, chart::Patch(k));
    return means;
}

Channels Flatness(const ScanImage& image, const ChartFit& fit)
{
    const Box b = PixelBox(image, fit, chart::kUniformBox, 0.8);
    Channels worst{};
    for (int c = 0; c < 3; ++c) {
        std::vector<double> columns(b.w()), rows(b.h());
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) {
                const double s = Sample(image, x, y, c);
                columns[x - b.x0] += s / b.h();
                rows[y - b.y0] += s / b.w();
            }
        for (const std::vector<double>* means : {&columns, &rows}) {
            const auto [min, max] = std::minmax_element(means->begin(), means->end());
            double mean = 0;
            for (double m : *means)
                mean += m / means->size();
            if (mean > 0)
                worst[c] = std::max(worst[c], (*max - *min) / mean);
        }
    }
    return worst;
}

double EdgeRise(const ScanImage& image, const ChartFit& fit, int channel)
{
    const EdgeLine e = FitEdge(image, fit, channel);
    if (!e.ok)
        return NAN;
    // The edge spread: every sample of the window by its distance along the row from the fitted
    // edge, in bins of an eighth of a pixel (the tilt spreads the rows over the bins).
    const double bin = 0.125;
    const double reach = (e.rows.x1 - e.rows.x0) / 2.0;
    const int bins = static_cast<int>(2 * reach / bin) + 1;
    std::vector<double> sum(bins), count(bins);
    for (int y = e.rows.y0; y < e.rows.y1; ++y)
        for (int x = e.rows.x0; x < e.rows.x1; ++x) {
            const double d = x + 0.5 - (e.a + e.b * (y + 0.5));
            const int k = static_cast<int>(std::floor((d + reach) / bin));
            if (k >= 0 && k < bins) {
                sum[k] += (Sample(image, x, y, channel) - e.dark) / (e.light - e.dark);
                count[k] += 1;
            }
        }
    std::vector<std::pair<double, double>> esf;  // (distance, level) of the bins with samples
    for (int k = 0; k < bins; ++k)
        if (count[k] > 0)
            esf.emplace_back(-reach + (k + 0.5) * bin, sum[k] / count[k]);
    if (esf.size() < 4)
        return NAN;
    // From the bin nearest the edge outwards to the first at or beyond each level.
    const int last = static_cast<int>(esf.size()) - 1;
    int centre = 0;
    for (int k = 0; k <= last; ++k)
        if (std::fabs(esf[k].first) < std::fabs(esf[centre].first))
            centre = k;
    auto crossing = [&](double level, int direction) -> double {
        for (int k = centre; k + direction >= 0 && k + direction <= last; k += direction) {
            const auto& [d0, v0] = esf[k];
            const auto& [d1, v1] = esf[k + direction];
            if ((direction < 0 && v1 <= level) || (direction > 0 && v1 >= level))
                return v1 == v0 ? d1 : d0 + (d1 - d0) * (level - v0) / (v1 - v0);
        }
        return NAN;
    };
    return crossing(0.9, 1) - crossing(0.1, -1);
}

EdgePositions EdgeRegistration(const ScanImage& image, const ChartFit& fit)
{
    EdgePositions at;
    const double yc = fit.oy + fit.sy * chart::kEdgeBox.vc();
    // The uniform field's top edge, background above, field below: the centroid of the rise of
    // the mean over its central columns.
    const sim::ChartBox& u = chart::kUniformBox;
    const Box window = PixelBox(image, fit, {u.u0 + 0.05, u.v0 - 0.04, u.u1 - 0.05, u.v0 + 0.04}, 1);
    for (int c = 0; c < 3; ++c) {
        const EdgeLine e = FitEdge(image, fit, c);
        at.x[c] = e.ok ? e.a + e.b * yc : NAN;
        std::vector<double> profile;
        for (int y = window.y0; y < window.y1; ++y) {
            double s = 0;
            for (int x = window.x0; x < window.x1; ++x)
                s += Sample(image, x, y, c);
            profile.push_back(s / std::max(1, window.w()));
        }
        double weight = 0, moment = 0;
        for (size_t r = 0; r + 1 < profile.size(); ++r) {
            const double rise = profile[r + 1] - profile[r];
            weight += rise;
            moment += rise * (window.y0 + r + 1.0);
        }
        at.y[c] = weight > 0 ? moment / weight : NAN;
    }
    return at;
}

std::vector<std::string> ChartFaults(const ScanImage& image, const ChartFit& fit, const ChartCriteria& criteria)
{
    std::vector<std::string> faults;
    auto fault = [&](auto&&... parts) {
        std::ostringstream s;
        (s << ... << parts);
        faults.push_back(s.str());
    };
    const char* names = "RGB";
    const int channels = image.channels == 3 ? 3 : 1;

    const double across = 0.90 * criteria.widthInches * image.xDpi;
    const double down = 0.85 * criteria.widthInches / chart::kAspect * image.yDpi;
    const auto& c = fit.crosses;
    const double spans[4] = {c[1].x - c[0].x, c[3].x - c[2].x, c[2].y - c[0].y, c[3].y - c[1].y};
    const char* spanNames[4] = {"top crosses", "bottom crosses", "left crosses", "right crosses"};
    for (int i = 0; i < 4; ++i) {
        const double want = i < 2 ? across : down;
        if (!Near(spans[i], want, criteria.crossTolerance))
            fault(spanNames[i], " ", spans[i], " pixels apart, not ", want);
    }

    const auto wedge = WedgeMeans(image, fit);
    for (int ch = 0; ch < channels; ++ch)
        for (int k = 1; k < chart::kWedgeSteps; ++k)
            if (!(wedge[k][ch] > wedge[k - 1][ch]))
                fault("wedge step ", k, " not above step ", k - 1, " in ", names[ch], ": ", wedge[k][ch], " after ",
                      wedge[k - 1][ch]);

    if (criteria.patches && channels == 3) {
        // The channels that may lead each patch: red, green, blue, cyan, magenta, yellow.
        const char* leaders[chart::kPatches] = {"R", "G", "B", "GB", "RB", "RG"};
        const auto patches = PatchMeans(image, fit);
        for (int k = 0; k < chart::kPatches; ++k) {
            const int lead = static_cast<int>(std::max_element(patches[k].begin(), patches[k].end()) - patches[k].begin());
            if (!std::strchr(leaders[k], names[lead]))
                fault("patch ", k, " led by ", names[lead], " (", patches[k][0], ", ", patches[k][1], ", ",
                      patches[k][2], ")");
        }
    }

    if (criteria.flat) {
        const Channels flat = Flatness(image, fit);
        for (int ch = 0; ch < channels; ++ch)
            if (!(flat[ch] <= 0.015))
                fault("uniform field spread ", flat[ch] * 100, " % in ", names[ch]);
    }

    for (int ch = 0; ch < channels; ++ch) {
        const double rise = EdgeRise(image, fit, ch);
        if (!(rise <= criteria.maxRise))
            fault("edge rise ", rise, " pixels in ", names[ch]);
    }
    return faults;
}
