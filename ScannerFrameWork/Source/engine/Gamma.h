// The arithmetic of the gamma maps, free of any device or scanner object (Gamma.cpp): building a
// 16-bit map from a host table, the chips' reductions of a map, the system map file's name and
// its composition, and the little-endian packing of the tables.
//
// A map has kMapEntries 16-bit entries: entry x is the output of the 16-bit input x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gamma_map {

inline constexpr int kMapEntries = 65536;
// Entries of one chip table (either format) and its bytes on the wire.
inline constexpr int kChipEntries = 256;
inline constexpr uint32_t kChipTableBytes = kChipEntries * 2;
// Bytes of one table of a system map file: 65536 little-endian 16-bit entries, no header.
inline constexpr size_t kFileTableBytes = static_cast<size_t>(kMapEntries) * 2;
// The map entry whose value the monotone pass compares with entry 0 to choose its direction.
inline constexpr int kMonotoneProbe = 0xFF00;

// Fills map from a host table of 2^bits entries: one byte each for bits 1 to 8, one 16-bit value
// in host order each for bits 9 to 16. Host entry i, scaled by step = 2^(16 - bits), is reached at
// map entry (i + 1) * step - 1 by a ramp from just after the entry before (the first ramp is flat);
// a scaled value past 65535 is held at 65535. The map is then made monotone (MakeMonotone).
// False, map untouched, for bits outside 1 to 16 or no host table.
bool ExpandHostTable(const void* host, int bits, uint16_t* map);

// Makes map monotone in the direction that entry 0 against entry kMonotoneProbe shows: rising
// when entry 0 is below it (each entry below its predecessor raised to it), else falling (each
// entry above its predecessor lowered to it); from entry 1 on, over corrected predecessors.
void MakeMonotone(uint16_t* map);

// The map as a breakpoint table of the GL841/GL843 range (kChipEntries entries): entry n (past
// the head) is the map index at which the map crosses output level n (n * 256, or with reverse
// (255 - n) * 256 from above). decreasing: 1 when the table is scanned from the top (a falling
// map not reversed, a rising one reversed); head: 1 when levels 1 to table[0] are reached at the
// first input already (table[0] then counts them); tail: 1 when the map stops short of level 255
// (table[255] then holds the last level reached). At most one level is taken per map index.
void ReduceToBreakpoints(const uint16_t* map, uint16_t* table, int& decreasing, int& head, int& tail, bool reverse);

// The map as a piecewise-linear table of the GL846 range (kChipEntries entries): entry k is the
// map's value at input (k + 1) * 256, the last entry the map's last value.
void SampleLinearTable(const uint16_t* map, uint16_t* table);
// The GL846 zero point of a map whose first value is first: that value shifted left by 8 bits,
// kept to the 16 bits of the zero-point field.
uint16_t LinearZeroPoint(uint16_t first);

// How many tables a system map file for this output depth holds: 1 (gray: 1, 8, 16 bits),
// 3 (colour: 24, 48 bits), 0 for any other depth (no file layout).
int SysMapTables(int bits);
// The system map file's name inside the support folder: source piece, depth piece, quality
// piece, ".map" (negative film, 48 bits, quality 1: "Neg-C-D.map").
std::string SysMapName(int source, int bits, int quality);
// Applies a file table (kFileTableBytes little-endian bytes) before map: entry x of map becomes
// map[file[x]]. scratch holds kMapEntries entries.
void ComposeWithFileTable(uint16_t* map, const uint8_t* file, uint16_t* scratch);

// count 16-bit values as little-endian bytes (2 * count).
void PackLittleEndian(const uint16_t* values, size_t count, uint8_t* bytes);

}  // namespace gamma_map
