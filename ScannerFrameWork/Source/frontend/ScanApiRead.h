// Line delivery of the scanner API: the page counters it shares with the scan task, and the
// arithmetic of a read without a scanner (the retry budget, where a line goes in the host's
// buffer, the delivered window of a scan of both sides, the reader's work buffer). The reads
// themselves are members of the front-end object (ScanApi.h); the entries apiRead and
// apiReadDuplex are declared with the other entries (ScanApiEntries.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "frontend/FrontEndShared.h"
#include "settings/Registry.h"

// Lines delivered to the host of the current page (both sides counted on a scan of both), and
// whether the rest of the page is the background byte; both cleared at a scan's first read.
extern std::atomic<int> g_iApReadLines;
extern std::atomic<bool> fFillBackGround;

namespace line_delivery {

// The tries a read call gives a line that does not come (each try waits the engine's line wait):
// LINESEL + 3 at a scan's first read, + 1 later (both sides: + 6 and + 1), doubled above 300 dpi
// across (both sides: 600), at the first read doubled again when the window starts more than 1000
// lines down, and doubled once more on a link that is not high speed. At least 1.
int RetryBudget(int lineSel, bool bothSides, bool firstRead, int scanXDpi, int scanTop, bool highSpeed);

// Where line i of a call goes in a buffer of bufLines lines of lineBytes bytes: slot i top-down,
// slot bufLines - 1 - i bottom-up (the buffer's last slot first).
size_t SlotOffset(uint32_t i, uint32_t bufLines, size_t lineBytes, bool bottomUp);

// The window the host asked for, delivered out of the lines of a scan whose window was widened:
// its pixels and bytes a line as the host's layout of its request gives them, and where it starts
// in a produced line, in bytes of that line (one byte a pixel for line art, which is packed from
// 8-bit gray; bits / 8 otherwise). Both windows are laid out at the asked x resolution, which is
// the produced line's. The offset is kept within a produced line of producedPixels pixels. None
// when the asked window cannot be laid out or is wider than a produced line.
struct Window {
    int pixels = 0;
    int bytes = 0;
    int offset = 0;
};
std::optional<Window> CutWindow(const tagSCANAPI_SCAN_PROPERTY& asked, const tagSCANAPI_SCAN_PROPERTY& widened,
                                int outBits, int producedPixels);

// Bytes one pixel takes in a produced line: 1 for line art (8-bit gray before packing), else
// bits / 8.
int ProducedPixelBytes(int outBits);

}  // namespace line_delivery
