/*
 * Keeps numbered memory slots and sets or clears the driver entry on attach and detach. hMemOpen
 * has a slot's current block and lpvBaseAddress the locked one; they differ once a locked block is
 * replaced, and the old block then lives until the lock ends.
 */
#include "LegacyAttach.h"

#include <cstdlib>

void* hMemOpen[kMemorySlots];
void* lpvBaseAddress[kMemorySlots];
LPFNSCANDRV lpfnScandrv;

namespace {

// A block replaced while it was locked stays with whoever locked it; it goes when the lock ends.
void ReleaseReplacedLock(unsigned slot)
{
    if (lpvBaseAddress[slot] && lpvBaseAddress[slot] != hMemOpen[slot])
        std::free(lpvBaseAddress[slot]);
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
    // Equal pointers mean the block is locked, so it is left for ReleaseReplacedLock.
    if (hMemOpen[slot] != lpvBaseAddress[slot])
        std::free(hMemOpen[slot]);  // nobody holds it
    hMemOpen[slot] = block;
    return true;
}

void* _GlobalLock(unsigned slot)
{
    if (slot >= kMemorySlots)
        return nullptr;
    // SetupMaps allocates slot 0 before locking it, so this does not recurse.
    if (!hMemOpen[slot] && !SetupMaps(hiMain))
        return nullptr;
    ReleaseReplacedLock(slot);
    lpvBaseAddress[slot] = hMemOpen[slot];
    return lpvBaseAddress[slot];
}

void _GlobalUnlock(unsigned slot)
{
    if (slot < kMemorySlots)
        ReleaseReplacedLock(slot);
}

void _GlobalFree(unsigned slot)
{
    if (slot >= kMemorySlots)
        return;
    ReleaseReplacedLock(slot);
    std::free(hMemOpen[slot]);
    hMemOpen[slot] = nullptr;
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
}
