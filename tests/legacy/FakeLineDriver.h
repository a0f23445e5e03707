// A driver entry of the enlargement tests' own in place of the driver: it answers the layout
// command (8) as the driver object does and delivers ramp lines through the read command (16),
// source line i filled with value(i) in every sample, with scripted early ends, statuses, line
// counts over what it wrote, and a hook before each read. Every command is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "legacy/Enlarge.h"
#include "legacy/LegacyAttach.h"
#include "settings/Registry.h"

struct FakeLineDriver {
    // Script.
    uint64_t endAfter = UINT64_MAX;              // lines delivered before the end of the data
    uint32_t blockLines = UINT32_MAX;            // lines per read at most
    uint32_t overclaim = 0;                      // lines answered beyond those written
    std::map<int, short> statusAt;               // read number (from 1) -> its status
    std::function<uint32_t(uint64_t)> value = [](uint64_t i) { return static_cast<uint32_t>(40 * i); };
    std::function<void(int)> beforeRead;         // called with the read number
    int corruptLayout = 0;                       // layout number (from 1) answered with too short a line

    // Record.
    std::vector<tagIMGDEF> layouts;   // areas of the layout commands
    std::vector<uint32_t> readSizes;  // sizes of the read commands
    std::vector<void*> readBuffers;
    std::vector<uint16_t> others;     // other commands
    uint64_t delivered = 0;
    tagIMG scan{};                    // geometry of the last layout: the lines delivered

    int Reads() const { return static_cast<int>(readSizes.size()); }

    static FakeLineDriver* current;
    static int Entry(_SCANDRV_CB* cb);
};

// For the lifetime of the object: a fresh fake driver in lpfnScandrv, the enlargement state as a
// fresh process has it; afterwards the spool closed, the state cleared and the driver entry
// cleared.
class ScopedLineDriver {
public:
    ScopedLineDriver();
    ~ScopedLineDriver();
    ScopedLineDriver(const ScopedLineDriver&) = delete;
    ScopedLineDriver& operator=(const ScopedLineDriver&) = delete;
    FakeLineDriver fake;
};

// The host's message procedure, scripted: the answer to each call in turn (0 past the end), every
// call recorded.
struct ScriptedMessages {
    static std::vector<short> answers;
    static std::vector<std::pair<uint32_t, uint32_t>> calls;
    static short Proc(uint32_t code, uint32_t value);
    static void Reset(std::vector<short> script = {});
};
