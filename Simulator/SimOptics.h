// The simulated scanner's optics and scene: what the sensor sees through the lens.
//
// It holds the model's sensor (optical resolution, pixels per line). The target under the
// carriage (calibration strip, test chart, film holder, feeder pages), the sensor's dark offsets,
// uneven light and noise, and the lines it forms for the scan engine come with the scan engine.
// Runs on the device's time (advanceTo); never reads a clock.
#pragma once

#include "Clock.h"
#include "SimConfig.h"

namespace sim {

class SimOptics {
public:
    explicit SimOptics(const SimSensor& sensor) : m_sensor(sensor) {}

    const SimSensor& sensor() const { return m_sensor; }

    void powerOn() {}
    void advanceTo(platform::Micros) {}  // nothing here changes with time yet

private:
    SimSensor m_sensor;
};

}  // namespace sim
