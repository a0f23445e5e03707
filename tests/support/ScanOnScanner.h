// The scan engine (CScan) and the scanner API's front-end object (CScanApi) as objects for tests,
// with settings and add-on values put in place, opened on a simulated scanner on the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "PropertyList.h"
#include "SimulatedUsb.h"
#include "engine/Scan.h"
#include "frontend/ScanApi.h"

// Settings and add-on values for a layer of the scanner object.
template <class Layer>
class WithTestSettings : public Layer {
public:
    // The key's values, the rest of its count 0.
    void Setting(PropRow row, const std::vector<int>& values);
    // Opens a model entry of the current model whose "Add-On" dictionary holds these texts; the
    // settings values stay as they are.
    bool AddOn(const std::vector<std::pair<std::string, std::string>>& values);
    uint8_t* Image() { return this->m_pReg; }
};

// The engine alone, as the older command interface's object holds it.
class TestScan : public WithTestSettings<CScan> {};
// The scanner API's front-end object.
class TestScanApi : public WithTestSettings<CScanApi> {};

// A scanner of this release (its configuration adjusted by tweak), opened by the object, on a
// virtual clock that starts at start; the lamp's process-wide state cleared, the transcript empty.
template <class Object>
struct OnScanner {
    explicit OnScanner(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak = {},
                       platform::Micros start = platform::VirtualClock::kDefaultStart);

    // A controller register as the device holds it.
    uint8_t Peek(uint8_t r) { return dev->registerValue(r); }

    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
    Object object;
    bool opened = false;
};

// A scan request as a front end hands it to the engine.
struct ScanRequest {
    int source = 0;  // engine source code
    int bits = 24;   // 1, 8, 16, 24, 48
    int xDpi = 300, yDpi = 300;
    int x = 0;       // window start, pixels at xDpi
    int pixels = 0;
    int lines = 0;
};

// Puts the request into the engine (the source, m_imgOut and m_imgUser, threshold 128; for gray
// the colour channel the scanner API's scan start chooses when the host leaves it to the driver),
// sets the scan up (SetScanParam, GetLayout) with the chip's test pattern in place of the sensor
// and no lines discarded, and programs the chip (StartScan1); false at the first step that fails.
bool StartPatternScan1(TestScan& scan, const ScanRequest& request);

// What a host does before it calibrates a source on a scanner with a lamp: the source's lamp lit
// (the transparency lamp for film and on a film-only model) and what is left of its warm-up (the
// settings' WarmUpTime, 30 s without) waited out on the clock, as a scan start waits. False when
// the lamp could not be switched.
bool WarmUpLamp(CScan& scan, int source);

// A 24-bit colour request for both sides of a feeder sheet at dpi, covering the chart sheet
// (7.5 x 6.5 inches from its corner), with no gamma maps; nothing set up yet.
void RequestFeederDuplexColour(TestScan& scan, int dpi);

using ScanOnScanner = OnScanner<TestScan>;
using ScanApiOnScanner = OnScanner<TestScanApi>;

// The engine on the simulated scanner of a model (chosen as the test model, its resources in
// place), its settings read and its register image and system clock sent as a bring-up leaves
// them; null when any of it fails. CloseModelScanner releases it and undoes the choice.
// tweak adjusts the simulated scanner's configuration; serial is the USB serial number the
// settings are chosen by (20100611 selects a model's dated settings).
std::unique_ptr<ScanOnScanner> OpenModelScanner(const char* model, uint16_t release,
                                                const std::function<void(sim::SimConfig&)>& tweak = {},
                                                int serial = 0);
void CloseModelScanner(std::unique_ptr<ScanOnScanner>& on);
// The same with the scanner API's front-end object.
std::unique_ptr<ScanApiOnScanner> OpenModelScannerApi(const char* model, uint16_t release,
                                                      const std::function<void(sim::SimConfig&)>& tweak = {});
void CloseModelScanner(std::unique_ptr<ScanApiOnScanner>& on);
// The simulated scanner of a built model as the model's data describes it (empty for an unknown
// name).
sim::SimConfig ModelSimConfig(const char* model);

// The settings file with the keys of over (a dictionary) laid over the current model's entry:
// a key the entry has takes over's value, the others join it. Empty when the file cannot be read.
std::optional<platform::PlistValue> SettingsWithKeys(const std::string& file, const platform::PlistValue& over);

extern template class WithTestSettings<CScan>;
extern template class WithTestSettings<CScanApi>;
extern template struct OnScanner<TestScan>;
extern template struct OnScanner<TestScanApi>;
