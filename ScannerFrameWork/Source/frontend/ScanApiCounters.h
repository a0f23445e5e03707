// The process-wide state of the usage counters and the self tests (ScanApiCounters.cpp,
// ScanApiSelfTest.cpp): the counters' enable table, their sector images and states, and the
// register table of the ASIC self test. The operations are members of CScanApi (ScanApi.h).
#pragma once

#include <array>
#include <cstdint>

#include "frontend/UsageCounters.h"

namespace usage_counters {

// The counters, their sectors in the serial flash and their entries in g_FlashCounterInfo.
enum Counter : int { kFlatbed = 0, kPad = 1, kRoller = 2, kCounters = 3 };
inline constexpr uint32_t kSectorAddress[kCounters] = {0x00000, 0x10000, 0x20000};
inline constexpr int kBitsEntry[kCounters] = {0, 28, 29};
inline constexpr int kTotalEntry[kCounters] = {3, 31, 32};
inline constexpr int kSecondEntry[kCounters] = {6, 34, 35};

// CounterInfo entries: enable flags and proposed counts.
inline constexpr int kFlatbedFlags = 0;      // bit 0: flatbed scans
inline constexpr int kFlatbedProposed = 1;
inline constexpr int kAdfFlags = 12;         // bit 1: pad, bit 2: roller
inline constexpr int kPadProposed = 13;      // and 14
inline constexpr int kRollerProposed = 15;
inline constexpr int kSheetfedFlags = 16;    // bit 0: sheet-feeder scans
inline constexpr int kSheetfedProposed = 17;
inline constexpr int kCounterInfoEntries = 20;
inline constexpr int kFlashCounterInfoEntries = 45;

// Header bytes written after a fold: of a count on release 0x602, of the loader's fold there, and
// on the other releases.
inline constexpr uint32_t kFoldHeaderSpi = 8;
inline constexpr uint32_t kLoadFoldHeaderSpi = 32;
inline constexpr uint32_t kFoldHeaderFirmware = 64;
// Release 0x602 reads a sector in pieces of this size until the walk meets an erased byte.
inline constexpr uint32_t kLoadPieceSpi = 32;

// The tables as the library starts with them (tests put them back).
void ResetCounterTables();

}  // namespace usage_counters

// Enable flags and proposed counts (see the entries above).
extern std::array<int32_t, usage_counters::kCounterInfoEntries> CounterInfo;
// Per counter the bits counted in its sector, its header total and second value (entries above);
// entries 36 to 44 take a copy of 27 to 35 when counters load, and a roller count adds 1 to 36
// and 38. Nothing outside the counters reads it.
extern uint32_t g_FlashCounterInfo[usage_counters::kFlashCounterInfoEntries];
// The sector images and the counters' states, from library load to unload.
extern uint8_t g_FB_Scan[usage_counters::kSectorBytes];
extern uint8_t g_Adf_Pad[usage_counters::kSectorBytes];
extern uint8_t g_Adf_Roller[usage_counters::kSectorBytes];
extern usage_counters::CounterState g_CounterState[usage_counters::kCounters];

// The ASIC self test's registers: {register, flag} by register number, flag 1 for the registers
// its register pass reads.
extern const uint8_t (&Slave_RegTable)[256][2];
