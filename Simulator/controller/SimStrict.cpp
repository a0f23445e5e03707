/*
 * Gives the rules readable names and searches or prints a record's entries, which stay in the
 * order they were noted, repeats included.
 */
#include "controller/SimStrict.h"

namespace sim {

const char* SimStrictRuleName(SimStrictRule rule)
{
    switch (rule) {
    case SimStrictRule::NoLines: return "no lines";
    case SimStrictRule::EmptyWindow: return "empty window";
    case SimStrictRule::PeriodShorterThanWindow: return "line period shorter than the window";
    case SimStrictRule::DpiAboveBase: return "DPISET above the base resolution";
    case SimStrictRule::ShadingNeverWritten: return "shading memory never written";
    case SimStrictRule::PartialLines: return "image read of partial lines";
    }
    // The switch has no default, so a compiler that checks enum switches can point out a rule
    // added without a name; this line serves values outside the enum.
    return "?";
}

bool SimStrictRecord::has(SimStrictRule rule) const
{
    for (const SimStrictEntry& e : m_entries)
        if (e.rule == rule)
            return true;
    return false;
}

std::string SimStrictRecord::text() const
{
    std::string out;
    for (const SimStrictEntry& e : m_entries) {
        out += SimStrictRuleName(e.rule);
        out += ": ";
        out += e.detail;
        out += '\n';
    }
    return out;
}

}  // namespace sim
