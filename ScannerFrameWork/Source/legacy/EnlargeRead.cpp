/*
 * Decides whether a scan is enlarged in software and delivers its lines. CheckDpiForEnlarge saves
 * the host's request, obtains the target and source layouts and rewrites the request for the
 * driver. The first DoRead then has Spool copy the whole scan into a temporary file, and Produce
 * makes target lines from two source lines held in memory, with GetLineCount telling how many
 * lines each pair gives. All of it works on g_enlarge, so the set-up must come before the reads,
 * and EndEnlargedScan or another set-up must come before a new spooling.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "legacy/Enlarge.h"
#include "legacy/LegacyAttach.h"
#include "legacy/ToneMaps.h"

EnlargeState g_enlarge;

namespace {

constexpr uint16_t kCmdLayout = 8;
constexpr uint16_t kCmdReadLines = 16;
// The spooling's own buffer holds about this many bytes of whole source lines, at least one line.
constexpr uint64_t kSpoolBlockBytes = 1u << 20;

// The driver's layout of an area; the area in the record stays the one asked about.
short Layout(const tagIMGDEF& def, tagIMGLAYOUT& layout)
{
    layout = {};
    layout.idef = def;
    const short status = CallDriver(kCmdLayout, 0, &layout, nullptr);
    // Whatever the driver wrote over the definition is dropped, because the later steps take
    // resolutions and types from this record as they were asked for.
    layout.idef = def;
    return status;
}

bool BottomUp()
{
    return g_enlarge.lAdd < 0;
}

// The read state as a scan of the decision starts it.
void ResetRead()
{
    EnlargeState& g = g_enlarge;
    g.hFile.Close();
    g.hMem.reset();
    g.spooled = false;
    g.ended = 0;
    // The counts come from the decision and the layouts, so fSwEnlarge and both layouts must be
    // settled before this runs; with enlargement off they become 0.
    g.sourceLines = g.fSwEnlarge ? g.crInf.dwLines : 0;
    g.targetLeft = g.fSwEnlarge ? g.crInfEn.dwLines : 0;
    g.nextSource = 0;
    g.dwRest = 0;
    g.dwYSum = 0;
    g.dwDt = 0;
}

// Whether the layouts the driver answered can be enlarged without a line passing its buffer.
bool Usable(const tagSCANINFO& source)
{
    const EnlargeState& g = g_enlarge;
    const tagIMGDEF& s = source.idef;
    const tagIMGDEF& t = g.sInfEn.idef;
    if (!s.wXDpi || !s.wYDpi || !t.wXDpi || !t.wYDpi)
        return false;
    if (!g.crInf.dwPixels || !g.crInfEn.dwPixels)
        return false;
    const uint64_t sourceNeeds = enlarge::LineBytes(g.crInf.dwPixels, s.wType);
    const uint64_t targetNeeds = enlarge::LineBytes(g.crInfEn.dwPixels, t.wType);
    // This also rules out a source line of 0 bytes, by which Spool divides; the next check does
    // the same for the target line, by which Produce divides.
    if (!sourceNeeds || sourceNeeds > g.crInf.dwBytesPerLine)
        return false;
    if (!targetNeeds || targetNeeds > g.crInfEn.dwBytesPerLine)
        return false;
    // A line copied as it is must fit the target line.
    if (!g.fHorz && t.wType != kTypeBw && g.crInf.dwBytesPerLine > g.crInfEn.dwBytesPerLine)
        return false;
    return true;
}

// Gives up on enlargement for the request: it is the host's again.
short Refuse(tagSCANINFO& request, short status)
{
    EnlargeState& g = g_enlarge;
    // Takes back the changed resolutions, type and flags, which works only because sInfEn was
    // filled before the first of them changed.
    request = g.sInfEn;
    g.fSwEnlarge = false;
    g.fHorz = false;
    g.fVert = false;
    g.lpfnPut = nullptr;
    // Must follow the clearing of fSwEnlarge, or the line counts would be loaded from the refused
    // layouts.
    ResetRead();
    return status;
}

// Ends the read for the scan: the spool closed, later reads answer the status with 0 lines.
short EndRead(short status)
{
    EnlargeState& g = g_enlarge;
    g.hFile.Close();
    g.hMem.reset();
    // DoRead looks at this before anything else of an enlarged scan, so the status must not be 0:
    // a 0 would let the next read spool again.
    g.ended = status;
    return status;
}

// Undoes a spooling that could not start; the next read tries again.
short Undo()
{
    // Leaves ended at 0 and spooled at false, which is what makes the next DoRead call Spool
    // again.
    g_enlarge.hFile.Close();
    g_enlarge.hMem.reset();
    return kReadFileOrMemory;
}

short Spool(LPFNMSGPROC msgProc)
{
    EnlargeState& g = g_enlarge;
    const uint64_t lineBytes = g.crInf.dwBytesPerLine;
    // Room for the whole spool is claimed before the driver is asked for a line, so a full disk
    // shows before the scan moves.
    if (!g.hFile.Open() || !g.hFile.Reserve(g.sourceLines * lineBytes))
        return Undo();
    // Matters where size_t has 32 bits: the product is formed in 64 bits and would be cut short in
    // the allocation.
    if (2 * lineBytes > std::numeric_limits<size_t>::max())
        return Undo();
    g.hMem.reset(new (std::nothrow) uint8_t[2 * lineBytes]());
    if (!g.hMem)
        return Undo();
    // Whole lines, at least one, no more than the scan has, and a size the read command can carry.
    uint64_t blockLines = std::max<uint64_t>(1, kSpoolBlockBytes / lineBytes);
    blockLines = std::min(blockLines, std::max<uint64_t>(1, g.sourceLines));
    blockLines = std::min<uint64_t>(blockLines, std::numeric_limits<uint32_t>::max() / lineBytes);
    // Lines of 3000 bytes give 349 lines, or 1,047,000 bytes, unless the scan is shorter.
    const uint64_t blockBytes = blockLines * lineBytes;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockBytes]);
    if (!block)
        return Undo();

    uint64_t left = g.sourceLines;
    uint64_t written = 0;
    short status = 0;
    // A negative status ends the loop here and kReadEndedByHost ends it just below; any other
    // positive answer of the message procedure lets it go on to the next block.
    while (left > 0 && status >= 0) {
        if (status == kReadEndedByHost)
            break;
        uint32_t delivered = 0;
        const short read = CallDriver(kCmdReadLines, static_cast<uint32_t>(blockBytes), block.get(), &delivered);
        if (read == kReadEndedByHost) {
            status = read;
            break;
        }
        if (read < 0) {
            status = kReadFileOrMemory;
            break;
        }
        status = read;
        // Never more lines than the buffer held, nor than the scan has left.
        uint64_t lines = std::min<uint64_t>(delivered, blockLines);
        if (lines == 0) {
            status = msgProc ? msgProc(kMsgBlockRead, 0) : 0;
            break;
        }
        lines = std::min(lines, left);
        if (msgProc) {
            const short answer = msgProc(kMsgBlockRead, static_cast<uint32_t>(lines));
            if (answer != 0) {
                // Neither left nor written moves, so the next accepted block takes this one's
                // place in the spool and leaves no gap.
                status = answer;  // the block is dropped
                continue;
            }
        }
        if (!g.hFile.Write(written * lineBytes, block.get(), lines * lineBytes)) {
            status = kReadFileOrMemory;
            break;
        }
        left -= lines;
        written += lines;
    }
    block.reset();
    if (status != 0)
        return EndRead(status);

    if (left > 0) {
        // The driver ended early: the image is as long as its lines make it.
        g.sourceLines = written;
        // With 500 lines spooled and 300 dpi enlarged to 600, 1000 target lines remain. The
        // minimum below keeps the count from passing the layout's own.
        const uint64_t lines = written * g.crInfEn.idef.wYDpi / g.crInf.idef.wYDpi;
        g.targetLeft = std::min(g.targetLeft, lines);
    }
    // An empty spool makes Produce answer kReadNoLinesLeft at once, so the two lines are never
    // used unfilled.
    if (g.sourceLines == 0)
        g.targetLeft = 0;

    // Line 0 into A and B; the first refill reads line 1.
    uint8_t* a = g.hMem.get();
    if (g.sourceLines > 0) {
        if (!g.hFile.Read(0, a, lineBytes))
            return EndRead(kReadFileOrMemory);
        std::memcpy(a + lineBytes, a, lineBytes);
    }
    g.nextSource = 1;
    g.dwRest = 0;
    g.dwDt = 0;
    g.dwYSum = 0;
    // Set only after the last step that can fail, so a true value means that the spool and both
    // lines are ready.
    g.spooled = true;
    return 0;
}

// Each pair of source lines yields dwRest target lines: every one but the last moves A halfway to
// B and delivers A, and the last delivers B itself. With samples 0 in A and 100 in B and three
// lines to make, they are 50, 75 and 100. The pair then moves on by one source line. A pair cut
// off by the end of a buffer continues in the next read, since A, B and dwRest stay in g_enlarge.
short Produce(unsigned char* buffer, unsigned int size, unsigned int* lines)
{
    EnlargeState& g = g_enlarge;
    if (g.targetLeft == 0)
        return kReadNoLinesLeft;
    const uint64_t targetBytes = g.crInfEn.dwBytesPerLine;
    const uint64_t n = std::min<uint64_t>(size / targetBytes, g.targetLeft);
    if (n == 0)
        return 0;
    if (!buffer)
        return kUserBadArgument;
    // Both early returns above come before this, so a buffer that is null or too small costs the
    // scan no lines.
    g.targetLeft -= n;
    // Starts the first pair; with lines of a pair still owed from the last read it changes
    // nothing.
    GetLineCount();

    const size_t lineBytes = g.crInf.dwBytesPerLine;
    uint8_t* a = g.hMem.get();
    uint8_t* b = a + lineBytes;
    const uint16_t sourceType = g.crInf.idef.wType;
    // A 16-bit sample must be averaged as a whole, since averaging its bytes separately would lose
    // the carry between them.
    const bool wide = sourceType == kTypeGray16 || sourceType == kTypeColor48;
    // A 1-bit target goes through its writer even at an unchanged width, because its source is
    // 8-bit gray and still has to be thresholded.
    const bool written = g.fHorz || g.sInfEn.idef.wType == kTypeBw;
    for (uint64_t k = 0; k < n; ++k) {
        // With four lines to deliver bottom-up, the first one made goes to position 3 and the last
        // to position 0. Only places within this buffer are reversed; the spool is still read
        // forwards.
        const uint64_t position = BottomUp() ? n - 1 - k : k;
        unsigned char* out = buffer + position * targetBytes;
        const uint8_t* from = b;
        if (g.dwRest != 1) {
            enlarge::Average(a, b, lineBytes, wide);
            from = a;
        }
        if (written) {
            _SDATA source{from};
            g.lpfnPut(out, &source);
        } else {
            std::memcpy(out, from, lineBytes);
        }
        ++g.dwDt;
        if (--g.dwRest == 0) {
            // A must take over B before the refill below overwrites B. At the end of the spool B
            // stays, so any further lines repeat the last source line.
            std::memcpy(a, b, lineBytes);
            GetLineCount();
            // Past the spool's last line B stays as it is.
            if (g.nextSource < g.sourceLines) {
                if (!g.hFile.Read(g.nextSource * lineBytes, b, lineBytes))
                    return EndRead(kReadFileOrMemory);
                ++g.nextSource;
            }
        }
    }
    if (lines)
        *lines = static_cast<unsigned int>(n);
    return 0;
}

}  // namespace

short CheckDpiForEnlarge(tagSCANINFO& request, const tagLENSINFO& lens)
{
    EnlargeState& g = g_enlarge;
    // Off until every check has passed, so that an early return leaves plain driver reads and the
    // ResetRead below zeroes the counts.
    g.fSwEnlarge = false;
    g.lpfnPut = nullptr;
    ResetRead();
    g.fHorz = request.idef.wXDpi > lens.w[tagLENSINFO::kOpticalXDpi];
    g.fVert = request.idef.wYDpi > lens.w[tagLENSINFO::kOpticalYDpi];
    if (!g.fHorz && !g.fVert)
        return 0;

    // The host's request has to be saved before the changes below: Refuse restores from it, and
    // the target type, direction and brightness are read from it.
    g.sInfEn = request;
    short status = Layout(request.idef, g.crInfEn);
    if (status != 0)
        return Refuse(request, status);
    tagIMGDEF& def = request.idef;
    if (g.fHorz)
        def.wXDpi = lens.w[tagLENSINFO::kOpticalXDpi];
    if (g.fVert)
        def.wYDpi = lens.w[tagLENSINFO::kOpticalYDpi];
    def.dwFlags &= ~uint32_t{kDefBottomUp};  // the driver delivers top-down
    if (def.wType == kTypeBw) {
        def.wType = kTypeGray8;  // 1-bit requests are scanned as 8-bit gray
        def.dwFlags |= kDefBwAsGray;
    }
    status = Layout(def, g.crInf);
    if (status != 0)
        return Refuse(request, status);
    if (!Usable(request))
        return Refuse(request, kUserBadArgument);

    const int64_t targetBytes = g.crInfEn.dwBytesPerLine;
    // Only the sign is used by BottomUp, which Produce asks for each line's place.
    g.lAdd = (g.sInfEn.idef.dwFlags & kDefBottomUp) ? -targetBytes : targetBytes;
    switch (g.sInfEn.idef.wType) {
    case kTypeColor24:
    case kTypeColor48:
        g.lpfnPut = EnlargeColor;
        break;
    case kTypeGray16:
    case kTypeGray8:
        g.lpfnPut = EnlargeGray;
        break;
    // Only 1-bit targets arrive here, as Usable has refused types without a known bit count. A
    // brightness of 28 gives the threshold 100, so gray 100 and above turns white.
    default:
        g.lpfnPut = EnlargeBW;
        std::fill_n(dtUserDefine, kDitherBytes, static_cast<unsigned char>(128 - g.sInfEn.nBrightness));
        break;
    }
    g.fSwEnlarge = true;
    // The second reset loads the line counts, which the first one left at 0 while enlargement was
    // off.
    ResetRead();
    return 0;
}

short DoRead(unsigned char* buffer, unsigned int size, unsigned int* lines, LPFNMSGPROC msgProc)
{
    EnlargeState& g = g_enlarge;
    if (lines)
        *lines = 0;
    if (!g.fSwEnlarge) {
        uint32_t delivered = 0;
        const short status = CallDriver(kCmdReadLines, size, buffer, &delivered);
        if (status >= 0 && lines)
            *lines = delivered;
        return status;
    }
    // Comes before the spooled check, because a failed spooling leaves spooled false and would
    // otherwise be started again.
    if (g.ended != 0)
        return g.ended;
    if (!g.spooled) {
        const short status = Spool(msgProc);
        if (status != 0)
            return status;
    }
    return Produce(buffer, size, lines);
}

void GetLineCount()
{
    EnlargeState& g = g_enlarge;
    if (!g.fVert) {
        // One line per pair means that Produce never blends and delivers each source line as it
        // was read.
        g.dwRest = 1;
        return;
    }
    if (g.dwRest != 0)
        return;
    const uint32_t target = g.crInfEn.idef.wYDpi;
    const uint32_t source = g.crInf.idef.wYDpi;  // not 0: checked by the decision
    // Enlarging from 600 to 800 dpi, the sum runs 800, 1000, 1200 and the calls give 1, 1 and 2
    // lines: four for three source lines. As the target resolution is above the source's, each
    // count is at least 1, which the countdown in Produce relies on.
    g.dwYSum += target;
    while (g.dwYSum >= source) {
        g.dwYSum -= source;
        ++g.dwRest;
    }
}

void EnlargeBW(unsigned char* target, _SDATA* source)
{
    const EnlargeState& g = g_enlarge;
    if (!target || !source || !source->lpSrc)
        return;
    // Produce advances dwDt with every line and not with every read, so the pattern runs on across
    // buffer borders.
    const unsigned char* row = dtUserDefine + (g.dwDt % 8) * 8;
    enlarge::Threshold(target, g.crInfEn.dwPixels, g.crInfEn.idef.wXDpi, source->lpSrc, g.crInf.dwPixels,
                       g.crInf.idef.wXDpi, row);
}

void EnlargeGray(unsigned char* target, _SDATA* source)
{
    const EnlargeState& g = g_enlarge;
    if (!target || !source || !source->lpSrc)
        return;
    enlarge::Interpolate(target, g.crInfEn.dwPixels, source->lpSrc, g.crInf.dwPixels, 1,
                         g.crInf.idef.wType == kTypeGray16);
}

void EnlargeColor(unsigned char* target, _SDATA* source)
{
    const EnlargeState& g = g_enlarge;
    if (!target || !source || !source->lpSrc)
        return;
    enlarge::Interpolate(target, g.crInfEn.dwPixels, source->lpSrc, g.crInf.dwPixels, 3,
                         g.crInf.idef.wType == kTypeColor48);
}

void EndEnlargedScan()
{
    // The decision and the layouts are kept, so the line counts are loaded again at full length.
    ResetRead();
}

uint32_t EnlargeSourceLines()
{
    return g_enlarge.fSwEnlarge ? g_enlarge.crInf.dwLines : 0;
}

uint64_t EnlargeLeastReadBuffer()
{
    // Widened before the multiplication, so four very long lines do not wrap at 32 bits.
    return g_enlarge.fSwEnlarge ? 4 * uint64_t{g_enlarge.crInfEn.dwBytesPerLine} : 0;
}
