// CScan: line assembly. The reader's side of the line ring: one chip-image line per GetLine from
// the ring's read pointers, then the in-place steps on the caller's line (software gamma of 16-bit
// lines, averaging or byte order, mirror), and the slot given back to the scan task. Also the
// 1-bit packing, the mirror helpers and the duplex line splits. The gathering itself is in
// LineTemplates.h.
#include "engine/Scan.h"

#include "engine/LineTemplates.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>


namespace {

constexpr int kLineWaitMs = 16000;
constexpr uint16_t kRequestMirror = 0x0800;
constexpr int kAverageMinDpi = 600;

// Sample bytes and samples a pixel of a line depth; {0, 0} for depths without whole samples.
struct PixelShape {
    int bytesPerSample = 0;
    int samplesPerPixel = 0;
    int bytes() const { return bytesPerSample * samplesPerPixel; }
};

PixelShape ShapeOf(int bits)
{
    switch (bits) {
    case 8: return {1, 1};
    case 16: return {2, 1};
    case 24: return {1, 3};
    case 48: return {2, 3};
    default: return {};
    }
}

// One line's gathering from a ring: the read pointers, the ring, the pixels, the pixel step and
// ring line in samples, the rows' blend weights (null: none) and their divisor.
struct Gathering {
    uint8_t** ptr;
    uint8_t* ringStart;
    uint8_t* ringEnd;
    int len;
    int step;
    int lineLength;
    const int* frac;
    int div;
    bool staggered;
};

// The template for gray or colour lines of a plain or staggered sensor. Unstaggered gray rows are
// never blended.
template <LineSamplePointer P>
void Gather(unsigned char* dst, const Gathering& g, bool colour)
{
    const int div = g.frac ? g.div : 0;
    if (colour && g.staggered)
        GetStaggeredColorLine<P>(dst, g.ptr, g.ringStart, g.ringEnd, g.len, g.step, g.lineLength, g.frac, div);
    else if (colour)
        GetColorLine<P>(dst, g.ptr, g.ringStart, g.ringEnd, g.len, g.step, g.lineLength, g.frac, div);
    else if (g.staggered)
        GetStaggeredGrayLine<P>(dst, g.ptr, g.ringStart, g.ringEnd, g.len, g.step, g.lineLength, g.frac, div);
    else
        GetGrayLine<P>(dst, g.ptr, g.ringStart, g.ringEnd, g.len, g.step, g.lineLength);
}

// Reverses pixels pixels of a line of depth bits in place; other depths stay.
void Mirror(unsigned char* line, int bits, int pixels)
{
    switch (bits) {
    case 8: gMirrorImage<unsigned char*, unsigned char>(line, 0, 1, pixels); break;
    case 16: gMirrorImage<unsigned short*, unsigned short>(line, 0, 1, pixels); break;
    case 24: gMirrorImage<unsigned char*, unsigned char>(line, 0, 3, pixels); break;
    case 48: gMirrorImage<unsigned short*, unsigned short>(line, 0, 3, pixels); break;
    default: break;
    }
}

// Whether the two sides of a duplex line are mirrored: the first (dst1) is and the second is not,
// unless the feeder's settings choose each (manual) by its mirror value.
std::pair<bool, bool> DuplexMirrors(int manual, const int* doMirror)
{
    if (manual)
        return {doMirror[0] != 0, doMirror[1] != 0};
    return {true, false};
}

// Copies pixels pixels of pixelBytes bytes from src to dst, in reverse order when mirrored.
void CopyPixels(const unsigned char* src, unsigned char* dst, int pixels, int pixelBytes, bool mirrored)
{
    if (pixels <= 0 || pixelBytes <= 0)
        return;
    if (!mirrored) {
        std::memcpy(dst, src, static_cast<size_t>(pixels) * static_cast<size_t>(pixelBytes));
        return;
    }
    for (int j = 0; j < pixels; ++j)
        std::memcpy(dst + static_cast<ptrdiff_t>(j) * pixelBytes,
                    src + static_cast<ptrdiff_t>(pixels - 1 - j) * pixelBytes, static_cast<size_t>(pixelBytes));
}

}  // namespace

