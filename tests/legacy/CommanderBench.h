// The user command layer's tests: a driver entry of their own in place of the driver, the layer's
// state as a fresh process has it, and user commands sent as a host sends them.
//
// The fake entry answers the capabilities, map info and set maps commands as the tone map tests'
// driver does (FakeMapDriver), the layout and read commands as the enlargement tests' driver does
// (FakeLineDriver), the lens info command with a lens record of its own, the lock command with a
// new owner id in the return field; every other command answers its script (0 without one).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Clock.h"
#include "FakeLineDriver.h"
#include "ToneMapBench.h"
#include "legacy/Commander.h"

struct FakeCommandDriver {
    // Script: each command's answers in turn, the last one repeated; the number a command writes
    // to the return field (the warm-up, buffer size and value commands write 0 without one).
    static std::map<uint16_t, std::vector<short>> answers;
    static std::map<uint16_t, uint32_t> returns;
    static tagLENSINFO lens;
    // Record: every command with its parameter, and the request of the last set-up command (14).
    static std::vector<std::pair<uint16_t, uint32_t>> sent;
    static tagSCANINFO setUp;
    static void* lastData;

    static int Entry(_SCANDRV_CB* cb);
    // The codes sent, in order.
    static std::vector<uint16_t> Codes();
    static bool Sent(uint16_t code);
    // One lens of 1200 dpi optical (4800 maximum) over 8.5 x 11.7 inches; nothing sent.
    static void Reset();
};

// The layer's state as the library starts with it (the enlargement's too).
void FreshCommander();

// For the lifetime of the object: the fake driver entry in lpfnScandrv, the map state and slots
// cleared in a temporary current directory, the layer fresh, the virtual clock; the capabilities
// name the message procedure. Afterwards the same cleared again.
class CommanderBench {
public:
    CommanderBench();
    ~CommanderBench();
    CommanderBench(const CommanderBench&) = delete;
    CommanderBench& operator=(const CommanderBench&) = delete;

    ScopedToneMaps maps;
    ScopedLineDriver lines;
    platform::ScopedVirtualClock clock;
};

// A field of a packed record by value: the expectations bind references, which a field of a
// record without alignment must not have.
template <class T>
T Val(T value)
{
    return value;
}

// A user command block.
tagSCCB UserBlock(uint16_t code, void* data = nullptr, uint32_t param = 0, uint16_t owner = 0);
// Sends a user command; its status.
short User(uint16_t code, void* data = nullptr, uint32_t param = 0, uint16_t owner = 0);
// Open (0) and lock (15); the owner id the lock handed out.
uint16_t OpenAndLock();

// A valid request on the reflective bed: gray 8-bit at 300 dpi, one inch square at (1, 1) inch.
tagSCANINFO BedRequest();
