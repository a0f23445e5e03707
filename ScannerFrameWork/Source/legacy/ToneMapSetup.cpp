// The tone maps' geometry and blocks: the set-up that asks the driver for its geometry, makes the
// system and work blocks in memory slots 0 and 1 and loads the system maps from map files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "legacy/LegacyAttach.h"
#include "legacy/ToneMaps.h"

void* hiMain;

tagMAPINFO miDll;
tagMYMAPINFO myMi;
uint32_t dwMapSize;
uint32_t dwMapSource;
uint16_t wGrayChannel;
bool fMap16Bit;
char szPath[kMapPathLength];
char lpszPathCat[kMapPathLength];
unsigned char* lpSysMap;
unsigned char* lpWorkMap;
unsigned char* lpUserMap;

namespace {

constexpr short kNoDriver = -13;
constexpr uint16_t kCapsCommand = 4;
constexpr uint16_t kMapInfoCommand = 6;

constexpr uint32_t kMap16BitCodes = 8;  // the bit-code mask that selects 65536-entry maps
constexpr uint32_t kMap16BitEntries = 65536;
constexpr uint32_t kMap16BitMaxValue = 65535;
constexpr uint16_t kGrayRed = 3;
constexpr uint16_t kGrayBlue = 5;

// The sets of the system block.
struct MapSets {
    bool film = false;  // positive and negative film sets 1 and 2
    bool adf = false;   // the feeder's set: 3 after the film sets, else 1

