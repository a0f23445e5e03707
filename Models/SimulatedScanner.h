// The glue between a model library and the simulated scanner: the scanner of a model built from
// Models/, registered with the platform as the bus that QUENLOR_SIMULATOR=1 selects, with the
// scenario that the environment gives it (sheets in the feeder's tray, scheduled faults).
//
// Linked into every model library and into the programs that link the driver themselves (tests,
// demo); the driver itself never sees the simulated scanner.
#pragma once

#include "SimConfig.h"
#include "settings/ModelInfo.h"

namespace sim {
class SimDevice;
}

// The model as the simulated scanner knows it.
sim::SimModel SimulatedModel(const ModelInfo& model);

// The variables of the scenario (their forms: shell/SimScenario.h).
inline constexpr const char kTrayVariable[] = "QUENLOR_SIM_TRAY";
inline constexpr const char kFaultsVariable[] = "QUENLOR_SIM_FAULTS";

// Reads the scenario's variables and sets it up on the device, the faults by time counted from
// now. False after a message on standard error that names the variable whose text is malformed
// (or that the scanner cannot take), nothing set up.
bool SetUpScenarioFromEnvironment(sim::SimDevice& device);
