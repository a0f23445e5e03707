// The records that cross the older command interface: the host's user command block, the area
// definition and the description records the driver commands answer, the scan request, the
// product and map geometry records of the command layer, and the service block.
//
// Every record is little-endian and packed (no gap between fields), except the driver control
// block (_SCANDRV_CB, LegacyServices.h), which keeps its natural layout. A pointer- or long-sized
// field takes the build's pointer size P: 8 on the 64-bit build, 4 on the 32-bit one. Each layout
// is checked at compile time, relative to P and with the numbers of both builds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "legacy/LegacyServices.h"

static_assert(std::endian::native == std::endian::little, "the older interface's records are little-endian");

#pragma pack(push, 1)

// The user command block the host hands to the command layer.
struct tagSCCB {
    uint16_t wCommand;   // user command code
    int16_t nStatus;     // cleared on entry, then set by the command
    void* lpData;        // the command's record or buffer
    uint32_t dwParam;    // parameter; some commands read a low and a high half
    uintptr_t dwResult;  // lines read, buffer size, a driver's value (long-sized)
    uint16_t wOwner;     // owner id handed out by the lock command
};

// tagIMGDEF::dwFlags.
enum : uint32_t {
    kDefInvert = 0x1,              // image flag kImgInvert
    kDefAlign4 = 0x8,              // lines aligned to 4 bytes
    kDefSwapRB = 0x10,             // image flag kImgSwapRB
    kDefBottomUp = 0x20,           // image flag kImgBottomUp
    kDefAlign2 = 0x40,             // lines aligned to 2 bytes (without kDefAlign4)
    kDefIdentityMaps = 0x80,       // identity tone maps, no brightness or contrast
    kDefPositive = 0x100,          // positive film source
    kDefNegative = 0x200,          // negative film source
    kDefMultiSampling = 0x400,     // multi-sampling requested
    kDefImageFlag8 = 0x8000,       // image flag kImgRequestBit3
    kDefAdf = 0x20000,             // document feeder source
    kDefRestricted = 0x800000,     // restricted request, validated by the command layer
    kDefBwAsGray = 0x1000000,      // black and white delivered as 8-bit gray
    kDefInfrared = 0x4000000,      // infrared scan
};

// tagIMGDEF::wType.
enum : uint16_t {
    kTypeBw = 0,      // 1-bit black and white
    kTypeGray16 = 1,  // 16-bit gray
    kTypeGray8 = 2,   // 8-bit gray
    kTypeColor24 = 3,
    kTypeColor48 = 4,
};

// An area to scan; lengths in 1/300 inch.
struct tagIMGDEF {
    uint32_t dwFlags;  // kDef... bits
    uint16_t wX;       // left edge
    uint16_t wY;       // top edge
    uint16_t wWidth;
    uint16_t wHeight;
    uint16_t wXDpi;
    uint16_t wYDpi;
    uint16_t wType;    // kType...
    uint16_t wBitCode; // checked against the caps record's bit-code mask
    uint16_t wLens;    // lens index
};

// The geometry of an area (answer of the layout command).
struct tagIMGLAYOUT {
    uint32_t dwPixels;       // pixels per line
    uint32_t dwBytesPerLine; // aligned
    uint32_t dwLines;
    uint32_t dwX;            // left edge in pixels at the x resolution
    uint32_t dwY;            // top edge in lines at the y resolution
    tagIMGDEF idef;          // the area it was computed from
};

// tagSCANCAPS::dwFlags.
enum : uint32_t {
    kCapsAdf = 0x1,
    kCapsPositive = 0x20,
    kCapsNegative = 0x40,
    kCapsMessageProc = 0x80,     // the host's message procedure is used
    kCapsMultiExposure = 0x2000,
    kCapsSourcesAndExposure = kCapsAdf | kCapsPositive | kCapsNegative | kCapsMultiExposure,
    kCapsMapNumberMask = 0xF0000,  // the number in the tone map file names
};
inline constexpr int kCapsMapNumberShift = 16;

