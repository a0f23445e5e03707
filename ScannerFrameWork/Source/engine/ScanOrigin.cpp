// CScan: origin finding. Whether an origin is known for the current source; the two finders, which
// scan a gray window over a known target, search it (OriginSearch.h) and store what they found in
// user block 1; the carriage moved to a position measured from home.
#include "engine/Scan.h"

#include "engine/OriginSearch.h"
#include "frontend/FrontEndShared.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace {

constexpr int kOriginUserBlock = 1;
constexpr int kSearchBits = 8;
constexpr int kGreen = 2;  // FILTER numbering
constexpr int kMotorWaitTicks = 10000;
constexpr int kHomeWaitTicks = 30000;
// Units the carriage moves off before the feeder search homes it.
constexpr int kFeederSearchClearing = 500;

// Values of AreaFindOrigin and AdfAreaFindOrigin.
enum SearchArea { kAreaX = 0, kAreaY = 1, kAreaWidth = 2, kAreaHeight = 3, kAddX = 4, kAddY = 5, kAreaDpi = 6,
                  kAdfReference = 7 };
// Values of AreaOrigin.
enum { kOriginColumn = 2 };

}  // namespace

// The engine state a finder borrows for its scan, given back on every way out: the output image,
// the source, the gray channel, the gamma enable (pending) and the request's mirror flag; the
// engine is left uncalibrated so that the next scan calibrates for its own window.
class CScan::OriginScanState {
public:
    explicit OriginScanState(CScan& scan)
        : m_scan(scan), m_img(scan.m_imgOut), m_source(scan.m_nSource), m_grayFilter(scan.m_nGrayFilter),
          m_gamma(scan._GMMENB(false))
    {
    }
    ~OriginScanState()
    {
        if (m_mirrorCleared)
            start_scan.wFlags |= kStartMirror;
        m_scan.CalibrationStatus(false);
        m_scan.m_imgOut = m_img;
        m_scan.m_nSource = m_source;
        m_scan.m_nGrayFilter = m_grayFilter;
        m_scan._GMMENB(m_gamma, false);
    }
    OriginScanState(const OriginScanState&) = delete;
    OriginScanState& operator=(const OriginScanState&) = delete;

    // The search scans unmirrored; the flag comes back with the rest. Only the scanner API's own
    // object reads its request: another object leaves it alone.
    void ClearMirror()
    {
        if (m_scan.IsApiObject() && (start_scan.wFlags & kStartMirror) != 0) {
            start_scan.wFlags &= static_cast<uint16_t>(~kStartMirror);
            m_mirrorCleared = true;
        }
    }

private:
    CScan& m_scan;
    tagIMG m_img;
    int m_source;
    int m_grayFilter;
    int m_gamma;
    bool m_mirrorCleared = false;
};

bool CScan::IsOriginFound()
{
    const bool feeder = m_nSource == kSourceAdf;
    const int* origin = feeder ? AdfOrigin() : AreaOrigin();
    const size_t valid = feeder ? tagUSERDATA::kAdfValid : tagUSERDATA::kFlatbedValid;
    return origin_search::OriginKnown(origin[0], origin[1], [&] {
        return ReadUserData(kOriginUserBlock) && m_UserData.Get(valid) == tagUSERDATA::kOriginValid;
    });
}

bool CScan::SetOriginSearchImage(const int* area, OriginScanState& state)
{
    m_nSource = kSourceReflective;
    const int dpi = origin_search::SearchDpi(area[kAreaDpi], SensorDpi(), AsicDpi());
    if (TrueGray() > 0)
        m_nGrayFilter = dpi > 300 ? 1 : 2;
    else if (m_nGrayFilter == 0)
        m_nGrayFilter = kGreen;  // a gray scan needs a channel; green, as for a request that leaves it open
    state.ClearMirror();

    const int U = UnitDpi();
    if (U <= 0)
        return false;
    const auto at = [&](int units) { return static_cast<int>(int64_t{units} * dpi / U); };
    tagIMG& img = m_imgOut;
    img.nBits = kSearchBits;
    img.nXDpi = dpi;
    img.nYDpi = dpi;
    img.nX = at(area[kAreaX]);
    img.nY = at(area[kAreaY]);
    img.nBytesPerLine = at(area[kAreaWidth]);
    img.nPixels = img.nBytesPerLine;
    img.nLines = at(area[kAreaHeight]);
    img.nAlign = 1;
    img.nFlags = 0;
    img.nThreshold = 128;
    CalibrationStatus(false);
    // A window the search cannot look at is refused before the scanner is touched.
    return img.nPixels >= origin_search::kMinPixels && img.nLines > 0;
}

