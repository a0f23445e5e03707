// The arithmetic of a usage counter kept in one 64 KiB sector of the scanner's serial flash,
// worked on a host-side image of the sector. The driver's own I/O (load, erase, writes) sits in
// ScanApiCounters.cpp; everything here is a free function over the image and the counter's state.
//
// Sector layout (binding for the device):
//   0   u32 little-endian  total of the counts folded in from earlier full sectors (erased: 0)
//   4   u32 little-endian  a second value, carried over unchanged at each fold (erased: 0)
//   8.. count bits: each count clears one bit of the current byte by shifting it left one place
//       (0xFF, 0xFE, 0xFC, ... 0x80, 0x00), 8 counts a byte, bytes in increasing order
// The counter's value is the header total plus the cleared bits from offset 8 on.
#pragma once

#include <cstdint>
#include <span>

namespace usage_counters {

inline constexpr uint32_t kSectorBytes = 0x10000;
inline constexpr uint32_t kCountStart = 8;  // the first byte of count bits
inline constexpr uint8_t kErased = 0xFF;
// The header total saturates here: 0xFFFFFFFF is the erased word, which reads as 0.
inline constexpr uint32_t kTotalLimit = 0xFFFFFFFE;

using Image = std::span<uint8_t, kSectorBytes>;
using ConstImage = std::span<const uint8_t, kSectorBytes>;

// The state of one counter beside its image: the offset of the byte being consumed (kCountStart to
// kSectorBytes - 1 once loaded), the bits counted in the current sector, and the header's two
// values as the image holds them.
struct CounterState {
    uint32_t position = kCountStart;
    uint32_t bits = 0;
    uint32_t total = 0;
    uint32_t second = 0;
};

// A header word as read from the device: the erased word reads as 0.
uint32_t HeaderWord(const uint8_t* p);
// The counts a count byte holds: the bits a left shift from 0xFF has cleared (the bit length of
// the byte's complement): 0xFF 0, 0xFE 1, 0xF8 3, 0x80 7, 0x00 8. A byte that is no such shift
// (outside data: a flash that was not written by a count) counts by that same bit length.
uint32_t ClearedBits(uint8_t b);
// total + bits, held at kTotalLimit.
uint32_t AddToTotal(uint32_t total, uint32_t bits);

// The load walk over the first `available` bytes of the image (at most kSectorBytes): from
// kCountStart on, while the byte is below 0xFF, its cleared bits are added and the position moves
// on. It stops at the first erased byte, at the end of what is available (more bytes may follow:
// `more`) or at the end of the sector (`full`).
struct Walk {
    uint32_t position = kCountStart;
    uint32_t bits = 0;
    bool full = false;  // the walk ran to the end of the sector: the sector must be folded
    bool more = false;  // it ran to the end of the available bytes, which is not the sector's end
};
Walk WalkCounts(ConstImage image, uint32_t available, uint32_t from = kCountStart, uint32_t bits = 0);

// The state of a freshly read image: its header words and the walk over all of it.
CounterState LoadedState(ConstImage image, const Walk& walk);

// Folds a full sector: the bits counted join the total (held at kTotalLimit), the image becomes
// an erased sector with the header {total, second}, and counting starts again at kCountStart.
void Fold(Image image, CounterState& state);

// One count. The byte at the position, when not yet used up, loses one more bit; a used-up byte
// (0x00) moves the position on, and past the sector's last byte the sector is folded first. The
// count always lands in the image.
struct Count {
    bool folded = false;   // the image was folded: the sector must be erased and its header written
    uint32_t changed = 0;  // offset of the byte the count changed
};
Count CountOne(Image image, CounterState& state);

// The value the image and state stand for: header total plus the bits counted in the sector.
uint32_t Value(const CounterState& state);

}  // namespace usage_counters
