// The driver commands that describe the scanner: capabilities, lens, mode and map records, tone
// maps in, and the geometry of an area.
#include "legacy/Quenlor.h"

#include <algorithm>
#include <cstddef>

#include "legacy/LegacyGeometry.h"

namespace legacy_driver {

// Builds the starting record during static initialisation. The source and exposure bits of dwFlags
// do not last: Capabilities recomputes them at each query. The other fields reach the host as set
// here.
tagSCANCAPS InitialCaps()
{
    tagSCANCAPS caps{};
    caps.wReserved0 = 0;
    caps.wReserved2 = 3;
    caps.wMaxType = kTypeColor48;
    caps.wReserved6 = 4;
    caps.dwBitCodes = 8;
    caps.dwFlags = 0x1C94;
    caps.dwReserved16 = 0xFFC0;
    caps.wNoMaps = 0;
    caps.wLenses = 1;
    caps.wReserved24 = 2550;
    caps.wReserved26 = 3508;
    caps.wReserved28 = 0x0201;
    return caps;
}

// Process-wide and writable: Capabilities edits the flags in place, so what one query sets stays
// until the next query.
tagSCANCAPS sCaps = InitialCaps();

const tagMAPINFO MapInfo = {65535, 3, 2, 16384, 4};

// Reflective, positive film, negative film, document feeder.
const tagLENSINFO rLensInf = {{50, 100, 9600, 1200, 50, 100, 9600, 1200, 12, 2550, 2550, 2550, 12, 3300, 3508, 3508, 0, 0}};
const tagLENSINFO tLensInf = {{100, 600, 9600, 1200, 100, 600, 9600, 1200, 12, 2550, 2550, 2550, 12, 3300, 3508, 3508, 0, 0}};
const tagLENSINFO nLensInf = {{100, 600, 9600, 1200, 100, 600, 9600, 1200, 12, 2550, 2550, 2550, 12, 3300, 3508, 3508, 0, 0}};
// LensInfo has no settings for the feeder's minimum resolution or page size, so those come from
// this record unchanged.
const tagLENSINFO aLensInf = {{50, 100, 9600, 1200, 50, 100, 9600, 1200, 12, 2550, 2550, 2550, 12, 3300, 4200, 4200, 0, 0}};

// ModeInfo replaces the maximum and optical resolutions in these four records. The rest, the
// minimums included, goes out as written here.
const tagMODEINFO rModeInf = {{0, 3, 4, 4, 50, 100, 9600, 1200, 50, 100, 9600, 1200}};
const tagMODEINFO tModeInf = {{2, 3, 4, 4, 100, 100, 9600, 1200, 100, 100, 9600, 1200}};
const tagMODEINFO nModeInf = {{2, 3, 4, 4, 100, 100, 9600, 1200, 100, 100, 9600, 1200}};
const tagMODEINFO aModeInf = {{0, 2, 2, 2, 50, 100, 9600, 1200, 50, 100, 9600, 1200}};

}  // namespace legacy_driver

namespace {

using namespace legacy_driver;

// A value into a 16-bit field of a record, held to the field's range.
uint16_t Word(int64_t value) { return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 0xFFFF)); }

// Bytes of one 16-bit tone map of 65536 entries.
constexpr size_t kMapBytes = 65536 * sizeof(uint16_t);

constexpr int kDefaultPseudoDpi = 9600;
// Indexed by source for the first three sources; the feeder has no entry.
constexpr int kDefaultMinDpi[3] = {100, 600, 600};

// The source index sits in the upper 16 bits and the lower half is ignored: 0x00020000 gives 2.
int SourceIndexOfParam(uint32_t param) { return static_cast<int>(param >> 16); }

}  // namespace

int CQuenlor::PseudoDpi()
{
    int dpi = 0;
    return ReadAddOn("PseudoDpi", &dpi, 1) ? dpi : kDefaultPseudoDpi;
}

// When the sensor is finer than the first motor resolution, that motor value is doubled: sensor
// 1200 with motor 600 gives 1200, while sensor 600 with motor 600 stays 600.
int CQuenlor::OpticalYDpi()
{
    const int motor = MotorDpi()[0];
    return SensorDpi() > motor ? 2 * motor : motor;
}

short CQuenlor::Capabilities(tagSCANCAPS& caps)
{
    // Cleared first because the record outlives the call; otherwise a source that is no longer
    // supported would still be reported.
    sCaps.dwFlags &= ~static_cast<uint32_t>(kCapsSourcesAndExposure);
    const int sources = GetSupportSource();
    if (sources & 4)
        sCaps.dwFlags |= kCapsAdf;
    if (sources & 1)
        sCaps.dwFlags |= kCapsPositive;
    if (sources & 2)
        sCaps.dwFlags |= kCapsNegative;
    if (MultiExposure() != 0)
        sCaps.dwFlags |= kCapsMultiExposure;
    caps = sCaps;
    return kDone;
}

