// Stand-in for the older command interface's tone maps until they are built: the map set-up gives
// identity maps of one 8-bit set.
#include "legacy/LegacyServices.h"

#include <cstddef>

#include "legacy/LegacyAttach.h"

void* hiMain;

namespace {
constexpr unsigned kChannels = 3;
constexpr unsigned kMapEntries = 256;
}  // namespace

bool SetupMaps(void*)
{
    // A slot that is locked is left as it is: its holder keeps its block and data, and the set-up's
    // own lock and unlock of the system maps would end the holder's lock.
    const bool loadMaps = !lpvBaseAddress[0];
    const bool allocWork = !lpvBaseAddress[1];
    if (loadMaps && !_GlobalAlloc(0, kChannels * kMapEntries))
        return false;
    if (allocWork && !_GlobalAlloc(1, (kChannels + 1) * kMapEntries)) {
        if (loadMaps)
            _GlobalFree(0);
        return false;
    }
    if (!loadMaps)
        return true;
    auto* maps = static_cast<unsigned char*>(_GlobalLock(0));
    for (unsigned channel = 0; channel < kChannels; ++channel)
        for (unsigned entry = 0; entry < kMapEntries; ++entry)
            maps[channel * kMapEntries + entry] = static_cast<unsigned char>(entry);
    _GlobalUnlock(0);
    return true;
}
