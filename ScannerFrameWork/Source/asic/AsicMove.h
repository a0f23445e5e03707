// The arithmetic of the carriage and feeder moves, free of any device or register image: how a
// distance in motor steps is split into the chip's fast-move fields, and how far the feeder
// loads a sheet. CAsic reads the fields and settings and hands them to these functions
// (AsicMove.cpp).
#pragma once

#include "asic/AsicTiming.h"

namespace asic_move {

using asic_timing::Range;

// How a move's distance d becomes FMOVNO and FEEDL: below the divisor q both are 1; otherwise
// FMOVNO = d / q (replaced by `capped` above `cap`, then by `fixed` when that is not 0) and
// FEEDL = d - q * FMOVNO, raised to 1 when not above 0 where feedAtLeastOne says so.
struct SplitRule {
    int divisor = 2;
    int cap = 255;
    int capped = 255;
    bool feedAtLeastOne = true;
    int fixed = 0;
};

struct Split {
    int fmovno = 0;
    int feedl = 0;
    friend bool operator==(const Split&, const Split&) = default;
};

// The carriage's rule: q = 2 * 2^steptim with FEEDL at least 1 (GL843 and GL846 ranges), q = 4
// (GL841 range) or q = 2 (GL646 range), FMOVNO at most 255.
SplitRule CarriageRule(Range range, int steptim);
// The feeder's rule at STEPTIM steptim: q = 2 * 2^steptim, FEEDL at least 1, FMOVNO above 255
// becoming capped, replaced by fixed when that is not 0.
SplitRule FeederRule(int steptim, int capped, int fixed = 0);
// The split of a distance of steps (its size; the direction goes to MTRREV).
Split SplitDistance(int64_t steps, const SplitRule& rule);

// The feeder's load distance: unitDpi * (adfStepSel + 1), replaced by the load distance of the
// feeder's capabilities when not 0, and that by adfScanFastMove when not 0.
int LoadDistance(int unitDpi, int adfStepSel, int capsLoad, int adfScanFastMove);

}  // namespace asic_move
