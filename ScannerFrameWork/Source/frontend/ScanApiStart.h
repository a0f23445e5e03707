// The scan start of the scanner API: the request's copies beside start_scan and scan_property, the
// progress codes the host's callback hears, and the arithmetic that turns a request into the
// engine's images without a scanner (the checks apiStartScan makes before it touches anything, the
// window of a scan of both sides, the engine's image of the request). CScanApi::StartScan and its
// kin are declared with the front-end object (ScanApi.h).
#pragma once

#include <cstdint>
#include <optional>

#include "frontend/FrontEndShared.h"
#include "frontend/ScanApiLayout.h"
#include "settings/Registry.h"

// The request as the host gave it, before a scan of both sides widened scan_property (the reader
// cuts the asked window out of the widened lines with it); and the layout of scan_property. Both
// keep the last started request until the next start.
extern tagSCANAPI_SCAN_PROPERTY user_property;
extern tagSCANAPI_IMAGE_INFO image_info;

namespace api_start {

// What the progress callback is called with, and the answers the start acts on.
inline constexpr int kProgressMoving = 0;       // the carriage goes home or the origin is searched
inline constexpr int kProgressWarmUp = 1;       // value: the lamp's warm-up ticks still to wait
inline constexpr int kProgressCalibrating = 2;  // the calibration scans its targets
inline constexpr int kProgressCalibrated = 3;   // its answer is the start's answer
inline constexpr int kAnswerSkipWarmUp = 9;
inline constexpr int kAnswerAbandon = 1;

// The side code of the request's flags (bits 13 to 15): 2 front, 4 rear, 6 both sides. Code 7 is
// taken as 6, as the engine scans both sides for it.
int SideCode(uint16_t flags);
bool BothSides(uint16_t flags);
// The engine's side of the flags: 6 for both sides, 4 with bit 15 alone, else 2.
int EngineSide(uint16_t flags);
// The engine source of an API source index: 0, 1, 2, 4 for 0 to 3, 8 for 4, 0 for any other.
int EngineSource(uint32_t apiSource);

// The window of a scan of both sides widened to cover its mirror about the page's centre, so that
// the rear side's window lies inside every line: the page width W (inches) in the request's unit,
// the mirrored left W - (left + width), and the union of both. False, nothing changed, for a unit
// above 3.
bool WidenToMirror(tagSCANAPI_SCAN_PROPERTY& property, double pageWidthInches);

// The checks a request passes before a scan starts, with its layout into info: kResultOk, or
// kResultBadArgument when the layout fails, a resolution is 0, gray or colour asks fewer than 8
// bits per channel, the window is empty (no pixels, lines or bytes per line), or a value does not
// fit the engine's int fields.
int CheckRequest(const tagSCANAPI_SCAN_PROPERTY& property, tagSCANAPI_IMAGE_INFO& info);

// The engine's bits per pixel of the mode: colour 24 (48 above 8 bits per channel), gray 8 (16),
// line art 1, any other mode 24.
int ImageBits(uint32_t mode, uint16_t bitsPerChannel);
// The image flags of the request's flags, with the inversion of negative film.
int ImageFlags(uint16_t flags, int engineSource);
// The engine image of the request (tagIMG) from its property and layout: bits, resolutions,
// window, flags, alignment 2^(byAlign mod 32) and threshold 128. Both sides double the lines and,
// unless gray comes from the colour channels, the resolutions.
tagIMG UserImage(const tagSCANAPI_SCAN_PROPERTY& property, const tagSCANAPI_IMAGE_INFO& info, uint16_t flags,
                 int engineSource);
void DuplexImage(tagIMG& img, bool colorToGray);
// The output image of the user's: its pixels raised to the next multiple of lineBound (a power of
// two; 0 leaves them) and the bytes per line of those pixels at its alignment. None when the line
// does not fit an int.
std::optional<tagIMG> OutputImage(const tagIMG& user, int lineBound);

// The answer of a feeder's paper check that refuses the start, none when the paper is ready: the
// document feeder 5 without paper, -98 when no sheet can feed, -81 after a jam, -82 with the cover
// open (-98 for any other state); the sheet feeder -97 for any state but ready. A failed query
// answers its own result.
std::optional<int> PaperRefusal(uint32_t apiSource, int queryResult, int32_t paper);

}  // namespace api_start
