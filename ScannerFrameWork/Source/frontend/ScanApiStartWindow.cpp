// A scan request turned into the engine's images: the checks before a start, the window of a scan
// of both sides, the user and output images, and the gamma maps of the host's tables.
#include "frontend/ScanApiStart.h"

#include <algorithm>
#include <climits>

#include "frontend/ScanApi.h"
#include "frontend/ScanApiRecords.h"

// Turns a host's request into the images the engine scans with. apiStartScan first runs the
// api_start functions on local copies, so a refused request leaves the current one untouched. Once
// the request is copied into start_scan, scan_property and image_info, SetUserWindow repeats the
// conversion from those globals into the object's members. BuildMap later hands over the host's
// gamma tables from the same request, so the globals must stay as they are while a scan uses them.
tagSCANAPI_SCAN_PROPERTY user_property = {};
tagSCANAPI_IMAGE_INFO image_info = {};

namespace api_start {

namespace {

constexpr int kSideMask = 7;
constexpr int kSideFront = 2, kSideRear = 4, kSideBoth = 6;
constexpr uint16_t kBit15 = 0x8000, kBits14And15 = 0xC000;
constexpr int kThreshold = 128;
constexpr uint16_t kEightBits = 8;

// UserImage casts the request's unsigned fields to int32_t unchecked, and relies on CheckRequest
// having passed them through this.
bool FitsInt(uint32_t v) { return v <= static_cast<uint32_t>(INT_MAX); }

}  // namespace

int SideCode(uint16_t flags) { return flags >> kStartSideShift & kSideMask; }

// True for codes 6 and 7. It must agree with EngineSide: this test decides whether the window is
// widened, the other whether the engine scans both sides.
bool BothSides(uint16_t flags) { return (SideCode(flags) & kSideBoth) == kSideBoth; }

int EngineSide(uint16_t flags)
{
    if ((flags & kBits14And15) == kBits14And15)
        return kSideBoth;
    return (flags & kBit15) != 0 ? kSideRear : kSideFront;
}

// The film sources are 1 and 2, so a caller can test for either with a mask of 3, as WarmUp does.
// An unknown index falls to the reflective source; TakeRequest refuses those beforehand.
int EngineSource(uint32_t apiSource)
{
    switch (apiSource) {
    case kApiPositive: return 1;
    case kApiNegative: return 2;
    case kApiAdf: return CRegistry::kSourceAdf;
    case kApiSheetfed: return CRegistry::kSourceSheetfed;
    default: return CRegistry::kSourceReflective;
    }
}

bool WidenToMirror(tagSCANAPI_SCAN_PROPERTY& property, double pageWidthInches)
{
    double page = 0;
    switch (property.dwUnit) {
    case kUnit300: page = 300 * pageWidthInches; break;
    case kUnitInch: page = pageWidthInches; break;
    case kUnitCm: page = 2.54 * pageWidthInches; break;
    case kUnitPixel: page = pageWidthInches * property.dwXDpi; break;
    default: return false;
    }
    // By value: the packed fields are not aligned for a reference.
    const double asked = property.dLeft, width = property.dWidth;
    // On a page 8.5 wide, a window at 1 of width 3 ends at 4. Its mirror runs from 4.5 to 7.5, so
    // the result starts at 1 with width 6.5. A window centred on the page is its own mirror and
    // keeps its size.
    const double right = asked + width;
    const double mirroredLeft = page - right;
    const double mirroredRight = mirroredLeft + width;
    const double left = std::min(asked, mirroredLeft);
    property.dWidth = std::max(right, mirroredRight) - left;
    property.dLeft = left;
    return true;
}

int CheckRequest(const tagSCANAPI_SCAN_PROPERTY& property, tagSCANAPI_IMAGE_INFO& info)
{
    // Filled locally and copied to info only after the last check, so a refusal leaves the
    // caller's layout as it was.
    tagSCANAPI_IMAGE_INFO layout = {};
    if (image_layout::ImageLayout(property, layout) != kResultOk)
        return kResultBadArgument;
    if (property.dwXDpi == 0 || property.dwYDpi == 0 || !FitsInt(property.dwXDpi) || !FitsInt(property.dwYDpi))
        return kResultBadArgument;
    // The layout counts one byte per channel up to 8 bits, the engine two for anything but 8.
    if (property.dwMode != 0 && property.wBitsPerChannel < kEightBits)
        return kResultBadArgument;
    if (layout.dwPixels == 0 || layout.dwLines == 0 || layout.dwBytesPerLine == 0)
        return kResultBadArgument;
    for (const uint32_t v : {layout.dwPixels, layout.dwLines, layout.dwBytesPerLine, layout.dwLeft, layout.dwTop})
        if (!FitsInt(v))
            return kResultBadArgument;
    info = layout;
    return kResultOk;
}

// Anything but exactly 8 bits per channel takes two bytes: 12-bit colour gives 48, 12-bit gray 16.
int ImageBits(uint32_t mode, uint16_t bitsPerChannel)
{
    switch (mode) {
    case 2: return bitsPerChannel == kEightBits ? 24 : 48;
    case 1: return bitsPerChannel == kEightBits ? 8 : 16;
    case 0: return 1;
    default: return 24;
    }
}

int ImageFlags(uint16_t flags, int engineSource)
{
    int img = 0;
    if (flags & kStartNoAverage)
        img |= kImgNoHwAverage;
    if (flags & kStartSwapRB)
        img |= kImgSwapRB;
    if (flags & kStartBottomUp)
        img |= kImgBottomUp;
    if (flags & kStartFlag8)
        img |= kImgRequestBit3;
    if (engineSource == 2)
        img |= kImgInvert;
    return img;
}

tagIMG UserImage(const tagSCANAPI_SCAN_PROPERTY& property, const tagSCANAPI_IMAGE_INFO& info, uint16_t flags,
                 int engineSource)
{
    tagIMG img = {};
    img.nBits = ImageBits(property.dwMode, property.wBitsPerChannel);
    img.nXDpi = static_cast<int32_t>(property.dwXDpi);
    img.nYDpi = static_cast<int32_t>(property.dwYDpi);
    img.nX = static_cast<int32_t>(info.dwLeft);
    img.nY = static_cast<int32_t>(info.dwTop);
    img.nBytesPerLine = static_cast<int32_t>(info.dwBytesPerLine);
    img.nPixels = static_cast<int32_t>(info.dwPixels);
    img.nLines = static_cast<int32_t>(info.dwLines);
    img.nFlags = ImageFlags(flags, engineSource);
    // 2^31 does not fit: such an alignment leaves no line that fits an int, which the checks refuse.
    const unsigned shift = property.byAlign % 32u;
    // Only the low five bits of byAlign count: 2 and 34 both give an alignment of 4.
    img.nAlign = shift < 31 ? 1 << shift : INT_MAX;
    img.nThreshold = kThreshold;
    return img;
}

// Doubling stops at INT_MAX instead of overflowing. Pixels, depth and alignment stay as they are,
// and OutputImage computes with nothing else, so the line check made before the start on the
// undoubled image still holds.
void DuplexImage(tagIMG& img, bool colorToGray)
{
    const auto twice = [](int32_t v) { return static_cast<int32_t>(std::min<int64_t>(int64_t{v} * 2, INT_MAX)); };
    if (!colorToGray) {
        img.nXDpi = twice(img.nXDpi);
        img.nYDpi = twice(img.nYDpi);
    }
    img.nLines = twice(img.nLines);
}

std::optional<tagIMG> OutputImage(const tagIMG& user, int lineBound)
{
    tagIMG out = user;
    if (lineBound > 0) {
        const int64_t bound = lineBound;
        // Rounding up by mask works only for a power of two: 1001 pixels with a bound of 16 become
        // 1016, then 1008. The sum is made in 64 bits because it can pass INT_MAX.
        const int64_t pixels = (int64_t{user.nPixels} + bound - 1) & ~(bound - 1);
        if (pixels > INT_MAX)
            return std::nullopt;
        out.nPixels = static_cast<int32_t>(pixels);
    }
    // The layout's byte count no longer fits once the pixels were raised, so it is worked out
    // again.
    out.nBytesPerLine = ImageBytesPerLine(out.nPixels, out.nBits, out.nAlign);
    if (out.nBytesPerLine <= 0)
        return std::nullopt;
    return out;
}

std::optional<int> PaperRefusal(uint32_t apiSource, int queryResult, int32_t paper)
{
    // A failed query and a sheet that is not ready get the same answer here, while the document
    // feeder passes on the query's own result.
    if (apiSource == kApiSheetfed)
        return queryResult != kResultOk || paper != kPaperReady ? std::optional<int>(kResultSheetSensor) : std::nullopt;
    if (apiSource != kApiAdf)
        return std::nullopt;
    if (queryResult != kResultOk)
        return queryResult;
    switch (paper) {
    case kPaperReady: return std::nullopt;
    case kPaperNone: return kResultNoPaper;
    case kPaperJam: return kResultDocumentJam;
    case kPaperCoverOpen: return kResultCoverOpen;
    default: return kResultFeederSensor;
    }
}

}  // namespace api_start

