// The capability records patched from the model's settings, the list of the sources that can be
// calibrated, and the extended capability byte of the feeders.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frontend/ScanApi.h"
#include "frontend/ScanApiArithmetic.h"

namespace {

// Bits of GetSupportSource.
constexpr int kSupportPositive = 1, kSupportNegative = 2, kSupportAdf = 4, kSupportSheetfed = 8;
constexpr int kPaperLengthUnits = 10000;  // MaxPaperLength: ten-thousandths of an inch
constexpr int kNoPreviewCap = 12;        // AdfCaps: the feeder offers no preview
constexpr int kFeatureCap = 11;          // AdfCaps: the feeder's feature bit 0x0040
constexpr int kDuplexCap = 4, kDuplexStyleCap = 7, kDuplexOutputCap = 8, kMultiPageCap = 9;

tagSCANAPI_SOURCE_CAPABILITY* const kRecords[kApiSources] = {&ReflectionCap, &PositiveCap, &NegativeCap, &AdfCap,
                                                              &SheetfedCap};

// A resolution of the settings: only a positive value is one.
void SetOptical(tagSCANAPI_SOURCE_CAPABILITY& cap, int dpi)
{
    if (dpi > 0)
        cap.nXOpticalDpi = cap.nYOpticalDpi = dpi;
}

void SetMaximum(tagSCANAPI_SOURCE_CAPABILITY& cap, int dpi)
{
    if (dpi > 0)
        cap.nXMaxDpi = cap.nYMaxDpi = dpi;
}

// The API's index of an engine source code (0, 1, 2, 4, 8).
uint32_t ApiSource(int code)
{
    switch (code) {
    case CRegistry::kSourceAdf: return kApiAdf;
    case CRegistry::kSourceSheetfed: return kApiSheetfed;
    default: return static_cast<uint32_t>(code);
    }
}

}  // namespace

namespace capabilities {

int ButtonsRaisingId(const int* buttons, const int* masks)
{
    const int n = std::min(buttons[0], kButtonMasks);
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += (masks[i] & kButtonRaisesId) != 0 ? 1 : 0;
    return count;
}

uint8_t ExtendedCapability(uint8_t byte, const ExtInputs& in)
{
    // A field takes value's low bits at its place.
    const auto put = [&byte](uint8_t mask, int shift, int value) {
        byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
    };
    if (in.sheetfed) {
        put(kExtDuplex, 0, in.duplex);
        put(kExtDuplexStyle, 1, in.style);
        put(kExtDuplexOutputMask, kExtDuplexOutputShift, in.output);
        put(kExtMultiPage, 4, in.multiPage);
        return byte;
    }
    // The feeder: a capability value where it is non-zero, replaced by the feeder's own key where
    // that is non-zero; a field neither gives keeps what the byte held.
    const auto given = [&put](uint8_t mask, int shift, int cap, int key) {
        if (cap != 0)
            put(mask, shift, cap);
        if (key != 0)
            put(mask, shift, key);
    };
    put(kExtDuplex, 0, in.capDuplex);
    given(kExtDuplex, 0, 0, in.duplex);
    if (byte & kExtDuplex) {
        given(kExtDuplexStyle, 1, in.capStyle, in.style);
        given(kExtDuplexOutputMask, kExtDuplexOutputShift, in.capOutput, in.output);
    }
    given(kExtMultiPage, 4, in.capMultiPage, in.multiPage);
    return byte;
}

}  // namespace capabilities

// ---- The records ---------------------------------------------------------------------------------

