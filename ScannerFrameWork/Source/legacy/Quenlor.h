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
    // a command that needs its data record (4, 5, 6, 8, 30) when the data is null.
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

    // ---- Own state ---------------------------------------------------------------------------
    bool m_bFirstRead = false;                // the next read starts the engine's scan
    uint32_t m_dwLinesLeft = 0;               // lines of the current scan still to deliver
    std::unique_ptr<uint8_t[]> m_pLineBuf;    // work line of the current scan
    void* m_hInstance = nullptr;              // instance handle given to the constructor
    bool m_bOpened = false;                   // the device connection is open
    bool m_bInitialized = false;              // set with m_bOpened; close sends the reset pair only then

private:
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
