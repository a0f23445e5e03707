// What a model library does while it loads, before a host can call into it: the clock the
// environment asks for (the real one unless QUENLOR_VIRTUAL_CLOCK=1) installed on the loading
// thread. Built into the model libraries only; test programs and the demo install their own clocks.
#include "ClockEnvironment.h"

namespace {

[[maybe_unused]] const bool g_clockChosen = platform::InstallClockFromEnvironment();

}  // namespace
