// The simulated scanner's analog front end: 48 registers whose width depends on the part, and the
// electrical model through which they act on the sensor's signal. The controller reaches the
// registers through its own (SimChip); the line source hands each element's signal to convert().
// Runs on the device's time (advanceTo); never reads a clock.
//
// Per channel (0 red, 1 green, 2 blue) the offset DAC adds its step times the offset code to the
// signal, then the gain stage multiplies by the gain of the gain code, and the result is clamped
// to 0..65535 and rounded to the nearest code:
//
//     out = G(gain code) * (signal - dark level + polarity * step * (offset code - zero-dark code))
//
// so that a dark signal (the model's dark level) comes out as 0 at the zero-dark code. Where each
// part keeps its codes:
//     WM8199, ES8140   offsets 0x20-0x22 (8 bits, 0..255), gains 0x28-0x2A (ES8140: bits 0-3);
//                      0x23 and 0x2B set the offset and the gain of all three channels at once;
//                      bit 2 of register 2 inverts the output, so that raising an offset code
//                      lowers the output instead of raising it
//     AD9826, HT82V36  gains 2-4 (bits 0-5), offsets 5-7 (9 bits, sign and magnitude: bit 8 set
//                      is negative, -255..255)
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Clock.h"
#include "SimConfig.h"

namespace sim {

// The parts' gain rows: the highest gain code, and the gain a code from 0 to that realises.
//   WM8199   208 / (283 - c)             codes 0-255
//   AD9826   6 / (6 - 5c / 63)           codes 0-63
//   ES8140   0.5 + 0.25c                 codes 0-15
//   HT82V36  5.85 / (5.85 - 4.85c / 63)  codes 0-63
int FrontEndMaxGainCode(FrontEndType type);
double FrontEndGain(FrontEndType type, int code);

// Counts one offset code moves the signal: the ES8140's own step, 32768 / 204; the model's
// constant on the other parts.
double FrontEndOffsetStep(FrontEndType type, const SimAnalog& analog);

// The two offset codes at which a calibration measures the dark level: 128 and 255 (a WM8199 with
// inverted output: 128 and 0); the ES8140 measures once, at 0.
std::array<int, 2> FrontEndReferenceCodes(FrontEndType type, bool inverted);

// True when a model's constants can be calibrated: a dark level of 0 or more, a positive offset
// step, the zero-dark code inside 0..255, a dark level at each reference code that neither clips
// at 0 nor at 65535 at unit gain, and a white level below 65535 at unit gain that the part's
// highest gain brings to full scale; an output inversion only on a part that has one. Otherwise
// false, and why says what is wrong.
bool CheckFrontEndConstants(FrontEndType type, const SimAnalog& analog, std::string* why = nullptr);

// True when a model's sensor can be calibrated with its front end: its spreads in range, the dark
// level with its fixed pattern and noise (four sigma either way) measurable at the reference offset
// codes, and at the reference exposure the white calibration strip on the dimmest element (fall-off,
// response four sigma low, the weakest colour) brought to kCalibrationTarget by the highest gain,
// and the white reference on the brightest element (the strongest colour) neither saturating the
// sensor nor clipping at unit gain. Otherwise false, and why says
// what is wrong.
inline constexpr double kCalibrationTarget = 52000;
bool CheckSensorConstants(const SimSensor& sensor, FrontEndType type, const SimAnalog& analog,
                          std::string* why = nullptr);

// One channel as its registers set it up.
struct SimChannelStage {
    double gain = 0;   // the gain stage
    double shift = 0;  // added to the signal before the gain: the offset DAC less the dark level

    // A signal in counts at unit gain, dark level included, as a 16-bit code (NaN: 0).
    uint16_t apply(double signal) const
    {
        const double out = gain * (signal + shift);
        if (!(out > 0))  // NaN as well
            return 0;
        // Rounded to the nearest code: out + 0.5 is positive, so the conversion floors it.
        return out >= 65534.5 ? uint16_t{65535} : static_cast<uint16_t>(out + 0.5);
    }
    // A run of signals as apply() gives each, for signals that a sensor gives (finite, within
    // +-2^24 counts): rounded first, then clamped as integers, so that the loop vectorises.
    void applyRow(const float* signal, uint16_t* out, size_t count) const
    {
        const float g = static_cast<float>(gain), s = static_cast<float>(shift);
        for (size_t i = 0; i < count; ++i) {
            const int32_t v = static_cast<int32_t>(g * (signal[i] + s) + 0.5f);
            out[i] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
        }
    }
};

class SimFrontEnd {
public:
    static constexpr int kRegisters = 48;

    explicit SimFrontEnd(FrontEndType type, const SimAnalog& analog = {});

    FrontEndType type() const { return m_type; }
    const SimAnalog& analog() const { return m_analog; }
    // Bits per register: 9 on the AD9826 and the HT82V36, 8 on the others.
    unsigned width() const;

    // 0 for an address the part does not have.
    uint16_t read(uint8_t address) const;
    // The value is cut to the register width; an address the part does not have is ignored.
    void write(uint8_t address, uint16_t value);

    // Every register back to 0.
    void powerOn();
    void advanceTo(platform::Micros) {}  // nothing here changes with time

    // ---- Electrical model (channel 0, 1, 2; any other channel has gain 0) ---------------------
    int gainCode(int channel) const;
    // The offset code as the part reads it: signed on the AD9826 and the HT82V36.
    int offsetCode(int channel) const;
    bool outputInverted() const;
    SimChannelStage stage(int channel) const;
    // One element's signal (counts at unit gain, dark level included) on its way through.
    uint16_t convert(int channel, double signal) const { return stage(channel).apply(signal); }

private:
    bool NineBit() const;

    FrontEndType m_type;
    SimAnalog m_analog;
    std::array<uint16_t, kRegisters> m_regs{};
};

}  // namespace sim
