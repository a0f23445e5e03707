// CScan: stored shading. Names and slots of the sets, their saves, and the load of the set that
// fits a scan into the front end and the controller's shading memory. The records, their checks
// and the two stores are free functions (ShadingRecord.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Log.h"
#include "Shims.h"
#include "calibration/ShadingRecord.h"
#include "engine/Scan.h"

using namespace shading_store;

namespace {

// One half of a loaded set.
struct LoadedSet {
    ShadingHeader header = {};
    std::vector<uint8_t> block;
};

}  // namespace

bool CScan::ShadingInFlash() { return Bcd() >= 0x600 && FlashRAM() != 0 && SaveShadingToFlash() != 0; }

bool CScan::GetShadingFileName(int source, int bits, int dpi)
{
    std::memset(m_szShadingFile, 0, sizeof m_szShadingFile);
    char folder[sizeof m_szShadingFile];
    getSupportPath(folder, sizeof folder);
    NameParts parts;
    parts.source = source;
    parts.bits = bits;
    parts.dpi = dpi;
    parts.trueGray = m_bTrueGray;
    parts.duplexFeeder = (source == 4 && (AdfCaps()[4] != 0 || AdfDuplex() != 0)) || (source == 8 && SheetfedDuplex() != 0);
    parts.side = m_nSide;
    parts.slave = Slave();
    parts.rearSide = m_bRearSide;
    parts.busPower = m_bBusPower;
    const std::optional<std::string> path = ShadingFilePath(folder, parts, sizeof m_szShadingFile);
    if (!path)
        return false;
    std::memcpy(m_szShadingFile, path->c_str(), path->size() + 1);
    return true;
}

bool CScan::GetShadingFlashAddrSize(uint32_t* addr, uint32_t* size, int source, int, int dpi, int side, bool rear,
                                    bool colorToGray)
{
    const std::optional<FlashSlot> slot = SlotFor(source, dpi, side, rear, colorToGray);
    if (addr)
        *addr = slot ? slot->address : 0;
    if (size)
        *size = slot ? slot->size : 0;
    return slot.has_value();
}

bool CScan::SaveShadingFile(const uint8_t* data, uint32_t len, int count)
{
    if (ShadingFile()[0] == 0)
        return true;
    if (m_szShadingFile[0] == '\0' || (data == nullptr && len != 0) || count < 0)
        return false;
    // The header counts every word stored behind it, as a slot's does: a pass measures the whole
    // line at the sensor's resolution, more words than its set's resolution gives, and a load
    // takes only the words the header counts.
    CountStoredWords(m_ShadingHeader, uint64_t{len} * static_cast<uint64_t>(count) / 4);
    const std::vector<uint8_t> record = BuildFileRecord(m_ShadingHeader, data, len, count);
    return ReplaceFile(m_szShadingFile, record.data(), record.size());
}

bool CScan::WriteShadingDataToFlash(const uint8_t* data, uint32_t len)
{
    if (ShadingFile()[0] == 0)
        return true;
    if (data == nullptr && len != 0)
        return false;
    if (m_dwFlashSize == 0) {
        // No slot for this set: it lives in its file.
        return SaveShadingFile(data, len, 1);
    }
    const std::vector<uint8_t> record = BuildSlotRecord(m_ShadingHeader, data, len, Bcd());
    return SaveSlot(*this, {m_dwFlashAddr, m_dwFlashSize}, record, FlashSize() >= static_cast<int>(kJournalNeedsFlash));
}

bool CScan::SaveShadingSet(const uint8_t* data, uint32_t len, int count, bool interleavedColour)
{
    if (interleavedColour && ShadingInFlash())
        return WriteShadingDataToFlash(data, len);
    return SaveShadingFile(data, len, count);
}

void CScan::EraseShadingDataOnFlash(int source)
{
    if (source == 0)
        EraseSlots(*this, 0x30000, 0x40000);
    else if (source == 4)
        EraseSlots(*this, 0x70000, 0x80000);
}

int CScan::NormalizeWriteBuf(uint16_t* dst, const uint16_t* src, int halfWords)
{
    return shading_store::NormalizeWriteBuf(dst, src, halfWords, Bcd());
}

int CScan::AbstractShadingData(uint8_t* block)
{
    if (m_ShadingHeader.stride < 2)
        return 0;
    const int64_t sd = SensorDpi(), ss = SensorSpeed(), ud = UnitDpi(), x = m_imgScan.nXDpi;
    if (sd <= 0 || ss <= 0 || ud <= 0 || x <= 0)
        return -1;
    const int64_t page = (int64_t{m_AreaPage[0]} + int64_t{m_AreaPage[4]} * m_AreaOrigin[0]) * sd / (ss * ud);
    const int64_t start = page + int64_t{m_imgScan.nX} * sd / (ss * x);
    const int64_t width = int64_t{m_imgScan.nPixels} * sd / (ss * x);
    if (start < 0 || width < 0 || start > UINT32_MAX || width > UINT32_MAX)
        return -1;
    return AbstractPlanes(block, m_ShadingHeader, static_cast<uint32_t>(start), static_cast<uint32_t>(width),
                          static_cast<uint32_t>(x));
}