// ---- The request into the engine ------------------------------------------------------------------

void CScanApi::GetImgInfo(tagIMG& img)
{
    img = api_start::UserImage(scan_property, image_info, start_scan.wFlags, m_nSource);
}

void CScanApi::GetDuplexImgInfo(tagIMG& img) { api_start::DuplexImage(img, m_bColorToGray); }

void CScanApi::SetUserWindow()
{
    // Must come before GetImgInfo, which reads m_nSource to decide on the inversion for negative
    // film.
    m_nSource = api_start::EngineSource(scan_property.dwSource);
    GetImgInfo(m_imgUser);
    m_bColorToGray = false;
    m_bHostCorrect = false;
    m_nSide = api_start::EngineSide(start_scan.wFlags);
    if (m_nSide == kSideBoth) {
        // TakeRequest refreshes user_property only for a scan of both sides, so it may be read
        // only in this branch. The flag must be settled before GetDuplexImgInfo, which keeps the
        // resolutions when it is set.
        if (ColorToDuplexGray()[0] == 1 && (user_property.dwMode == 0 || user_property.dwMode == 1))
            m_bColorToGray = true;
        GetDuplexImgInfo(m_imgUser);
    }
    m_bTrueGray = TrueGray() != 0 && IsCis() && start_scan.dwGrayChannel == 0;
    // The request was checked before the start: its output line fits. Should the settings' line
    // bound have changed since, the user's line stands.
    m_imgOut = api_start::OutputImage(m_imgUser, LineBound()).value_or(m_imgUser);
    m_bNoAverage = (m_imgOut.nFlags & kImgNoHwAverage) != 0;
}

bool CScanApi::BuildMap()
{
    const uint8_t* tables = static_cast<const uint8_t*>(start_scan.pGammaData);
    if (!tables) {
        for (int c = 0; c < 3; ++c)
            SetMap(nullptr, 16, c);
        return true;
    }
    const tagSCANAPI_SOURCE_CAPABILITY* record = SourceCapabilityRecord(scan_property.dwSource);
    const int bits = record ? record->nFixed3 : 16;
    // Bytes of one table, its entries packed at their bit width: 12 bits give 4096 entries in 6144
    // bytes, 16 bits give 131072. A width outside 1 to 16 gives a step of 0.
    const size_t table = bits > 0 && bits <= 16 ? (size_t{1} << bits) * static_cast<size_t>(bits) / 8 : 0;
    const bool colour = scan_property.dwMode == 2;
    // Colour needs three tables one after another in the host's buffer; gray and line art use the
    // first one for all three channels.
    for (int c = 0; c < 3; ++c)
        SetMap(tables + (colour ? table * static_cast<size_t>(c) : 0), bits, c);
    return true;
}
