// The scanner API's arithmetic that needs no scanner: the buttons counted in the device record and
// the feeders' extended capability byte (ScanApiCapabilities.cpp).
#pragma once

#include <cstdint>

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
