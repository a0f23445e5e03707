// The analog front end: type decision, channels, gain, offset and the two-point offset
// measurement.
#include "afe/Afe.h"

#include "Shims.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

using afe_gain::AfeType;

namespace {

// Controller registers and bits of the digital offset path.
constexpr uint8_t kFrontEndSelect = 0x04;  // bits 0-1: 2 selects the AD9826 family
constexpr uint8_t kSensorRegister = 0x01;  // bit 7 CISSET
constexpr uint8_t kOffsetControl = 0x87;   // bit 0 AUTOCONF, bit 3 ENOFFSET
constexpr uint8_t kDigitalOffsetRed = 0x81;  // 0x81/0x82 red, 0x83/0x84 green, 0x85/0x86 blue

// Release numbers below this one carry the ES8140 unless register 0x04 says otherwise.
constexpr uint16_t kES8140Releases = 0x300;

// v truncated toward zero, taken between lo and hi in floating point first, so that no value out
// of range is converted; NaN gives 0 taken into the range.
int64_t TruncClamped(double v, int64_t lo, int64_t hi)
{
    if (std::isnan(v))
        return std::clamp<int64_t>(0, lo, hi);
    // The limits used in this unit, up to the int range, are exact as doubles, so the clamped
    // value converts back without overflow; -3.7 becomes -3.
    return static_cast<int64_t>(std::trunc(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi))));
}

int SaturatedInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Calls `call` with the view of the fitted chip.
template <class Result, class Call>
Result OnFittedChip(CAfe& afe, Call&& call)
{
    // The generic callable is compiled once per view, so its body must be valid for all four
    // chips.
    switch (afe.AfeIs()) {
    case CAfe::kAD9826:
        return call(static_cast<CAD9826&>(afe));
    case CAfe::kES8140:
        return call(static_cast<CES8140&>(afe));
    case CAfe::kHT82V36:
        return call(static_cast<CHT82V36&>(afe));
    default:
        return call(static_cast<CWM8199&>(afe));
    }
}

}  // namespace

CAfe::CAfe() = default;

CAfe::~CAfe() = default;

// ---- Type and channels ---------------------------------------------------------------------

int CAfe::AfeIs()
{
    // Relaxed order is enough because the number itself is all that the threads share through this
    // atomic.
    int type = m_afeType.load(std::memory_order_relaxed);
    if (type != -1)
        return type;
    if ((GetRegs(kFrontEndSelect, 1) & 0x03) == 2)
        type = HT8236() == 1 ? kHT82V36 : kAD9826;
    else if (Bcd() < kES8140Releases)
        type = kES8140;
    else
        type = kWM8199;
    // Two threads deciding at once reach the same answer; the first one stored is kept.
    int none = -1;
    // On failure the exchange stores the other thread's type in none, which is why none is
    // returned. The strong form matters: a spurious failure of the weak one could return -1.
    if (!m_afeType.compare_exchange_strong(none, type, std::memory_order_relaxed))
        return none;
    return type;
}

void CAfe::RegRotate(int& ch)
{
    if (ch < 0 || ch > 2 || AfeRegRotate() == 0)
        return;
    // A channel that the rotation refuses keeps its value here, whereas FrontEndChannel turns it
    // into -1, which lands in the default branch of the callers' switches.
    ch = afe_gain::RotateChannel(ch, AfeRegRotate()).value_or(ch);
}

int CAfe::FrontEndChannel(int ch)
{
    return afe_gain::RotateChannel(ch, AfeRegRotate()).value_or(-1);
}

// ---- Gain ----------------------------------------------------------------------------------

bool CAfe::Gain(int code, int ch, bool write)
{
    switch (FrontEndChannel(ch)) {
    case 0: return _aGainR(code, write);
    case 1: return _aGainG(code, write);
    case 2: return _aGainB(code, write);
    case 3: return _aGain(code, write);
    default: return false;
    }
}

bool CAfe::Gain(double& g, int ch, bool write)
{
    // The request goes from gain to code and back to the gain that code really gives, so g is
    // overwritten before anything is sent. The int code then selects the code overload for the
    // actual write.
    const int code = afe_gain::GainCode(Type(), g);
    g = afe_gain::RealisedGain(Type(), code);
    return Gain(code, ch, write);
}

double CAfe::Gain(int ch, bool read)
{
    const int code = ReadGain(ch, read);
    const double gain = afe_gain::RealisedGain(Type(), code);
    LogToConsole(2, "   CAfe::Gain value = %d!!!\n", code);
    LogToConsole(2, "   CAfe::AdjustOffset gain = %f!!! \n", gain);  // established trace wording, kept as logs have it
    return gain;
}

