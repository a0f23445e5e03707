// The scanner API's function table and its entries for the lock, the capability and status
// queries, the panel, lamp and calibration-list requests and the host events: each checks for the
// front-end object and its pointers, then forwards to the object and turns its answer into a
// result code.
#include "frontend/ScanApiEntries.h"

#include <mutex>

#include "frontend/ScanApi.h"

namespace {

// The extended capability byte: bit 0 set, bit 1 cleared, bits 2 and 3 set.
constexpr uint8_t kExtKeep = 0xF0;
constexpr uint8_t kExtSet = kExtDuplex | kExtDuplexOutputMask;

// Runs an entry's body; an exception (memory that ran out) answers kResultFailed.
template <class Body>
int Guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return kResultFailed;
    }
}

}  // namespace

constinit const SCANAPI_FUNCTION_TABLE ScanfnTable = {
    .apiRegister = &apiRegister,
    .apiUnregister = &apiUnregister,
    .apiLock = &apiLock,
    .apiGetDeviceCapability = &apiGetDeviceCapability,
    .apiGetDeviceStatus = &apiGetDeviceStatus,
    .apiGetImageLayout = &apiGetImageLayout,
    .apiStartScan = &apiStartScan,
    .apiRead = &apiRead,
    .apiStopScan = &apiStopScan,
    .apiGetButtonStatus = &apiGetButtonStatus,
    .apiTestUnitReady = &apiTestUnitReady,
    .apiPrecalibration = &apiPrecalibration,
    .apiLedControl = &apiLedControl,
    .apiAdfControl = &apiAdfControl,
    .apiLampControl = &apiLampControl,
    .apiMotorControl = &apiMotorControl,
    .apiModuleControl = &apiModuleControl,
    .apiReadCalibration = &apiReadCalibration,
    .apiScannerOrigin = &apiScannerOrigin,
    .apiWarmUpTime = &apiWarmUpTime,
    .apiLampOffTime = &apiLampOffTime,
    .apiReadOneImageLine = &apiReadOneImageLine,
    .apiReset = &apiReset,
    .apiCISCalibration = &apiCISCalibration,
    .apiDoCalibration = &apiDoCalibration,
    .apiGetCalibrationInfo = &apiGetCalibrationInfo,
    .apiGetRegistryPath = &apiGetRegistryPath,
    .apiGetExtCapability = &apiGetExtCapability,
    .empty28 = nullptr,
    .empty29 = nullptr,
    .apiScannerEventCallback = &apiScannerEventCallback,
    .apiUpgradeFirmware = &apiUpgradeFirmware,
    .apiGetDeviceSerialNumber = &apiGetDeviceSerialNumber,
    .apiReadDuplex = &apiReadDuplex,
    .apiGetNewExtCapability = &apiGetNewExtCapability,
    .empty35 = nullptr,
    .empty36 = nullptr,
    .empty37 = nullptr,
    .empty38 = nullptr,
};

extern "C" const SCANAPI_FUNCTION_TABLE* SCANAPI_GetFunctionTable(void) { return &ScanfnTable; }

// ---- Lock, capability and status -------------------------------------------------------------------

extern "C" int apiLock(bool take)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        if (!take) {
            CScanApi::Lock(false, kApiLockMs);
            return kResultOk;
        }
        return CScanApi::Lock(true, kApiLockMs) ? kResultOk : kResultLockRefused;
    });
}

extern "C" int apiGetDeviceCapability(tagSCANAPI_DEVICE_CAPABILITY** out)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        if (!out)
            return kResultBadArgument;
        api->GetDeviceCapability();
        *out = &DeviceCap;
        return kResultOk;
    });
}

extern "C" int apiGetDeviceStatus(_SCANAPI_INPUT_SOURCE source, tagSCANAPI_DEVICE_STATUS* status)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        if (!status)
            return kResultBadArgument;
        // The lock first: the readiness check writes to the scanner, which a scan may hold.
        ApiLockHold lock;
        if (!lock)
            return kResultBusy;
        api->TestUnitReady();
        const uint8_t mask = status->byRequest;
        int result = kResultOk;
        if (mask & kStatusLamp)
            result = api->GetLampStatus(status, source);
        if (result == kResultOk && (mask & kStatusModule))
            result = api->GetModuleStatus(status, source);
        if (result == kResultOk && (mask & kStatusPaper))
            result = api->GetPaperStatus(status, source);
        return result;
    });
}

