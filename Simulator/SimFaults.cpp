/*
 * Keeps the schedule of faults and decides which request each one strikes. Faults start either in
 * force or waiting; a waiting one is listed by waiting() and brought in by comeIn(), after which
 * take() can match it. Every method locks the same mutex and calls nothing outside, so the device
 * may ask while it holds its own lock.
 */
#include "SimFaults.h"

namespace sim {

void SimFaults::add(const SimFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back(Entry{fault, m_nextId++, fault.when == SimWhen::Request});
}

void SimFaults::clear()
{
    std::lock_guard lock(m_mutex);
    // m_nextId runs on, so an id read from waiting() earlier cannot match a fault added later.
    m_faults.clear();
}

size_t SimFaults::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_faults.size();
}

std::optional<SimFault> SimFaults::take(SimFaultTarget target, bool in, uint16_t value, uint16_t index,
                                        bool comeInOnly)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        SimFault& fault = it->fault;
        if (fault.target != target || fault.times == 0 || !it->inForce)
            continue;
        if (comeInOnly && fault.when == SimWhen::Request)
            continue;
        const bool bulk = target == SimFaultTarget::BulkOut || target == SimFaultTarget::BulkIn;
        if (fault.command >= 0 && !bulk && target != SimFaultTarget::Device && fault.command != value)
            continue;
        if (target == SimFaultTarget::Control) {
            if (fault.index >= 0 && fault.index != index)
                continue;
            if (fault.direction >= 0 && (fault.direction == 1) != in)
                continue;
        }
        // Each matching request uses up one skip and the search moves on to later faults: with
        // skip 2 and times 1, the third request is struck.
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        // Copied first, because erasing destroys the entry that fault refers to.
        const SimFault struck = fault;
        if (fault.times > 0 && --fault.times == 0)
            m_faults.erase(it);
        return struck;
    }
    return std::nullopt;
}

std::vector<SimFaults::Waiting> SimFaults::waiting() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Waiting> list;
    for (const Entry& e : m_faults)
        if (!e.inForce)
            list.push_back(Waiting{e.id, e.fault.when, e.fault.at});
    return list;
}

std::optional<SimFault> SimFaults::comeIn(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->id != id || it->inForce)
            continue;
        if (it->fault.target != SimFaultTarget::Device) {
            it->inForce = true;
            return std::nullopt;
        }
        const SimFault fault = it->fault;
        m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

}  // namespace sim
