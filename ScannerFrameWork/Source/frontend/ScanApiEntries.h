// The scanner API's entries and the table the host reaches them through.
//
// SCANAPI_GetFunctionTable is the one entry a library exports for this interface; the host calls
// every other entry through a slot of the table it answers, by slot number. The slot order is the
// interface: it never changes. Every entry answers a ScanApiResult and lets no exception out.
//
// The rules every entry keeps:
// - An entry that works on the scanner needs the front-end object, which exists from the first
//   successful apiRegister to the last apiUnregister; without it the entry answers kResultNotReady
//   (-94) and touches nothing. apiRegister, apiUnregister, SCANAPI_GetFunctionTable,
//   apiGetImageLayout and the entries that answer by themselves (apiTestUnitReady,
//   apiGetRegistryPath, apiGetExtCapability, apiUpgradeFirmware, apiGetDeviceSerialNumber) need
//   none.
// - Then a null pointer that the entry would read or write through answers kResultBadArgument
//   (-95), with nothing touched. Null is accepted where nothing is read through the pointer (the
//   version information, the pre-calibration and shading-data arguments, the registry path, the
//   serial-number outputs).
// - Memory that runs out answers kResultNoScanner (-90) in apiRegister and kResultFailed (-89)
//   elsewhere.
// - A refused API lock leaves every output as it was.
//
// Each section names the unit that implements it.
#pragma once

#include <cstddef>

#include "Exports.h"
#include "frontend/FrontEndShared.h"
#include "frontend/ScanApiRecords.h"

