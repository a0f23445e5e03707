#include "SimulatedScanner.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "Usb.h"
#include "shell/SimBus.h"
#include "shell/SimScenario.h"

sim::SimModel SimulatedModel(const ModelInfo& model)
{
    return {model.name, model.vendorId, model.productId, model.product};
}

namespace {

bool Refuse(const char* variable, const char* text, const std::string& why)
{
    std::fprintf(stderr, "quenlor: %s=%s: %s; no simulated scanner\n", variable, text, why.c_str());
    return false;
}

}  // namespace

bool SetUpScenarioFromEnvironment(sim::SimDevice& device)
{
    const char* tray = std::getenv(kTrayVariable);
    const char* faultText = std::getenv(kFaultsVariable);
    tray = tray ? tray : "";
    faultText = faultText ? faultText : "";
    std::string error;
    const std::optional<std::vector<sim::SimTraySheet>> sheets = sim::ParseTray(tray, error);
    if (!sheets)
        return Refuse(kTrayVariable, tray, error);
    const std::optional<std::vector<sim::SimFault>> faults = sim::ParseFaults(faultText, error);
    if (!faults)
        return Refuse(kFaultsVariable, faultText, error);
    if (!sim::ApplyScenario(device, *sheets, *faults, platform::clock().now(), error))
        return Refuse(kTrayVariable, tray, error);  // the only refusal: sheets without a feeder
    return true;
}

namespace {

// The simulated scanner of the model this library is built for (in a test, of the model it chose),
// with the scenario of the environment, set up when the bus is first asked for; after a malformed
// scenario a bus without a scanner.
platform::UsbBus& ThisModelsSimulatedScanner()
{
    static std::mutex mutex;
    static std::map<std::string, bool> ready;
    static sim::SimBus none;
    const sim::SimModel model = SimulatedModel(ThisModel());
    sim::SimBus& bus = sim::ModelSimulatorBus(model);
    std::lock_guard lock(mutex);
    const auto [entry, first] = ready.try_emplace(model.name, false);
    if (first) {
        const auto devices = bus.all();
        entry->second = !devices.empty() && SetUpScenarioFromEnvironment(*devices.front());
    }
    return entry->second ? static_cast<platform::UsbBus&>(bus) : none;
}

constinit const platform::UsbBusProvider kSimulatedScanner{"simulated scanner", "QUENLOR_SIMULATOR",
                                                           &ThisModelsSimulatedScanner};

// Registered while the library loads, before a host can call into the driver.
[[maybe_unused]] const bool g_registered = (platform::registerUsbBusProvider(&kSimulatedScanner), true);

}  // namespace