// The scanner's capabilities (answer of the capabilities command).
struct tagSCANCAPS {
    uint16_t wReserved0;
    uint16_t wReserved2;
    uint16_t wMaxType;     // highest image type accepted
    uint16_t wReserved6;
    uint32_t dwBitCodes;   // bit n-1 set: bit code n accepted; 8 also selects 65536-entry maps
    uint32_t dwFlags;      // kCaps... bits
    uint32_t dwReserved16;
    uint16_t wNoMaps;      // 0xFFFF: the scanner has no tone maps
    uint16_t wLenses;      // number of lenses
    uint16_t wReserved24;
    uint16_t wReserved26;
    uint16_t wReserved28;  // replaced by the command layer
};

// The resolutions and area limits of a source (answer of the lens command), by field index.
struct tagLENSINFO {
    enum : int {
        kMinXDpi = 0,
        kMaxDpi = 2,
        kOpticalXDpi = 3,
        kMinYDpi = 4,
        kMaxYDpi = 6,
        kOpticalYDpi = 7,
        kWidth9 = 9,
        kMaxWidth = 10,
        kWidth11 = 11,
        kLength13 = 13,
        kMaxLength = 14,
        kLength15 = 15,
        kFields = 18,
    };
    uint16_t w[kFields];
};

// The resolutions of a source's modes (answer of the mode command), by field index.
struct tagMODEINFO {
    enum : int {
        kMinXDpi = 4,
        kMaxXDpi = 6,
        kOpticalXDpi = 7,
        kMinYDpi = 8,
        kMaxYDpi = 10,
        kOpticalYDpi = 11,
        kFields = 12,
    };
    uint16_t w[kFields];
};

// The driver's tone map geometry (answer of the map command).
struct tagMAPINFO {
    uint16_t wMaxValue;
    uint16_t wChannels;
    uint16_t wBytesPerEntry;
    uint16_t wEntries;
    uint16_t wGrayChannel;  // 3 red, 4 green, 5 blue
};

// The command layer's working map geometry.
struct tagMYMAPINFO {
    uint32_t dwMaxValue;
    uint16_t wChannels;
    uint16_t wBytesPerEntry;
    uint32_t dwEntries;
    uint16_t wGrayChannel;
};

// Product information the command layer hands out.
struct tagPRODUCTINFO {
    uint16_t wVersion;   // 0x020A
    uint16_t wReserved;  // 0
    char szProduct[40];
};

// The host's map and the brightness and contrast to apply to it.
struct tagMAPADJUST {
    void* lpMap;
    int16_t nBrightness;  // -127 .. 127
    int16_t nContrast;    // -127 .. 127
};

// tagSCANINFO::wMapKind.
enum : uint16_t { kMapsOneCaller = 0, kMapsThreeCaller = 1, kMapsSystem = 2 };

// A scan request.
struct tagSCANINFO {
    void* lpDither;   // dither table
    void* lpMap;      // tone map
    tagIMGDEF idef;
    uint16_t wMapKind;
    uint16_t wDither;        // dither table index
    int16_t nBrightness;     // -127 .. 127
    int16_t nContrast;       // -127 .. 127
    uint8_t byReserved30[9];
    uint8_t byMultiExposure; // multi-exposure count
    uint8_t byReserved40[131];
};

// The service command's block, at the same offsets on both builds. Values A and B are long-sized
// (P bytes): a sub-command reads their low 32 bits and writes a 32-bit value sign-extended over
// all P bytes. For the static line read value B's P bytes are the line's pointer.
struct tagSERVICEBLOCK {
    uint16_t wSubCommand;
    intptr_t lValueA;
    uint8_t byReservedA[40 - sizeof(intptr_t)];
    union {
        intptr_t lValueB;
        void* lpValueB;
    };
    uint8_t byReservedB[16 - sizeof(void*)];
    uint8_t byFlag;
    uint8_t byReserved59;
    uint8_t byReleaseHigh;
    uint8_t byReserved61[5];
    uint16_t wFeatures;
    uint8_t byButtons;
    uint8_t byReserved69;
};

#pragma pack(pop)

// The legacy source index: 0 reflective, 1 positive film, 2 negative film, 3 document feeder.
enum : int { kIndexReflective = 0, kIndexPositive = 1, kIndexNegative = 2, kIndexAdf = 3, kIndexSources = 4 };