extern "C" {

// ---- Registration, lock, status and events (ScanApiEntries.cpp; the registration in
// ScanApiRegister.cpp) --------------------------------------------------------------------------------
// 0, or kResultNoScanner when no scanner with a settings entry was found. info is not read.
int apiRegister(tagSCANAPI_VERSION_INFO* info);
// Drops one registration; the last one closes the scanner and deletes the front-end object. 0.
int apiUnregister(void);
// Takes (0, or kResultLockRefused after the lock's wait) or releases (0) the API lock.
int apiLock(bool take);
// The capability records patched from the settings; *out receives DeviceCap, which stays the
// library's.
int apiGetDeviceCapability(tagSCANAPI_DEVICE_CAPABILITY** out);
// Under the API lock (kResultBusy when refused, the record untouched): the readiness check, then
// the parts that byRequest asks for, for the source.
int apiGetDeviceStatus(_SCANAPI_INPUT_SOURCE source, tagSCANAPI_DEVICE_STATUS* status);
// A pending button press into *button and the panel counter into *count; both untouched without
// one. 0.
int apiGetButtonStatus(unsigned char* button, unsigned char* count);
// 0 at once: readiness is reported through apiGetDeviceStatus.
int apiTestUnitReady(void);
// Accepted without effect. 0.
int apiPrecalibration(void** data, tagSCANAPI_SCAN_PROPERTY* property);
// LED 1 to 8 of the settings' LedID, or 255 for all: 0 off, 1 on, 2 flashing. 0, or
// kResultLockRefused.
int apiLedControl(unsigned char index, tagSCANAPI_LED_STATUS status);
// The source's lamp on (kLampOn) or off. 0, kResultNotSupported on a contact image sensor, or
// kResultLockRefused.
int apiLampControl(_SCANAPI_INPUT_SOURCE source, tagSCANAPI_LAMP_STATUS status);
// Accepted without effect. 0.
int apiMotorControl(_SCANAPI_INPUT_SOURCE source, bool on);
// Accepted without effect. 0.
int apiReadCalibration(tagSCANAPI_READ_SHADING_DATA* data);
// The warm-up time left for the source's lamp (ms) into *milliseconds, or a new warm-up time. 0.
int apiWarmUpTime(_SCANAPI_INPUT_SOURCE source, unsigned int* milliseconds, bool set);
// The lamp-off time (minutes) into *value, or, under the API lock, a new one programmed. 0, or
// kResultFailed when the chip's timer could not be programmed or the lock was refused (nothing
// written).
int apiLampOffTime(unsigned int* value, bool set);
// Under the API lock: the sources that can be calibrated (with check false, those without a stored
// set), in a record allocated with malloc that the host frees. 0; kResultBusy when the lock was
// refused and kResultFailed when memory ran out, *out null either way.
int apiGetCalibrationInfo(bool check, tagSCANAPI_CALIBRATE_INFO** out);
// 0; path is not touched.
int apiGetRegistryPath(char* path);
// In the capability byte: bit 0 set, bit 1 cleared, bits 2 and 3 set; bits 4 to 7 as they were.
int apiGetExtCapability(_SCANAPI_EXT_CAP* cap);
// Adds (callback not null) or removes a host event callback. kResultNotReady without the
// front-end object, and for a removal while no callback is registered; kResultBadArgument for a
// null callback to add; else 0 (also for removing a callback that is not registered).
int apiScannerEventCallback(SCANAPI_EVENT_CALLBACK callback, void* user, bool add);
// kResultNotSupported; nothing reaches the scanner.
int apiUpgradeFirmware(void* data, unsigned int length, unsigned int address, bool flag);
// kResultNotSupported; the outputs are not touched.
int apiGetDeviceSerialNumber(unsigned char** serial, unsigned char* length);
// The source's extended capability byte: 0, or kResultNotApplicable (the byte as it was) for a
// source without one.
int apiGetNewExtCapability(_SCANAPI_EXT_CAP* cap, tagSCANAPI_SOURCE source);

// ---- Scans, feeder, module, origin and calibration (ScanApiScanEntries.cpp) --------------------
// The layout of the property's window (image_layout::ImageLayout, ScanApiLayout.h) into *info,
// with the property's byReserved cleared: 0 or kResultBadArgument. Needs no front-end object.
int apiGetImageLayout(tagSCANAPI_SCAN_PROPERTY* property, tagSCANAPI_IMAGE_INFO* info);
// Starts a scan (ScanApiStart.cpp).
int apiStartScan(tagSCANAPI_STARTSCAN* request);
// The next lines of a started scan of one side (CScanApi::Read): as many whole lines (of the
// layout's bytes per line) as size holds, never more than the image has left; *lines the lines
// delivered. Bottom-up images fill the buffer from its last line slot down, so a call that
// delivers fewer lines than the buffer holds leaves them at the buffer's end. Once a feeder's
// sheet has ended, the rest of the page is the background byte (BackGround, or the request's
// fill byte of the side with option 0x10) and the answer 0; with option 0x01 the read stops at
// the page's end instead and answers 6, and so does every later read of the scan, with no lines.
// kResultNotReady without a started scan (before the start, after the stop); kResultBadArgument
// for null pointers or a scan of both sides; kResultDocumentJam or kResultCoverOpen when the
// feeder jammed or its cover opened; kResultFailed when the lines did not come.
int apiRead(unsigned char* buffer, unsigned int size, unsigned int* lines);
// The same for a scan of both sides (CScanApi::ReadDuplex): front lines into front, rear lines
// into rear, as many of each side as size holds (of the asked window's bytes per line), *lines
// counting those of one side. The page's end is reported with 6 once; later reads answer 0 with
// background lines. kResultBadArgument for a scan of one side.
int apiReadDuplex(unsigned char* front, unsigned char* rear, unsigned int size, unsigned int* lines);
// Not carried out yet: kResultNotSupported, after kResultNotReady without the front-end object.
int apiAdfControl(tagSCANAPI_ADF_ACTION action);
int apiModuleControl(tagSCANAPI_MODULE_CONTROL* request);
int apiScannerOrigin(_SCANAPI_INPUT_SOURCE source, tagSCANAPI_UNIT unit, tagSCANAPI_XY* origin, tagSCANAPI_XY* second,
                     tagORIGIN_SET_METHOD method);
int apiReadOneImageLine(tagSCANAPI_READ_ONE_IMAGE_LINE* request);
int apiCISCalibration(_SCANAPI_INPUT_SOURCE source);
int apiDoCalibration(tagSCANAPI_SOURCE source);


// ---- Scan stop and reset (ScanApiStop.cpp) ------------------------------------------------------
// Stops the started scan (CScanApi::StopScan): 0, or kResultFailed when the engine's stop failed.
// Without a started scan 0, with nothing done: the API lock stays with whoever holds it.
int apiStopScan(void);
// Under the API lock (kResultBusy when refused, while a scan runs too, with nothing reset): the
// scanner reset (CScanApi::RestScanner). 0.
int apiReset(void);

}  // extern "C"

