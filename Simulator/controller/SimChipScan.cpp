// The chip's scan: SCAN starts and ends a capture of lines formed by the image path from what the
// sensor sees, and the motor waits with capture while the FIFO has no room.
#include <algorithm>
#include <string>

#include "controller/SimChip.h"
#include "controller/SimChipScan.h"

namespace sim {

using platform::Micros;

namespace {

uint32_t FieldOf(SimChipFamily family, const std::array<uint8_t, 256>& regs, const char* name)
{
    const SimField* f = SimFindField(family, name);
    return f ? f->read(regs) : 0;
}

}  // namespace

SimChip::~SimChip() = default;

void SimChip::ScanRegisterWritten(uint8_t r)
{
    if (!m_scanField || !m_scanField->covers(r))
        return;
    const bool scan = Field(m_scanField) != 0;
    if (scan && !m_scanning)
        StartScan();
    else if (!scan && m_scanning)
        StopScan();
}

uint64_t SimChip::linePeriodNs() const
{
    const uint64_t period = std::max<uint32_t>(FieldOf(m_gen.family, m_regs, "LPERIOD"), 1);
    const uint64_t units = period << Field(m_motorFields.timingUnit);
    const uint64_t lines = FieldOf(m_gen.family, m_regs, "LINESEL") + 1;
    const int clock = systemClockMhz();
    const uint64_t mhz = static_cast<uint64_t>(clock > 0 ? clock : kPowerOnClockMhz);
    return units * static_cast<uint64_t>(PixelClocks()) * lines * 1000 / mhz;
}

std::array<double, 3> SimChip::exposureUs() const
{
    const auto field = [this](const char* name) { return FieldOf(m_gen.family, m_regs, name); };
    const int clock = systemClockMhz();
    const double mhz = clock > 0 ? clock : kPowerOnClockMhz;
    const double unitUs = static_cast<double>(uint64_t{1} << Field(m_motorFields.timingUnit)) * PixelClocks() / mhz;
    const uint32_t period = field("LPERIOD");
    const bool contact = field("CISSET") != 0;
    const bool shutter = field("TGMODE") != 0;
    static constexpr const char* kExposure[3] = {"EXPR", "EXPG", "EXPB"};
    std::array<double, 3> us{};
    for (size_t c = 0; c < 3; ++c) {
        const uint32_t exposure = field(kExposure[c]);
        const uint32_t units = contact ? exposure : !shutter ? period : period > exposure ? period - exposure : 0;
        us[c] = units * unitUs;
    }
    return us;
}

void SimChip::StartScan()
{
    m_scanning = true;
    const SimLineGeometry geometry = SimGeometryFromRegisters(m_gen, m_regs, false);
    CheckScanRegisters(geometry);
    // Planes go out as lines of their own where they end on a byte.
    const bool planes = geometry.planar() && uint64_t{geometry.pixels} * geometry.sampleBits() % 8 == 0;
    const uint64_t blank = m_dram.blankReads();
    m_scan = std::make_unique<ScanLines>(*this, planes);
    m_sheetLines.reset();
    if (geometry.shading && m_dram.blankReads() != blank)
        m_strict.note(SimStrictRule::ShadingNeverWritten,
                      std::to_string(m_dram.blankReads() - blank) + " bytes of shading words never written");
    SimCapture capture;
    const uint64_t lines = FieldOf(m_gen.family, m_regs, "LINCNT");
    capture.lines = planes || !geometry.planar() ? lines : lines / 3;
    capture.lineBytes = planes ? geometry.lineBytes / 3 : geometry.lineBytes;
    capture.periodUs = std::max<Micros>((linePeriodNs() * (geometry.planar() && !planes ? 3 : 1) + 999) / 1000, 1);
    // With the motor powered the lines wait for MOVE, and for the feed of the scan's move; with
    // it off they come from where the carriage stands, at once.
    const bool waits = Field(m_motorFields.motorPower) != 0 && !m_mechanics.motorMoving();
    if (!m_engine.start(capture, *m_scan, waits))
        m_scan.reset();  // a line longer than the FIFO: nothing is captured
    else
        m_captureWaits = waits;
}

void SimChip::CheckScanRegisters(const SimLineGeometry& g)
{
    const auto field = [this](const char* name) { return FieldOf(m_gen.family, m_regs, name); };
    if (field("LINCNT") == 0)
        m_strict.note(SimStrictRule::NoLines, "LINCNT 0");
    if (g.endElement <= g.startElement || g.pixels == 0)
        m_strict.note(SimStrictRule::EmptyWindow, "STRPIXEL " + std::to_string(g.startElement) + ", ENDPIXEL " +
                                                      std::to_string(g.endElement) + ", DPISET " +
                                                      std::to_string(g.dpiset));
    if (g.dpiset > g.baseDpi)
        m_strict.note(SimStrictRule::DpiAboveBase,
                      "DPISET " + std::to_string(g.dpiset) + ", base " + std::to_string(g.baseDpi));
    const uint64_t period = uint64_t{field("LPERIOD")} << Field(m_motorFields.timingUnit);
    if (period < g.endElement)
        m_strict.note(SimStrictRule::PeriodShorterThanWindow,
                      std::to_string(period) + " pixel clocks, ENDPIXEL " + std::to_string(g.endElement));
}

void SimChip::bulkAnnounced(const SimBulkTarget& target, uint64_t length)
{
    if (!ImageRead(target))
        return;
    const size_t line = m_engine.lineBytes();
    if (line != 0 && length % line != 0)
        m_strict.note(SimStrictRule::PartialLines,
                      std::to_string(length) + " bytes, lines of " + std::to_string(line));
}

void SimChip::StopScan()
{
    m_scanning = false;
    if (m_scan)
        m_engine.stop();
    m_scan.reset();
    m_captureWaits = false;
    m_captureBeginsAt = platform::kForever;
    m_feederScan = false;
    FinishScanRun();
    ReleaseMotion();
}

void SimChip::BeginCapture(Micros at)
{
    m_captureWaits = false;
    if (!m_scan)
        return;
    m_captureBeginsAt = at;
    m_engine.begin(at);
    AdvanceScan(m_mechanics.now());
}

void SimChip::FinishScanRun()
{
    if (!m_scanRun)
        return;
    m_scanRun = false;
    m_mechanics.finishRun();
}

void SimChip::cancelImage()
{
    if (!m_scan)
        return;
    m_engine.flush();
    ReleaseMotion();
}

void SimChip::AdvanceScan(Micros now)
{
    if (!m_scan)
        return;
    if (m_engine.heldBack() && m_mechanics.motorMoving())
        m_mechanics.pause();  // a move started while capture waits
    for (;;) {
        const Micros at = std::min(m_captureBeginsAt, m_engine.nextLineAt());
        if (at > now)
            break;
        m_mechanics.advanceTo(at);
        // The sheet's end, as the sensor saw it while the last line was under way: the count stops
        // at the lines finished before it.
        if (at != m_captureBeginsAt)
            CheckSheetEnd();
        m_engine.advanceTo(at);
        if (at == m_captureBeginsAt) {
            m_captureBeginsAt = platform::kForever;
            m_scan->begin();  // the first line sees the scene from here on
            continue;
        }
        if (m_engine.heldBack() && m_mechanics.motorMoving())
            m_mechanics.pause();
        if (!m_engine.capturing())
            FinishScanRun();
    }
}

void SimChip::CheckSheetEnd()
{
    if (!m_feederScan || m_mechanics.paperAtSensor())
        return;
    m_feederScan = false;
    m_sheetLines = m_engine.linesCaptured();
    m_engine.limitLines(m_engine.linesCaptured() + Field(m_motorFields.postfeed));
}


void SimChip::ReleaseMotion()
{
    if (m_mechanics.paused() && !m_engine.heldBack())
        m_mechanics.resume();
}

}  // namespace sim
