// The simulated scanner's lamps: the reflective lamp and the transparency unit's lamp.
//
// The chip has one lamp power output; its lamp select routes it to one lamp or the other (0
// reflective, 1 transparency), so at most the selected lamp is powered. A powered lamp lights
// unless a scheduled fault keeps it dark; such a lamp stays dark until its power goes and comes
// back. A lamp that fails goes dark for good. A scanner without a transparency unit has no second
// lamp. The chip's lamp status reports whether the selected lamp is lit. A lamp's light warms up
// from the moment it lights (SimWarmUp): dim and off-colour at first, full after tens of seconds,
// then drifting a little. A tube keeps its heat a while when it goes dark: lit again soon, it
// starts from where it had got to, less what it has cooled since.
//
// Runs on the device's time (advanceTo); never reads a clock.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>

#include "Clock.h"
#include "SimConfig.h"
#include "SimFaults.h"

namespace sim {

enum class SimLamp { Reflective = 0, Transparency = 1 };

class SimLamps {
public:
    explicit SimLamps(bool transparencyUnit = true, const SimWarmUp& warmUp = {})
        : m_transparencyUnit(transparencyUnit), m_warmUp(warmUp)
    {
    }

    // Every lamp off, the power output off, the reflective lamp selected.
    void powerOn();
    // The lamps' time: a lamp that lights now starts warming up from here.
    void advanceTo(platform::Micros now) { m_now = std::max(m_now, now); }

    // Colour c's share of the lamp's full brightness at `at` (0 while it is dark).
    double level(SimLamp lamp, int c, platform::Micros at) const;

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
    void GoDark(int i);
    static double Seconds(platform::Micros from, platform::Micros to)
    {
        return to > from ? static_cast<double>(to - from) / 1e6 : 0.0;
    }

    bool m_transparencyUnit;
    SimWarmUp m_warmUp;
    platform::Micros m_now = 0;
    platform::Micros m_litAt[2] = {};
    // Each tube's warmth (SimWarmUp) when it last lit, and when it last went dark and since when.
    double m_warmthLit[2] = {};
    double m_warmthDark[2] = {};
    platform::Micros m_darkAt[2] = {};
    SimLamp m_select = SimLamp::Reflective;
    bool m_power = false;
    bool m_fed[2] = {};    // power reaches the lamp
    bool m_lit[2] = {};
    bool m_failed[2] = {};
    int m_switchOns[2] = {};
    std::function<std::optional<SimFault>(int)> m_faultHook;
};

}  // namespace sim
