// The scanner API's arithmetic that needs no scanner: the registers settings name, the buttons
// counted in the device record,
// the feeders' extended capability byte, the lamp's warm-up time left and the lamp-off timer's
// fields (ScanApiCapabilities.cpp, ScanApiRequests.cpp).
#pragma once

#include <cstdint>
#include <optional>

// A register the settings name: 1 to 0xFE (0 and 0xFF name none).
constexpr bool NamesRegister(int r) { return r > 0 && r < 0xFF; }

namespace capabilities {

// ButtonIDMask holds 8 values; a Buttons count above it reads no further.
inline constexpr int kButtonMasks = 8;
// A button whose mask has this bit raises a button id.
inline constexpr int kButtonRaisesId = 0x10;

// The buttons among the first Buttons value 0 (at most kButtonMasks) whose mask raises an id.
int ButtonsRaisingId(const int* buttons, const int* masks);

// The settings behind a feeder's extended capability byte.
struct ExtInputs {
    bool sheetfed = false;  // the sheet feeder's keys below; else the document feeder's
    // The document feeder's AdfCaps values 4, 7, 8 and 9.
    int capDuplex = 0, capStyle = 0, capOutput = 0, capMultiPage = 0;
    // The feeder's own keys: AdfDuplex, AdfDuplexOutputStyle, AdfDuplexOutputCap, AdfMultiPage,
    // or their Sheetfed twins.
    int duplex = 0, style = 0, output = 0, multiPage = 0;
};
// The byte with the fields the settings give: the sheet feeder's keys always; for the document
// feeder duplex from its capability value or, where non-zero, its own key, the duplex output
// style and capability only when it scans both sides, multi-page always, each where a value is
// non-zero. Bits no rule writes keep what byte held.
uint8_t ExtendedCapability(uint8_t byte, const ExtInputs& in);

}  // namespace capabilities

namespace lamp_times {

// Warm-up when the settings give none, and ticks per second.
inline constexpr int32_t kDefaultWarmUpMs = 30000;
inline constexpr int64_t kTicksPerSecond = 60;

// The whole warm-up: the Add-On WarmUpTime seconds when given (0 to about 24 days), else 30 s.
int32_t WarmUpTotalMs(bool given, int seconds);
// What is left of total for a lamp that came on at startTick (0: no start recorded, the whole
// time), at tick now: the whole time for a start ahead of now, else the whole time less the
// milliseconds since, 0 once they reach it. Counted in 64 bits: a lamp on for days has none left.
int32_t WarmUpLeftMs(int32_t totalMs, uint32_t startTick, uint32_t now);
// Ticks since a lamp came on at startTick, at tick now; none when no start is recorded (0) or the
// start lies ahead of now (ticks wrap: the difference is read as signed).
std::optional<int64_t> TicksOn(uint32_t startTick, uint32_t now);

// The lamp-off timer's range (MTLLAMP) and value (LAMPTIM) for minutes; none for 0 or below (the
// timer stays off). 1 to 15 count single, 16 to 30 in pairs, above in fours up to 60.
struct LampOffTimer {
    int range = 0;
    int value = 0;
};
std::optional<LampOffTimer> LampOffTimerFor(int minutes);

// The query's answer without the Add-On LampOffTime, and the minutes the timer is programmed with
// then.
inline constexpr int kDefaultLampOffQuery = 15;
inline constexpr int kDefaultLampOffMinutes = 5;

}  // namespace lamp_times
