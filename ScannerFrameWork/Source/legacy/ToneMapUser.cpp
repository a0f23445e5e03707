// Maps under the current geometry: identity maps, brightness and contrast, the user maps of a scan
// from the system maps or the host's, the copies of system maps handed to the host, and the user
// commands that adjust a host's map and describe the geometry.
#include <cstring>

#include "legacy/LegacyAttach.h"
#include "legacy/ToneMapMath.h"
#include "legacy/ToneMaps.h"

namespace {

constexpr uint16_t kSetMapsCommand = 7;
constexpr uint16_t kGrayRed = 3;

// Runs f on the map as 16-bit or byte entries, as the geometry has them; nothing before a set-up
// derived the geometry.
template <class F>
void OnMap(unsigned char* map, F f)
{
    // Without entries the map is left alone and the caller gets no sign of it; one that must
    // report this, as UserAdjustMap does, has to test dwEntries itself.
    if (!map || myMi.dwEntries == 0)
        return;
    if (myMi.wBytesPerEntry == 2)
        f(reinterpret_cast<uint16_t*>(map));
    else
        f(map);
}

// Byte offset of the gray map within a set.
uint32_t GrayMapOffset() { return myMi.wChannels == 3 ? (wGrayChannel - kGrayRed) * dwMapSize : 0; }

short Answer(tagSCCB* block, short status)
{
    block->nStatus = status;
    return status;
}

// The map kinds of user command 7.
enum : uint16_t { kCopyGray = 0, kCopySet = 1, kCopyRed = 3, kCopyBlue = 5 };

}  // namespace

void BuildOneLinearMap(unsigned char* map)
{
    OnMap(map, [](auto* entries) { tone_map::BuildIdentity(entries, myMi.dwEntries); });
}

void BuildLinearMap(unsigned char* first, unsigned short count)
{
    // Tested here because first plus an offset is no longer null from the second map on and would
    // get past the null test in OnMap.
    if (!first)
        return;
    for (unsigned i = 0; i < count; ++i)
        BuildOneLinearMap(first + size_t{i} * dwMapSize);
}

void DoBrightness(unsigned char* map, short brightness)
{
    OnMap(map, [brightness](auto* entries) { tone_map::Brightness(entries, myMi.dwEntries, brightness); });
}

void DoContrast(unsigned char* map, short contrast)
{
    OnMap(map, [contrast](auto* entries) { tone_map::Contrast(entries, myMi.dwEntries, contrast); });
}

void DoMap(const unsigned char* source, unsigned char* destination, short brightness, short contrast, unsigned short,
           bool apply)
{
    if (!source || !destination)
        return;
    // memmove allows source and destination to be the same: ProcessGrayMap leaves lpMap equal to
    // lpUserMap after making an identity map, so a request passed in again copies that map onto
    // itself.
    std::memmove(destination, source, dwMapSize);
    if (!apply)
        return;
    if (brightness != 0)
        DoBrightness(destination, brightness);
    if (contrast != 0)
        DoContrast(destination, contrast);
}

void MapUpsidedown(unsigned char* maps)
{
    if (!maps)
        return;
    for (unsigned channel = 0; channel < myMi.wChannels; ++channel)
        OnMap(maps + size_t{channel} * dwMapSize,
              [](auto* entries) { tone_map::Reverse(entries, myMi.dwEntries); });
}

void ResizeMap(unsigned short threeMaps, unsigned short* map)
{
    tone_map::Reduce(map, threeMaps ? 3 : 1, miDll.wEntries);
}