CScan::LineSpan CScan::GetLineSpan() const
{
    LineSpan span;
    const int chipPixels = std::max(m_imgScan.nPixels, 0);
    if (m_imgOut.nXDpi == m_imgScan.nXDpi) {
        span.len = std::clamp(m_imgOut.nPixels, 0, chipPixels);
        span.skip = chipPixels - span.len;
    } else {
        span.len = chipPixels;
    }
    return span;
}

bool CScan::GetLine(unsigned char* dst)
{
    if ((m_nSource == kSourceAdf || m_nSource == kSourceSheetfed) && m_nScanStatus != 0)
        return false;
    if (!dst)
        return false;
    const LineSpan span = GetLineSpan();
    const int len = span.len;

    // The ring of the side served.
    uint8_t** ptr = m_pLine;
    uint8_t* ringStart = m_pScanBuf.get();
    uint8_t* ringEnd = m_pScanBufEnd;
    platform::Semaphore* ready = m_semReady.get();
    if (m_nSide == kSideBoth) {
        const bool rear = ApiInterpY() ? ApiCurSide() != 0 : m_bReadRear;
        if (rear) {
            ptr = m_pLineA;
            ringStart = m_pDuplexBufA.get();
            ringEnd = m_pDuplexBufEndA;
            ready = m_semReadyA.get();
        } else {
            ptr = m_pLineB;
            ringStart = m_pDuplexBufB.get();
            ringEnd = m_pDuplexBufEndB;
            ready = m_semReadyB.get();
        }
    }
    if (!ready || !ringStart || ringEnd <= ringStart)
        return false;
    if (ready->wait(kLineWaitMs) != platform::Semaphore::Result::Signalled)
        return false;

    const int bits = m_imgScan.nBits;
    const Gathering g{ptr, ringStart, ringEnd, len, m_nPixelStep, m_nLineLength,
                      m_bInterpolate && m_nFracDiv > 0 ? m_nLineFrac : nullptr, m_nFracDiv, m_nStagger != 0};
    switch (bits) {
    case 24: Gather<unsigned char*>(dst, g, true); break;
    case 48: Gather<unsigned short*>(dst, g, true); break;
    case 8: Gather<unsigned char*>(dst, g, false); break;
    case 16: Gather<unsigned short*>(dst, g, false); break;
    default: {
        // Lines the chip packed itself (1 bit): the chip line's bytes as they are.
        const int bytes = std::max(m_imgScan.nBytesPerLine, 0);
        GetGrayLine<unsigned char*>(dst, ptr, ringStart, ringEnd, bytes, 1, bytes);
        break;
    }
    }

    if (m_bSoftMap16)
        MapSoftGamma(dst, bits, len);

    const int average = SoftwareAverage();
    if (average == 1 && m_imgScan.nXDpi >= kAverageMinDpi)
        AveragePixel(dst, std::min(m_imgScan.nPixels, len));
    else if (average < 0)
        AveragePixelThreshold(dst, average == INT_MIN ? INT_MAX : -average, std::min(m_imgUser.nPixels, len));
    else
        CheckEndianess(dst, len);

    const int mirrorFlag = (RequestFlags() & kRequestMirror) ? 1 : 0;
    if ((m_nSource == kSourceReflective && HorizontalMirror() != mirrorFlag)
        || (m_nSource == kSourceAdf && AdfHorizontalMirror() != mirrorFlag))
        Mirror(dst, bits, len);

    // The slot goes back to the scan task: a count a line, or in chunk mode a count for each
    // whole chunk of bytes released, the rest kept for the next line.
    if (m_semFree) {
        const int chunk = GetScanBulk(0);
        if (chunk <= 0) {
            m_semFree->signal();
            ++g_SemaphoreCounter;
        } else {
            int bytes = m_nRingChunkBytes + std::max(m_imgScan.nBytesPerLine, 0);
            for (; bytes >= chunk; bytes -= chunk)
                m_semFree->signal();
            m_nRingChunkBytes = bytes;
        }
    }
    return true;
}

