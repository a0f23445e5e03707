#include "DemoScan.h"

#include <cstdio>
#include <vector>

#include "FrontEndShared.h"
#include "TiffFile.h"

namespace demo {

namespace {

constexpr uint32_t kModeGray = 1;
constexpr uint32_t kModeColor = 2;

}  // namespace

bool SetUpScan(CScan& engine, const Scan& scan)
{
    const Window window = ScanWindow(scan.source);
    engine.m_nSource = scan.source;
    engine.m_nScanSource = scan.source;
    engine.m_imgOut = {};
    engine.m_imgOut.nBits = scan.bits;
    engine.m_imgOut.nXDpi = scan.dpi;
    engine.m_imgOut.nYDpi = scan.dpi;
    engine.m_imgOut.nX = PixelsAt(window.x, scan.dpi);
    engine.m_imgOut.nY = PixelsAt(window.y, scan.dpi);
    engine.m_imgOut.nPixels = PixelsAt(window.width, scan.dpi);
    engine.m_imgOut.nLines = PixelsAt(window.height, scan.dpi);
    engine.m_imgOut.nThreshold = 128;
    // The gray channel as the scanner API's scan start chooses it for an automatic request (a
    // model whose settings name no channel would otherwise send its colour lines).
    scan_property.dwMode = scan.color ? kModeColor : kModeGray;
    start_scan.dwGrayChannel = 0;
    engine.SetGrayOutputFilter();
    // Straight tone curves, as a front end without a curve of its own hands over.
    for (int channel = 0; channel < 3; ++channel)
        engine.SetMap(nullptr, 16, channel);
    // The window counts from the source's page area, which the settings of the source give.
    return engine.SetScanParam() && engine.GetLayout();
}

namespace {

constexpr int kHomeWaitTicks = 30000;

bool Failed(std::string& what, const std::string& why)
{
    what = why;
    return false;
}

std::string CalibrationFailure(const CScan& engine)
{
    switch (engine.GetLastError()) {
    case CScan::kErrorTransparency:
        return "calibration failed: the transparency unit is not ready";
    case CScan::kErrorShading:
        return "calibration failed: no stored shading fits the scan";
    default:
        return "calibration failed";
    }
}

// The lines of the chip's image read into file; false at the first line that does not come or
// cannot be written.
bool ReadLines(CScan& engine, TiffFile& file, uint32_t lines, size_t lineBytes, std::string& what)
{
    std::vector<uint8_t> line(std::max<size_t>(static_cast<size_t>(engine.m_imgScan.nBytesPerLine), lineBytes));
    for (uint32_t n = 0; n < lines; ++n) {
        if (!engine.GetLine(line.data()))
            return Failed(what, "line " + std::to_string(n) + " of " + std::to_string(lines) + " did not come");
        if (!file.WriteLine(line.data()))
            return Failed(what, "not written: " + file.Error());
    }
    return true;
}

}  // namespace

bool ScanToFile(CScan& engine, const Scan& scan, const std::string& path, std::string& what)
{
    if (!SetUpScan(engine, scan))
        return Failed(what, "set-up refused");
    const tagIMG& chip = engine.m_imgScan;
    TiffFormat format;
    format.width = static_cast<uint32_t>(std::max(engine.GetLineSpan().len, 0));
    format.height = static_cast<uint32_t>(std::max(chip.nLines / std::max(engine.SamplesPerLine(), 1), 0));
    format.channels = scan.Channels();
    format.bits = scan.BitsPerSample();
    format.dpi = chip.nXDpi;
    format.yDpi = chip.nYDpi;
    // As the scan start of the scanner API does: the carriage comes home first, so that the move
    // to the window starts from a known place (the last scan left it where its lines ended).
    if (!engine.HomeCarriage()) {
        engine.WaitHomeStop(kHomeWaitTicks);
        engine.IsHome();
    }
    // Each scan is calibrated as a scan start does it: the stored set that fits it, or offset,
    // gain, dark and white shading measured now.
    engine.CalibrationStatus(false);
    if (!engine.Calibration())
        return Failed(what, CalibrationFailure(engine));
    if (!engine.StartScan1()) {
        engine.StopScan();
        return Failed(what, "the move to the window failed");
    }
    TiffFile file;
    if (!file.Open(path, format)) {
        engine.StopScan();
        return Failed(what, "not written: " + file.Error());
    }
    if (!engine.StartScan2(0)) {
        engine.StopScan();
        return Failed(what, "the scan did not start");
    }
    const bool read = ReadLines(engine, file, format.height, TiffLineBytes(format), what);
    engine.StopScan();
    if (!read)
        return false;
    if (!file.Close())
        return Failed(what, "not written: " + file.Error());
    char text[96];
    std::snprintf(text, sizeof text, "%u x %u pixels at %d x %d dpi", format.width, format.height, chip.nXDpi,
                  chip.nYDpi);
    what = text;
    return true;
}

}  // namespace demo
