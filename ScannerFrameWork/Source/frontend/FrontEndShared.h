// The part of the scanner-API front end that the scan engine reads in place: the host's request
// records of the current scan, the capability records, the button and page-length globals, the
// front-end object `api`, and the panel outputs and the API lock that the engine calls (declared
// with the front-end object in ScanApi.h).
//
// The host records are packed: every field follows the one before it without a gap, in the host's
// byte order (little-endian on every processor these libraries are built for). A pointer field
// takes the host's pointer size; the offsets below hold for that size, and the 64-bit layout is
// checked field by field against its fixed numbers.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the host records are little-endian");

class CAsic;
class CScanApi;

// ---- Host records --------------------------------------------------------------------------
// API source index (dwSource, the slots of DeviceCap).
enum : uint32_t {
    kApiReflective = 0,
    kApiPositive = 1,
    kApiNegative = 2,
    kApiAdf = 3,
    kApiSheetfed = 4,
    kApiSources = 5,
};

// tagSCANAPI_UNIT: the unit of the window's lengths.
enum : uint32_t { kUnit300 = 0, kUnitInch = 1, kUnitCm = 2, kUnitPixel = 3 };

// The host's progress callback: int pfnProgress(int code, int value). The scan start calls it on
// the host's thread while it holds the API lock: an entry the callback calls that takes the lock
// waits the lock's time and answers -86 or -100.
using SCANAPI_PROGRESS = int (*)(int code, int value);

#pragma pack(push, 1)

struct tagSCANAPI_SCAN_PROPERTY {
    uint32_t dwSource;         // API source index
    uint32_t dwAreaIndex;      // not read
    uint32_t dwMode;           // 0 line art, 1 gray, 2 colour
    uint16_t wBitsPerChannel;  // 8 or 16
    uint32_t dwXDpi;
    uint32_t dwYDpi;
    double dLeft;              // window, in dwUnit
    double dTop;
    double dWidth;
    double dHeight;
    uint32_t dwUnit;           // tagSCANAPI_UNIT
    uint8_t byAlign;           // bytes per line a multiple of 2^byAlign
    uint8_t byReserved;
};

// tagSCANAPI_STARTSCAN::wFlags
enum : uint16_t {
    kStartSwapRB = 0x0001,
    kStartBottomUp = 0x0004,
    kStartFlag8 = 0x0008,        // passed on into the image flags
    kStartContinuous = 0x0080,   // the next start continues with the next sheet
    kStartNoAverage = 0x0400,    // no hardware averaging
    kStartMirror = 0x0800,       // horizontal mirror
    kStartSideShift = 13,        // bits 13-15: 2 front, 4 rear, 6 both sides
};
// tagSCANAPI_STARTSCAN::byOptions
enum : uint8_t {
    kOptionEndOfPage = 0x01,     // report the end of a feeder page with result 6
    kOptionFullPage = 0x02,      // full-page feeder scan
    kOptionNoEarlyStart = 0x08,  // no early start of the next page
    kOptionOwnFill = 0x10,       // fill ended pages with byFrontFill / byRearFill
};

struct tagSCANAPI_STARTSCAN {
    tagSCANAPI_SCAN_PROPERTY* pProperty;  // the host's property record; not used after the copy
    uint16_t wFlags;
    uint8_t byOptions;
    uint64_t qwPositionOnly;   // non-zero: warm up and find the origin, then answer -89
    SCANAPI_PROGRESS pfnProgress;
    void* pGammaData;          // the host's gamma tables, or null
    uint32_t dwQuality;        // map quality 0, 1 or 2
    uint32_t dwGrayChannel;    // 0 automatic; 1, 2, 3 the colour channel of a gray scan
    uint8_t byFrontFill;       // background bytes of the front and the rear side
    uint8_t byRearFill;
};

