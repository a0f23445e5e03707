// How the older interface turns the chip's lines into the user's: which of the four ways a user
// line takes, where the chip line goes in the work line, and how large the work line must be.
// Free functions of the images alone, so that tests can call them with tables; the driver object
// plans a scan with them at its first read (QuenlorRead.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/Registry.h"

namespace legacy_lines {

// The four ways of a user line.
enum class Way {
    GrayToBw,   // 1-bit output from 8-bit chip lines: packed, resampled across first when the x
                // resolutions differ
    ResampleX,  // another x resolution: resampled across into the user's line
    Copy,       // the same resolution, another line length: the user's bytes copied
    Straight,   // the chip line straight into the user's line
};

// Where a work line's parts lie, in bytes from its start. Every part starts at a multiple of 8,
// so that 16-bit samples are aligned.
struct LinePlan {
    Way way = Way::Straight;
    bool resampleX = false;  // GrayToBw: the chip line is resampled across first
    int chipBytes = 0;       // one chip line (the chip image's bytes per line)
    int userBytes = 0;       // one user line
    int outBits = 0;         // bits of the output image
    int outPixels = 0;       // pixels of the output image
    int scanXDpi = 0;        // x resolutions of the chip and of the output image
    int outXDpi = 0;
    int spp = 0;             // ResampleX: samples a pixel (bits / 8, or / 16 for 16 and 48 bits)
    bool wide = false;       // ResampleX: 16-bit samples
    int packPixels = 0;      // GrayToBw: the pixels packed
    size_t chipAt = 0;       // where the chip line goes when it does not go to the user's line
    size_t resampledAt = 0;  // GrayToBw with resampleX: the resampled 8-bit line
    size_t scratchAt = 0;    // a user line made here first when the user's is not aligned for it
    size_t slotAt = 0;       // a source line of y resampling, apart from everything else
    size_t workBytes = 0;    // the whole work line
};

// The bytes InterpolateX reads from its source line to write dstBytes bytes of whole pixels of
// spp samples of sampleBytes bytes each, from srcDpi to tarDpi; 0 when it would write nothing.
int64_t ResampleReadBytes(int64_t dstBytes, int srcDpi, int tarDpi, int spp, int sampleBytes);

// The plan of a scan's user lines, from the output image (out), the chip's (scan) and the user's
// (user):
// - 1-bit output from an 8-bit chip line: GrayToBw. At another x resolution the chip line lies
//   after the resampled line (never overlapping it), each part as large as what is written and
//   read there; the pixels packed are those the line holds (the output's when resampled, else
//   what the chip line assembles: the output's, never more than the chip's).
// - Otherwise at another x resolution: ResampleX into the user's line, over its bytes; the chip
//   line's part holds everything the resampling reads.
// - Otherwise when the output's and the user's line lengths differ, or a chip line would not fit
//   the user's line (the chip's line is written whole): Copy of the user's bytes, the chip line's
//   part at least that long.
// - Otherwise Straight.
// Straight and ResampleX also keep a part for a user line whose address does not suit 16-bit
// samples (made there, then copied). With yResample a chip line is made from the chip's lines in
// the slot, which lies after every other part. The work line is never empty.
LinePlan PlanUserLine(const tagIMG& out, const tagIMG& scan, const tagIMG& user, bool yResample);

// The line of the chip's lines that output line k of a y resampling by line choice takes (for
// lines that cannot be blended, as 1-bit ones): k x srcDpi / tarDpi, truncated; 0 for a
// resolution of 0 or below.
int64_t ChosenSourceLine(int64_t k, int srcDpi, int tarDpi);

}  // namespace legacy_lines
