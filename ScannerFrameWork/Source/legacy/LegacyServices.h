// What the attach entries and memory-block slots use of the older command interface.
#pragma once

#include <cstdint>

// The driver control block of the older command interface.
struct _SCANDRV_CB {
    uint16_t wCommand;  // driver command code
    uint16_t reserved0;
    uint32_t dwParam;   // parameter (some commands: low half lens or sub-value, high half source)
    void* lpData;       // the command's record or buffer
    uint32_t dwReturn;  // number answered by some commands
    uint32_t reserved1;
};

using LPFNSCANDRV = int (*)(_SCANDRV_CB*);

// The driver entry: creates the driver object on its first call, carries one driver command out
// and answers its 16-bit status, sign-extended (QuenlorEntry.cpp).
int ScannerDriverEntry(_SCANDRV_CB* cb);
// Stops the driver object's running scan, ends its open connection and deletes it, if there is
// one; the driver lock taken through it is released.
void ScannerDriverRelease();
// Puts the user command layer back to its state at load: an enlarged scan's spool and lines
// ended, the open count, the lock and the scan state cleared, the message procedure forgotten.
// The memory-block slots and the tone maps' once-per-process set-up stay (Commander.cpp).
void ScannerCommanderReset();
// Sets up the system tone maps in memory slot 0 and the work map in slot 1 from the driver's
// geometry and the map files, leaving a slot that is locked as it is (ToneMaps.h). The argument
// is the instance handle, which is not used.
bool SetupMaps(void* instance);
// The instance handle handed to SetupMaps; nothing sets it.
extern void* hiMain;
