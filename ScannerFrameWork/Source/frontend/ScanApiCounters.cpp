// The usage counters in the scanner's serial flash: their tables, the settings half of the loader
// run at registration, the loading of a sector on its first count, and the counts.
#include <algorithm>
#include <array>
#include <span>

#include "frontend/FrontEndShared.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiCounters.h"

using namespace usage_counters;

namespace {

constexpr int32_t kInitialProposed = 10000;
// Flatbed flags 1 and its proposed count, ADF flags 7 with the pad's and roller's proposed counts,
// sheet feeder flags 0 and proposed 0.
constexpr std::array<int32_t, kCounterInfoEntries> kInitialCounterInfo = {
    1, kInitialProposed, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, kInitialProposed, kInitialProposed, kInitialProposed,
    0, 0, 0, 0};

}  // namespace

// Holds flags and proposed counts for the whole process. EnableCounters only ORs flags in, and the
// flatbed and ADF flags start out set, so a set flag alone does not show that the settings name
// the counter; m_byCountersNamed records that.
std::array<int32_t, kCounterInfoEntries> CounterInfo = kInitialCounterInfo;
uint32_t g_FlashCounterInfo[kFlashCounterInfoEntries];
uint8_t g_FB_Scan[kSectorBytes];
uint8_t g_Adf_Pad[kSectorBytes];
uint8_t g_Adf_Roller[kSectorBytes];
CounterState g_CounterState[kCounters];

namespace {

// The counters the settings may name, as bits of m_byCountersNamed.
constexpr uint8_t kNamedFlatbed = 0x01;
constexpr uint8_t kNamedPad = 0x02;
constexpr uint8_t kNamedRoller = 0x04;
constexpr uint8_t kNamedSheetfed = 0x08;  // sheet-feeder scans, kept on the roller's sector

// The counters' sectors lie below the first shading slot, and never overlap.
static_assert(kSectorAddress[kRoller] + kSectorBytes == 0x30000);

// Any value other than kFlatbed or kPad yields the roller's image, so callers must pass a valid
// Counter.
uint8_t* ImageOf(int counter)
{
    switch (counter) {
    case kFlatbed:
        return g_FB_Scan;
    case kPad:
        return g_Adf_Pad;
    default:
        return g_Adf_Roller;
    }
}

// Must follow every change to g_CounterState, since the published entries are copies. For the
// roller, bits, total and second go to entries 29, 32 and 35.
void Publish(int counter)
{
    const CounterState& s = g_CounterState[counter];
    g_FlashCounterInfo[kBitsEntry[counter]] = s.bits;
    g_FlashCounterInfo[kTotalEntry[counter]] = s.total;
    g_FlashCounterInfo[kSecondEntry[counter]] = s.second;
}

// Entry n goes to n + 9: the pad's bits from 28 to 37, the roller's from 29 to 38. The flatbed's
// entries 0, 3 and 6 lie outside the copied range.
void CopyLoadedEntries() { std::copy_n(&g_FlashCounterInfo[27], 9, &g_FlashCounterInfo[36]); }

}  // namespace

// Leaves the sector images and the image pointers held by CScanApi untouched.
void usage_counters::ResetCounterTables()
{
    CounterInfo = kInitialCounterInfo;
    std::fill(std::begin(g_FlashCounterInfo), std::end(g_FlashCounterInfo), 0);
    std::fill(std::begin(g_CounterState), std::end(g_CounterState), CounterState{});
}

// ---- Settings ------------------------------------------------------------------------------------