short ProcessGrayMap(tagSCANINFO* request)
{
    if (!request)
        return kUserBadArgument;
    if (!lpSysMap || !lpUserMap)
        return kUserFileOrMemory;
    // GrayMapOffset reads wGrayChannel, so this refresh has to come before the offset is taken
    // below.
    wGrayChannel = myMi.wGrayChannel;
    const uint32_t flags = request->idef.dwFlags;
    if (flags & kDefIdentityMaps) {
        BuildOneLinearMap(lpUserMap);
        request->lpMap = lpUserMap;
    } else {
        const unsigned char* source = nullptr;
        const bool system = request->wMapKind == kMapsSystem;
        if (system) {
            const int set = SystemSetOfFlags(flags);
            if (set < 0)
                return kUserBadArgument;
            // With three channels, gray channel code 4 gives (4 - 3) * dwMapSize, one map into the
            // set; with one channel the offset is 0. lpMap then points into the locked system
            // block, while the adjusted copy goes to lpUserMap.
            unsigned char* map = lpSysMap + size_t(set) * dwMapSource + GrayMapOffset();
            request->lpMap = map;
            source = map;
        } else if (request->wMapKind == kMapsOneCaller) {
            source = static_cast<const unsigned char*>(request->lpMap);
            if (!source)
                return kUserBadArgument;
        } else {
            return kUserBadArgument;
        }
        // Brightness and contrast act only on system maps.
        DoMap(source, lpUserMap, request->nBrightness, request->nContrast, request->idef.wBitCode, system);
    }
    // SendUserMaps passes this kind to the driver with lpUserMap, so it must describe the one map
    // just made. A refused request returns earlier and keeps its kind.
    request->wMapKind = kMapsOneCaller;
    return kUserDone;
}

short ProcessColorMap(tagSCANINFO* request)
{
    if (!request)
        return kUserBadArgument;
    if (!lpSysMap || !lpUserMap)
        return kUserFileOrMemory;
    const unsigned channels = myMi.wChannels;
    const uint16_t madeKind = channels == 3 ? kMapsThreeCaller : kMapsOneCaller;
    const uint32_t flags = request->idef.dwFlags;
    if (flags & kDefIdentityMaps) {
        BuildLinearMap(lpUserMap, static_cast<unsigned short>(channels));
        request->lpMap = lpUserMap;
        request->wMapKind = madeKind;
        return kUserDone;
    }
    const unsigned char* source = nullptr;
    const bool system = request->wMapKind == kMapsSystem;
    if (system) {
        const int set = SystemSetOfFlags(flags);
        if (set < 0)
            return kUserBadArgument;
        unsigned char* maps = lpSysMap + size_t(set) * dwMapSource;
        // Only the one-channel case hands the system map's address back in lpMap; with three
        // channels the pointer keeps its value and the result is found in lpUserMap.
        if (channels == 1)
            request->lpMap = maps;
        source = maps;
    } else if ((request->wMapKind == kMapsOneCaller && channels == 1) ||
               (request->wMapKind == kMapsThreeCaller && channels == 3)) {
        // The kind has to match the channel count because the loop below reads channels *
        // dwMapSize bytes from this pointer: a single map under a three-channel geometry is
        // refused, not spread over the channels.
        source = static_cast<const unsigned char*>(request->lpMap);
        if (!source)
            return kUserBadArgument;
    } else {
        return kUserBadArgument;
    }
    for (unsigned channel = 0; channel < channels; ++channel)
        DoMap(source + size_t{channel} * dwMapSize, lpUserMap + size_t{channel} * dwMapSize, request->nBrightness,
              request->nContrast, request->idef.wBitCode, system);
    request->wMapKind = madeKind;
    return kUserDone;
}

short SendUserMaps(tagSCANINFO* request)
{
    if (!request)
        return kUserBadArgument;
    if (!lpUserMap)
        return kUserFileOrMemory;
    // Call this after ProcessGrayMap or ProcessColorMap, which fill lpUserMap and set the kind
    // sent here. The reversal is done in place, so a second send of the same negative maps would
    // turn them back; make them anew before each send.
    if (request->idef.dwFlags & kDefNegative)
        MapUpsidedown(lpUserMap);
    return CallDriver(kSetMapsCommand, request->wMapKind, lpUserMap);
}

short UserMapInfo(tagSCCB* block)
{
    if (!block)
        return kUserBadArgument;
    if (!block->lpData)
        return Answer(block, kUserBadArgument);
    std::memcpy(block->lpData, &miDll, sizeof miDll);
    return Answer(block, kUserDone);
}

