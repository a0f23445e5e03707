// The controller layer (CAsic) as one object for tests, with settings set in place and a model
// entry of motor data, alone or opened on a simulated scanner on the virtual clock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Asic.h"
#include "PropertyList.h"
#include "SimulatedUsb.h"

class TestAsic : public CAsic {
public:
    // Values of one settings key (the rest of its values stay).
    void Setting(PropRow row, std::initializer_list<int> values);
    void SystemClock(int mhz) { m_nSysClock = mhz; }
    // Opens a model entry holding these "Motor" and "Add-On" values: data for the slope keys,
    // text for everything else. The settings values set with Setting stay.
    using Values = std::vector<std::pair<std::string, platform::PlistValue>>;
    bool MotorData(const Values& motor, const Values& addOn = {});
    // Register image cleared, nothing pending.
    void ClearImage();
};

// Plist values for MotorData.
platform::PlistValue Text(const std::string& text);
platform::PlistValue Speeds(const std::vector<uint16_t>& speeds);  // slope data, host order

// A simulated scanner of one release (adjusted by tweak) with the controller layer opened on it at
// high speed, its register image cleared, all on the virtual clock; the transcript starts empty.
struct AsicBench {
    explicit AsicBench(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak = {});

    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
    TestAsic asic;
    bool opened = false;
};
