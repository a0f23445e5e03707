// The lines of the simulated chip's scan (SimChipScan.cpp), for the chip's own files.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "controller/SimChip.h"
#include "controller/SimImagePath.h"

namespace sim {

// The lines of one scan: the registers and memories latched at its start, the sensor's samples
// asked of the optics (under the lamps as they are, where the carriage or the sheet is) line by
// line and converted by the front end. A colour line that goes out in planes is formed once, with
// its first plane, and handed out a plane at a time. A duplex line (two sensors in series) has the
// rear sensor's half first, then the front sensor's (a colour line's greens crossed between the
// halves, SimImagePath); the rear sensor sees the sheet's rear side across from the front
// sensor's line, through the same optics. With the model's colour-to-gray
// switch on (a pin, SimGpioWiring::duplexGray, latched at the start), a colour line's read-outs
// alternate between the sensors: its first and third channels from the front sensor, last pixel
// first, its second from the rear sensor in its own order.
class SimChip::ScanLines : public SimLineSource {
public:
    ScanLines(SimChip& chip, bool planes)
        : m_chip(chip),
          m_path(chip.m_gen, chip.m_regs,
                 SimImageMemories{chip.m_dram, chip.m_sram, chip.m_bus}, chip.m_optics.sensor().bgr),
          m_planes(planes)
    {
        m_line.resize(m_path.lineBytes());
        const SimLineGeometry& g = m_path.geometry();
        m_duplexGray = g.channels == 3 && g.sides == 1 && g.depth != SimDepth::Bits1 && !g.planar() &&
                       chip.m_gpio.active(SimGpioOutput::DuplexGray).value_or(false);
        if (m_duplexGray) {
            m_front.resize(g.lineBytes);
            m_rear.resize(g.lineBytes);
        }
        if (g.testPattern)
            return;
        // The transfer gate's pixels come before the sensor's first element.
        const uint32_t transfer = FieldOf("TGW") + 2 * FieldOf("TGSHLD");
        m_chip.m_optics.setWindow({g.startElement, std::max(g.endElement, g.startElement), transfer});
        for (int c = 0; c < 3; ++c) {
            m_rows[c].assign(g.endElement, 0);
            if (g.sides == 2)
                m_rearRows[c].assign(g.endElement, 0);
        }
        // Only the rows the line carries are read, with the exposure latched now.
        m_rowMask = g.channels == 3 ? 7u : 1u << g.row;
        m_exposureUs = chip.exposureUs();
        m_y = Look().y1;
    }

    // Capture starts: the next line sees the scene from where the carriage is now.
    void begin()
    {
        if (!m_path.geometry().testPattern)
            m_y = Look().y1;
    }

    void formLine(uint64_t index, uint8_t* out, size_t length) override
    {
        SimLineReplay& replay = m_chip.m_replay;
        if (const uint8_t* kept = replay.find(index, length)) {
            std::memcpy(out, kept, length);
            return;
        }
        FormOrPlane(index, out, length);
        replay.keep(index, out, length);
    }

private:
    void FormOrPlane(uint64_t index, uint8_t* out, size_t length)
    {
        if (!m_planes) {
            Form(index, out);
            return;
        }
        const uint64_t line = index / 3;
        if (!m_formed || line != m_formedLine) {
            Form(line, m_line.data());
            m_formed = true;
            m_formedLine = line;
        }
        std::memcpy(out, m_line.data() + index % 3 * length, length);
    }

    uint32_t FieldOf(const char* name) const
    {
        const SimField* f = SimFindField(m_chip.m_gen.family, name);
        return f ? f->read(m_chip.m_regs) : 0;
    }

