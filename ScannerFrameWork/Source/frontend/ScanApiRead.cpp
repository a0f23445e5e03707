// Line delivery of the scanner API: the entries apiRead and apiReadDuplex, and the reads of the
// front-end object that fill the host's buffers line by line, with the end of a feeder's page.
#include "frontend/ScanApiRead.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "engine/Interpolate.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"
#include "frontend/ScanApiLayout.h"
#include "frontend/ScanApiStart.h"

std::atomic<int> g_iApReadLines{0};
std::atomic<bool> fFillBackGround{false};

namespace line_delivery {

int RetryBudget(int lineSel, bool bothSides, bool firstRead, int scanXDpi, int scanTop, bool highSpeed)
{
    int64_t r = int64_t{std::max(lineSel, 0)} + (firstRead ? (bothSides ? 6 : 3) : 1);
    if (scanXDpi > (bothSides ? 600 : 300))
        r *= 2;
    if (firstRead && scanTop > 1000)
        r *= 2;
    if (!highSpeed)
        r *= 2;
    return static_cast<int>(std::clamp<int64_t>(r, 1, INT_MAX));
}

size_t SlotOffset(uint32_t i, uint32_t bufLines, size_t lineBytes, bool bottomUp)
{
    const uint32_t slot = bottomUp ? bufLines - 1 - i : i;
    return size_t{slot} * lineBytes;
}

int ProducedPixelBytes(int outBits) { return outBits < 8 ? 1 : outBits / 8; }

std::optional<Window> CutWindow(const tagSCANAPI_SCAN_PROPERTY& asked, const tagSCANAPI_SCAN_PROPERTY& widened,
                                int outBits, int producedPixels)
{
    tagSCANAPI_IMAGE_INFO own = {};
    if (image_layout::ImageLayout(asked, own) != kResultOk)
        return std::nullopt;
    // The widened window's left edge at the asked resolution.
    tagSCANAPI_SCAN_PROPERTY wide = widened;
    wide.dwXDpi = asked.dwXDpi;
    tagSCANAPI_IMAGE_INFO whole = {};
    if (image_layout::ImageLayout(wide, whole) != kResultOk)
        return std::nullopt;
    if (own.dwPixels > static_cast<uint32_t>(std::max(producedPixels, 0)) || own.dwBytesPerLine > INT_MAX)
        return std::nullopt;
    const int64_t room = int64_t{producedPixels} - own.dwPixels;
    const int64_t left = std::clamp<int64_t>(int64_t{own.dwLeft} - whole.dwLeft, 0, room);
    Window w;
    w.pixels = static_cast<int>(own.dwPixels);
    w.bytes = static_cast<int>(own.dwBytesPerLine);
    w.offset = static_cast<int>(left * ProducedPixelBytes(outBits));
    return w;
}

}  // namespace line_delivery

namespace {

constexpr size_t kSlack = 16;  // bytes past each part of the work buffer: a resampling's last pixel

// A part of the work buffer: what is written and read there, some slack, and the next part on a
// multiple of 8 (16-bit samples aligned).
size_t WorkPartBytes(size_t bytes) { return (bytes + kSlack + 7) & ~size_t{7}; }

bool SixteenBit(int bits) { return bits == 16 || bits == 48; }

// The entries' answer of a read: 0, or 6 once with the end-of-page option when the page ended;
// the scan status of a failed read (jam, cover open), else -89.
int ReadAnswer(bool ok, int status, bool endOfPageOption)
{
    if (ok)
        return endOfPageOption && status == CScan::kStatusEndOfPage ? kResultEndOfPage : kResultOk;
    if (status == CScan::kStatusJam)
        return kResultDocumentJam;
    if (status == CScan::kStatusCoverOpen)
        return kResultCoverOpen;
    return kResultFailed;
}

}  // namespace

