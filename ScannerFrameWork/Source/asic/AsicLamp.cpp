// CAsic: the controller's clocks, the lamps and when they went on, and the user-data record in a
// user block of the chip's memory.
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include "Clock.h"
#include "asic/Asic.h"
#include "asic/AsicLamp.h"
#include "asic/AsicTiming.h"
#include "chips/FieldRoutes.h"

std::atomic<int> g_iLampStartTicks{0};
std::atomic<bool> g_fTALampEnable{false};

namespace asic_lamp {

std::optional<int> ClockCode(int mhz)
{
    switch (mhz) {
    case 12:
    case 24: return 0;
    case 30: return 1;
    case 40: return 2;
    case 48: return 3;
    case 60: return 4;
    default: return std::nullopt;
    }
}

}  // namespace asic_lamp

namespace {

using asic_timing::Range;
using asic_timing::RangeOf;

// The width of the field that the setter _name writes on this release; 0 where no map serves it.
int SetterWidth(std::string_view name, uint16_t bcd)
{
    for (const Forwarder& f : kForwarders) {
        if (f.field != name || f.form != FieldForm::SET)
            continue;
        const MapChoice choice = Route(f.route).At(bcd);
        if (choice == MapChoice::Fixed || choice == MapChoice::False)
            return 0;
        for (const RegField& field : chip_fields::Table(static_cast<Chip>(choice)))
            if (field.name == name)
                return field.width;
    }
    return 0;
}

// Bytes a read of a user block fetches; the record takes the first 32.
uint32_t UserBlockRead(uint16_t bcd) { return ReleaseRange(bcd) == 0 ? 64 : 512; }

// The record's device bytes to user block n.
bool WriteUserBlock(CAsic& asic, int n)
{
    uint32_t length = tagUSERDATA::kDeviceBytes;
    return asic.WriteData(asic._UserAddr(n), asic.m_UserData.Device(), length);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clocks

bool CAsic::SetSystemClock()
{
    if (RangeOf(Bcd()) == Range::GL646)
        return true;
    const std::optional<int> code = asic_lamp::ClockCode(SystemClock());
    const int width = SetterWidth("CLKSET", Bcd());
    if (!code || width == 0 || *code >= (1 << width))
        return false;
    _CLKSET(*code, false);
    return SysClock(SystemClock());
}

bool CAsic::SetAHBClock()
{
    return RangeOf(Bcd()) == Range::GL846 ? AhbClock(SystemClock(), false) : true;
}

bool CAsic::Slave_SetSystemClock()
{
    return RangeOf(Bcd()) == Range::GL846 && SysClock(SystemClock());
}

bool CAsic::Slave_SetAHBClock()
{
    return RangeOf(Bcd()) == Range::GL846 && AhbClock(SystemClock(), true);
}

bool CAsic::Slave_SPIinit() { return false; }

// ---------------------------------------------------------------------------------------------
// Lamp

int CAsic::LampTick()
{
    std::lock_guard lock(UsbLock());
    const int tick = g_iLampStartTicks.load();
    m_UserData.LampTick(tick);
    m_UserData.LampSelect(g_fTALampEnable.load() ? 1 : 0);
    return tick;
}

bool CAsic::IsLampOn()
{
    std::lock_guard lock(UsbLock());
    if (LampTick() != 0)
        m_nLampTick = m_UserData.LampTick();
    else
        m_UserData.Clear();

    bool on = _LAMPSTS(true) == 1;
    if (!on && m_UserData.LampSelect() == 1) {
        // The transparency lamp is dark: the lamp power may still be on, which the reflective
        // lamp shows.
        _XPASEL(0, true);
        on = _LAMPSTS(true) == 1;
        _XPASEL(1, true);
    }
    if (!on)
        m_nLampTick = 0;
    else if (m_UserData.LampTick() == 0 && m_nLampTick != 0)
        m_UserData.LampTick(m_nLampTick);
    return on;
}

bool CAsic::LampOn(bool on, int select)
{
    std::lock_guard lock(UsbLock());
    if (select == -1)
        select = g_fTALampEnable ? 1 : 0;  // what the record's selection holds after LampTick()
    select = select != 0 ? 1 : 0;

    bool selected = _XPASEL(select, true);
    const bool was = IsLampOn();
    // The status may have looked through the reflective lamp and selected the transparency
    // lamp again, the one selected before: the power must reach the lamp asked for.
    if (selected && _XPASEL(false) != select)
        selected = _XPASEL(select, true);
    bool ok = selected;
    const bool level = LampType() == 1;
    int tick = m_UserData.LampTick();
    if (on) {
        if (!was || m_UserData.LampSelect() != select) {
            tick = static_cast<int>(platform::TickCount());
            // A pulsed lamp switches on at the rising edge. Without its selection the power
            // could feed the other lamp: it stays off.
            ok = selected && (level || _LAMPPWR(0, true)) && _LAMPPWR(1, true);
        } else if (tick == 0) {
            tick = static_cast<int>(platform::TickCount());
        }
        if (tick == 0)
            tick = 1;  // 0 means off
    } else {
        // A pulsed lamp switches off at the falling edge; off is tried whatever the selection did.
        const bool off = (level || _LAMPPWR(1, true)) && _LAMPPWR(0, true);
        ok = selected && off;
        tick = 0;
    }
    m_UserData.LampTick(tick);
    m_UserData.LampSelect(select);
    g_fTALampEnable = select != 0;
    g_iLampStartTicks = tick;
    return ok;
}

// ---------------------------------------------------------------------------------------------
// User data

bool CAsic::ReadUserData(int n)
{
    std::lock_guard lock(UsbLock());
    m_UserData.Clear();
    if (DisableUserData() == 1)
        return true;
    std::array<uint8_t, 512> block{};
    uint32_t length = UserBlockRead(Bcd());
    if (!ReadData(_UserAddr(n), block.data(), length))
        return false;
    std::copy_n(block.begin(), tagUSERDATA::kDeviceBytes, m_UserData.Device());
    return m_UserData.HasMarker();
}

bool CAsic::WriteUserData(int n)
{
    std::lock_guard lock(UsbLock());
    if (DisableUserData() == 1)
        return true;
    m_UserData.SetMarker();
    return WriteUserBlock(*this, n);
}

bool CAsic::CleanUserData(int n)
{
    std::lock_guard lock(UsbLock());
    if (DisableUserData() == 1)
        return true;
    m_UserData.Clear();
    return WriteUserBlock(*this, n);
}
