/*
 * Turns the pin bits of the register file into driven levels and input readings. The register
 * array stays with the caller: update() compares what it asks for with the stored outputs and logs
 * the differences, while read() overlays the wired inputs on a data register's value. Changes
 * carry the time last given to advanceTo(), so that call has to come before the update() or
 * powerOn() it should date.
 */
#include "controller/SimGpio.h"

namespace sim {

SimGpio::SimGpio(std::span<const SimGpioBank> banks, const SimGpioWiring& wiring) : m_banks(banks), m_wiring(wiring) {}

void SimGpio::powerOn()
{
    for (int pin = 0; pin <= kPins; ++pin)
        Drive(pin, std::nullopt);
}

void SimGpio::advanceTo(platform::Micros now)
{
    // An earlier time is ignored, so the recorded changes stay in time order.
    if (now > m_now)
        m_now = now;
}

const SimGpioBank* SimGpio::Bank(uint8_t r, bool data) const
{
    for (const SimGpioBank& bank : m_banks)
        if ((data ? bank.data : bank.enable) == r)
            return &bank;
    return nullptr;
}

std::optional<bool> SimGpio::InputLevel(int pin) const
{
    // Same order as the SimGpioInput enumerators, because setInput() stores each state in m_inputs
    // by enumerator value.
    const SimGpioWire* wires[] = {&m_wiring.cover, &m_wiring.document, &m_wiring.busPower,
                                  &m_wiring.transparencyReady};
    // Wire pin 0 means not wired, so it never matches.
    for (int i = 0; i < 4; ++i)
        if (wires[i]->pin != 0 && wires[i]->pin == pin)
            return m_inputs[i] != wires[i]->activeLow;
    return std::nullopt;
}

uint8_t SimGpio::read(uint8_t r, const Registers& regs) const
{
    const SimGpioBank* bank = Bank(r, true);
    if (!bank)
        return regs[r];
    uint8_t value = regs[r];
    for (int bit = 0; bit < 8; ++bit) {
        const uint8_t b = static_cast<uint8_t>(1u << bit);
        if (!(bank->bits & b) || (regs[bank->enable] & b))
            continue;  // not a pin, or a pin driving its data bit
        // An active input on an active-low wire gives level false and clears its bit.
        if (const std::optional<bool> level = InputLevel(bank->firstPin + bit))
            value = static_cast<uint8_t>(*level ? value | b : value & ~b);
    }
    return value;
}

void SimGpio::update(const Registers& regs)
{
    for (const SimGpioBank& bank : m_banks) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t b = static_cast<uint8_t>(1u << bit);
            if (!(bank.bits & b))
                continue;
            std::optional<bool> level;
            if (regs[bank.enable] & b)
                level = (regs[bank.data] & b) != 0;
            Drive(bank.firstPin + bit, level);
        }
    }
}

void SimGpio::Drive(int pin, std::optional<bool> level)
{
    // The range test must come first, as it guards the index; an unchanged level records nothing,
    // so rewriting a register with the same value adds no change.
    if (pin < 0 || pin > kPins || m_outputs[pin] == level)
        return;
    m_outputs[pin] = level;
    m_changes.push_back({m_now, pin, level});
}

void SimGpio::setInput(SimGpioInput input, bool active) { m_inputs[static_cast<int>(input)] = active; }

bool SimGpio::input(SimGpioInput input) const { return m_inputs[static_cast<int>(input)]; }

std::optional<bool> SimGpio::output(int pin) const
{
    return pin >= 0 && pin <= kPins ? m_outputs[pin] : std::nullopt;
}

std::optional<bool> SimGpio::active(SimGpioOutput which) const
{
    const SimGpioWire& wire = which == SimGpioOutput::FlatbedMotor  ? m_wiring.flatbedMotor
                              : which == SimGpioOutput::FeederMotor ? m_wiring.feederMotor
                              : which == SimGpioOutput::DocumentOnHome ? m_wiring.documentOnHome
                              : which == SimGpioOutput::DuplexGray     ? m_wiring.duplexGray
                                                                       : m_wiring.rearSide;
    if (wire.pin == 0)
        return std::nullopt;
    const std::optional<bool> level = output(wire.pin);
    if (!level)
        return std::nullopt;
    // A low level on an active-low wire gives false != true, so the output counts as active.
    return *level != wire.activeLow;
}

}  // namespace sim
