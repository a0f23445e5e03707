// The scanner API's entries for scans, line reading, the feeder, the module, origins and
// calibration. The image layout is answered (it needs no front-end object); the scan start is in
// ScanApiStart.cpp, the reads in ScanApiRead.cpp, the stop and the reset in ScanApiStop.cpp; the
// others are not carried out yet: each answers kResultNotSupported, after kResultNotReady without the front-end object.
#include "frontend/ScanApiEntries.h"

#include "frontend/ScanApi.h"
#include "frontend/ScanApiLayout.h"

namespace {

int NotYet() { return api ? kResultNotSupported : kResultNotReady; }

}  // namespace

extern "C" int apiGetImageLayout(tagSCANAPI_SCAN_PROPERTY* property, tagSCANAPI_IMAGE_INFO* info)
{
    if (!property || !info)
        return kResultBadArgument;
    property->byReserved = 0;
    return image_layout::ImageLayout(*property, *info);
}

extern "C" int apiAdfControl(tagSCANAPI_ADF_ACTION) { return NotYet(); }

extern "C" int apiModuleControl(tagSCANAPI_MODULE_CONTROL*) { return NotYet(); }

extern "C" int apiScannerOrigin(_SCANAPI_INPUT_SOURCE, tagSCANAPI_UNIT, tagSCANAPI_XY*, tagSCANAPI_XY*,
                                tagORIGIN_SET_METHOD)
{
    return NotYet();
}

extern "C" int apiReadOneImageLine(tagSCANAPI_READ_ONE_IMAGE_LINE*) { return NotYet(); }

extern "C" int apiCISCalibration(_SCANAPI_INPUT_SOURCE) { return NotYet(); }

extern "C" int apiDoCalibration(tagSCANAPI_SOURCE) { return NotYet(); }

