// The tone maps of the older command interface, on the command layer's side: the map geometry the
// driver answers, the system maps of each light source loaded from map files into memory slot 0,
// the work map and the user maps of a scan in slot 1, brightness and contrast, the copies handed
// to the host, and the dither tables.
//
// Maps are stored one after another, red, green, blue; an entry is 16 bits (a byte when the
// geometry says one byte per entry), in the machine's order (little-endian). The sets of the system
// block: 0 normal (reflective); with film sets 1 positive and 2 negative film and, with the
// feeder, 3 feeder; without film sets but with the feeder, 1 feeder.
//
// Each section below names the unit that implements it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "legacy/LegacyRecords.h"

// Statuses of the command layer's own answers.
enum : short {
    kUserDone = 0,
    kUserNotRecognised = -2,
    kUserBadArgument = -3,
    kUserFileOrMemory = -4,
    kUserWrongState = -8,
};

// ---- Geometry, map files and the two blocks (ToneMapSetup.cpp) ------------------------------------

// Length of the map folder prefix and of the path formed from it and a file name.
inline constexpr size_t kMapPathLength = 260;

extern tagMAPINFO miDll;       // the driver's map info, as it answered
extern tagMYMAPINFO myMi;      // the working geometry; no entries until a set-up derived it
extern uint32_t dwMapSize;     // bytes of one map
extern uint32_t dwMapSource;   // bytes of one set: a map per channel
extern uint16_t wGrayChannel;  // gray channel code: 3 red, 4 green, 5 blue
extern bool fMap16Bit;         // the caps' bit-code mask is 8: maps of 65536 entries up to 65535
// Folder prefix of the map files (empty: the names are looked up in the current directory), and
// the path last formed from it.
extern char szPath[kMapPathLength];
extern char lpszPathCat[kMapPathLength];
// While a scan's set-up holds the blocks (LockMapBlocks): the system maps, the work block and the
// user maps one map into it; null otherwise.
extern unsigned char* lpSysMap;
extern unsigned char* lpWorkMap;
extern unsigned char* lpUserMap;

// SetupMaps (LegacyServices.h) asks the driver for its capabilities (command 4) and map info
// (command 6), derives the geometry and the sets, and remembers what its blocks were made for.
// When both blocks are there and fit, it answers true and touches nothing; otherwise it makes
// the blocks that are not locked anew (a locked one is never reallocated, written, locked or
// unlocked), loads the system maps, and answers true. False without a driver, when the driver
// fails either command or answers a geometry the maps cannot have, and when an allocation fails
// (slot 0 is then freed only if this set-up allocated it).

// Loads one set from the named map file in the map folder: exactly dwMapSource bytes, or identity
// maps for every channel of the set when the file is missing, not a regular file, of another size,
// or short. The last argument is not read.
void ReadMap(unsigned char* set, char* name, bool unused);

// The set of the system block holding the maps of a legacy source index (0 to 3), or -1 when the
// block holds none for it (or there is no block made by the set-up).
int SystemSetOfSource(int sourceIndex);
// The system set of a scan request's area flags: the positive or negative film set for flags 0x100
// or 0x200, else the normal set (the feeder's scans too); -1 for a film flag when the block holds
// no film sets.
int SystemSetOfFlags(uint32_t defFlags);
// Number of sets in the system block the set-up made; 0 when there is none.
unsigned SystemMapSets();
// Whether block points at the system block the set-up made for the current geometry.
bool IsCurrentSystemBlock(const void* block);

// Locks both blocks for a scan's set-up and points lpSysMap, lpWorkMap and lpUserMap into them:
// 0, or -4 with nothing left locked when a block cannot be set up or was not made for the current
// geometry.
short LockMapBlocks();
// Ends the lock of the system maps (slot 0), of the work block (slot 1); the pointers go null.
void UnlockSystemMaps();
void UnlockWorkMaps();

// One driver command through lpfnScandrv with a control block of its own, its return field into
// ret when given; -13 without a driver.
short CallDriver(uint16_t command, uint32_t param, void* data, uint32_t* ret = nullptr);

// ---- Maps under the current geometry, the user maps and the host's copies (ToneMapUser.cpp) ------

// An identity map; count identity maps, dwMapSize bytes apart.
void BuildOneLinearMap(unsigned char* map);
void BuildLinearMap(unsigned char* first, unsigned short count);
// Brightness and contrast (-127 .. 127) on one map (tone_map::Brightness, tone_map::Contrast).
void DoBrightness(unsigned char* map, short brightness);
void DoContrast(unsigned char* map, short contrast);
// Copies one map from source to destination; with apply set, then brightness when not 0 and
// contrast when not 0. The bit code is not read.
void DoMap(const unsigned char* source, unsigned char* destination, short brightness, short contrast,
           unsigned short bitCode, bool apply);
