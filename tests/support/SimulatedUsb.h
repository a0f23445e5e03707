// Plugs simulated scanners into the driver's USB layer for a test, and a driver object that shows
// what the tests look at.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "SimConfig.h"
#include "shell/SimBus.h"
#include "shell/SimDevice.h"
#include "usb/IOUSB.h"

// A simulated scanner of the test's current model (ThisModel()) with this release number and
// serial number ("" for none).
sim::SimConfig TestScannerConfig(uint16_t release, std::string serial = "1000001");

// The simulated scanner's serial flash read and written behind the wire's back (what a test sets
// up or checks, not a request the driver sees).
std::vector<uint8_t> FlashBytes(sim::SimDevice& dev, uint32_t at, size_t count);
void StoreFlash(sim::SimDevice& dev, uint32_t at, const std::vector<uint8_t>& bytes);

// Installs a bus of simulated scanners for the lifetime of the object; it starts empty.
class ScopedSimulatedUsb {
public:
    ScopedSimulatedUsb();
    ~ScopedSimulatedUsb();
    ScopedSimulatedUsb(const ScopedSimulatedUsb&) = delete;
    ScopedSimulatedUsb& operator=(const ScopedSimulatedUsb&) = delete;

    std::shared_ptr<sim::SimDevice> add(sim::SimConfig config) { return m_bus.add(std::move(config)); }
    std::shared_ptr<sim::SimDevice> add(uint16_t release, std::string serial = "1000001")
    {
        return add(TestScannerConfig(release, std::move(serial)));
    }
    // The test scanner of this release, its configuration adjusted by tweak.
    std::shared_ptr<sim::SimDevice> add(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak)
    {
        sim::SimConfig config = TestScannerConfig(release);
        if (tweak)
            tweak(config);
        return add(std::move(config));
    }
    sim::SimBus& bus() { return m_bus; }

private:
    sim::SimBus m_bus;
    platform::UsbBus* m_previous;
};

// The USB layer as one object, with the state the tests inspect.
class TestUsb : public CIOUSB {
public:
    using CIOUSB::findPipes;
    using CIOUSB::m_bHispeed;
    using CIOUSB::m_byInPipe;
    using CIOUSB::m_byOutPipe;
    using CIOUSB::m_dwBulkLeft;
    using CIOUSB::m_dwBulkPad;
    using CIOUSB::m_endpoints;
    using CIOUSB::m_intf;
    using CIOUSB::m_nInPacket;
    using CIOUSB::m_wLeftover;

    uint8_t* Image() { return m_pReg; }
    void SetEppMode(const std::array<int, 4>& values);
};

// Opens the first scanner on the bus with the driver's USB layer (any layer above it too).
bool OpenFirst(CIOUSB& io);

// Adds a simulated scanner of this release (its configuration adjusted by tweak) to the bus, clears
// the lamp's process-wide state, opens it with the layer and empties its transcript; opened tells
// whether the open succeeded.
std::shared_ptr<sim::SimDevice> AddAndOpen(ScopedSimulatedUsb& usb, uint16_t release,
                                           const std::function<void(sim::SimConfig&)>& tweak, CIOUSB& layer,
                                           bool& opened);

// A simulated scanner of one release (its configuration adjusted by tweak) with the USB layer
// opened on it and, with highSpeed, told it runs at high speed; all on the virtual clock. The
// transcript starts empty.
struct UsbBench {
    explicit UsbBench(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak = {},
                      bool highSpeed = true);

    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
    TestUsb io;
    bool opened = false;
};
