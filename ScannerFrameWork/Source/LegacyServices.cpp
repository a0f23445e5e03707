// Stand-ins for the older command interface until its driver object and tone maps are built: the
// entry carries no command out, and the map set-up gives identity maps of one 8-bit set.
#include "LegacyServices.h"

#include <cstddef>

#include "LegacyAttach.h"

void* hiMain;

namespace {
constexpr int kNotCarriedOut = -13;
constexpr unsigned kChannels = 3;
constexpr unsigned kMapEntries = 256;
}  // namespace

int ScannerDriverEntry(_SCANDRV_CB*) { return kNotCarriedOut; }

void ScannerDriverRelease() {}

bool SetupMaps(void*)
{
    if (!_GlobalAlloc(0, kChannels * kMapEntries))
        return false;
    if (!_GlobalAlloc(1, (kChannels + 1) * kMapEntries)) {
        _GlobalFree(0);
        return false;
    }
    auto* maps = static_cast<unsigned char*>(_GlobalLock(0));
    for (unsigned channel = 0; channel < kChannels; ++channel)
        for (unsigned entry = 0; entry < kMapEntries; ++entry)
            maps[channel * kMapEntries + entry] = static_cast<unsigned char>(entry);
    _GlobalUnlock(0);
    return true;
}
