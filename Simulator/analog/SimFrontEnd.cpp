/*
 * Turns sensor signals into 16-bit codes as each supported part would, and checks that a model's
 * constants can be calibrated at all. Register writes store the codes; gainCode(), offsetCode()
 * and outputInverted() decode them for the part, and stage() combines them into the gain and shift
 * that convert() applies. Nothing is cached, so a register write counts from the next stage()
 * call, while a stage already fetched keeps its old values. The two checks use the same gain and
 * step formulas without touching registers, and stop at the first problem found.
 */
#include "analog/SimFrontEnd.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "mechanics/SimScene.h"

namespace sim {

namespace {

constexpr double kFullScale = 65535;
constexpr double kES8140OffsetStep = 32768.0 / 204.0;

// WM8199 and ES8140 registers.
constexpr uint8_t kSetup2 = 2;
constexpr uint16_t kInvertOutput = 1u << 2;
constexpr uint8_t kOffsetRed = 0x20;
constexpr uint8_t kOffsetAll = 0x23;
constexpr uint8_t kGainRed = 0x28;
constexpr uint8_t kGainAll = 0x2B;
// AD9826 and HT82V36 registers.
constexpr uint8_t kNineBitGainRed = 2;
constexpr uint8_t kNineBitOffsetRed = 5;
constexpr uint16_t kNegative = 0x100;

bool HasInversion(FrontEndType type) { return type == FrontEndType::WM8199 || type == FrontEndType::ES8140; }

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Returns false in every case, so that a check can return it directly; a null why just drops the
// text.
bool Refuse(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return false;
}

// True when the dark level, spread by margin either way, comes out unclipped at unit gain at
// every reference offset code.
bool DarkMeasurable(FrontEndType type, const SimAnalog& analog, double margin, std::string* why)
{
    const double polarity = analog.inverted ? -1 : 1;
    const double step = FrontEndOffsetStep(type, analog);
    for (int code : FrontEndReferenceCodes(type, analog.inverted)) {
        // The dark level itself is missing because stage() subtracts it again, which leaves the
        // offset DAC's share: a step of 50 and a zero-dark code of 100 give 1400 at code 128.
        const double dark = polarity * step * (code - analog.zeroDarkCode);
        // Written as a negated range test so that NaN is refused too; the other range tests here
        // follow the same pattern.
        if (!(dark - margin > 0 && dark + margin < kFullScale))
            return Refuse(why, "FrontEnd: at the reference offset code " + std::to_string(code) +
                                   " the dark level comes out as " + Number(dark) +
                                   (margin > 0 ? " +- " + Number(margin) : std::string()) +
                                   ", clipped at unit gain: the calibration cannot measure it");
    }
    return true;
}

}  // namespace

int FrontEndMaxGainCode(FrontEndType type)
{
    switch (type) {
    case FrontEndType::WM8199: return 255;
    case FrontEndType::AD9826: return 63;
    case FrontEndType::ES8140: return 15;
    case FrontEndType::HT82V36: return 63;
    }
    return 0;
}

// From code 0 to the highest code the gain runs from 0.73 to 7.43 on the WM8199, 1 to 6 on the
// AD9826, 0.5 to 4.25 on the ES8140 and 1 to 5.85 on the HT82V36. The divisors stay positive only
// within those codes; on the WM8199 code 283 would divide by zero.
double FrontEndGain(FrontEndType type, int code)
{
    const double c = code;
    switch (type) {
    case FrontEndType::WM8199: return 208.0 / (283.0 - c);
    case FrontEndType::AD9826: return 6.0 / (6.0 - 5.0 * c / 63.0);
    case FrontEndType::ES8140: return 0.5 + 0.25 * c;
    case FrontEndType::HT82V36: return 5.85 / (5.85 - 4.85 * c / 63.0);
    }
    return 0;
}

double FrontEndOffsetStep(FrontEndType type, const SimAnalog& analog)
{
    return type == FrontEndType::ES8140 ? kES8140OffsetStep : analog.countsPerOffsetCode;
}

std::array<int, 2> FrontEndReferenceCodes(FrontEndType type, bool inverted)
{
    switch (type) {
    // The single code is given twice to fill the pair, so a loop over the pair tests it twice.
    case FrontEndType::ES8140: return {0, 0};
    case FrontEndType::WM8199: return {128, inverted ? 0 : 255};
    default: return {128, 255};
    }
}

bool CheckFrontEndConstants(FrontEndType type, const SimAnalog& analog, std::string* why)
{
    const std::string part = FrontEndName(type);
    if (analog.inverted && !HasInversion(type))
        return Refuse(why, "FrontEnd.Inverted: the " + part + " has no output inversion");
    if (!(analog.darkLevel >= 0 && analog.darkLevel < kFullScale))
        return Refuse(why, "FrontEnd.DarkLevel " + Number(analog.darkLevel) + " is outside 0 to 65535");
    const double step = FrontEndOffsetStep(type, analog);
    // The step and the zero-dark code are checked before DarkMeasurable() computes with them, so
    // that a bad constant is reported by its own name.
    if (!(step > 0 && step < kFullScale))
        return Refuse(why, "FrontEnd.CountsPerOffsetCode " + Number(step) + " is not above 0 and below 65535");
    if (!(analog.zeroDarkCode >= 0 && analog.zeroDarkCode <= 255))
        return Refuse(why, "FrontEnd.ZeroDarkCode " + Number(analog.zeroDarkCode) + " is outside 0 to 255");

    if (!DarkMeasurable(type, analog, 0, why))
        return false;

    if (!(analog.whiteLevel > 0 && analog.whiteLevel < kFullScale))
        return Refuse(why, "FrontEnd.WhiteLevel " + Number(analog.whiteLevel) + " is outside 1 to 65534 at unit gain");
    const double highest = FrontEndGain(type, FrontEndMaxGainCode(type));
    // On the ES8140, with its highest gain of 4.25, the white level must be at least 65535 / 4.25
    // = 15420.
    if (analog.whiteLevel * highest < kFullScale)
        return Refuse(why, "FrontEnd.WhiteLevel " + Number(analog.whiteLevel) + " does not reach full scale at the " +
                               part + "'s highest gain (" + Number(highest) + ")");
    return true;
}

SimFrontEnd::SimFrontEnd(FrontEndType type, const SimAnalog& analog) : m_type(type), m_analog(analog) {}

bool SimFrontEnd::NineBit() const { return m_type == FrontEndType::AD9826 || m_type == FrontEndType::HT82V36; }

unsigned SimFrontEnd::width() const { return NineBit() ? 9 : 8; }

uint16_t SimFrontEnd::read(uint8_t address) const { return address < kRegisters ? m_regs[address] : 0; }

void SimFrontEnd::write(uint8_t address, uint16_t value)
{
    if (address >= kRegisters)
        return;
    value = static_cast<uint16_t>(value & ((1u << width()) - 1));
    m_regs[address] = value;
    // Writing 0x80 to 0x23 also puts 0x80 in 0x20 to 0x22, so the per-channel registers alone
    // decide the codes. The nine-bit parts have no such shortcut: there these two addresses are
    // stored like any other.
    if (!NineBit() && (address == kOffsetAll || address == kGainAll)) {
        const uint8_t first = address == kOffsetAll ? kOffsetRed : kGainRed;
        for (uint8_t r = first; r < first + 3; ++r)
            m_regs[r] = value;
    }
}

void SimFrontEnd::powerOn() { m_regs.fill(0); }

// The masks keep the result within FrontEndMaxGainCode(), which FrontEndGain() relies on. A
// channel outside 0 to 2 gives code 0, which is still a real gain; stage() is what turns such a
// channel off.
int SimFrontEnd::gainCode(int channel) const
{
    if (channel < 0 || channel > 2)
        return 0;
    if (NineBit())
        return m_regs[kNineBitGainRed + channel] & 0x3F;
    return m_regs[kGainRed + channel] & (m_type == FrontEndType::ES8140 ? 0x0F : 0xFF);
}

int SimFrontEnd::offsetCode(int channel) const
{
    if (channel < 0 || channel > 2)
        return 0;
    if (NineBit()) {
        const uint16_t code = m_regs[kNineBitOffsetRed + channel];
        const int magnitude = code & 0xFF;
        // Sign and magnitude, not two's complement: 0x105 is -5, and 0x100 is 0 like 0x000.
        return code & kNegative ? -magnitude : magnitude;
    }
    return m_regs[kOffsetRed + channel] & 0xFF;
}

// The part must be tested first: on the nine-bit parts register 2 holds the red gain, whose bit 2
// would be taken for an inversion.
bool SimFrontEnd::outputInverted() const { return HasInversion(m_type) && (m_regs[kSetup2] & kInvertOutput) != 0; }

SimChannelStage SimFrontEnd::stage(int channel) const
{
    // The empty stage has gain 0, so convert() gives 0 for such a channel.
    if (channel < 0 || channel > 2)
        return {};
    // Polarity comes from the register as written, not from the model's inverted constant, which
    // only the checks use.
    const double polarity = outputInverted() ? -1 : 1;
    const double step = FrontEndOffsetStep(m_type, m_analog);
    SimChannelStage s;
    s.gain = FrontEndGain(m_type, gainCode(channel));
    // With a step of 50, zero-dark code 100, offset code 128 and dark level 2000 the shift is 1400
    // - 2000 = -600, so a dark signal of 2000 enters the gain stage as 1400.
    s.shift = polarity * step * (offsetCode(channel) - m_analog.zeroDarkCode) - m_analog.darkLevel;
    return s;
}

}  // namespace sim

