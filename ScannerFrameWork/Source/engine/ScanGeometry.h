// The arithmetic of a scan's set-up, free of any device or register image: how the chip's image
// follows from the requested one (x resolution, 1-bit threshold, line padding, gray channel), how
// a GL846 divides its image memory into banks, and how the line ring is laid out. CScan reads
// the settings and register fields and hands them to these functions (ScanParams.cpp for
// scan_params, ScanRing.cpp for scan_ring); tests call them with tables of cases.
//
// Every product is formed in 64 bits; a zero divisor makes the answer invalid instead of
// dividing by it.
#pragma once

#include <cstdint>

namespace scan_params {

// Divisors of the sensor's base resolution that the chip can average to, smallest first.
inline constexpr int kXDivisors[10] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15};
// Image-memory sizes (in the bank arithmetic's units) by DRAMSEL 1 to 6.
inline constexpr int kDramSizes[6] = {1024, 4096, 8192, 16384, 32768, 65536};
// Register 0xF8 (channel selector of the image memory) by FILTER 0 to 3.
inline constexpr uint8_t kFilterSelect[4] = {0x05, 0x01, 0x23, 0x45};

// The size for a DRAMSEL value; 0 outside the table.
int DramSize(int dramsel);

// ---- x resolution -------------------------------------------------------------------------
// The divisor of base that the chip uses for a request at xDpi: the largest divisor whose
// resolution base / divisor still reaches xDpi, then the next one down that divides base
// evenly (1 ends both searches).
int XDivisor(int base, int xDpi);

struct XReduction {
    bool ok = false;  // false for a zero base or request (nothing changed)
    int xDpi = 0;     // chip's x resolution: base / divisor
    int x = 0;        // left edge at that resolution
    int pixels = 0;   // pixels at that resolution, taken upward
};
// The window (x, pixels at xDpi) at the chip's resolution from base = SensorDpi / SensorSpeed.
XReduction ReduceX(int base, int xDpi, int x, int pixels);

// ---- 1-bit scans --------------------------------------------------------------------------
// The gray level that a 1-bit request's threshold u (taken as 0 to 255) stands for, around the
// middle m of the chip's two levels: m x u / 128 below 128, else m + (255 - m)(u - 128) / 128.
int BwThreshold(int bwhi, int bwlow, int threshold);

struct LineArtLevels {
    int hi = 0;
    int lo = 0;
    friend bool operator==(const LineArtLevels&, const LineArtLevels&) = default;
};
// The chip's two levels moved to centre on threshold, keeping their spread, each within 0..255.
LineArtLevels CentreLevels(int threshold, int bwhi, int bwlow);

// ---- Line width on the GL843 range -----------------------------------------------------------
struct Padding {
    int pixels = 0;  // even, at least 512
    int pad = 0;     // pixels added to reach 512
    friend bool operator==(const Padding&, const Padding&) = default;
};
// A line on releases 0x400 to 0x5FF: made even, then widened to 512 pixels.
Padding PadLine(int pixels);

// CCDLMT of a GL846 scan: 5 for colour on both sides of one chip, 2 for other colour scans,
// 1 for a single channel on both sides, 0 for other single-channel scans.
int CcdLimit(int filter, bool slave, int side);

// ---- Gray channel ---------------------------------------------------------------------------
// FILTER value (1 red, 2 green, 3 blue) for a gray scan of mode (2 colour) asking for channel
// (0 automatic, 1 to 3 a colour); current when the request chooses none.
int GrayFilter(int mode, int channel, bool cis, int trueGray, int xDpi, int bits, int current);

// ---- Distance between the two sides of a duplex page -----------------------------------------
struct DuplexGapInput {
    bool gl846 = false;   // release 0x600 and up
    int yDpi = 0;         // of the chip's image (below 0x600)
    int source = 0;
    int adfGap = 0;       // AdfCaps[2]
    int sheetfedGap = 0;  // SheetfedCaps[1]
    int motorDpi = 0;     // MotorDpi[1] (0x600 and up)
    int stepsel = 0;      // STEPSEL (0x600 and up)
    bool manual = false;  // AdfManualSetParam
    int cisGap = 0;       // AdfCisGap
};
int DuplexGap(const DuplexGapInput& in);

