// Stored shading sets: header codec, names, slot table, records and their checks, the page
// layout, the planar resample, and shading files replaced atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "Shims.h"
#include "calibration/ShadingRecord.h"
#include "usb/IOUSBWire.h"

namespace shading_store {

using usbwire::Le16;
using usbwire::Le32;
using usbwire::PutLe16;
using usbwire::PutLe32;

// ---------------------------------------------------------------------------------------------
// Header

void EncodeHeader(const ShadingHeader& header, uint8_t* out)
{
    // Offsets fill bytes 0 to 5, gains 6 to 11, and the three 32-bit fields start at 12, 16 and
    // 20. Placing each field by hand keeps the record independent of struct padding and the host's
    // byte order.
    for (int c = 0; c < 3; ++c) {
        PutLe16(out + 2 * c, header.offset[c]);
        PutLe16(out + 6 + 2 * c, header.gain[c]);
    }
    PutLe32(out + 12, header.dpi);
    PutLe32(out + 16, header.stride);
    PutLe32(out + 20, header.count);
}

// Reads all 24 bytes and judges none of them, so the caller must know they are there.
// CheckStructure tests the length before it calls this and the values after.
ShadingHeader DecodeHeader(const uint8_t* in)
{
    ShadingHeader header = {};
    for (int c = 0; c < 3; ++c) {
        header.offset[c] = Le16(in + 2 * c);
        header.gain[c] = Le16(in + 6 + 2 * c);
    }
    header.dpi = Le32(in + 12);
    header.stride = Le32(in + 16);
    header.count = Le32(in + 20);
    return header;
}

// ---------------------------------------------------------------------------------------------
// Names

std::string ShadingFileBase(const NameParts& p)
{
    // A source outside the listed codes adds no letter. For example source 4, 24 bits, a duplex
    // feeder with side 6, slave 0, the rear side and 300 dpi give "ACBR300.SHD".
    std::string name;
    switch (p.source) {
    case 0: name = "R"; break;
    case 1: name = "P"; break;
    case 2: name = "N"; break;
    case 4: name = "A"; break;
    case 8: name = "S"; break;
    default: break;
    }
    if (p.bits >= 24) {
        name += "C";
    } else {
        if (p.trueGray)
            name += "T";
        name += "G";
    }
    if (p.duplexFeeder) {
        if (p.side == 2) {
            name += "F";
        } else if (p.side == 4) {
            name += "R";
        } else {
            // With slave not 0 the "B" is left out, so the name is the one that side 2 or 4 gives
            // for the same side.
            if (p.slave == 0)
                name += "B";
            name += p.rearSide ? "R" : "F";
        }
    }
    if (p.busPower)
        name += "Bus";
    name += std::to_string(p.dpi) + ".SHD";
    return name;
}

std::optional<std::string> ShadingFilePath(const std::string& folder, const NameParts& parts, size_t capacity)
{
    if (folder.empty())
        return std::nullopt;
    std::string path = folder + ShadingFileBase(parts);
    // A zero byte inside the path would end it early once it is passed on as a C string, and
    // another file would be opened or replaced.
    if (path.size() + 1 > capacity || path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

// ---------------------------------------------------------------------------------------------
// Slots

std::optional<FlashSlot> SlotFor(int source, int dpi, int side, bool rear, bool colorToGray)
{
    // Source 0 ignores side, rear and colorToGray. Its resolution is sorted into three ranges, so
    // 200 and 300 dpi share one slot, and sets above 600 dpi get two sectors.
    if (source == 0) {
        if (dpi <= 300)
            return FlashSlot{0x30000, 0x10000};
        if (dpi <= 600)
            return FlashSlot{0x40000, 0x10000};
        return FlashSlot{0x50000, 0x20000};
    }
    if (source != 4 || (dpi != 300 && dpi != 600))
        return std::nullopt;
    struct Row {
        uint32_t front, rear, pairFront, pairRear, pairGray, size;
    };
    // At 300 dpi a slot is half a sector: front 0x70000 and rear 0x78000 lie in the same one, so
    // erasing for one side also wipes the other. At 600 dpi each slot has a sector to itself.
    const Row row = dpi == 300 ? Row{0x70000, 0x78000, 0xA0000, 0xA8000, 0xD0000, 0x8000}
                               : Row{0x80000, 0x90000, 0xB0000, 0xC0000, 0xE0000, 0x10000};
    switch (side) {
    case 2: return FlashSlot{row.front, row.size};
    case 4: return FlashSlot{row.rear, row.size};
    case 6:
        // The gray pair has a single slot for both sides, so rear is not looked at, and it is a
        // whole sector at 300 dpi too.
        if (colorToGray)
            return FlashSlot{row.pairGray, 0x10000};
        return FlashSlot{rear ? row.pairRear : row.pairFront, row.size};
    default: return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Records

uint32_t SlotRecordBytes(uint32_t dataBytes, uint16_t release)
{
    const uint32_t bytes = static_cast<uint32_t>(kHeaderBytes) + dataBytes;
    if (release == 0x602)
        return (bytes + 1) & ~1u;
    // For example 100 data bytes make 124 with the header and are raised to 128 here, while
    // release 0x602 keeps 124.
    return (bytes + 63) & ~63u;
}

void CountStoredWords(ShadingHeader& header, uint64_t words)
{
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(words, UINT32_MAX));
    // The count is never lowered, so a header that already announces as many words or more stays
    // as it is. For example count 300 with stride 100 and 330 stored words becomes count 330 with
    // stride 110; a stride of 1 stays 1.
    if (count <= header.count)
        return;
    header.count = count;
    if (header.stride >= 2)
        header.stride = count / 3;
}

std::vector<uint8_t> BuildSlotRecord(ShadingHeader& header, const uint8_t* data, uint32_t dataBytes, uint16_t release)
{
    // Must come before EncodeHeader, or the record would carry the old count and a reader would
    // take only part of the data.
    CountStoredWords(header, dataBytes / 4);
    // 0xFF is what erased NOR flash reads as, so the fill behind the data leaves those cells in
    // their erased state.
    std::vector<uint8_t> record(SlotRecordBytes(dataBytes, release), 0xFF);
    EncodeHeader(header, record.data());
    if (dataBytes != 0)
        std::memcpy(record.data() + kHeaderBytes, data, dataBytes);
    return record;
}

std::vector<uint8_t> BuildFileRecord(const ShadingHeader& header, const uint8_t* data, uint32_t dataBytes, int copies)
{
    // A copies value of 0 or less gives a record of the header alone. The header is written as
    // passed in, its count not adapted to the copies, so the caller must have set it to match.
    std::vector<uint8_t> record(kHeaderBytes + static_cast<size_t>(dataBytes) * std::max(copies, 0));
    EncodeHeader(header, record.data());
    for (int i = 0; i < copies && dataBytes != 0; ++i)
        std::memcpy(record.data() + kHeaderBytes + static_cast<size_t>(i) * dataBytes, data, dataBytes);
    return record;
}

const char* RefusalName(Refusal refusal)
{
    // There is no default case, so a compiler that checks enum switches can point at a new refusal
    // without a name. The "?" below answers values outside the enum.
    switch (refusal) {
    case Refusal::None: return "None";
    case Refusal::Short: return "Short";
    case Refusal::NoWords: return "NoWords";
    case Refusal::NotThreePerPixel: return "NotThreePerPixel";
    case Refusal::BeyondBytes: return "BeyondBytes";
    case Refusal::BadStride: return "BadStride";
    case Refusal::NoResolution: return "NoResolution";
    case Refusal::OtherResolution: return "OtherResolution";
    case Refusal::BelowScan: return "BelowScan";
    }
    return "?";
}

Refusal CheckStructure(const uint8_t* bytes, size_t available, ShadingHeader& header)
{
    header = ShadingHeader{};
    if (bytes == nullptr || available < kHeaderBytes)
        return Refusal::Short;
    header = DecodeHeader(bytes);
    // The count is bounded before it is used for any size. ReadShadingFile depends on this order:
    // when it gets BeyondBytes, the count is a multiple of three from 3 up to kMaxWords and can
    // size a buffer.
    if (header.count == 0 || header.count > kMaxWords)
        return Refusal::NoWords;
    if (header.count % 3 != 0)
        return Refusal::NotThreePerPixel;
    // Bytes beyond the count's words are accepted, which lets a slot record pass with its fill. A
    // count of 30 needs 24 + 120 = 144 bytes.
    if (kHeaderBytes + static_cast<uint64_t>(header.count) * 4 > available)
        return Refusal::BeyondBytes;
    if (header.stride != 1 && header.stride != header.count / 3)
        return Refusal::BadStride;
    if (header.dpi == 0)
        return Refusal::NoResolution;
    return Refusal::None;
}

Refusal CheckLoaded(const uint8_t* bytes, size_t available, uint32_t wanted, uint32_t scanDpi, ShadingHeader& header)
{
    const Refusal refusal = CheckStructure(bytes, available, header);
    if (refusal != Refusal::None)
        return refusal;
    // A wanted resolution of 0 never matches, because CheckStructure has already refused a header
    // with 0.
    if (header.dpi != wanted)
        return Refusal::OtherResolution;
    if (header.dpi < scanDpi)
        return Refusal::BelowScan;
    return Refusal::None;
}

// ---------------------------------------------------------------------------------------------
// Page layout

namespace {

struct Pages {
    int page;  // half-words of a page; 0: no pages
    int held;  // source half-words a page holds
};

Pages PagesOf(uint16_t release)
{
    // The releases are tested from the highest down; the other way round, 0x400 and above would be
    // caught by the 0x300 test.
    if (release >= 0x400)
        return {256, 252};
    if (release >= 0x300)
        return {512, 510};
    return {0, 0};
}

}  // namespace

int NormalizeWriteBytes(int halfWords, uint16_t release)
{
    if (halfWords < 0)
        return -1;
    const Pages pages = PagesOf(release);
    if (pages.page == 0)
        return 2 * halfWords;
    // Only full pages carry the skipped half-words; the last partial page ends with its data. On
    // release 0x400, 600 half-words fill 2 pages and leave 96, so the answer is 1200 + 2 * 4 * 2 =
    // 1216 bytes.
    const int full = halfWords / pages.held;
    if (full > 0xFFFF)
        return -1;
    return 2 * halfWords + 2 * (pages.page - pages.held) * full;
}

int NormalizeWriteBuf(uint16_t* dst, const uint16_t* src, int halfWords, uint16_t release)
{
    const int bytes = NormalizeWriteBytes(halfWords, release);
    // With a null buffer nothing is copied but the size is still answered.
    if (bytes <= 0 || dst == nullptr || src == nullptr)
        return bytes;
    const Pages pages = PagesOf(release);
    if (pages.page == 0) {
        // Source and destination may overlap in this plain run only. The paged layout below clears
        // dst first, which would wipe an overlapping source.
        std::memmove(dst, src, static_cast<size_t>(halfWords) * 2);
        return bytes;
    }
    std::memset(dst, 0, static_cast<size_t>(bytes));
    // The source advances by the half-words a page holds and the destination by the whole page, so
    // the gap at each page end keeps the zeros set above.
    for (int done = 0, at = 0; done < halfWords; done += pages.held, at += pages.page) {
        const int n = std::min(pages.held, halfWords - done);
        std::memcpy(dst + at, src + done, static_cast<size_t>(n) * 2);
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Planar resample

int AbstractPlanes(uint8_t* block, const ShadingHeader& header, uint32_t start, uint32_t width, uint32_t scanDpi)
{
    if (header.stride < 2)
        return 0;
    // The sums are 64-bit so that large values cannot wrap past the test. The second condition
    // keeps the third plane within the counted words.
    if (block == nullptr || header.dpi == 0 || scanDpi == 0 || static_cast<uint64_t>(start) + width > header.stride ||
        static_cast<uint64_t>(header.stride) * 3 > header.count)
        return -1;
    size_t out = 0;  // words written
    for (uint32_t plane = 0; plane < 3; ++plane) {
        const size_t from = start + static_cast<size_t>(plane) * header.stride;
        // The sums start afresh for each plane, so a group left unfinished at the end of the
        // window is dropped and does not leak into the next colour.
        uint64_t accumulated = 0, dark = 0, gain = 0, n = 0;
        for (uint32_t i = 0; i < width; ++i) {
            const uint8_t* word = block + 4 * (from + i);
            dark += Le16(word);
            gain += Le16(word + 2);
            ++n;
            // A word is put out whenever the sum of scanDpi reaches header.dpi. From 600 to 400
            // dpi the sum runs 400, 800 (a word from two, 200 kept), 600 (a word from one, 0
            // kept), so three words become two.
            accumulated += scanDpi;
            if (accumulated < header.dpi)
                continue;
            // Written at or before the word just read: the block is reduced in place.
            uint8_t* to = block + 4 * out++;
            PutLe16(to, static_cast<uint16_t>(dark / n));
            PutLe16(to + 2, static_cast<uint16_t>(gain / n));
            dark %= n;
            gain %= n;
            accumulated -= header.dpi;
            n = 0;
        }
    }
    // Each plane runs through the same steps and yields the same number of words, so out is a
    // multiple of three and the division is exact.
    return static_cast<int>(out * 4 / 3);
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

long PosixWrite(int fd, const void* data, size_t length) { return ::write(fd, data, length); }

const FileSteps kPosixSteps = {PosixWrite, ::fsync, ::rename};
std::atomic<const FileSteps*> g_steps{&kPosixSteps};

// Moves length bytes through step (a read or a write of some of them, answering how many), going
// on after an interruption; false on an error or an early end.
template <class Byte, class Step>
bool MoveAll(Byte* bytes, size_t length, Step step)
{
    while (length != 0) {
        const long n = step(bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        // An answer of 0 counts as failure: for a read it is the end of the file, and a write that
        // moves nothing could otherwise repeat for ever.
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(const FileSteps& steps, int fd, const uint8_t* bytes, size_t length)
{
    return MoveAll(bytes, length, [&](const uint8_t* at, size_t n) { return steps.write(fd, at, n); });
}

// Everything read up to length bytes; false on an error or an early end.
bool ReadAll(int fd, uint8_t* bytes, size_t length)
{
    return MoveAll(bytes, length, [fd](uint8_t* at, size_t n) { return static_cast<long>(::read(fd, at, n)); });
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // The slash stays on the folder, so a file directly under the root gives "/" and not an empty
    // string.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

const FileSteps& DefaultFileSteps() { return kPosixSteps; }

// Only the pointer is kept, so the caller's table must outlive its use by every save that may
// still load it.
void SetFileSteps(const FileSteps* steps) { g_steps = steps ? steps : &kPosixSteps; }

bool ReplaceFile(const std::string& path, const uint8_t* bytes, size_t length)
{
    if (path.empty() || path.back() == '/' || (bytes == nullptr && length != 0))
        return false;
    // Loaded once, so that a whole save uses one table even if SetFileSteps is called meanwhile.
    const FileSteps& steps = *g_steps.load();
    // Rename cannot cross file systems, hence the same folder. mkstemp writes the chosen name over
    // the X's in this string, which the rename and the unlink then use.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // mkstemp's file is readable by its owner alone; a shading file is as readable as any other.
    ::fchmod(fd, 0644);
    // The data is synced before the rename; otherwise a power loss could leave the final name on a
    // file whose contents never reached the disk.
    bool ok = WriteAll(steps, fd, bytes, length) && steps.fsync(fd) == 0;
    // close stands on the left so that it runs even when the write has failed; with ok first the
    // descriptor would leak.
    ok = ::close(fd) == 0 && ok;
    ok = ok && steps.rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself lasts once the folder is synced.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the new file is in place, so a folder that cannot be opened does not turn the save
    // into a failure.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

Refusal ReadShadingFile(const std::string& path, uint32_t wanted, uint32_t scanDpi, ShadingHeader& header,
                        std::vector<uint8_t>& block)
{
    // What is not a regular file (a FIFO would hold the open for ever) is refused like a missing
    // file.
    int fd = OpenRegularFile(path.c_str());
    if (fd < 0) {
        struct stat st;
        // errno is tested first because stat may overwrite it. EINVAL is final and skips the
        // retry.
        if (errno == EINVAL || ::stat(path.c_str(), &st) != 0)
            return Refusal::Short;
        platform::SleepMs(5);
        fd = OpenRegularFile(path.c_str());
        if (fd < 0)
            return Refusal::Short;
    }
    uint8_t head[kHeaderBytes];
    if (!ReadAll(fd, head, sizeof head)) {
        ::close(fd);
        return Refusal::Short;
    }
    ShadingHeader found = {};
    // BeyondBytes is the expected answer here: a valid count is at least 3, which needs 36 bytes,
    // and only 24 are offered. Any other refusal ends the read before a block is allocated.
    Refusal refusal = CheckStructure(head, sizeof head, found);
    std::vector<uint8_t> bytes;
    if (refusal == Refusal::BeyondBytes) {
        // The header alone cannot hold the words: read them, no more than the count announces.
        bytes.resize(kHeaderBytes + static_cast<size_t>(found.count) * 4);
        std::memcpy(bytes.data(), head, sizeof head);
        struct stat st;
        // The file's size is compared before reading. A file that is too short, or a read that
        // fails, leaves the refusal at BeyondBytes; a longer file is accepted and its tail is not
        // read.
        const bool fits = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= bytes.size();
        if (fits && ReadAll(fd, bytes.data() + kHeaderBytes, bytes.size() - kHeaderBytes))
            refusal = CheckLoaded(bytes.data(), bytes.size(), wanted, scanDpi, found);
    }
    ::close(fd);
    if (refusal != Refusal::None)
        return refusal;
    header = found;
    block.assign(bytes.begin() + kHeaderBytes, bytes.end());
    return Refusal::None;
}

}  // namespace shading_store
