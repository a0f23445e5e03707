// The status, panel, button and lamp requests of the front-end object. Not carried out yet: each
// answers its success and leaves its outputs and the scanner as they are.
#include "frontend/ScanApi.h"

int CScanApi::GetLampStatus(tagSCANAPI_DEVICE_STATUS*, _SCANAPI_INPUT_SOURCE) { return kResultOk; }

int CScanApi::GetModuleStatus(tagSCANAPI_DEVICE_STATUS*, _SCANAPI_INPUT_SOURCE) { return kResultOk; }

int CScanApi::GetPaperStatus(tagSCANAPI_DEVICE_STATUS*, _SCANAPI_INPUT_SOURCE) { return kResultOk; }

int CScanApi::LedControl(unsigned char, tagSCANAPI_LED_STATUS) { return kResultOk; }

int CScanApi::GetButtonStatus(unsigned char*, unsigned char*) { return 1; }

int CScanApi::CleanButtonStatus() { return 1; }

int CScanApi::LampControl(_SCANAPI_INPUT_SOURCE, tagSCANAPI_LAMP_STATUS) { return kResultOk; }

int CScanApi::WarmUpTime(_SCANAPI_INPUT_SOURCE, unsigned int*, bool) { return kResultOk; }

int CScanApi::LampOffTime(unsigned int*, bool) { return kResultOk; }

bool CScanApi::SetLampOffTime() { return true; }
