// The arithmetic of calibration, free of any device or scanner object: reducing a measured line to
// dark and white levels, the front end's gain ratios, the trimmed-mean measurement of shading
// lines, the dark and gain halves of the coefficient words, the measurement window, the work
// buffer's regions, the white pass's LINESEL and travel, and the split of a duplex line. CScan
// reads its settings, register image and scan state and hands them to these functions.
//
// Samples are 16-bit words in host order. A coefficient word is 32 bits: the dark word in the low
// half, the gain word in the high half (unity 0x2000, or 0x4000 with GAIN4).
//
// Functions that take sizes or settings from outside check them and refuse (false or no value)
// what would read or write past a buffer or divide by zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace calibration {

// How a 16-bit line carries its colours.
enum class LineLayout {
    PixelRateColour,  // three words per pixel, channels interleaved
    LineRateColour,   // three planes of a third of the line each, channel 0 first
    Gray,             // one word per pixel
};

// ---- Offset and gain (CalibrationOffsetGain.cpp) ---------------------------------------------------
// The mean of count words p[0], p[step], p[2 * step] ...: their sum divided by count; 0 when
// count is not above 0.
uint16_t AveWord(const uint16_t* p, int count, int step);
// The line cut into count / window groups of window words (a group starting step * window words
// after the one before) and a shorter last group of the remainder; each group's AveWord with step.
// MaxWord answers the largest of them, starting from 0; MinWord the smallest, starting from
// 0xFFFF. A window not above 0 answers the starting value.
uint16_t MaxWord(const uint16_t* p, int count, int step, int window);
uint16_t MinWord(const uint16_t* p, int count, int step, int window);
// Per-channel means of a line of count words: pixel rate every third word from the channel's
// first, line rate the channel's plane of count / 3 words, gray all three the mean of the line.
// Answers the last mean.
uint16_t AverageWord(int level[3], int count, const uint16_t* p, LineLayout layout);

// The dark window of the offset steps, in sensor pixels: 512, or, when the optical-black pixels
// end past it (first + count - 1 above 512), that end raised to the next multiple of 256.
int DarkWindowWidth(int firstOpticalBlack, int opticalBlackCount);

// The dark levels of a line of sizeBytes bytes from its optical-black pixels: firstOpticalBlack
// counts from 1 at the window's start, opticalBlackCount pixels are averaged per channel (gray:
// the same level three times). False, dark untouched, when the pixels start before the line
// (first below 1), their count is negative, or they run past the line (for line-rate colour past
// the channel's plane): a settings error.
bool DarkLevels(const uint16_t* line, size_t sizeBytes, LineLayout layout, int firstOpticalBlack,
                int opticalBlackCount, int dark[3]);
// The white levels of a line of sizeBytes bytes: per channel the brightest mean of window
// neighbouring pixels (MaxWord). False, white untouched, when window is not above 0.
bool WhiteLevels(const uint16_t* line, size_t sizeBytes, LineLayout layout, int window, int white[3]);

// A duplex pair read as one line of 2 * halfBytes bytes and split into its front and rear sides
// (DuplexShadingProcess). Dark: pixel-rate colour takes per channel the smaller of the two sides'
// levels; line-rate colour and gray are measured on the line as read (raw). White: every layout
// takes per channel the larger of the two sides' levels, gray included. False as the single-line
// forms, on either side.
bool DuplexDarkLevels(const uint16_t* raw, const uint16_t* front, const uint16_t* rear, size_t halfBytes,
                      LineLayout layout, int firstOpticalBlack, int opticalBlackCount, int dark[3]);
bool DuplexWhiteLevels(const uint16_t* front, const uint16_t* rear, size_t halfBytes, LineLayout layout,
                       int window, int white[3]);

// The dark level's response to the whole offset range between the two reference codes: the level
// at the maximum code minus the level at the minimum, per channel.
void OffsetResponse(const int darkAtMin[3], const int darkAtMax[3], int response[3]);