extern "C" int apiRead(unsigned char* buffer, unsigned int size, unsigned int* lines)
{
    try {
        if (!api || !api->m_bScanStarted)
            return kResultNotReady;
        if (!lines || (!buffer && size != 0))
            return kResultBadArgument;
        // A scan of both sides is read with apiReadDuplex.
        if (api->m_nSide == CScan::kSideBoth)
            return kResultBadArgument;
        const bool ok = api->Read(buffer, size, lines);
        return ReadAnswer(ok, api->m_nScanStatus, (start_scan.byOptions & kOptionEndOfPage) != 0);
    } catch (...) {
        return kResultFailed;
    }
}

extern "C" int apiReadDuplex(unsigned char* front, unsigned char* rear, unsigned int size, unsigned int* lines)
{
    try {
        if (!api || !api->m_bScanStarted)
            return kResultNotReady;
        if (!lines || ((!front || !rear) && size != 0))
            return kResultBadArgument;
        if (api->m_nSide != CScan::kSideBoth)
            return kResultBadArgument;
        const bool ok = api->ReadDuplex(front, rear, size, lines);
        const int answer = ReadAnswer(ok, api->m_nScanStatus, (start_scan.byOptions & kOptionEndOfPage) != 0);
        // Reported once: the later reads of the page deliver background lines.
        if (answer == kResultEndOfPage)
            api->m_nScanStatus = CScan::kStatusNormal;
        return answer;
    } catch (...) {
        return kResultFailed;
    }
}

// ---- The reader's set-up ------------------------------------------------------------------------

int CScanApi::RetryBudget(bool bothSides, bool firstRead)
{
    return line_delivery::RetryBudget(_LINESEL(false), bothSides, firstRead, m_imgScan.nXDpi, m_imgScan.nY, Hispeed());
}

bool CScanApi::BeginReading(bool bothSides)
{
    m_bOutCut = false;
    m_nOutPixels = m_imgUser.nPixels;
    m_nOutBytes = m_imgUser.nBytesPerLine;
    m_nOutOffset = 0;
    const bool lineArt = m_imgOut.nBits == 1 && m_imgScan.nBits == 8;
    const bool otherX = m_imgOut.nXDpi != m_imgScan.nXDpi;
    // The pixels of a produced line: resampled across to the output's, else what GetLine
    // assembles (the output's, never more than the chip's).
    const int produced = otherX ? m_imgOut.nPixels : std::min(m_imgOut.nPixels, m_imgScan.nPixels);
    if (bothSides && m_bWindowWidened) {
        if (const auto w = line_delivery::CutWindow(user_property, scan_property, m_imgOut.nBits, produced)) {
            m_bOutCut = true;
            m_nOutPixels = w->pixels;
            m_nOutBytes = w->bytes;
            m_nOutOffset = w->offset;
        }
    }
    m_bFillStarted = false;
    g_iApReadLines = 0;
    g_iScannerReadLines = 0;
    fFillBackGround = false;
    m_bSheetEnded = false;
    m_bNoMoreLines = false;

    m_bTaskStarted = StartScan2(1);
    m_dwLinesLeft = static_cast<uint32_t>(std::max(m_imgOut.nLines, 0));
    m_bFirstRead = false;

    // The work buffer: a chip (or y-resampled) line, a line resampled across, and per side the
    // source line of y resampling, each part on its own and large enough for what is written and
    // read there.
    ReadPlan& p = m_readPlan;
    p = {};
    p.lineArt = lineArt;
    p.otherX = otherX;
    p.wide = SixteenBit(m_imgScan.nBits);
    p.spp = m_imgScan.nBits == 24 || m_imgScan.nBits == 48 ? 3 : 1;
    const int pixelBytes = line_delivery::ProducedPixelBytes(m_imgOut.nBits);
    const size_t chipBytes = static_cast<size_t>(std::max(m_imgScan.nBytesPerLine, 0));
    const size_t delivered = static_cast<size_t>(std::max(m_nOutOffset, 0)) + static_cast<size_t>(std::max(m_nOutBytes, 0));
    p.producedBytes = static_cast<size_t>(std::max(m_imgOut.nPixels, 0)) * static_cast<size_t>(pixelBytes);
    p.deliveredPixelBytes = static_cast<size_t>(std::max(m_nOutPixels, 0)) * static_cast<size_t>(pixelBytes);
    p.direct = !m_bInterpY && !otherX && !lineArt && !m_bOutCut && m_nOutBytes == m_imgScan.nBytesPerLine &&
               m_imgOut.nBytesPerLine == m_imgScan.nBytesPerLine;
    const size_t chipPart = WorkPartBytes(std::max(chipBytes, delivered));
    const size_t producedPart = WorkPartBytes(
        std::max({p.producedBytes, static_cast<size_t>(std::max(m_imgOut.nBytesPerLine, 0)), delivered}));
    const size_t slotPart = WorkPartBytes(chipBytes);
    p.chipAt = 0;
    p.producedAt = chipPart;
    const size_t slotsAt = chipPart + producedPart;
    m_nLineBufSize = slotsAt + 2 * slotPart;
    m_pLineBuf.reset(new (std::nothrow) uint8_t[m_nLineBufSize]());
    if (!m_pLineBuf) {
        m_nLineBufSize = 0;
        m_pSideLine[0] = m_pSideLine[1] = nullptr;
        return false;
    }
    m_pSideLine[0] = m_pLineBuf.get() + slotsAt;
    m_pSideLine[1] = m_pSideLine[0] + slotPart;
    m_nCurSide = 0;

    // Leading lines of a flatbed scan the reader drops (DiscardLine hundredths of an inch).
    m_nDiscardLines = 0;
    if (!bothSides && DiscardLine() > 0 && m_nSource == kSourceReflective)
        m_nDiscardLines = static_cast<int>(std::min<int64_t>(int64_t{DiscardLine()} * m_imgOut.nYDpi / 100, INT_MAX));
    return m_bTaskStarted;
}