void CScanApi::EnableCounters()
{
    // Without flash no bit of m_byCountersNamed is set here, and CountOn refuses any counter that
    // is not named.
    if (FlashRAM() == 0)
        return;
    // Returns whether the settings name the counter, so that the && in the calls below reads a
    // proposed count for a named counter only. A proposed count of 0 keeps the entry as it was,
    // 10000 at first for flatbed, pad and roller.
    const auto enable = [&](int named, uint8_t bit, tagSCANAPI_SOURCE_CAPABILITY& cap, int flags, int32_t flag) {
        if (named == 0)
            return false;
        m_byCountersNamed |= bit;
        cap.wFeatures |= kFeatureCounters;
        CounterInfo[flags] |= flag;
        return true;
    };
    if (enable(RftCounterScan(), kNamedFlatbed, ReflectionCap, kFlatbedFlags, 0x01) && RftProposeScan() != 0)
        CounterInfo[kFlatbedProposed] = RftProposeScan();
    if (enable(AdfCounterPad(), kNamedPad, AdfCap, kAdfFlags, 0x02) && AdfProposePad() != 0) {
        CounterInfo[kPadProposed] = AdfProposePad();
        // The pad's proposed count fills two entries, 13 and 14.
        CounterInfo[kPadProposed + 1] = AdfProposePad();
    }
    if (enable(AdfCounterRoller(), kNamedRoller, AdfCap, kAdfFlags, 0x04) && AdfProposeRoller() != 0)
        CounterInfo[kRollerProposed] = AdfProposeRoller();
    if (enable(ShtCounterScan(), kNamedSheetfed, SheetfedCap, kSheetfedFlags, 0x01) && ShtProposeScan() != 0)
        CounterInfo[kSheetfedProposed] = ShtProposeScan();
}

// ---- Loading -------------------------------------------------------------------------------------

bool CScanApi::LoadCounter(int counter)
{
    uint8_t* const image = ImageOf(counter);
    const Image sector(image, kSectorBytes);
    const uint32_t address = kSectorAddress[counter];
    const bool spi = Generation().flash == usbgen::FlashPath::HostSpi;
    Walk walk;
    if (spi) {
        // Piece by piece until the walk meets an erased byte: the rest of the sector is erased.
        std::fill(sector.begin(), sector.end(), kErased);
        // Bytes loaded so far. Each pass hands the walk its earlier position and bit count, so it
        // resumes where the last piece ended: 32 bytes, then 64, and so on.
        uint32_t read = 0;
        do {
            if (!SFlash_Read(address + read, image + read, kLoadPieceSpi))
                return false;
            read += kLoadPieceSpi;
            walk = WalkCounts(sector, read, walk.position, walk.bits);
        } while (walk.more);
    } else {
        // A failed read returns before the image is bound, so the pointer stays null and the next
        // count tries the load again.
        if (!SFlash_Read(address, image, kSectorBytes))
            return false;
        walk = WalkCounts(sector, kSectorBytes);
    }

    CounterState& state = g_CounterState[counter];
    state = LoadedState(sector, walk);
    uint8_t*& bound = counter == kFlatbed ? m_pFBScanCounter : counter == kPad ? m_pAdfPadCounter : m_pAdfRollerCounter;
    // Bound before the fold is written back: if that write fails, the image still serves for
    // counting and is not read again, though the load reports false.
    bound = image;
    bool ok = true;
    if (walk.full) {
        Fold(sector, state);
        // The erase must come first, and the write is skipped if it fails. Only the header bytes
        // are written, 32 or 64 of them; the rest of the sector stays erased.
        ok = SFlash_SectorErase(address) && SFlash_Write(address, image, spi ? kLoadFoldHeaderSpi : kFoldHeaderFirmware);
    }
    Publish(counter);
    CopyLoadedEntries();
    return ok;
}

