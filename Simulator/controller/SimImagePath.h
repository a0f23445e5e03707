// The simulated controller's image path: what the chip makes of one line of sensor samples, from
// the scan registers latched when SCAN went to 1 and the memories the host wrote before.
//
// Geometry. The window [STRPIXEL, ENDPIXEL) counts sensor elements, at the chip's base resolution
// 600 << DPIHW; a line has (ENDPIXEL - STRPIXEL) * DPISET / base output pixels. Output pixel p
// covers the elements from STRPIXEL + p * base / DPISET up to the next pixel's first (at least
// one); with AVEENB it takes their mean, else the first of them. FILTER 0 gives three samples per
// pixel (R, G, B, or B, G, R on a sensor wired that way), FILTER 1, 2, 3 one sample of colour row
// 0, 1, 2. Depth: LINEART one bit per sample, 1 = white, most significant bit first; else BITSET
// 16 bits little-endian; else 8 bits. A one-bit sample turns white when its 8-bit value is at or
// above BWHI, black when at or below BWLOW, and between them keeps the colour of the channel's
// previous sample (a line starts black). On a chip running in line rate (GL646: CISSET or
// FASTMOD; GL841: CISSET or SCANMOD 4; never from GL843 on) a colour line goes out as three
// planes, one per channel in the order above.
//
// Duplex. CCDLMT + 1 is the number of sensor read-outs the chip clocks per line period; when it is
// twice the line's channels (5 for colour, 1 for one row: GL846), two sensors wired in series are
// read, and each output line is twice as long: first the rear sensor's pixels in its own order,
// then the front sensor's last to first. Each side's half is formed as a one-sided line is, except
// that in a colour line the two sensors' green wires are crossed ahead of the front end: the green
// sample at each place of a half is the other sensor's, the one the other half holds at the same
// place (the rear sensor reads first to last while the front sensor reads last to first), and it
// goes through this half's green channel and its shading. The test pattern replaces what the front
// end delivers, so its greens are not crossed.
//
// Stages: the test pattern in place of the sensor (OPTEST), shading (DVDSET), x reduction, gamma
// (GMMENB, 8-bit and 1-bit output only), depth packing.
//
// Shading. Each sample s becomes (s - dark) * gain / unity, clipped to 16 bits, unity being 0x2000
// (0x4000 with GAIN4); the dark word and gain word of a sample are the low and high halves of a
// little-endian 32-bit word of the shading memory. With SHDAREA 1 the words are those of the
// output pixels of the window, from its first, and apply to the reduced samples; otherwise they
// are those of every sensor element from DUMMY on (the whole line; elements before DUMMY are not
// shaded) and apply before the reduction. Where the shading memory lies:
// - GL646 and GL841: in DRAM at the places the memory map gives per DPIHW. A pixel-rate line keeps
//   three words per pixel (channel 0, 1, 2) from channel 0's place; a line-rate line one plane per
//   channel at that channel's place.
// - GL843: in DRAM from address 0, three words per pixel.
// - GL846: in DRAM from the bank that register 0xD0 names (8 KiB each), three words per pixel; the
//   second half of a duplex line from the bank that register 0xD3 names. On a duplex colour line
//   each channel takes its words from its own register's bank: 0xD0, 0xD1, 0xD2 (red, green, blue)
//   for the first half, 0xD3, 0xD4, 0xD5 for the second; a crossed green takes the word of its own
//   sensor's element.
// A one-row line takes the words of its row's channel. Three words per pixel lie in pages: on GL841
// pages of 1024 bytes of which the first 1020 hold words, from GL843 on pages of 512 bytes of which
// the first 504 do; GL646 has no pages.
//
// Gamma. GL841 and GL843: three breakpoint tables of 256 16-bit words in SRAM from 0 (channel 0, 1,
// 2). Entry n (1 to 255) is the input at which the curve reaches output level n: a rising table
// (DECFLAG 0) gives an input x the number of levels whose entry is at or below x, a falling one
// (DECFLAG 1) the number whose entry is at or above x. With the channel's GMMFF bit set the table
// ends early: entry 255 holds the last level it has, and the levels past it never count. GL846:
// three tables of 256 words on the bus (the memory map's gamma addresses) and the zero points
// RGMM_Z, GGMM_Z, BGMM_Z: a piecewise-linear curve through (0, zero point) and (256 * (k + 1),
// entry k), whose high byte is the output. GL646: no gamma (the samples pass unchanged). Without
// GMMENB every chip passes the samples unchanged.
//
// Test pattern. With OPTEST other than 0 the sensor's samples are replaced by SimTestPattern of
// the element, the chip line and the colour row, so that the line assembly downstream can be
// checked exactly; the stages after it run as the registers say.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "controller/SimGeneration.h"
#include "controller/SimMemory.h"

