// What one simulated scanner is: its USB descriptors, its controller generation (the release
// number), its analog front end, sensor, motor, memories and flash. Each model's values are data
// beside its model definition (Models/<Model>.sim.plist); tests make their own variants.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "PropertyList.h"
#include "SimSceneLayout.h"
#include "Usb.h"

namespace sim {

enum class FrontEndType { WM8199, AD9826, ES8140, HT82V36 };

const char* FrontEndName(FrontEndType type);

// What a model's build definition says of its scanner: the model's name and its USB face.
struct SimModel {
    std::string name;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string product;
};

// The image sensor and the optics in front of it.
//
// Elements count from the sensor's first one, which the chip's pixel counter reaches after the
// transfer gate (TGW + 2 x TGSHLD pixels); element e looks at x = e / opticalDpi inches of the
// scene. Three colour rows (red, green, blue; blue, green, red in the order of the samples with
// bgr) lie lineSpace sensor lines apart along the carriage's travel, the row of the first sample
// leading; the odd elements of every row lie staggeredLine lines behind the even ones. The first
// opticalBlack elements are shielded and never see light.
struct SimSensor {
    int opticalDpi = 1200;
    int pixels = 10200;  // pixels of one line at the optical resolution
    int lineSpace = 0;      // sensor lines between colour rows (signed: a negative one leads with the last row)
    int staggeredLine = 0;  // sensor lines the odd elements lie behind the even ones (signed)
    bool bgr = false;       // the samples of a pixel come blue, green, red
    int opticalBlack = 0;   // shielded elements at the start of the line

    // The lens's point spread, sigma in elements; the light reaching an element is the scene's
    // mean over the element's aperture widened to the same spread.
    double blur = 0.5;
    double fallOff = 0;         // share of the light lost at the ends of the line (quadratic)
    double responseSpread = 0;  // sigma of each element's response, a share of the mean response
    double darkSpread = 0;      // sigma of each element's dark level (fixed pattern), counts
    double noise = 0;           // sigma of the temporal noise of the read-out, counts
    // Electrons one count of signal holds at unit gain: the charge's own (shot) noise, of sigma
    // sqrt(signal / electronsPerCount) counts, comes on top of the read-out's (0: none).
    double electronsPerCount = 0;
    // The share of the charge the output falls short by at a full element, growing with the
    // charge (a quadratic bend of the response below the saturation; 0: straight to it).
    double nonLinearity = 0;
    double saturation = 1.5;    // the most charge an element holds, in white references
    uint32_t seed = 1;          // of the fixed pattern and the noise (mixed with the unit's serial number)
    // The sensor's own levels, in counts at unit gain: its signal with no light, and the white
    // reference's signal above it; below 0: the model's (SimAnalog::darkLevel, whiteLevel).
    double darkLevel = -1;
    double whiteLevel = -1;
    // The charge follows the light and the time it gathers: whiteLevel is the white reference's
    // signal at an exposure of referenceExposureUs (0: at any exposure, the charge does not follow
    // the time), each colour row's share of it as colour gives (the rows' filters and the lamp's
    // spectrum: a real sensor is not equally sensitive in red, green and blue).
    double referenceExposureUs = 0;
    std::array<double, 3> colour = {1, 1, 1};
};


// The analog front end's electrical constants, in counts: 16-bit output codes at unit gain. The
// sensor's signal enters the front end with its dark level in it; the offset DAC moves it by whole
// steps, one per offset code, before the gain stage. Per model, so that the driver's calibration
// converges against the part as it is instead of the part being tuned to the driver
// (CheckFrontEndConstants says which constants can be calibrated).
struct SimAnalog {
    double darkLevel = 4000;          // the sensor's signal with no light
    double countsPerOffsetCode = 100; // one offset code's step (the ES8140's step is its own: ignored there)
    double zeroDarkCode = 96;         // the offset code at which no light comes out as 0
    double whiteLevel = 40000;        // the white reference's signal above the dark level
    // The output polarity the model's settings choose (WM8199, ES8140: their inversion bit). The
    // front end follows its register; this says at which reference offset codes the model's
    // calibration measures, for the check.
    bool inverted = false;
};

// The analog constants as one sensor gives them: its own dark and white levels in place of the
// model's where it has them.
SimAnalog SensorAnalog(const SimSensor& sensor, const SimAnalog& analog);

// A lamp's light after power reaches it (a cold-cathode tube's): each colour's share of the full
// brightness starts at `start` and rises towards 1 with the time constant `seconds` (the colours
// apart: the light's colour changes as it warms), then swings by `drift` about it with a period of
// `driftSeconds`. The tube keeps its heat a while when its power goes: its warmth (0 cold, 1 warm)
// falls with the time constant `coolSeconds` while it is dark (0: cold at once), and a tube lit
// again goes on warming from there. The default lights fully at once and never drifts.
struct SimWarmUp {
    std::array<double, 3> start = {1, 1, 1};
    double seconds = 0;
    double drift = 0;
    double driftSeconds = 120;
    double coolSeconds = 0;

