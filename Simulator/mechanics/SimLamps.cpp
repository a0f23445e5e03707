/*
 * Tracks for two lamps whether power reaches them, whether they are lit and how warm they are.
 * Update acts when the feed changes, while level works out brightness on demand from the stored
 * times and warmth. Advance the time before calling control, since lighting and going dark are
 * stamped with m_now.
 */
#include "mechanics/SimLamps.h"

namespace sim {

void SimLamps::powerOn()
{
    m_select = SimLamp::Reflective;
    m_power = false;
    for (int i = 0; i < 2; ++i) {
        GoDark(i);
        m_fed[i] = false;
        m_switchOns[i] = 0;
    }
}

void SimLamps::control(SimLamp select, bool power)
{
    m_select = select;
    m_power = power;
    Update();
}

double SimLamps::level(SimLamp lamp, int c, platform::Micros at) const
{
    const int i = Index(lamp);
    if (!m_lit[i])
        return 0;
    return m_warmUp.level(c, Seconds(m_litAt[i], at), m_warmthLit[i]);
}

void SimLamps::failSelected()
{
    m_failed[Index(m_select)] = true;
    GoDark(Index(m_select));
}

void SimLamps::GoDark(int i)
{
    // A lamp already dark keeps its earlier time and warmth, so its cooling still counts from when
    // it went out.
    if (!m_lit[i])
        return;
    m_lit[i] = false;
    m_warmthDark[i] = m_warmUp.warmed(m_warmthLit[i], Seconds(m_litAt[i], m_now));
    m_darkAt[i] = m_now;
}

void SimLamps::repair()
{
    m_failed[0] = m_failed[1] = false;
}

void SimLamps::Update()
{
    for (int i = 0; i < 2; ++i) {
        const bool present = i == Index(SimLamp::Reflective) || m_transparencyUnit;
        const bool fed = present && m_power && Index(m_select) == i;
        if (fed && !m_fed[i]) {
            const std::optional<SimFault> fault = m_faultHook ? m_faultHook(i) : std::nullopt;
            if (!m_failed[i] && !(fault && fault->kind == SimFaultKind::NeverLights)) {
                m_lit[i] = true;
                ++m_switchOns[i];
                m_warmthLit[i] = m_warmUp.cooled(m_warmthDark[i], Seconds(m_darkAt[i], m_now));
                m_litAt[i] = m_now;
            }
        } else if (!fed) {
            GoDark(i);
        }
        // Recorded even if the lamp did not light, so the hook is not asked again while the same
        // feed lasts.
        m_fed[i] = fed;
    }
}

}  // namespace sim
