// The image geometry of an area of the older interface: pixels, lines, edges, depth, flags and the
// aligned line of an area at its resolutions. Free functions, so that tests can call them with
// tables; the driver object's GetImgDef and GetSisImgDef run them with its settings.
#pragma once

#include <cstdint>

#include "legacy/LegacyRecords.h"
#include "settings/Registry.h"

namespace legacy_geometry {

// Bits per pixel of an image type: 1, 16, 8, 24, 48; 0 for any other type.
int32_t BitsOfType(uint16_t type);
// The image flags (kImg...) an area's flags ask for.
int32_t ImageFlagsOf(uint32_t defFlags);
// The line alignment in bytes: 4, else 2, else 1.
int32_t AlignmentOf(uint32_t defFlags);
// A length in 1/300 inch at dpi, in pixels or lines (truncated), computed in 64 bits.
int32_t Scaled(uint16_t length, uint16_t dpi);
// The pixel count rounded up to a multiple of lineBound, a power of two; unchanged for a bound of
// 0 or below. -1 when the rounded count does not fit an int32_t.
int64_t RoundToLineBound(int64_t pixels, int32_t lineBound);

// Fills img from the area: bits, resolutions, edges, pixels (rounded to lineBound when above 0),
// lines, flags, alignment and bytes per line (ImageBytesPerLine: 0 when the line does not fit).
// The threshold and the rest of img stay as they were. A rounded pixel count that does not fit
// gives 0 pixels and 0 bytes per line.
void FillImage(const tagIMGDEF& def, int32_t lineBound, tagIMG& img);

}  // namespace legacy_geometry
