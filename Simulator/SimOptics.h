// The simulated scanner's optics and scene: what the sensor sees through the lens.
//
// It holds the model's sensor (optical resolution, pixels per line). For now the sensor sees a
// flat field: every element of every colour row sees half the light of the white reference while
// a lamp is lit, and none while no lamp is. The target under the carriage (calibration strip, test
// chart, film holder, feeder pages), the sensor's uneven light and noise take its place later;
// the chip asks for a line the same way then and turns the light into a signal through the front
// end.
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
    // The flat field's light, as a share of the white reference's.
    static constexpr float kFlatField = 0.5f;

    explicit SimOptics(const SimSensor& sensor) : m_sensor(sensor) {}

    const SimSensor& sensor() const { return m_sensor; }

    void powerOn() {}
    void advanceTo(platform::Micros) {}  // nothing here changes with time yet

    // The light on each element of the sensor's three colour rows, as a share of the white
    // reference's, with the carriage at `position` (motor steps from home): `elements` values per
    // row from element 0.
    void senseLine(int64_t position, bool lit, uint32_t elements, std::array<std::vector<float>, 3>& rows) const;

private:
    SimSensor m_sensor;
};

}  // namespace sim
