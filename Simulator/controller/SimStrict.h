// What a real controller would not accept, as the simulated one meets it: the scan registers as
// SCAN going to 1 latches them, and image reads as their bulk header announces them. The
// simulated chip goes on regardless (it answers as it always does); the record lets a test see
// that a driver asked for something a real chip would refuse or get wrong, and a clean scan
// leaves it empty. It outlasts power-ons; a test clears it.
#pragma once

#include <string>
#include <vector>

namespace sim {

enum class SimStrictRule {
    NoLines,                  // LINCNT 0
    EmptyWindow,              // ENDPIXEL not above STRPIXEL, or no output pixel in the window
    PeriodShorterThanWindow,  // LPERIOD x 2^TGTIME pixel clocks do not reach ENDPIXEL's element
    DpiAboveBase,             // DPISET above the base resolution 600 << DPIHW
    ShadingNeverWritten,      // DVDSET with shading words where nothing was ever written
    PartialLines,             // an image read that does not carry whole lines
};

const char* SimStrictRuleName(SimStrictRule rule);

struct SimStrictEntry {
    SimStrictRule rule;
    std::string detail;  // the values that broke the rule
};

class SimStrictRecord {
public:
    void note(SimStrictRule rule, std::string detail) { m_entries.push_back({rule, std::move(detail)}); }
    const std::vector<SimStrictEntry>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    bool has(SimStrictRule rule) const;
    void clear() { m_entries.clear(); }
    // One line per entry: "<rule>: <detail>".
    std::string text() const;

private:
    std::vector<SimStrictEntry> m_entries;
};

}  // namespace sim