// The gain factors that bring each channel's white level to its target: target / white. A channel
// without light (white 0 or below) or without a target (0 or below) gets the ratio 0, which the
// front end turns into its lowest gain code, and is marked in noLight; no ratio is ever infinite
// or NaN. With common (a contact sensor whose channels share one gain: CISSET, ENOFFSET and
// AUTOCONF all 1) every channel takes the smallest ratio, the first of equal ones.
struct GainRatios {
    double ratio[3] = {};
    bool noLight[3] = {};
};
GainRatios WhiteGainRatios(const int target[3], const int white[3], bool common);

// ---- Dark shading (ShadingDark.cpp) --------------------------------------------------------------
// The trimmed mean of `lines` lines, the dropLow smallest and dropHigh largest values of every
// sample position dropped. Valid when both drop counts are 0 or more, the lines are more than
// their sum and at most kMaxTrimLines (the 32-bit sums of 16-bit samples cannot overflow).
inline constexpr int kMaxTrimLines = 65536;
bool TrimValid(int lines, int dropLow, int dropHigh);

// The rows of one trimmed-mean measurement of samples positions, laid out as the work buffer has
// them: the sums, dropHigh rows of the largest values kept, dropLow rows of the smallest.
struct TrimRows {
    uint32_t* sums;
    uint16_t* high;  // dropHigh rows of samples values
    uint16_t* low;   // dropLow rows of samples values
    int samples;
    int dropLow;
    int dropHigh;
};
// Zeroes the sums and the high-keep rows.
void TrimBegin(const TrimRows& rows);
// Adds line number index (from 0) of the measurement: each sample goes into its sum; the first
// dropLow lines fill the low-keep rows, last row first; every later sample is passed along its
// position's low-keep rows (last to first, changing places with each larger kept value), and the
// value that leaves them along the high-keep rows (changing places with each smaller one); the
// value leaving those is dropped.
void TrimAdd(const TrimRows& rows, const uint16_t* line, int index);
// Each position's mean over the kept values, over its sum: (sum - kept low and high values) /
// (lines - dropLow - dropHigh). The counts must be TrimValid.
void TrimFinish(const TrimRows& rows, int lines);

// The settings the dark pass divides by or sizes with, checked before any device work: the line
// count and drop counts (TrimValid), and for the way back (wayBack: an extra move to undo when
// the set is not stored) MotorDpi value 0 and PixelGainFilter value 3, which must not be 0.
bool DarkPassSettingsValid(int lines, int dropLow, int dropHigh, bool wayBack, int motorDpi, int gainFilterSteps);
// The way back of the dark pass in UnitDpi units (to be moved backwards, after the extra move):
// (stepno >> stepsel) * unitDpi / motorDpi + lincnt * unitDpi / gainFilterSteps + 1. No value for
// a zero divisor or a result past the int range.
std::optional<int> DarkWayBack(int stepno, int stepsel, int unitDpi, int motorDpi, int lincnt, int gainFilterSteps);

// How the dark halves are made from the means.
struct DarkRule {
    uint16_t unity = 0x2000;        // gain half of every word
    bool floor = false;             // subtract the smallest mean within 1 to 0xFFFE (contact sensor, colour to gray)
    uint16_t smoothThreshold = 0;   // 0: no smoothing
    int smoothWindow = 100;
    bool evenOddApart = false;      // even and odd entries smoothed separately
};
// The smoothing window of PixelDarkFilter value 5: 0 (and anything below 1) means 100.
int SmoothWindow(int setting);
// Even and odd pixels are smoothed apart when the scan runs at the sensor's resolution on a chip
// that is not line rate, or EvenOdd is set.
bool SmoothEvenOddApart(int xDpi, int sensorDpi, bool lineRate, int evenOdd);
// The floor: the smallest of count means (step words apart) between 1 and 0xFFFE, 0 when none is.
uint32_t DarkFloor(const uint32_t* means, int count, int step);
// Fills count coefficient words (step words apart) from count means (the same spacing): dark half
// = mean - floor (0 below), held to 16 bits; gain half = unity; then the dark halves smoothed
// (SmoothDarkWords) with the means as scratch, per rule.
void SetDarkShading(uint32_t* words, uint32_t* means, int count, int step, const DarkRule& rule);
// Smooths the dark halves of count words, stride words apart: scratch[j] (same spacing) = the mean
// of the dark halves j to min(j + window - 1, count - 1); then each dark half closer than threshold
// to its mean takes the mean. All means come from the unsmoothed values. Nothing with threshold 0.
void SmoothDarkWords(uint32_t* words, uint32_t* scratch, int count, int stride, int window, uint16_t threshold);

