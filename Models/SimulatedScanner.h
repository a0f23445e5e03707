// The glue between a model library and the simulated scanner: the scanner of a model built from
// Models/, registered with the platform as the bus that QUENLOR_SIMULATOR=1 selects.
//
// Linked into every model library and into the programs that link the driver themselves (tests,
// demo); the driver itself never sees the simulated scanner.
#pragma once

#include "SimConfig.h"
#include "settings/ModelInfo.h"

// The model as the simulated scanner knows it.
sim::SimModel SimulatedModel(const ModelInfo& model);
