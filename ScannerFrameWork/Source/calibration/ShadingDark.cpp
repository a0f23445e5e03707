// Dark shading: the trimmed-mean measurement, the dark halves of the coefficient words with their
// floor and smoothing, the per-column insertion sort, the measurement window and the work buffer's
// regions (free functions of CalibrationKernels.h), and the CScan members that apply them with the
// settings and register image in force.
#include "calibration/CalibrationKernels.h"
#include "engine/Scan.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace calibration {

namespace {

// Turns raw measurement lines into the lower 16 bits of 32-bit coefficient words. Lines go one by
// one through TrimBegin, TrimAdd and TrimFinish, which leave a mean per sample in the sums region;
// SetDarkShading then subtracts a floor, packs the words and smooths them, using up the means as
// scratch. MeasurementWindow and ShadingWorkLayout do their arithmetic in 64 bits and return
// nullopt rather than a value that does not fit. The kernels hold no state: buffers and settings
// come in as arguments, and the CScan members at the end gather them.
constexpr size_t kLeadInBytes = 192;
constexpr int kLineAreas = 5;  // coefficients (2 lines), sums (2 lines), one line
constexpr uint64_t kMaxWorkBytes = uint64_t{1} << 31;
constexpr int kFeederSource = 4;
constexpr int kFeederOriginScale = 300;  // AdfAreaFindOrigin counts 1/300 inch

std::optional<int> ToInt(int64_t v)
{
    if (v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return static_cast<int>(v);
}

uint32_t DarkHalf(uint32_t word) { return word & 0xFFFFu; }

}  // namespace

// ---- Trimmed mean ---------------------------------------------------------------------------------

bool TrimValid(int lines, int dropLow, int dropHigh)
{
    // The line cap matters because TrimAdd sums 16-bit samples in 32 bits: 65537 full-scale lines
    // are the most that fit.
    if (dropLow < 0 || dropHigh < 0 || lines > kMaxTrimLines)
        return false;
    // Strictly greater, so at least one line is kept and TrimFinish does not divide by zero.
    return int64_t{lines} > int64_t{dropLow} + dropHigh;
}

// The low rows need no clearing because the first dropLow lines overwrite them whole. The high
// rows start at zero, so real samples push the zeros out.
void TrimBegin(const TrimRows& rows)
{
    std::fill_n(rows.sums, rows.samples, 0u);
    std::fill_n(rows.high, static_cast<size_t>(rows.samples) * rows.dropHigh, uint16_t{0});
}

// Lines must come in index order from 0, since the first dropLow of them fill the low rows. After
// that the low rows hold the smallest samples of each column and the high rows the largest of the
// rest. With one drop each way, 10, 50, 5, 20 leave low 5, high 50 and sum 85; TrimFinish gives
// (85 - 55) / 2 = 15.
void TrimAdd(const TrimRows& rows, const uint16_t* line, int index)
{
    const size_t n = static_cast<size_t>(rows.samples);
    if (index < rows.dropLow) {
        uint16_t* row = rows.low + static_cast<size_t>(rows.dropLow - 1 - index) * n;
        for (size_t i = 0; i < n; ++i) {
            row[i] = line[i];
            rows.sums[i] += line[i];
        }
        return;
    }
    for (size_t i = n; i-- > 0;) {
        uint16_t v = line[i];
        rows.sums[i] += v;
        // Each swap keeps the smaller value and carries the larger on, so v leaves this loop as
        // the largest of the low rows and the new sample. That value, not the original sample, is
        // then offered to the high rows.
        for (int k = rows.dropLow - 1; k >= 0; --k) {
            uint16_t& kept = rows.low[k * n + i];
            if (kept > v)
                std::swap(kept, v);
        }
        for (int k = rows.dropHigh - 1; k >= 0; --k) {
            uint16_t& kept = rows.high[k * n + i];
            if (kept < v)
                std::swap(kept, v);
        }
    }
}

// Overwrites each sum with its mean, rounded down, so it may run only once per TrimBegin. The
// lines count must be the number of lines really added.
void TrimFinish(const TrimRows& rows, int lines)
{
    const size_t n = static_cast<size_t>(rows.samples);
    const uint32_t kept = static_cast<uint32_t>(lines - rows.dropLow - rows.dropHigh);
    for (size_t i = 0; i < n; ++i) {
        uint32_t dropped = 0;
        for (int k = 0; k < rows.dropLow; ++k)
            dropped += rows.low[k * n + i];
        for (int k = 0; k < rows.dropHigh; ++k)
            dropped += rows.high[k * n + i];
        rows.sums[i] = (rows.sums[i] - dropped) / kept;
    }
}

bool DarkPassSettingsValid(int lines, int dropLow, int dropHigh, bool wayBack, int motorDpi, int gainFilterSteps)
{
    if (!TrimValid(lines, dropLow, dropHigh))
        return false;
    // The two divisors of DarkWayBack matter only when the carriage has to travel back.
    return !wayBack || (motorDpi != 0 && gainFilterSteps != 0);
}

// Adds the travel of stepno, scaled down by 2^stepsel, to that of the lines, in unitDpi units,
// plus one. With stepno 400, stepsel 2, unitDpi 300, motorDpi 600, lincnt 10 and gainFilterSteps
// 600 it is 50 + 5 + 1 = 56. The stepsel range keeps the shift defined.
std::optional<int> DarkWayBack(int stepno, int stepsel, int unitDpi, int motorDpi, int lincnt, int gainFilterSteps)
{
    if (motorDpi == 0 || gainFilterSteps == 0 || stepsel < 0 || stepsel > 30)
        return std::nullopt;
    const int64_t steps = int64_t{stepno} / (int64_t{1} << stepsel);
    return ToInt(steps * unitDpi / motorDpi + int64_t{lincnt} * unitDpi / gainFilterSteps + 1);
}

// ---- Dark halves ------------------------------------------------------------------------------------

int SmoothWindow(int setting) { return setting < 1 ? 100 : setting; }

bool SmoothEvenOddApart(int xDpi, int sensorDpi, bool lineRate, int evenOdd)
{
    return (xDpi == sensorDpi && !lineRate) || evenOdd != 0;
}

// Takes the lowest mean, passing over 0 and 0xFFFF and above, so a sample at either end of the
// range cannot set the floor: 0, 120, 100, 65535 give 100. With no usable mean the result is 0 and
// nothing is subtracted.
uint32_t DarkFloor(const uint32_t* means, int count, int step)
{
    uint32_t floor = 0;
    bool found = false;
    for (int j = 0; j < count; ++j) {
        const uint32_t m = means[int64_t{j} * step];
        if (m >= 1 && m <= 0xFFFE && (!found || m < floor)) {
            floor = m;
            found = true;
        }
    }
    return floor;
}

void SetDarkShading(uint32_t* words, uint32_t* means, int count, int step, const DarkRule& rule)
{
    const uint32_t floor = rule.floor ? DarkFloor(means, count, step) : 0;
    for (int j = 0; j < count; ++j) {
        const uint32_t m = means[int64_t{j} * step];
        // The comparison stops the unsigned subtraction from wrapping for means below the floor,
        // and the cap keeps the dark value out of the upper half. With floor 100, a mean of 120
        // gives 20 and a mean of 0 gives 0.
        const uint32_t dark = m > floor ? std::min<uint32_t>(m - floor, 0xFFFF) : 0;
        words[int64_t{j} * step] = dark | (uint32_t{rule.unity} << 16);
    }
    if (rule.smoothThreshold == 0)
        return;
    if (rule.evenOddApart) {
        // Even and odd columns are smoothed as two interleaved runs with doubled stride; for count
        // 5 they hold 3 and 2 words. The means are no longer needed here and serve as scratch.
        SmoothDarkWords(words, means, (count + 1) / 2, 2 * step, rule.smoothWindow, rule.smoothThreshold);
        SmoothDarkWords(words + step, means + step, count / 2, 2 * step, rule.smoothWindow, rule.smoothThreshold);
    } else {
        SmoothDarkWords(words, means, count, step, rule.smoothWindow, rule.smoothThreshold);
    }
}

// Replaces a dark half by the average of itself and the words after it, but only where the two
// differ by less than the threshold, so outliers stay. With window 2 and threshold 5, darks 10,
// 12, 40 average to 11, 26, 40 and become 11, 12, 40.
void SmoothDarkWords(uint32_t* words, uint32_t* scratch, int count, int stride, int window, uint16_t threshold)
{
    if (threshold == 0 || count <= 0)
        return;
    window = std::max(window, 1);
    uint64_t sum = 0;
    for (int j = count - 1; j >= 0; --j) {
        sum += DarkHalf(words[int64_t{j} * stride]);
        // Drops the word that has just left the window, so the running sum costs the same for any
        // window size. Near the end of the line the window is shorter and len shrinks with it.
        if (int64_t{j} + window < count)
            sum -= DarkHalf(words[(int64_t{j} + window) * stride]);
        const int len = static_cast<int>(std::min<int64_t>(window, int64_t{count} - j));
        scratch[int64_t{j} * stride] = static_cast<uint32_t>(sum / static_cast<uint64_t>(len));
    }
    // A second loop, because every average must be taken from unsmoothed words.
    for (int j = 0; j < count; ++j) {
        uint32_t& w = words[int64_t{j} * stride];
        const uint32_t d = DarkHalf(w);
        const uint32_t s = scratch[int64_t{j} * stride];
        const uint32_t diff = d > s ? d - s : s - d;
        if (diff < threshold)
            w = (w & 0xFFFF0000u) | s;
    }
}

// Inserts row number `rows` into the rows above it, which must already be sorted ascending in each
// column, so the buffer holds rows + 1 rows. A column with 3, 7 and new value 5 becomes 3, 5, 7.
void SortWord(uint16_t* values, int rows, int columns)
{
    if (rows <= 0 || columns <= 0)
        return;
    const size_t cols = static_cast<size_t>(columns);
    for (size_t k = 0; k < cols; ++k) {
        const uint16_t v = values[k + static_cast<size_t>(rows) * cols];
        int r = 0;
        while (r < rows && values[k + r * cols] <= v)
            ++r;
        if (r == rows)
            continue;
        for (int row = rows; row > r; --row)
            values[k + row * cols] = values[k + (row - 1) * cols];
        values[k + r * cols] = v;
    }
}

// ---- Measurement window -------------------------------------------------------------------------------

namespace {

// length * sensorDpi / (a * b), multiplication first.
std::optional<int> ToSensorPixels(int64_t length, int sensorDpi, int a, int b)
{
    const int64_t div = int64_t{a} * b;
    int64_t product;
    // Dividing first would lose the fraction: 5 * 600 / 1200 is 2, while 5 / 1200 is already 0.
    if (div == 0 || __builtin_mul_overflow(length, int64_t{sensorDpi}, &product))
        return std::nullopt;
    return ToInt(product / div);
}

}  // namespace

std::optional<int> UnitsToSensorPixels(int64_t units, int sensorDpi, int unitDpi, int sensorSpeed)
{
    return ToSensorPixels(units, sensorDpi, unitDpi, sensorSpeed);
}

std::optional<int> ScanPixelsToSensorPixels(int64_t pixels, int sensorDpi, int sensorSpeed, int xDpi)
{
    return ToSensorPixels(pixels, sensorDpi, sensorSpeed, xDpi);
}

// With scanWindowOnly the window covers just the scan's own pixels; otherwise it starts right
// after the dummy pixels and spans the converted area width. Unusable divisors or results give
// nullopt.
std::optional<Window> MeasurementWindow(const WindowInputs& in)
{
    const int64_t timing = int64_t{in.tgw} + 2 * int64_t{in.tgshld};
    const bool feederCcd = in.ccd && in.source == kFeederSource;
    if (feederCcd && in.unitDpi == 0)
        return std::nullopt;
    const int64_t feederShift = feederCcd ? int64_t{in.adfFindOrigin4} * kFeederOriginScale / in.unitDpi : 0;
    int64_t dummy, strpixel, endpixel, dpiset;
    if (in.scanWindowOnly) {
        dummy = timing + (in.whitePass ? 0 : in.dummyPixel);
        const auto page = UnitsToSensorPixels(int64_t{in.areaPage0} + int64_t{in.areaPage4} * in.areaOrigin0,
                                              in.sensorDpi, in.unitDpi, in.sensorSpeed);
        const auto x = ScanPixelsToSensorPixels(in.xPos, in.sensorDpi, in.sensorSpeed, in.xDpi);
        const auto width = ScanPixelsToSensorPixels(in.pixels, in.sensorDpi, in.sensorSpeed, in.xDpi);
        if (!page || !x || !width || in.sensorSpeed == 0 || in.sensorDpi / in.sensorSpeed == 0)
            return std::nullopt;
        strpixel = int64_t{*page} + *x + feederShift + dummy;
        endpixel = strpixel + *width;
        // The guard above also rejects a sensorDpi smaller than sensorSpeed, whose quotient is 0.
        // With xDpi 300, asicDpi 600, sensorDpi 1200 and sensorSpeed 2 the result is 300.
        dpiset = int64_t{in.xDpi} * in.asicDpi / (in.sensorDpi / in.sensorSpeed);
    } else {
        dummy = strpixel = timing + in.dummyPixel;
        const int origin = in.stored && in.source == kFeederSource ? in.adfOrigin0 : in.areaOrigin0;
        const auto converted = UnitsToSensorPixels(int64_t{origin} * in.areaPage4 + in.areaPage0 + in.areaPage2,
                                                   in.sensorDpi, in.unitDpi, in.sensorSpeed);
        if (!converted)
            return std::nullopt;
        int64_t width = *converted;
        if (!in.stored)
            width += feederShift;
        // Makes the width even: 2551 becomes 2552.
        if (width % 2 != 0)
            width += 1;
        endpixel = strpixel + width;
        dpiset = in.asicDpi;
    }
    Window w;
    for (auto [field, value] : {std::pair{&w.dummy, dummy}, {&w.strpixel, strpixel}, {&w.endpixel, endpixel},
                                {&w.dpiset, dpiset}}) {
        if (value < 0 || value > INT_MAX)
            return std::nullopt;
        *field = static_cast<int>(value);
    }
    // Equal ends pass, so a caller can receive an empty window.
    if (w.endpixel < w.strpixel)
        return std::nullopt;
    return w;
}

// ---- Work buffer ------------------------------------------------------------------------------------

std::optional<WorkLayout> ShadingWorkLayout(int lineBytes, int dropLow, int dropHigh, int rowsKept,
                                            int wholeLineShading, size_t pageBytes)
{
    // An odd lineBytes would split a 16-bit sample.
    if (lineBytes <= 0 || lineBytes % 2 != 0 || dropLow < 0 || dropHigh < 0 || rowsKept < 0 || wholeLineShading < 0)
        return std::nullopt;
    const uint64_t line = static_cast<uint64_t>(lineBytes);
    const uint64_t kept = std::max<uint64_t>(static_cast<uint64_t>(rowsKept), uint64_t{0} + dropLow + dropHigh);
    WorkLayout w;
    const uint64_t leadIn = std::max<uint64_t>(kLeadInBytes, 12 * static_cast<uint64_t>(wholeLineShading));
    const uint64_t sums = leadIn + 2 * line;
    // The buffer must hold the regions and also pageBytes counted from the sums. With 1000-byte
    // lines, dropLow 1, dropHigh 2 and the other inputs 0, the regions start at 192, 2192, 4192,
    // 5192 and 7192, and the total is 192 + 8 * 1000 = 8192.
    const uint64_t total = std::max<uint64_t>(leadIn + (kept + kLineAreas) * line, sums + pageBytes);
    if (total > kMaxWorkBytes)
        return std::nullopt;
    w.leadIn = static_cast<size_t>(leadIn);
    w.coefficients = w.leadIn;
    w.sums = static_cast<size_t>(sums);
    w.line = w.sums + static_cast<size_t>(2 * line);
    w.high = w.line + static_cast<size_t>(line);
    w.low = w.high + static_cast<size_t>(dropHigh) * static_cast<size_t>(line);
    w.total = static_cast<size_t>(total);
    return w;
}

}  // namespace calibration

// ---- CScan members --------------------------------------------------------------------------------

uint16_t CScan::ShadingUnity() { return _GAIN4(false) != 0 ? 0x4000 : 0x2000; }

// The means array is overwritten when smoothing is on, so callers must not read it afterwards.
void CScan::SetDarkShading(unsigned int* words, unsigned int* means, int count, int step)
{
    calibration::DarkRule rule;
    rule.unity = ShadingUnity();
    rule.floor = IsCis() || m_bColorToGray;
    rule.smoothThreshold = static_cast<uint16_t>(PixelDarkFilter()[3]);
    rule.smoothWindow = calibration::SmoothWindow(PixelDarkFilter()[5]);
    rule.evenOddApart = calibration::SmoothEvenOddApart(m_imgScan.nXDpi, SensorDpi(), IsLineRate(), EvenOdd());
    calibration::SetDarkShading(words, means, count, step, rule);
}

void CScan::SortWord(unsigned short* values, int rows, int columns) { calibration::SortWord(values, rows, columns); }
