// What the scanner API's tests set up and watch of the panel and of the host's event callbacks.
//
// The panel: settings keys that wire green LEDs 1 and 2, red 21 and 22, the ready LED 3, OK 4,
// NG 23 and the stop register 0x2F (written with 0x5A), and what a GL843Ex or GL846 scanner shows
// of them. The callbacks: host event callbacks that record what they hear.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ApiHost.h"
#include "frontend/ScanApiRecords.h"
#include "shell/SimDevice.h"

namespace api_panel {

extern const ApiHost::Keys kLeds;

// A general-purpose output as the scanner drives it; nullopt while it is an input.
std::optional<bool> Pin(sim::SimDevice& dev, int pin);
// The hardware flashing of LEDs 21 to 25 (the flash fields in 0x7E from bit 3).
bool Flashing(sim::SimDevice& dev, int led);
// The fault indication: green off, red flashing, OK off, NG flashing.
void ExpectFault(sim::SimDevice& dev);
// The ready indication: green and ready on, red not flashing.
void ExpectReady(sim::SimDevice& dev);

}  // namespace api_panel

namespace api_events {

// What the callbacks heard, in order: "<name> <event> <value>".
extern std::vector<std::string> g_heard;

// A callback's user data: its name in the record and its answer.
struct Listener {
    std::string name;
    _EVENT_RETID answer = kEventPassOn;
};

// Records the event under the listener's name and answers for it. Each N is a callback of its
// own (the list keeps one node per callback).
_EVENT_RETID Hear(_EVENT_ID event, int value, void* listener);
template <int N>
_EVENT_RETID Record(_EVENT_ID event, int value, void* listener)
{
    return Hear(event, value, listener);
}

}  // namespace api_events
