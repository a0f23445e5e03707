// The simulated scanner below its USB shell: one object that owns every layer of the device and
// wires them, dependencies running downward only:
//
//     chip          registers and their side effects, status registers, memories, flash
//     mechanics     carriage, home sensor, motor, feeder and paper sensors, cover
//     lamps         the lamps, their warm-up
//     front end     the analog front end's registers and electrical model
//     optics        the target seen through the sensor
//     scan engine   lines into the image FIFO that bulk reads drain
//
// The mechanics' cover switch and document sensor reach the chip's pins as the model wires them:
// when either changes, the pin's input follows (a test may set an input by hand meanwhile). The
// transparency unit's ready signal is on while the unit is fitted.
//
// A layer may ask or drive the layers below it and never one above. No layer reads a clock: the
// USB shell brings the whole device up to the clock's present once per request (advanceTo), and a
// layer that must look further ahead (the chip's firmware waiting for its flash, a read waiting
// for a line) moves its own time forward and leaves the spending of that time to the shell.
#pragma once

#include "Clock.h"
#include "SimConfig.h"
#include "analog/SimFrontEnd.h"
#include "analog/SimOptics.h"
#include "controller/SimChip.h"
#include "controller/SimScanEngine.h"
#include "mechanics/SimLamps.h"
#include "mechanics/SimMechanics.h"

namespace sim {

class SimScanner {
public:
    explicit SimScanner(const SimConfig& config);
    SimScanner(const SimScanner&) = delete;
    SimScanner& operator=(const SimScanner&) = delete;

    const SimGeneration& generation() const { return m_chip.generation(); }

    // Power comes on: every layer in its power-on state (the flash keeps its contents).
    void powerOn();
    // Brings every layer up to the device time `now`; earlier times change nothing.
    void advanceTo(platform::Micros now);
    // The device's present time: the latest time it was brought up to.
    platform::Micros now() const { return m_now; }

    SimChip& chip() { return m_chip; }
    SimMechanics& mechanics() { return m_mechanics; }
    SimLamps& lamps() { return m_lamps; }
    SimFrontEnd& frontEnd() { return m_frontEnd; }
    SimOptics& optics() { return m_optics; }
    SimScanEngine& engine() { return m_engine; }

private:
    // Brings the chip's inputs in line with the sensors that changed.
    void WireSensors();

    // Declared from the bottom up: each layer is made after, and ends before, those below it.
    SimScanEngine m_engine;
    SimOptics m_optics;
    SimFrontEnd m_frontEnd;
    SimLamps m_lamps;
    SimMechanics m_mechanics;
    SimChip m_chip;
    platform::Micros m_now = 0;
    bool m_coverOpen = false;  // the sensors as last wired to the pins
    bool m_document = false;
};

}  // namespace sim
