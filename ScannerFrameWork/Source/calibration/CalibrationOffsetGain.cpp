// Offset and gain calibration: the word routines, the dark and white levels of one measured line,
// and the front end's gain ratios (free functions of CalibrationKernels.h), and the CScan members
// that reduce a line with them.
#include "calibration/CalibrationKernels.h"
#include "engine/Scan.h"

#include <algorithm>
#include <cmath>

namespace calibration {

namespace {

// Reduces one measured line of 16-bit words to three channel levels, and turns those levels into
// offset responses and gain ratios. Dark levels are plain means over the optical-black pixels,
// while white levels are the brightest mean of a run of neighbouring pixels, so one bright sample
// weighs little. The layout decides how a channel is found: interleaved words, three planes in a
// row, or one gray run copied to all three channels. The duplex variants reduce front and rear
// separately and merge them per channel. The kernels keep no state, and the CScan members at the
// end forward to them with the scan's own layout.
constexpr int kDarkWindow = 512;
constexpr int kDarkWindowGrain = 256;

// Averages consecutive groups of window samples and keeps the best mean; start comes back when
// nothing beats it or there is nothing to read. The tail forms a shorter group of its own: 10
// samples with window 4 give means over 4, 4 and 2.
template <class Better>
uint16_t ExtremeWord(const uint16_t* p, int count, int step, int window, uint16_t start, Better better)
{
    uint16_t best = start;
    if (window <= 0 || count <= 0)
        return best;
    const int groups = count / window;
    const int rest = count % window;
    // Distance in words between group starts, held in 64 bits so that a long interleaved line
    // cannot overflow the index.
    const int64_t advance = int64_t{step} * window;
    for (int g = 0; g < groups; ++g) {
        const uint16_t mean = AveWord(p + g * advance, window, step);
        if (better(mean, best))
            best = mean;
    }
    if (rest > 0) {
        const uint16_t mean = AveWord(p + groups * advance, rest, step);
        if (better(mean, best))
            best = mean;
    }
    return best;
}

// The words of one side of a line.
int64_t Words(size_t bytes) { return static_cast<int64_t>(bytes / 2); }

}  // namespace

uint16_t AveWord(const uint16_t* p, int count, int step)
{
    if (count <= 0)
        return 0;
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += p[int64_t{i} * step];
    // The division truncates, so 10 and 11 average to 10.
    return static_cast<uint16_t>(sum / static_cast<uint64_t>(count));
}

// An empty line or a window below 1 gives 0, the start value.
uint16_t MaxWord(const uint16_t* p, int count, int step, int window)
{
    return ExtremeWord(p, count, step, window, 0, [](uint16_t a, uint16_t b) { return a > b; });
}

// An empty line or a window below 1 gives 0xFFFF, so that result can mean no data as well as a
// full-scale level.
uint16_t MinWord(const uint16_t* p, int count, int step, int window)
{
    return ExtremeWord(p, count, step, window, 0xFFFF, [](uint16_t a, uint16_t b) { return a < b; });
}

// count covers the words of all three channels in the colour layouts. With count 12, channel 1
// reads words 1, 4, 7, 10 at pixel rate and words 4 to 7 at line rate. The return value is the
// mean of the last channel.
uint16_t AverageWord(int level[3], int count, const uint16_t* p, LineLayout layout)
{
    uint16_t mean = 0;
    for (int c = 0; c < 3; ++c) {
        switch (layout) {
        case LineLayout::PixelRateColour: mean = AveWord(p + c, count / 3, 3); break;
        case LineLayout::LineRateColour: mean = AveWord(p + c * (count / 3), count / 3, 1); break;
        case LineLayout::Gray: mean = AveWord(p, count, 1); break;
        }
        level[c] = mean;
    }
    return mean;
}

int DarkWindowWidth(int firstOpticalBlack, int opticalBlackCount)
{
    // firstOpticalBlack counts from 1, so this is the last optical-black pixel. First 33 with
    // count 600 ends at 632, which is raised to 768, the next multiple of 256.
    const int64_t end = int64_t{firstOpticalBlack} + opticalBlackCount - 1;
    if (end <= kDarkWindow)
        return kDarkWindow;
    const int64_t raised = (end + kDarkWindowGrain - 1) / kDarkWindowGrain * kDarkWindowGrain;
    return static_cast<int>(std::min<int64_t>(raised, INT32_MAX / kDarkWindowGrain * kDarkWindowGrain));
}

// Rejects a range outside the line before reading it, and leaves dark untouched then. A count of 0
// is accepted and gives levels of 0.
bool DarkLevels(const uint16_t* line, size_t sizeBytes, LineLayout layout, int firstOpticalBlack,
                int opticalBlackCount, int dark[3])
{
    if (firstOpticalBlack < 1 || opticalBlackCount < 0)
        return false;
    const int64_t o = int64_t{firstOpticalBlack} - 1;
    const int64_t end = o + opticalBlackCount;
    const int64_t words = Words(sizeBytes);
    switch (layout) {
    case LineLayout::PixelRateColour:
        if (3 * end > words)
            return false;
        for (int c = 0; c < 3; ++c)
            dark[c] = AveWord(line + 3 * o + c, opticalBlackCount, 3);
        return true;
    case LineLayout::LineRateColour: {
        // Words in one colour plane: a third of the line at two bytes per word.
        const int64_t plane = static_cast<int64_t>(sizeBytes / 6);
        if (end > plane)
            return false;
        for (int c = 0; c < 3; ++c)
            dark[c] = AveWord(line + c * plane + o, opticalBlackCount, 1);
        return true;
    }
    case LineLayout::Gray:
        if (end > words)
            return false;
        dark[0] = dark[1] = dark[2] = AveWord(line + o, opticalBlackCount, 1);
        return true;
    }
    return false;
}

bool WhiteLevels(const uint16_t* line, size_t sizeBytes, LineLayout layout, int window, int white[3])
{
    if (window <= 0)
        return false;
    // Pixels per channel; a line shorter than 6 bytes gives 0, and the colour levels then come out
    // as 0 with a true result.
    const int n = static_cast<int>(std::min<size_t>(sizeBytes / 6, INT32_MAX / 3));
    switch (layout) {
    case LineLayout::PixelRateColour:
        for (int c = 0; c < 3; ++c)
            white[c] = MaxWord(line + c, n, 3, window);
        return true;
    case LineLayout::LineRateColour:
        for (int c = 0; c < 3; ++c)
            white[c] = MaxWord(line + int64_t{c} * n, n, 1, window);
        return true;
    case LineLayout::Gray:
        white[0] = white[1] = white[2] = MaxWord(line, static_cast<int>(std::min<size_t>(sizeBytes / 2, INT32_MAX)), 1, window);
        return true;
    }
    return false;
}

bool DuplexDarkLevels(const uint16_t* raw, const uint16_t* front, const uint16_t* rear, size_t halfBytes,
                      LineLayout layout, int firstOpticalBlack, int opticalBlackCount, int dark[3])
{
    // In the other layouts the sides are not looked at separately: the raw line is reduced as one
    // line of twice the half size.
    if (layout != LineLayout::PixelRateColour)
        return DarkLevels(raw, 2 * halfBytes, layout, firstOpticalBlack, opticalBlackCount, dark);
    int f[3];
    int r[3];
    if (!DarkLevels(front, halfBytes, layout, firstOpticalBlack, opticalBlackCount, f)
        || !DarkLevels(rear, halfBytes, layout, firstOpticalBlack, opticalBlackCount, r))
        return false;
    // The lower side counts: with 900 in front and 870 at the rear, subtracting 870 takes neither
    // side below zero.
    for (int c = 0; c < 3; ++c)
        dark[c] = std::min(f[c], r[c]);
    return true;
}

bool DuplexWhiteLevels(const uint16_t* front, const uint16_t* rear, size_t halfBytes, LineLayout layout,
                       int window, int white[3])
{
    int f[3];
    int r[3];
    if (!WhiteLevels(front, halfBytes, layout, window, f) || !WhiteLevels(rear, halfBytes, layout, window, r))
        return false;
    // The brighter side counts, so a gain derived from it does not lift the other side past the
    // target.
    for (int c = 0; c < 3; ++c)
        white[c] = std::max(f[c], r[c]);
    return true;
}

void OffsetResponse(const int darkAtMin[3], const int darkAtMax[3], int response[3])
{
    for (int c = 0; c < 3; ++c)
        response[c] = darkAtMax[c] - darkAtMin[c];
}

GainRatios WhiteGainRatios(const int target[3], const int white[3], bool common)
{
    GainRatios out;
    for (int c = 0; c < 3; ++c) {
        // A channel without light or without a target gets ratio 0 and a mark, which also avoids a
        // division by zero.
        if (white[c] <= 0 || target[c] <= 0) {
            out.noLight[c] = true;
            out.ratio[c] = 0.0;
        } else {
            out.ratio[c] = static_cast<double>(target[c]) / white[c];
        }
    }
    // One ratio for all channels, the smallest, so none is raised past its target: 2.0, 1.5 and
    // 1.8 become 1.5. A channel marked noLight pulls all three to 0.
    if (common) {
        double least = out.ratio[0];
        for (int c = 1; c < 3; ++c)
            if (out.ratio[c] < least)
                least = out.ratio[c];
        std::fill_n(out.ratio, 3, least);
    }
    return out;
}

}  // namespace calibration

// ---- CScan members --------------------------------------------------------------------------------

calibration::LineLayout CScan::CalibrationLineLayout()
{
    if (!IsColor())
        return calibration::LineLayout::Gray;
    return IsPixelRate() ? calibration::LineLayout::PixelRateColour : calibration::LineLayout::LineRateColour;
}

// The namespace must be spelled out here and in the wrappers below; the bare name would find the
// member itself and recurse.
unsigned short CScan::AveWord(unsigned short* p, int count, int step) { return calibration::AveWord(p, count, step); }

unsigned short CScan::MaxWord(unsigned short* p, int count, int step, int window)
{
    return calibration::MaxWord(p, count, step, window);
}

unsigned short CScan::MinWord(unsigned short* p, int count, int step, int window)
{
    return calibration::MinWord(p, count, step, window);
}

unsigned short CScan::AverageWord(int* level, int count, unsigned short* p)
{
    return calibration::AverageWord(level, count, p, CalibrationLineLayout());
}

bool CScan::AfePreset() { return true; }
