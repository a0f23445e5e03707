/*
 * Connects the driver's USB layer to simulated scanners: a configuration is made from the current
 * model, a device is added to the installed bus, and the layer opens the first device it finds
 * there. The transcript is emptied after the opening, so tests see only their own traffic.
 */
#include "SimulatedUsb.h"

#include <algorithm>

#include "SimulatedScanner.h"
#include "asic/Asic.h"
#include "settings/ModelInfo.h"

sim::SimConfig TestScannerConfig(uint16_t release, std::string serial)
{
    sim::SimConfig config = sim::SimConfig::ForModel(SimulatedModel(ThisModel()));
    config.release = release;
    config.serial = std::move(serial);
    return config;
}

// The bus installed before is remembered first, so that nested objects undo their installation in
// reverse order.
ScopedSimulatedUsb::ScopedSimulatedUsb() : m_previous(platform::installedUsbBus()) { platform::installUsbBus(&m_bus); }

// The earlier bus is back in place before m_bus, a member, is destroyed.
ScopedSimulatedUsb::~ScopedSimulatedUsb() { platform::installUsbBus(m_previous); }

void TestUsb::SetEppMode(const std::array<int, 4>& values)
{
    int* slot = WritablePropertyValues(m_prop[static_cast<int>(PropRow::EppMode)]);
    std::copy(values.begin(), values.end(), slot);
}

bool OpenFirst(CIOUSB& io)
{
    // FindFirst reports the ids and serial number through these; only its success matters here.
    uint16_t vid, pid;
    int serial;
    return io.FindFirst(vid, pid, serial);
}

std::shared_ptr<sim::SimDevice> AddAndOpen(ScopedSimulatedUsb& usb, uint16_t release,
                                           const std::function<void(sim::SimConfig&)>& tweak, CIOUSB& layer,
                                           bool& opened)
{
    // The lamp's state is global and outlives a device, so it is reset before the open, lest an
    // earlier test's lamp carry over.
    g_iLampStartTicks = 0;
    g_fTALampEnable = false;
    std::shared_ptr<sim::SimDevice> dev = usb.add(release, tweak);
    opened = OpenFirst(layer);
    dev->transcript().clear();
    return dev;
}

UsbBench::UsbBench(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak, bool highSpeed)
{
    dev = usb.add(release, tweak);
    opened = OpenFirst(io);
    if (highSpeed)
        io.IsHispeed();
    dev->transcript().clear();
}

std::vector<uint8_t> FlashBytes(sim::SimDevice& dev, uint32_t at, size_t count)
{
    std::vector<uint8_t> bytes(count);
    dev.withChip([&](sim::SimChip& c) { c.flash().peek(at, bytes.data(), count); });
    return bytes;
}

void StoreFlash(sim::SimDevice& dev, uint32_t at, const std::vector<uint8_t>& bytes)
{
    dev.withChip([&](sim::SimChip& c) { c.flash().poke(at, bytes.data(), bytes.size()); });
}
