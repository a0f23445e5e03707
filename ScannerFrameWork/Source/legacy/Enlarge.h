// Software enlargement of the older command interface. A scan asked above the lens's optical
// resolution is scanned at the optical resolution; its first read spools the whole scan into a
// private temporary file (SpoolFile.h), and every read then produces enlarged lines from the
// spool: across the line with a line writer, between lines with a running blend of two source
// lines. Without enlargement a read asks the driver for its lines directly.
//
// The command layer calls it from one thread; the state is the layer's, kept here in one record.
// Counts, sizes and spool offsets are 64-bit on both builds.
//
// Each section below names the unit that implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "legacy/LegacyRecords.h"
#include "legacy/SpoolFile.h"

// The host's message procedure: (code, value) -> answer.
using LPFNMSGPROC = short (*)(uint32_t code, uint32_t value);

// Message code of a spooled block: value the lines of the block, 0 at the end of the data. 0 spools
// the block; another answer drops it; 7 ends the read with 7, a negative answer with itself.
inline constexpr uint32_t kMsgBlockRead = 5;

// Read statuses besides 0 and the errors.
enum : short {
    kReadNoLinesLeft = 1,     // every line was delivered
    kReadEndedByHost = 7,     // the message procedure ended the read
    kReadFileOrMemory = -4,   // spool, buffer, driver read, full disk
};

// The line writer's source: the source line.
struct _SDATA {
    const unsigned char* lpSrc;
};
// A line writer: one target line from one source line, by the geometry of the scan.
using LPFNPUT = void (*)(unsigned char* target, _SDATA* source);

// ---- Line writers and the blend as arithmetic (EnlargeLines.cpp) -------------------------------
namespace enlarge {

// Gray or colour samples across the line: S source pixels to D target pixels of `channels`
// samples each, bytes or (wide) 16-bit samples in the machine's order. The first and the last
// target pixel are the first and the last source pixel; between them each sample is
// (D - acc) x src[i] / D + acc x src[i + 1] / D, in 64 bits, with acc stepping by S - 1 and i
// moving on each time acc reaches D. Nothing for D or S of 0; no read past the last source pixel.
void Interpolate(uint8_t* target, uint32_t targetPixels, const uint8_t* source, uint32_t sourcePixels,
                 unsigned channels, bool wide);

// 8-bit gray to 1 bit: D target pixels from S source pixels, the source pixel moving on each time
// the accumulator (stepping by the source resolution) reaches the target resolution. A bit is set
// (white) when the pixel is not below the threshold of its column, thresholds[x % 8]. The first
// pixel of a byte is its highest bit; a last partial byte holds its pixels in its highest bits.
// Never reads past the last source pixel; nothing for a resolution, S or D of 0.
void Threshold(uint8_t* target, uint32_t targetPixels, uint32_t targetDpi, const uint8_t* source,
               uint32_t sourcePixels, uint32_t sourceDpi, const uint8_t* thresholds);

// a := (a + b) / 2 element by element: per 16-bit sample when wide (an odd last byte on its
// own), else per byte.
void Average(uint8_t* a, const uint8_t* b, size_t bytes, bool wide);

// Bytes one line of `pixels` takes at the bits of a legacy image type (0 for an unknown type).
uint64_t LineBytes(uint64_t pixels, uint16_t type);

}  // namespace enlarge

// ---- The state of an enlarged scan (EnlargeRead.cpp) -------------------------------------------
struct EnlargeState {
    // The decision, made at each set-up.
    bool fSwEnlarge = false;  // enlargement is on for the scan set up
    bool fHorz = false;       // across the line (x)
    bool fVert = false;       // between lines (y)
    tagSCANINFO sInfEn{};     // the request as the host gave it
    tagIMGLAYOUT crInfEn{};   // the geometry at the requested resolutions (target)
    tagIMGLAYOUT crInf{};     // the geometry at the scanned resolutions (source)
    LPFNPUT lpfnPut = nullptr;  // the line writer; null when lines are copied
    int64_t lAdd = 0;           // step between output lines: - target bytes per line bottom-up

