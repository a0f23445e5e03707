// CAsic: the power, sensor and motor switches that the model's settings wire to controller pins.
// Every change goes through one read-modify-write of the device register (SwitchRegister).
#include <cstdint>
#include <mutex>

#include "asic/Asic.h"

namespace {

// A switch key of the settings, {register, mask[, value]}, the bits taken as their low 8.
struct SwitchKey {
    int reg = 0;
    uint8_t mask = 0;
    uint8_t value = 0;

    // A register outside 1 to 0xFE: the model has no such switch.
    bool Present() const { return reg >= 1 && reg <= 0xFE; }
    uint8_t Register() const { return static_cast<uint8_t>(reg); }
    // The other setting of the masked bits.
    uint8_t Other() const { return static_cast<uint8_t>(value ^ mask); }
    // The masked bits of v stand at value.
    bool Matches(uint8_t v) const { return (v & mask) == (value & mask); }
};

SwitchKey Key(const int* values, bool withValue)
{
    const uint8_t value = withValue ? static_cast<uint8_t>(values[2]) : uint8_t{0};
    return SwitchKey{values[0], static_cast<uint8_t>(values[1]), value};
}

uint8_t Put(uint8_t v, uint8_t mask, uint8_t bits) { return static_cast<uint8_t>((v & ~mask) | (bits & mask)); }
uint8_t Set(uint8_t v, uint8_t mask) { return static_cast<uint8_t>(v | mask); }
uint8_t Clear(uint8_t v, uint8_t mask) { return static_cast<uint8_t>(v & ~mask); }

// What one read-modify-write did: whether the read and the write went through, and the value read.
struct SwitchResult {
    bool read = false;
    bool written = false;
    uint8_t before = 0;

    explicit operator bool() const { return read && written; }
};

// The one read-modify-write of every switch: reads register r from the device and writes
// change(v) back at once, both under the USB lock so that no other thread's request falls between
// them (change may make requests of its own, which come between). A failed read writes nothing.
template <class Change>
SwitchResult SwitchRegister(CIOUSB& io, uint8_t r, Change change)
{
    std::lock_guard lock(io.UsbLock());
    SwitchResult result;
    result.read = io.ReadReg(r, &result.before);
    if (result.read)
        result.written = io.WriteReg(r, change(result.before));
    return result;
}

// Sets (on) or clears the mask of a present key.
bool SwitchMask(CIOUSB& io, const SwitchKey& key, bool on)
{
    return static_cast<bool>(
        SwitchRegister(io, key.Register(), [&](uint8_t v) { return on ? Set(v, key.mask) : Clear(v, key.mask); }));
}

// An enable with a polarity: a nonzero value makes (mask | value) active high, a zero value makes
// the mask active low.
bool SwitchActive(CIOUSB& io, const SwitchKey& key, bool on)
{
    const uint8_t bits = static_cast<uint8_t>(key.mask | key.value);
    const bool high = key.value != 0;
    return SwitchMask(io, SwitchKey{key.reg, bits, 0}, on == high);
}

// A run of switch steps over keys that may be absent: every step is tried while switching off,
// and the first failure ends the run while switching on (nothing is powered after a switch that
// should have gone off did not). Absent keys are skipped.
class SwitchRun {
public:
    SwitchRun(CIOUSB& io) : m_io(io) {}

    void Switch(const SwitchKey& key, bool on)
    {
        if (!key.Present() || (on && !m_ok))
            return;
        m_ok = SwitchMask(m_io, key, on) && m_ok;
    }
    // Clears the key unless kept.
    void ClearUnless(const SwitchKey& key, bool keep)
    {
        if (!keep)
            Switch(key, false);
    }
    bool Result() const { return m_ok; }

private:
    CIOUSB& m_io;
    bool m_ok = true;
};

constexpr int kSourceNone = -1;

// Without MotorReg: the motor selection on register 0xA6, flatbed on bit 1, feeder on bit 2.
constexpr int kDefaultMotorRegister = 0xA6;
constexpr uint8_t kDefaultFlatbedMotor = 0x02;
constexpr uint8_t kDefaultFeederMotor = 0x04;

}  // namespace

bool CAsic::LampLowPowerSel(bool on)
{
    const SwitchKey key = Key(LampWarm(), false);
    return key.Present() && SwitchMask(*this, key, on);
}

bool CAsic::SwitchHomeSensor(bool sel)
{
    const SwitchKey key = Key(HomeSwitch(), true);
    if (!key.Present())
        return true;
    const uint8_t bits = sel ? key.value : key.Other();
    // The answer is how the switch stood before; a failed write leaves it standing so.
    const SwitchResult r = SwitchRegister(*this, key.Register(), [&](uint8_t v) { return Put(v, key.mask, bits); });
    return r.read && key.Matches(r.before);
}

bool CAsic::HomeSel(int source)
{
    const SwitchKey key = Key(HomeSwitch(), true);
    if (!key.Present())
        return true;
    const uint8_t bits = source == kSourceAdf ? key.Other() : key.value;
    return static_cast<bool>(SwitchRegister(*this, key.Register(), [&](uint8_t v) { return Put(v, key.mask, bits); }));
}