// One insertion step of a per-column sort of rows ascending rows of columns values: each column's
// value in row `rows` takes its place among rows 0 to rows - 1, the larger ones moving down and
// the largest leaving the sorted rows. Nothing when rows is not above 0.
void SortWord(uint16_t* values, int rows, int columns);

// ---- Measurement window (ShadingDark.cpp) ---------------------------------------------------------
// A length in UnitDpi units, and a length in pixels at xDpi, as sensor pixels (integer arithmetic,
// multiplication first). No value for a zero divisor or a result past the int range.
std::optional<int> UnitsToSensorPixels(int64_t units, int sensorDpi, int unitDpi, int sensorSpeed);
std::optional<int> ScanPixelsToSensorPixels(int64_t pixels, int sensorDpi, int sensorSpeed, int xDpi);

struct WindowInputs {
    bool scanWindowOnly = false;  // SHDAREA 1: the chip shades only the scan window
    bool stored = false;          // ShadingFile value 0 nonzero: the set will be stored
    bool whitePass = false;       // the white pass leaves DummyPixel out of DUMMY in the scan-window form
    bool ccd = true;              // not a contact image sensor
    int source = 0;               // engine source code; 4 the document feeder
    int tgw = 0, tgshld = 0, dummyPixel = 0;
    int areaOrigin0 = 0, adfOrigin0 = 0;
    int areaPage0 = 0, areaPage2 = 0, areaPage4 = 0;
    int adfFindOrigin4 = 0;       // AdfAreaFindOrigin value 4 (1/300 inch)
    int sensorDpi = 0, sensorSpeed = 0, unitDpi = 0, asicDpi = 0;
    int xDpi = 0, xPos = 0, pixels = 0;  // the chip's image: resolution, x at it, pixels
};
struct Window {
    int dummy = 0, strpixel = 0, endpixel = 0, dpiset = 0;
    friend bool operator==(const Window&, const Window&) = default;
};
// DUMMY, STRPIXEL, ENDPIXEL and DPISET of a shading measurement: the scan window only (SHDAREA 1),
// the whole line of a stored set, or the whole line of a live calibration. No value, a settings
// error, for a zero divisor or a field that would be negative or past the int range.
std::optional<Window> MeasurementWindow(const WindowInputs& in);

// ---- Work buffer (ShadingDark.cpp) --------------------------------------------------------------------
// Byte offsets of the regions of the shading passes' work buffer for lines of lineBytes bytes: the
// lead-in (the coefficient words in front of the measured start, whole-line layout: at least 192
// bytes and 3 * wholeLineShading words), the coefficient words, the sums, one line, dropHigh rows,
// dropLow rows. The buffer holds (rowsKept + 5) lines after the lead-in, rowsKept being the larger
// drop-count sum of the two passes (at least dropLow + dropHigh), and at least pageBytes from the
// sums on (the page image of interleaved colour goes there). No value for lines that are not a
// positive even number of bytes, negative counts or a buffer past 2^31 bytes.
struct WorkLayout {
    size_t leadIn = 0, coefficients = 0, sums = 0, line = 0, high = 0, low = 0, total = 0;
};
std::optional<WorkLayout> ShadingWorkLayout(int lineBytes, int dropLow, int dropHigh, int rowsKept,
                                            int wholeLineShading, size_t pageBytes);

