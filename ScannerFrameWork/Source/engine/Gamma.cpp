/*
 * Builds one 65536-entry lookup table per colour channel and either loads a reduced form of the
 * tables into the scanner chip or applies them to 16-bit samples in memory. The free functions do
 * the arithmetic on buffers the caller supplies; CMap owns a single block for the three channels
 * and passes parts of it to them. SetMap allocates that block, and until it has done so the other
 * methods change and send no table. SetMap also overwrites a whole channel, so SetSysMap and
 * InverseMap, which modify what is there, have to come after it. WriteMap then picks the table
 * format from the chip range.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "engine/Gamma.h"
#include "Shims.h"
#include "engine/Map.h"

// ---------------------------------------------------------------------------------------------
// The arithmetic

namespace gamma_map {

namespace {

// Reads byte by byte, so neither the alignment of p nor the host's byte order matters.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void FillIdentity(uint16_t* map)
{
    // The counter is an int because 65536 does not fit in 16 bits; a uint16_t would wrap and the
    // loop would not end.
    for (int x = 0; x < kMapEntries; ++x)
        map[x] = static_cast<uint16_t>(x);
}

}  // namespace

bool ExpandHostTable(const void* host, int bits, uint16_t* map)
{
    if (host == nullptr || bits < 1 || bits > 16)
        return false;
    const int entries = 1 << bits;
    // Each host entry covers step map entries, so entries * step is 65536 at every depth: 256 *
    // 256 for 8 bits, 65536 * 1 for 16 bits.
    const int64_t step = int64_t{1} << (16 - bits);
    const auto* bytes = static_cast<const uint8_t*>(host);
    // The host's entry i, scaled to 16 bits and held at 65535.
    const auto scaled = [&](int i) -> int64_t {
        int64_t entry;
        if (bits <= 8) {
            entry = bytes[i];
        } else {
            uint16_t word;  // the host's table need not be aligned for 16-bit reads
            std::memcpy(&word, bytes + 2 * static_cast<size_t>(i), sizeof word);
            entry = word;
        }
        // The limit matters when an entry is larger than its depth allows: with 4 bits the step is
        // 4096, and a byte of 16 would give 65536, which wraps to 0 in a map entry.
        return std::min<int64_t>(entry * step, 0xFFFF);
    };
    uint16_t* out = map;
    // Starting from entry 0 itself makes the first rise 0. An 8-bit host table holding 0 to 255
    // therefore gives 0 for inputs 0 to 255, then 1 at input 256, and ends at 65280 for input
    // 65535.
    int64_t previous = scaled(0);
    for (int i = 0; i < entries; ++i) {
        const int64_t value = scaled(i);
        const int64_t rise = value - previous;
        // j runs up to step itself, so each ramp ends exactly on the scaled value and no rounding
        // error carries into the next one.
        for (int64_t j = 1; j <= step; ++j)
            *out++ = static_cast<uint16_t>(previous + j * rise / step);  // truncated toward zero
        previous = value;
    }
    MakeMonotone(map);
    return true;
}

void MakeMonotone(uint16_t* map)
{
    // Equal values take the falling branch, so a map with the same value at both places has
    // everything above entry 0 lowered to it. In a rising map, the values 0, 10, 8, 12 become 0,
    // 10, 10, 12.
    if (map[0] < map[kMonotoneProbe]) {
        for (int x = 1; x < kMapEntries; ++x)
            map[x] = std::max(map[x], map[x - 1]);
    } else {
        for (int x = 1; x < kMapEntries; ++x)
            map[x] = std::min(map[x], map[x - 1]);
    }
}

// Relies on a monotone map: the scan looks for one level at a time and does not go back. For the
// map of an 8-bit host table holding 0 to 255, not reversed, nothing is reached at the start,
// level 1 is found at index 511 and level 255 at 65535, so head and tail are both 0.
void ReduceToBreakpoints(const uint16_t* map, uint16_t* table, int& decreasing, int& head, int& tail, bool reverse)
{
    const int first = map[0] / 256;
    const int last = map[kMapEntries - 1] / 256;
    const bool falling = map[kMapEntries - 1] < map[0];
    // A table scanned from the bottom counts the levels at or below an input, one scanned from
    // the top those at or above it.
    const bool fromTop = falling != reverse;
    decreasing = fromTop ? 1 : 0;
    // Levels the first input scanned reaches already.
    const int reached = fromTop ? (reverse ? 255 - last : last) : (reverse ? 255 - first : first);
    // The fills are map indices too: levels reached at the start get the index where the scan
    // begins, levels not reached get the index where it ends.
    const uint16_t headFill = fromTop ? 0xFFFF : 0;
    const uint16_t tailFill = fromTop ? 0 : 0xFFFF;
    // Level 255 asks for a value of at least 65280, or with reverse for a value of exactly 0.
    const auto crosses = [reverse](uint16_t value, int level) {
        return reverse ? value <= (255 - level) * 256 : value >= level * 256;
    };

    head = reached >= 1 ? 1 : 0;
    if (reached >= 1) {
        table[0] = static_cast<uint16_t>(reached);
        std::fill(table + 1, table + reached + 1, headFill);
    } else {
        table[0] = headFill;
    }

    // A steep step spreads over neighbouring indices. If a rising map jumps from 0 to 1024 at
    // index 5000, levels 1 to 4 get 5000, 5001, 5002 and 5003.
    int level = reached + 1;
    if (fromTop) {
        for (int i = kMapEntries - 2; i >= 0 && level < kChipEntries; --i)
            if (crosses(map[i], level))
                table[level++] = static_cast<uint16_t>(i);
    } else {
        for (int i = 1; i < kMapEntries && level < kChipEntries; ++i)
            if (crosses(map[i], level))
                table[level++] = static_cast<uint16_t>(i);
    }

    // Getting past level 255 means each level has its own index, so the last entry stays a
    // breakpoint and is not used as a count.
    if (level >= kChipEntries) {
        tail = 0;
        return;
    }
    tail = 1;
    table[kChipEntries - 1] = static_cast<uint16_t>(level - 1);
    // Stops before the last entry, which now holds the count; when only level 255 is missing the
    // range is empty.
    std::fill(table + level, table + kChipEntries - 1, tailFill);
}

void SampleLinearTable(const uint16_t* map, uint16_t* table)
{
    // Entry 0 is the value at input 256. The value at input 0 is not in the table;
    // WriteLinearTables sends it separately as the zero point.
    for (int k = 0; k < kChipEntries - 1; ++k)
        table[k] = map[(k + 1) * 256];
    // The sampling runs past the map at the last entry: the map's own end stands there.
    table[kChipEntries - 1] = map[kMapEntries - 1];
}

// The cast drops what the shift moves above bit 15: 0x0003 becomes 0x0300, and 0x0123 becomes
// 0x2300.
uint16_t LinearZeroPoint(uint16_t first) { return static_cast<uint16_t>(uint32_t{first} << 8); }

int SysMapTables(int bits)
{
    switch (bits) {
    case 1:
    case 8:
    case 16:
        return 1;
    case 24:
    case 48:
        return 3;
    default:
        return 0;
    }
}

// Unknown values still give a name: source 0, 8 bits, quality 0 is "Rft-G-N.map", while source 3,
// 12 bits, quality 5 is just "Src.map".
std::string SysMapName(int source, int bits, int quality)
{
    std::string name;
    switch (source) {
    case 0: name = "Rft"; break;
    case 1: name = "Pos"; break;
    case 2: name = "Neg"; break;
    case 4: name = "Adf"; break;
    case 8: name = "sfd"; break;
    default: name = "Src"; break;
    }
    switch (SysMapTables(bits)) {
    case 1: name += "-G"; break;
    case 3: name += "-C"; break;
    default: break;
    }
    switch (quality) {
    case 0: name += "-N"; break;
    case 1: name += "-D"; break;
    case 2: name += "-Q"; break;
    default: break;
    }
    return name + ".map";
}

void ComposeWithFileTable(uint16_t* map, const uint8_t* file, uint16_t* scratch)
{
    // The lookups jump to arbitrary entries, so they need the old map intact while the new one is
    // written over it. If the file holds 300 at entry 10, the new entry 10 is the old entry 300.
    std::copy(map, map + kMapEntries, scratch);
    for (int x = 0; x < kMapEntries; ++x)
        map[x] = scratch[Le16(file + 2 * static_cast<size_t>(x))];
}

void PackLittleEndian(const uint16_t* values, size_t count, uint8_t* bytes)
{
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(values[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
    }
}

}  // namespace gamma_map

using gamma_map::kChipEntries;
using gamma_map::kChipTableBytes;
using gamma_map::kMapEntries;

// ---------------------------------------------------------------------------------------------
// The tables

CMap::CMap() = default;

CMap::~CMap() { DeleteMap(); }

void CMap::SetMap(const void* data, int bits, int channel)
{
    if (channel < 0 || channel > 2)
        return;
    if (m_pMap == nullptr) {
        // One block for all channels lets InverseMap complement them in a single pass. If the
        // allocation fails m_pMap stays null, which the other methods test before using the
        // tables.
        m_pMap = new (std::nothrow) uint16_t[3 * static_cast<size_t>(kMapEntries)];
        if (m_pMap == nullptr)
            return;
        m_pMapR = m_pMap;
        m_pMapG = m_pMap + kMapEntries;
        m_pMapB = m_pMap + 2 * kMapEntries;
        // A channel not yet built passes its samples unchanged.
        for (uint16_t* table : {m_pMapR, m_pMapG, m_pMapB})
            gamma_map::FillIdentity(table);
    }
    uint16_t* table = m_pMap + channel * kMapEntries;
    // No host table resets the channel to identity; a bit depth outside 1 to 16 leaves its former
    // contents in place.
    if (data == nullptr)
        gamma_map::FillIdentity(table);
    else
        gamma_map::ExpandHostTable(data, bits, table);
}

void CMap::SetSysMap(int source, int bits, int quality)
{
    // Cleared first, so an early return cannot leave the path of a previous call behind. Once set,
    // the path stays even when the file cannot be opened or read.
    m_szMapPath[0] = '\0';
    char folder[sizeof m_szMapPath];
    getSupportPath(folder, sizeof folder);
    if (folder[0] == '\0')
        return;  // no support folder: never a file of the current folder or of "/"
    // The two parts are joined without a separator, so the folder string has to end in one.
    const std::string path = folder + gamma_map::SysMapName(source, bits, quality);
    if (path.size() >= sizeof m_szMapPath)
        return;
    std::memcpy(m_szMapPath, path.c_str(), path.size() + 1);

    const int tables = gamma_map::SysMapTables(bits);
    if (m_pMap == nullptr || tables == 0)
        return;
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // A map file that is not a regular file (a FIFO would hold the open for ever) is not read.
    const int fd = OpenRegularFile(m_szMapPath);
    if (fd < 0)
        return;
    // From here the stream owns the descriptor and closes it on every return. Only when fdopen
    // fails is it still ours to close.
    const std::unique_ptr<std::FILE, Close> file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return;
    }
    const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[gamma_map::kFileTableBytes]);
    const std::unique_ptr<uint16_t[]> scratch(new (std::nothrow) uint16_t[kMapEntries]);
    if (!bytes || !scratch)
        return;
    for (int c = 0; c < tables; ++c) {
        // A table the file does not hold in full leaves its channel as it was; the next channel
        // reads on from where the file stands.
        if (std::fread(bytes.get(), 1, gamma_map::kFileTableBytes, file.get()) != gamma_map::kFileTableBytes)
            continue;
        // Works on the channel's current contents, so a second call with the same file applies its
        // table twice.
        gamma_map::ComposeWithFileTable(m_pMap + c * kMapEntries, bytes.get(), scratch.get());
        // A gray file holds one table, applied to red only; copying the result replaces whatever
        // green and blue held.
        if (tables == 1) {
            std::copy(m_pMapR, m_pMapR + kMapEntries, m_pMapG);
            std::copy(m_pMapR, m_pMapR + kMapEntries, m_pMapB);
        }
    }
}

// Complementing inverts the outputs, the other mode mirrors the inputs. A map running from 0 to
// 60000 then runs from 65535 to 5535 when complemented, and from 60000 to 0 when mirrored. Either
// way a rising map becomes a falling one, and a second identical call restores it.
void CMap::InverseMap(bool complement)
{
    if (m_pMap == nullptr)
        return;
    if (complement) {
        for (size_t x = 0; x < 3 * static_cast<size_t>(kMapEntries); ++x)
            m_pMap[x] = static_cast<uint16_t>(0xFFFF - m_pMap[x]);
        return;
    }
    for (uint16_t* table : {m_pMapR, m_pMapG, m_pMapB})
        std::reverse(table, table + kMapEntries);
}

void CMap::DeleteMap()
{
    delete[] m_pMap;
    // The channel pointers point into the freed block, so they are cleared with it; a repeated
    // call then does nothing, and SetMap can allocate again.
    m_pMap = m_pMapR = m_pMapG = m_pMapB = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The tables in the controller

bool CMap::WriteMap(bool reverse)
{
    if (m_pMap == nullptr)
        return false;
    // One release throughout, and no other thread's registers between the fields and their send.
    std::lock_guard lock(UsbLock());
    // Only the breakpoint format takes reverse into account. For GL646 nothing is sent and the
    // result is false.
    switch (asic_timing::RangeOf(Bcd())) {
    case asic_timing::Range::GL846:
        return WriteLinearTables();
    case asic_timing::Range::GL843:
    case asic_timing::Range::GL841:
        return WriteBreakpointTables(reverse);
    case asic_timing::Range::GL646:
        break;
    }
    return false;
}

bool CMap::WriteLinearTables()
{
    const uint16_t* maps[3] = {m_pMapR, m_pMapG, m_pMapB};
    // Packed once and kept, because the same bytes may go out a second time to the slave below.
    uint8_t bytes[3][kChipTableBytes];
    for (int c = 0; c < 3; ++c) {
        uint16_t table[kChipEntries];
        gamma_map::SampleLinearTable(maps[c], table);
        gamma_map::PackLittleEndian(table, kChipEntries, bytes[c]);
    }
    _RGMM_Z(gamma_map::LinearZeroPoint(m_pMapR[0]), false);
    _GGMM_Z(gamma_map::LinearZeroPoint(m_pMapG[0]), false);
    _BGMM_Z(gamma_map::LinearZeroPoint(m_pMapB[0]), false);
    _RGMM_N(0, false);
    _GGMM_N(0, false);
    _BGMM_N(0, false);
    _RGMM_F(1, false);
    _GGMM_F(1, false);
    _BGMM_F(1, false);
    // Without its zero points the chip would run the tables from wrong starts.
    const bool registersSent = WriteAllReg();
    // A failed register send does not stop the table writes and is reported only at the end,
    // whereas a failed table write returns at once.
    for (int c = 0; c < 3; ++c) {
        uint32_t length = kChipTableBytes;
        if (!WriteData(_GammaAddr(c), bytes[c], length))
            return false;
    }
    if (Slave() > 0 && m_nSide != 2) {
        for (int c = 0; c < 3; ++c)
            if (!Slave_WriteBulkData(_GammaAddr(c), bytes[c], kChipTableBytes))
                return false;
    }
    return registersSent;
}

bool CMap::WriteBreakpointTables(bool reverse)
{
    const uint16_t* maps[3] = {m_pMapR, m_pMapG, m_pMapB};
    uint16_t tables[3][kChipEntries];
    int decreasing[3], head[3], tail[3];
    for (int c = 0; c < 3; ++c)
        SetGamma(maps[c], tables[c], decreasing[c], head[c], tail[c], reverse);
    // One direction flag serves all three tables; the maps of one scan run the same way.
    _DECFLAG(decreasing[0], false);
    _GMMZR(head[0], false);
    _GMMFFR(tail[0], false);
    _GMMZG(head[1], false);
    _GMMFFG(tail[1], false);
    _GMMZB(head[2], false);
    _GMMFFB(tail[2], false);
    uint8_t bytes[3 * kChipTableBytes];
    // The three tables lie one after another in the array, so they are packed as 768 values in the
    // order red, green, blue and go out as one block of 1536 bytes.
    gamma_map::PackLittleEndian(&tables[0][0], 3 * kChipEntries, bytes);
    const uint32_t length = sizeof bytes;
    return WriteSramData(0, bytes, &length);
}

void CMap::SetGamma(const unsigned short* map, unsigned short* table, int& decreasing, int& head, int& tail,
                    bool reverse)
{
    gamma_map::ReduceToBreakpoints(map, table, decreasing, head, tail, reverse);
}

// ---------------------------------------------------------------------------------------------
// The tables on 16-bit lines

void CMap::MapColor48(unsigned short* pixels, int count)
{
    // Without tables the line stays as it is. count is in pixels of three samples each, and since
    // a 16-bit sample cannot index past 65536 entries, the loop needs no range check.
    if (m_pMap == nullptr || pixels == nullptr)
        return;
    const uint16_t* r = m_pMapR;
    const uint16_t* g = m_pMapG;
    const uint16_t* b = m_pMapB;
    for (int i = 0; i < count; ++i, pixels += 3) {
        pixels[0] = r[pixels[0]];
        pixels[1] = g[pixels[1]];
        pixels[2] = b[pixels[2]];
    }
}

void CMap::MapGray16(unsigned short* samples, int count)
{
    if (m_pMap == nullptr || samples == nullptr)
        return;
    // Gray lines use the red table alone, the same one a gray system map file is applied to.
    const uint16_t* r = m_pMapR;
    for (int i = 0; i < count; ++i)
        samples[i] = r[samples[i]];
}