// tagSCANAPI_SOURCE_CAPABILITY::byModes: the scan modes a source offers.
enum : uint8_t { kModeLineArt = 0x01, kModeGray = 0x02, kModeColor = 0x04 };
// tagSCANAPI_SOURCE_CAPABILITY::wFeatures
enum : uint16_t {
    kFeaturePreview = 0x0001,
    kFeatureInfrared = 0x0020,
    kFeatureAdfCaps = 0x0040,
    kFeatureCounters = 0x4000,
};

struct tagSCANAPI_SOURCE_CAPABILITY {
    uint8_t byModes;
    uint16_t wFeatures;
    int32_t nFixed3;           // 16
    int32_t nFixed7;           // 16
    int32_t nGray11;           // gray-related values: 2 and 1, with TrueGray 0 and 2
    int32_t nGray15;
    int32_t nFixed19;          // 1
    int32_t nFixed23;          // 0
    int32_t nFixed27;          // 1
    int32_t nXMinDpi;
    int32_t nXDpi2;            // second x resolution
    int32_t nXMaxDpi;
    int32_t nXOpticalDpi;
    int32_t nYMinDpi;
    int32_t nYDpi2;
    int32_t nYMaxDpi;
    int32_t nYOpticalDpi;
    double dFixed63;
    double dFixed71;
    double dMaxWidth;          // inches
    double dMaxLength;         // inches
    int32_t nFixed95;
    int32_t nFixed99;
    int32_t nFixed103;
    double dMaxPaperLength;    // inches
};

struct tagSCANAPI_DEVICE_CAPABILITY {
    tagSCANAPI_SOURCE_CAPABILITY* pSource[kApiSources];  // by API source; null where the model has none
    int32_t nSources;          // 5
    uint16_t wReleaseHigh;     // the device's release number, high and low byte
    uint16_t wReleaseLow;
    uint16_t wReserved48;
    uint16_t wReserved50;
    uint16_t wVersion52[4];    // version blocks (2, 0, 0, 31 until the host's bundle is found)
    uint16_t wVersion60[4];
    uint16_t wReserved68;      // 1
    uint16_t wReserved70;
    uint16_t wVendorId;        // of the registered device
    uint16_t wProductId;
    uint8_t byButtons;         // buttons that raise a button id
    uint8_t byCis;             // 1 for a contact image sensor
    uint8_t byReserved78[11];
};

#pragma pack(pop)

namespace front_end_layout {

constexpr size_t P = sizeof(void*);  // the host's pointer size

static_assert(sizeof(tagSCANAPI_SCAN_PROPERTY) == 60);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dwSource) == 0);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dwAreaIndex) == 4);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dwMode) == 8);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, wBitsPerChannel) == 12);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dwXDpi) == 14);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dwYDpi) == 18);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dLeft) == 22);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dTop) == 30);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dWidth) == 38);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dHeight) == 46);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, dwUnit) == 54);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, byAlign) == 58);
static_assert(offsetof(tagSCANAPI_SCAN_PROPERTY, byReserved) == 59);

static_assert(sizeof(tagSCANAPI_STARTSCAN) == 3 * P + 21);
static_assert(offsetof(tagSCANAPI_STARTSCAN, pProperty) == 0);
static_assert(offsetof(tagSCANAPI_STARTSCAN, wFlags) == P);
static_assert(offsetof(tagSCANAPI_STARTSCAN, byOptions) == P + 2);
static_assert(offsetof(tagSCANAPI_STARTSCAN, qwPositionOnly) == P + 3);
static_assert(offsetof(tagSCANAPI_STARTSCAN, pfnProgress) == P + 11);
static_assert(offsetof(tagSCANAPI_STARTSCAN, pGammaData) == 2 * P + 11);
static_assert(offsetof(tagSCANAPI_STARTSCAN, dwQuality) == 3 * P + 11);
static_assert(offsetof(tagSCANAPI_STARTSCAN, dwGrayChannel) == 3 * P + 15);
static_assert(offsetof(tagSCANAPI_STARTSCAN, byFrontFill) == 3 * P + 19);
static_assert(offsetof(tagSCANAPI_STARTSCAN, byRearFill) == 3 * P + 20);
static_assert(P != 8 || (sizeof(tagSCANAPI_STARTSCAN) == 45 && offsetof(tagSCANAPI_STARTSCAN, wFlags) == 8 &&
                         offsetof(tagSCANAPI_STARTSCAN, byOptions) == 10 &&
                         offsetof(tagSCANAPI_STARTSCAN, qwPositionOnly) == 11 &&
                         offsetof(tagSCANAPI_STARTSCAN, pfnProgress) == 19 &&
                         offsetof(tagSCANAPI_STARTSCAN, pGammaData) == 27 &&
                         offsetof(tagSCANAPI_STARTSCAN, dwQuality) == 35 &&
                         offsetof(tagSCANAPI_STARTSCAN, dwGrayChannel) == 39 &&
                         offsetof(tagSCANAPI_STARTSCAN, byFrontFill) == 43 &&
                         offsetof(tagSCANAPI_STARTSCAN, byRearFill) == 44));

