// A USB bus with simulated scanners plugged into it.
//
// Tests install one of their own (platform::installUsbBus); a model library registers the
// process-wide bus of ModelSimulatorBus with the platform, so that run with the environment
// variable QUENLOR_SIMULATOR=1 it finds the simulated scanner of its own model there instead of
// the host's USB devices.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "SimConfig.h"
#include "Usb.h"
#include "shell/SimDevice.h"

namespace sim {

class SimBus final : public platform::UsbBus {
public:
    // Plugs a new device in behind the others; an empty location becomes "sim-<n>".
    std::shared_ptr<SimDevice> add(SimConfig config);
    // Takes a device off the bus for good (unplugging it first).
    void remove(const std::shared_ptr<SimDevice>& device);
    std::vector<std::shared_ptr<SimDevice>> all() const;

    std::vector<std::shared_ptr<platform::UsbDevice>> devices(uint16_t vendorId, uint16_t productId,
                                                              platform::UsbStatus& status) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<SimDevice>> m_devices;
    int m_added = 0;
};

// The process-wide bus that holds the simulated scanner of this model (made on first use), its
// transcript not recording.
SimBus& ModelSimulatorBus(const SimModel& model);

}  // namespace sim