// Reverses each map of a set (entry i and entry entries - 1 - i swap), as many maps as the
// geometry has channels.
void MapUpsidedown(unsigned char* maps);
// Reduces 65536-entry 16-bit maps in place to maps of the driver's entry count (one map, or three
// when threeMaps is not 0); nothing when that count does not divide 65536.
void ResizeMap(unsigned short threeMaps, unsigned short* map);

// The user maps of a scan request into lpUserMap, with the blocks locked (LockMapBlocks):
// for a gray scan (types 1 and 2) one map, for a colour scan (types 3 and 4) one per channel.
// Area flag 0x80 gives identity maps. Map kind 2 takes the system maps of the request's set with
// its brightness and contrast; map kind 0 (one map) and, for colour with three channels, map kind
// 1 (three maps) take the host's maps at the request's map pointer as they are. The request's map
// kind then says how many maps were made (0 one, 1 three). 0; -3 for a null request or map
// pointer, another map kind, or a film flag without film sets; -4 without the blocks locked.
short ProcessGrayMap(tagSCANINFO* request);
short ProcessColorMap(tagSCANINFO* request);
// Sends the user maps to the driver (command 7 with the request's map kind), reversed first for
// negative film (area flag 0x200); the driver's status, -4 without the blocks locked.
short SendUserMaps(tagSCANINFO* request);

// The user commands answered by the tone map code. Each sets the block's status and answers it;
// a null block answers -3 and nothing is written.
// 6: the driver's map info (10 bytes); -3 for null data.
short UserMapInfo(tagSCCB* block);
// 7: copies a system map out: parameter low half the kind (0 gray map, 1 whole set, 3 red,
// 4 green, 5 blue), high half the legacy source index. -3 for null data, another kind, a kind
// the channel count does not have, or a source whose set is not in the block; -4 when the block
// cannot be set up.
short MapToUser(tagSCCB* block);
// 8: brightness and then contrast on the host's map (tagMAPADJUST), each -127 .. 127; -3 for null
// data or map or a value outside; -8 before the geometry is known.
short UserAdjustMap(tagSCCB* block);
// 43: the working geometry (14 bytes) with 65536-entry maps; -2 otherwise, -3 for null data.
short UserMapGeometry(tagSCCB* block);

// ---- Dither tables (DitherTables.cpp) ------------------------------------------------------------

inline constexpr size_t kDitherBytes = 64;  // 8 x 8 thresholds, row by row
inline constexpr unsigned kBuiltInDithers = 4;
inline constexpr unsigned kUserDither = 4;  // index of dtUserDefine, and of a request's own table

extern const unsigned char dtCoarseFatting[kDitherBytes];
extern const unsigned char dtFineFatting[kDitherBytes];
extern const unsigned char dtBayer[kDitherBytes];
extern const unsigned char dtVerticalLine[kDitherBytes];
extern unsigned char dtUserDefine[kDitherBytes];
// The four built-in tables in order, then dtUserDefine.
extern const unsigned char* const Dithers[kBuiltInDithers + 1];

// Copies the request's dither table (index 4) or built-in table number index into dtUserDefine and
// points the request's dither pointer at it; an index above 4, or 4 with a null table, changes
// nothing.
void ProcessDither(tagSCANINFO* request);
// User command 5: the built-in dither table of the parameter's low half (0 to 3), 64 bytes, into
// the data; -3 for another index or null data. Sets the block's status and answers it.
short UserDitherTable(tagSCCB* block);

// ---- Map arithmetic under the names the map code uses (ToneMapUser.cpp) ---------------------------

void BrighterMapWord(unsigned short* map, unsigned short limit, unsigned short step, unsigned int count);
void DarkerMapWord(unsigned short* map, unsigned short floor, unsigned short step, unsigned int count);
void BrighterMapByte(unsigned char* map, unsigned char limit, unsigned char step, unsigned int count);
void DarkerMapByte(unsigned char* map, unsigned char floor, unsigned char step, unsigned int count);
void FillWordMap(unsigned short* map, unsigned short value, unsigned int count);
// The byte maps' fill, by name, so that no fill here falls to the C library's by its arguments.
void FillByteMap(unsigned char* map, unsigned char value, unsigned int count);
