#include "SimulatedScanner.h"

#include "Usb.h"
#include "shell/SimBus.h"

sim::SimModel SimulatedModel(const ModelInfo& model)
{
    return {model.name, model.vendorId, model.productId, model.product};
}

namespace {

// The simulated scanner of the model this library is built for (in a test, of the model it chose).
platform::UsbBus& ThisModelsSimulatedScanner() { return sim::ModelSimulatorBus(SimulatedModel(ThisModel())); }

constinit const platform::UsbBusProvider kSimulatedScanner{"simulated scanner", "QUENLOR_SIMULATOR",
                                                           &ThisModelsSimulatedScanner};

// Registered while the library loads, before a host can call into the driver.
[[maybe_unused]] const bool g_registered = (platform::registerUsbBusProvider(&kSimulatedScanner), true);

}  // namespace
