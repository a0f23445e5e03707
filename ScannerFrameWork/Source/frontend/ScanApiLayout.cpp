// The image layout of a scan request.
#include "frontend/ScanApiLayout.h"

#include <cmath>
#include <limits>

#include "frontend/ScanApiRecords.h"

namespace image_layout {

namespace {

constexpr double kCmPerInch = 2.54;
constexpr double kUnitsPerInch = 300.0;
// Every double below this truncates to a value that fits in 32 bits.
constexpr double kPixelsLimit = 4294967296.0;

enum : uint32_t { kLineArt = 0, kGray = 1, kColor = 2 };

}  // namespace

bool ToPixels(double length, uint32_t unit, uint32_t dpi, uint32_t& pixels) noexcept
{
    // Refused before the cast below, since converting a NaN or an out-of-range negative value to
    // an unsigned integer is undefined. A length of zero passes and gives 0 pixels.
    if (!std::isfinite(length) || length < 0.0)
        return false;
    double value = 0.0;
    switch (unit) {
    case kUnit300:
        value = length * dpi / kUnitsPerInch;
        break;
    case kUnitInch:
        value = length * dpi;
        break;
    case kUnitCm:
        // 21 cm at 300 dpi: 21 / 2.54 * 300 is about 2480.3, which the rounding below turns into
        // 2480.
        value = length / kCmPerInch * dpi;
        break;
    case kUnitPixel:
        value = length;
        break;
    default:
        return false;
    }
    value += 0.5;
    // Also false for an infinity from a finite length too large for the product.
    if (!(value < kPixelsLimit))
        return false;
    pixels = static_cast<uint32_t>(value);
    return true;
}

bool BytesPerLine(uint32_t pixels, uint32_t mode, uint16_t bitsPerChannel, uint8_t align, uint32_t& bytes) noexcept
{
    // Only gray and colour widen with the depth; line art stays at one bit per pixel whatever
    // bitsPerChannel says.
    const bool deep = bitsPerChannel > 8;
    uint64_t count = 0;
    switch (mode) {
    case kColor:
        count = uint64_t{pixels} * (deep ? 6 : 3);
        break;
    case kGray:
        count = uint64_t{pixels} * (deep ? 2 : 1);
        break;
    case kLineArt:
        // 10 pixels take (10 + 7) / 8 = 2 bytes.
        count = (uint64_t{pixels} + 7) / 8;
        break;
    default:
        return false;
    }
    if (align != 0) {
        // The remainder keeps the shift at 31 or less; an align of 32 gives a multiple of 1 and so
        // changes nothing.
        const uint64_t multiple = uint64_t{1} << (align % 32);
        // 2479 gray bytes with align 2: the multiple is 4, and (2479 + 3) / 4 * 4 = 2480.
        count = (count + multiple - 1) / multiple * multiple;
    }
    if (count > std::numeric_limits<uint32_t>::max())
        return false;
    bytes = static_cast<uint32_t>(count);
    return true;
}

int ImageLayout(const tagSCANAPI_SCAN_PROPERTY& property, tagSCANAPI_IMAGE_INFO& info) noexcept
{
    // Read the packed fields once, into aligned values.
    const uint32_t unit = property.dwUnit;
    const uint32_t xDpi = property.dwXDpi;
    const uint32_t yDpi = property.dwYDpi;
    uint32_t pixels = 0, lines = 0, left = 0, top = 0;
    // Converted into locals first, so that one refused length leaves info untouched. Width and
    // left scale with the x resolution, height and top with the y resolution.
    if (!ToPixels(property.dWidth, unit, xDpi, pixels) || !ToPixels(property.dHeight, unit, yDpi, lines) ||
        !ToPixels(property.dLeft, unit, xDpi, left) || !ToPixels(property.dTop, unit, yDpi, top))
        return kResultBadArgument;
    info.dwPixels = pixels;
    info.dwLines = lines;
    info.dwLeft = left;
    info.dwTop = top;

    uint32_t bytes = 0;
    // Counted from the rounded pixels, not from dWidth, so that the line size agrees with
    // dwPixels.
    if (!BytesPerLine(pixels, property.dwMode, property.wBitsPerChannel, property.byAlign, bytes))
        return kResultBadArgument;
    info.dwBytesPerLine = bytes;
    return kResultOk;
}

}  // namespace image_layout