// Loads the sectors of counters that are both named and flagged, stopping at the first failure. No
// flash counts as success.
bool CScanApi::GetAllCounterInfo()
{
    if (FlashRAM() == 0)
        return true;
    EnableCounters();
    // Roller and sheet feeder share one sector, so either of them is reason enough to load it.
    const bool roller = ((m_byCountersNamed & kNamedRoller) != 0 && (CounterInfo[kAdfFlags] & 0x04) != 0) ||
                        ((m_byCountersNamed & kNamedSheetfed) != 0 && (CounterInfo[kSheetfedFlags] & 0x01) != 0);
    const bool wanted[kCounters] = {
        (m_byCountersNamed & kNamedFlatbed) != 0 && (CounterInfo[kFlatbedFlags] & 0x01) != 0,
        (m_byCountersNamed & kNamedPad) != 0 && (CounterInfo[kAdfFlags] & 0x02) != 0,
        roller,
    };
    const uint8_t* const bound[kCounters] = {m_pFBScanCounter, m_pAdfPadCounter, m_pAdfRollerCounter};
    bool ok = true;
    for (int c = 0; c < kCounters && ok; ++c) {
        // A loaded counter is not read again: its image may be ahead of the flash.
        if (wanted[c] && bound[c] == nullptr)
            ok = LoadCounter(c);
    }
    return ok;
}

// ---- Counting ------------------------------------------------------------------------------------

bool CScanApi::CountOn(int counter)
{
    // For the roller's sector either name suffices, as sheet-feeder scans are counted there too.
    const uint8_t named = counter == kFlatbed ? kNamedFlatbed : counter == kPad ? kNamedPad : kNamedRoller | kNamedSheetfed;
    if ((m_byCountersNamed & named) == 0)
        return false;
    uint8_t* const bound[kCounters] = {m_pFBScanCounter, m_pAdfPadCounter, m_pAdfRollerCounter};
    bool ok = bound[counter] != nullptr || LoadCounter(counter);
    // Read again from the members, because LoadCounter may have set the pointer after the array
    // above was filled.
    uint8_t* const image = counter == kFlatbed ? m_pFBScanCounter : counter == kPad ? m_pAdfPadCounter : m_pAdfRollerCounter;
    if (image == nullptr)
        return false;  // the sector did not load: nothing to count on

    const Count count = CountOne(Image(image, kSectorBytes), g_CounterState[counter]);
    Publish(counter);
    const uint32_t address = kSectorAddress[counter];
    const bool spi = Generation().flash == usbgen::FlashPath::HostSpi;
    // The earlier ok is tested last, so a folded sector is rewritten even when the load reported a
    // failure; the result still stays false.
    if (count.folded)
        ok = SFlash_SectorErase(address) && SFlash_Write(address, image, spi ? kFoldHeaderSpi : kFoldHeaderFirmware) && ok;
    if (ok && spi) {
        // The aligned pair that holds the changed byte.
        const uint32_t at = count.changed & ~1u;
        // Clearing the lowest bit gives the pair's start: a change at 0x1235 writes 0x1234 and
        // 0x1235. On the other flash path a count without a fold changes only the image.
        ok = SFlash_Write(address + at, image + at, 2);
    }
    return ok;
}

// A source whose flag is clear, or an unknown code, reports success without counting. A set flag
// for a counter the settings do not name gives CountOn's false.
bool CScanApi::RecordScanningCountInfo(int code)
{
    const auto roller = [this] {
        const bool ok = CountOn(kRoller);
        // Tests the image, not ok: a count that reached the image is added here even if its flash
        // write failed. A later load of any counter overwrites both entries with 27 and 29.
        if (m_pAdfRollerCounter != nullptr) {
            ++g_FlashCounterInfo[36];
            ++g_FlashCounterInfo[38];
        }
        return ok;
    };
    switch (code) {
    case CRegistry::kSourceReflective:
        return (CounterInfo[kFlatbedFlags] & 0x01) == 0 || CountOn(kFlatbed);
    case CRegistry::kSourceAdf:
        // A failed pad count ends the call before the roller is counted.
        if ((CounterInfo[kAdfFlags] & 0x02) != 0 && !CountOn(kPad))
            return false;
        return (CounterInfo[kAdfFlags] & 0x04) == 0 || roller();
    case CRegistry::kSourceSheetfed:
        return roller();
    default:
        return true;
    }
}