void RegisterEngineCapabilities(CAsic& engine)
{
    for (tagSCANAPI_SOURCE_CAPABILITY*& slot : DeviceCap.pSource)
        slot = nullptr;
    const int sources = engine.GetSupportSource();
    if (sources & kSupportPositive)
        DeviceCap.pSource[kApiPositive] = &PositiveCap;
    if (sources & kSupportNegative)
        DeviceCap.pSource[kApiNegative] = &NegativeCap;
    if (sources & kSupportAdf)
        DeviceCap.pSource[kApiAdf] = &AdfCap;
    if (sources & kSupportSheetfed)
        DeviceCap.pSource[kApiSheetfed] = &SheetfedCap;

    if (engine.IRMask()[0] > 0) {
        PositiveCap.wFeatures |= kFeatureInfrared;
        NegativeCap.wFeatures |= kFeatureInfrared;
    }
    if (engine.TrueGray() > 0) {
        for (tagSCANAPI_SOURCE_CAPABILITY* cap : {&ReflectionCap, &AdfCap}) {
            cap->nGray11 = 0;
            cap->nGray15 = 2;
        }
    }

    // Resolutions: the sensor's, then the Add-On values (value 0 for the bed, the film and the
    // sheet feeder, value 1 for the feeder).
    tagSCANAPI_SOURCE_CAPABILITY* const notAdf[] = {&ReflectionCap, &PositiveCap, &NegativeCap, &SheetfedCap};
    for (tagSCANAPI_SOURCE_CAPABILITY* cap : notAdf)
        SetOptical(*cap, engine.SensorDpi());
    int pair[2] = {};
    if (engine.ReadAddOn("PseudoDpi", pair, 2)) {
        for (tagSCANAPI_SOURCE_CAPABILITY* cap : notAdf)
            SetMaximum(*cap, pair[0]);
        SetMaximum(AdfCap, pair[1]);
    }
    if (engine.ReadAddOn("PhysicalDpi", pair, 2)) {
        for (tagSCANAPI_SOURCE_CAPABILITY* cap : notAdf)
            SetOptical(*cap, pair[0]);
        SetOptical(AdfCap, pair[1]);
    }
    int perSource[kApiSources] = {};
    if (engine.ReadAddOn("MinDpi", perSource, kApiSources)) {
        for (uint32_t k = 0; k < kApiSources; ++k)
            if (perSource[k] > 0)
                kRecords[k]->nXMinDpi = kRecords[k]->nYMinDpi = perSource[k];
    }

    // Lengths. PageSize holds the bed's and the film's width and length; the feeder's record keeps
    // its own.
    const int unit = engine.UnitDpi();
    if (unit > 0) {
        const int* page = engine.PageSize();
        tagSCANAPI_SOURCE_CAPABILITY* const paged[] = {&ReflectionCap, &PositiveCap, &NegativeCap};
        for (int k = 0; k < 3; ++k) {
            if (page[2 * k] > 0)
                paged[k]->dMaxWidth = static_cast<double>(page[2 * k]) / unit;
            if (page[2 * k + 1] > 0)
                paged[k]->dMaxLength = static_cast<double>(page[2 * k + 1]) / unit;
        }
        if (engine.AdfMaxPaperLength() > 0)
            AdfCap.dMaxPaperLength = static_cast<double>(engine.AdfMaxPaperLength()) / unit;
    }
    if (engine.ReadAddOn("MaxPaperLength", perSource, kApiSources)) {
        for (uint32_t k = 0; k < kApiSources; ++k)
            if (perSource[k] > 0)
                kRecords[k]->dMaxPaperLength = static_cast<double>(perSource[k]) / kPaperLengthUnits;
    }

    if (engine.AdfCaps()[kFeatureCap] != 0)
        AdfCap.wFeatures |= kFeatureAdfCaps;
    if (engine.AdfCaps()[kNoPreviewCap] != 0)
        AdfCap.wFeatures &= static_cast<uint16_t>(~kFeaturePreview);
    if (engine.SheetfedNoPreview() != 0)
        SheetfedCap.wFeatures &= static_cast<uint16_t>(~kFeaturePreview);

    // The release number once; there is no host bundle whose version could replace the version
    // blocks.
    if (DeviceCap.wReleaseHigh == 0 && engine.Bcd() != 0) {
        DeviceCap.wReleaseHigh = static_cast<uint16_t>(engine.Bcd() >> 8);
        DeviceCap.wReleaseLow = static_cast<uint16_t>(engine.Bcd() & 0xFF);
    }
    DeviceCap.byCis = engine.IsCis() ? 1 : 0;
    DeviceCap.byButtons = static_cast<uint8_t>(capabilities::ButtonsRaisingId(engine.Buttons(), engine.ButtonIDMask()));

    if (engine.XRay() != 0)
        for (tagSCANAPI_SOURCE_CAPABILITY* cap : kRecords)
            cap->byModes &= static_cast<uint8_t>(~(kModeLineArt | kModeColor));
}

void UnregisterEngineCapabilities()
{
    for (uint32_t k = 0; k < kApiSources; ++k)
        *kRecords[k] = InitialSourceCapability(k);
    DeviceCap = InitialDeviceCapability();
}

bool CScanApi::GetDeviceCapability()
{
    RegisterEngineCapabilities(*this);
    DeviceCap.wVendorId = m_wVendorId;
    DeviceCap.wProductId = m_wProductId;
    return true;
}

