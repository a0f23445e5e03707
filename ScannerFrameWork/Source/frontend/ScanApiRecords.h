// What crosses the scanner API's boundary besides the request and capability records of
// FrontEndShared.h: the result codes every entry answers with, the types of the entries'
// arguments, the host event callback, and the device status, calibration list and extended
// capability records.
//
// Like the records of FrontEndShared.h these are packed (every field follows the one before it
// without a gap, in the host's byte order) and their layout is checked below at compile time.
// The records of the scan, module, origin and single-line requests are only named here; they are
// laid out with the entries that read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/FrontEndShared.h"

// ---- Result codes ------------------------------------------------------------------------------
// Every entry answers one of these.
enum ScanApiResult : int {
    kResultOk = 0,
    kResultWarmUpAbandoned = 1,       // the host's progress callback abandoned the lamp warm-up
    kResultNoPaper = 5,               // no paper in the document feeder
    kResultEndOfPage = 6,             // the page ended before the requested length
    kResultNotApplicable = 10,        // the source has no extended capabilities
    kResultDocumentJam = -81,
    kResultCoverOpen = -82,
    kResultBusy = -86,                // the API lock was refused (status, scan start, calibration)
    kResultTransparencyNotReady = -87,
    kResultShadingUnusable = -88,     // the stored shading data cannot be used
    kResultFailed = -89,              // the operation failed (also: memory ran out)
    kResultNoScanner = -90,           // no scanner with a settings entry (also: memory ran out
                                      // while registering)
    kResultCalibrationFailed = -91,   // no calibration for the sheet feeder, a failed feeder walk
    kResultNotReady = -94,            // no front-end object, or no scan running
    kResultBadArgument = -95,
    kResultNotSupported = -96,
    kResultSheetSensor = -97,         // the sheet feeder's paper sensor is not ready
    kResultFeederSensor = -98,        // the feeder's sensors are in a state in which no sheet feeds
    kResultLockRefused = -100,        // the API lock was refused (apiLock, LED and lamp requests)
};

// ---- Argument types ----------------------------------------------------------------------------
// Values passed by value are 32-bit integers (an enumeration in the host's declarations).
using _SCANAPI_INPUT_SOURCE = int32_t;  // API source index (kApiReflective .. kApiSheetfed)
using tagSCANAPI_SOURCE = int32_t;      // the same numbering
using tagSCANAPI_LAMP_STATUS = int32_t;  // 1 on, any other value off
using tagSCANAPI_LED_STATUS = int32_t;   // 0 off, 1 on, 2 flashing
using tagSCANAPI_UNIT = int32_t;         // kUnit300, kUnitInch, kUnitCm, kUnitPixel
using tagSCANAPI_ADF_ACTION = int32_t;   // 0 load a sheet, 1 eject the sheet, 2 eject all sheets
using tagORIGIN_SET_METHOD = int32_t;    // 0 get, 1 store an adjustment, 2 set the feeder's origin

enum : int32_t { kLampOn = 1 };
enum : int32_t { kLedOff = 0, kLedOn = 1, kLedFlash = 2 };

// Records the entries accept without reading them, and the records laid out with the entries that
// read them.
struct tagSCANAPI_VERSION_INFO;
struct tagSCANAPI_READ_SHADING_DATA;
struct tagSCANAPI_IMAGE_INFO;
struct tagSCANAPI_MODULE_CONTROL;
struct tagSCANAPI_XY;
struct tagSCANAPI_READ_ONE_IMAGE_LINE;

// ---- Host events ---------------------------------------------------------------------------------
enum _EVENT_ID : int32_t { kEventDeviceReady = 1 };
// What a callback answers: kEventHandled ends the walk, the older callbacks are not called.
enum _EVENT_RETID : int32_t { kEventPassOn = 0, kEventHandled = 1 };
// The host's event callback: the event, its value (for kEventDeviceReady: 1 ready), the host's
// data given with the callback.
using SCANAPI_EVENT_CALLBACK = _EVENT_RETID (*)(_EVENT_ID event, int value, void* user);

