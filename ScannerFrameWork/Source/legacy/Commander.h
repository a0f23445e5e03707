// The user command layer of the older command interface: the exported entry ScannerCommander, the
// user command table with its access rules, the calls down to the driver entry, and the scan set-up
// and start sequences that run with the host's message procedure.
//
// The host fills a user command block (tagSCCB) and hands it to ScannerCommander; the layer keeps
// the open count, the owner lock, the scan state and the host's message procedure, answers some
// commands itself and carries the rest out as driver commands through lpfnScandrv. One host thread
// drives it: its state is one plain record.
//
// Each section below names the unit that implements it.
#pragma once

#include <cstdint>

#include "Exports.h"
#include "legacy/Enlarge.h"
#include "legacy/LegacyRecords.h"

// User statuses besides the tone map code's (ToneMaps.h).
enum : short {
    kUserAlreadyLocked = -1,
    kUserOpenFailed = -5,
    kUserNotOwner = -9,
};

// dwFlag bits.
enum : uint32_t {
    kFlagLocked = 0x1,
    kFlagSetUp = 0x2,
    kFlagScanning = 0x10,
};

// The layer's state, as the library starts with it.
struct CommanderState {
    uint16_t wShared = 0;               // open count
    uint32_t dwFlag = 0;                // kFlag... bits
    uint16_t wIDOwner = 0;              // owner id of the lock
    LPFNMSGPROC lpfnMsgProc = nullptr;  // the host's message procedure, or null
    _SCANDRV_CB scb{};                  // the block of every call down; fields keep their last values
    tagSCANCAPS sCaps{};                // the capabilities, fetched by ScannerInitiate
    tagPRODUCTINFO swInfo{0x020A, 0, {}};
    uint16_t inParam[2]{};              // lens and source index of the last lens query
    tagLENSINFO lInf{};                 // lens info of the last area check
    tagSCANINFO sInf{};                 // the current scan request
    uint16_t wCurrentLens = 0xFFFF;     // lens last sent to the driver
    bool fResourceOK = false;           // tone maps loaded once in the process
};
extern CommanderState g_commander;

// ---- Entry, call-down functions and the command table (Commander.cpp) ------------------------------

extern "C" {
// Carries out the user command of the block; the answer is the block's status, result and data.
// A null block is ignored.
QUENLOR_EXPORT void ScannerCommander(tagSCCB* block);
}

// One driver command with the layer's control block: the command (and the parameter, and the data
// pointer) set, the other fields as the last call left them. -13 without a driver entry (nothing is
// called).
short DriverCommand(unsigned short command);
short DriverCommandParam(unsigned short command, unsigned int param);
short DriverInfo(unsigned short command, unsigned int param, void* data);
// The command alone; on 0 the control block's return field into destination, when not null: its
// low 16 bits (a uint16_t) when low16 is set, else all 32 (a uint32_t).
short DriverReturn(unsigned short command, void* destination, bool low16);

// Fetches the capabilities into the layer's copy and, once in the process, sets up the tone maps
// (unless the scanner has none). False when the maps cannot be set up; the driver connection is
// then closed and the blocks freed (FreeMyResource).
bool ScannerInitiate();
// Closes the driver connection (driver command 1) and frees both map blocks; fResourceOK stays,
// the next lock of a freed block sets the maps up again.
void FreeMyResource();

// ---- Set-up, area check and start (CommanderScan.cpp) ---------------------------------------------

// User command 16: validates the request (lens, type, brightness, contrast, area, the restricted
// flag's rules), makes and sends its tone maps, decides on enlargement and sets the scan up in the
// driver. 0 (the scan set up: flag kFlagSetUp), -3 bad argument (the current request unchanged),
// -4 when the map blocks cannot be had, else the driver's status. Null request: -3.
short SetupScanEnvironment(tagSCANINFO* request);
// The area fits its source's lens info (asked of the driver into lInf): at least one pixel and
// one line, resolutions at most the maximum, the area within the width and length. False when the
// driver does not answer the lens info.
bool FilterArea(tagIMGDEF* def);
// 0 when the bit code is 0 or its bit (code - 1) is set in the caps' bit-code mask; else -3
// (also for a code above 32).
short CheckBits(unsigned short bitCode);
// User command 17 after its access and state checks: prepare, home wait, lens, lamp warm-up,
// calibration, and the start message; flag kFlagScanning set while the scan runs. The prepare's
// status when not 0, the home command's when the carriage does not come home (the flag then
// cleared); else 0.
short StartScanSequence();

// Passes of the home wait and the warm-up pause this long.
inline constexpr uint32_t kStartPassMs = 100;
// The home wait gives up after this many ticks.
inline constexpr uint32_t kHomeWaitTicks = 40000;