short MapToUser(tagSCCB* block)
{
    if (!block)
        return kUserBadArgument;
    if (!block->lpData)
        return Answer(block, kUserBadArgument);
    auto* system = static_cast<unsigned char*>(_GlobalLock(0));
    if (!system)
        return Answer(block, kUserFileOrMemory);
    // This status stands when the locked block was not made for the current geometry: its sets
    // could have other sizes, and the offsets below would not fit them.
    short status = kUserFileOrMemory;
    if (IsCurrentSystemBlock(system)) {
        const uint16_t kind = static_cast<uint16_t>(block->dwParam & 0xFFFF);
        // For dwParam 0x00020004 the source index is 2 and the kind is 4, green: with three
        // channels the copy starts (4 - 3) * dwMapSize into the set found for source 2 and is one
        // map long.
        const int set = SystemSetOfSource(static_cast<int>(block->dwParam >> 16));
        const bool threeChannels = myMi.wChannels == 3;
        size_t offset = 0;
        size_t bytes = 0;
        status = kUserBadArgument;
        if (set >= 0) {
            offset = size_t(set) * dwMapSource;
            if (kind == kCopyGray) {
                offset += GrayMapOffset();
                bytes = dwMapSize;
            } else if (kind == kCopySet && threeChannels) {
                bytes = dwMapSource;
            } else if (kind >= kCopyRed && kind <= kCopyBlue && threeChannels) {
                offset += size_t(kind - kCopyRed) * dwMapSize;
                bytes = dwMapSize;
            }
        }
        // bytes is still 0 for a source without a set, for kind 2, for kinds above 5, and for a
        // whole set or single colour without three channels; these answer kUserBadArgument and
        // write nothing to the host's buffer.
        if (bytes != 0) {
            std::memcpy(block->lpData, system + offset, bytes);
            status = kUserDone;
        }
    }
    _GlobalUnlock(0);
    return Answer(block, status);
}

short UserAdjustMap(tagSCCB* block)
{
    if (!block)
        return kUserBadArgument;
    if (!block->lpData)
        return Answer(block, kUserBadArgument);
    tagMAPADJUST adjust;
    std::memcpy(&adjust, block->lpData, sizeof adjust);
    // Both values are checked before either is applied, so a contrast out of range does not leave
    // the host's map with only its brightness changed.
    if (!adjust.lpMap || !tone_map::AdjustInRange(adjust.nBrightness) || !tone_map::AdjustInRange(adjust.nContrast))
        return Answer(block, kUserBadArgument);
    // Without this test the calls below would do nothing and the command would still answer
    // kUserDone.
    if (myMi.dwEntries == 0)
        return Answer(block, kUserWrongState);
    auto* map = static_cast<unsigned char*>(adjust.lpMap);
    if (adjust.nBrightness != 0)
        DoBrightness(map, adjust.nBrightness);
    if (adjust.nContrast != 0)
        DoContrast(map, adjust.nContrast);
    return Answer(block, kUserDone);
}

short UserMapGeometry(tagSCCB* block)
{
    if (!block)
        return kUserBadArgument;
    if (!block->lpData)
        return Answer(block, kUserBadArgument);
    if (!fMap16Bit)
        return Answer(block, kUserNotRecognised);
    std::memcpy(block->lpData, &myMi, sizeof myMi);
    return Answer(block, kUserDone);
}

// The arithmetic's twins under the names the map code uses.

void BrighterMapWord(unsigned short* map, unsigned short limit, unsigned short step, unsigned int count)
{
    // The pointer type picks the 16-bit or the byte arithmetic. Unlike OnMap, these functions do
    // not look at the geometry, so the caller must choose the one that fits its map.
    tone_map::Brighter(map, limit, step, count);
}

void DarkerMapWord(unsigned short* map, unsigned short floor, unsigned short step, unsigned int count)
{
    tone_map::Darker(map, floor, step, count);
}

void BrighterMapByte(unsigned char* map, unsigned char limit, unsigned char step, unsigned int count)
{
    tone_map::Brighter(map, limit, step, count);
}

void DarkerMapByte(unsigned char* map, unsigned char floor, unsigned char step, unsigned int count)
{
    tone_map::Darker(map, floor, step, count);
}

void FillWordMap(unsigned short* map, unsigned short value, unsigned int count) { tone_map::Fill(map, value, count); }

void FillByteMap(unsigned char* map, unsigned char value, unsigned int count) { tone_map::Fill(map, value, count); }
