// Tables of what the USB layer's operations put on the wire. A row runs one operation on a
// simulated scanner of one release, opened afresh on the virtual clock with an empty transcript,
// and names the answer and the transcript the operation must give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "SimulatedUsb.h"

using SimSetup = std::function<void(sim::SimConfig&)>;

// What the rows of one table share: the set-up of their scanner, and whether the USB layer is told
// that the device runs at high speed.
struct WireTable {
    SimSetup device = {};
    bool highSpeed = true;
};

struct WireCase {
    const char* name;
    uint16_t release;
    std::function<bool(TestUsb&, sim::SimDevice&)> op;
    std::vector<std::string> wire;
    bool result = true;
    SimSetup device = {};                // the row's scanner, after the table's set-up
    std::optional<bool> highSpeed = {};  // instead of the table's
};

inline std::ostream& operator<<(std::ostream& os, const WireCase& c) { return os << c.name; }

// A row's test name: its name.
std::string WireCaseName(const testing::TestParamInfo<WireCase>& info);

// Runs the row on a scanner set up by the table, then by the row, and checks the operation's
// answer and what went on the wire.
void RunWireCase(const WireCase& c, const WireTable& table = {});
