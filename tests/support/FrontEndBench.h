// The analog front-end object for tests, with the settings it reads in reach, and a simulated
// scanner fitted with a chosen front end that the object has been pointed at.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>

#include "Clock.h"
#include "SimConfig.h"
#include "SimulatedUsb.h"
#include "afe/Afe.h"
#include "shell/SimDevice.h"

class TestAfe : public CAfe {
public:
    // Puts values into a settings key (the rest of the key keeps what it had).
    void Setting(PropRow row, std::initializer_list<int> values);
    // Makes the object decide type at its first AfeIs: register 0x04 of the image and the
    // setting HT8236 as the model's settings would have them for the chip, and a release number
    // of the chip's range unless one is given (0: the release the object has).
    void Fit(sim::FrontEndType type, uint16_t release = 0);
};

// A release number on which the driver recognises the front end (ES8140 below 0x300).
uint16_t FrontEndRelease(sim::FrontEndType type);

// A simulated scanner with this front end (and release, 0: FrontEndRelease; its configuration
// adjusted by tweak), opened by the object, whose image selects the same front end; all on the
// virtual clock. The transcript starts empty.
struct AfeBench {
    explicit AfeBench(sim::FrontEndType type, uint16_t release = 0,
                      const std::function<void(sim::SimConfig&)>& tweak = {});

    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
    TestAfe afe;
    bool opened = false;
};

namespace sim {
// Front ends by name in test output.
inline void PrintTo(FrontEndType type, std::ostream* os) { *os << FrontEndName(type); }
}  // namespace sim
