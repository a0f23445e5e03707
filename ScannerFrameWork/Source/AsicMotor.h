// The arithmetic of the controller's motor tables, free of any device or register image: CAsic
// reads the fields and settings and hands them to these functions (AsicMotor.cpp). Products are
// formed in 64 bits; a divisor that the settings or the chip leave at 0 gives 0 or false; speeds
// and periods saturate at 0xFFFF.
#pragma once

#include "AsicTiming.h"

#include <cstdint>

namespace asic_motor {

using asic_timing::LineTiming;
using asic_timing::Range;

// Entries a motor table holds at most.
inline constexpr int kMaxEntries = 2048;
// Largest speed or step period of a table entry.
inline constexpr int kMaxEntry = 0xFFFF;

// The largest timing unit the TGTIME field holds: 2 bits on the GL646 range, 3 on the others.
constexpr int MaxTimingField(Range range) { return range == Range::GL646 ? 3 : 7; }

// Fills t[0..n-1] with speeds rising from start percent of the second entry to top along
// top * (i / (n - 1))^(100 / exponent); exponent 100 gives a straight line. False, with t left as
// it was, for an exponent of 0 or below (no curve) or fewer than 2 entries.
bool GammaCurve(int start, int top, int exponent, uint16_t* t, int n);

// The period of the acceleration step before step of a table that the chip steps through
// maxStep entries of: the index is limited to maxStep - 1, then taken one back when above 0.
int StepTime(const uint16_t* table, int step, int maxStep);

// Motor steps to distance units and back: steps * unitDpi / (motorDpi << shift) and
// units * (motorDpi << shift) / unitDpi, truncated toward zero; 0 when the divisor is 0.
int Step2Unit(int steps, int unitDpi, int motorDpi, int shift);
int Unit2Step(int units, int unitDpi, int motorDpi, int shift);

// Nanoseconds of one motor clock: the pixel clock's system clocks in the GL646 range or with
// MCNTSET 0, else MCNTSET + 1 clocks; 0 without a clock.
int MotorUnitTime(Range range, int mcntset, int pixelClock, int sysClockMHz);

// Converts count speeds (steps per second) of src into step periods in dst, counted in the motor
// clock unitNs times 2^tgtime: (10^9 / 2^tgtime) / unitNs / speed, a speed of 0 giving the
// quotient itself. While a period exceeds 16 bits, the timing unit is raised by one, the line
// period and exposures halved, and the whole table converted again from the speeds given (src
// and dst may be the same table). False, with dst and the timing left as they were, without a
// motor clock or when a period still exceeds 16 bits at maxUnit.
bool ConvertPPS(const uint16_t* src, uint16_t* dst, int count, int unitNs, LineTiming& timing,
                int maxUnit);

// A period counted in the timing unit from, counted in the larger unit to (halved per raise).
int RescalePeriod(int period, int from, int to);

}  // namespace asic_motor
