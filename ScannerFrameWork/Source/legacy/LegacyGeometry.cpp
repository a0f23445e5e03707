/*
 * Converts a scan definition of the older interface into image geometry: bits, flags, alignment,
 * position and size in pixels. FillImage combines the small helpers, which keep no state, and
 * BitsOfType also serves the line sizes of the enlargement.
 */
#include "legacy/LegacyGeometry.h"

#include <limits>

namespace legacy_geometry {

int32_t BitsOfType(uint16_t type)
{
    switch (type) {
    case kTypeBw:
        return 1;
    case kTypeGray16:
        return 16;
    case kTypeGray8:
        return 8;
    case kTypeColor24:
        return 24;
    case kTypeColor48:
        return 48;
    default:
        // A type without a size gives 0, which LineBytes passes on and the enlargement's set-up
        // refuses.
        return 0;
    }
}

int32_t ImageFlagsOf(uint32_t defFlags)
{
    int32_t flags = 0;
    if (defFlags & kDefSwapRB)
        flags |= kImgSwapRB;
    if (defFlags & kDefBottomUp)
        flags |= kImgBottomUp;
    if (defFlags & kDefImageFlag8)
        flags |= kImgRequestBit3;
    if (defFlags & kDefInvert)
        flags |= kImgInvert;
    return flags;
}

int32_t AlignmentOf(uint32_t defFlags)
{
    // Four-byte alignment wins when both flags are set.
    if (defFlags & kDefAlign4)
        return 4;
    if (defFlags & kDefAlign2)
        return 2;
    return 1;
}

// Lengths count in 1/300 inch: 2550 at 600 dpi gives 5100 pixels.
int32_t Scaled(uint16_t length, uint16_t dpi)
{
    // 65535 x 65535 passes 32 bits; the quotient always fits.
    return static_cast<int32_t>(static_cast<int64_t>(length) * dpi / 300);
}

int64_t RoundToLineBound(int64_t pixels, int32_t lineBound)
{
    if (lineBound <= 0)
        return pixels;
    const int64_t bound = lineBound;
    // The mask works only for a bound that is a power of two: 2550 pixels with a bound of 32
    // become 2560.
    const int64_t rounded = (pixels + bound - 1) & ~(bound - 1);
    return rounded <= std::numeric_limits<int32_t>::max() ? rounded : -1;
}

void FillImage(const tagIMGDEF& def, int32_t lineBound, tagIMG& img)
{
    img.nBits = BitsOfType(def.wType);
    img.nXDpi = def.wXDpi;
    img.nYDpi = def.wYDpi;
    img.nX = Scaled(def.wX, def.wXDpi);
    img.nY = Scaled(def.wY, def.wYDpi);
    const int64_t pixels = RoundToLineBound(Scaled(def.wWidth, def.wXDpi), lineBound);
    // A width too large for 32 bits arrives as -1 and becomes an image of no pixels.
    img.nPixels = pixels < 0 ? 0 : static_cast<int32_t>(pixels);
    img.nLines = Scaled(def.wHeight, def.wYDpi);
    img.nFlags = ImageFlagsOf(def.dwFlags);
    img.nAlign = AlignmentOf(def.dwFlags);
    // Comes last because it needs the pixels, bits and alignment set above.
    img.nBytesPerLine = ImageBytesPerLine(img.nPixels, img.nBits, img.nAlign);
}

}  // namespace legacy_geometry
