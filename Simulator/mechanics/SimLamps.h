// The simulated scanner's lamps: the reflective lamp and the transparency unit's lamp.
//
// The chip has one lamp power output; its lamp select routes it to one lamp or the other (0
// reflective, 1 transparency), so at most the selected lamp is powered. A powered lamp lights
// unless a scheduled fault keeps it dark; such a lamp stays dark until its power goes and comes
// back. A lamp that fails goes dark for good. A scanner without a transparency unit has no second
// lamp. The chip's lamp status reports whether the selected lamp is lit.
//
// Runs on the device's time (advanceTo); never reads a clock.
#pragma once

#include <functional>
#include <optional>

#include "Clock.h"
#include "SimFaults.h"

namespace sim {

enum class SimLamp { Reflective = 0, Transparency = 1 };

class SimLamps {
public:
    explicit SimLamps(bool transparencyUnit = true) : m_transparencyUnit(transparencyUnit) {}

    // Every lamp off, the power output off, the reflective lamp selected.
    void powerOn();
    void advanceTo(platform::Micros) {}  // the lamps light at once

    // The chip's lamp control: which lamp the power output feeds, and whether it is on.
    void control(SimLamp select, bool power);

    // True while the selected lamp is lit (the chip's lamp status bit).
    bool lit() const { return lit(m_select); }
    bool lit(SimLamp lamp) const { return m_lit[Index(lamp)]; }
    bool powered() const { return m_power; }
    SimLamp selected() const { return m_select; }
    // The selected lamp fails (a fault): it goes dark and lights no more, through power-ons too,
    // until repair() (after which it lights when its power next comes).
    void failSelected();
    void repair();
    // Times a lamp went from dark to lit since power-on.
    int switchOns(SimLamp lamp) const { return m_switchOns[Index(lamp)]; }

    // Faults scheduled for lamps: asked with the lamp's number (0, 1) as power reaches it.
    void setFaultHook(std::function<std::optional<SimFault>(int lamp)> hook) { m_faultHook = std::move(hook); }

private:
    static int Index(SimLamp lamp) { return static_cast<int>(lamp); }
    void Update();

    bool m_transparencyUnit;
    SimLamp m_select = SimLamp::Reflective;
    bool m_power = false;
    bool m_fed[2] = {};    // power reaches the lamp
    bool m_lit[2] = {};
    bool m_failed[2] = {};
    int m_switchOns[2] = {};
    std::function<std::optional<SimFault>(int)> m_faultHook;
};

}  // namespace sim
