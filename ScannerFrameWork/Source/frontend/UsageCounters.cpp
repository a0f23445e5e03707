// The usage counters' sector arithmetic: header words, the load walk, the fold and one count.
#include "frontend/UsageCounters.h"

#include <algorithm>
#include <bit>

namespace usage_counters {

uint32_t HeaderWord(const uint8_t* p)
{
    const uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    return v == 0xFFFFFFFF ? 0 : v;
}

uint32_t ClearedBits(uint8_t b) { return static_cast<uint32_t>(std::bit_width(static_cast<uint8_t>(~b))); }

uint32_t AddToTotal(uint32_t total, uint32_t bits)
{
    const uint32_t base = std::min(total, kTotalLimit);
    return bits > kTotalLimit - base ? kTotalLimit : base + bits;
}

Walk WalkCounts(ConstImage image, uint32_t available, uint32_t from, uint32_t bits)
{
    const uint32_t end = std::min(available, kSectorBytes);
    Walk walk{.position = std::max(from, kCountStart), .bits = bits};
    while (walk.position < end && image[walk.position] != kErased) {
        walk.bits += ClearedBits(image[walk.position]);
        ++walk.position;
    }
    walk.full = walk.position >= kSectorBytes;
    walk.more = !walk.full && walk.position >= end;
    return walk;
}

CounterState LoadedState(ConstImage image, const Walk& walk)
{
    return {.position = walk.position, .bits = walk.bits, .total = HeaderWord(&image[0]), .second = HeaderWord(&image[4])};
}

namespace {

void PutWord(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void Fold(Image image, CounterState& state)
{
    state.total = AddToTotal(state.total, state.bits);
    state.bits = 0;
    std::fill(image.begin(), image.end(), kErased);
    PutWord(&image[0], state.total);
    PutWord(&image[4], state.second);
    state.position = kCountStart;
}

Count CountOne(Image image, CounterState& state)
{
    Count count;
    // The position stays within the count bits; a state that is not (never loaded) starts over.
    if (state.position < kCountStart || state.position >= kSectorBytes)
        state.position = kCountStart;
    // Used-up bytes are passed over (more than one only in a sector that no count wrote).
    while (image[state.position] == 0) {
        ++state.position;
        if (state.position >= kSectorBytes) {
            Fold(image, state);
            count.folded = true;
        }
    }
    image[state.position] = static_cast<uint8_t>(image[state.position] << 1);
    ++state.bits;
    count.changed = state.position;
    return count;
}

uint32_t Value(const CounterState& state) { return AddToTotal(state.total, state.bits); }

}  // namespace usage_counters
