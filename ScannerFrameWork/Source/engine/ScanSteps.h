// The arithmetic of a scan's start and of the scan task, free of any device: where the window
// starts on the sensor, the line selection, the split of a feeder's pre-feed into fast-move
// fields, the gamma handling a scan takes, the bulk chunk size, and the averaging of
// multi-sampled lines. CScan reads settings and register fields and hands them to these
// functions (ScanStart.cpp, ScanTask.cpp); tests call them with tables of cases.
//
// Every product is formed in 64 bits; a zero divisor makes the answer invalid (or takes the
// documented fallback) instead of dividing by it.
#pragma once

#include <cstdint>

namespace scan_start {

struct WindowInput {
    int sensorDpi = 0;       // S
    int sensorSpeed = 0;     // V
    int unitDpi = 0;         // U
    int pageLeft = 0;        // AreaPage[0]
    int originFactor = 0;    // AreaPage[4]
    int originX = 0;         // AreaOrigin x
    int x = 0;               // left edge of the chip's image, pixels at xDpi
    int xDpi = 0;
    int pixels = 0;          // pixels of the chip's image
    int bits = 0;
    int trueGray = 0;        // TrueGray
    bool cis = false;        // CISSET
    int findOriginShift = 0; // AreaFindOrigin[4]
    // Feeder scans (engine source 4).
    bool feeder = false;
    int adfFindOriginShift = 0;  // AdfAreaFindOrigin[4]
    int adfOriginX = 0;          // AdfOrigin x
    // Pixels added before a mirrored window (0 when the image is not mirrored).
    int padPixels = 0;
    int dummy = 0;               // DUMMY
    // The chip's base dpi (AsicDpi; 0: DPISET not worked out here).
    int asicDpi = 0;
};

struct Window {
    bool ok = false;  // false: a zero divisor, a start below 0 or an end past 0xFFFF
    int64_t start = 0;   // first sensor pixel of the image, before the dummy pixels
    int64_t strPixel = 0;
    int64_t endPixel = 0;
    int64_t dpiset = 0;  // DPISET: x dpi x asicDpi / (sensorDpi / sensorSpeed)
};
// The window on the sensor: its start by the sensor's kind and speed, moved for a feeder and
// for pixels padded before a mirrored image, then STRPIXEL and ENDPIXEL. With the chip's base dpi,
// also DPISET; the chip gives (ENDPIXEL - STRPIXEL) x DPISET / base pixels, and where DPISET cannot
// state the x dpi's ratio to the sensor's exactly (100 dpi of a 7200-dpi sensor on a 4800-dpi
// base) ENDPIXEL is moved out until the chip gives the image's pixels.
Window ScanWindow(const WindowInput& in);

struct LineSelInput {
    bool cis = false;        // CISSET
    bool color = false;      // FILTER 0
    int lineBytes = 0;       // LineBytes of the chip's image
    int usbRate = 0;
    int lperiod = 0;
    int tgtime = 0;
    int pixelTime = 0;       // ns per pixel
    int lineSel0 = 0;        // LineSel[0]
    int lineSel1 = 0;        // LineSel[1]
    bool multiTG = false;    // m_bMultiTG
    int quality = 0;         // the request's quality
};
struct LineSel {
    int linesel = 0;   // LINESEL
    int lperiod = 0;   // LPERIOD, raised for a contact sensor that the USB rate cannot follow
};
// The line selection (lines per transfer turn) for the USB rate, 0..15, and the line period a
// contact sensor needs. A divisor of 0 skips the rate computation: LineSel[0] for a CCD sensor,
// the period as it was for a contact sensor.
LineSel LineSelection(const LineSelInput& in);

// The line period (LPERIOD, in timing units of 2^TGTIME pixel clocks) a window ending at ENDPIXEL
// needs: the period as it is when its clocks are more than the window's, else the window's clocks
// and 100 more, in whole timing units. The period counts in timing units while the window counts
// in clocks: a unit of 4 clocks (TGTIME 2) holds a window of four times the period's number.
int PeriodForWindow(int lperiod, int tgtime, int64_t endPixel);

struct FastMoveSplit {
    int fmovno = 0;
    int feedl = 0;
    friend bool operator==(const FastMoveSplit&, const FastMoveSplit&) = default;
};
// A pre-feed of pre steps (at least 0) at a step unit of u (1 << STEPTIM): FMOVNO fast steps of
// 2u and FEEDL single steps; FMOVNO above 255 becomes 128, FEEDL at least 1.
FastMoveSplit PrefeedSplit(int pre, int unit);

}  // namespace scan_start

namespace scan_task {

// What a scan does with its gamma tables at the chip's start.
enum class Invert { None, Reverse, Complement };
struct GammaInput {
    bool gammaOn = false;          // GMMENB of the image
    bool inverted = false;         // chip image flag: negative film
    bool bits16 = false;           // 16-bit samples (BITSET)
    bool disable16Gamma = false;   // Disable16BitGamma
    int mode = 0;                  // 1 scanner API, 0 older interface and origin finders
    int source = 0;                // engine source (2 negative film)
    bool hostCorrect = false;      // m_bHostCorrect
};
struct GammaChoice {
    Invert invert = Invert::None;
    bool softMap16 = false;   // 16-bit lines take the tables in software
    bool writeTables = false; // the tables go to the chip
    bool chipGammaOff = false;  // GMMENB := 0, pending
    friend bool operator==(const GammaChoice&, const GammaChoice&) = default;
};
GammaChoice ChooseGamma(const GammaInput& in);

// Lines per bulk chunk when one transfer is limited to limit bytes: limit / bpl (with colour to
// gray, readLines / limit when LimitScan is at most 100, else limit / (3 bpl)), lowered to even,
// at most readLines, 2 when nothing is left; then rounded down to a multiple of the sampling
// count n so that an n-line read never straddles two chunks (at least n).
int ChunkLines(int limit, int limitSetting, int bpl, bool colorToGray, int readLines, int n);

// Averages n lines of src (each lineBytes long; at 16 bits the lines start lineBytes rounded
// down to even apart) into dst: each of the first pixels pixels' samples (three per pixel at 24
// and 48 bits, one at 8 and 16) becomes the sum of the n samples divided once by n. Other depths,
// n below 1 or a line too short for the pixels leave dst as it is.
void AverageLines(const uint8_t* src, uint8_t* dst, int lineBytes, int bits, int pixels, int n);

}  // namespace scan_task