// The source index an area's flags name: positive before negative before the feeder.
constexpr int SourceIndexOfFlags(uint32_t flags)
{
    if (flags & kDefPositive)
        return kIndexPositive;
    if (flags & kDefNegative)
        return kIndexNegative;
    if (flags & kDefAdf)
        return kIndexAdf;
    return kIndexReflective;
}

// The engine's source code of a legacy source index (0, 1, 2, 4); -1 for another index.
constexpr int EngineSourceOfIndex(int index)
{
    constexpr int kEngine[kIndexSources] = {0, 1, 2, 4};
    return index >= 0 && index < kIndexSources ? kEngine[index] : -1;
}

namespace legacy_layout {

constexpr size_t P = sizeof(void*);
static_assert(P == 8 || P == 4);

// The driver control block keeps its natural layout.
static_assert(sizeof(_SCANDRV_CB) == 16 + P);
static_assert(offsetof(_SCANDRV_CB, wCommand) == 0);
static_assert(offsetof(_SCANDRV_CB, dwParam) == 4);
static_assert(offsetof(_SCANDRV_CB, lpData) == 8);
static_assert(offsetof(_SCANDRV_CB, dwReturn) == 8 + P);
static_assert(P != 8 || (sizeof(_SCANDRV_CB) == 24 && offsetof(_SCANDRV_CB, dwReturn) == 16));
static_assert(P != 4 || (sizeof(_SCANDRV_CB) == 20 && offsetof(_SCANDRV_CB, dwReturn) == 12));

static_assert(sizeof(tagSCCB) == 10 + 2 * P);
static_assert(offsetof(tagSCCB, wCommand) == 0);
static_assert(offsetof(tagSCCB, nStatus) == 2);
static_assert(offsetof(tagSCCB, lpData) == 4);
static_assert(offsetof(tagSCCB, dwParam) == 4 + P);
static_assert(offsetof(tagSCCB, dwResult) == 8 + P);
static_assert(offsetof(tagSCCB, wOwner) == 8 + 2 * P);
static_assert(P != 8 || (sizeof(tagSCCB) == 26 && offsetof(tagSCCB, dwParam) == 12 &&
                         offsetof(tagSCCB, dwResult) == 16 && offsetof(tagSCCB, wOwner) == 24));
static_assert(P != 4 || (sizeof(tagSCCB) == 18 && offsetof(tagSCCB, dwParam) == 8 &&
                         offsetof(tagSCCB, dwResult) == 12 && offsetof(tagSCCB, wOwner) == 16));

static_assert(sizeof(tagIMGDEF) == 22);
static_assert(offsetof(tagIMGDEF, dwFlags) == 0);
static_assert(offsetof(tagIMGDEF, wX) == 4);
static_assert(offsetof(tagIMGDEF, wY) == 6);
static_assert(offsetof(tagIMGDEF, wWidth) == 8);
static_assert(offsetof(tagIMGDEF, wHeight) == 10);
static_assert(offsetof(tagIMGDEF, wXDpi) == 12);
static_assert(offsetof(tagIMGDEF, wYDpi) == 14);
static_assert(offsetof(tagIMGDEF, wType) == 16);
static_assert(offsetof(tagIMGDEF, wBitCode) == 18);
static_assert(offsetof(tagIMGDEF, wLens) == 20);

static_assert(sizeof(tagIMGLAYOUT) == 42);
static_assert(offsetof(tagIMGLAYOUT, dwPixels) == 0);
static_assert(offsetof(tagIMGLAYOUT, dwBytesPerLine) == 4);
static_assert(offsetof(tagIMGLAYOUT, dwLines) == 8);
static_assert(offsetof(tagIMGLAYOUT, dwX) == 12);
static_assert(offsetof(tagIMGLAYOUT, dwY) == 16);
static_assert(offsetof(tagIMGLAYOUT, idef) == 20);

static_assert(sizeof(tagSCANCAPS) == 30);
static_assert(offsetof(tagSCANCAPS, wMaxType) == 4);
static_assert(offsetof(tagSCANCAPS, dwBitCodes) == 8);
static_assert(offsetof(tagSCANCAPS, dwFlags) == 12);
static_assert(offsetof(tagSCANCAPS, dwReserved16) == 16);
static_assert(offsetof(tagSCANCAPS, wNoMaps) == 20);
static_assert(offsetof(tagSCANCAPS, wLenses) == 22);
static_assert(offsetof(tagSCANCAPS, wReserved24) == 24);
static_assert(offsetof(tagSCANCAPS, wReserved26) == 26);
static_assert(offsetof(tagSCANCAPS, wReserved28) == 28);

static_assert(sizeof(tagLENSINFO) == 36);
static_assert(sizeof(tagMODEINFO) == 24);

static_assert(sizeof(tagMAPINFO) == 10);
static_assert(offsetof(tagMAPINFO, wEntries) == 6);
static_assert(offsetof(tagMAPINFO, wGrayChannel) == 8);

static_assert(sizeof(tagMYMAPINFO) == 14);
static_assert(offsetof(tagMYMAPINFO, wChannels) == 4);
static_assert(offsetof(tagMYMAPINFO, wBytesPerEntry) == 6);
static_assert(offsetof(tagMYMAPINFO, dwEntries) == 8);
static_assert(offsetof(tagMYMAPINFO, wGrayChannel) == 12);

static_assert(sizeof(tagPRODUCTINFO) == 44);
static_assert(offsetof(tagPRODUCTINFO, szProduct) == 4);

static_assert(sizeof(tagMAPADJUST) == P + 4);
static_assert(offsetof(tagMAPADJUST, nBrightness) == P);
static_assert(offsetof(tagMAPADJUST, nContrast) == P + 2);
static_assert(P != 8 || (sizeof(tagMAPADJUST) == 12 && offsetof(tagMAPADJUST, nContrast) == 10));
static_assert(P != 4 || (sizeof(tagMAPADJUST) == 8 && offsetof(tagMAPADJUST, nContrast) == 6));

static_assert(sizeof(tagSCANINFO) == 171 + 2 * P);
static_assert(offsetof(tagSCANINFO, lpDither) == 0);
static_assert(offsetof(tagSCANINFO, lpMap) == P);
static_assert(offsetof(tagSCANINFO, idef) == 2 * P);
static_assert(offsetof(tagSCANINFO, wMapKind) == 2 * P + 22);
static_assert(offsetof(tagSCANINFO, wDither) == 2 * P + 24);
static_assert(offsetof(tagSCANINFO, nBrightness) == 2 * P + 26);
static_assert(offsetof(tagSCANINFO, nContrast) == 2 * P + 28);
static_assert(offsetof(tagSCANINFO, byMultiExposure) == 2 * P + 39);
static_assert(P != 8 || (sizeof(tagSCANINFO) == 187 && offsetof(tagSCANINFO, idef) == 16 &&
                         offsetof(tagSCANINFO, wMapKind) == 38 && offsetof(tagSCANINFO, wDither) == 40 &&
                         offsetof(tagSCANINFO, nBrightness) == 42 && offsetof(tagSCANINFO, nContrast) == 44 &&
                         offsetof(tagSCANINFO, byMultiExposure) == 55));
static_assert(P != 4 || (sizeof(tagSCANINFO) == 179 && offsetof(tagSCANINFO, idef) == 8 &&
                         offsetof(tagSCANINFO, wMapKind) == 30 && offsetof(tagSCANINFO, wDither) == 32 &&
                         offsetof(tagSCANINFO, nBrightness) == 34 && offsetof(tagSCANINFO, nContrast) == 36 &&
                         offsetof(tagSCANINFO, byMultiExposure) == 47));

// The service block's layout is the same on both builds.
static_assert(sizeof(tagSERVICEBLOCK) == 70);
static_assert(offsetof(tagSERVICEBLOCK, wSubCommand) == 0);
static_assert(sizeof(intptr_t) == P);
static_assert(offsetof(tagSERVICEBLOCK, lValueA) == 2);
static_assert(offsetof(tagSERVICEBLOCK, lValueB) == 42);
static_assert(offsetof(tagSERVICEBLOCK, lpValueB) == 42);
static_assert(offsetof(tagSERVICEBLOCK, byFlag) == 58);
static_assert(offsetof(tagSERVICEBLOCK, byReleaseHigh) == 60);
static_assert(offsetof(tagSERVICEBLOCK, wFeatures) == 66);
static_assert(offsetof(tagSERVICEBLOCK, byButtons) == 68);

}  // namespace legacy_layout
