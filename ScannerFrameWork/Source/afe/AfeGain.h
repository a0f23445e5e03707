// The arithmetic of the analog front end, free of any device or register image: the relation
// between a chip's gain code and the gain it realises, and the channel rotation of the settings.
// The front-end object reads the codes and settings and hands them to these functions
// (AfeGain.cpp).
#pragma once

#include <optional>

namespace afe_gain {

// The front-end chips, numbered as the front-end type is reported.
enum class AfeType { WM8199 = 0, AD9826 = 1, ES8140 = 2, HT82V36 = 3 };

// The largest gain code of the chip: 255 (WM8199), 63 (AD9826, HT82V36), 15 (ES8140).
int MaxGainCode(AfeType type);

// The gain that code realises on the chip; a code outside 0 to MaxGainCode counts as the nearest
// end of that range.
//   WM8199   208 / (283 - c)
//   AD9826   6 / (6 - 5c / 63)
//   ES8140   0.5 + 0.25c
//   HT82V36  5.85 / (5.85 - 4.85c / 63)
double RealisedGain(AfeType type, int code);

// The code for a gain factor g: the highest code whose realised gain is at or below g, so that a
// gain read back from RealisedGain selects its own code again. Below the gain of code 0 (0 and
// negative gains included) and for NaN: code 0; at or above the gain of the highest code
// (infinity included): the highest code. The comparisons are made in floating point; no value out
// of range is ever converted to an integer.
int GainCode(AfeType type, double g);

// The channel that ch (0 red, 1 green, 2 blue, 3 all) addresses under the rotation of the
// settings: 0, 1 and 2 move to (ch + rotate) mod 3, taken between 0 and 2; 3 stays 3. Any other
// channel is refused (no value).
std::optional<int> RotateChannel(int ch, int rotate);

}  // namespace afe_gain