short CQuenlor::LensInfo(uint32_t param, tagLENSINFO& lens)
{
    const int source = SourceIndexOfParam(param);
    int minDpi[3] = {kDefaultMinDpi[0], kDefaultMinDpi[1], kDefaultMinDpi[2]};
    // Read into a separate array, so a failed read cannot leave the defaults half replaced.
    int read[3] = {};
    if (ReadAddOn("MinDpi", read, 3))
        std::copy(read, read + 3, minDpi);
    switch (source) {
    case kIndexReflective:
    case kIndexPositive:
    case kIndexNegative: {
        const tagLENSINFO* kStatic[3] = {&rLensInf, &tLensInf, &nLensInf};
        lens = *kStatic[source];
        lens.w[tagLENSINFO::kMinXDpi] = lens.w[tagLENSINFO::kMinYDpi] = Word(minDpi[source]);
        const int* page = PageSize();
        const int unit = UnitDpi();
        if (unit > 0) {  // without a unit the static page stays
            // Page sizes are stored as width and length pairs, so source 1 uses entries 2 and 3.
            const int width = page[2 * source];
            const int length = page[2 * source + 1];
            // Zero keeps the static width. Other values are converted to 300 per inch: 1700 at a
            // unit of 200 gives 2550. The 64-bit product cannot overflow before Word clamps it.
            if (width != 0)
                lens.w[tagLENSINFO::kWidth9] = lens.w[tagLENSINFO::kMaxWidth] = lens.w[tagLENSINFO::kWidth11] =
                    Word(static_cast<int64_t>(width) * 300 / unit);
            if (length != 0)
                lens.w[tagLENSINFO::kLength13] = lens.w[tagLENSINFO::kMaxLength] = lens.w[tagLENSINFO::kLength15] =
                    Word(static_cast<int64_t>(length) * 300 / unit);
        }
        break;
    }
    case kIndexAdf:
        lens = aLensInf;
        break;
    // An unknown source returns before anything is written to the host's record.
    default:
        return kBadSource;
    }
    // Shared by all four sources, the feeder included: the live resolutions replace the static
    // ones.
    lens.w[tagLENSINFO::kMaxDpi] = lens.w[tagLENSINFO::kMaxYDpi] = Word(PseudoDpi());
    lens.w[tagLENSINFO::kOpticalXDpi] = Word(SensorDpi());
    lens.w[tagLENSINFO::kOpticalYDpi] = Word(OpticalYDpi());
    return kDone;
}

short CQuenlor::ModeInfo(uint32_t param, tagMODEINFO& mode)
{
    const tagMODEINFO* kStatic[kIndexSources] = {&rModeInf, &tModeInf, &nModeInf, &aModeInf};
    const int source = SourceIndexOfParam(param);
    if (source < 0 || source >= kIndexSources)
        return kBadSource;
    mode = *kStatic[source];
    mode.w[tagMODEINFO::kMaxXDpi] = mode.w[tagMODEINFO::kMaxYDpi] = Word(PseudoDpi());
    mode.w[tagMODEINFO::kOpticalXDpi] = Word(SensorDpi());
    mode.w[tagMODEINFO::kOpticalYDpi] = Word(OpticalYDpi());
    return kDone;
}

short CQuenlor::MapGeometry(tagMAPINFO& info)
{
    info = MapInfo;
    return kDone;
}

// For a non-zero kind the host must supply three maps back to back, 131072 bytes each, so channel
// 2 starts at byte 262144. Kind 0 uses one map for all three channels.
short CQuenlor::SetMaps(uint32_t kind, const uint8_t* maps)
{
    for (int channel = 0; channel < 3; ++channel) {
        // A null pointer is passed on as it is, never offset, so SetMap still sees null for each
        // channel.
        const uint8_t* map = maps && kind != 0 ? maps + channel * kMapBytes : maps;
        SetMap(map, 16, channel);  // null: the identity
    }
    return kDone;
}

// The record is both input and output: the area is read from idef and the computed geometry is
// written back beside it.
short CQuenlor::Layout(tagIMGLAYOUT& layout)
{
    tagIMG img{};
    tagIMGDEF def = layout.idef;
    GetImgDef(&def, img);
    layout.dwPixels = static_cast<uint32_t>(img.nPixels);
    layout.dwBytesPerLine = static_cast<uint32_t>(img.nBytesPerLine);
    layout.dwLines = static_cast<uint32_t>(img.nLines);
    layout.dwX = static_cast<uint32_t>(img.nX);
    layout.dwY = static_cast<uint32_t>(img.nY);
    return kDone;
}

// Without a definition img stays as the caller passed it, which is why Layout zeroes it first.
void CQuenlor::GetImgDef(tagIMGDEF* def, tagIMG& img)
{
    if (def)
        legacy_geometry::FillImage(*def, 0, img);
}

// Differs from GetImgDef only in passing LineBound() instead of 0 to FillImage.
void CQuenlor::GetSisImgDef(tagIMGDEF* def, tagIMG& img)
{
    if (def)
        legacy_geometry::FillImage(*def, LineBound(), img);
}