namespace sim {

// Range checks come first, since the later steps divide, scale and compare with these values. The
// levels are then tested at their extremes: dark with its spread, white on the brightest element,
// and the strip on the dimmest.
bool CheckSensorConstants(const SimSensor& sensor, FrontEndType type, const SimAnalog& model, std::string* why)
{
    const auto outside = [](double v, double lo, double hi) { return !(v >= lo && v <= hi); };
    if (sensor.darkLevel >= 0 && !(sensor.darkLevel < kFullScale))
        return Refuse(why, "Sensor.DarkLevel " + Number(sensor.darkLevel) + " is outside 0 to 65535");
    if (sensor.whiteLevel >= 0 && !(sensor.whiteLevel > 0 && sensor.whiteLevel < kFullScale))
        return Refuse(why, "Sensor.WhiteLevel " + Number(sensor.whiteLevel) + " is outside 1 to 65534 at unit gain");
    const SimAnalog analog = SensorAnalog(sensor, model);
    if (sensor.opticalBlack >= sensor.pixels)
        return Refuse(why, "Sensor.OpticalBlack " + std::to_string(sensor.opticalBlack) + " leaves no element to see light");
    if (outside(sensor.blur, 0, 8))
        return Refuse(why, "Sensor.Blur " + Number(sensor.blur) + " is outside 0 to 8 elements");
    if (outside(sensor.fallOff, 0, 0.9))
        return Refuse(why, "Sensor.FallOff " + Number(sensor.fallOff) + " is outside 0 to 0.9");
    // The limit of 0.1 keeps a response four sigma low at 0.6 or more, so the dimmest element
    // computed below still has a positive response.
    if (outside(sensor.responseSpread, 0, 0.1))
        return Refuse(why, "Sensor.ResponseSpread " + Number(sensor.responseSpread) + " is outside 0 to 0.1");
    if (outside(sensor.darkSpread, 0, 4096) || outside(sensor.noise, 0, 4096))
        return Refuse(why, "Sensor.DarkSpread and Sensor.Noise must lie within 0 to 4096 counts");
    // Exactly 0 is accepted as well, although it lies outside the range.
    if (sensor.electronsPerCount != 0 && outside(sensor.electronsPerCount, 0.05, 100))
        return Refuse(why, "Sensor.ElectronsPerCount " + Number(sensor.electronsPerCount) + " is outside 0.05 to 100");
    if (outside(sensor.nonLinearity, 0, 0.1))
        return Refuse(why, "Sensor.NonLinearity " + Number(sensor.nonLinearity) + " is outside 0 to 0.1");
    // The front end takes the model's dark level off at the zero-dark code: a sensor darker or
    // brighter than that comes out as far from it.
    SimAnalog dark = model;
    // Moves the zero-dark code so that the difference in dark level shows up in the output; the
    // inversion's sign cancels the one in DarkMeasurable(). With a step of 50, a sensor at 2500
    // against a model at 2000 moves code 100 to 90, so code 128 gives 1900 instead of 1400.
    dark.zeroDarkCode -= (model.inverted ? -1 : 1) * (analog.darkLevel - model.darkLevel) / FrontEndOffsetStep(type, model);
    // The two spreads add as independent ones: 30 and 40 counts make 50, so the margin is 200.
    if (!DarkMeasurable(type, dark, 4 * std::hypot(sensor.darkSpread, sensor.noise), why))
        return false;

    if (outside(sensor.referenceExposureUs, 0, 1e6))
        return Refuse(why, "Sensor.ReferenceExposureUs " + Number(sensor.referenceExposureUs) + " is outside 0 to 1000000 microseconds");
    const double strongest = *std::max_element(sensor.colour.begin(), sensor.colour.end());
    const double weakest = *std::min_element(sensor.colour.begin(), sensor.colour.end());
    // With the weakest and the strongest inside the range, every colour between them is too.
    if (outside(weakest, 0.05, 2) || outside(strongest, 0.05, 2))
        return Refuse(why, "Sensor.Colour must lie within 0.05 to 2");
    // At the reference exposure, in the strongest and the weakest colour.
    const double brightest = (1 + 4 * sensor.responseSpread) * strongest;  // white references
    // A response spread of 0.05 and a strongest colour of 1 make the brightest element 1.2, so the
    // saturation must lie above 1.2 and at most at 100.
    if (!(sensor.saturation > brightest) || sensor.saturation > 100)
        return Refuse(why, "Sensor.Saturation " + Number(sensor.saturation) +
                               " saturates the brightest element under the white reference (" + Number(brightest) + ")");
    // With that same 1.2, a white level of 50000 reaches 60000 and passes, while 55000 reaches
    // 66000 and is refused.
    if (!(analog.whiteLevel * brightest < kFullScale))
        return Refuse(why, "FrontEnd.WhiteLevel " + Number(analog.whiteLevel) + " clips at unit gain on the brightest element");
    // A fall-off of 0.2 and a response spread of 0.05 leave 0.8 * 0.8 = 0.64 of the strip's level
    // in the weakest colour.
    const double dimmest =
        analog.whiteLevel * weakest * scene::kStrip[0] * (1 - sensor.fallOff) * (1 - 4 * sensor.responseSpread);
    const double highest = FrontEndGain(type, FrontEndMaxGainCode(type));
    // At the ES8140's highest gain of 4.25 the dimmest element needs about 12235 counts to reach
    // the target of 52000.
    if (!(dimmest * highest >= kCalibrationTarget))
        return Refuse(why, "the white strip on the dimmest element (" + Number(dimmest) + ") does not reach " +
                               Number(kCalibrationTarget) + " at the " + FrontEndName(type) + "'s highest gain");
    return true;
}

}  // namespace sim
