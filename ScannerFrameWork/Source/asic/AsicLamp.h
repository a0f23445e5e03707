// The arithmetic of the controller's clocks, free of any device (AsicLamp.cpp).
#pragma once

#include <optional>

namespace asic_lamp {

// The CLKSET code of a system clock in MHz: 12 and 24 give 0, 30 1, 40 2, 48 3, 60 4; any other
// clock has none. Whether the code fits the chip's CLKSET is the caller's question.
std::optional<int> ClockCode(int mhz);

}  // namespace asic_lamp