int CAfe::ReadGain(int ch, bool read)
{
    switch (FrontEndChannel(ch)) {
    case 0: return _aGainR(read);
    case 1: return _aGainG(read);
    case 2: return _aGainB(read);
    default: return 0;  // no chip reads the all-channel gain back
    }
}

bool CAfe::UnitGain(bool write)
{
    for (int c = 0; c < 3; ++c) {
        // Set afresh for each channel, because Gain replaces it with the realised value and a
        // rounding difference would otherwise carry over to the next channel.
        double g = 1.0;
        if (!Gain(g, c, write))
            return false;
    }
    return true;
}

bool CAfe::AdjustGain(int pct[3], bool write)
{
    bool ok = true;
    for (int c = 0; c < 3 && ok; ++c) {
        const double cur = Gain(c, false);
        double want = cur * pct[c] / 100.0;
        if (want == cur)
            continue;
        // With a current gain of 2.0 and pct 150 the wish is 3.0. If the chip realises 2.9, pct
        // becomes 150 * 2.0 / 2.9 + 0.5, truncated to 103: another 3 percent is still wanted.
        ok = Gain(want, c, write);
        // want now holds the realised gain, which is above 0 on every chip.
        pct[c] = static_cast<int>(TruncClamped(pct[c] * cur / want + 0.5, INT_MIN, INT_MAX));
    }
    return ok;
}

// ---- Offset --------------------------------------------------------------------------------

bool CAfe::DigitalOffset() const
{
    const uint32_t offsetControl = GetRegs(kOffsetControl, 1);
    // Mask 0x09 covers AUTOCONF and ENOFFSET together; either one alone leaves the offsets with
    // the front end.
    return (GetRegs(kSensorRegister, 1) & 0x80) != 0 && (offsetControl & 0x09) == 0x09;
}

bool CAfe::Offset(int value, int ch, bool write)
{
    if (DigitalOffset()) {
        if (ch < 0 || ch > 2)
            return false;
        // Each colour takes two registers, so channel 2 starts at 0x85. The cast stores a negative
        // value as its low 16 bits: -1 is written as 0xFFFF.
        return WriteReg16(static_cast<uint8_t>(kDigitalOffsetRed + 2 * ch), static_cast<uint16_t>(value));
    }
    switch (FrontEndChannel(ch)) {
    case 0: return _aOffsetR(value, write);
    case 1: return _aOffsetG(value, write);
    case 2: return _aOffsetB(value, write);
    case 3: return _aOffset(value, write);
    default: return false;
    }
}

int CAfe::Offset(int ch, bool read)
{
    if (DigitalOffset()) {
        if (ch < 0 || ch > 2)
            return 0;
        // The 16 bits come back unsigned, so a stored -1 reads as 65535.
        return static_cast<int>(GetRegs(static_cast<uint8_t>(kDigitalOffsetRed + 2 * ch), 2));
    }
    switch (FrontEndChannel(ch)) {
    case 0: return _aOffsetR(read);
    case 1: return _aOffsetG(read);
    case 2: return _aOffsetB(read);
    case 3: return _aOffset(read);
    default: return 0;
    }
}

bool CAfe::AdjustOffset(int a, int ch, bool write)
{
    if (ch < 0 || ch > 2)
        return false;
    // Gain and offset are both taken from the register image, without a device read, so changes
    // still pending are included.
    const double x = Gain(ch, false);
    LogToConsole(2, "   CAfe::AdjustOffset gain = %f!!!\n", x);
    // From the last two-point measurement: codes per dark-level unit.
    const int64_t measured = static_cast<int64_t>(a) * m_range / m_offset[ch];
    int64_t v = Offset(ch, false);
    switch (Type()) {
    case AfeType::WM8199:
        // With codes 128 and 255 the range is 127; a span of 254 and a of 20 then move the code by
        // 10. Before the first SetRefDAC the range is 0 and the code does not move.
        v = std::clamp<int64_t>(v + measured, 0, 255);
        break;
    case AfeType::AD9826:
    case AfeType::HT82V36: {
        // Sign and magnitude: bit 8 set is negative.
        const int* inputRange = ADInputRange();
        LogToConsole(2, "   CAfe::AdjustOffset add = %d ; value = %d!!!; ADInputRange()[0] = %d\n", a,
                     static_cast<int>(v), inputRange[0]);
        // Turns the chip's form into a signed number for the arithmetic: 261 becomes -5, and the
        // step after the clamp turns -5 back into 261.
        if (v >= 256)
            v = 256 - v;
        if (inputRange[0] == 0) {
            LogToConsole(2, "   CAfe::AdjustOffset m_offset[channel] = %d!!!\n", m_offset[ch]);
            v += measured;
        } else {
            // The chip's fixed scale: the input range in dark-level units per offset step.
            const double step = x * inputRange[0] * 256.0;
            // The limit of 512 exceeds the 510 steps between -255 and 255, so it does not cut a
            // move that stays within the codes, and it also bounds the infinity that a zero step
            // would give.
            v += TruncClamped(static_cast<double>(static_cast<int64_t>(a) * inputRange[1]) / step, -512, 512);
        }
        v = std::clamp<int64_t>(v, -255, 255);
        if (v < 0)
            v = 256 - v;
        LogToConsole(2, "   CAfe::AdjustOffset Final value = %d!!!\n", static_cast<int>(v));
        break;
    }
    case AfeType::ES8140: {
        const int64_t sign = _aINVOP(false) == 1 ? -1 : 1;
        // At gain 1.0, a of 1000 gives 204000 / 32768, truncated to 6 codes up, or 6 down when the
        // output is inverted. A higher gain needs fewer codes for the same change.
        v += TruncClamped(static_cast<double>(sign * a * 204) / (32768.0 * x), -512, 512);
        v = std::clamp<int64_t>(v, 0, 255);
        break;
    }
    }
    // Going back through Offset sends the result to the same place the old value came from, with
    // the same rotation.
    return Offset(static_cast<int>(v), ch, write);
}

