/*
 * Judges the panel's indications from the simulated chip's output pins and its flash register, and
 * logs host events. The two Expect functions combine Pin and Flashing in non-fatal checks, so one
 * call can report several wrong lamps. Hear appends to one process-wide log shared by its
 * listeners.
 */
#include "ApiWatch.h"

#include <gtest/gtest.h>

#include "controller/SimChip.h"

namespace api_panel {

const ApiHost::Keys kLeds = {{"LedGreenID", "1, 2"}, {"LedRedID", "21, 22"}, {"LedReadyID", "3, 0"},
                             {"LedOkID", "4, 0"},    {"LedNgID", "23, 0"},   {"RegStop", "0x2F, 0x5A"}};

std::optional<bool> Pin(sim::SimDevice& dev, int pin)
{
    return dev.withChip([&](sim::SimChip& c) { return c.gpio().output(pin); });
}

// led must be 21 to 25: LED 21 reads bit 3, LED 23 bit 23 - 21 + 3 = 5.
bool Flashing(sim::SimDevice& dev, int led) { return (dev.registerValue(0x7E) >> (led - 21 + 3) & 1) != 0; }

void ExpectFault(sim::SimDevice& dev)
{
    // A pin left as an input gives nullopt, which equals neither true nor false, so it fails too.
    EXPECT_EQ(Pin(dev, 1), false) << "green off";
    EXPECT_EQ(Pin(dev, 2), false) << "green off";
    EXPECT_TRUE(Flashing(dev, 21)) << "red flashing";
    EXPECT_TRUE(Flashing(dev, 22)) << "red flashing";
    EXPECT_EQ(Pin(dev, 4), false) << "OK off";
    EXPECT_TRUE(Flashing(dev, 23)) << "NG flashing";
}

void ExpectReady(sim::SimDevice& dev)
{
    EXPECT_EQ(Pin(dev, 1), true) << "green on";
    EXPECT_EQ(Pin(dev, 2), true) << "green on";
    EXPECT_EQ(Pin(dev, 3), true) << "ready on";
    EXPECT_FALSE(Flashing(dev, 21));
}

}  // namespace api_panel

namespace api_events {

std::vector<std::string> g_heard;

_EVENT_RETID Hear(_EVENT_ID event, int value, void* listener)
{
    const Listener& l = *static_cast<Listener*>(listener);
    g_heard.push_back(l.name + " " + std::to_string(event) + " " + std::to_string(value));
    return l.answer;
}

}  // namespace api_events
