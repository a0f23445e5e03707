// Tone map arithmetic of the older command interface over maps of byte or 16-bit entries:
// identity maps, fills, brightness, contrast, reversal and reduction. Each function takes the map
// and its entry count and keeps no state; the overloads for the two entry types share one body.
// Sums and differences are worked out in a wider type and held to the entry's range before they
// are stored, so no entry wraps.
#pragma once

#include <cstdint>

namespace tone_map {

// Brightness and contrast run from -127 to 127; values beyond are taken as the nearest end.
inline constexpr int kAdjustLimit = 127;
// Whether a brightness or contrast the host asks for lies within the range.
constexpr bool AdjustInRange(int value) { return value >= -kAdjustLimit && value <= kAdjustLimit; }

// Entry i := i for i below entries (entries above the type's range end at its largest value).
void BuildIdentity(uint16_t* map, uint32_t entries);
void BuildIdentity(uint8_t* map, uint32_t entries);

// Sets count entries to value.
void Fill(uint16_t* map, uint16_t value, uint32_t count);
void Fill(uint8_t* map, uint8_t value, uint32_t count);

// Each of count entries raised by step, held at limit: an entry at or above limit becomes limit.
void Brighter(uint16_t* map, uint16_t limit, uint16_t step, uint32_t count);
void Brighter(uint8_t* map, uint8_t limit, uint8_t step, uint32_t count);
// Each of count entries lowered by step, held at floor: an entry at or below floor, or at or
// below step, becomes floor.
void Darker(uint16_t* map, uint16_t floor, uint16_t step, uint32_t count);
void Darker(uint8_t* map, uint8_t floor, uint8_t step, uint32_t count);

// The step of a brightness for a map of entries: |brightness| * (entries - 1) / 127, truncated,
// held to the entry type's range (maxEntry).
uint32_t BrightnessStep(int brightness, uint32_t entries, uint32_t maxEntry);

// Brightness: positive raises the map toward its last entry, negative lowers it toward its first,
// each by BrightnessStep; 0 changes nothing.
void Brightness(uint16_t* map, uint32_t entries, int brightness);
void Brightness(uint8_t* map, uint32_t entries, int brightness);

// Contrast around the middle (entries / 2, 128 for byte maps), in single precision with results
// truncated toward zero: 127 gives the first entry's value to the lower half of the map and the
// last entry's to the upper half; -127 the middle entry's value everywhere; between, negative
// values flatten the map (nothing below its first value) and positive ones steepen it (held
// between its first and last values); 0 changes nothing.
void Contrast(uint16_t* map, uint32_t entries, int contrast);
void Contrast(uint8_t* map, uint32_t entries, int contrast);

// Entry i and entry (entries - 1 - i) swap.
void Reverse(uint16_t* map, uint32_t entries);
void Reverse(uint8_t* map, uint32_t entries);

// Reduces maps of 65536 entries, one after another, in place to maps of outEntries: each output
// entry is the sum of the next 65536 / outEntries input entries divided by the square of that
// step, written from the start. False, changing nothing, unless outEntries divides 65536 (and
// is not 0) and map is not null.
bool Reduce(uint16_t* map, uint32_t maps, uint32_t outEntries);
inline constexpr uint32_t kReduceInputEntries = 65536;

}  // namespace tone_map
