// The line ring: its geometry (how many lines, where each colour and stagger row is read) and,
// on CScan, the rings of a simplex and a duplex scan and the bulk chunking settings.
#include "engine/Scan.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace scan_ring {

namespace {

// |d| x yDpi / sensorDpi taken upward, with the sign of d.
int64_t RingLines(int64_t d, int yDpi, int sensorDpi)
{
    if (sensorDpi <= 0 || yDpi <= 0)
        return 0;
    const int64_t m = (d < 0 ? -d : d) * yDpi;
    const int64_t q = (m + sensorDpi - 1) / sensorDpi;
    return d < 0 ? -q : q;
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

int RowLines(int d, int yDpi, int sensorDpi)
{
    return static_cast<int>(RingLines(d, yDpi, sensorDpi));
}

RingGeometry Layout(const RingInput& in)
{
    RingGeometry g;
    const int S = in.sensorDpi;
    const int Y = in.yDpi;
    const int64_t B = in.bytesPerLine;
    if (S <= 0 || Y <= 0 || B <= 0 || in.bits <= 0 || in.lines < 0)
        return g;

    g.stagger = in.xDpi == S ? (in.evenStart ? in.staggeredLine : -in.staggeredLine) : 0;
    const int64_t s = g.stagger;
    const int64_t L = in.lineSpace;
    const bool gray = in.bits < 24;

    // Distances of the rows in sensor lines, in pointer order: red, green, blue, then the
    // staggered red, green, blue (gray: the row and its staggered twin).
    int64_t dist[6] = {};
    int64_t delay = 1;
    if (in.bits < 8) {
        g.pointers = 1;
    } else if (gray) {
        g.pointers = s != 0 ? 2 : 1;
        dist[1] = s;
        // The staggered row may lie further in the ring than its distance in sensor lines.
        delay = std::max(Abs(s), Abs(RingLines(s, Y, S))) + 1;
    } else {
        g.pointers = s != 0 ? 6 : 3;
        const int64_t d[6] = {0, L, 2 * L, s, s + L, s + 2 * L};
        std::copy(d, d + 6, dist);
        delay = Abs(RingLines(2 * L, Y, S)) + 1 + Abs(RingLines(s, Y, S));
    }

    const int sampling = std::max(in.sampling, 1);
    const int spare = in.scanBufLines > 0 ? in.scanBufLines : 7;
    int64_t readLines;
    int64_t bufLines = delay + spare;
    if (in.duplex) {
        readLines = in.lines + delay + in.extraLines;
        readLines += readLines & 1;
        bufLines += bufLines & 1;
    } else {
        readLines = in.lines + delay * sampling + in.extraLines;
    }

    int64_t ringBytes;
    int64_t chunks = 0;
    if (in.chunkBytes > 0) {
        const int64_t c = in.chunkBytes;
        chunks = std::max<int64_t>((bufLines * B + c - 1) / c, in.minChunks);
        ringBytes = chunks * c;
        g.allocBytes = ringBytes + B;
        bufLines = ringBytes / B;
    } else {
        ringBytes = bufLines * B;
        g.allocBytes = ringBytes;
    }
    if (g.allocBytes > INT_MAX || readLines > INT_MAX || readLines < 0)
        return g;
    g.delayLines = static_cast<int>(delay);
    g.readLines = static_cast<int>(readLines);
    g.bufLines = static_cast<int>(bufLines);
    g.ringChunks = static_cast<int>(chunks);
    g.ringBytes = static_cast<int>(ringBytes);
    g.ok = true;

    if (in.bits < 8)
        return g;

    // Each row is read at its distance from the earliest row, blended with the line before by
    // the part of a line that distance leaves over.
    int64_t earliest = 0;
    for (int i = 0; i < g.pointers; ++i)
        earliest = std::min(earliest, dist[i]);
    int64_t at[6] = {};
    for (int i = 0; i < g.pointers; ++i) {
        at[i] = RingLines(dist[i] - earliest, Y, S) * B;
        g.frac[i] = static_cast<int>((dist[i] - earliest) * Y % S);
    }

    int step = in.bits / 8;
    int channel = 0;
    if (!gray) {
        step = in.lineRate ? in.bits / 24 : in.bits / 8;
        channel = in.lineRate ? static_cast<int>(B / 3) : in.bits / 24;
    }
    for (int i = 0; i < g.pointers; ++i)
        g.offset[i] = static_cast<int>(at[i]) + (i % 3) * channel + (i >= (gray ? 1 : 3) ? step : 0);
    if (s != 0)
        step *= 2;
    if (!gray && in.swapRB) {
        std::swap(g.offset[0], g.offset[2]);
        std::swap(g.frac[0], g.frac[2]);
        std::swap(g.offset[3], g.offset[5]);
        std::swap(g.frac[3], g.frac[5]);
    }
    if (in.bits == 16 || in.bits == 48) {
        step /= 2;
        g.lineLength = static_cast<int>(B / 2);
    } else {
        g.lineLength = static_cast<int>(B);
    }
    g.pixelStep = step;

    g.fracDiv = S;
    for (int i = 0; i < g.pointers; ++i) {
        if (g.frac[i] < 1)
            g.frac[i] = S;
        else
            g.interpolate = true;
    }
    return g;
}

}  // namespace scan_ring

// ---- CScan -----------------------------------------------------------------------------------

int CScan::GetScanBulk(int i)
{
    if (i < 0 || i > 1)
        return 0;
    if (m_bBox && BoxScanBulk()[i] != 0)
        return BoxScanBulk()[i];
    return ScanBulk()[i];
}

int CScan::GetLimitScan() { return m_bBox && BoxLimitScan() != 0 ? BoxLimitScan() : LimitScan(); }

namespace {

// What the ring's layout depends on, from the chip's image, the settings and the register image.
scan_ring::RingInput RingInputOf(CScan& scan, bool duplex)
{
    scan_ring::RingInput in;
    in.sensorDpi = scan.SensorDpi();
    in.xDpi = scan.m_imgScan.nXDpi;
    in.yDpi = scan.m_imgScan.nYDpi;
    in.bits = scan.m_imgScan.nBits;
    in.bytesPerLine = scan.m_imgScan.nBytesPerLine;
    in.lines = scan.m_imgScan.nLines;
    in.staggeredLine = scan.StaggeredLine();
    in.evenStart = ((scan._STRPIXEL(false) - scan._TGW(false) - 2 * scan._TGSHLD(false)) & 1) == 0;
    in.lineSpace = scan.LineSpace();
    in.lineRate = scan.IsLineRate();
    in.swapRB = (scan.PixelBGR() != 0) != ((scan.m_imgScan.nFlags & kImgSwapRB) != 0);
    in.scanBufLines = scan.ScanBufLines();
    in.chunkBytes = scan.GetScanBulk(0);
    in.minChunks = scan.GetScanBulk(1);
    in.duplex = duplex;
    if (duplex) {
        in.extraLines = scan.m_nSource == 8 ? scan.m_nDuplexGap : 0;
    } else {
        in.sampling = scan.SamplesPerLine();
        if (scan.DiscardLine() != 0 && scan.m_nSource == 0)
            in.extraLines = static_cast<int>(int64_t{scan.DiscardLine()} * scan.m_imgScan.nYDpi / 100);
    }
    return in;
}

// The geometry's members of the scan object.
void TakeRingGeometry(CScan& scan, const scan_ring::RingGeometry& g)
{
    scan.m_nStagger = g.stagger;
    scan.m_nDelayLines = g.delayLines;
    scan.m_nReadLines = g.readLines;
    scan.m_nBufLines = g.bufLines;
    scan.m_nRingChunks = g.ringChunks;
    scan.m_nPixelStep = g.pixelStep;
    scan.m_nLineLength = g.lineLength;
    scan.m_nFracDiv = g.fracDiv;
    std::copy(g.frac, g.frac + 6, scan.m_nLineFrac);
    scan.m_bInterpolate = g.interpolate;
}

// Read pointers at the geometry's offsets into ring; null where the geometry has none.
void PointInto(uint8_t* ring, const scan_ring::RingGeometry& g, uint8_t* (&pointers)[6])
{
    for (int i = 0; i < 6; ++i)
        pointers[i] = ring && i < g.pointers ? ring + g.offset[i] : nullptr;
}

}  // namespace

bool CScan::SetScanBuf()
{
    m_bInterpolate = false;
    m_pScanBuf.reset();
    m_pScanBufEnd = nullptr;
    const scan_ring::RingGeometry g = scan_ring::Layout(RingInputOf(*this, false));
    if (!g.ok) {
        PointInto(nullptr, g, m_pLine);
        return false;
    }
    TakeRingGeometry(*this, g);
    m_pScanBuf = NewZeroedBuffer(static_cast<size_t>(g.allocBytes));
    PointInto(m_pScanBuf.get(), g, m_pLine);
    if (!m_pScanBuf)
        return false;
    m_pScanBufEnd = m_pScanBuf.get() + g.ringBytes;
    return true;
}

bool CScan::SetDuplexScanBuf()
{
    FreeDuplexScanBuf();
    const scan_ring::RingGeometry g = scan_ring::Layout(RingInputOf(*this, true));
    if (!g.ok)
        return false;
    TakeRingGeometry(*this, g);
    m_pDuplexBufA = NewZeroedBuffer(static_cast<size_t>(g.allocBytes));
    m_pDuplexBufB = NewZeroedBuffer(static_cast<size_t>(g.allocBytes));
    if (!m_pDuplexBufA || !m_pDuplexBufB) {
        FreeDuplexScanBuf();
        return false;
    }
    PointInto(m_pDuplexBufA.get(), g, m_pLineA);
    PointInto(m_pDuplexBufB.get(), g, m_pLineB);
    m_pDuplexBufEndA = m_pDuplexBufA.get() + g.ringBytes;
    m_pDuplexBufEndB = m_pDuplexBufB.get() + g.ringBytes;
    return true;
}

void CScan::FreeDuplexScanBuf()
{
    m_pDuplexBufA.reset();
    m_pDuplexBufB.reset();
    m_pDuplexBufEndA = nullptr;
    m_pDuplexBufEndB = nullptr;
    std::fill(std::begin(m_pLineA), std::end(m_pLineA), nullptr);
    std::fill(std::begin(m_pLineB), std::end(m_pLineB), nullptr);
}