    unsigned Count() const { return (film ? 3u : 1u) + (adf ? 1u : 0u); }
    bool operator==(const MapSets&) const = default;
};

enum SetName { kNormal, kPositive, kNegative, kAdf, kSetNames };

// File names of each set: numbered, "<map number>-<tag>.MAP", or the fallback.
constexpr const char* kNumberedTags[kSetNames] = {"Nml", "Pos", "Neg", "Adf"};
constexpr const char* kFallbackNames[kSetNames] = {"NORMAL.MAP", "POSITIVE.MAP", "NEGATIVE.MAP", "ADF.MAP"};
constexpr size_t kNameLength = 32;

// What the driver answered and what follows from it.
struct Derived {
    tagMAPINFO info{};
    tagMYMAPINFO geometry{};
    bool map16 = false;
    MapSets sets;
    unsigned mapNumber = 0;
};

// What the set-up made a slot's block for. The slots are filled only by the set-up, so a block is
// known by its address.
struct Made {
    const void* block = nullptr;
    tagMYMAPINFO geometry{};
    MapSets sets;
};
Made g_made[kMemorySlots];

bool SameGeometry(const tagMYMAPINFO& a, const tagMYMAPINFO& b)
{
    return a.dwMaxValue == b.dwMaxValue && a.wChannels == b.wChannels && a.wBytesPerEntry == b.wBytesPerEntry &&
           a.dwEntries == b.dwEntries && a.wGrayChannel == b.wGrayChannel;
}

uint32_t MapBytes(const tagMYMAPINFO& g) { return g.dwEntries * g.wBytesPerEntry; }

// A geometry the maps can have: one or three channels, entries of one or two bytes, at least two
// entries and no more than such an entry counts (an identity map must fit), and a gray channel
// among the three colours.
bool UsableGeometry(const tagMYMAPINFO& g)
{
    if (g.wChannels != 1 && g.wChannels != 3)
        return false;
    if (g.wBytesPerEntry != 1 && g.wBytesPerEntry != 2)
        return false;
    const uint32_t maxEntries = g.wBytesPerEntry == 1 ? 256 : 65536;
    if (g.dwEntries < 2 || g.dwEntries > maxEntries)
        return false;
    return g.wGrayChannel >= kGrayRed && g.wGrayChannel <= kGrayBlue;
}

std::optional<Derived> Derive()
{
    Derived d;
    tagSCANCAPS caps{};
    if (CallDriver(kCapsCommand, 0, &caps) != 0 || CallDriver(kMapInfoCommand, 0, &d.info) != 0)
        return std::nullopt;
    d.map16 = caps.dwBitCodes == kMap16BitCodes;
    d.geometry.dwMaxValue = d.map16 ? kMap16BitMaxValue : d.info.wMaxValue;
    d.geometry.dwEntries = d.map16 ? kMap16BitEntries : d.info.wEntries;
    d.geometry.wChannels = d.info.wChannels;
    d.geometry.wBytesPerEntry = d.info.wBytesPerEntry;
    d.geometry.wGrayChannel = d.info.wGrayChannel;
    if (!UsableGeometry(d.geometry))
        return std::nullopt;
    d.sets.film = (caps.dwFlags & (kCapsPositive | kCapsNegative)) != 0;
    d.sets.adf = (caps.dwFlags & kCapsAdf) != 0;
    d.mapNumber = (caps.dwFlags & kCapsMapNumberMask) >> kCapsMapNumberShift;
    return d;
}

void Publish(const Derived& d)
{
    miDll = d.info;
    myMi = d.geometry;
    fMap16Bit = d.map16;
    dwMapSize = MapBytes(d.geometry);
    dwMapSource = dwMapSize * d.geometry.wChannels;
    wGrayChannel = d.geometry.wGrayChannel;
}

// The slot holds the block the set-up made for this geometry (and, for the system block, these
// sets).
bool Fits(unsigned slot, const tagMYMAPINFO& geometry, const MapSets& sets)
{
    const Made& made = g_made[slot];
    return hMemOpen[slot] && hMemOpen[slot] == made.block && SameGeometry(made.geometry, geometry) &&
           (slot != 0 || made.sets == sets);
}

// The map folder's path of a file name into lpszPathCat; false when it does not fit.
bool FormPath(const char* name)
{
    const int length = std::snprintf(lpszPathCat, kMapPathLength, "%s%s", szPath, name);
    return length >= 0 && static_cast<size_t>(length) < kMapPathLength;
}

bool FileExists(const char* name)
{
    struct stat st {};
    return FormPath(name) && ::stat(lpszPathCat, &st) == 0;
}

// Reads exactly size bytes from the start of the open file; false on an error or a short read.
bool ReadWhole(int fd, unsigned char* into, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, into + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool LoadSet(unsigned char* set, const char* name)
{
    if (!name || !FormPath(name))
        return false;
    // Not blocking: a name that is a pipe must not hold the set-up up; only a regular file is read.
    const int fd = ::open(lpszPathCat, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool loaded = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(dwMapSource) &&
                        ReadWhole(fd, set, dwMapSource);
    ::close(fd);
    return loaded;
}

// Loads every set of the system block from the files of the numbered names when the normal set's
// numbered file exists, else from the fallback names.
void LoadSystemMaps(unsigned char* maps, const Derived& d)
{
    auto numberedName = [&](SetName name, char (&file)[kNameLength]) {
        std::snprintf(file, kNameLength, "%u-%s.MAP", d.mapNumber, kNumberedTags[name]);
    };
    char file[kNameLength];
    numberedName(kNormal, file);
    const bool numbered = FileExists(file);
    auto read = [&](unsigned set, SetName name) {
        if (numbered)
            numberedName(name, file);
        else
            std::snprintf(file, kNameLength, "%s", kFallbackNames[name]);
        ReadMap(maps + set * dwMapSource, file, true);
    };
    read(0, kNormal);
    if (d.sets.film) {
        read(1, kPositive);
        read(2, kNegative);
        if (d.sets.adf)
            read(3, kAdf);
    } else if (d.sets.adf) {
        read(1, kAdf);
    }
}

}  // namespace

short CallDriver(uint16_t command, uint32_t param, void* data, uint32_t* ret)
{
    if (!lpfnScandrv)
        return kNoDriver;
    _SCANDRV_CB cb{};
    cb.wCommand = command;
    cb.dwParam = param;
    cb.lpData = data;
    const short status = static_cast<short>(lpfnScandrv(&cb));
    if (ret)
        *ret = cb.dwReturn;
    return status;
}

bool SetupMaps(void*)
{
    const std::optional<Derived> d = Derive();
    if (!d)
        return false;
    Publish(*d);
    const bool fits0 = Fits(0, d->geometry, d->sets);
    const bool fits1 = Fits(1, d->geometry, d->sets);
    if (fits0 && fits1)
        return true;

    // A slot that is locked is left as it is: its holder keeps its block and data, and the set-up's
    // own lock and unlock of the system maps would end the holder's lock.
    const bool makeSystem = !lpvBaseAddress[0];
    const bool makeWork = !lpvBaseAddress[1];
    const uint64_t systemBytes = uint64_t{dwMapSource} * d->sets.Count();
    const uint64_t workBytes = uint64_t{dwMapSize} * (d->geometry.wChannels + 1u);
    if (makeSystem) {
        if (!_GlobalAlloc(0, static_cast<unsigned>(systemBytes)))
            return false;
        g_made[0] = {};
    }
    if (makeWork) {
        if (!_GlobalAlloc(1, static_cast<unsigned>(workBytes))) {
            if (makeSystem)
                _GlobalFree(0);
            return false;
        }
        g_made[1] = {hMemOpen[1], d->geometry, d->sets};
    }
    if (makeSystem) {
        auto* maps = static_cast<unsigned char*>(_GlobalLock(0));
        if (!maps)
            return false;
        LoadSystemMaps(maps, *d);
        _GlobalUnlock(0);
        g_made[0] = {maps, d->geometry, d->sets};
    }
    return true;
}

void ReadMap(unsigned char* set, char* name, bool)
{
    if (!set)
        return;
    if (!LoadSet(set, name))
        BuildLinearMap(set, myMi.wChannels);
}

unsigned SystemMapSets()
{
    return hMemOpen[0] && hMemOpen[0] == g_made[0].block ? g_made[0].sets.Count() : 0;
}

int SystemSetOfSource(int sourceIndex)
{
    if (SystemMapSets() == 0)
        return -1;
    const MapSets& sets = g_made[0].sets;
    switch (sourceIndex) {
    case kIndexReflective:
        return 0;
    case kIndexPositive:
    case kIndexNegative:
        return sets.film ? sourceIndex : -1;
    case kIndexAdf:
        return !sets.adf ? -1 : sets.film ? 3 : 1;
    default:
        return -1;
    }
}

int SystemSetOfFlags(uint32_t defFlags)
{
    if (defFlags & kDefPositive)
        return SystemSetOfSource(kIndexPositive);
    if (defFlags & kDefNegative)
        return SystemSetOfSource(kIndexNegative);
    return SystemSetOfSource(kIndexReflective);
}

bool IsCurrentSystemBlock(const void* block)
{
    return block && block == hMemOpen[0] && Fits(0, myMi, g_made[0].sets);
}

short LockMapBlocks()
{
    auto* system = static_cast<unsigned char*>(_GlobalLock(0));
    if (!system)
        return kUserFileOrMemory;
    auto* work = static_cast<unsigned char*>(_GlobalLock(1));
    if (!work) {
        _GlobalUnlock(0);
        return kUserFileOrMemory;
    }
    // Both made for the geometry now in force (a block that was locked while the geometry changed
    // keeps the old one).
    if (!IsCurrentSystemBlock(system) || !Fits(1, myMi, g_made[0].sets) || work != hMemOpen[1]) {
        _GlobalUnlock(1);
        _GlobalUnlock(0);
        return kUserFileOrMemory;
    }
    lpSysMap = system;
    lpWorkMap = work;
    lpUserMap = work + dwMapSize;
    return kUserDone;
}

void UnlockSystemMaps()
{
    _GlobalUnlock(0);
    lpSysMap = nullptr;
}

void UnlockWorkMaps()
{
    _GlobalUnlock(1);
    lpWorkMap = nullptr;
    lpUserMap = nullptr;
}
