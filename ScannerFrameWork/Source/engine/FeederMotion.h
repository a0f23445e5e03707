// The arithmetic of a document feeder scan's motion, free of any device or register image: the
// pre-feed that brings the sheet's edge to the scan line, the post-feed after the scan, the feed
// length of one sheet, the longest scan, and the lines between the front and rear sensors.
// CScanApi::SetAdfScanSetting (ScanApiFeeder.cpp) reads the settings and the chip image and hands
// them to AdfMotion; tests call it with tables of cases.
//
// Every product is formed in 64 bits and every result is kept within int; a paper-feed motor
// resolution or chip y resolution of 0 makes the answer invalid instead of dividing by it.
#pragma once

#include <cstdint>
#include <optional>

namespace feeder_motion {

// Built-in defaults and constants of the feeder's motion.
inline constexpr int kPrefeedForZero = 36;  // a pre-feed computed as 0 is written as this

struct AdfInputs {
    int stepSel = 0;         // STEPSEL as the chip image holds it; steps are 1 / 2^stepSel
    int adjustY = 0;         // the feeder origin's y adjustment, 1/300 inch
    int feederY = 0;         // AdfFeeder()[1], added to the adjustment (in unit dpi)
    bool overrideSet = false;  // the host set the feeder origin itself
    int overrideY = 0;       // its y, 1/300 inch (replaces the adjustment)
    int unitDpi = 0;
    int motorDpi = 0;        // MotorDpi()[1], the paper-feed motor
    bool newMotorRatio = false;
    int caps[4] = {};        // AdfCaps()[0] pre-feed, [1] post-feed, [2] sensor distance (hundredths
                             // of an inch), [6] feed length; 0 leaves the default
    int yDpi = 0;            // the chip image's y resolution
    int yOffset = 0;         // the chip image's y offset, lines
    int side = 2;            // 2 front, 4 rear, 6 both
    bool colorToGray = false;
    bool cis = false;        // contact image sensor
    bool lineRate = false;   // line-rate colour
    bool color = false;      // a colour scan
    double maxPaperLength = 0;  // inches, the feeder's capability
};

// Indices of AdfInputs::caps.
inline constexpr int kCapPrefeed = 0, kCapPostfeed = 1, kCapSensorDistance = 2, kCapFeedLength = 3;

struct AdfMotion {
    int prefeed = 0;     // PREFED, motor steps
    int postfeed = 0;    // PSTFED, lines
    int feedLength = 0;  // FEEDL, motor steps
    int scanLength = 0;  // SCANLEN, lines
    // Lines the rear sensor lags the front one; set for a scan of both sides only.
    std::optional<int> lineOffset;
};

// The feeder's motion for a scan; none when the paper-feed motor resolution or the chip's y
// resolution is 0 or less, or the step selection is outside 0 to 3.
std::optional<AdfMotion> Motion(const AdfInputs& in);

// The feeder's y adjustment in unit-dpi steps from the origin adjustment, the AdfFeeder term and
// a host override (which replaces both). A CCD sensor without colour-to-gray counts it twice.
int64_t Adjustment(const AdfInputs& in);

// FEEDL of the next sheet of a continuous feeder run, motor steps of 1 / 2^stepSel: 15 inches of
// the paper-feed motor, or with manual settings (AdfManualSetParam) their feed length adfFeedl,
// else the AdfCaps feed length capsFeed, in hundredths of an inch, when not 0. Kept within int;
// a step selection outside 0 to 3 counts as 0.
int NextPageFeedLength(int motorDpi, int stepSel, bool manual, int adfFeedl, int capsFeed);

}  // namespace feeder_motion
