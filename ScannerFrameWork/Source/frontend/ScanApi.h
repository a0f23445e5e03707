// The scanner API's front-end object: the one most-derived scanner object behind the exported
// function table, registered in `api`.
//
// Each section below names the unit that implements it. The part the scan engine calls and reads
// comes first; the host-facing operations join it in their own sections.
#pragma once

#include "engine/Scan.h"
#include "frontend/FrontEndShared.h"

class CScanApi : public virtual CScan {
public:
    CScanApi();
    // Stops the engine's tasks while this object's state is still whole, and unregisters itself
    // from `api`.
    virtual ~CScanApi();

    // ---- Shared with the engine (FrontEndShared.cpp) ------------------------------------------
    // The API lock, one flag for the process: take true waits up to timeout / 100 ticks (whole
    // ticks, fraction dropped) for the flag to clear and sets it, false when it stayed set the
    // whole time (the flag untouched); take false clears it, whoever set it, and answers true.
    // Advisory: it serialises only the code that takes it. The flag belongs to a scan, not to a
    // thread: a scan's start takes it and its stop releases it.
    static bool Lock(bool take, int timeout);
    // The panel outputs on this object (panel::LedOn, LedFlash, SetSevenSegment).
    bool LedOn(int led, bool on, bool write);
    bool LedFlash(int led, bool flash);
    bool SetSevenSegment(int ch);

    bool m_bInterpY = false;  // y resampling of the scan is active
    int m_nCurSide = 0;       // side of the line y resampling produces: 0 front, 1 rear

    // ---- Feeder scan settings and early page start (ScanApiFeeder.cpp) -----------------------
    // Programs the feeder's motion for the next feeder scan from the settings, the chip image and
    // the side mode: STEPSEL into the register image, the feeder's home sensor and (with a
    // flatbed) its motor selected, PREFED, PSTFED, FEEDL and SCANLEN written at once, the duplex
    // line offset for a scan of both sides, m_bAdfFeed set; a pending feeder origin from the host
    // is used and cleared. False, with nothing changed, when the paper-feed motor resolution or
    // the chip's y resolution is 0: the scan must not start. False too when a selection or a
    // write failed (every step is tried).
    bool SetAdfScanSetting();
    // The sheet feeder needs no motion set-up.
    void SetSheetfedScanSetting() {}
    // Starts the next feeder page while the current one is stopped: the feeder's motion again,
    // the chip programmed for the same request and started, y resampling set up anew. False for
    // any source but the feeder (nothing changed), and false without starting the chip when the
    // motion or the chip could not be set up.
    bool PrefetchScan();

    // The feeder origin the host set (1/300 inch), used once by the next feeder scan.
    int m_nSetAdfOriginX = 0;
    int m_nSetAdfOriginY = 0;
    bool m_bSetOrigin = false;
    int m_nInterpState[2] = {};  // last y resampling answer per side
};