// ---- Records -------------------------------------------------------------------------------------
#pragma pack(push, 1)

// tagSCANAPI_DEVICE_STATUS::byRequest: the parts the host asks for.
enum : uint8_t { kStatusLamp = 0x01, kStatusModule = 0x02, kStatusPaper = 0x04 };

struct tagSCANAPI_DEVICE_STATUS {
    uint8_t byRequest;     // the parts to fill (kStatusLamp, kStatusModule, kStatusPaper)
    int32_t nLamp;         // the source's lamp: 1 on, 0 off
    int32_t nWarmUpLeft;   // ms
    int32_t nWarmUpTotal;  // ms
    int32_t nModule;       // carriage: 0 home, 1 forward, 2 in reverse, 3 stopped away from home
    int32_t nPaper;        // 0 none, 1 ready, 5 no sheet can feed, 6 document jam, 7 cover open
};

// Paper states of the status record.
enum : int32_t {
    kPaperNone = 0,
    kPaperReady = 1,
    kPaperCannotFeed = 5,
    kPaperJam = 6,
    kPaperCoverOpen = 7,
};

// One source that can be calibrated.
struct tagSCANAPI_SOURCE_CALIBRATE_CAPABILITY {
    uint32_t dwSource;  // API source index
    uint16_t wFlags;    // kCalibrate... below
};
enum : uint16_t {
    kCalibrateNotice1 = 0x0001,             // NoticeCalibrateSheet value 1 above 0
    kCalibrateInfrared = 0x0002,            // IRMask value 0 above 0
    kCalibrateNotice0 = 0x0004,             // NoticeCalibrateSheet value 0 above 0
    kCalibrateTransparencyReady = 0x0008,   // CisTAReadyMask value 0 above 0
};

// The list of sources that can be calibrated: dwCount entries follow the count in place.
struct tagSCANAPI_CALIBRATE_INFO {
    uint32_t dwCount;
};
inline constexpr size_t kCalibrateInfoEntries = sizeof(tagSCANAPI_CALIBRATE_INFO);  // offset of entry 0

// The extended capabilities of a source, one byte.
struct _SCANAPI_EXT_CAP {
    uint8_t byCaps;
};
enum : uint8_t {
    kExtDuplex = 0x01,
    kExtDuplexStyle = 0x02,
    kExtDuplexOutputShift = 2,  // bits 2-3: duplex output capability 0 to 3
    kExtDuplexOutputMask = 0x0C,
    kExtMultiPage = 0x10,
};

#pragma pack(pop)

namespace scan_api_layout {

static_assert(sizeof(tagSCANAPI_DEVICE_STATUS) == 21);
static_assert(offsetof(tagSCANAPI_DEVICE_STATUS, byRequest) == 0);
static_assert(offsetof(tagSCANAPI_DEVICE_STATUS, nLamp) == 1);
static_assert(offsetof(tagSCANAPI_DEVICE_STATUS, nWarmUpLeft) == 5);
static_assert(offsetof(tagSCANAPI_DEVICE_STATUS, nWarmUpTotal) == 9);
static_assert(offsetof(tagSCANAPI_DEVICE_STATUS, nModule) == 13);
static_assert(offsetof(tagSCANAPI_DEVICE_STATUS, nPaper) == 17);

static_assert(sizeof(tagSCANAPI_SOURCE_CALIBRATE_CAPABILITY) == 6);
static_assert(offsetof(tagSCANAPI_SOURCE_CALIBRATE_CAPABILITY, dwSource) == 0);
static_assert(offsetof(tagSCANAPI_SOURCE_CALIBRATE_CAPABILITY, wFlags) == 4);
static_assert(sizeof(tagSCANAPI_CALIBRATE_INFO) == 4);
static_assert(kCalibrateInfoEntries == 4);

static_assert(sizeof(_SCANAPI_EXT_CAP) == 1);

static_assert(sizeof(_SCANAPI_INPUT_SOURCE) == 4 && sizeof(_EVENT_ID) == 4 && sizeof(_EVENT_RETID) == 4);

}  // namespace scan_api_layout
