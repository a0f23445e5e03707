// The driver object of the older command interface: the one most-derived scanner object behind
// the driver entry (ScannerDriverEntry), held in `scanner`. It carries out one driver command
// per call of api() and answers a 16-bit status: 0 done, -13 not carried out (also every command
// without an action), -2 not recognised, -9 the driver lock is held, -10 a bad source index, and
// small positive states.
//
// Each section below names the unit that implements it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/Scan.h"
#include "frontend/Notify.h"
#include "legacy/LegacyLines.h"
#include "legacy/LegacyRecords.h"
#include "legacy/LegacyServices.h"

class CQuenlor : public virtual CScan, public virtual CNotify {
public:
    // Driver statuses.
    static constexpr short kDone = 0;
    static constexpr short kNotCarriedOut = -13;
    static constexpr short kNotRecognised = -2;
    static constexpr short kLocked = -9;
    static constexpr short kBadSource = -10;
    static constexpr short kPaperAtSensor = 4;  // feeder paper: a page left the feeder
    // The highest command code the table holds.
    static constexpr unsigned kLastCommand = 43;

    explicit CQuenlor(void* instance);
    // Frees the object's own buffers; the virtual bases then stop whatever task still runs.
    virtual ~CQuenlor();

    // ---- Entry and command table (QuenlorEntry.cpp) ---------------------------------------------
    // Carries out the command of the block. A null block answers -13 and touches nothing; so does
    // a command that needs its data record (4, 5, 6, 8, 14, 30, 34) when the data is null.
    short api(_SCANDRV_CB* cb);

    // ---- Connection, locks and readiness (QuenlorConnection.cpp) ---------------------------------
    // Command 0: finds the model's first scanner with a settings entry and opens the connection;
    // the first connection of the process brings the chip up. With the connection already open it
    // only counts another connection. Without a front end of the scanner API it also registers
    // the engine's capability records, patched from this object's settings. -13 when no scanner
    // with a settings entry is found (nothing stays open, both flags clear).
    short OpenConnection();
    // Command 1: with more than one connection counted on the open device, counts one off and
    // keeps the device. Otherwise stops a running scan, ends the connection (the register reset pair only when it
    // was brought up by this object), counts it off (never below 0), unregisters the capability
    // records it registered, closes the settings and the device. Always 0.
    short CloseConnection();
    // Command 2: takes the driver lock and writes a new non-zero owner id into the return field;
    // -9 when it is held.
    short TakeLock(_SCANDRV_CB& cb);
    // Command 3: stops a static line scan that was started, releases the driver lock; 0.
    short ReleaseLock();
    // Command 9: the panel button pressed, 1 .. n, or 0 (none, or the lock is held elsewhere).
    short PollButtons();
    // Command 12: 4 when a page left the feeder since the page count was last reset (the page count
    // is then reset), else 0.
    short FeederPaper();
    // What the release of the object does first: stops a running scan and, when the connection
    // is open, ends it as command 1 does.
    void EndForRelease();
    // The notify callback: the readiness of the driver object, false without one.
    static bool EventHandler();
    // Whether the connection is open, after taking and clearing the notice word; waits (at most
    // 2000 ticks) while another readiness test runs.
    bool TestUnitReady();

    // ---- Describing commands (QuenlorDescribe.cpp) ---------------------------------------------
    // Command 4: the capability record patched from the settings' sources and multi-exposure.
    short Capabilities(tagSCANCAPS& caps);
    // Command 5: the lens record of the source index in the parameter's high half; -10 for an index
    // outside 0 to 3 (the record may then hold the copied static one).
    short LensInfo(uint32_t param, tagLENSINFO& lens);
    // Command 6: the map geometry.
    short MapGeometry(tagMAPINFO& info);
    // Command 7: the three 16-bit tone maps (one map for all with kind 0); null maps give identities.
    short SetMaps(uint32_t kind, const uint8_t* maps);
    // Command 8: the geometry of the record's area.
    short Layout(tagIMGLAYOUT& layout);
    // Command 30: the mode record of the source index in the parameter's high half; -10 as above.
    short ModeInfo(uint32_t param, tagMODEINFO& mode);
    // The image geometry of an area (legacy_geometry::FillImage): GetImgDef exactly, GetSisImgDef
    // with the pixel count rounded to the setting LineBound. The threshold stays.
    void GetImgDef(tagIMGDEF* def, tagIMG& img);
    void GetSisImgDef(tagIMGDEF* def, tagIMG& img);

