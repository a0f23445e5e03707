// The simulated scanner's optics and sensor: what each element of the sensor turns into signal
// while it looks at a scene through the lens.
//
// The light on an element is the scene's mean over the element's aperture widened to the lens's
// point spread (a box of the same variance as the aperture and the spread together); along the
// travel, over the way the sensor moved during the line where that is longer than the box.
// Each colour row looks at its own place (SimSensor: rows lineSpace lines apart, odd elements
// staggeredLine lines behind the even ones). The light then meets the sensor: less of it towards
// the ends of the line (fall-off), a response of its own per element and row (fixed seed) and per
// colour, a charge in proportion to the light and the row's exposure, bending slightly below its
// saturation, with its own (shot) noise, a dark level with a fixed pattern per element and temporal noise per sample
// (seeded, so the same requests give the same samples). The shielded elements at the line's start
// give the dark level alone, as every element does with no lamp lit. The signal is in counts at
// unit gain, dark level included: the front end (SimFrontEnd) makes it a 16-bit sample.
//
// The chip reads the sensor over a window of its pixel counter (setWindow) and asks for one line
// at a time (senseLine), telling where the carriage or the sheet was; the optics knows nothing of
// motors and lamps. Runs on the device's time (advanceTo); never reads a clock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "SimConfig.h"
#include "mechanics/SimScene.h"

namespace sim {

// Which of the scanner's sensors reads: the flatbed's, or a duplex feeder's front or rear contact
// sensor (the flatbed's on a feeder without sensors of its own).
enum class SimHead { Flatbed, FeederFront, FeederRear };

// What a sensor looks at during one line.
struct SimLook {
    const SimScene* scene = nullptr;  // null: no light reaches the sensor
    // Where the leading row's even elements looked at the line's start and at its end: inches
    // along the scene's y.
    double y0 = 0, y1 = 0;
    SimHead head = SimHead::Flatbed;
    bool transparency = false;  // lit by the transparency lamp (its own profile across the line)
    // Per colour row, how long its charge gathered: microseconds (below 0: the sensor's reference
    // exposure).
    std::array<double, 3> exposureUs = {-1, -1, -1};
    // Per colour row, the light's share of the lamp's full brightness (warming up, drifting).
    std::array<double, 3> light = {1, 1, 1};
};

// A window of the chip's pixel counter, [first, end); the sensor's element 0 comes at pixel
// `transfer` (the transfer gate's pixels before it carry no element).
struct SimReadWindow {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t transfer = 0;
};

class SimOptics {
public:
    explicit SimOptics(const SimConfig& config);

    const SimSensor& sensor(SimHead head = SimHead::Flatbed) const { return m_views[ViewOf(head, false)].sensor; }
    const SimScenes& scenes() const { return m_scenes; }

    // The noise starts its sequence again.
    void powerOn();
    void advanceTo(platform::Micros) {}  // nothing here changes with time

    // The window the following lines are read over (every sensor's).
    void setWindow(const SimReadWindow& window);
    // One line of the look's sensor over the window: per colour row (red, green, blue), the
    // signal of each pixel of the window (index 0: its first pixel) in counts at unit gain, dark
    // level included. Rows outside rowMask (bit c for row c) are left as they are.
    void senseLine(const SimLook& look, std::array<std::vector<float>, 3>& rows, unsigned rowMask = 7);

    // The y offset (inches) of colour row c's even elements from the leading row's, and of the
    // odd elements from the even ones, on a sensor.
    double rowOffset(int c, SimHead head = SimHead::Flatbed) const;
    double staggerOffset(SimHead head = SimHead::Flatbed) const;

    // The unit's part of every fixed pattern's seed, from its serial number: two units of one
    // model differ.
    static uint64_t UnitSeed(const std::string& serial);

private:
    struct Tables {
        // Per colour row and element: counts per white reference under the view's light (0 on a
        // shielded element) and the dark level with its fixed pattern.
        std::array<std::vector<float>, 3> response;
        std::array<std::vector<float>, 3> dark;
        std::vector<float> noise;  // a table of temporal noise, read from a place chosen per line
        std::vector<float> shot;   // a table of unit normal deviates for the charge's noise, likewise
    };
    // A sensor under one lamp's light: the flatbed's under the reflective and under the
    // transparency lamp, the feeder's front and rear (the flatbed's again on a feeder without
    // sensors of its own).
    struct View {
        SimSensor sensor;
        SimAnalog analog;  // with the sensor's own levels
        uint64_t seed = 0;  // the sensor's and the unit's
        std::shared_ptr<const Tables> tables;
        // The window's share of the tables, made when the view first reads over the window.
        bool windowMade = false;
        std::array<std::vector<float>, 3> windowResponse;
        std::array<std::vector<float>, 3> windowDark;
    };
    static constexpr size_t kViews = 4;
    size_t ViewOf(SimHead head, bool transparency) const;
    void MakeWindow(View& view) const;

    static std::shared_ptr<const Tables> SharedTables(const SimSensor& sensor, const SimAnalog& analog, uint64_t seed);
    static std::shared_ptr<const Tables> MakeTables(const SimSensor& sensor, const SimAnalog& analog, uint64_t seed);

    SimScenes m_scenes;
    bool m_feederSensors = false;
    std::array<View, kViews> m_views;
    uint64_t m_lines = 0;        // lines read since power-on: the noise's place

    SimReadWindow m_window;
    int64_t m_firstElement = 0;  // element of the window's first pixel (negative in the gate)
    std::vector<float> m_light;
};

}  // namespace sim
