// The clock as the environment chooses it: the seed text of QUENLOR_CLOCK_SEED, and the virtual
// clock that QUENLOR_VIRTUAL_CLOCK=1 puts a model library on from its load.
#pragma once

#include "Clock.h"

namespace platform {

// A seed as QUENLOR_CLOCK_SEED writes it: a number (decimal, or 0x hex) or "free"; null or empty
// text is the default seed. False, seed unchanged, for any other text.
bool ParseClockSeed(const char* text, ClockSeed& seed);

// The clock a model library runs on from its load. QUENLOR_VIRTUAL_CLOCK=1 installs a VirtualClock
// for the rest of the process, seeded as QUENLOR_CLOCK_SEED says, with the calling thread (the one
// that loads the library) taking part as "host" and the tasks started from then on with it; unset,
// empty or 0 leaves the real clock. Other text of either variable leaves the real clock too, with
// a message on standard error naming the variable. True when the virtual clock is installed.
// Called while the library loads; the clock is never destroyed.
bool InstallClockFromEnvironment();

}  // namespace platform