// ---------------------------------------------------------------------------------------------
// The load

namespace {

// The smallest stored resolution not below x: the ShadingFile values in order, up to four, the
// first below 1 ending the list. 0 when none fits.
int StoredResolution(const int* values, int x)
{
    int best = 0;
    for (int i = 0; i < 4 && values[i] >= 1; ++i)
        if (values[i] >= x && (best == 0 || values[i] < best))
            best = values[i];
    return best >= 65535 ? 0 : best;
}

}  // namespace

bool CScan::LoadShadingHalf(int source, int bits, int dpi, uint32_t scanDpi, bool fromFlash, ShadingHeader& header,
                            std::vector<uint8_t>& block)
{
    if (fromFlash) {
        GetShadingFlashAddrSize(&m_dwFlashAddr, &m_dwFlashSize, source, bits, dpi, m_nSide, m_bRearSide, m_bColorToGray);
        std::vector<uint8_t> bytes;
        if (!ReadSlot(*this, {m_dwFlashAddr, m_dwFlashSize}, FlashSize() >= static_cast<int>(kJournalNeedsFlash), bytes))
            return false;
        ShadingHeader found = {};
        const Refusal refusal = CheckLoaded(bytes.data(), bytes.size(), static_cast<uint32_t>(dpi), scanDpi, found);
        if (refusal == Refusal::None) {
            header = found;
            block.assign(bytes.begin() + kHeaderBytes,
                         bytes.begin() + static_cast<long>(kHeaderBytes + size_t{found.count} * 4));
            return true;
        }
        // A slot that holds a set of another resolution is refused; an empty one sends the load
        // to the file, where the layouts that flash does not hold (line rate, gray) are saved.
        if (refusal != Refusal::Short && refusal != Refusal::NoWords)
            return false;
    }
    if (!GetShadingFileName(source, bits, dpi))
        return false;
    return ReadShadingFile(m_szShadingFile, static_cast<uint32_t>(dpi), scanDpi, header, block) == Refusal::None;
}

bool CScan::WriteShadingBlock(uint32_t addr, const std::vector<uint8_t>& block, bool slaveChip, uint64_t room)
{
    // The controller's page layout; the whole-line layout starts WholeLineShading pixels early
    // with zero words.
    const size_t pixels = block.size() / 12;
    const size_t lead = _SHDAREA(false) == 1 ? 0 : static_cast<size_t>(std::max(WholeLineShading(), 0));
    std::vector<uint16_t> source((pixels + lead) * 6, 0);
    for (size_t i = 0; i < pixels * 6; ++i)
        source[lead * 6 + i] = static_cast<uint16_t>(block[2 * i] | block[2 * i + 1] << 8);
    if (source.size() > INT32_MAX)
        return false;
    const int halfWords = static_cast<int>(source.size());
    const int bytes = NormalizeWriteBytes(halfWords, Bcd());
    if (bytes <= 0)
        return false;
    std::vector<uint16_t> pages(static_cast<size_t>(bytes) / 2 + 1, 0);
    uint32_t length = static_cast<uint32_t>(NormalizeWriteBuf(pages.data(), source.data(), halfWords));
    if (length > room) {
        platform::Log(platform::kLogError, "shading set of %u bytes does not fit the %llu bytes planned for it", length,
                      static_cast<unsigned long long>(room));
        return false;
    }
    // The chip takes the half-words little-endian.
    std::vector<uint8_t> wire(length);
    for (uint32_t i = 0; i < length; ++i)
        wire[i] = static_cast<uint8_t>(pages[i / 2] >> (8 * (i % 2)));
    if (slaveChip)
        return Slave_WriteBulkData(addr, wire.data(), length);
    return WriteData(addr, wire.data(), length);
}

