// Tests and benchmarks link the driver without a model unit; they choose the model here.
#pragma once
#include "ModelInfo.h"

// Makes ThisModel() answer the model of that name (one of the four built); false if unknown.
bool SelectTestModel(const char* name);
