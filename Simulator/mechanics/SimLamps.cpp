#include "mechanics/SimLamps.h"

namespace sim {

void SimLamps::powerOn()
{
    m_select = SimLamp::Reflective;
    m_power = false;
    for (int i = 0; i < 2; ++i) {
        m_fed[i] = false;
        m_lit[i] = false;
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
    const double seconds = at > m_litAt[i] ? static_cast<double>(at - m_litAt[i]) / 1e6 : 0.0;
    return m_warmUp.level(c, seconds);
}

void SimLamps::failSelected()
{
    m_failed[Index(m_select)] = true;
    m_lit[Index(m_select)] = false;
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
            m_lit[i] = !m_failed[i] && !(fault && fault->kind == SimFaultKind::NeverLights);
            if (m_lit[i]) {
                ++m_switchOns[i];
                m_litAt[i] = m_now;
            }
        } else if (!fed) {
            m_lit[i] = false;
        }
        m_fed[i] = fed;
    }
}

}  // namespace sim
