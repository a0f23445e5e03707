// The tone map code's tests: a driver entry of their own in place of the driver, answering the
// capabilities, map info and set maps commands and recording what it is sent, map files in a
// temporary current directory, and the slots and map state as a fresh process has them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TempDir.h"
#include "legacy/LegacyRecords.h"

// The driver entry answers command 4 with caps, 6 with info and 7 by keeping the maps it is sent
// (one map for parameter 0, else three, of the entries info names with 65536-entry caps);
// every other command answers -13. Each command is recorded.
struct FakeMapDriver {
    struct Sent {
        uint16_t command;
        uint32_t param;
        std::vector<uint16_t> maps;  // command 7 only
    };

    static tagSCANCAPS caps;
    static tagMAPINFO info;
    static short capsStatus;
    static short infoStatus;
    static std::vector<Sent> sent;

    static int Entry(_SCANDRV_CB* cb);
    // The codes of the commands sent, in order.
    static std::vector<uint16_t> Commands();
    // 65536-entry maps of the driver's geometry, no film sets and no feeder; nothing sent.
    static void Reset();
};

// Entries of one 16-bit map, of a set of three.
inline constexpr uint32_t kEntries = 65536;
inline constexpr uint32_t kSetEntries = 3 * kEntries;

// Three maps (red, green, blue) a file of a seed holds, distinct for each seed and channel.
std::vector<uint16_t> PatternSet(unsigned seed);
// Three identity maps.
std::vector<uint16_t> IdentitySet();

// For the lifetime of the object: the fake driver in lpfnScandrv, an empty temporary folder as the
// current directory, the memory slots empty and the tone map state cleared; afterwards the slots
// are emptied again, the driver entry cleared and the current directory restored.
class ScopedToneMaps {
public:
    ScopedToneMaps();
    ~ScopedToneMaps();
    ScopedToneMaps(const ScopedToneMaps&) = delete;
    ScopedToneMaps& operator=(const ScopedToneMaps&) = delete;

    // Writes 16-bit entries, little-endian, as a file of the current directory.
    void WriteMaps(const std::string& name, const std::vector<uint16_t>& entries) const;
    void WriteBytes(const std::string& name, size_t bytes) const;
    // The entries of one set of the system block (slot 0), read in place.
    static std::vector<uint16_t> SystemSet(unsigned set);

    static void Clear();

    TempDir dir;

private:
    std::string m_oldCwd;
};