void CScan::MapSoftGamma(unsigned char* line, int bits, int pixels)
{
    if (!line || !m_pMap || pixels <= 0 || (bits != 16 && bits != 48))
        return;
    if (reinterpret_cast<uintptr_t>(line) % alignof(unsigned short) == 0) {
        if (bits == 48)
            MapColor48(reinterpret_cast<unsigned short*>(line), pixels);
        else
            MapGray16(reinterpret_cast<unsigned short*>(line), pixels);
        return;
    }
    // A caller's line at an odd address: sample by sample.
    const uint16_t* maps[3] = {m_pMapR, bits == 48 ? m_pMapG : m_pMapR, bits == 48 ? m_pMapB : m_pMapR};
    const int spp = bits == 48 ? 3 : 1;
    for (ptrdiff_t s = 0; s < static_cast<ptrdiff_t>(pixels) * spp; ++s) {
        uint8_t* at = line + 2 * s;
        line_assembly::Store<uint16_t>(at, maps[s % spp][line_assembly::Load<uint16_t>(at)]);
    }
}

void CScan::GrayToBw(unsigned char* src, unsigned char* dst, int pixels, int dstBytes)
{
    if (!src || !dst)
        return;
    line_assembly::PackGrayToBw(src, dst, pixels, dstBytes, static_cast<uint8_t>(m_nBwThreshold & 0xFF));
}

void CScan::AveragePixel(void* line, int pixels)
{
    AveragePixelThreshold(line, -1, pixels);
}

void CScan::AveragePixelThreshold(void* line, int limit, int pixels)
{
    auto* bytes = static_cast<uint8_t*>(line);
    if (!bytes)
        return;
    const PixelShape shape = ShapeOf(m_imgScan.nBits);
    if (shape.bytesPerSample == 1)
        line_assembly::AveragePixels<uint8_t>(bytes, shape.samplesPerPixel, pixels, limit);
    else if (shape.bytesPerSample == 2)
        line_assembly::AveragePixels<uint16_t>(bytes, shape.samplesPerPixel, pixels, limit);
}

void CScan::CheckEndianess(void* line, int pixels)
{
    if (m_imgScan.nBits == 48 && line && pixels > 0)
        line_assembly::LittleEndianToHost(static_cast<uint8_t*>(line), static_cast<ptrdiff_t>(pixels) * 3);
}

void CScan::SingleImageL2R(unsigned char* line, int bits, int pixels)
{
    if (line)
        Mirror(line, bits, pixels);
}

bool CScan::OpenMirrorBuf()
{
    m_pMirrorBuf.reset();
    m_pMirrorBuf = NewZeroedBuffer(static_cast<size_t>(std::max(m_imgScan.nBytesPerLine, 0)));
    return true;
}

unsigned char* CScan::SetMirrorBuf(unsigned char* dst)
{
    m_pMirrorDst = dst;
    return m_pMirrorBuf.get();
}

void CScan::MirrorImage()
{
    const int b = m_imgScan.nBits / 8;
    const int lineBytes = m_imgScan.nBytesPerLine;
    if (!m_pMirrorBuf || !m_pMirrorDst || b <= 0 || lineBytes <= 0)
        return;
    // Never more pixels than the line's bytes hold.
    const int pixels = std::clamp(m_imgScan.nPixels, 0, lineBytes / b);
    for (int i = 0; i < pixels; ++i)
        std::memcpy(m_pMirrorDst + lineBytes - static_cast<ptrdiff_t>(i + 1) * b,
                    m_pMirrorBuf.get() + static_cast<ptrdiff_t>(i) * b, static_cast<size_t>(b));
}

bool CScan::CloseMirrorBuf()
{
    m_pMirrorBuf.reset();
    return true;
}

