#include "controller/SimImagePath.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "controller/SimFields.h"

namespace sim {

namespace {

// A field's value in the register file; 0 where the family has no such field.
uint32_t Field(SimChipFamily family, const std::array<uint8_t, 256>& regs, std::string_view name)
{
    const SimField* f = SimFindField(family, name);
    return f ? f->read(regs) : 0;
}

// Registers of the GL846 image-memory plan: the banks of the shading memory, in banks of 8 KiB, one
// register per channel (red, green, blue); on a duplex line the first three name the banks of the
// first half's channels, the next three those of the second half's.
constexpr int kShadingBankRegister = 0xD0;
constexpr int kFrontShadingBankRegister = 0xD3;
constexpr uint64_t kBankBytes = 0x2000;
// Units of the fixed shading places of GL646 and GL841.
constexpr uint64_t kMemoryUnit = 32;

// Three shading words per pixel lie in pages of which the first bytes hold words (0: no pages).
struct ShadingPages {
    uint64_t pageBytes = 0;
    uint64_t wordBytes = 0;
};

ShadingPages PagesOf(SimChipFamily family)
{
    switch (family) {
    case SimChipFamily::GL646: return {};
    case SimChipFamily::GL841: return {1024, 1020};
    case SimChipFamily::GL843:
    case SimChipFamily::GL846: return {512, 504};
    }
    return {};
}

// Byte offset of 32-bit word w from the start of a shading set.
uint64_t WordOffset(uint64_t w, const ShadingPages& pages)
{
    const uint64_t bytes = w * 4;
    if (pages.wordBytes == 0)
        return bytes;
    return bytes / pages.wordBytes * pages.pageBytes + bytes % pages.wordBytes;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

uint16_t SimTestPattern(uint32_t element, uint64_t line, int row)
{
    const unsigned high = static_cast<unsigned>((3 * line + static_cast<unsigned>(row)) & 0xFF);
    return static_cast<uint16_t>(high << 8 | (element & 0xFF));
}

SimLineGeometry SimGeometryFromRegisters(const SimGeneration& gen, const std::array<uint8_t, 256>& regs, bool bgr)
{
    const auto get = [&](std::string_view name) { return Field(gen.family, regs, name); };
    SimLineGeometry g;
    g.dpihw = get("DPIHW");
    g.baseDpi = 600u << g.dpihw;
    g.startElement = get("STRPIXEL");
    g.endElement = get("ENDPIXEL");
    g.dpiset = get("DPISET");
    if (g.endElement > g.startElement)
        g.pixels = static_cast<uint32_t>(uint64_t{g.endElement - g.startElement} * g.dpiset / g.baseDpi);
    g.average = get("AVEENB") != 0;
    const uint32_t filter = get("FILTER");
    g.channels = filter == 0 ? 3 : 1;
    g.row = filter == 0 ? 0 : static_cast<int>(filter) - 1;
    g.bgr = bgr;
    g.depth = get("LINEART") ? SimDepth::Bits1 : get("BITSET") ? SimDepth::Bits16 : SimDepth::Bits8;
    const bool cis = get("CISSET") != 0;
    switch (gen.family) {
    case SimChipFamily::GL646: g.lineRate = cis || get("FASTMOD") != 0; break;
    case SimChipFamily::GL841: g.lineRate = cis || get("SCANMOD") == 4; break;
    case SimChipFamily::GL843:
    case SimChipFamily::GL846: g.lineRate = false; break;
    }
    g.sideBytes = static_cast<size_t>((uint64_t{g.pixels} * static_cast<uint64_t>(g.channels * g.sampleBits()) + 7) / 8);
    // Two sensors in series: twice the read-outs of one line's channels.
    if (SimFindField(gen.family, "CCDLMT") && get("CCDLMT") + 1 == 2u * static_cast<uint32_t>(g.channels) && !g.lineRate)
        g.sides = 2;
    g.lineBytes = g.sideBytes * static_cast<size_t>(g.sides);
    g.shading = get("DVDSET") != 0;
    g.shadeWindowOnly = get("SHDAREA") != 0;
    g.gain4 = get("GAIN4") != 0;
    g.dummy = get("DUMMY");
    g.gamma = get("GMMENB") != 0;
    g.testPattern = get("OPTEST") != 0;
    g.bwHigh = static_cast<uint8_t>(get("BWHI"));
    g.bwLow = static_cast<uint8_t>(get("BWLOW"));
    return g;
}

SimImagePath::SimImagePath(const SimGeneration& gen, const std::array<uint8_t, 256>& regs,
                           const SimImageMemories& memories, bool bgr)
    : m_geo(SimGeometryFromRegisters(gen, regs, bgr))
{
    if (m_geo.channels == 3 && bgr) {
        m_rows[0] = 2;
        m_rows[2] = 0;
    } else if (m_geo.channels == 1) {
        m_rows[0] = m_geo.row;
    }
    m_firstElement.assign(size_t{m_geo.pixels} + 1, m_geo.startElement);
    for (uint32_t p = 1; p <= m_geo.pixels; ++p)  // pixels > 0: DPISET is not 0
        m_firstElement[p] = m_geo.startElement + static_cast<uint32_t>(uint64_t{p} * m_geo.baseDpi / m_geo.dpiset);
    m_oneElementEach = true;
    for (uint32_t p = 0; p < m_geo.pixels; ++p)
        m_oneElementEach = m_oneElementEach && m_firstElement[p + 1] - m_firstElement[p] <= 1;
    m_unityShift = m_geo.gain4 ? 14 : 13;
    if (m_geo.shading)
        LatchShading(gen, regs, memories);
    if (m_geo.gamma && m_geo.depth != SimDepth::Bits16)
        LatchGamma(gen, regs, memories);
}

// ---------------------------------------------------------------------------------------------
// Latching the memories

void SimImagePath::LatchShading(const SimGeneration& gen, const std::array<uint8_t, 256>& regs,
                                const SimImageMemories& mem)
{
    const SimChipFamily chip = gen.family;
    const SimShadingPlaces places = SimShadingMemory(chip);
    const auto placeOf = [&](int channel) {
        return uint64_t{places[std::min<uint32_t>(m_geo.dpihw, 2)][static_cast<size_t>(channel)]} * kMemoryUnit;
    };
    // Entry i of a row's set: output pixel i of the window, or element start + i of the line.
    const size_t entries = m_geo.shadeWindowOnly ? m_geo.pixels
                                                 : m_geo.endElement > m_geo.startElement
                                                       ? m_geo.endElement - m_geo.startElement
                                                       : 0;
    const int channels = m_geo.channels;
    const bool frontBank = chip == SimChipFamily::GL846 && m_geo.sides == 2;
    for (int k = 0; k < channels; ++k)
        for (const bool front : {false, true}) {
        if (front && !frontBank)
            continue;
        const int row = m_rows[k];
        std::vector<Shade>& shade = front ? m_shadeFront[row] : m_shade[row];
        shade.assign(entries, Shade{0, static_cast<uint16_t>(1u << m_unityShift)});

        // Where the row's words start, how far apart they are and in which pages they lie.
        uint64_t base = 0;
        uint64_t first = 0;  // word of the row's first word
        uint64_t stride = 3;
        ShadingPages pages = PagesOf(chip);
        switch (chip) {
        case SimChipFamily::GL646:
        case SimChipFamily::GL841:
            if (m_geo.lineRate) {
                base = placeOf(row);
                stride = 1;
                pages = {};
            } else {
                base = placeOf(0);
                first = static_cast<uint64_t>(row);
            }
            break;
        case SimChipFamily::GL843:
            first = static_cast<uint64_t>(row);
            break;
        case SimChipFamily::GL846: {
            // A duplex colour line's channels each name their bank; otherwise the set lies in
            // the half's first.
            const int bank = (front ? kFrontShadingBankRegister : kShadingBankRegister) + (m_geo.sides == 2 && channels == 3 ? row : 0);
            base = regs[static_cast<size_t>(bank)] * kBankBytes;
            first = static_cast<uint64_t>(row);
            break;
        }
        }

        for (size_t i = 0; i < entries; ++i) {
            uint64_t index = i;
            if (!m_geo.shadeWindowOnly) {
                const uint64_t element = m_geo.startElement + i;
                if (element < m_geo.dummy)
                    continue;  // not shaded
                index = element - m_geo.dummy;
            }
            uint8_t word[4];
            mem.dram.read(base + WordOffset(first + index * stride, pages), word, sizeof word);
            shade[i] = Shade{Le16(word), Le16(word + 2)};
        }
        }
}

void SimImagePath::LatchGamma(const SimGeneration& gen, const std::array<uint8_t, 256>& regs,
                              const SimImageMemories& mem)
{
    const SimChipFamily chip = gen.family;
    if (chip == SimChipFamily::GL646)
        return;  // no gamma: the samples pass unchanged
    const std::array<uint32_t, 3> busTables = SimGammaTables(chip);
    static constexpr const char* kTail[3] = {"GMMFFR", "GMMFFG", "GMMFFB"};
    static constexpr const char* kZero[3] = {"RGMM_Z", "GGMM_Z", "BGMM_Z"};
    for (int k = 0; k < m_geo.channels; ++k) {
        const int c = m_rows[k];
        uint8_t bytes[512];
        std::vector<uint8_t>& lut = m_gamma[c];
        lut.assign(65536, 0);
        if (chip == SimChipFamily::GL846) {
            mem.bus.read(busTables[static_cast<size_t>(c)], bytes, sizeof bytes);
            int32_t point[257];
            point[0] = static_cast<int32_t>(Field(chip, regs, kZero[c]));
            for (int n = 0; n < 256; ++n)
                point[n + 1] = Le16(bytes + 2 * n);
            for (uint32_t x = 0; x < 65536; ++x) {
                const uint32_t seg = x >> 8;
                const int32_t f = static_cast<int32_t>(x & 0xFF);
                const int32_t v = point[seg] + (point[seg + 1] - point[seg]) * f / 256;
                lut[x] = static_cast<uint8_t>(std::clamp(v, 0, 65535) >> 8);
            }
            continue;
        }
        // Breakpoint tables in SRAM from 0, one after another.
        mem.sram.read(static_cast<uint64_t>(c) * sizeof bytes, bytes, sizeof bytes);
        uint16_t entry[256];
        for (int n = 0; n < 256; ++n)
            entry[n] = Le16(bytes + 2 * n);
        const int last = Field(chip, regs, kTail[c]) ? std::min<int>(entry[255], 255) : 255;
        const bool falling = Field(chip, regs, "DECFLAG") != 0;
        // Count the levels whose entry is at (rising: or below, falling: or above) each input.
        std::vector<uint16_t> at(65536, 0);
        for (int n = 1; n <= last; ++n)
            ++at[entry[n]];
        uint32_t levels = 0;
        if (falling) {
            for (uint32_t x = 65536; x-- > 0;) {
                levels += at[x];
                lut[x] = static_cast<uint8_t>(std::min<uint32_t>(levels, 255));
            }
        } else {
            for (uint32_t x = 0; x < 65536; ++x) {
                levels += at[x];
                lut[x] = static_cast<uint8_t>(std::min<uint32_t>(levels, 255));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Forming a line

void SimImagePath::Reduce(const SimSensorLine& sensor, uint64_t line, int row, uint16_t* window,
                          uint16_t* values, uint32_t elementBase, bool front) const
{
    const uint32_t pixels = m_geo.pixels;
    const uint32_t start = m_geo.startElement;
    const uint32_t span = m_geo.endElement - start;  // pixels > 0: the window is not empty
    const uint32_t* firstOf = m_firstElement.data();
    const std::vector<Shade>& set = front && !m_shadeFront[row].empty() ? m_shadeFront[row] : m_shade[row];
    const Shade* shade = set.empty() ? nullptr : set.data();
    const unsigned shift = m_unityShift;
    const auto shaded = [shift](uint32_t s, const Shade& w) -> uint16_t {
        return static_cast<uint16_t>(s > w.dark ? std::min<uint32_t>(((s - w.dark) * w.gain) >> shift, 0xFFFF) : 0);
    };

    // The window's samples, shaded per element when the set covers the whole line.
    if (m_geo.testPattern) {
        for (uint32_t i = 0; i < span; ++i)
            window[i] = SimTestPattern(elementBase + start + i, line, row);
    } else {
        const std::span<const uint16_t> samples = sensor.rows[row];
        const size_t have = samples.size() > start ? std::min<size_t>(samples.size() - start, span) : 0;
        if (have > 0)
            std::memcpy(window, samples.data() + start, have * sizeof(uint16_t));
        std::fill(window + have, window + span, uint16_t{0});
    }
    if (shade && !m_geo.shadeWindowOnly)
        for (uint32_t i = 0; i < span; ++i)
            window[i] = shaded(window[i], shade[i]);

    // Reduction, then the shading of a set that covers the window's output pixels.
    if (pixels == span) {
        std::memcpy(values, window, span * sizeof(uint16_t));  // one element each, in order
    } else if (!m_geo.average || m_oneElementEach) {
        for (uint32_t p = 0; p < pixels; ++p)
            values[p] = window[firstOf[p] - start];
    } else {
        for (uint32_t p = 0; p < pixels; ++p) {
            const uint32_t first = firstOf[p] - start;
            const uint32_t count = std::max<uint32_t>(firstOf[p + 1] - firstOf[p], 1);
            uint32_t sum = 0;
            for (uint32_t i = first; i < first + count; ++i)
                sum += window[i];
            values[p] = static_cast<uint16_t>(sum / count);
        }
    }
    if (shade && m_geo.shadeWindowOnly)
        for (uint32_t p = 0; p < pixels; ++p)
            values[p] = shaded(values[p], shade[p]);
}

void SimImagePath::formLine(const SimSensorLine& sensor, uint64_t line, uint8_t* out) const
{
    FormOneSide(sensor, line, out, 0, false, false);
}

void SimImagePath::formSide(const SimSensorLine& sensor, uint64_t line, uint8_t* out, bool front,
                            uint32_t elementBase) const
{
    if (!front) {
        FormOneSide(sensor, line, out, elementBase, false, false);
        return;
    }
    FormFront(sensor, line, out, elementBase, false);
}

void SimImagePath::formDuplex(const SimSensorLine& rear, const SimSensorLine& front, uint64_t line, uint8_t* out,
                              uint32_t rearBase) const
{
    // The green wires of the two sensors are crossed ahead of the front end: each half's green
    // channel carries the other sensor's green, and that half's shading bank shades it. The test
    // pattern comes in place of what the front end delivers, past the crossing.
    const bool cross = m_geo.channels == 3 && !m_geo.testPattern;
    FormOneSide(rear, line, out, rearBase, false, cross);
    FormFront(front, line, out + m_geo.sideBytes, 0, cross);
    if (!cross)
        return;
    // The rear sensor reads its elements first to last while the front sensor reads last to first:
    // the greens cross between samples at the same place of the two halves.
    uint8_t* second = out + m_geo.sideBytes;
    const size_t pixels = m_geo.pixels;
    if (m_geo.depth == SimDepth::Bits1) {
        for (size_t p = 0; p < pixels; ++p) {
            const size_t at = 3 * p + 1;
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (at % 8));
            const uint8_t a = out[at / 8] & mask;
            out[at / 8] = static_cast<uint8_t>((out[at / 8] & ~mask) | (second[at / 8] & mask));
            second[at / 8] = static_cast<uint8_t>((second[at / 8] & ~mask) | a);
        }
        return;
    }
    const size_t sample = m_geo.depth == SimDepth::Bits16 ? 2 : 1;
    for (size_t p = 0; p < pixels; ++p)
        std::swap_ranges(out + (3 * p + 1) * sample, out + (3 * p + 2) * sample, second + (3 * p + 1) * sample);
}

void SimImagePath::FormFront(const SimSensorLine& sensor, uint64_t line, uint8_t* out, uint32_t elementBase,
                             bool crossGreen) const
{
    m_side.resize(m_geo.sideBytes);
    FormOneSide(sensor, line, m_side.data(), elementBase, true, crossGreen);
    // The front sensor's pixels last to first, whole pixels (all channels) at a time.
    const uint32_t pixels = m_geo.pixels;
    const size_t channels = static_cast<size_t>(m_geo.channels);
    if (m_geo.depth == SimDepth::Bits1) {
        std::memset(out, 0, m_geo.sideBytes);
        const size_t bits = size_t{pixels} * channels;
        for (uint32_t p = 0; p < pixels; ++p)
            for (size_t c = 0; c < channels; ++c) {
                const size_t from = (size_t{pixels} - 1 - p) * channels + c;
                const size_t to = size_t{p} * channels + c;
                if (from < bits && (m_side[from / 8] >> (7 - from % 8) & 1))
                    out[to / 8] |= static_cast<uint8_t>(0x80u >> (to % 8));
            }
        return;
    }
    const size_t pixelBytes = channels * (m_geo.depth == SimDepth::Bits16 ? 2 : 1);
    for (uint32_t p = 0; p < pixels; ++p)
        std::memcpy(out + size_t{p} * pixelBytes, m_side.data() + (size_t{pixels} - 1 - p) * pixelBytes, pixelBytes);
}

void SimImagePath::FormOneSide(const SimSensorLine& sensor, uint64_t line, uint8_t* out, uint32_t elementBase,
                               bool front, bool crossGreen) const
{
    const uint32_t pixels = m_geo.pixels;
    const size_t channels = static_cast<size_t>(m_geo.channels);
    if (m_geo.depth == SimDepth::Bits1)
        std::memset(out, 0, m_geo.sideBytes);  // the bits are set one by one
    // Slot k of pixel p is output sample first + p * step: pixel after pixel, or plane after plane.
    const bool planes = m_geo.planar();
    const size_t step = planes ? 1 : channels;
    if (pixels == 0)
        return;
    m_window.resize(m_geo.endElement - m_geo.startElement);
    m_values.resize(pixels);
    uint16_t* const values = m_values.data();
    for (size_t k = 0; k < channels; ++k) {
        const int row = m_rows[k];
        // A crossed green goes through the other half's channel and is shaded by that half's set.
        Reduce(sensor, line, row, m_window.data(), values, elementBase, crossGreen && row == 1 ? !front : front);
        const size_t first = planes ? k * pixels : k;
        if (m_geo.depth == SimDepth::Bits16) {
            for (uint32_t p = 0; p < pixels; ++p) {
                uint8_t* at = out + 2 * (first + p * step);
                if constexpr (std::endian::native == std::endian::little) {
                    std::memcpy(at, values + p, 2);
                } else {
                    at[0] = static_cast<uint8_t>(values[p]);
                    at[1] = static_cast<uint8_t>(values[p] >> 8);
                }
            }
            continue;
        }
        const std::vector<uint8_t>& lut = m_gamma[row];
        const auto eight = [&](uint16_t v) { return lut.empty() ? static_cast<uint8_t>(v >> 8) : lut[v]; };
        if (m_geo.depth == SimDepth::Bits8) {
            for (uint32_t p = 0; p < pixels; ++p)
                out[first + p * step] = eight(values[p]);
            continue;
        }
        bool white = false;
        for (uint32_t p = 0; p < pixels; ++p) {
            const uint8_t v8 = eight(values[p]);
            if (v8 >= m_geo.bwHigh)
                white = true;
            else if (v8 <= m_geo.bwLow)
                white = false;
            const size_t at = first + p * step;
            if (white)
                out[at / 8] |= static_cast<uint8_t>(0x80u >> (at % 8));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Replay

void SimLineReplay::enable(bool on)
{
    m_on = on;
    m_length = 0;
    m_lines = {};
}

const uint8_t* SimLineReplay::find(uint64_t index, size_t length) const
{
    if (!m_on || length == 0 || length != m_length)
        return nullptr;
    const size_t kept = m_lines.size() / m_length;
    if (index >= kept) {
        if (kept < Capacity(length))
            return nullptr;
        index %= kept;
    }
    return m_lines.data() + index * m_length;
}

void SimLineReplay::keep(uint64_t index, const uint8_t* line, size_t length)
{
    if (!m_on || length == 0)
        return;
    if (length != m_length) {
        m_length = length;
        m_lines.clear();
    }
    // Lines are kept in order: one that would leave a gap is not kept, nor one past the bound.
    if (index != m_lines.size() / m_length || index >= Capacity(length))
        return;
    m_lines.insert(m_lines.end(), line, line + length);
}

}  // namespace sim
