// Shading slots in the scanner's serial flash.
//
// NOR flash programming only clears bits, so a slot is erased before it is programmed; the erase
// takes whole 64 KiB sectors, which two 0x8000-byte slots share. A save therefore rewrites every
// record of the sectors that cover its slot. Each record is programmed body first and header
// last: until its header lands, a record reads as erased and is refused.
//
// The undo journal. Before the sectors are erased, the records they hold are copied into the
// journal sector and a commit header is programmed after them; once the sectors hold their new
// records the commit is cleared (its magic programmed to zeros, no erase needed). A slot that
// does not pass the checks while a committed journal holds its old record loads that one, and
// the next save first rolls the journal back: every slot of the journal's sectors keeps its
// record when that passes the checks (it landed whole) and gets the journal's copy otherwise.
//
// Journal sector: a 24-byte header {magic, first sector, sector count, entry count, checksum of
// the entries, entry bytes}, all u32 little-endian, then from byte 32 the entries, each
// {address, slot size, length} u32 and length bytes, padded to 4.
#include <algorithm>
#include <iterator>
#include <cstring>

#include "calibration/ShadingRecord.h"
#include "usb/IOUSB.h"
#include "usb/IOUSBWire.h"

namespace shading_store {

using usbwire::Le32;
using usbwire::PutLe32;

namespace {

constexpr uint32_t kMagic = 0x4A485351;  // "QSHJ"
constexpr uint32_t kEntriesAt = 32;
constexpr uint32_t kJournalHeader = 24;

constexpr FlashSlot kSlots[] = {
    {0x30000, 0x10000}, {0x40000, 0x10000}, {0x50000, 0x20000}, {0x70000, 0x8000}, {0x78000, 0x8000},
    {0x80000, 0x10000}, {0x90000, 0x10000}, {0xA0000, 0x8000},  {0xA8000, 0x8000}, {0xB0000, 0x10000},
    {0xC0000, 0x10000}, {0xD0000, 0x10000}, {0xE0000, 0x10000},
};

struct Entry {
    FlashSlot slot;
    std::vector<uint8_t> bytes;
};

struct Sectors {
    uint32_t first = 0;
    uint32_t count = 0;
};

Sectors Covering(FlashSlot slot)
{
    const uint32_t first = slot.address / kSectorBytes * kSectorBytes;
    const uint32_t last = (slot.address + slot.size - 1) / kSectorBytes * kSectorBytes;
    return {first, (last - first) / kSectorBytes + 1};
}

uint32_t Checksum(const uint8_t* bytes, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        h = (h ^ bytes[i]) * 16777619u;
    return h;
}

// The record at the start of slot: the header, and the words when the header says they fit the
// slot. False only when the flash cannot be read.
bool ReadRecord(CIOUSB& io, FlashSlot slot, std::vector<uint8_t>& bytes)
{
    bytes.assign(kHeaderBytes, 0);
    if (!io.SFlash_Read(slot.address, bytes.data(), kHeaderBytes))
        return false;
    const uint32_t count = Le32(bytes.data() + 20);
    if (count == 0 || count > kMaxWords || kHeaderBytes + uint64_t{count} * 4 > slot.size)
        return true;
    bytes.resize(kHeaderBytes + size_t{count} * 4);
    return io.SFlash_Read(slot.address + kHeaderBytes, bytes.data() + kHeaderBytes,
                          static_cast<uint32_t>(bytes.size() - kHeaderBytes));
}

bool Whole(const std::vector<uint8_t>& bytes)
{
    ShadingHeader header = {};
    return CheckStructure(bytes.data(), bytes.size(), header) == Refusal::None;
}

// The records of every slot in the sectors that pass the checks.
bool ReadRecords(CIOUSB& io, Sectors sectors, std::vector<Entry>& entries)
{
    for (const FlashSlot& slot : kSlots) {
        if (slot.address < sectors.first || slot.address >= sectors.first + sectors.count * kSectorBytes)
            continue;
        Entry entry{slot, {}};
        if (!ReadRecord(io, slot, entry.bytes))
            return false;
        if (Whole(entry.bytes))
            entries.push_back(std::move(entry));
    }
    return true;
}

// Body first, header last.
bool Program(CIOUSB& io, uint32_t address, const std::vector<uint8_t>& record)
{
    if (record.size() > kHeaderBytes &&
        !io.SFlash_Write(address + kHeaderBytes, record.data() + kHeaderBytes,
                         static_cast<uint32_t>(record.size() - kHeaderBytes)))
        return false;
    return io.SFlash_Write(address, record.data(), static_cast<uint32_t>(std::min(record.size(), kHeaderBytes)));
}

bool Rewrite(CIOUSB& io, Sectors sectors, const std::vector<Entry>& records)
{
    for (uint32_t i = 0; i < sectors.count; ++i)
        if (!io.SFlash_SectorErase(sectors.first + i * kSectorBytes))
            return false;
    for (const Entry& record : records)
        if (!Program(io, record.slot.address, record.bytes))
            return false;
    return true;
}

size_t EntryBytes(const Entry& entry) { return 12 + (entry.bytes.size() + 3) / 4 * 4; }

bool JournalFits(const std::vector<Entry>& entries)
{
    size_t total = 0;
    for (const Entry& entry : entries)
        total += EntryBytes(entry);
    return kEntriesAt + total <= kSectorBytes;
}

bool WriteJournal(CIOUSB& io, Sectors sectors, const std::vector<Entry>& entries)
{
    std::vector<uint8_t> body;
    for (const Entry& entry : entries) {
        const size_t at = body.size();
        body.resize(at + EntryBytes(entry), 0xFF);
        PutLe32(body.data() + at, entry.slot.address);
        PutLe32(body.data() + at + 4, entry.slot.size);
        PutLe32(body.data() + at + 8, static_cast<uint32_t>(entry.bytes.size()));
        std::memcpy(body.data() + at + 12, entry.bytes.data(), entry.bytes.size());
    }
    uint8_t header[kJournalHeader];
    PutLe32(header, kMagic);
    PutLe32(header + 4, sectors.first);
    PutLe32(header + 8, sectors.count);
    PutLe32(header + 12, static_cast<uint32_t>(entries.size()));
    PutLe32(header + 16, Checksum(body.data(), body.size()));
    PutLe32(header + 20, static_cast<uint32_t>(body.size()));
    return io.SFlash_SectorErase(kJournalSector) &&
           io.SFlash_Write(kJournalSector + kEntriesAt, body.data(), static_cast<uint32_t>(body.size())) &&
           io.SFlash_Write(kJournalSector, header, sizeof header);
}

bool ClearJournal(CIOUSB& io)
{
    const uint8_t zeros[4] = {};
    return io.SFlash_Write(kJournalSector, zeros, sizeof zeros);
}

// A committed journal into sectors and entries; false when the flash cannot be read. committed
// says whether one was found whole.
bool ReadJournal(CIOUSB& io, bool& committed, Sectors& sectors, std::vector<Entry>& entries)
{
    committed = false;
    uint8_t header[kJournalHeader];
    if (!io.SFlash_Read(kJournalSector, header, sizeof header))
        return false;
    const uint32_t total = Le32(header + 20);
    sectors = {Le32(header + 4), Le32(header + 8)};
    // A save journals exactly the sectors that cover its slot; any other sectors (among them a
    // range whose end passes 32 bits and wraps to the counters) mean a damaged journal.
    const bool slotSectors = std::any_of(std::begin(kSlots), std::end(kSlots), [&](const FlashSlot& slot) {
        const Sectors covering = Covering(slot);
        return covering.first == sectors.first && covering.count == sectors.count;
    });
    if (Le32(header) != kMagic || total > kSectorBytes - kEntriesAt || !slotSectors ||
        sectors.first < kCounterSectorsEnd || uint64_t{sectors.first} + uint64_t{sectors.count} * kSectorBytes > kJournalSector)
        return true;
    std::vector<uint8_t> body(total);
    if (total != 0 && !io.SFlash_Read(kJournalSector + kEntriesAt, body.data(), total))
        return false;
    if (Checksum(body.data(), body.size()) != Le32(header + 16))
        return true;
    std::vector<Entry> found;
    size_t at = 0;
    for (uint32_t i = 0; i < Le32(header + 12); ++i) {
        if (at + 12 > body.size())
            return true;
        Entry entry{{Le32(body.data() + at), Le32(body.data() + at + 4)}, {}};
        const uint32_t length = Le32(body.data() + at + 8);
        if (length > body.size() - at - 12 || length > entry.slot.size || entry.slot.address < sectors.first ||
            uint64_t{entry.slot.address} + entry.slot.size > sectors.first + sectors.count * kSectorBytes)
            return true;
        entry.bytes.assign(body.begin() + static_cast<long>(at + 12), body.begin() + static_cast<long>(at + 12 + length));
        at += EntryBytes(entry);
        found.push_back(std::move(entry));
    }
    entries = std::move(found);
    committed = true;
    return true;
}

// Rolls a journal left by an interrupted save back. True when none is left.
bool RollBack(CIOUSB& io)
{
    bool committed = false;
    Sectors sectors;
    std::vector<Entry> saved;
    if (!ReadJournal(io, committed, sectors, saved))
        return false;
    if (!committed)
        return true;
    std::vector<Entry> records;
    if (!ReadRecords(io, sectors, records))
        return false;
    // A record that landed whole stays; the others come back from the journal.
    for (const Entry& old : saved) {
        const bool landed = std::any_of(records.begin(), records.end(),
                                        [&](const Entry& r) { return r.slot.address == old.slot.address; });
        if (!landed)
            records.push_back(old);
    }
    return Rewrite(io, sectors, records) && ClearJournal(io);
}

bool Allowed(FlashSlot slot, size_t recordBytes)
{
    if (recordBytes < kHeaderBytes || recordBytes > slot.size || slot.size == 0 ||
        std::none_of(std::begin(kSlots), std::end(kSlots), [&](const FlashSlot& s) { return s == slot; }))
        return false;
    const Sectors sectors = Covering(slot);
    return sectors.first >= kCounterSectorsEnd && sectors.first + sectors.count * kSectorBytes <= kJournalSector;
}

}  // namespace

bool SaveSlot(CIOUSB& io, FlashSlot slot, const std::vector<uint8_t>& record, bool journal)
{
    if (!Allowed(slot, record.size()))
        return false;
    std::lock_guard lock(io.UsbLock());
    if (journal && !RollBack(io))
        return false;
    const Sectors sectors = Covering(slot);
    std::vector<Entry> old;
    if (!ReadRecords(io, sectors, old))
        return false;
    std::vector<Entry> records;
    for (const Entry& entry : old)
        if (entry.slot.address != slot.address)
            records.push_back(entry);
    records.push_back({slot, record});

    const bool journaled = journal && JournalFits(old);
    if (journaled && !WriteJournal(io, sectors, old))
        return false;
    if (!Rewrite(io, sectors, records)) {
        if (journaled)
            RollBack(io);
        return false;
    }
    return !journaled || ClearJournal(io);
}

bool ReadSlot(CIOUSB& io, FlashSlot slot, bool journal, std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(io.UsbLock());
    if (!ReadRecord(io, slot, bytes))
        return false;
    if (Whole(bytes) || !journal)
        return true;
    bool committed = false;
    Sectors sectors;
    std::vector<Entry> saved;
    if (!ReadJournal(io, committed, sectors, saved))
        return false;
    for (Entry& entry : saved)
        if (committed && entry.slot == slot)
            bytes = std::move(entry.bytes);
    return true;
}

bool EraseSlots(CIOUSB& io, uint32_t from, uint32_t bytes)
{
    if (from % kSectorBytes != 0 || from < kCounterSectorsEnd || uint64_t{from} + bytes > kJournalSector)
        return false;
    std::lock_guard lock(io.UsbLock());
    // Settled first: a journal left behind would bring an erased set back.
    if (!RollBack(io))
        return false;
    for (uint32_t at = from; at < from + bytes; at += kSectorBytes)
        if (!io.SFlash_SectorErase(at))
            return false;
    return true;
}

}  // namespace shading_store
