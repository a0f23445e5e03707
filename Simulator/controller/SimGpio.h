// The controller's general-purpose pins, laid out in data and output-enable registers as the
// chip's generation has them (SimGeneration::gpioBanks).
//
// A pin whose output enable is set drives the level of its data bit, and every change of what
// the pins drive is recorded with its device time (the LEDs and switches a model hangs on them).
// A pin whose output enable is clear reads the input wired to it: the cover switch, the feeder's
// document sensor, the bus-power signal or the transparency unit's ready signal, each on the
// model's pin and active high or low (SimGpioWiring); a pin with nothing wired reads back its data
// bit. The motor drivers' enables and the home-sensor input's switch hang on output pins, each
// active high or low.
//
// The inputs are set from outside the chip (a test, the mechanics) and keep their state through
// a power-on; the outputs are released by it. Runs on the device's time (advanceTo); never reads a
// clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Clock.h"
#include "SimConfig.h"
#include "controller/SimGeneration.h"

namespace sim {

enum class SimGpioInput { Cover, Document, BusPower, TransparencyReady };
enum class SimGpioOutput { FlatbedMotor, FeederMotor, DocumentOnHome, DuplexGray, RearSide };

class SimGpio {
public:
    using Registers = std::array<uint8_t, 256>;
    static constexpr int kPins = 32;

    SimGpio(std::span<const SimGpioBank> banks, const SimGpioWiring& wiring);

    // Every output released (recorded as a change of each pin that drove a level).
    void powerOn();
    void advanceTo(platform::Micros now);

    // ---- The chip's side
    bool isData(uint8_t r) const { return Bank(r, true) != nullptr; }
    bool isEnable(uint8_t r) const { return Bank(r, false) != nullptr; }
    // What data register r reads, with the chip's registers as they stand.
    uint8_t read(uint8_t r, const Registers& regs) const;
    // After a write of a data or enable register: what the pins drive now.
    void update(const Registers& regs);

    // ---- Inputs
    void setInput(SimGpioInput input, bool active);
    bool input(SimGpioInput input) const;

    // ---- Outputs
    struct Change {
        platform::Micros at;
        int pin;
        std::optional<bool> level;  // the level driven; none once the pin is released
    };
    // The level pin drives; none while its output enable is clear.
    std::optional<bool> output(int pin) const;
    // Whether the pin of a wired output drives its active level; none when the output is not
    // wired or its pin drives nothing.
    std::optional<bool> active(SimGpioOutput output) const;
    const std::vector<Change>& changes() const { return m_changes; }
    void clearChanges() { m_changes.clear(); }

private:
    const SimGpioBank* Bank(uint8_t r, bool data) const;
    // The level an input puts on pin; none when no input is wired there.
    std::optional<bool> InputLevel(int pin) const;
    void Drive(int pin, std::optional<bool> level);

    std::span<const SimGpioBank> m_banks;
    SimGpioWiring m_wiring;
    bool m_inputs[4] = {};
    std::array<std::optional<bool>, kPins + 1> m_outputs{};
    std::vector<Change> m_changes;
    platform::Micros m_now = 0;
};

}  // namespace sim
