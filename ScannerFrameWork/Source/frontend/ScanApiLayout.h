// The image layout of a scan request: the window of tagSCANAPI_SCAN_PROPERTY turned into pixels,
// lines and bytes per line, without a scanner. The entry apiGetImageLayout answers it to the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/FrontEndShared.h"

#pragma pack(push, 1)

// Five 4-byte values in this order; every value counts pixels except dwBytesPerLine.
struct tagSCANAPI_IMAGE_INFO {
    uint32_t dwPixels;        // pixels per line
    uint32_t dwBytesPerLine;  // raised to the alignment the request asks for
    uint32_t dwLines;
    uint32_t dwLeft;          // left edge
    uint32_t dwTop;           // top edge
};

#pragma pack(pop)

namespace scan_api_layout {

static_assert(sizeof(tagSCANAPI_IMAGE_INFO) == 20);
static_assert(offsetof(tagSCANAPI_IMAGE_INFO, dwPixels) == 0);
static_assert(offsetof(tagSCANAPI_IMAGE_INFO, dwBytesPerLine) == 4);
static_assert(offsetof(tagSCANAPI_IMAGE_INFO, dwLines) == 8);
static_assert(offsetof(tagSCANAPI_IMAGE_INFO, dwLeft) == 12);
static_assert(offsetof(tagSCANAPI_IMAGE_INFO, dwTop) == 16);

}  // namespace scan_api_layout

namespace image_layout {

// One length of the window in pixels at dpi: unit 0 (1/300 inch) times dpi / 300, 1 (inch) times
// dpi, 2 (cm) / 2.54 times dpi, 3 (pixels) as it is; then 0.5 added and the fraction dropped.
// False for a unit above 3, a negative or non-finite length, and a result that does not fit in
// 32 bits.
bool ToPixels(double length, uint32_t unit, uint32_t dpi, uint32_t& pixels) noexcept;

// The bytes of one line of pixels: colour 3 per pixel (6 above 8 bits per channel), gray 1 (2
// above 8 bits), line art a bit per pixel rounded up to whole bytes; with align non-zero raised to
// the next multiple of 2^(align mod 32). Counted in 64 bits; false for any other mode and for a
// result that does not fit in 32 bits.
bool BytesPerLine(uint32_t pixels, uint32_t mode, uint16_t bitsPerChannel, uint8_t align, uint32_t& bytes) noexcept;

// The layout of the property's window into info: kResultOk (0), or kResultBadArgument (-95). For
// a unit above 3 or a length that ToPixels refuses nothing is written; for a mode other than 0, 1
// and 2, or bytes per line that do not fit, pixels, lines, left and top are written and the bytes
// per line left as they were. The property is only read.
int ImageLayout(const tagSCANAPI_SCAN_PROPERTY& property, tagSCANAPI_IMAGE_INFO& info) noexcept;

}  // namespace image_layout