// ---- Extended capability ---------------------------------------------------------------------------

int CScanApi::GetNewExtCapability(_SCANAPI_EXT_CAP* cap, tagSCANAPI_SOURCE source)
{
    capabilities::ExtInputs in;
    if (source == kApiSheetfed) {
        in.sheetfed = true;
        in.duplex = SheetfedDuplex();
        in.style = SheetfedDuplexOutputStyle();
        in.output = SheetfedDuplexOutputCap();
        in.multiPage = SheetfedMultiPage();
    } else if (source == kApiAdf) {
        const int* caps = AdfCaps();
        in.capDuplex = caps[kDuplexCap];
        in.capStyle = caps[kDuplexStyleCap];
        in.capOutput = caps[kDuplexOutputCap];
        in.capMultiPage = caps[kMultiPageCap];
        in.duplex = AdfDuplex();
        in.style = AdfDuplexOutputStyle();
        in.output = AdfDuplexOutputCap();
        in.multiPage = AdfMultiPage();
    } else {
        return kResultNotApplicable;
    }
    cap->byCaps = capabilities::ExtendedCapability(cap->byCaps, in);
    return kResultOk;
}

// ---- The sources that can be calibrated ------------------------------------------------------------

int CScanApi::GetCalibrationInfo(bool check, tagSCANAPI_CALIBRATE_INFO** out)
{
    *out = nullptr;
    // The count and room for an entry of each source.
    uint8_t work[kCalibrateInfoEntries + kApiSources * sizeof(tagSCANAPI_SOURCE_CALIBRATE_CAPABILITY)] = {};
    uint8_t* next = work + kCalibrateInfoEntries;
    uint32_t count = 0;
    for (const int code : {CRegistry::kSourceReflective, 1, 2, CRegistry::kSourceAdf})
        GetShadingInfo(next, count, code, 24, check);
    std::memcpy(work, &count, sizeof count);

    const size_t size = kCalibrateInfoEntries + count * sizeof(tagSCANAPI_SOURCE_CALIBRATE_CAPABILITY);
    void* list = std::malloc(size);
    if (!list)
        return kResultFailed;
    std::memcpy(list, work, size);
    *out = static_cast<tagSCANAPI_CALIBRATE_INFO*>(list);
    return kResultOk;
}

bool CScanApi::HasSource(int code)
{
    switch (code) {
    case CRegistry::kSourceReflective: return HasFlatbed();
    case 1: return (GetSupportSource() & kSupportPositive) != 0;
    case 2: return (GetSupportSource() & kSupportNegative) != 0;
    case CRegistry::kSourceAdf: return (GetSupportSource() & kSupportAdf) != 0;
    case CRegistry::kSourceSheetfed: return (GetSupportSource() & kSupportSheetfed) != 0;
    default: return false;
    }
}

void CScanApi::GetShadingInfo(uint8_t*& next, uint32_t& count, int code, int bits, bool check)
{
    // Only the sources the scanner has: settings that keep shading at the model's level name
    // every source's sets.
    if (!HasSource(code))
        return;
    if (code == CRegistry::kSourceAdf && AdfCaps()[kDuplexCap] != 0)
        ReadSettings(code, bits, AdfCap.nXOpticalDpi, kSideFront);
    else
        ReadSettings(code, bits, -1, -1);
    if (ShadingFile()[0] < 1)
        return;
    if (!check) {
        // A source whose set is stored needs no calibration. Only a file the library can open
        // counts (the 32-bit library's); elsewhere every source is listed.
        GetShadingFileName(code, bits, ShadingFile()[0]);
        if (const int16_t file = CreateOpenFile(m_szShadingFile, kOpenReadWrite); file != 0) {
            CloseOpenFile(file);
            return;
        }
    }
    uint16_t flags = 0;
    if (NoticeCalibrateSheet()[1] > 0)
        flags |= kCalibrateNotice1;
    if (IRMask()[0] > 0)
        flags |= kCalibrateInfrared;
    if (NoticeCalibrateSheet()[0] > 0)
        flags |= kCalibrateNotice0;
    if (CisTAReadyMask()[0] > 0)
        flags |= kCalibrateTransparencyReady;
    const tagSCANAPI_SOURCE_CALIBRATE_CAPABILITY entry{ApiSource(code), flags};
    std::memcpy(next, &entry, sizeof entry);
    next += sizeof entry;
    ++count;
}