// ---- White shading (ShadingWhite.cpp) ----------------------------------------------------------------
// The gain word that brings mean to target: target * unity / mean, 0xFFFF when mean is 0 or the
// quotient is larger.
uint16_t GainWord(uint32_t mean, uint32_t target, uint16_t unity);
// For count entries, step words apart in both arrays, the gain half of each word from its mean;
// the dark halves stay.
void SetWhiteShading(uint32_t* words, const uint32_t* means, int count, int step, uint32_t target, uint16_t unity);

// Where the PostGain group of MultiTG starts: (multiTG mod 3) * 3 when multiTG is above 3, or 1 to
// 3 with the multi-timing-generator set-up on; else 0.
int PostGainStart(int multiTG, bool multiTGSetup);
// The percentages asked of the front end: PostGain value (start + c) where positive, else 100.
void PostGainPercents(const int postGain[9], int multiTG, bool multiTGSetup, int percent[3]);
// The white targets: pixelGain[c] * remaining[c] / 100 in 64 bits, held to 0 to 65535.
void WhiteTargets(const int pixelGain[3], const int remaining[3], uint32_t target[3]);

struct LineSelInputs {
    bool ccd = true;            // not a contact image sensor
    bool colorToGray = false;
    int lineBytes = 0;
    bool cisset = false;        // CISSET nonzero
    bool gray = false;
    int usbRate = 0;
    int lperiod = 0;
    int tgtime = 0;
    int pixelTime = 0;          // ns per pixel
};
// LINESEL of the white lines: 0 for a contact sensor or colour to gray; for a CCD
// B * 2000 / (usbRate * ((lperiod << tgtime) * pixelTime / 1000)), at most 15, B being the line's
// bytes (a third of them with CISSET on a line that is not gray). No value when the divisor is not
// above 0 (the pass fails).
std::optional<int> WhiteLineSel(const LineSelInputs& in);

// The motor steps the carriage travels during the white lines: stepno + feedl + fshdec +
// lperiod * (linesel + 1) * lincnt / stepTime. A stepTime of 0 leaves the last term out and sets
// skipped. Held to the int range.
struct WhiteTravel {
    int steps = 0;
    bool skipped = false;
};
WhiteTravel WhiteTravelSteps(int stepno, int feedl, int fshdec, int lperiod, int linesel, int lincnt, int stepTime);

// ---- Feeder calibration (CalibrationFeeder.cpp) --------------------------------------------------
// The feeder's sensors as a calibration sheet waiting in the tray leaves them: the document sensor
// sees it (read as the feeder's paper-ready test reads it: inverted below release 0x600), the
// feeder's paper sensor reports the paper path clear and the cover is closed.
bool CalibrationSheetWaiting(uint16_t release, bool document, bool feeder, bool cover);

// ---- Duplex shading (ShadingDuplex.cpp) -------------------------------------------------------------
// Splits a raw duplex line (2 * halfBytes bytes) into a front and a rear line of pixels pixels
// each. bits 16 or fewer: front i = second half's sample pixels - 1 - i, rear i = first half's
// sample i. Above 16 (three samples per pixel): front pixel i = (A[j], B[j + 1], A[j + 2]) and rear
// pixel i = (B[k], A[k + 1], B[k + 2]) with j = 3 * (pixels - 1 - i), k = 3 * i, A the second
// half, B the first. False, nothing written, when the pixels do not fit a half (front and rear
// hold halfBytes bytes each) or a count is negative.
bool DuplexShadingProcess(const uint16_t* raw, uint16_t* front, uint16_t* rear, int halfBytes, int bits, int pixels);

}  // namespace calibration
