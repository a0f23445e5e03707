/*
 * Sizes and places the pieces of the buffer in which chip lines become user lines. PlanUserLine
 * tests bit depth first, then x resolution, then line length, and asks ResampleReadBytes how much
 * source a resampled line reads. The offsets it returns are relative, so the caller must provide a
 * buffer of workBytes. No state is kept between calls.
 */
#include "legacy/LegacyLines.h"

#include <algorithm>

namespace legacy_lines {

namespace {

// A part of the work line starts at a multiple of 8.
size_t Align8(int64_t bytes) { return static_cast<size_t>((std::max<int64_t>(bytes, 0) + 7) & ~int64_t{7}); }

}  // namespace

int64_t ResampleReadBytes(int64_t dstBytes, int srcDpi, int tarDpi, int spp, int sampleBytes)
{
    if (dstBytes <= 0 || srcDpi <= 0 || tarDpi <= 0 || spp <= 0 || sampleBytes <= 0)
        return 0;
    const int64_t pixels = dstBytes / sampleBytes / spp;
    const int64_t covered = pixels * srcDpi;
    // Rounds up so that a partly covered source pixel is read too: 100 gray pixels from 200 to 300
    // dpi cover 20000 / 300, so 67 bytes.
    const int64_t read = covered / tarDpi + (covered % tarDpi != 0 ? 1 : 0);
    return read * spp * sampleBytes;
}

LinePlan PlanUserLine(const tagIMG& out, const tagIMG& scan, const tagIMG& user, bool yResample)
{
    LinePlan plan;
    plan.chipBytes = std::max(scan.nBytesPerLine, 0);
    plan.userBytes = std::max(user.nBytesPerLine, 0);
    plan.outBits = out.nBits;
    plan.outPixels = std::max(out.nPixels, 0);
    plan.scanXDpi = scan.nXDpi;
    plan.outXDpi = out.nXDpi;
    const bool sameX = scan.nXDpi == out.nXDpi;

    int64_t chipPart = plan.chipBytes;
    size_t end = 0;
    if (out.nBits == 1 && scan.nBits == 8) {
        plan.way = Way::GrayToBw;
        plan.resampleX = !sameX;
        if (plan.resampleX) {
            plan.resampledAt = 0;
            plan.chipAt = Align8(plan.outPixels);
            chipPart = std::max(chipPart, ResampleReadBytes(plan.outPixels, scan.nXDpi, out.nXDpi, 1, 1));
            plan.packPixels = plan.outPixels;
        } else {
            // The chip line holds the output's pixels, never more than the chip's.
            plan.packPixels = std::clamp(plan.outPixels, 0, std::max(scan.nPixels, 0));
        }
        end = plan.chipAt + Align8(chipPart);
    } else if (!sameX) {
        plan.way = Way::ResampleX;
        plan.wide = out.nBits == 16 || out.nBits == 48;
        plan.spp = plan.wide ? out.nBits / 16 : out.nBits / 8;
        chipPart = std::max(chipPart, ResampleReadBytes(plan.userBytes, scan.nXDpi, out.nXDpi, plan.spp,
                                                        plan.wide ? 2 : 1));
        plan.scratchAt = Align8(chipPart);
        end = plan.scratchAt + Align8(plan.userBytes);
    } else if (out.nBytesPerLine != user.nBytesPerLine || plan.chipBytes > plan.userBytes) {
        plan.way = Way::Copy;
        end = Align8(std::max<int64_t>(chipPart, plan.userBytes));
    } else {
        plan.way = Way::Straight;
        // The scratch line may share offset 0 with the chip line, because here the chip line
        // already is the user line.
        plan.scratchAt = 0;
        end = Align8(chipPart);
    }
    if (yResample) {
        plan.slotAt = end;
        // Added last, so the slot overlaps no part placed above, whichever way was chosen.
        end += Align8(plan.chipBytes);
    }
    plan.workBytes = std::max<size_t>(end, 8);
    return plan;
}

int64_t ChosenSourceLine(int64_t k, int srcDpi, int tarDpi)
{
    if (srcDpi <= 0 || tarDpi <= 0 || k <= 0)
        return 0;
    return k * srcDpi / tarDpi;
}

}  // namespace legacy_lines