static_assert(sizeof(tagSCANAPI_SOURCE_CAPABILITY) == 115);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, byModes) == 0);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, wFeatures) == 1);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nFixed3) == 3);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nFixed7) == 7);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nGray11) == 11);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nGray15) == 15);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nFixed19) == 19);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nFixed23) == 23);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nFixed27) == 27);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nXMinDpi) == 31);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nXDpi2) == 35);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nXMaxDpi) == 39);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nXOpticalDpi) == 43);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nYMinDpi) == 47);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nYDpi2) == 51);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nYMaxDpi) == 55);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nYOpticalDpi) == 59);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, dFixed63) == 63);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, dFixed71) == 71);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, dMaxWidth) == 79);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, dMaxLength) == 87);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nFixed95) == 95);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nFixed99) == 99);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, nFixed103) == 103);
static_assert(offsetof(tagSCANAPI_SOURCE_CAPABILITY, dMaxPaperLength) == 107);

constexpr size_t D = kApiSources * P;  // the pointer slots of DeviceCap
static_assert(sizeof(tagSCANAPI_DEVICE_CAPABILITY) == D + 49);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, pSource) == 0);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, nSources) == D);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wReleaseHigh) == D + 4);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wReleaseLow) == D + 6);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wReserved48) == D + 8);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wReserved50) == D + 10);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wVersion52) == D + 12);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wVersion60) == D + 20);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wReserved68) == D + 28);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wReserved70) == D + 30);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wVendorId) == D + 32);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, wProductId) == D + 34);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, byButtons) == D + 36);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, byCis) == D + 37);
static_assert(offsetof(tagSCANAPI_DEVICE_CAPABILITY, byReserved78) == D + 38);
static_assert(P != 8 || (sizeof(tagSCANAPI_DEVICE_CAPABILITY) == 89 &&
                         offsetof(tagSCANAPI_DEVICE_CAPABILITY, nSources) == 40 &&
                         offsetof(tagSCANAPI_DEVICE_CAPABILITY, wVendorId) == 72 &&
                         offsetof(tagSCANAPI_DEVICE_CAPABILITY, byButtons) == 76 &&
                         offsetof(tagSCANAPI_DEVICE_CAPABILITY, byReserved78) == 78));

}  // namespace front_end_layout

// The records as the library starts with them: a source record by API source index (a value
// outside 0 to 4 gives the reflective one), and the device record.
tagSCANAPI_SOURCE_CAPABILITY InitialSourceCapability(uint32_t apiSource);
tagSCANAPI_DEVICE_CAPABILITY InitialDeviceCapability();

// ---- Process-wide state (FrontEndShared.cpp) ------------------------------------------------
// The front-end object of the scanner API; null while none is registered (and on the older
// command interface, unless the scanner API is registered at the same time).
extern CScanApi* api;

// The current request, byte copies of the host's records; they keep the last one until the next
// start and are written only while no scan runs.
extern tagSCANAPI_STARTSCAN start_scan;
extern tagSCANAPI_SCAN_PROPERTY scan_property;