    // The read state of one scan, cleared by EndEnlargedScan.
    bool spooled = false;        // the first read spooled the scan and primed the two lines
    short ended = 0;             // the status the spooling ended with; repeated until the end
    CSpoolFile hFile;            // open from the first read until the spool is read or ended
    std::unique_ptr<uint8_t[]> hMem;  // line A, then line B: two source lines
    uint64_t sourceLines = 0;    // source lines in the spool (the layout's, or fewer)
    uint64_t targetLeft = 0;     // target lines still to deliver
    uint64_t nextSource = 0;     // the source line the next refill reads into B
    uint32_t dwRest = 0;         // output lines left for the current pair of source lines
    uint32_t dwYSum = 0;         // vertical accumulator
    uint32_t dwDt = 0;           // output lines so far: the row of the threshold table
};
extern EnlargeState g_enlarge;

// Decides on enlargement for the request of a set-up, after its tone maps and before the set-up
// command (14); lens is the lens info of the request's source. Ends whatever an earlier scan left
// (EndEnlargedScan) first. Neither resolution above the optical one: no enlargement, 0, the request
// unchanged. Otherwise the request keeps the host's as the target, asks the driver for the target's
// and then the source's layout (command 8), and is rewritten for the driver: the optical
// resolution on each enlarged axis, top-down, and a 1-bit request as 8-bit gray (type 2, flag
// 0x1000000); a 1-bit target takes the threshold 128 - brightness in every entry of dtUserDefine.
// 0; the driver's status when a layout fails, -3 when a layout answered cannot be enlarged (a
// line too short for its pixels, no pixel, a resolution of 0); the request is then as the host
// gave it and enlargement is off.
short CheckDpiForEnlarge(tagSCANINFO& request, const tagLENSINFO& lens);

// User command 18: fills buffer (size bytes) with whole lines and writes their number to lines.
// Without enlargement: driver command 16 with the buffer; its status, and its line count when the
// status is not negative. With enlargement, the first read spools the scan (below); then each
// read writes min(size / target bytes per line, lines left) target lines, each block from its
// last line backwards for a bottom-up request; 1 with 0 lines once every line was delivered; 0
// with 0 lines for a buffer smaller than a target line.
// Spooling reads through a buffer of its own with driver command 16, asks the message procedure
// (when set) with code 5 for each block and spools at most the lines left; the driver ending
// early shortens the image by the y resolutions. -4 when the spool cannot be made, its size does
// not fit the folder's space or the file-size limit (nothing is then asked of the driver), a
// buffer cannot be allocated, the driver's read fails, or a write fails or comes short; 7 or the
// procedure's negative answer; the procedure's answer to (5, 0) when not 0. Any of these ends the
// read for the scan: the spool is closed and later reads answer the same status with 0 lines
// until EndEnlargedScan (a failed allocation or spool open excepted: the next read tries again).
short DoRead(unsigned char* buffer, unsigned int size, unsigned int* lines, LPFNMSGPROC msgProc);

// The vertical step: without enlargement in y one output line per source line; with it, when the
// current pair has no output line left, the target lines the next source line gives.
void GetLineCount();

// The three line writers of the scan set up (by the enlargement's geometry and thresholds).
void EnlargeBW(unsigned char* target, _SDATA* source);
void EnlargeGray(unsigned char* target, _SDATA* source);
void EnlargeColor(unsigned char* target, _SDATA* source);

// The end of an enlarged scan, and of whatever an interrupted one left: closes the spool, frees
// the two lines and clears the read state, so that the next read of the scan set up spools anew.
// The decision of the last set-up stays. For the end of a scan, an unlock while scanning, a
// set-up, the last close and the detach.
void EndEnlargedScan();

// Source lines the driver is to deliver for the scan set up with enlargement (the start's
// message (4, n)); 0 without enlargement.
uint32_t EnlargeSourceLines();
// The least read buffer of a scan set up with enlargement: four target lines; 0 without it.
uint64_t EnlargeLeastReadBuffer();
