// A host of the older command interface as an application is one: a model library loaded with
// dlopen and reached only through its three exported entries, DllMain_attach, ScannerCommander
// and DllMain_dettach. The records that cross the entries are declared here, for this build's
// pointer size, from the interface's tables and not from the driver's headers, so that a layout
// slip on either side shows. The library is loaded from a copy in a folder of the host's own, its
// settings with keys of the test's laid over the model entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PropertyList.h"
#include "TempDir.h"

namespace legacy_host {

constexpr size_t P = sizeof(void*);  // 8 on a 64-bit host, 4 on a 32-bit one

#pragma pack(push, 1)

// The user command block.
struct CommandBlock {
    uint16_t code;
    int16_t status;
    void* data;
    uint32_t param;
    uintptr_t result;  // lines read, buffer size: a number fills the whole field
    uint16_t owner;
};

// An area, lengths in 1/300 inch.
struct AreaDef {
    uint32_t flags;
    uint16_t x, y, width, height;
    uint16_t xDpi, yDpi;
    uint16_t type;  // 0 black and white, 1 gray 16, 2 gray 8, 3 colour 24, 4 colour 48
    uint16_t bitCode;
    uint16_t lens;
};

// The geometry the area check answers for an area.
struct Layout {
    uint32_t pixels;
    uint32_t bytesPerLine;
    uint32_t lines;
    uint32_t x, y;
    AreaDef def;
};

struct Caps {
    uint16_t w0, w2;
    uint16_t maxType;
    uint16_t w6;
    uint32_t bitCodes;
    uint32_t flags;
    uint32_t dw16;
    uint16_t noMaps;
    uint16_t lenses;
    uint16_t w24, w26, w28;
};

struct LensInfo {
    uint16_t w[18];  // 0 minimum x dpi, 2 maximum dpi, 3 optical x, 7 optical y, 10 width, 14 length
};

struct ProductInfo {
    uint16_t version;
    uint16_t reserved;
    char product[40];
};

struct ScanRequest {
    void* dither;
    void* map;
    AreaDef def;
    uint16_t mapKind;
    uint16_t ditherIndex;
    int16_t brightness;
    int16_t contrast;
    uint8_t reserved30[9];
    uint8_t multiExposure;
    uint8_t reserved40[131];
};

#pragma pack(pop)

static_assert(sizeof(CommandBlock) == (P == 8 ? 26 : 18));
static_assert(offsetof(CommandBlock, param) == (P == 8 ? 12 : 8));
static_assert(offsetof(CommandBlock, result) == (P == 8 ? 16 : 12));
static_assert(offsetof(CommandBlock, owner) == (P == 8 ? 24 : 16));
static_assert(sizeof(AreaDef) == 22 && offsetof(AreaDef, type) == 16 && offsetof(AreaDef, lens) == 20);
static_assert(sizeof(Layout) == 42 && offsetof(Layout, def) == 20);
static_assert(sizeof(Caps) == 30 && offsetof(Caps, flags) == 12 && offsetof(Caps, lenses) == 22);
static_assert(sizeof(LensInfo) == 36);
static_assert(sizeof(ProductInfo) == 44);
static_assert(sizeof(ScanRequest) == (P == 8 ? 187 : 179));
static_assert(offsetof(ScanRequest, def) == (P == 8 ? 16 : 8));
static_assert(offsetof(ScanRequest, brightness) == (P == 8 ? 42 : 34));
static_assert(offsetof(ScanRequest, multiExposure) == (P == 8 ? 55 : 47));

// User command codes.
enum : uint16_t {
    kOpen = 0,
    kClose = 1,
    kCaps = 2,
    kLensInfo = 3,
    kProduct = 4,
    kAreaCheck = 9,
    kLock = 15,
    kSetUp = 16,
    kStart = 17,
    kRead = 18,
    kEnd = 19,
    kUnlock = 20,
    kMessageProc = 22,
    kBufferSize = 23,
    kDeviceReady = 24,
};

// Area flags and caps flags the host uses.
enum : uint32_t {
    kAreaPositive = 0x100,
    kAreaMultiSampling = 0x400,
    kCapsPositive = 0x20,
    kCapsMessageProc = 0x80,
    kCapsMultiExposure = 0x2000,
};

// Settings keys with their texts: keys of the model entry, and values of its "Add-On" dictionary
// (matched without regard to case, as the driver reads them).
struct SettingsKeys {
    std::vector<std::pair<std::string, std::string>> entry;
    std::vector<std::pair<std::string, std::string>> addOn;
};

// The model's library and its settings copied into a folder of the host's own, as
// <folder>/<model>/lib<model>.so with Resources/ beside it; every settings file of the model with
// the keys laid over its model entry.
class ModelCopy {
public:
    explicit ModelCopy(const std::string& model, const SettingsKeys& keys = {});
    bool ok() const { return m_ok; }
    const std::string& library() const { return m_library; }

private:
    TempDir m_dir;
    std::string m_library;
    bool m_ok = false;
};

// The library loaded with the simulated scanner chosen (QUENLOR_SIMULATOR=1 while the object
// lives) on a virtual clock of its own (QUENLOR_VIRTUAL_CLOCK=1 while it loads), the loading
// thread taking part: that thread makes every call. It stays loaded when the object goes; a
// process had better load one library, whose clock would otherwise see the thread busy elsewhere
// while a task of its own waits.
class LegacyLibrary {
public:
    explicit LegacyLibrary(const std::string& path);
    ~LegacyLibrary();
    LegacyLibrary(const LegacyLibrary&) = delete;
    LegacyLibrary& operator=(const LegacyLibrary&) = delete;

    // The three entries were found; error() says why not.
    bool ok() const { return m_attach && m_commander && m_detach; }
    const std::string& error() const { return m_error; }

    int Attach() { return m_attach(nullptr, nullptr); }
    void Detach() { m_detach(); }
    // Sends a user command; the block as the command left it.
    CommandBlock Send(uint16_t code, void* data = nullptr, uint32_t param = 0, uint16_t owner = 0);
    // The same, its status.
    short Status(uint16_t code, void* data = nullptr, uint32_t param = 0, uint16_t owner = 0)
    {
        return Send(code, data, param, owner).status;
    }

private:
    std::string m_simulator;  // QUENLOR_SIMULATOR before, "\x01" when unset
    void* m_handle = nullptr;
    int (*m_attach)(void*, void*) = nullptr;
    void (*m_commander)(CommandBlock*) = nullptr;
    void (*m_detach)() = nullptr;
    std::string m_error;
};

}  // namespace legacy_host