// ---- Two-point offset measurement ----------------------------------------------------------

int CAfe::MinRefDAC()
{
    // Each end is overridden on its own, and 0 means not set, so the setting cannot ask for code 0
    // here.
    if (RefDac()[0] != 0)
        return RefDac()[0];
    return Type() == AfeType::ES8140 ? 0 : 128;
}

int CAfe::MaxRefDAC()
{
    if (RefDac()[1] != 0)
        return RefDac()[1];
    switch (Type()) {
    case AfeType::ES8140:
        return 0;
    case AfeType::WM8199:
        return _aINVOP(false) == 1 ? 0 : 255;  // an inverted output counts down
    case AfeType::AD9826:
    case AfeType::HT82V36:
        break;
    }
    return 255;
}

bool CAfe::SetRefDAC(const int span[3])
{
    // AdjustOffset divides by these spans, so a 0 must not be stored.
    for (int c = 0; c < 3; ++c)
        m_offset[c] = span[c] == 0 ? 1 : span[c];
    // The range can be negative: an inverted WM8199 gives 0 - 128 = -128, which turns the
    // direction of the correction around. The 64-bit subtraction keeps extreme settings from
    // overflowing.
    m_range = SaturatedInt(static_cast<int64_t>(MaxRefDAC()) - MinRefDAC());
    return true;
}

// ---- Forwarders ----------------------------------------------------------------------------

#define QUENLOR_AFE_FORWARD_SET(name)                                                \
    bool CAfe::_##name(int value, bool write)                                        \
    {                                                                                \
        return OnFittedChip<bool>(*this, [&](auto& chip) -> bool {                   \
            if constexpr (requires { chip.name(value, write); })                     \
                return chip.name(value, write);                                      \
            else                                                                     \
                return true;                                                         \
        });                                                                          \
    }
// The requires test picks the branch separately for each view, and the call is not compiled for a
// chip without the getter. This works only because the lambda is generic.
#define QUENLOR_AFE_FORWARD_GET(name)                                                \
    int CAfe::_##name(bool read)                                                     \
    {                                                                                \
        return OnFittedChip<int>(*this, [&](auto& chip) -> int {                     \
            if constexpr (requires { chip.name(read); })                             \
                return chip.name(read);                                              \
            else                                                                     \
                return 0;                                                            \
        });                                                                          \
    }

// A new chip field needs a line here and a declaration in CAfe. The all-channel gain has only a
// setter and aINVOP only a getter.
QUENLOR_AFE_FORWARD_SET(aGainR)
QUENLOR_AFE_FORWARD_SET(aGainG)
QUENLOR_AFE_FORWARD_SET(aGainB)
QUENLOR_AFE_FORWARD_SET(aGain)
QUENLOR_AFE_FORWARD_SET(aOffsetR)
QUENLOR_AFE_FORWARD_SET(aOffsetG)
QUENLOR_AFE_FORWARD_SET(aOffsetB)
QUENLOR_AFE_FORWARD_SET(aOffset)
QUENLOR_AFE_FORWARD_GET(aGainR)
QUENLOR_AFE_FORWARD_GET(aGainG)
QUENLOR_AFE_FORWARD_GET(aGainB)
QUENLOR_AFE_FORWARD_GET(aOffsetR)
QUENLOR_AFE_FORWARD_GET(aOffsetG)
QUENLOR_AFE_FORWARD_GET(aOffsetB)
QUENLOR_AFE_FORWARD_GET(aOffset)
QUENLOR_AFE_FORWARD_GET(aINVOP)
