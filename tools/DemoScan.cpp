#include "DemoScan.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Clock.h"
#include "TiffFile.h"
#include "frontend/FrontEndShared.h"

namespace demo {

namespace {

constexpr uint32_t kModeGray = 1;
constexpr uint32_t kModeColor = 2;

}  // namespace

double FilmWidth(CScan& engine, int source)
{
    if ((source != kPositive && source != kNegative) || engine.UnitDpi() <= 0)
        return 0;
    const int width = engine.PageSize()[source == kPositive ? 2 : 4];
    return width > 0 ? static_cast<double>(width) / engine.UnitDpi() : 0;
}

bool SetUpScan(CScan& engine, const Scan& scan)
{
    const Window window = ScanWindow(scan.source, FilmWidth(engine, scan.source));
    engine.m_nSource = scan.source;
    engine.m_nScanSource = scan.source;
    engine.m_nSide = scan.duplex ? CScan::kSideBoth : CScan::kSideFront;
    engine.m_nAdfPages = 0;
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

namespace {

// The file format of the chip's image as the set-up left it: one side's pixels and lines.
TiffFormat ChipFormat(const CScan& engine, const Scan& scan)
{
    const tagIMG& chip = engine.m_imgScan;
    TiffFormat format;
    format.width = static_cast<uint32_t>(std::max(engine.GetLineSpan().len, 0));
    format.height = static_cast<uint32_t>(std::max(chip.nLines / std::max(engine.SamplesPerLine(), 1), 0));
    format.channels = scan.Channels();
    format.bits = scan.BitsPerSample();
    format.dpi = chip.nXDpi;
    format.yDpi = chip.nYDpi;
    return format;
}

// As the scan start of the scanner API does before it calibrates: the lamp of the source lit (the
// transparency lamp for film and on a film-only model; a contact sensor's light needs no
// warm-up) and what is left of its warm-up waited out (the settings' WarmUpTime, 30 s without,
// counted from the tick the lamp lit at). A lamp already lit and warm costs no wait.
void WarmUpLamp(CScan& engine)
{
    if (engine.IsCis())
        return;
    const int source = engine.m_nSource;
    engine.LampOn(true, engine.FilmOnly() != 0 || source == kPositive || source == kNegative ? 1 : 0);
    int seconds = 30;
    engine.ReadAddOn("WarmUpTime", &seconds, 1);
    const int64_t since = static_cast<int32_t>(platform::TickCount() - static_cast<uint32_t>(engine.LampTick()));
    const int64_t left = int64_t{seconds} * 60 - since;
    if (left > 0)
        platform::SleepMs(static_cast<uint32_t>((left * 1000 + 59) / 60));
}

// As the scan start of the scanner API does: the carriage comes home first, so that the move to
// the window starts from a known place (the last scan left it where its lines ended), and the lamp
// warms up; then the scan is calibrated as a scan start does it: the stored set that fits it, or
// offset, gain, dark and white shading measured now.
bool HomeAndCalibrate(CScan& engine, std::string& what)
{
    WarmUpLamp(engine);
    if (!engine.HomeCarriage()) {
        engine.WaitHomeStop(kHomeWaitTicks);
        engine.IsHome();
    }
    engine.CalibrationStatus(false);
    if (!engine.Calibration())
        return Failed(what, CalibrationFailure(engine));
    return true;
}

std::string Written(const TiffFormat& format, const tagIMG& chip)
{
    char text[96];
    std::snprintf(text, sizeof text, "%u x %u pixels at %d x %d dpi", format.width, format.height, chip.nXDpi,
                  chip.nYDpi);
    return text;
}

}  // namespace

bool ScanToFile(CScan& engine, const Scan& scan, const std::string& path, std::string& what)
{
    if (!SetUpScan(engine, scan))
        return Failed(what, "set-up refused");
    const TiffFormat format = ChipFormat(engine, scan);
    if (!HomeAndCalibrate(engine, what))
        return false;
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
    what = Written(format, engine.m_imgScan);
    return true;
}

namespace {

// Both sides' lines read in turn, front first, into their files; false at the first line that
// does not come or cannot be written.
bool ReadSides(CScan& engine, TiffFile (&files)[2], uint32_t lines, size_t lineBytes, std::string& what)
{
    std::vector<uint8_t> line(std::max<size_t>(static_cast<size_t>(engine.m_imgScan.nBytesPerLine), lineBytes));
    for (uint32_t n = 0; n < lines; ++n)
        for (int side = 0; side < 2; ++side) {
            engine.m_bReadRear = side == 1;
            if (!engine.GetLine(line.data()))
                return Failed(what, std::string(side == 0 ? "front" : "rear") + " line " + std::to_string(n) + " of " +
                                        std::to_string(lines) + " did not come");
            if (!files[side].WriteLine(line.data()))
                return Failed(what, "not written: " + files[side].Error());
        }
    return true;
}

}  // namespace

bool CalibrateFeeder(CScan& engine, std::string& what)
{
    RegisterEngineCapabilities(engine);
    // The chip as an opened scanner has it: the settings' registers and front end, the feeder's
    // sensors on their inputs.
    if (!engine.WriteAllReg() || !engine.WriteAllAfe())
        return Failed(what, "feeder calibration: the chip's set-up failed");
    switch (engine.CisAdfCalibration()) {
    case 0: return true;
    case -82: return Failed(what, "feeder calibration: the cover is open");
    case -97: return Failed(what, "feeder calibration: no calibration sheet in the tray, or the feeder's sensors disagree");
    case -91: return Failed(what, "feeder calibration failed; the sheet is still in the feeder");
    default: return Failed(what, "feeder calibration failed");
    }
}

bool ScanSidesToFiles(CScanApi& engine, const Scan& scan, const std::string& front, const std::string& rear,
                      std::string& what)
{
    // Whatever way it ends, the next scan starts on the front side.
    struct FrontAgain {
        CScan& engine;
        ~FrontAgain()
        {
            engine.m_nSide = CScan::kSideFront;
            engine.m_bReadRear = false;
        }
    } frontAgain{engine};
    RegisterEngineCapabilities(engine);
    if (!scan.duplex || !SetUpScan(engine, scan))
        return Failed(what, "set-up refused");
    const TiffFormat format = ChipFormat(engine, scan);
    // The feeder's stored pair: measured now, the sensors would see the dark backing in the paper
    // path, not white.
    engine.CalibrationStatus(false);
    if (!engine.Calibration())
        return Failed(what, CalibrationFailure(engine));
    // The feeder's scan settings, as a scan start makes them: the paper-feed motor, and the
    // pre-feed from the paper-path sensor to the scan line, the post-feed and the feed lengths.
    if (!engine.MotorSel(CScan::kSourceAdf))
        return Failed(what, "the feeder's motor not selected");
    if (!engine.SetAdfScanSetting())
        return Failed(what, "the feeder's motion not set up");
    // The engine's own stop throughout: the demo drives the engine, not a scan of the scanner API.
    if (!engine.StartScan1()) {
        engine.CScan::StopScan();
        return Failed(what, "the sheet did not come to the scan line");
    }
    TiffFile files[2];
    for (int side = 0; side < 2; ++side)
        if (!files[side].Open(side == 0 ? front : rear, format)) {
            engine.CScan::StopScan();
            return Failed(what, "not written: " + files[side].Error());
        }
    if (!engine.StartScan2(0)) {
        engine.CScan::StopScan();
        return Failed(what, "the scan did not start");
    }
    const bool read = ReadSides(engine, files, format.height, TiffLineBytes(format), what);
    engine.CScan::StopScan();
    if (!read)
        return false;
    for (TiffFile& file : files)
        if (!file.Close())
            return Failed(what, "not written: " + file.Error());
    what = "front and rear " + Written(format, engine.m_imgScan);
    return true;
}

}  // namespace demo