namespace sim {

enum class SimDepth { Bits1, Bits8, Bits16 };

// The line geometry and the stages that the latched registers choose.
struct SimLineGeometry {
    uint32_t baseDpi = 600;     // 600 << DPIHW
    uint32_t dpihw = 0;
    uint32_t startElement = 0;  // STRPIXEL
    uint32_t endElement = 0;    // ENDPIXEL
    uint32_t dpiset = 0;        // DPISET
    uint32_t pixels = 0;        // output pixels of a line
    bool average = false;       // AVEENB: the mean of the covered elements, else the first
    int channels = 3;           // 3 (FILTER 0) or 1
    int row = 0;                // the colour row of a one-row line (FILTER 1, 2, 3: row 0, 1, 2)
    bool bgr = false;           // colour samples in the order B, G, R
    SimDepth depth = SimDepth::Bits8;
    bool lineRate = false;      // the chip runs in line rate: colour planes, shading words in planes
    size_t lineBytes = 0;       // bytes of one output line (both sides of a duplex line)
    int sides = 1;              // 2: a duplex line, rear half then front half
    size_t sideBytes = 0;       // bytes of one side's half

    bool shading = false;          // DVDSET
    bool shadeWindowOnly = false;  // SHDAREA
    bool gain4 = false;            // GAIN4: unity gain 0x4000
    uint32_t dummy = 0;            // DUMMY: the first element of a whole-line shading set
    bool gamma = false;            // GMMENB
    bool testPattern = false;      // OPTEST other than 0
    uint8_t bwHigh = 0;            // BWHI
    uint8_t bwLow = 0;             // BWLOW

    // A colour line that goes out as three planes (a line-rate chip counts each plane as a line).
    bool planar() const { return lineRate && channels == 3; }
    int sampleBits() const { return depth == SimDepth::Bits1 ? 1 : depth == SimDepth::Bits16 ? 16 : 8; }
};

// The geometry and stages that a register file chooses on this generation; bgr
// for a sensor whose colour samples come B, G, R.
SimLineGeometry SimGeometryFromRegisters(const SimGeneration& gen, const std::array<uint8_t, 256>& regs, bool bgr);

// The chip's memories that the image path reads.
struct SimImageMemories {
    const SimMemory& dram;
    const SimMemory& sram;
    const SimMemory& bus;
};

// The sample the test pattern puts in place of the sensor's: element e of colour row `row` in chip
// line `line`. Its high byte is (3 * line + row) mod 256, so an 8-bit line shows the line and the
// row; its low byte is e mod 256, which a 16-bit line shows too. On a duplex line the rear sensor's
// elements are numbered on from the front sensor's last (element + the sensor's element count).
uint16_t SimTestPattern(uint32_t element, uint64_t line, int row);

// One chip line as the sensor and front end give it: per colour row, one 16-bit sample per sensor
// element from element 0. A row shorter than the window reads 0 past its end.
struct SimSensorLine {
    std::array<std::span<const uint16_t>, 3> rows;
};

class SimImagePath {
public:
    // Latches the registers and reads the shading words and gamma tables the stages use from the
    // memories now; later writes to either do not change the lines it forms.
    SimImagePath(const SimGeneration& gen, const std::array<uint8_t, 256>& regs, const SimImageMemories& memories,
                 bool bgr);

    const SimLineGeometry& geometry() const { return m_geo; }
    size_t lineBytes() const { return m_geo.lineBytes; }

