// The lines of the simulated chip's scan (SimChipScan.cpp), for the chip's own files.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SimChip.h"
#include "SimImagePath.h"

namespace sim {

// The lines of one scan: the registers and memories latched at its start, the sensor's samples
// asked of the optics (under the lamps as they are) line by line. A colour line that goes out in
// planes is formed once, with its first plane, and handed out a plane at a time.
class SimChip::ScanLines : public SimLineSource {
public:
    ScanLines(SimChip& chip, bool planes)
        : m_chip(chip),
          m_path(chip.m_gen, chip.m_regs, SimImageMemories{chip.m_dram, chip.m_sram, chip.m_bus}, false),
          m_planes(planes)
    {
        m_line.resize(m_path.lineBytes());
    }

    void formLine(uint64_t index, uint8_t* out, size_t length) override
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

private:
    void Form(uint64_t line, uint8_t* out)
    {
        const SimLineGeometry& g = m_path.geometry();
        SimSensorLine sensor;
        if (!g.testPattern) {
            // Light on the elements, their signal (dark level and white level of the model), the
            // front end's offset and gain on it.
            m_chip.m_optics.senseLine(m_chip.m_mechanics.position(), m_chip.m_lamps.lit(), g.endElement, m_light);
            const SimAnalog& analog = m_chip.m_frontEnd.analog();
            for (size_t r = 0; r < m_light.size(); ++r) {
                const SimChannelStage stage = m_chip.m_frontEnd.stage(static_cast<int>(r));
                const std::vector<float>& light = m_light[r];
                std::vector<uint16_t>& samples = m_rows[r];
                samples.resize(light.size());
                // A run of elements under the same light (a flat patch) converts once.
                for (size_t e = 0, end = 0; e < light.size(); e = end) {
                    const float v = light[e];
                    for (end = e + 1; end < light.size() && light[end] == v;)
                        ++end;
                    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(e),
                              samples.begin() + static_cast<std::ptrdiff_t>(end),
                              stage.apply(analog.darkLevel + v * analog.whiteLevel));
                }
                sensor.rows[r] = samples;
            }
        }
        m_path.formLine(sensor, line, out);
    }

    SimChip& m_chip;
    const SimImagePath m_path;
    const bool m_planes;
    std::array<std::vector<float>, 3> m_light;
    std::array<std::vector<uint16_t>, 3> m_rows;
    std::vector<uint8_t> m_line;  // the colour line whose planes go out
    bool m_formed = false;
    uint64_t m_formedLine = 0;
};

}  // namespace sim
