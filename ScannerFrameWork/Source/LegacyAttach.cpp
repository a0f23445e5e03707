#include "LegacyAttach.h"

#include <cstdlib>

void* hMemOpen[kMemorySlots];
void* lpvBaseAddress[kMemorySlots];
LPFNSCANDRV lpfnScandrv;

bool _GlobalAlloc(unsigned slot, unsigned size)
{
    // A locked block is in use by whoever locked it: it is neither freed nor replaced.
    if (slot >= kMemorySlots || lpvBaseAddress[slot])
        return false;
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return false;
    _GlobalFree(slot);
    hMemOpen[slot] = block;
    return true;
}

void* _GlobalLock(unsigned slot)
{
    if (slot >= kMemorySlots)
        return nullptr;
    if (!hMemOpen[slot] && !SetupMaps(hiMain))
        return nullptr;
    lpvBaseAddress[slot] = hMemOpen[slot];
    return lpvBaseAddress[slot];
}

void _GlobalUnlock(unsigned slot)
{
    if (slot < kMemorySlots)
        lpvBaseAddress[slot] = nullptr;
}

void _GlobalFree(unsigned slot)
{
    if (slot >= kMemorySlots)
        return;
    std::free(hMemOpen[slot]);
    hMemOpen[slot] = nullptr;
    lpvBaseAddress[slot] = nullptr;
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
