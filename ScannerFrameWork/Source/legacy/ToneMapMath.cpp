// Tone map arithmetic, written once over the entry type.
#include "legacy/ToneMapMath.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tone_map {

namespace {

template <class Entry>
constexpr int64_t kMaxEntry = std::numeric_limits<Entry>::max();

// A value worked out in a wider type, held to the entry's range.
template <class Entry>
Entry Narrow(int64_t value)
{
    return static_cast<Entry>(std::clamp<int64_t>(value, 0, kMaxEntry<Entry>));
}

int ClampAdjust(int value) { return std::clamp(value, -kAdjustLimit, kAdjustLimit); }

template <class Entry>
void BuildIdentityT(Entry* map, uint32_t entries)
{
    if (!map)
        return;
    for (uint32_t i = 0; i < entries; ++i)
        map[i] = Narrow<Entry>(i);
}

template <class Entry>
void FillT(Entry* map, Entry value, uint32_t count)
{
    if (map)
        std::fill_n(map, count, value);
}

template <class Entry>
void BrighterT(Entry* map, Entry limit, Entry step, uint32_t count)
{
    if (!map)
        return;
    // e + step below the limit stays, anything else (an entry at or above the limit too) is the
    // limit.
    for (uint32_t i = 0; i < count; ++i)
        map[i] = Narrow<Entry>(std::min<int64_t>(int64_t{map[i]} + step, limit));
}

template <class Entry>
void DarkerT(Entry* map, Entry floor, Entry step, uint32_t count)
{
    if (!map)
        return;
    // e - step above the floor stays; an entry at or below the floor or the step is the floor.
    for (uint32_t i = 0; i < count; ++i)
        map[i] = Narrow<Entry>(std::max<int64_t>(int64_t{map[i]} - step, floor));
}

template <class Entry>
void BrightnessT(Entry* map, uint32_t entries, int brightness)
{
    brightness = ClampAdjust(brightness);
    if (!map || entries == 0 || brightness == 0)
        return;
    const auto step = static_cast<Entry>(BrightnessStep(brightness, entries, kMaxEntry<Entry>));
    if (brightness > 0)
        BrighterT<Entry>(map, map[entries - 1], step, entries);
    else
        DarkerT<Entry>(map, map[0], step, entries);
}

// Truncation toward zero, as the conversion of a single-precision result to an entry.
int64_t Truncate(float value) { return static_cast<int64_t>(value); }

template <class Entry>
void ContrastT(Entry* map, uint32_t entries, int contrast)
{
    contrast = ClampAdjust(contrast);
    if (!map || entries == 0 || contrast == 0)
        return;
    const Entry first = map[0];
    const Entry last = map[entries - 1];
    const uint32_t half = entries / 2;
    if (contrast == kAdjustLimit) {
        FillT<Entry>(map, first, half);
        FillT<Entry>(map + half, last, entries - half);
        return;
    }
    if (contrast == -kAdjustLimit) {
        FillT<Entry>(map, map[half], entries);
        return;
    }
    const int64_t mid = sizeof(Entry) == 1 ? 128 : half;
    const auto midF = static_cast<float>(mid);
    if (contrast < 0) {
        // Flatter: distances from the middle shrink by f.
        const float f = static_cast<float>(kAdjustLimit + contrast) / static_cast<float>(kAdjustLimit);
        for (uint32_t i = 0; i < entries; ++i) {
            const int64_t e = map[i];
            int64_t r = e <= mid ? Truncate(midF - f * (static_cast<float>(mid - e) + 0.5f))
                                 : Truncate(static_cast<float>(e - mid) * f + 0.5f) + mid;
            map[i] = Narrow<Entry>(std::max<int64_t>(r, first));
        }
        return;
    }
    // Steeper: distances from the middle grow by 1 / g; what lies further than k from the middle
    // goes to the first or the last value.
    const float g = static_cast<float>(kAdjustLimit - contrast) / static_cast<float>(kAdjustLimit);
    const int64_t k = Truncate(g * midF);
    const int64_t low = mid - k;
    for (uint32_t i = 0; i < entries; ++i) {
        const int64_t e = map[i];
        int64_t r;
        if (e <= mid)
            r = e > low ? std::max<int64_t>(Truncate(static_cast<float>(e - low) / g + 0.5f), first) : first;
        else
            r = e - mid < k ? std::min<int64_t>(Truncate(static_cast<float>(e - mid) / g + 0.5f) + mid, last) : last;
        map[i] = Narrow<Entry>(r);
    }
}

template <class Entry>
void ReverseT(Entry* map, uint32_t entries)
{
    if (map)
        std::reverse(map, map + entries);
}

}  // namespace

void BuildIdentity(uint16_t* map, uint32_t entries) { BuildIdentityT(map, entries); }
void BuildIdentity(uint8_t* map, uint32_t entries) { BuildIdentityT(map, entries); }

void Fill(uint16_t* map, uint16_t value, uint32_t count) { FillT(map, value, count); }
void Fill(uint8_t* map, uint8_t value, uint32_t count) { FillT(map, value, count); }

void Brighter(uint16_t* map, uint16_t limit, uint16_t step, uint32_t count) { BrighterT(map, limit, step, count); }
void Brighter(uint8_t* map, uint8_t limit, uint8_t step, uint32_t count) { BrighterT(map, limit, step, count); }
void Darker(uint16_t* map, uint16_t floor, uint16_t step, uint32_t count) { DarkerT(map, floor, step, count); }
void Darker(uint8_t* map, uint8_t floor, uint8_t step, uint32_t count) { DarkerT(map, floor, step, count); }

uint32_t BrightnessStep(int brightness, uint32_t entries, uint32_t maxEntry)
{
    if (entries == 0)
        return 0;
    const int64_t magnitude = ClampAdjust(brightness < 0 ? -brightness : brightness);
    const int64_t step = magnitude * (int64_t{entries} - 1) / kAdjustLimit;
    return static_cast<uint32_t>(std::min<int64_t>(step, maxEntry));
}

void Brightness(uint16_t* map, uint32_t entries, int brightness) { BrightnessT(map, entries, brightness); }
void Brightness(uint8_t* map, uint32_t entries, int brightness) { BrightnessT(map, entries, brightness); }

void Contrast(uint16_t* map, uint32_t entries, int contrast) { ContrastT(map, entries, contrast); }
void Contrast(uint8_t* map, uint32_t entries, int contrast) { ContrastT(map, entries, contrast); }

void Reverse(uint16_t* map, uint32_t entries) { ReverseT(map, entries); }
void Reverse(uint8_t* map, uint32_t entries) { ReverseT(map, entries); }

bool Reduce(uint16_t* map, uint32_t maps, uint32_t outEntries)
{
    if (!map || outEntries == 0 || outEntries > kReduceInputEntries || kReduceInputEntries % outEntries != 0)
        return false;
    const uint32_t step = kReduceInputEntries / outEntries;
    const uint64_t divisor = uint64_t{step} * step;
    const uint64_t outputs = uint64_t{outEntries} * maps;
    // Output j reads inputs j * step onward, never behind what is already written.
    for (uint64_t j = 0; j < outputs; ++j) {
        uint64_t sum = 0;
        for (uint32_t s = 0; s < step; ++s)
            sum += map[j * step + s];
        map[j] = static_cast<uint16_t>(std::min<uint64_t>(sum / divisor, kMaxEntry<uint16_t>));
    }
    return true;
}

}  // namespace tone_map
