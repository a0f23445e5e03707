// The controller layer (CAsic) as one object for tests, with settings set in place and a model
// entry of motor data, alone or opened on a simulated scanner on the virtual clock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PropertyList.h"
#include "SimulatedUsb.h"
#include "asic/Asic.h"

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

// The register image of a scan of the simulated chip's test pattern, through the field
// forwarders: 100 pixels of 16-bit colour (600 bytes a line) from element 16 at half the base
// resolution, `lines` lines of 10 ms each. change (when given) alters the image before it is
// written; then SCAN goes to 1. False when a forwarder or a write failed.
constexpr uint32_t kPatternLineBytes = 600;
bool StartPatternScan(TestAsic& a, int lines, const std::function<bool(TestAsic&)>& change = {});
// DRAM's first byte as the driver's memory transfers address it on the chip of that release (an
// image read while the chip scans takes it too).
inline uint32_t DramStart(uint16_t release) { return release >= 0x600 ? 0x10000000 : 0; }