// ---- Image memory banks of the GL846 -------------------------------------------------------
struct BankInput {
    int dpi = 0;              // resolution of the widest line the source gives
    double width = 0;         // its width in inches
    bool cis = false;         // CISSET
    bool bothSides = false;   // side 6
    bool color = false;       // FILTER 0 (IsColor)
    int bits = 0;             // bits of the image
    bool colorToGray = false;
    int filter = 0;           // FILTER
    int dramsel = 0;          // DRAMSEL
};

// A register written at once: one byte, or two over reg (high byte) and reg + 1.
struct RegWrite {
    uint8_t reg = 0;
    uint16_t value = 0;
    int bytes = 1;
    friend bool operator==(const RegWrite&, const RegWrite&) = default;
};

struct BankPlan {
    // False, nothing to write, for a DRAMSEL outside the table, a width or resolution that gives
    // no line, or a memory too small for the banks the scan needs.
    bool ok = false;
    int lineBlocks = 0;       // n: memory blocks of one line
    int total = 0;            // blocks reserved for the lines of every channel and side
    int banks = 0;            // 3, or 6 on both sides
    uint8_t bank[6] = {};     // bank numbers
    uint32_t addr[6] = {};    // their bus addresses
    uint16_t bankSize = 0;
    uint16_t words[12] = {};  // buffer limits for 0xE0..0xF7
    RegWrite writes[24] = {}; // registers in the order they are written
    int writeCount = 0;
};
// The blocks of one line: computed in single precision in this order, as the chip's memory
// plan was laid out: (trunc((dpi x width + dpi x width) x f x 256 / 252 / 1024) >> 2) + 1,
// f = 3 for a sensor giving three channels, 1 for a contact sensor. 0 when that is not a
// number of blocks (a resolution or width at or below zero, or too large).
int LineBlocks(int dpi, double width, bool cis);
BankPlan PlanBanks(const BankInput& in);

}  // namespace scan_params

namespace scan_ring {

// The ring distance of d sensor lines at a scan of yDpi lines from a sensor of sensorDpi lines:
// |d| x yDpi / sensorDpi taken upward, with the sign of d (0 for a zero divisor).
int RowLines(int d, int yDpi, int sensorDpi);

struct RingInput {
    int sensorDpi = 0;      // S
    int xDpi = 0;           // of the chip's image
    int yDpi = 0;           // Y
    int bits = 0;           // 1, 8, 16, 24 or 48
    int bytesPerLine = 0;   // B
    int lines = 0;          // N, multi-sampled lines included
    int staggeredLine = 0;  // StaggeredLine
    bool evenStart = true;  // the window's first sensor pixel is even
    int lineSpace = 0;      // LineSpace, signed
    bool lineRate = false;  // each ring line holds a red, a green and a blue plane
    bool swapRB = false;    // PixelBGR differs from the image's swap flag
    int sampling = 1;       // lines averaged into one (multi-sampling factor, 1 when off)
    int extraLines = 0;     // read beyond the image (discarded lines; a duplex sheet's gap)
    int scanBufLines = 0;   // ScanBufLines (0: 7)
    int chunkBytes = 0;     // ScanBulk[0]: the ring runs in chunks of this size when above 0
    int minChunks = 0;      // ScanBulk[1]
    bool duplex = false;    // one ring per side, line counts even
};

struct RingGeometry {
    // False for a zero resolution, a line without bytes or a ring larger than an int holds.
    bool ok = false;
    int stagger = 0;        // m_nStagger
    int delayLines = 0;
    int readLines = 0;
    int bufLines = 0;
    int ringChunks = 0;
    int64_t allocBytes = 0;  // bytes of each ring, slack included
    int ringBytes = 0;       // ring's end, from its start
    int pixelStep = 0;       // in samples
    int lineLength = 0;      // in samples
    int pointers = 0;        // read pointers in use
    int offset[6] = {};      // byte offset of each read pointer from the ring's start
    int frac[6] = {};        // per pointer; fracDiv means a whole line
    int fracDiv = 0;
    bool interpolate = false;
};

// Lays out the ring. Each read pointer sits where its row's line lies, counted from the earliest
// row: a row d sensor lines after it is RowLines(d) ring lines in, with the fraction (d x Y) mod
// S of a line by which the reader blends it with the line before.
RingGeometry Layout(const RingInput& in);

}  // namespace scan_ring
