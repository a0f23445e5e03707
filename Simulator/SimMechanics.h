// The simulated scanner's mechanics: the carriage and its home sensor, the motor, the feeder's
// paper sensors and the cover.
//
// Today the carriage rests at home, the motor is idle, the cover closed and the feeder empty; the
// chip's status registers report that. Motor moves, carriage travel and the feeder come with the
// controller's motor operations. Runs on the device's time (advanceTo); never reads a clock.
#pragma once

#include <cstdint>

#include "Clock.h"
#include "SimConfig.h"

namespace sim {

class SimMechanics {
public:
    explicit SimMechanics(const SimMotor& motor) : m_motor(motor) {}

    const SimMotor& motor() const { return m_motor; }

    // The carriage back at home, the motor idle.
    void powerOn() { m_position = 0; }
    void advanceTo(platform::Micros) {}  // nothing moves yet

    // Carriage position in motor steps from home.
    int64_t position() const { return m_position; }
    bool atHome() const { return m_position == 0; }
    bool motorMoving() const { return false; }
    bool motorEnabled() const { return false; }
    bool coverOpen() const { return false; }
    bool documentPresent() const { return false; }
    bool documentJam() const { return false; }

private:
    SimMotor m_motor;
    int64_t m_position = 0;
};

}  // namespace sim
