// Stored shading sets, free of the scan object: the 24-byte header and its little-endian codec,
// the names of shading files, the flash slot table, the records written to files and slots, the
// checks a loaded record must pass, the controller's shading page layout, the cut and resample of
// planar sets, and the two stores: files replaced atomically in the support folder
// (ShadingStore.cpp) and slots in the scanner's serial flash kept by an undo journal
// (ShadingFlash.cpp). CScan reads its settings and scan state and hands them to these functions.
//
// A coefficient word is 32 bits, little-endian: the dark word in the low half, the gain word in
// the high half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration/ShadingHeader.h"

class CIOUSB;

namespace shading_store {

inline constexpr size_t kHeaderBytes = ShadingHeader::kSize;
// The most coefficient words a set may hold: three per pixel of a line far wider than any sensor's.
inline constexpr uint32_t kMaxWords = 1u << 20;

void EncodeHeader(const ShadingHeader& header, uint8_t* out);  // kHeaderBytes bytes
ShadingHeader DecodeHeader(const uint8_t* in);                 // kHeaderBytes bytes

// ---- File names ----------------------------------------------------------------------------
struct NameParts {
    int source = 0;  // engine code 0, 1, 2, 4, 8
    int bits = 24;
    int dpi = 0;
    bool trueGray = false;
    bool duplexFeeder = false;  // the source is a feeder that can scan both sides
    int side = 2;               // 2 front, 4 rear, 6 both
    int slave = 0;              // the setting Slave
    bool rearSide = false;
    bool busPower = false;
};
// The file's name without the folder: source letter, mode, side, bus power, "%d.SHD".
std::string ShadingFileBase(const NameParts& parts);
// Folder (ending in "/") and name. Nothing when the folder is empty or the whole path does not
// fit a buffer of capacity bytes with its terminating zero.
std::optional<std::string> ShadingFilePath(const std::string& folder, const NameParts& parts, size_t capacity = 256);

// ---- Flash slots -----------------------------------------------------------------------------
struct FlashSlot {
    uint32_t address = 0;
    uint32_t size = 0;
    friend bool operator==(const FlashSlot&, const FlashSlot&) = default;
};
// The slot of a set; nothing for a combination that has none (film, a feeder resolution
// without a slot, a sheet feeder that is not scanned as the feeder), whose set lives in a file.
std::optional<FlashSlot> SlotFor(int source, int dpi, int side, bool rear, bool colorToGray);

// The sectors that hold the usage counters, which no shading save may erase, and the sector of
// the shading journal (used when the flash holds at least kJournalNeedsFlash bytes).
inline constexpr uint32_t kSectorBytes = 0x10000;
inline constexpr uint32_t kCounterSectorsEnd = 0x30000;
inline constexpr uint32_t kJournalSector = 0xF0000;
inline constexpr uint32_t kJournalNeedsFlash = 0x100000;

// ---- Records ---------------------------------------------------------------------------------
// The header of a set raised to the words stored behind it (a pass measures more words than the
// set's resolution gives): the count to words when that is larger (at most 32 bits), and a planar
// set's stride with it, one plane being a third of the words, so that the header describes the
// planes as they lie.
void CountStoredWords(ShadingHeader& header, uint64_t words);
// Bytes of a slot record of dataBytes coefficient bytes: header plus data, raised to an even
// length on release 0x602, else to a multiple of 64.
uint32_t SlotRecordBytes(uint32_t dataBytes, uint16_t release);
// The slot record: the header (raised to dataBytes / 4 words, CountStoredWords), the data, 0xFF
// fill. header is updated as written.
std::vector<uint8_t> BuildSlotRecord(ShadingHeader& header, const uint8_t* data, uint32_t dataBytes, uint16_t release);
// The file record: the header, then copies times the data.
std::vector<uint8_t> BuildFileRecord(const ShadingHeader& header, const uint8_t* data, uint32_t dataBytes,
                                     int copies);

// Why a loaded record is refused.
enum class Refusal {
    None,
    Short,          // fewer than the header's bytes
    NoWords,        // a count of 0 or beyond kMaxWords
    NotThreePerPixel,
    BeyondBytes,    // the count's words are more than the bytes read (or the slot)
    BadStride,      // neither 1 nor count / 3
    NoResolution,   // resolution 0
    OtherResolution,  // not the resolution the set was looked up for
    BelowScan,      // taken below the scan's resolution, which resampling cannot raise
};
const char* RefusalName(Refusal refusal);

// The structure of a record of available bytes: header, count and stride. header is decoded
// whatever the answer.
Refusal CheckStructure(const uint8_t* bytes, size_t available, ShadingHeader& header);
// As CheckStructure, and the resolution is wanted (not 0) and not below the scan's.
Refusal CheckLoaded(const uint8_t* bytes, size_t available, uint32_t wanted, uint32_t scanDpi, ShadingHeader& header);

// ---- The controller's page layout ----------------------------------------------------------
// Bytes that halfWords 16-bit values take in the controller's shading pages on this release:
// from 0x400 pages of 256 half-words holding 252, from 0x300 pages of 512 holding 510, below a
// plain run. -1 for a negative count or one whose full pages pass the 16-bit page counter.
int NormalizeWriteBytes(int halfWords, uint16_t release);
// Copies halfWords values from src into that layout at dst (NormalizeWriteBytes bytes; the
// skipped half-words at page ends are zero) and answers the bytes to write, -1 as above.
int NormalizeWriteBuf(uint16_t* dst, const uint16_t* src, int halfWords, uint16_t release);

// ---- Cut and resample of a planar set -------------------------------------------------------
// Reduces the planar block of header (count words from block) to three planes of the scan's
// window: width words from word start of each plane, taken at header.dpi, averaged down to
// scanDpi (group sums carry their remainders). The planes go one after another from the block's
// start. Answers the bytes of one resulting plane; 0 when the stride is below 2, and -1, the
// block untouched, when the window passes the plane's end or a resolution is 0.
int AbstractPlanes(uint8_t* block, const ShadingHeader& header, uint32_t start, uint32_t width, uint32_t scanDpi);

// ---- Files (ShadingStore.cpp) -----------------------------------------------------------------
// The steps of a file save, replaceable by tests to fail one of them.
struct FileSteps {
    long (*write)(int fd, const void* data, size_t length);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};
const FileSteps& DefaultFileSteps();
// Replaces the steps (tests); null returns to the defaults.
void SetFileSteps(const FileSteps* steps);

// Writes bytes as the file path: a temporary file from mkstemp in the same folder, written,
// synced, renamed over path. On any failure the temporary is removed, the file at path is as it
// was, and the answer is false.
bool ReplaceFile(const std::string& path, const uint8_t* bytes, size_t length);

// Reads the header and block of a shading file, at most the header plus the count's bytes. The
// open is tried once more after 5 ms when it fails while the file exists. Answers the refusal
// (Short when the file is missing or unreadable); header and block are set only on None.
Refusal ReadShadingFile(const std::string& path, uint32_t wanted, uint32_t scanDpi, ShadingHeader& header,
                        std::vector<uint8_t>& block);

// ---- Flash slots (ShadingFlash.cpp) ----------------------------------------------------------
// Saves a slot record: the sectors that cover the slot are erased and programmed with the new
// record and the records of other slots that share them. While the sectors are rewritten an undo
// journal in kJournalSector (when journal is true) holds what they held, so that a power loss or
// a failure leaves each slot's old record or its new one; without the journal a power loss can
// leave the slot empty but never a record that passes the checks (headers are programmed last).
// False, nothing touched, for a record longer than the slot or a slot in the counter sectors
// or the journal sector. A journal left by an interrupted save is first rolled back.
bool SaveSlot(CIOUSB& io, FlashSlot slot, const std::vector<uint8_t>& record, bool journal);
// Reads the record of a slot: the slot's bytes (at most its size), or, when they do not pass
// CheckStructure and a journal left by an interrupted save holds the slot's old record, that one.
bool ReadSlot(CIOUSB& io, FlashSlot slot, bool journal, std::vector<uint8_t>& bytes);
// Erases the sectors of bytes from from (whole sectors outside the counter and journal sectors),
// a journal left by an interrupted save rolled back first; stops at the first failed erase.
bool EraseSlots(CIOUSB& io, uint32_t from, uint32_t bytes);

}  // namespace shading_store