bool CAsic::MotorSel(int source)
{
    SwitchKey key = Key(MotorReg(), false);
    uint8_t flatbed = static_cast<uint8_t>(MotorReg()[1]);
    uint8_t feeder = static_cast<uint8_t>(MotorReg()[2]);
    if (!key.Present()) {
        if (Slave() != 0)
            return true;
        key.reg = kDefaultMotorRegister;
        flatbed = kDefaultFlatbedMotor;
        feeder = kDefaultFeederMotor;
    }

    // The register is read before the motor fields are written and written after them.
    bool fields = true;
    const SwitchResult r = SwitchRegister(*this, key.Register(), [&](uint8_t v) {
        if (source == kSourceAdf) {
            fields = _MTRPWR(0, true) && fields;
            fields = _ADFSEL(0, true) && fields;
            fields = _STEPSEL(AdfStepSel(), true) && fields;
            fields = _FSTPSEL(AdfStepSel(), true) && fields;
        } else {
            fields = _MTRPWR(source == kSourceNone ? 0 : 1, true) && fields;
            fields = _ADFSEL(0, true) && fields;
            fields = _GPOADF(0, true) && fields;
        }
        // A motor is selected by clearing its bit.
        v = Set(v, static_cast<uint8_t>(flatbed | feeder));
        if (source == kSourceAdf)
            v = Clear(v, feeder);
        else if (source != kSourceNone)
            v = Clear(v, flatbed);
        return v;
    });
    return r && fields;
}

bool CAsic::AdfSideSel(int side)
{
    const SwitchKey key = Key(AdfSideSwitch(), true);
    if (!key.Present() || side == kSideBoth)
        return true;
    return static_cast<bool>(SwitchRegister(*this, key.Register(), [&](uint8_t v) {
        if (side == kSideFront)
            return Put(v, key.mask, key.Other());
        if (side == kSideRear)
            return Put(v, key.mask, key.value);
        return v;  // any other side: written back as it was
    }));
}

bool CAsic::MotorPowerSel(bool on, int source)
{
    const SwitchKey motors[] = {Key(MotorPowerFBSel(), false), Key(MotorPowerAdfSel(), false),
                                Key(MotorPowerSheetfedSel(), false)};
    const int sources[] = {kSourceReflective, kSourceAdf, kSourceSheetfed};
    int wanted = -1;
    for (int i = 0; i < 3; ++i)
        if (sources[i] == source)
            wanted = i;
    SwitchRun run(*this);
    if (on && wanted < 0)
        return true;  // the film sources have no motor of their own
    // The other motors off, in table order, before the wanted one goes on.
    for (int i = 0; i < 3; ++i)
        if (!on || i != wanted)
            run.Switch(motors[i], false);
    if (on)
        run.Switch(motors[wanted], true);
    return run.Result();
}

bool CAsic::AfeClockSel(bool on)
{
    const SwitchKey key = Key(AfeClockSwitch(), true);
    return !key.Present() || SwitchActive(*this, key, on);
}

bool CAsic::CisPowerSel(bool on, int source, int side)
{
    const SwitchKey single = Key(CisPowerSwitch(), true);
    if (single.Present())
        return SwitchActive(*this, single, on);

    const SwitchKey flatbed = Key(CISPowerFBSel(), false);
    const SwitchKey front = Key(CISPowerAdfFrontSel(), false);
    const SwitchKey rear = Key(CISPowerAdfRearSel(), false);
    // Nonzero: that feeder side takes its shading from the flatbed sensor, which stays powered.
    const bool frontFromFlatbed = ShadingFileFromFB()[0] != 0;
    const bool rearFromFlatbed = ShadingFileFromFB()[1] != 0;
    SwitchRun run(*this);
    if (!on) {
        run.Switch(flatbed, false);
        run.Switch(front, false);
        run.Switch(rear, false);
    } else if (source == kSourceReflective) {
        if (flatbed.Present()) {
            run.ClearUnless(front, frontFromFlatbed);
            run.ClearUnless(rear, rearFromFlatbed);
            run.Switch(flatbed, true);
        }
    } else if (source == kSourceAdf && side == kSideFront) {
        run.ClearUnless(flatbed, frontFromFlatbed);
        run.Switch(rear, false);
        run.Switch(front, true);
    } else if (source == kSourceAdf && side == kSideRear) {
        run.ClearUnless(flatbed, rearFromFlatbed);
        run.Switch(front, false);
        run.Switch(rear, true);
    } else if (source == kSourceAdf && side == kSideBoth) {
        run.ClearUnless(flatbed, frontFromFlatbed || rearFromFlatbed);
        run.Switch(front, true);
        run.Switch(rear, true);
    }
    return run.Result();
}

bool CAsic::CheckSystemLowPower()
{
    m_bBusPower = false;
    const SwitchKey key = Key(SystemPowerReg(), true);
    if (!key.Present())
        return true;
    uint8_t v = 0;
    if (!ReadReg(key.Register(), &v))
        return false;
    m_bBusPower = key.Matches(v);
    return true;
}

bool CAsic::MotorBusPowerControl()
{
    const SwitchKey system = Key(SystemPowerReg(), true);
    const SwitchKey motor = Key(MotorBusPowerReg(), true);
    bool busPower = false;
    if (system.Present()) {
        uint8_t v = 0;
        // Without knowing the supply the motor's is left as it is.
        if (!ReadReg(system.Register(), &v))
            return false;
        busPower = system.Matches(v);
    }
    if (!motor.Present())
        return true;
    // A nonzero value: the mask is set on bus power; a zero value: it is cleared on bus power.
    const bool set = motor.value != 0 ? busPower : !busPower;
    return SwitchMask(*this, motor, set);
}
