#include "SimConfig.h"

#include <cstring>

namespace sim {

namespace {

struct ModelHardware {
    const char* name;
    uint16_t release;
    const char* serial;
    FrontEndType frontEnd;
};

// What the model definitions do not say: the controller, the serial number and the front end (as
// the model's settings choose it).
constexpr ModelHardware kHardware[] = {
    {"QuenlorArdo", 0x400, "1100001", FrontEndType::WM8199},
    {"QuenlorBexa", 0x500, "1200001", FrontEndType::AD9826},
    {"QuenlorCyra", 0x600, "1300001", FrontEndType::WM8199},
    {"QuenlorDova", 0x602, "1400001", FrontEndType::HT82V36},
};

}  // namespace

const char* FrontEndName(FrontEndType type)
{
    switch (type) {
    case FrontEndType::WM8199: return "WM8199";
    case FrontEndType::AD9826: return "AD9826";
    case FrontEndType::ES8140: return "ES8140";
    case FrontEndType::HT82V36: return "HT82V36";
    }
    return "?";
}

SimConfig SimConfig::ForModel(const ModelInfo& model)
{
    SimConfig config;
    config.name = model.name;
    config.vendorId = model.vendorId;
    config.productId = model.productId;
    config.product = model.product;
    config.release = 0x400;
    config.serial = "1000001";
    for (const ModelHardware& hardware : kHardware) {
        if (std::strcmp(hardware.name, model.name) == 0) {
            config.release = hardware.release;
            config.serial = hardware.serial;
            config.frontEnd = hardware.frontEnd;
        }
    }
    return config;
}

}  // namespace sim
