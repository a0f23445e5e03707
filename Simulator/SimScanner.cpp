/*
 * Owns the simulated scanner's parts and drives them as one: construction ends in a power-on, and
 * each step in time reaches the chip before the parts it works with.
 */
#include "SimScanner.h"

namespace sim {

SimScanner::SimScanner(const SimConfig& config)
    : m_engine(config.imageFifoBytes),
      m_optics(config.sensor),
      m_frontEnd(config.frontEnd),
      m_mechanics(config.motor),
      m_chip(config, m_mechanics, m_lamps, m_frontEnd, m_engine)
{
    powerOn();
}

void SimScanner::powerOn()
{
    m_chip.powerOn();
    m_mechanics.powerOn();
    m_lamps.powerOn();
    m_frontEnd.powerOn();
    m_optics.powerOn();
    m_engine.powerOn();
}

void SimScanner::advanceTo(platform::Micros now)
{
    // Time moves forward only; power-on leaves m_now as it is.
    if (now <= m_now)
        return;
    m_now = now;
    m_chip.advanceTo(now);
    m_mechanics.advanceTo(now);
    m_lamps.advanceTo(now);
    m_frontEnd.advanceTo(now);
    m_optics.advanceTo(now);
    m_engine.advanceTo(now);
}

}  // namespace sim
