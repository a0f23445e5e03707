// A simulated scanner's scenario written as text, the way a host that loads a model library gives
// it in the environment: the sheets put into the feeder's tray, and faults scheduled in a short
// form of their fields. The parsers check the whole text and answer nothing, with the reason,
// for text of any other form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"
#include "SimFaults.h"
#include "mechanics/SimMechanics.h"

namespace sim {

class SimDevice;

// A sheet for the tray: its kind and its length in inches (0: the length the model's feeder takes).
struct SimTraySheet {
    SimSheetKind kind = SimSheetKind::Chart;
    double inches = 0;

    bool operator==(const SimTraySheet&) const = default;
};

// Sheets in the order they feed, separated by commas: "<kind>[:<inches>]", the kind chart,
// calibration or sided, the length above 0 and at most 100 inches. Empty text: no sheet.
std::optional<std::vector<SimTraySheet>> ParseTray(std::string_view text, std::string& error);

// Faults separated by semicolons, each "<kind>:<target>" and then fields, each ",<name>=<value>":
//   kind     fail, short, no-marker, timeout, unplug, power-loss, stays-busy, program-fails,
//            no-done-bit, never-lights, halt, stops-producing, transfer-busy, jam, cover-open,
//            transparency-not-ready, lamp-fails, motor-stalls
//   target   control, bulk-out, bulk-in, flash, spi, lamp, device
//   command=<n> index=<n> dir=in|out skip=<n> times=<n> (-1: every one) length=<n>
//   time=<ms> | line=<n> | position=<steps>   when it comes into force (by request without one);
//            time counts milliseconds from when the scenario is applied
// Numbers are decimal or 0x hex. A fault by time holds its milliseconds as microseconds in `at`
// until it is applied. Empty text: no fault.
std::optional<std::vector<SimFault>> ParseFaults(std::string_view text, std::string& error);

// Puts the sheets into the device's tray (after those there) and schedules the faults, a fault by
// time at now and its delay. False, with the reason and nothing changed, when sheets are given to
// a scanner without a feeder.
bool ApplyScenario(SimDevice& device, const std::vector<SimTraySheet>& sheets, const std::vector<SimFault>& faults,
                   platform::Micros now, std::string& error);

}  // namespace sim