// ---- The end of a page ----------------------------------------------------------------------------

bool CScanApi::PageEnded() const
{
    if (m_bSheetEnded)
        return true;
    const int delivered = g_iApReadLines, sheet = g_iScannerReadLines;
    return !m_bFillStarted && delivered >= 1 && sheet >= 1 && delivered >= sheet;
}

uint8_t CScanApi::FillByte(int side)
{
    if (start_scan.byOptions & kOptionOwnFill)
        return side == 0 ? start_scan.byFrontFill : start_scan.byRearFill;
    return static_cast<uint8_t>(BackGround());
}

CScanApi::LineResult CScanApi::ReadOneLine(unsigned char* slot, int& failures, int budget)
{
    for (;;) {
        if (GetUserLine(slot))
            return LineResult::Delivered;
        if (m_bNoMoreLines) {
            m_bNoMoreLines = false;
            // A feeder's transfer that ended with every line read: the sheet has ended.
            const bool feeder = m_nSource == kSourceAdf || m_nSource == kSourceSheetfed || ApplyAdfScan() != 0;
            if (feeder && m_nScanStatus == kStatusNormal && m_taskEnd == TaskEnd::AllRead) {
                m_bSheetEnded = true;
                return LineResult::PageEnd;
            }
            return LineResult::Failed;
        }
        if (++failures >= budget)
            return LineResult::Failed;
    }
}

// ---- The reads --------------------------------------------------------------------------------------

