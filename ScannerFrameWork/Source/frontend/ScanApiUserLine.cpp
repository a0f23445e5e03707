// One delivered line of the scanner API's reader: a source line from the engine's ring (resampled
// down the page when the output's y resolution is not the chip's, the two sides of a scan of both
// in turn), resampled across, packed to 1 bit for line art and the delivered window cut out of it.
// Every way writes exactly m_nOutBytes bytes into the host's line.
#include <algorithm>
#include <cstring>

#include "engine/Interpolate.h"
#include "frontend/ScanApi.h"

namespace {

bool Aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(unsigned short) == 0; }

unsigned short* Wide(unsigned char* p) { return reinterpret_cast<unsigned short*>(p); }

}  // namespace

bool CScanApi::FetchLine(unsigned char* dst)
{
    // A line asked for when none can come would only wait out the engine's line wait.
    if (ScanLinesEnded()) {
        m_bNoMoreLines = true;
        return false;
    }
    return GetLine(dst);
}

bool CScanApi::ResampledLine(unsigned char* dst)
{
    const bool wide = m_readPlan.wide;
    for (;;) {
        const int side = m_nCurSide;
        unsigned char* source = m_pSideLine[side];
        if ((m_nInterpState[side] & kInterpolateNextLine) != 0 && !FetchLine(source))
            return false;
        const int state = wide ? InterpolateY<unsigned short>(Wide(source), Wide(dst), 0, 0, 0, false)
                               : InterpolateY<unsigned char>(source, dst, 0, 0, 0, false);
        if (state < 0)
            return false;  // resampling not set up: nothing can come of this scan
        m_nInterpState[side] = state;
        if ((state & kInterpolateLineReady) != 0)
            return true;
        if (m_nSide == kSideBoth)
            m_nCurSide = 1 - side;
    }
}

void CScanApi::DeliverLine(unsigned char* src, unsigned char* line)
{
    const ReadPlan& p = m_readPlan;
    unsigned char* produced = m_pLineBuf.get() + p.producedAt;
    const int scanX = m_imgScan.nXDpi, outX = m_imgOut.nXDpi;
    const size_t bytes = static_cast<size_t>(m_nOutBytes > 0 ? m_nOutBytes : 0);
    const size_t offset = static_cast<size_t>(m_nOutOffset > 0 ? m_nOutOffset : 0);
    if (p.lineArt) {
        // Packed from 8-bit gray: resampled across first, into a line of its own (the source line
        // may still be needed by y resampling).
        unsigned char* gray = src;
        if (p.otherX) {
            InterpolateX<unsigned char>(src, produced, scanX, outX, 1, m_imgOut.nPixels);
            gray = produced;
        }
        GrayToBw(gray + offset, line, m_nOutPixels, m_nOutBytes);
        return;
    }
    if (!p.otherX) {
        std::memcpy(line, src + offset, bytes);
        return;
    }
    // Resampled across: straight into the host's line when it is the whole produced line and its
    // address suits the samples, else through the work buffer with the window cut out after.
    // Only the line's pixels are resampled: the bytes an alignment adds after them are 0.
    if (!m_bOutCut && (!p.wide || Aligned16(line))) {
        const size_t pixelBytes = std::min(p.deliveredPixelBytes, bytes);
        if (p.wide)
            InterpolateX<unsigned short>(Wide(src), Wide(line), scanX, outX, p.spp, static_cast<int>(pixelBytes));
        else
            InterpolateX<unsigned char>(src, line, scanX, outX, p.spp, static_cast<int>(pixelBytes));
        std::memset(line + pixelBytes, 0, bytes - pixelBytes);
        return;
    }
    const int producedBytes = static_cast<int>(p.producedBytes);
    if (p.wide)
        InterpolateX<unsigned short>(Wide(src), Wide(produced), scanX, outX, p.spp, producedBytes);
    else
        InterpolateX<unsigned char>(src, produced, scanX, outX, p.spp, producedBytes);
    std::memcpy(line, produced + offset, bytes);
}

bool CScanApi::GetUserLine(unsigned char* line)
{
    if (!line || !m_pLineBuf)
        return false;
    const ReadPlan& p = m_readPlan;
    unsigned char* chip = m_pLineBuf.get() + p.chipAt;
    if (m_bInterpY) {
        if (!ResampledLine(chip))
            return false;
        DeliverLine(chip, line);
        // The sides take turns line by line.
        if (m_nSide == kSideBoth)
            m_nCurSide = 1 - m_nCurSide;
        return true;
    }
    if (p.direct)
        return FetchLine(line);
    if (!FetchLine(chip))
        return false;
    DeliverLine(chip, line);
    return true;
}