// The capability records, patched in place at registration; the host reads them in place.
extern tagSCANAPI_SOURCE_CAPABILITY ReflectionCap;
extern tagSCANAPI_SOURCE_CAPABILITY PositiveCap;
extern tagSCANAPI_SOURCE_CAPABILITY NegativeCap;
extern tagSCANAPI_SOURCE_CAPABILITY AdfCap;
extern tagSCANAPI_SOURCE_CAPABILITY SheetfedCap;
extern tagSCANAPI_DEVICE_CAPABILITY DeviceCap;

// The static record of an API source index (ReflectionCap to SheetfedCap), whether DeviceCap
// lists it or not; null for an index above 4.
tagSCANAPI_SOURCE_CAPABILITY* SourceCapabilityRecord(uint32_t apiSource);

// ---- Patching the records (ScanApiCapabilities.cpp) -------------------------------------------
// Patches the records from the engine's settings, as the scanner API's registration does, so that
// they hold what the scan engine reads (optical resolutions, page widths, the longest paper) also
// without the scanner API (the older command interface's open, tests, the demo): DeviceCap's
// slots of the film, feeder and sheet-feeder sources the settings list (the reflective slot stays
// empty), the infrared and gray values, the resolutions (the sensor's, the Add-On PseudoDpi,
// PhysicalDpi and MinDpi), the widths and lengths (PageSize, AdfMaxPaperLength, the Add-On
// MaxPaperLength), the feeders' preview bits, the release number (once), the contact-sensor
// flag, the buttons that raise an id, and XRay's modes. Patches accumulate: a bit cleared stays
// cleared. The USB ids are the scanner API's to fill.
void RegisterEngineCapabilities(CAsic& engine);
// Every record as the library started with it.
void UnregisterEngineCapabilities();

// Shared by the host's threads, the scan task and the button task.
extern std::atomic<int> g_ButtonID;                 // the pending button id, 0 when none
extern std::atomic<uint8_t> g_Button_UpDown_Count;  // what the display shows
extern std::atomic<int> g_iScannerReadLines;        // lines of the current feeder page, 0 until its end is seen
extern std::atomic<bool> g_fPrefetch;               // prefetch scanning: never set
extern std::atomic<bool> Api_g_lock;                // the API lock's flag

// ---- Panel outputs (FrontEndShared.cpp) -------------------------------------------------------
// The seven-segment display's characters by segment a to g (1 lit): rows 0-9 the digits, 10-15
// A b C d E F, 16 H, 17 blank.
inline constexpr int kSevenSegmentRows = 18;
inline constexpr int kSevenSegments = 7;
extern const uint8_t SevenSegmentMap[kSevenSegmentRows][kSevenSegments];

// The LEDs are the controller's general-purpose outputs 1 to 27; any other number names nothing
// and is accepted without effect. These work on any scanner object: the front end's operations
// (CScanApi::LedOn, LedFlash, SetSevenSegment) run them on the front end, and the engine on its
// own object when no front end of the scanner API exists.
namespace panel {

inline constexpr int kLeds = 27;

// Enables the output (written at once) and sets it on or off, written at once with write, else
// left pending for the next register write. Switching off first stops the LED's flashing.
bool LedOn(CAsic& chip, int led, bool on, bool write);
// Switches the hardware flashing of a LED that can flash (8-10, 13-18, 21-25); flash true first
// sets the flash rate, whatever the LED. Other LEDs: true, nothing else changed.
bool LedFlash(CAsic& chip, int led, bool flash);
// Whether the LED can flash.
bool CanFlash(int led);
// Lights character ch (a row of SevenSegmentMap) on the segments the setting SevenSegmentID
// wires, leaving the seven values pending and sending them in one register write. False, nothing
// changed, without a display (SevenSegmentID value 0 is 0), for ch 0 and for a ch beyond the
// table; otherwise the last segment's answer, and false when the register write failed.
bool SetSevenSegment(CAsic& chip, int ch);

}  // namespace panel