    // What the sensor sees now: the bed or the film holder under the lamp that is lit where the
    // carriage stands, or the feeder's sheet where the rollers have taken it while the motor
    // drives them.
    SimLook Look(bool rear = false) const
    {
        const SimMechanics& mechanics = m_chip.m_mechanics;
        const SimLamps& lamps = m_chip.m_lamps;
        const SimScenes& scenes = m_chip.m_optics.scenes();
        const SimMotor& motor = mechanics.motor();
        SimLook look;
        double y = 0;
        if (mechanics.drive() == SimDrive::Feeder) {
            const int perInch = motor.feederStepsPerInch > 0 ? motor.feederStepsPerInch : motor.stepsPerInch;
            const std::optional<SimSheetInPath> sheet = mechanics.sheetInPath();
            // Past the sheet's trailing edge the sensor sees the backing again.
            const int64_t into = sheet ? sheet->lead - motor.feederScanSteps : -1;
            y = into >= 0 && static_cast<uint64_t>(into) < sheet->length ? static_cast<double>(into) / perInch : -1;
            const bool calibration = sheet && sheet->kind == SimSheetKind::Calibration;
            const bool marked = sheet && sheet->kind == SimSheetKind::Sided;
            // A one-side line reads the sensor the side switch puts on the front end.
            if (!rear && m_path.geometry().sides == 1 && !m_duplexGray)
                rear = m_chip.m_gpio.active(SimGpioOutput::RearSide).value_or(false);
            look.head = rear ? SimHead::FeederRear : SimHead::FeederFront;
            look.scene = !lamps.lit(SimLamp::Reflective) ? nullptr
                         : calibration                   ? &scenes.calibrationSheet
                         : rear && marked                ? &scenes.feederRearMark
                         : rear                          ? &scenes.feederRear
                                                         : &scenes.feederFront;
        } else if (rear) {
            y = static_cast<double>(mechanics.position()) / motor.stepsPerInch;
            look.head = SimHead::FeederRear;
            look.scene = nullptr;  // the rear sensor faces the feeder's path only
        } else {
            y = mechanics.exactPosition() / motor.stepsPerInch;
            look.scene = lamps.lit(SimLamp::Reflective)     ? &scenes.reflective
                         : lamps.lit(SimLamp::Transparency) ? &scenes.transparency
                                                            : nullptr;
            look.transparency = look.scene == &scenes.transparency;
            if (look.scene) {
                const SimLamp lamp = look.transparency ? SimLamp::Transparency : SimLamp::Reflective;
                for (int c = 0; c < 3; ++c)
                    look.light[static_cast<size_t>(c)] = lamps.level(lamp, c, mechanics.now());
            }
        }
        look.y0 = look.y1 = y;
        look.exposureUs = m_exposureUs;
        return look;
    }

    void Form(uint64_t line, uint8_t* out)
    {
        const SimLineGeometry& g = m_path.geometry();
        const double y0 = m_y;
        // The sensors' elements are numbered one after the other for the test pattern.
        const uint32_t rearBase = static_cast<uint32_t>(std::max(m_chip.m_optics.sensor(SimHead::FeederFront).pixels, 0));
        if (m_duplexGray) {
            m_path.formSide(Sense(true, false, y0), line, m_rear.data(), false, rearBase);
            m_path.formSide(Sense(false, true, y0), line, m_front.data(), true, 0);
            const size_t sample = g.depth == SimDepth::Bits16 ? 2 : 1;
            for (size_t at = 0; at + 3 * sample <= g.lineBytes; at += 3 * sample) {
                std::memcpy(out + at, m_front.data() + at, sample);
                std::memcpy(out + at + sample, m_rear.data() + at + sample, sample);
                std::memcpy(out + at + 2 * sample, m_front.data() + at + 2 * sample, sample);
            }
            return;
        }
        if (g.sides == 1) {
            m_path.formLine(Sense(false, true), line, out);
            return;
        }
        // Both sensors' samples are at hand together: the greens cross between them.
        const SimSensorLine rear = Sense(true, false, y0, &m_rearRows);
        m_path.formDuplex(rear, Sense(false, true, y0), line, out, rearBase);
    }

    // One sensor's samples of this line, in rows (m_rows by default); advance moves on the place
    // the next line starts at.
    SimSensorLine Sense(bool rear, bool advance, std::optional<double> from = std::nullopt,
                        std::array<std::vector<uint16_t>, 3>* into = nullptr)
    {
        std::array<std::vector<uint16_t>, 3>& rows = into ? *into : m_rows;
        const SimLineGeometry& g = m_path.geometry();
        SimSensorLine sensor;
        if (!g.testPattern) {
            // The light on the elements as the sensor moved over the line, their signal, the
            // front end's offset and gain on it; the front end's channels take the samples in the
            // order they come.
            SimLook look = Look(rear);
            look.y0 = from ? *from : m_y;
            if (advance)
                m_y = look.y1;
            m_chip.m_optics.senseLine(look, m_signal, m_rowMask);
            const bool bgr = m_chip.m_optics.sensor(look.head).bgr;
            for (int r = 0; r < 3; ++r) {
                if (m_rowMask >> r & 1) {
                    const SimChannelStage stage = m_chip.m_frontEnd.stage(bgr ? 2 - r : r);
                    stage.applyRow(m_signal[r].data(), rows[r].data() + g.startElement, m_signal[r].size());
                }
                sensor.rows[r] = rows[r];
            }
        }
        return sensor;
    }

    SimChip& m_chip;
    const SimImagePath m_path;
    const bool m_planes;
    unsigned m_rowMask = 7;
    double m_y = 0;  // where the sensor looked when the last line ended
    std::array<double, 3> m_exposureUs = {-1, -1, -1};
    std::array<std::vector<float>, 3> m_signal;
    std::array<std::vector<uint16_t>, 3> m_rows;
    std::array<std::vector<uint16_t>, 3> m_rearRows;  // the rear sensor's of a duplex line
    std::vector<uint8_t> m_line;  // the colour line whose planes go out
    bool m_duplexGray = false;     // read-outs alternate between the feeder's sensors
    std::vector<uint8_t> m_front, m_rear;  // the two sensors' colour lines of a colour-to-gray duplex line
    bool m_formed = false;
    uint64_t m_formedLine = 0;
};

}  // namespace sim