    // ---- Scan commands (QuenlorScan.cpp) -------------------------------------------------------
    // Command 14: the request into the shared scan state: the source (and the scan's source), the
    // infrared and multi-sampling flags, the user's and the output image (threshold 128 minus the
    // brightness, the sensor's and motor's resolutions and the page in inches), the gray channel
    // the scanner API's automatic choice takes, and the multi-exposure count when the settings
    // allow it. ForceAdf 1 sets the feeder flag in the caller's request first. A running scan
    // keeps its own line plan. 0.
    short SetUpScan(tagSCANINFO& info);
    // Command 15: sleep forbidden, the system maps, the register image, the lamp of the source;
    // the next read starts the scan. The scan calibrates again unless it is a feeder page after
    // the first whose request is the one last calibrated. 2 for the feeder when paper waits at
    // the feeder's sensor but not at the document sensor (the read is armed all the same); else 0.
    short PrepareScan();
    // Command 17: stops the engine's scan, then the lamp off (LampType 1) or its timer; the read
    // ends (no lines left, the work line and the y resampling released), the stop pause, sleep
    // allowed again; a feeder page is ejected when it waits at the feeder's sensor, and counted.
    // 0, or -13 when the engine's stop failed (the rest runs all the same).
    short EndScan();
    // Command 22: before the first feeder page of a flatbed or film scan, 0 when the carriage is
    // home, else 5 with the way home started; 0 without a move otherwise.
    short HomeCommand();
    // Command 25: -13 when the settings ask for a calibration message and the scan is not
    // calibrated; else 0. Command 26: the scan's calibration, 0 or -13.
    short CalibrationDue();
    short Calibrate();
    // Command 28: 8 user lines in bytes into the return field; 0.
    short ReadBufferSize(_SCANDRV_CB& cb);
    // Command 29: 0 when the connection is open, else 6.
    short DeviceReady();

    // ---- Reading (QuenlorRead.cpp) ---------------------------------------------------------------
    // Command 16: user lines into the buffer (data, its size in bytes in the parameter); the lines
    // attempted into the return field. The first read after a prepare finds a missing origin,
    // calibrates and starts the engine's scan, and plans the scan's user lines; the read then
    // delivers exactly the user image's lines, bottom-up when its flag says so. -13 with 0 lines,
    // calling nothing in the engine, when no scan runs (no request with an area, no prepare, after
    // command 17, after a failed start) or for a null buffer with a size; -13 when a line fails.
    short ReadLines(_SCANDRV_CB& cb);
    // Plans the user lines of a scan whose chip image the engine has set (m_imgScan) for the
    // current output and user images: the line plan, the work line, the y resampling (set up when
    // the chip's y resolution differs from the user's) and the user lines to deliver; the read
    // runs from here. False, nothing to read, when the work line cannot be had or the resampling
    // refuses the resolutions.
    bool PlanRead();
    const legacy_lines::LinePlan& ReadPlan() const { return m_linePlan; }
    // One user line into line from the engine's next line (resampled down the page when the
    // chip's y resolution differs from the user's): packed to 1 bit, resampled across, copied, or
    // straight, by the scan's line plan. False when the engine gives no line.
    bool GetUserLine(unsigned char* line);

    // ---- Lamp (QuenlorLamp.cpp) ---------------------------------------------------------------
    // Command 24: the warm-up left into the return field; 0.
    short WarmUpLeft(_SCANDRV_CB& cb);
    // Milliseconds of warm-up left: the Add-On value "WarmUpTime" seconds (30 without it) from the
    // lamp's start tick; all of it with no tick or a tick ahead of now.
    int GetLampStatus();
    // The chip's lamp-off timer from the Add-On value "LampOffTime" (15 without it): above 0 that
    // many (at most 15) with the watchdog on, else 15 with it off. The watchdog write's result.
    bool SetLampOffTime();

    // ---- Service (QuenlorService.cpp) -----------------------------------------------------------
    // Command 34: the sub-command of the block (lamp, lamp-off time, carriage, device information,
    // static lines, origin adjustment, timing generator); -13 for one without an action.
    short Service(tagSERVICEBLOCK& block);
    // Command 43: the reflective and film calibrations, each announced by a line on standard
    // output, then the carriage home. 0.
    short CisCalibration();

