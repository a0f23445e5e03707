#include "SimFaults.h"

namespace sim {

void SimFaults::add(const SimFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back(fault);
}

void SimFaults::clear()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

size_t SimFaults::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_faults.size();
}

std::optional<SimFault> SimFaults::take(SimFaultTarget target, bool in, uint16_t value, uint16_t index)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        SimFault& fault = *it;
        if (fault.target != target || fault.times == 0)
            continue;
        const bool bulk = target == SimFaultTarget::BulkOut || target == SimFaultTarget::BulkIn;
        if (fault.command >= 0 && !bulk && fault.command != value)
            continue;
        if (target == SimFaultTarget::Control) {
            if (fault.index >= 0 && fault.index != index)
                continue;
            if (fault.direction >= 0 && (fault.direction == 1) != in)
                continue;
        }
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        const SimFault struck = fault;
        if (fault.times > 0 && --fault.times == 0)
            m_faults.erase(it);
        return struck;
    }
    return std::nullopt;
}

}  // namespace sim
