// Attach and detach entries of the older command interface, and the two memory-block slots that
// its tone-map code keeps its maps in.
#pragma once

#include <cstdint>

#include "Exports.h"
#include "legacy/LegacyServices.h"

// Slot 0 holds the system tone maps, slot 1 the work map.
inline constexpr unsigned kMemorySlots = 2;

extern void* hMemOpen[kMemorySlots];        // block of each slot, null when empty
extern void* lpvBaseAddress[kMemorySlots];  // the block locked in each slot, null when unlocked
extern LPFNSCANDRV lpfnScandrv;             // the driver entry, set between attach and detach

// Allocates size bytes into the slot, freeing what the slot held; a block that may be held (given
// out by a lock that has not ended) stays valid until the slot's last unlock or its free. False
// for a slot other than 0 or 1 and when memory is exhausted.
bool _GlobalAlloc(unsigned slot, unsigned size);
// The slot's block, recorded as locked; locks are counted per slot. An empty slot is first filled
// by the tone-map set-up; null when that fails or the slot does not exist. A lock frees nothing.
void* _GlobalLock(unsigned slot);
// Ends one lock of the slot; the last one clears the recorded lock and frees the blocks replaced
// while locks lasted. An unlock without a lock changes nothing.
void _GlobalUnlock(unsigned slot);
// Frees the slot's block and empties the slot, every lock included.
void _GlobalFree(unsigned slot);

extern "C" {
QUENLOR_EXPORT int DllMain_attach(void* module, void* reserved);
QUENLOR_EXPORT void DllMain_dettach(void);
}