void CScan::DuplexImageProcess(unsigned char* src, unsigned char* dst1, unsigned char* dst2, int len, int bits)
{
    const PixelShape shape = ShapeOf(bits);
    if (!src || !dst1 || !dst2 || len <= 0 || shape.bytes() == 0)
        return;
    const auto [mirror1, mirror2] = DuplexMirrors(AdfManualSetParam(), AdfDoMirrorImage());
    // A side's pixels never reach past its half of the line.
    const int pixels = std::clamp(m_imgScan.nPixels, 0, len / shape.bytes());
    const unsigned char* halves[2] = {src + len, src};
    unsigned char* dsts[2] = {dst1, dst2};
    const bool mirrors[2] = {mirror1, mirror2};
    for (int side = 0; side < 2; ++side) {
        if (shape.samplesPerPixel == 1 && !mirrors[side])
            std::memcpy(dsts[side], halves[side], static_cast<size_t>(len));
        else
            CopyPixels(halves[side], dsts[side], pixels, shape.bytes(), mirrors[side]);
    }
}

void CScan::DuplexColorToGray(unsigned char* src, unsigned char* dst1, unsigned char* dst2, int bits)
{
    if (!src || !dst1 || !dst2 || (bits != 8 && bits != 16))
        return;
    const auto [mirror1, mirror2] = DuplexMirrors(AdfManualSetParam(), AdfDoMirrorImage());
    const int pixels = std::max(m_imgScan.nPixels, 0);
    const int bps = bits / 8;
    const int pixelBytes = 3 * bps;

    // Host correction of 8-bit lines: the sample less its dark level, scaled by its gain, through
    // the host table of the chosen channel.
    const int lutRow = ColorToDuplexGray()[1] - 1;
    if (bits == 8 && m_bHostCorrect && lutRow >= 0 && lutRow < 3) {
        constexpr int kWordsPerPixel = 6;  // dark and gain of three channels
        constexpr int kShadingPixels = static_cast<int>(sizeof(m_wHostShading) / sizeof(m_wHostShading[0])) / kWordsPerPixel;
        const uint32_t unity = _GAIN4(false) ? 0x4000u : 0x2000u;
        const uint8_t* lut = m_byHostLut[lutRow];
        const int x = m_imgScan.nX;
        auto correct = [&](int channel, int pixel, int shadingPixel) -> uint8_t {
            const uint32_t s = src[static_cast<ptrdiff_t>(pixel) * pixelBytes + channel];
            // Pixels the shading does not cover pass uncorrected.
            uint32_t dark = 0;
            uint32_t gain = unity;
            if (shadingPixel >= 0 && shadingPixel < kShadingPixels) {
                dark = m_wHostShading[shadingPixel * kWordsPerPixel + channel * 2] >> 8;
                gain = m_wHostShading[shadingPixel * kWordsPerPixel + channel * 2 + 1];
            }
            if (s <= dark)
                return lut[0];
            return lut[std::min<uint32_t>((s - dark) * gain / unity, 255)];
        };
        // The sides' own mirror settings do not apply here: the front side comes mirrored.
        for (int i = 0; i < pixels; ++i) {
            dst1[i] = correct(0, pixels - 1 - i, pixels - x - 1 - i);
            dst2[i] = correct(1, i, x + i);
        }
        return;
    }

    for (int i = 0; i < pixels; ++i) {
        const int p1 = mirror1 ? pixels - 1 - i : i;
        const int p2 = mirror2 ? pixels - 1 - i : i;
        std::memcpy(dst1 + static_cast<ptrdiff_t>(i) * bps, src + static_cast<ptrdiff_t>(p1) * pixelBytes,
                    static_cast<size_t>(bps));
        std::memcpy(dst2 + static_cast<ptrdiff_t>(i) * bps, src + static_cast<ptrdiff_t>(p2) * pixelBytes + bps,
                    static_cast<size_t>(bps));
    }
}

void CScan::Xchg(unsigned char*& a, unsigned char*& b) { std::swap(a, b); }