extern "C" int apiTestUnitReady(void) { return kResultOk; }

extern "C" int apiGetCalibrationInfo(bool check, tagSCANAPI_CALIBRATE_INFO** out)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        if (!out)
            return kResultBadArgument;
        *out = nullptr;
        // The list loads each source's settings and register image, which a scan relies on.
        ApiLockHold lock;
        if (!lock)
            return kResultBusy;
        return api->GetCalibrationInfo(check, out);
    });
}

extern "C" int apiGetRegistryPath(char* /*path*/) { return kResultOk; }

extern "C" int apiGetExtCapability(_SCANAPI_EXT_CAP* cap)
{
    if (!cap)
        return kResultBadArgument;
    cap->byCaps = static_cast<uint8_t>((cap->byCaps & kExtKeep) | kExtSet);
    return kResultOk;
}

extern "C" int apiGetNewExtCapability(_SCANAPI_EXT_CAP* cap, tagSCANAPI_SOURCE source)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        if (!cap)
            return kResultBadArgument;
        return api->GetNewExtCapability(cap, source);
    });
}

extern "C" int apiUpgradeFirmware(void* /*data*/, unsigned int /*length*/, unsigned int /*address*/, bool /*flag*/)
{
    return kResultNotSupported;
}

extern "C" int apiGetDeviceSerialNumber(unsigned char** /*serial*/, unsigned char* /*length*/)
{
    return kResultNotSupported;
}

// ---- Panel, buttons and lamp -----------------------------------------------------------------------

extern "C" int apiGetButtonStatus(unsigned char* button, unsigned char* count)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        if (!button || !count)
            return kResultBadArgument;
        api->GetButtonStatus(button, count);
        return kResultOk;
    });
}

extern "C" int apiLedControl(unsigned char index, tagSCANAPI_LED_STATUS status)
{
    return Guarded([&]() -> int { return api ? api->LedControl(index, status) : kResultNotReady; });
}

extern "C" int apiLampControl(_SCANAPI_INPUT_SOURCE source, tagSCANAPI_LAMP_STATUS status)
{
    return Guarded([&]() -> int { return api ? api->LampControl(source, status) : kResultNotReady; });
}

extern "C" int apiWarmUpTime(_SCANAPI_INPUT_SOURCE source, unsigned int* milliseconds, bool set)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        if (!milliseconds)
            return kResultBadArgument;
        return api->WarmUpTime(source, milliseconds, set);
    });
}

extern "C" int apiLampOffTime(unsigned int* value, bool set)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        if (!value)
            return kResultBadArgument;
        if (!set)
            return api->LampOffTime(value, false);
        // Not while a scan holds the lock: its start switched the timer off.
        ApiLockHold lock;
        if (!lock)
            return kResultFailed;
        return api->LampOffTime(value, true);
    });
}

// ---- Requests accepted without effect --------------------------------------------------------------

extern "C" int apiPrecalibration(void** data, tagSCANAPI_SCAN_PROPERTY* property)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        api->Precalibration(data, property);
        return kResultOk;
    });
}

extern "C" int apiMotorControl(_SCANAPI_INPUT_SOURCE source, bool on)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        api->MotorControl(source, on);
        return kResultOk;
    });
}

extern "C" int apiReadCalibration(tagSCANAPI_READ_SHADING_DATA* data)
{
    return Guarded([&]() -> int {
        if (!api)
            return kResultNotReady;
        api->ReadCalibration(data);
        return kResultOk;
    });
}

// ---- Host events -----------------------------------------------------------------------------------

extern "C" int apiScannerEventCallback(SCANAPI_EVENT_CALLBACK callback, void* user, bool add)
{
    return Guarded([&]() -> int {
        // Against an unregistration meanwhile, which takes the object and its button task.
        std::lock_guard lock(RegistrationMutex());
        if (!api)
            return kResultNotReady;
        if (add) {
            if (!callback)
                return kResultBadArgument;
            api->SetForegroundCallback(callback, user);
            fSetCallBack = true;
            return kResultOk;
        }
        if (CScanApi::Callbacks().empty())
            return kResultNotReady;
        CScanApi::RemoveCallback(callback);
        // Still set while a callback is left: a reopened device restarts the button task then.
        fSetCallBack = !CScanApi::Callbacks().empty();
        return kResultOk;
    });
}
