/*
 * Powers the simulated device's layers on and moves them through device time together. Both passes
 * start with the chip and then go down from the mechanics to the scan engine. Two remembered
 * sensor states decide when the cover and document pins are written.
 */
#include "shell/SimScanner.h"

#include <algorithm>

namespace sim {

namespace {

// The largest packet of the device's bulk-in endpoints.
size_t LargestInPacket(const SimConfig& config)
{
    size_t packet = 0;
    for (const platform::UsbEndpoint& e : config.endpoints)
        if (e.isIn() && e.type == platform::UsbTransferType::Bulk)
            packet = std::max<size_t>(packet, e.maxPacketSize);
    return packet;
}

}  // namespace

SimScanner::SimScanner(const SimConfig& config)
    : m_engine(config.imageFifoBytes, LargestInPacket(config)),
      m_optics(config),
      m_frontEnd(config.frontEnd, config.analog),
      m_lamps(config.transparencyUnit, config.lampWarmUp),
      m_mechanics(config.motor),
      m_chip(config, m_mechanics, m_lamps, m_frontEnd, m_optics, m_engine)
{
    powerOn();
    m_chip.gpio().setInput(SimGpioInput::TransparencyReady, config.transparencyUnit);
}

// Device time is kept: m_now does not go back to 0 here.
void SimScanner::powerOn()
{
    m_chip.powerOn();
    m_mechanics.powerOn();
    m_lamps.powerOn();
    m_frontEnd.powerOn();
    m_optics.powerOn();
    m_engine.powerOn();
}

void SimScanner::WireSensors()
{
    if (const bool open = m_mechanics.coverOpen(); open != m_coverOpen) {
        m_coverOpen = open;
        m_chip.gpio().setInput(SimGpioInput::Cover, open);
    }
    if (const bool document = m_mechanics.documentPresent(); document != m_document) {
        m_document = document;
        m_chip.gpio().setInput(SimGpioInput::Document, document);
    }
}

void SimScanner::advanceTo(platform::Micros now)
{
    // Wired before the time check, so a cover or sheet changed since the last call reaches the
    // pins even when no time has passed; the second call picks up what the mechanics changed while
    // advancing.
    WireSensors();
    if (now <= m_now)
        return;
    m_now = now;
    m_chip.advanceTo(now);
    m_mechanics.advanceTo(now);
    m_lamps.advanceTo(now);
    m_frontEnd.advanceTo(now);
    m_optics.advanceTo(now);
    m_engine.advanceTo(now);
    WireSensors();
}

}  // namespace sim
