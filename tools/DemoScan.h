// One scan of the test chart on the engine, written as a TIFF file: the source's settings, the
// chip's set-up, the scan's calibration, the move to the window, the chip and the scan task
// started, each line read into the file, and the scan stopped.
#pragma once

#include <string>

#include "DemoPlan.h"
#include "engine/Scan.h"
#include "frontend/ScanApi.h"

namespace demo {

// The width in inches of the film area of a film source as the engine's settings give it
// (PageSize); 0 for another source or without the setting.
double FilmWidth(CScan& engine, int source);

// Sets the engine up for scan of the chart (the source, the side or sides, the window, the depth
// and resolution) and asks for the chip's image; false when the engine refuses.
bool SetUpScan(CScan& engine, const Scan& scan);

// Scans scan into the TIFF file at path: the image as the chip delivers it (the chip's pixels and
// lines at its resolution). what says what was written or where it failed. False, no file left,
// when a step fails; the scan is always stopped.
bool ScanToFile(CScan& engine, const Scan& scan, const std::string& path, std::string& what);

// The feeder's calibration on the calibration sheet in its tray: every set the settings list is
// made and kept, and the sheet ejected. what says where it failed; false when it did.
bool CalibrateFeeder(CScan& engine, std::string& what);

// Scans both sides of the sheet in the feeder's tray (scan.duplex) into the TIFF files at front
// and rear, the sides' lines read in turn; each file as ScanToFile writes it. The scan is
// calibrated with the feeder's stored sets (CalibrateFeeder makes them), and the feeder's motion
// programmed as the scanner API's scan start does it (the pre-feed brings the sheet's leading
// edge to the scan line). False, no file left, when a step fails; the scan is always stopped and
// the engine left on the front side.
bool ScanSidesToFiles(CScanApi& engine, const Scan& scan, const std::string& front, const std::string& rear,
                      std::string& what);

}  // namespace demo
