// The arithmetic of the controller's sensor timing and geometry, free of any device or register
// image: CAsic reads the fields and settings and hands them to these functions (AsicTiming.cpp).
// Every product is formed in 64 bits; a divisor that the settings or the chip leave at 0 gives 0.
#pragma once

#include <cstdint>

#include "chips/FieldRoutes.h"

namespace asic_timing {

// The chip generation that a release number selects for the controller operations.
enum class Range { GL646, GL841, GL843, GL846 };

// Taken from the chip whose own layout the release has (FieldRoutes.h), the extended GL843
// counting as a GL843, so the release boundaries are written in one place.
constexpr Range RangeOf(uint16_t bcd)
{
    switch (kOwnChip[ReleaseRange(bcd)]) {
    case Chip::GL846:
        return Range::GL846;
    case Chip::GL843Ex:
    case Chip::GL843:
        return Range::GL843;
    case Chip::GL841:
        return Range::GL841;
    case Chip::GL646:
        break;
    }
    return Range::GL646;
}

// Largest value of a 16-bit line period or exposure.
inline constexpr int kMaxPeriod = 0xFFFF;
// Largest value of the DRAM word limit (24 bits on every chip).
inline constexpr int kMaxWords = 0xFFFFFF;

// The largest timing unit the exposure fit may raise to: 5, or what the 2-bit field of the
// GL646 range holds.
constexpr int MaxTimingUnit(Range range) { return range == Range::GL646 ? 3 : 5; }

// Resolution of the chip's sensor timing: 600 << dpihw.
int AsicDpi(int dpihw);
// The sensor's resolution: hwDpi when above 0, else AsicDpi(dpihw).
int SensorDpi(int hwDpi, int dpihw);

// Pixels of the line between strpixel and endpixel at dpiset, counted at AsicDpi(dpihw); 0 for
// an empty or reversed window.
int LinePixels(int strpixel, int endpixel, int dpiset, int dpihw);
// Bits of one pixel: 1 for line art, else 16 or 8; three times that in colour.
int PixelBits(bool lineart, bool bits16, bool color);
// Bytes of a line of pixels at bits per pixel, rounded up.
int LineBytes(int pixels, int bits);

// System clocks per pixel. In the GL646 range from FASTMOD and BASESEL, in the others from
// SCANMOD; 0 for a SCANMOD that has no pixel clock (2, 3, above 7).
int PixelClock(Range range, int fastmod, int basesel, int scanmod);
// Nanoseconds per pixel at a system clock of sysClockMHz; 0 without a clock.
int PixelTime(int pixelClock, int sysClockMHz);
// The shortest line period the sensor allows, in the timing unit tgtime; 0 without a sensor
// speed.
int MinTG(int dpihw, int tgtime, int sensorSpeed);
// The exposure dummy of the three-channel mode: minTG / 256, at least 1.
int ExposureDummy(int minTG);

// The transfer rate of the USB connection: the model's transferRate[0] (full speed), [1] (high
// speed) or [2] (high speed through the box) when above 0, else 900, 6000 and 1200 in the same
// unit. transferRate may be null.
int UsbRate(bool hispeed, bool box, const int* transferRate);

// Line period and exposures, counted in units of 2^tgtime clocks.
struct LineTiming {
    int tgtime = 0;
    int lperiod = 0;
    int exp[3] = {};  // red, green, blue

    friend bool operator==(const LineTiming&, const LineTiming&) = default;
};

// A refitted timing; fits is false when a value still exceeded 16 bits at the largest timing
// unit and was clamped to 0xFFFF.
struct TimingFit {
    LineTiming timing;
    bool fits = true;
};

// Exposure scaled by pct[3] percent (red, green, blue); a negative pct counts as 0, so no
// exposure goes below 0. Each raises the timing unit up to maxUnit while the line period
// exceeds 16 bits, halving the period and exposures, and clamps what is still above.
//
// Contact sensor: the exposures themselves are scaled; the line period grows to the longest of
// them plus 100 only when the old period is shorter.
TimingFit FitContactSensor(const LineTiming& now, const int pct[3], int maxUnit);
// One exposure, the line period: scaled by the smallest of the three percentages.
TimingFit FitLinePeriod(const LineTiming& now, const int pct[3], int maxUnit);
// Each channel exposed for the part of the line after its value: those parts are scaled, the
// period becomes the longest plus minTG.
TimingFit FitChannelExposures(const LineTiming& now, const int pct[3], int minTG, int maxUnit);

// What the DRAM word limit depends on.
struct WordLimitInput {
    Range range = Range::GL843;
    int bits = 0;              // bits per pixel of the chip's image
    int lines = 0;             // lines of the chip's image
    int xDpi = 0;              // horizontal resolution of the chip's image
    bool colorToGray = false;  // gray taken from the three channels: counts as 24 bits
    bool slaveDuplex = false;  // a second chip shares both sides (setting Slave, side 6)
    int fullpage = 0;          // FULLPAGE (GL846 only)
    int scanmod = 0;           // SCANMOD
    int bankSize = 0;          // image DRAM bank size in KiB (GL846)
    int dramsel = 0;           // DRAMSEL (GL843 range)
    int lineBytes = 0;         // LineBytes() of the chip's image
};

// The MAXWD value, kept between 0 and kMaxWords.
int MaxWords(const WordLimitInput& in);

}  // namespace asic_timing
