// A host of the scanner API in a test: the model chosen, its settings where the library finds them
// (with keys of the test's own laid over them when asked), a bus of simulated scanners of the
// test's own and the virtual clock. Whatever the test left registered is unregistered at the end,
// and the process-wide state of the front end (callbacks, button globals, lock, readiness flag,
// the capability records) cleared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "SimulatedUsb.h"
#include "TempDir.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimScanner.h"

class ApiHost {
public:
    // Settings keys of the model entry with their text, replaced where the entry has them;
    // "Level/key" adds the key to the entry's source level of that name (for a key it lacks).
    using Keys = std::vector<std::pair<std::string, std::string>>;

    explicit ApiHost(const char* model, const Keys& keys = {});
    ~ApiHost();
    ApiHost(const ApiHost&) = delete;
    ApiHost& operator=(const ApiHost&) = delete;

    // Plugs a scanner of the model in, with this release and USB serial number.
    std::shared_ptr<sim::SimDevice> Plug(uint16_t release, const std::string& serial = "1000001");
    // Presses a button: the status byte the chip's interrupt status answers next.
    static void Press(sim::SimDevice& dev, uint8_t status);
    // Leaves only the undated settings in the resource folder: a scanner whose serial number
    // selects the dated ones (20100611) finds no settings entry.
    bool WithoutDatedSettings();
    bool ok() const { return m_ok; }

    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;

private:
    TempDir m_resources;
    bool m_ok = false;
};

// Every registration undone and the front end's process-wide state as a process starts with it.
void ResetScanApi();

// The simulated scanner's mechanics handed to fn under the scanner's lock; fn's answer.
template <class Fn>
auto OnMechanics(sim::SimDevice& dev, Fn fn)
{
    return dev.withScanner([&](sim::SimScanner& s) { return fn(s.mechanics()); });
}
// A sheet put into the feeder's tray.
void SheetInTray(sim::SimDevice& dev);