    // The warmth of a tube lit t seconds with warmth w when it lit.
    double warmed(double w, double t) const;
    // The warmth of a tube dark t seconds with warmth w when it went dark.
    double cooled(double w, double t) const;
    // Colour c's share of the full brightness t seconds after power reached the lamp, lit with
    // warmth w.
    double level(int c, double t, double w = 0) const;
};

// The carriage motor, and the feeder's paper path in steps of the motor when it drives the
// feeder: sheets are picked from the tray at step 0, pass the paper-path sensor and leave the
// scanner at the exit.
struct SimMotor {
    int stepsPerInch = 1200;     // full steps that move the carriage one inch
    int feederSensorSteps = 600;  // from the pick roller to the paper-path sensor
    int feederExitSteps = 2400;   // from the pick roller to the exit
    int feederScanSteps = 900;    // from the pick roller to the line the feeder's sensors see
    int feederStepsPerInch = 0;   // steps that move a sheet one inch (0: stepsPerInch)
};

// An input of the scanner wired to a general-purpose pin of the controller (GPIO 1 to 24; 0: not
// wired), active high or low.
struct SimGpioWire {
    int pin = 0;
    bool activeLow = false;
};

// What a model hangs on the controller's pins. Inputs: the cover switch, the feeder's document
// sensor, the signal that the scanner runs on bus power, the transparency unit's ready signal.
// Outputs: the enables of the flatbed motor's and the feeder motor's drivers, which choose what the
// one motor control drives, the switch that puts the document sensor on the chip's home-sensor
// input in place of the home sensor, and the switch that makes the read-outs of a colour line
// alternate between a duplex feeder's two sensors (colour-to-gray duplex), and the switch that puts
// a duplex feeder's rear sensor on the front end in place of the front one for a one-side scan.
struct SimGpioWiring {
    SimGpioWire cover;
    SimGpioWire document;
    SimGpioWire busPower;
    SimGpioWire transparencyReady;
    SimGpioWire flatbedMotor;
    SimGpioWire feederMotor;
    SimGpioWire documentOnHome;
    SimGpioWire duplexGray;
    SimGpioWire rearSide;
};

struct SimConfig {
    std::string name;           // model name, for messages
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;       // bcdDevice: selects the controller generation
    std::string serial;         // serial-number string; empty: the device has none (iSerialNumber 0)
    std::string product;        // product string
    std::string location;       // where it is plugged in; the bus gives one when empty
    FrontEndType frontEnd = FrontEndType::WM8199;
    SimAnalog analog;
    bool highSpeed = true;      // reported in the speed status
    uint8_t configurationCount = 1;
    uint8_t configurationValue = 1;  // bConfigurationValue of the first configuration
    // Endpoints of the first interface, in descriptor order.
    std::vector<platform::UsbEndpoint> endpoints = {
        {0x81, platform::UsbTransferType::Bulk, 512},
        {0x02, platform::UsbTransferType::Bulk, 512},
        {0x83, platform::UsbTransferType::Interrupt, 1},
    };

    // Memories: DRAM bytes (below release 0x600 addressed in units of SimChip::kMemoryUnit, from
    // 0x600 on the bus from 0x10000000).
    uint64_t dramBytes = 64ull << 20;
    // Serial flash: bytes (0: none), and how long a page program and a 64 KiB block erase keep it
    // busy.
    uint32_t flashBytes = 1u << 20;
    uint64_t flashProgramUs = 700;
    uint64_t flashEraseUs = 150'000;
    // A second controller chip whose memory the first one writes on request.
    bool secondChip = false;
    // The scan engine's image FIFO.
    uint64_t imageFifoBytes = 1u << 20;

    // The flatbed's sensor, which also reads the feeder's sheets where the feeder has no sensors
    // of its own. A duplex feeder's contact sensors are parts of their own (front: the side the
    // flatbed sensor would see; rear: the other side); the side switch (SimGpioWiring::rearSide)
    // chooses which of them a one-side scan reads. The transparency lamp lights the line with a
    // profile of its own (share of the light lost at the line's ends, below 0: the sensor's).
    SimSensor sensor;
    bool feederSensors = false;
    SimSensor feederFront;
    SimSensor feederRear;
    double transparencyFallOff = -1;
    // How the reflective and the transparency lamp warm up (the feeder's contact sensors have
    // light sources of their own, at full brightness at once).
    SimWarmUp lampWarmUp;
    SimMotor motor;
    SimSceneLayout scene;  // where the bed, the film holder and the feeder's sheets lie
    SimGpioWiring gpio;
    // The transparency unit and its lamp are fitted.
    bool transparencyUnit = true;

    // The simulated scanner of a model built from Models/: ids and product from its definition,
    // the hardware from its simulator data (defaults for a model without).
    static SimConfig ForModel(const SimModel& model);
};

// Reads a model's simulated hardware (the property list of Models/<Model>.sim.plist) into config:
// every key optional; a key it does not know, a value of the wrong type or out of range refused.
// On failure says why in error and leaves config as it was.
bool ReadSimHardware(const platform::PlistValue& hardware, SimConfig& config, std::string* error = nullptr);

// The simulator data of the model of that name, as built into the library ("" for none).
const char* SimHardwareText(const char* model);

}  // namespace sim
