// The arithmetic of the controller's motor tables, free of any device or register image: CAsic
// reads the fields and settings and hands them to these functions (AsicMotor.cpp). Products are
// formed in 64 bits; a divisor that the settings or the chip leave at 0 gives 0 or false; speeds
// and periods saturate at 0xFFFF.
#pragma once

#include "asic/AsicTiming.h"

#include <cstdint>

namespace asic_motor {

using asic_timing::LineTiming;
using asic_timing::Range;

// Entries a motor table holds at most.
inline constexpr int kMaxEntries = 2048;
// Largest speed or step period of a table entry.
inline constexpr int kMaxEntry = 0xFFFF;
// Largest LINESEL: the chip takes a line every LINESEL + 1 line periods.
inline constexpr int kMaxLineSel = 15;

// A speed or period held to 0 .. kMaxEntry.
constexpr uint16_t SaturateEntry(int64_t value)
{
    return static_cast<uint16_t>(value < 0 ? 0 : value > kMaxEntry ? kMaxEntry : value);
}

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


// ---- Building and writing the tables (AsicMotorTables.cpp) ------------------------------------

// Bytes of one motor-table slot of the chip: 256 entries on the GL646 range, 512 on the GL841
// range, 1024 on the GL843 and GL846 ranges (their SRAM or DRAM slots). A longer write would
// run into the next table.
int SlotBytes(Range range);

// Entries of a table built from a curve: 256 << steptim on the GL843 and GL846 ranges, maxStep
// on the others. Above kMaxEntries for a STEPTIM the table cannot hold (the builder refuses it).
int CurveLength(Range range, int steptim, int maxStep);

// The fast-move speed in percent of the settings' speeds: ratios [0] flatbed, [1] paper feed
// (the paper-feed path takes [1] when above 0, else [0]).
int FastMoveRatio(const int ratios[2], bool adfFeed);

// Slope speeds taken for a table: shifted left by the step type, then ratio percent of that,
// each saturating at kMaxEntry.
void ScaleSpeeds(uint16_t* t, int n, int shift, int ratio);
// A curve's top speed taken the same way.
int ScaleTop(int top, int shift, int ratio);

// The motor reference selection 0 to 3 from two-bit values (bit 0 from pin 11, bit 1 from pin
// 12): the motor reference outputs gpom, else (when those are 0) the general-purpose pins gpio;
// gpom is masked with the chip's reference field of the move, and the result with the output
// enables gpoe.
int Vref(int gpom, int gpio, int referenceMask, int gpoe);

// One table write of a call: table number (1 to 5) and entries.
struct TableWrite {
    int table = 0;
    int count = 0;
    friend bool operator==(const TableWrite&, const TableWrite&) = default;
};
// The writes of a call in the order made; each is made only when the ones before succeeded.
struct TablePlan {
    TableWrite writes[3];
    int size = 0;
    const TableWrite* begin() const { return writes; }
    const TableWrite* end() const { return writes + size; }
};

// Where the scan table goes: table 1 (GL646 range, 256 entries); tables 1, 2, 3 (GL841 range,
// 512 each); tables 1 and 2 with 256 << steptim entries, table 3 with 256 (GL843 and GL846).
TablePlan ScanTableWrites(Range range, int steptim);
// Where the fast-move table of count entries goes: table 2 (GL646 range), 4 (GL841 and GL843
// ranges), 4 and 5 (GL846 range).
TablePlan FastTableWrites(Range range, int count);
// A constant scan table of count entries: table 1 (GL646 range), else tables 1, 2, 3.
TablePlan StaticTableWrites(Range range, int count);
// The entries a constant scan table needs: one per colour line (count tripled) below the GL846
// range on a sensor clocked per line or a contact sensor in colour.
int StaticTableCount(Range range, int count, bool perLineColour);

// Entries as the chip takes them: 16 bits each, least significant byte first.
void PackEntries(const uint16_t* t, int count, uint8_t* out);

// The scan motion's step period for a scan at ydpi lines per inch, counted in the timing unit.
struct ScanStepInput {
    LineTiming timing;          // TGTIME, LPERIOD, EXPR/EXPG/EXPB now
    int linesel = 0;            // LINESEL
    int muldmyln = 0;           // MULDMYLN
    int ydpi = 0;
    int motorDpi = 0;           // MotorDpi of the path
    int stepsel = 0;            // STEPSEL
    int mcntset = 0;            // MCNTSET
    int pixelClock = 0;         // PixelClock()
    bool perLineColour = false;  // contact sensor or line-rate sensor in colour: three lines a step
    int maxUnit = 7;            // largest timing unit TGTIME holds
};
struct ScanStep {
    bool valid = false;  // false without a motor resolution (nothing to fit)
    bool fits = true;    // false when the period still exceeded 16 bits at maxUnit (clamped)
    int period = 0;
    LineTiming timing;   // the timing the period counts in
};
// p = LPERIOD * ((LINESEL << MULDMYLN) + 1) * ydpi / (motorDpi << stepsel), times pixelClock /
// (MCNTSET + 1) with a motor clock count, three times that per colour line; then the timing
// unit is raised, halving p, the line period and exposures, while p exceeds 16 bits.
ScanStep FitScanStep(const ScanStepInput& in);
// Flattens the table's fast end to the period: from the first entry not above it (the last
// entry when none is) to the end. Answers that first index.
int FlattenTable(uint16_t* t, int n, int period);
// The last table position whose speed the chip reaches within the acceleration STEPNO counts:
// 255 x 2^steptim - 1 on the GL843 and GL846 ranges, else maxStep - 2.
int LastCountedPosition(Range range, int steptim, int maxStep);
// Whether an entry up to position last (and below n) is not above period: the motor reaches the
// step period within the acceleration the chip counts.
bool TableReaches(const uint16_t* t, int n, int period, int last);
// The acceleration steps STEPNO counts for a table flattened from pos: (pos + 2^steptim) /
// 2^steptim on the GL843 and GL846 ranges, at most 255; else pos + 1, maxStep - 1 when it
// reaches maxStep, halved (rounded up) on the GL841 range. At least 1.
int StepCount(Range range, int pos, int steptim, int maxStep);
// The acceleration steps STEPNO sets: times 2^steptim (GL843, GL846), 2 (GL841) or 1 (GL646).
int AccelerationSteps(Range range, int stepno, int steptim);

// The GL846 motor phase table of a mode (1 or 2); any other mode gives zeros.
inline constexpr int kPhaseEntries = 64;
void MotorPhaseTable(int mode, uint16_t out[kPhaseEntries]);

}  // namespace asic_motor