    // Forms chip line `line` (counted from the scan's start; the test pattern uses it) from the
    // sensor's samples into out, which holds lineBytes() bytes.
    void formLine(const SimSensorLine& sensor, uint64_t line, uint8_t* out) const;
    // One side's half of a duplex line: the rear half from the rear sensor's samples straight into
    // out, or the front half from the front sensor's reversed into out; out holds the half's
    // geometry().sideBytes bytes. elementBase numbers the sensor's elements for the test pattern.
    void formSide(const SimSensorLine& sensor, uint64_t line, uint8_t* out, bool front, uint32_t elementBase) const;
    // A whole duplex line from both sensors' samples into out (lineBytes()): the rear half, then the
    // front half, with a colour line's greens crossed between the halves. rearBase numbers the rear
    // sensor's elements for the test pattern.
    void formDuplex(const SimSensorLine& rear, const SimSensorLine& front, uint64_t line, uint8_t* out,
                    uint32_t rearBase) const;

private:
    struct Shade {
        uint16_t dark = 0;
        uint16_t gain = 0;
    };

    void LatchShading(const SimGeneration& gen, const std::array<uint8_t, 256>& regs, const SimImageMemories& mem);
    void LatchGamma(const SimGeneration& gen, const std::array<uint8_t, 256>& regs, const SimImageMemories& mem);
    // The 16-bit values of colour row `row` for every output pixel: shaded and reduced, before
    // gamma. window holds the window's elements while it works.
    // front: the front sensor's half of a duplex line, shaded by its own set where the chip has one.
    void Reduce(const SimSensorLine& sensor, uint64_t line, int row, uint16_t* window, uint16_t* values,
                uint32_t elementBase = 0, bool front = false) const;
    // One side's line into out (sideBytes), pixels in the sensor's order. front: the set of the
    // front half; crossGreen: the green goes through the other half's channel (its set shades it).
    void FormOneSide(const SimSensorLine& sensor, uint64_t line, uint8_t* out, uint32_t elementBase, bool front,
                     bool crossGreen) const;
    // The front half: the front sensor's line, last pixel first.
    void FormFront(const SimSensorLine& sensor, uint64_t line, uint8_t* out, uint32_t elementBase,
                   bool crossGreen) const;

    SimLineGeometry m_geo;
    int m_rows[3] = {0, 1, 2};          // the colour row of each output slot
    std::vector<uint32_t> m_firstElement;  // per output pixel, its first element (pixels + 1 entries)
    bool m_oneElementEach = true;          // no output pixel covers more than one element
    // Per colour row, the shading of each element of the window (whole line) or each output pixel
    // (window only); empty without shading.
    std::array<std::vector<Shade>, 3> m_shade;
    std::array<std::vector<Shade>, 3> m_shadeFront;  // the front half's of a duplex line (GL846)
    unsigned m_unityShift = 13;  // unity gain 1 << m_unityShift
    // Per colour row, the 8-bit output of every 16-bit value; empty without gamma.
    std::array<std::vector<uint8_t>, 3> m_gamma;
    // Room for one row's window and values while a line is formed.
    mutable std::vector<uint16_t> m_window;
    mutable std::vector<uint16_t> m_values;
    mutable std::vector<uint8_t> m_side;  // a front half before it is reversed
};

// Replay of the image path's lines, a mode a benchmark switches on so that what it times is the
// host's side of a scan, not the forming of its lines. While on, every line a scan forms is kept
// under its number in the scan (counted from 0), and a later scan whose lines have the same length
// gets the kept lines back instead of having them formed again; a line not kept yet is formed and
// kept. The lines are those of the first scan that formed them: a replayed scan shows what that
// scan saw, whatever the registers, the lamps or the carriage say now. The lines kept are bounded
// (kKeptBytes, at least one line): once that many are kept, line n is the kept line n modulo
// their number, so a long scan repeats its first lines instead of filling memory. Off (the
// default), nothing is kept and every line is formed.
class SimLineReplay {
public:
    static constexpr size_t kKeptBytes = 16u << 20;

    // Switching the mode on or off forgets the lines kept.
    void enable(bool on);
    bool enabled() const { return m_on; }
    // Line `index` of `length` bytes as kept, or null when none is.
    const uint8_t* find(uint64_t index, size_t length) const;
    // Keeps line `index` (a line of another length than those kept replaces them all).
    void keep(uint64_t index, const uint8_t* line, size_t length);
    // Lines kept.
    size_t lines() const { return m_length == 0 ? 0 : m_lines.size() / m_length; }
    // The most lines of `length` bytes that are kept.
    static size_t Capacity(size_t length) { return length == 0 ? 0 : std::max<size_t>(kKeptBytes / length, 1); }

private:
    bool m_on = false;
    size_t m_length = 0;
    std::vector<uint8_t> m_lines;  // lines 0, 1, ... one after another
};

}  // namespace sim
