// The simulated scanner's optics and scene: what the sensor sees through the lens.
//
// It holds the model's sensor (optical resolution, pixels per line). For now the sensor sees a
// flat field: every element of every colour row gives the same mid-grey sample while a lamp is
// lit, and the dark level when none is. The target under the carriage (calibration strip, test
// chart, film holder, feeder pages), the sensor's dark offsets, uneven light and noise take its
// place later; the chip asks for a line the same way then.
// Runs on the device's time (advanceTo); never reads a clock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Clock.h"
#include "SimConfig.h"

namespace sim {

class SimOptics {
public:
    // The samples of the flat field, 16 bits full scale.
    static constexpr uint16_t kLitLevel = 0x8000;
    static constexpr uint16_t kDarkLevel = 0x0400;

    explicit SimOptics(const SimSensor& sensor) : m_sensor(sensor) {}

    const SimSensor& sensor() const { return m_sensor; }

    void powerOn() {}
    void advanceTo(platform::Micros) {}  // nothing here changes with time yet

    // One line as the sensor's three colour rows see it with the carriage at `position` (motor
    // steps from home): `elements` samples per row from element 0, lit or dark.
    void senseLine(int64_t position, bool lit, uint32_t elements, std::array<std::vector<uint16_t>, 3>& rows) const;

private:
    SimSensor m_sensor;
};

}  // namespace sim