// ---- The function table (ScanApiEntries.cpp) -------------------------------------------------------
// One pointer per slot, in slot order; slots 28, 29 and 35 to 38 are empty (null).
struct SCANAPI_FUNCTION_TABLE {
    int (*apiRegister)(tagSCANAPI_VERSION_INFO*);                                          // 0
    int (*apiUnregister)(void);                                                            // 1
    int (*apiLock)(bool);                                                                  // 2
    int (*apiGetDeviceCapability)(tagSCANAPI_DEVICE_CAPABILITY**);                         // 3
    int (*apiGetDeviceStatus)(_SCANAPI_INPUT_SOURCE, tagSCANAPI_DEVICE_STATUS*);           // 4
    int (*apiGetImageLayout)(tagSCANAPI_SCAN_PROPERTY*, tagSCANAPI_IMAGE_INFO*);           // 5
    int (*apiStartScan)(tagSCANAPI_STARTSCAN*);                                            // 6
    int (*apiRead)(unsigned char*, unsigned int, unsigned int*);                           // 7
    int (*apiStopScan)(void);                                                              // 8
    int (*apiGetButtonStatus)(unsigned char*, unsigned char*);                             // 9
    int (*apiTestUnitReady)(void);                                                         // 10
    int (*apiPrecalibration)(void**, tagSCANAPI_SCAN_PROPERTY*);                           // 11
    int (*apiLedControl)(unsigned char, tagSCANAPI_LED_STATUS);                            // 12
    int (*apiAdfControl)(tagSCANAPI_ADF_ACTION);                                           // 13
    int (*apiLampControl)(_SCANAPI_INPUT_SOURCE, tagSCANAPI_LAMP_STATUS);                  // 14
    int (*apiMotorControl)(_SCANAPI_INPUT_SOURCE, bool);                                   // 15
    int (*apiModuleControl)(tagSCANAPI_MODULE_CONTROL*);                                   // 16
    int (*apiReadCalibration)(tagSCANAPI_READ_SHADING_DATA*);                              // 17
    int (*apiScannerOrigin)(_SCANAPI_INPUT_SOURCE, tagSCANAPI_UNIT, tagSCANAPI_XY*, tagSCANAPI_XY*,
                            tagORIGIN_SET_METHOD);                                         // 18
    int (*apiWarmUpTime)(_SCANAPI_INPUT_SOURCE, unsigned int*, bool);                      // 19
    int (*apiLampOffTime)(unsigned int*, bool);                                            // 20
    int (*apiReadOneImageLine)(tagSCANAPI_READ_ONE_IMAGE_LINE*);                           // 21
    int (*apiReset)(void);                                                                 // 22
    int (*apiCISCalibration)(_SCANAPI_INPUT_SOURCE);                                       // 23
    int (*apiDoCalibration)(tagSCANAPI_SOURCE);                                            // 24
    int (*apiGetCalibrationInfo)(bool, tagSCANAPI_CALIBRATE_INFO**);                       // 25
    int (*apiGetRegistryPath)(char*);                                                      // 26
    int (*apiGetExtCapability)(_SCANAPI_EXT_CAP*);                                         // 27
    void (*empty28)(void);                                                                 // 28
    void (*empty29)(void);                                                                 // 29
    int (*apiScannerEventCallback)(SCANAPI_EVENT_CALLBACK, void*, bool);                   // 30
    int (*apiUpgradeFirmware)(void*, unsigned int, unsigned int, bool);                    // 31
    int (*apiGetDeviceSerialNumber)(unsigned char**, unsigned char*);                      // 32
    int (*apiReadDuplex)(unsigned char*, unsigned char*, unsigned int, unsigned int*);     // 33
    int (*apiGetNewExtCapability)(_SCANAPI_EXT_CAP*, tagSCANAPI_SOURCE);                   // 34
    void (*empty35)(void);                                                                 // 35
    void (*empty36)(void);                                                                 // 36
    void (*empty37)(void);                                                                 // 37
    void (*empty38)(void);                                                                 // 38
};

inline constexpr size_t kScanApiSlots = 39;

namespace scan_api_layout {

constexpr size_t Slot(size_t n) { return n * sizeof(void*); }
static_assert(sizeof(SCANAPI_FUNCTION_TABLE) == Slot(kScanApiSlots));
static_assert(offsetof(SCANAPI_FUNCTION_TABLE, apiGetImageLayout) == Slot(5));
static_assert(offsetof(SCANAPI_FUNCTION_TABLE, apiTestUnitReady) == Slot(10));
static_assert(offsetof(SCANAPI_FUNCTION_TABLE, apiScannerOrigin) == Slot(18));
static_assert(offsetof(SCANAPI_FUNCTION_TABLE, apiGetExtCapability) == Slot(27));
static_assert(offsetof(SCANAPI_FUNCTION_TABLE, empty28) == Slot(28));
static_assert(offsetof(SCANAPI_FUNCTION_TABLE, apiScannerEventCallback) == Slot(30));
static_assert(offsetof(SCANAPI_FUNCTION_TABLE, apiGetNewExtCapability) == Slot(34));
static_assert(offsetof(SCANAPI_FUNCTION_TABLE, empty38) == Slot(38));

}  // namespace scan_api_layout

// The table, a constant from the library's start.
extern const SCANAPI_FUNCTION_TABLE ScanfnTable;

extern "C" {
// The address of ScanfnTable, the same at every call; needs no registration.
QUENLOR_EXPORT const SCANAPI_FUNCTION_TABLE* SCANAPI_GetFunctionTable(void);
}
