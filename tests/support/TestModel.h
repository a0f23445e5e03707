// Tests and benchmarks link the driver without a model unit; they choose the model here.
#pragma once
#include "settings/ModelInfo.h"

#include <cstdint>
#include <ostream>

// Makes ThisModel() answer the model of that name (one of the four built); false if unknown.
bool SelectTestModel(const char* name);

namespace test_model {

// A built model and the release of the controller its simulated scanner carries.
struct ModelCase {
    const char* model;
    uint16_t release;
};

inline std::ostream& operator<<(std::ostream& os, const ModelCase& c) { return os << c.model; }

inline constexpr ModelCase kArdo{"QuenlorArdo", 0x400};  // GL843
inline constexpr ModelCase kBexa{"QuenlorBexa", 0x500};  // GL843Ex
inline constexpr ModelCase kCyra{"QuenlorCyra", 0x600};  // GL846, duplex feeder
inline constexpr ModelCase kDova{"QuenlorDova", 0x602};  // GL846

}  // namespace test_model