bool CScanApi::Read(unsigned char* buffer, unsigned int size, unsigned int* lines)
{
    const uint32_t userBytes = static_cast<uint32_t>(std::max(m_imgUser.nBytesPerLine, 1));
    const uint32_t bufLines = size / userBytes;
    m_bLinesRead = true;
    bool ok = true;
    const bool first = m_bFirstRead;
    if (first)
        ok = BeginReading(false);
    const int budget = RetryBudget(false, first);
    const uint32_t n = std::min(bufLines, m_dwLinesLeft);
    const bool bottomUp = (m_imgOut.nFlags & kImgBottomUp) != 0;
    const auto slot = [&](uint32_t i) {
        return buffer + line_delivery::SlotOffset(i, bufLines, userBytes, bottomUp);
    };
    const size_t fillBytes = static_cast<size_t>(std::min<int64_t>(std::max(m_nOutBytes, 0), userBytes));
    const uint8_t fill = FillByte(m_nSide == kSideFront ? 0 : 1);

    uint32_t i = 0;
    int failures = 0;
    // Without a scan task no line can come: the call fails at once.
    if (!m_bTaskStarted)
        ok = false;
    while (ok && i < n) {
        if (!fFillBackGround && PageEnded()) {
            m_bFillStarted = true;
            fFillBackGround = true;
            if (start_scan.byOptions & kOptionEndOfPage) {
                m_nScanStatus = kStatusEndOfPage;
                m_dwLinesLeft = i;
                break;
            }
        }
        if (fFillBackGround) {
            // The rest of the page: background, without asking the engine.
            g_iApReadLines += static_cast<int>(n - i);
            for (; i < n; ++i)
                std::memset(slot(i), fill, fillBytes);
            break;
        }
        const LineResult r = ReadOneLine(slot(i), failures, budget);
        if (r == LineResult::PageEnd)
            continue;
        if (r == LineResult::Failed) {
            ok = false;
            break;
        }
        if (m_nDiscardLines > 0) {
            --m_nDiscardLines;  // dropped: the slot is used again
            continue;
        }
        ++g_iApReadLines;
        ++i;
    }
    *lines = i;
    m_dwLinesLeft -= std::min(m_dwLinesLeft, i);
    if (!ok)
        m_bLinesRead = false;
    return ok;
}

bool CScanApi::ReadDuplex(unsigned char* front, unsigned char* rear, unsigned int size, unsigned int* lines)
{
    m_bLinesRead = true;
    bool ok = true;
    const bool first = m_bFirstRead;
    if (first)
        ok = BeginReading(true);
    const int budget = RetryBudget(true, first);
    const uint32_t lineBytes = static_cast<uint32_t>(std::max(m_nOutBytes, 1));
    const uint32_t bufLines = size / lineBytes;
    // Lines of each side: the sides come in pairs, front then rear.
    const uint32_t n = std::min(bufLines, m_dwLinesLeft / 2);
    const bool bottomUp = (m_imgOut.nFlags & kImgBottomUp) != 0;
    unsigned char* const buffers[2] = {front, rear};
    const auto slot = [&](uint32_t pair, int side) {
        return buffers[side] + line_delivery::SlotOffset(pair, bufLines, lineBytes, bottomUp);
    };
    const auto fillLine = [&](uint32_t pair, int side) { std::memset(slot(pair, side), FillByte(side), lineBytes); };

    uint32_t pair = 0;
    int failures = 0;
    if (!m_bTaskStarted)
        ok = false;
    while (ok && pair < n) {
        if (!fFillBackGround && PageEnded()) {
            m_bFillStarted = true;
            fFillBackGround = true;
            if (start_scan.byOptions & kOptionEndOfPage) {
                m_nScanStatus = kStatusEndOfPage;
                break;
            }
        }
        if (fFillBackGround) {
            g_iApReadLines += static_cast<int>(2 * (n - pair));
            for (; pair < n; ++pair) {
                fillLine(pair, 0);
                fillLine(pair, 1);
            }
            break;
        }
        int side = 0;
        for (; side < 2; ++side) {
            m_bReadRear = side == 1;
            const LineResult r = ReadOneLine(slot(pair, side), failures, budget);
            if (r == LineResult::Failed) {
                ok = false;
                break;
            }
            if (r == LineResult::PageEnd) {
                // The rear of a pair whose front came: background, the pair complete.
                if (side == 1) {
                    fillLine(pair, 1);
                    ++g_iApReadLines;
                    side = 2;
                }
                break;
            }
            ++g_iApReadLines;
        }
        if (!ok)
            break;
        if (side == 2)
            ++pair;
    }
    m_bReadRear = false;
    *lines = pair;
    m_dwLinesLeft -= std::min(m_dwLinesLeft, 2 * pair);
    if (!ok)
        m_bLinesRead = false;
    return ok;
}
