#include "legacy/LegacyAttach.h"

#include <cstdlib>
#include <new>
#include <vector>

void* hMemOpen[kMemorySlots];
void* lpvBaseAddress[kMemorySlots];
LPFNSCANDRV lpfnScandrv;

namespace {

// Blocks an allocation replaced while they were locked. Their holder may still use them, so they go
// only when the slot's lock ends (unlock or free); a lock never frees anything, since a lock after a
// reallocation, without an unlock between, must not pull the older block from under its holder.
std::vector<void*> g_replacedWhileLocked[kMemorySlots];

void EndLock(unsigned slot)
{
    for (void* block : g_replacedWhileLocked[slot])
        std::free(block);
    g_replacedWhileLocked[slot].clear();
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
    if (hMemOpen[slot] && hMemOpen[slot] == lpvBaseAddress[slot]) {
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
        EndLock(slot);
}

void _GlobalFree(unsigned slot)
{
    if (slot >= kMemorySlots)
        return;
    EndLock(slot);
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
