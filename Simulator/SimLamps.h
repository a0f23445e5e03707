// The simulated scanner's lamps: the reflective lamp and the transparency unit's lamp.
//
// Today both stay dark; switching, warm-up and a lamp that never lights come with the controller's
// lamp operations. Runs on the device's time (advanceTo); never reads a clock.
#pragma once

#include "Clock.h"

namespace sim {

class SimLamps {
public:
    // Every lamp off.
    void powerOn() { m_lit = false; }
    void advanceTo(platform::Micros) {}  // nothing here changes with time yet

    // True while a lamp is lit (the chip's lamp status bit).
    bool lit() const { return m_lit; }

private:
    bool m_lit = false;
};

}  // namespace sim
