/*
 * Keeps the simulated devices and finds them by vendor and product id, leaving out those whose
 * listing is null. Separately, it hands out one shared bus per model name, made with its single
 * device on first request.
 */
#include "shell/SimBus.h"

#include <map>
#include <string>

namespace sim {

std::shared_ptr<SimDevice> SimBus::add(SimConfig config)
{
    std::lock_guard lock(m_mutex);
    ++m_added;
    // remove does not lower the count, so a generated location is not given out again.
    if (config.location.empty())
        config.location = "sim-" + std::to_string(m_added);
    m_devices.push_back(SimDevice::Create(std::move(config)));
    return m_devices.back();
}

void SimBus::remove(const std::shared_ptr<SimDevice>& device)
{
    // Unplugged before the lock is taken, so the bus is not held meanwhile.
    device->unplug();
    std::lock_guard lock(m_mutex);
    std::erase(m_devices, device);
}

std::vector<std::shared_ptr<SimDevice>> SimBus::all() const
{
    std::lock_guard lock(m_mutex);
    return m_devices;
}

std::vector<std::shared_ptr<platform::UsbDevice>> SimBus::devices(uint16_t vendorId, uint16_t productId,
                                                                  platform::UsbStatus& status)
{
    status = platform::UsbStatus::Ok;
    std::vector<std::shared_ptr<platform::UsbDevice>> found;
    // all returns a copy, so listing runs without the lock.
    for (const std::shared_ptr<SimDevice>& device : all()) {
        if (device->config().vendorId != vendorId || device->config().productId != productId)
            continue;
        if (std::shared_ptr<platform::UsbDevice> listed = device->listing())
            found.push_back(std::move(listed));
    }
    return found;
}

SimBus& ModelSimulatorBus(const SimModel& model)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<SimBus>> buses;
    std::lock_guard lock(mutex);
    // A new name inserts a null pointer, filled below; later calls with that name get the same
    // bus.
    std::unique_ptr<SimBus>& bus = buses[model.name];
    if (!bus) {
        bus = std::make_unique<SimBus>();
        // A host of the model's library has no way to read a transcript: nothing is recorded, so
        // that a long run's memory does not grow with its requests and images.
        bus->add(SimConfig::ForModel(model))->transcript().setRecording(false);
    }
    return *bus;
}

}  // namespace sim
