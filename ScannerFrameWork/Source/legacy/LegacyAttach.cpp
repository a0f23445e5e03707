#include "legacy/LegacyAttach.h"

#include <cstdlib>
#include <new>
#include <vector>

void* hMemOpen[kMemorySlots];
void* lpvBaseAddress[kMemorySlots];
LPFNSCANDRV lpfnScandrv;

namespace {

// Locks outstanding on each slot. Several holders may lock one slot, each keeping the pointer it
// was given; a block an allocation replaces while any lock lasts may still be one of theirs, so it
// goes only when the slot's last lock ends (its last unlock, or a free). A block allocated after
// the slot's last lock, which no holder was given, goes at once when it is replaced.
unsigned g_locks[kMemorySlots];
bool g_handedOut[kMemorySlots];  // the slot's current block was given to a holder
std::vector<void*> g_replacedWhileLocked[kMemorySlots];

void EndLocks(unsigned slot)
{
    for (void* block : g_replacedWhileLocked[slot])
        std::free(block);
    g_replacedWhileLocked[slot].clear();
    g_locks[slot] = 0;
    lpvBaseAddress[slot] = nullptr;
}

}  // namespace

bool _GlobalAlloc(unsigned slot, unsigned size)
{
    if (slot >= kMemorySlots)
        return false;
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return false;
    if (hMemOpen[slot] && g_handedOut[slot] && g_locks[slot] > 0) {
        try {
            g_replacedWhileLocked[slot].push_back(hMemOpen[slot]);
        } catch (const std::bad_alloc&) {
            std::free(block);
            return false;
        }
    } else {
        std::free(hMemOpen[slot]);  // nobody holds it
    }
    hMemOpen[slot] = block;
    g_handedOut[slot] = false;
    return true;
}

void* _GlobalLock(unsigned slot)
{
    if (slot >= kMemorySlots)
        return nullptr;
    if (!hMemOpen[slot] && !SetupMaps(hiMain))
        return nullptr;
    ++g_locks[slot];
    g_handedOut[slot] = true;
    lpvBaseAddress[slot] = hMemOpen[slot];
    return lpvBaseAddress[slot];
}

void _GlobalUnlock(unsigned slot)
{
    if (slot >= kMemorySlots || g_locks[slot] == 0)
        return;
    if (--g_locks[slot] == 0)
        EndLocks(slot);
}

void _GlobalFree(unsigned slot)
{
    if (slot >= kMemorySlots)
        return;
    EndLocks(slot);
    std::free(hMemOpen[slot]);
    hMemOpen[slot] = nullptr;
    g_handedOut[slot] = false;
}

extern "C" int DllMain_attach(void*, void*)
{
    lpfnScandrv = ScannerDriverEntry;
    return 1;
}

extern "C" void DllMain_dettach(void)
{
    lpfnScandrv = nullptr;
    ScannerDriverRelease();
    ScannerCommanderReset();
}