bool CScan::ScanOriginWindow(bool ok, OriginWork& work)
{
    work = {};
    if (ok)
        ok = StartScan1();
    if (ok)
        ok = StartScan2(0);
    if (ok) {
        // A row is the line as GetLine hands it over: the requested pixels when the chip scans
        // at the requested x resolution, else the chip's pixels at its own. The rows are the
        // chip's lines at its y resolution: the window's lines when that is the one asked for,
        // else all the chip scanned of it.
        const LineSpan span = GetLineSpan();
        const bool chipPixels = m_imgScan.nXDpi != m_imgOut.nXDpi;
        const bool chipLines = m_imgScan.nYDpi != m_imgOut.nYDpi;
        work.xDpi = chipPixels ? m_imgScan.nXDpi : m_imgOut.nXDpi;
        work.yDpi = chipLines ? m_imgScan.nYDpi : m_imgOut.nYDpi;
        work.bytesPerLine = chipPixels ? span.len : std::min(m_imgOut.nBytesPerLine, span.len);
        work.lines = chipLines ? m_imgScan.nLines : m_imgOut.nLines;
        std::vector<uint8_t> line;
        ok = work.bytesPerLine > 0 && work.lines > 0;
        try {
            if (ok) {
                line.resize(static_cast<size_t>(std::max(m_imgScan.nBytesPerLine, span.len)) + 1);
                work.image.assign(static_cast<size_t>(work.bytesPerLine) * static_cast<size_t>(work.lines), 0);
            }
        } catch (const std::bad_alloc&) {
            ok = false;  // a window too large for the memory at hand
        }
        for (int row = 0; ok && row < m_imgScan.nLines; ++row) {
            ok = GetLine(line.data());
            if (ok && row < work.lines)
                std::copy_n(line.data(), work.bytesPerLine, work.image.data() + static_cast<size_t>(row) * work.bytesPerLine);
        }
    }
    // The stop runs whatever happened before it.
    ok = StopScan() && ok;
    return ok;
}

bool CScan::SetUpOriginScan(const int* area, OriginScanState& state)
{
    bool ok = SetOriginSearchImage(area, state);
    if (ok)
        ok = SetScanParam();
    if (ok)
        ok = Calibration();
    if (ok)
        _GMMENB(0, false);  // the search looks at the samples as they are
    return ok;
}

bool CScan::StoreOrigin(bool feeder, int x, int y)
{
    // A block that cannot be read is started afresh: the other source's origin then reads as
    // not found and is searched again.
    if (!ReadUserData(kOriginUserBlock))
        m_UserData.Clear();
    m_UserData.Set(feeder ? tagUSERDATA::kAdfX : tagUSERDATA::kFlatbedX, x);
    m_UserData.Set(feeder ? tagUSERDATA::kAdfY : tagUSERDATA::kFlatbedY, y);
    m_UserData.Set(feeder ? tagUSERDATA::kAdfValid : tagUSERDATA::kFlatbedValid, tagUSERDATA::kOriginValid);
    return WriteUserData(kOriginUserBlock);
}

bool CScan::FindOrigin()
{
    OriginScanState state(*this);
    const int* area = AreaFindOrigin();
    bool ok = SetUpOriginScan(area, state);
    const int dpi = m_imgOut.nYDpi;
    OriginWork work;
    ok = ScanOriginWindow(ok, work);
    if (!ok)
        return false;

    const int* origin = AreaOrigin();
    origin_search::FlatbedSearch search;
    search.unitDpi = UnitDpi();
    search.yDpi = work.yDpi;
    search.xDpi = work.xDpi;
    search.columnDpi = dpi;
    search.column = origin[kOriginColumn];
    search.addX = area[kAddX];
    search.addY = area[kAddY];
    search.originX = origin[0];
    search.originY = origin[1];
    const origin_search::Image img{work.image.data(), work.bytesPerLine, work.bytesPerLine, work.lines};
    origin_search::Origin found;
    if (!origin_search::FindFlatbedOrigin(img, search, found))
        return false;

    // The carriage home first: nothing else touches the user-data record between its read and
    // its write.
    WaitHomeStop(kHomeWaitTicks);
    return StoreOrigin(false, found.x, found.y);
}

bool CScan::AdfFindOrigin()
{
    OriginScanState state(*this);
    const int* area = AdfAreaFindOrigin();
    bool ok = SetUpOriginScan(area, state);
    // The search starts with the carriage at home, whatever came before.
    MoveCarriage(kFeederSearchClearing, false);
    WaitMotorStop(kMotorWaitTicks);
    HomeCarriage();
    WaitMotorStop(kMotorWaitTicks);
    OriginWork work;
    ok = ScanOriginWindow(ok, work);
    if (!ok)
        return false;

    const int* origin = AdfOrigin();
    origin_search::AdfSearch search;
    search.unitDpi = UnitDpi();
    search.yDpi = work.yDpi;
    search.addY = area[kAddY];
    search.reference = area[kAdfReference];
    search.originX = origin[0];
    search.originY = origin[1];
    const origin_search::Image img{work.image.data(), work.bytesPerLine, work.bytesPerLine, work.lines};
    origin_search::Origin found;
    if (!origin_search::FindAdfOrigin(img, search, found))
        return false;

    ok = StoreOrigin(true, found.x, found.y);
    char text[48];
    std::snprintf(text, sizeof text, "%d, %d", found.x, found.y);
    WriteAddOn("Output - AdfFindOrigin", text, static_cast<int>(sizeof text));
    return ok;
}

bool CScan::MoveToPos(int units)
{
    WaitMotorStop(kMotorWaitTicks);
    HomeCarriage();
    WaitMotorStop(kMotorWaitTicks);
    MoveCarriage(units, false);
    WaitMotorStop(kMotorWaitTicks);
    return true;
}