bool CScan::SetShadingData()
{
    const bool pairSides = m_nSide == 6 && !m_bColorToGray;
    const int x = pairSides ? m_imgScan.nXDpi / 2 : m_imgScan.nXDpi;
    const int dpi = StoredResolution(ShadingFile(), x);
    if (dpi == 0 || x <= 0)
        return false;
    int source = m_nSource;
    if (source == 8 && ApplyAdfScan() != 0)
        source = 4;
    if ((m_nSide == 2 && ShadingFileFromFB()[0] == 1) || (m_nSide == 4 && ShadingFileFromFB()[1] == 1))
        source = 0;
    int bits = m_imgScan.nBits;
    if (bits < 24 && !m_bTrueGray && !m_bColorToGray)
        bits = 24;
    const bool pair = pairSides && Bcd() >= 0x600;
    // A set without a slot lives in its file.
    const bool fromFlash = ShadingInFlash() && GetShadingFlashAddrSize(nullptr, nullptr, source, bits, dpi, m_nSide,
                                                                       m_bRearSide, m_bColorToGray);

    LoadedSet front;
    if (!LoadShadingHalf(source, bits, dpi, static_cast<uint32_t>(x), fromFlash, front.header, front.block))
        return false;
    m_ShadingHeader = front.header;
    if (Bcd() >= 0x600)
        LogToConsole(4, "Read Gain and Offset is Succeed \n");
    for (int c = 0; c < 3; ++c) {
        Offset(front.header.offset[c], c, false);
        Gain(static_cast<int>(front.header.gain[c]), c, false);
    }
    WriteAllAfe();

    LoadedSet rear;
    if (pair) {
        const bool wasRear = m_bRearSide;
        m_bRearSide = true;
        const bool fromFlashRear = ShadingInFlash() && GetShadingFlashAddrSize(nullptr, nullptr, source, bits, dpi,
                                                                               m_nSide, true, m_bColorToGray);
        const bool loaded =
            LoadShadingHalf(source, bits, dpi, static_cast<uint32_t>(x), fromFlashRear, rear.header, rear.block);
        m_bRearSide = wasRear;
        // Both halves of a pair are as long; the rear one's codes are not applied.
        if (!loaded || rear.block.size() != front.block.size())
            return false;
        m_ShadingHeaderRear = rear.header;
    }

    // The room the image memory's plan gives a bank: the step between its banks. A set from a
    // damaged store longer than its room would run into the data that follows.
    const uint64_t bankRoom = Bcd() >= 0x600 && m_dwBankAddr[0] != 0 && m_dwBankAddr[1] > m_dwBankAddr[0]
                                  ? uint64_t{m_dwBankAddr[1]} - m_dwBankAddr[0]
                                  : UINT64_MAX;

    if (m_ShadingHeader.stride >= 2) {
        // Planar: the front block cut to the scan's window, three planes.
        const int plane = AbstractShadingData(front.block.data());
        if (plane <= 0)
            return false;
        if (static_cast<uint64_t>(plane) > bankRoom) {
            platform::Log(platform::kLogError, "shading plane of %d bytes does not fit the %llu bytes planned for it",
                          plane, static_cast<unsigned long long>(bankRoom));
            return false;
        }
        for (int n = 0; n < 3; ++n) {
            const uint32_t bank = Bcd() >= 0x600 ? m_dwBankAddr[n] : 0;
            uint32_t length = static_cast<uint32_t>(plane);
            if (!WriteData(bank != 0 ? bank : _ShadingAddr(n), front.block.data() + static_cast<size_t>(n) * plane, length))
                return false;
        }
        return true;
    }

    if (pair) {
        if (Slave() >= 1) {
            return WriteShadingBlock(m_dwBankAddr[0], front.block, false) &&
                   WriteShadingBlock(m_dwBankAddr[0], rear.block, true);
        }
        // The front side goes to the bank that the duplex passes shade it from, the rear to the
        // other, whichever store the pair came from. The image memory's plan gives both sides the
        // same room, one behind the other: a set longer than the gap would overwrite the other
        // side's start.
        const uint32_t frontAddr = DuplexSideAddress(true);
        const uint32_t rearAddr = DuplexSideAddress(false);
        const uint64_t room = frontAddr > rearAddr ? frontAddr - rearAddr : rearAddr - frontAddr;
        return WriteShadingBlock(frontAddr, front.block, false, room) &&
               WriteShadingBlock(rearAddr, rear.block, false, room);
    }
    if (Bcd() >= 0x600) {
        // One side's set: the plan names bank 0 for all three colours, so the set may run over
        // the three banks of one side, never past them into what follows.
        const uint64_t singleRoom = bankRoom == UINT64_MAX ? bankRoom : bankRoom * 3;
        const uint32_t addr = m_dwBankAddr[0] != 0 ? m_dwBankAddr[0] : _ShadingAddr(0);
        return WriteShadingBlock(addr, front.block, Slave() >= 1 && m_nSide != 2, singleRoom);
    }
    uint32_t addr = _ShadingAddr(0);
    if (pairSides && !m_bRearSide)
        addr += 0x420u << _DPIHW(true);
    return WriteShadingBlock(addr, front.block, false);
}
