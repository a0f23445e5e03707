// The older interface's driver object for tests: settings put in place, commands sent as the
// command layer sends them, and the object on a model's simulated scanner on the virtual clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "SimulatedUsb.h"
#include "TestModel.h"
#include "legacy/Quenlor.h"

class TestQuenlor : public CQuenlor {
public:
    TestQuenlor() : CQuenlor(nullptr) {}
    // Ends the connection as the release does, so that no test leaves the device or the engine's
    // capability records behind.
    ~TestQuenlor() override { EndForRelease(); }

    // The key's values, the rest of its count 0.
    void Setting(PropRow row, const std::vector<int>& values);
    // Opens a model entry of the current model with these Add-On texts and, as empty levels, the
    // sources named (Positive, Negative, ADF, Sheetfed); the settings values stay as they are.
    bool Entry(const std::vector<std::pair<std::string, std::string>>& addOn,
               const std::vector<std::string>& sources = {});

    // One driver command through the command table; its return field into *ret when given.
    short Command(uint16_t code, uint32_t param = 0, void* data = nullptr, uintptr_t* ret = nullptr);

    // Keys as "key" = "text".
    using Keys = std::vector<std::pair<std::string, std::string>>;
    // The model's own settings file with keys joining its entry (entry) and its "Add-On"
    // dictionary (addOn, upper-case names), in place of keys it has; the settings read again.
    bool ModelSettingsWith(const Keys& entry, const Keys& addOn = {});
};

// A scan request of the older interface: an area in 1/300 inch at its resolutions, of an image
// type (kType...), with the area's flags.
tagSCANINFO LegacyRequest(uint32_t flags, uint16_t type, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                        uint16_t xDpi, uint16_t yDpi);

// What a scan through the driver commands delivered.
struct LegacyScan {
    short setUp = 0, prepare = 0, stop = 0;
    std::vector<short> reads;      // each read's status
    std::vector<uint32_t> counts;  // and lines
    std::vector<uint8_t> image;    // the lines delivered, one after another
    uint32_t lines = 0;            // in all
    platform::Micros readTime = 0;  // virtual time from the first read to the end of the last
};
// Set up, prepare, reads of blockLines user lines until a read delivers none (at most limit
// reads), stop.
LegacyScan ScanThroughCommands(TestQuenlor& q, tagSCANINFO info, uint32_t blockLines, int limit = 1000);

// The driver layer's process-wide state as a fresh process has it, for the lifetime of the object
// and again at its end.
struct FreshDriverGlobals {
    FreshDriverGlobals() { Reset(); }
    ~FreshDriverGlobals() { Reset(); }
    static void Reset();
};

// The model chosen (its settings in place) for the lifetime of the object; Ardo again at its end.
struct ChosenModel {
    explicit ChosenModel(const char* model);
    ~ChosenModel();
};

// The driver object beside a model's simulated scanner (plugged in unless plugged is false), on the
// virtual clock, the lamp's process-wide state cleared; nothing opened yet.
struct LegacyBench {
    explicit LegacyBench(test_model::ModelCase model = test_model::kArdo, bool plugged = true);

    // Wire lines since the transcript was last cleared that start with prefix.
    size_t Lines(const std::string& prefix);

    ChosenModel model;
    FreshDriverGlobals globals;
    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
    TestQuenlor q;
};