    // ---- Own state ---------------------------------------------------------------------------
    bool m_bFirstRead = false;                // the next read starts the engine's scan
    uint32_t m_dwLinesLeft = 0;               // user lines of the current scan still to deliver
    std::unique_ptr<uint8_t[]> m_pLineBuf;    // work line of the current scan
    void* m_hInstance = nullptr;              // instance handle given to the constructor
    bool m_bOpened = false;                   // the device connection is open
    bool m_bInitialized = false;              // set with m_bOpened; close sends the reset pair only then

    bool m_bRequestSet = false;               // command 14 set up a request with an area
    bool m_bReading = false;                  // a scan started by a read runs until command 17

private:
    // ---- Reading helpers (QuenlorRead.cpp) ----
    // The first read's work: origin, multi-sampling, calibration, the engine's start, the line
    // plan, the work line and the y resampling. False when any of it fails (nothing left to read).
    bool StartReading();
    // Before a feeder scan's calibration, as the scanner API's start does: the carriage's home
    // sensor selected and, with a flatbed, the carriage home. The calibration waits for the
    // carriage at home; the prepare left the home input on the feeder's document sensor, which
    // a sheet in the tray holds low, so that the wait would run its whole 30000 ticks.
    void HomeForCalibration();
    // Ends the read: no lines left, the work line and the y resampling released.
    void EndReading();
    // The next chip line into dst: the engine's, or made by y resampling from the engine's.
    bool NextChipLine(uint8_t* dst);
    // The next of the engine's lines into the y resampling's slot; once the scan has given all
    // it holds, the last one stays there (the resampling takes it again).
    bool FetchSourceLine();
    // The scan's calibration, remembering the request it was made for (the feeder's following
    // pages keep it for that request only); and whether the current request is that one.
    bool CalibrateRequest();
    bool SameAsCalibrated() const;

    // The Add-On value "PseudoDpi" (9600 without it), and the optical y resolution: the first
    // MotorDpi value, doubled when the sensor's resolution exceeds it.
    int PseudoDpi();
    int OpticalYDpi();
    // Brings the chip up for the first connection of the process.
    void BringUp();
    // Stops the engine's scan when one runs.
    void StopRunningScan();

    bool m_bCapsRegistered = false;  // the open registered the engine's capability records
    int m_nConnections = 0;          // connections counted on the open device

    // The current read.
    legacy_lines::LinePlan m_linePlan;  // how its user lines are made, fixed at its start
    bool m_bBottomUp = false;           // its blocks are filled from their last line
    bool m_bResampleY = false;          // its chip lines are resampled down the page (InterpolateY)
    bool m_bChooseY = false;            // ... or chosen (1-bit chip lines cannot be blended)
    bool m_bWideY = false;              // the resampling takes 16-bit samples
    int m_nInterpState = 0;             // the resampling's last answer
    int m_nScanYDpi = 0;                // y resolutions of the chip and of the user
    int m_nUserYDpi = 0;
    int64_t m_nSourceLinesLeft = 0;     // lines the engine still gives (multi-sampled ones as one)
    int64_t m_nSourceLine = -1;         // the engine's line in the slot, from 0; -1 none yet
    int64_t m_nUserLine = 0;            // the user lines made so far

    // The request last calibrated.
    bool m_bCalibratedKnown = false;
    int m_nCalibratedSource = 0;
    tagIMG m_imgCalibrated{};
};

// ---- Process-wide state (QuenlorEntry.cpp, QuenlorConnection.cpp, QuenlorDescribe.cpp) -----------
// The driver object; null until the first driver command and after ScannerDriverRelease.
extern CQuenlor* scanner;
// Instance handle handed to the constructor; nothing sets it.
extern void* hInstance;
// The driver lock (commands 2, 3, 9), taken by one atomic exchange.
extern std::atomic<bool> g_lock;
// Open driver connections of the process; the first brings the chip up.
extern std::atomic<int> g_RefCount;

namespace legacy_driver {

// The static description records, as the commands start from them.
extern tagSCANCAPS sCaps;  // patched by every capabilities command
extern const tagMAPINFO MapInfo;
extern const tagLENSINFO rLensInf, tLensInf, nLensInf, aLensInf;
extern const tagMODEINFO rModeInf, tModeInf, nModeInf, aModeInf;
// The capability record as the library starts with it.
tagSCANCAPS InitialCaps();

}  // namespace legacy_driver
