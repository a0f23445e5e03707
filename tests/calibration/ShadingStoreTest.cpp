// Stored shading without a scanner: the header's byte order, file names, the slot table, record
// sizes, the checks that refuse damaged records, the controller's page layout, the planar
// resample, and shading files that are replaced atomically and read back bounded.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Fifo.h"
#include "TempDir.h"
#include "calibration/ShadingRecord.h"

namespace {

using namespace shading_store;
using Bytes = std::vector<uint8_t>;

// The twelve bytes of offset and gain run from 0x01 to 0x0C without a repeat, so a swapped byte or
// a field stored in the wrong place changes the encoded header. Resolution, stride and count are
// left to the caller, because the checks on a record turn on these three.
ShadingHeader Header(uint32_t dpi, uint32_t stride, uint32_t count)
{
    ShadingHeader h = {};
    h.offset[0] = 0x0102;
    h.offset[1] = 0x0304;
    h.offset[2] = 0x0506;
    h.gain[0] = 0x0708;
    h.gain[1] = 0x090A;
    h.gain[2] = 0x0B0C;
    h.dpi = dpi;
    h.stride = stride;
    h.count = count;
    return h;
}

// Makes count words of four bytes each, byte i being i * 7 + seed cut to 8 bits. As 7 is odd, the
// pattern repeats only after 256 bytes, so a block shifted by a few bytes does not compare equal.
// Two seeds below 256 that differ give blocks that differ at every byte.
Bytes Words(uint32_t count, uint32_t seed = 0)
{
    Bytes b(count * 4);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed);
    return b;
}

// A damaged record and the reason it is refused for.
struct RefusalCase {
    const char* name;
    Bytes bytes;
    // Refusal::None marks a record that has to be accepted, so sound and damaged records can share
    // one table.
    Refusal refusal;
};

TEST(ShadingHeaderCodec, LittleEndianFieldsWithoutGaps)
{
    const ShadingHeader h = Header(0x000004B0, 0x11223344, 0x55667788);
    uint8_t bytes[kHeaderBytes];
    EncodeHeader(h, bytes);
    // Six 16-bit values and three 32-bit ones make 12 + 12 = 24 bytes, each with its low byte
    // first: 0x04B0 (1200) becomes B0 04 00 00. Comparing whole vectors also pins kHeaderBytes to
    // 24, since a different length would not be equal.
    const Bytes expected = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09, 0x0C, 0x0B,
                            0xB0, 0x04, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
    EXPECT_EQ(Bytes(std::begin(bytes), std::end(bytes)), expected);
    EXPECT_EQ(DecodeHeader(bytes), h);
}

TEST(ShadingFileNames, PiecesInOrder)
{
    // Fields not named in a row keep the defaults of NameParts. Among the rows of source 4 with 24
    // bits, side 2 gives F, side 4 gives R, and side 6 with slave 1 gives F again; without
    // duplexFeeder the side letter is dropped. Source 3 adds no letter of its own, so its name
    // starts with the colour letter, and 48 bits share the C of 24 bits.
    const struct {
        NameParts parts;
        const char* name;
    } cases[] = {
        {{.source = 0, .bits = 24, .dpi = 1200}, "RC1200.SHD"},
        {{.source = 4, .bits = 8, .dpi = 600, .trueGray = true, .duplexFeeder = true, .side = 6, .slave = 0,
          .rearSide = true, .busPower = true},
         "ATGBRBus600.SHD"},
        {{.source = 4, .bits = 24, .dpi = 300, .duplexFeeder = true, .side = 2}, "ACF300.SHD"},
        {{.source = 4, .bits = 24, .dpi = 300, .duplexFeeder = true, .side = 4}, "ACR300.SHD"},
        {{.source = 4, .bits = 24, .dpi = 300, .duplexFeeder = true, .side = 6, .slave = 1}, "ACF300.SHD"},
        {{.source = 4, .bits = 24, .dpi = 300, .duplexFeeder = false, .side = 6}, "AC300.SHD"},
        {{.source = 1, .bits = 8, .dpi = 2400}, "PG2400.SHD"},
        {{.source = 2, .bits = 48, .dpi = 300}, "NC300.SHD"},
        {{.source = 8, .bits = 8, .dpi = 300, .trueGray = true}, "STG300.SHD"},
        {{.source = 3, .bits = 24, .dpi = 300}, "C300.SHD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShadingFileBase(c.parts), c.name);
}

TEST(ShadingFileNames, RefusedWithoutFolderOrWhenTooLong)
{
    const NameParts parts{.source = 0, .bits = 24, .dpi = 1200};  // "RC1200.SHD": 10 characters
    EXPECT_FALSE(ShadingFilePath("", parts));
    // The folder is put before the name as it stands and no separator is added, so a caller has to
    // pass it with its closing slash. The length sum below counts on this too: 245 + 10 is 255
    // with nothing in between.
    EXPECT_EQ(ShadingFilePath("/s/", parts), "/s/RC1200.SHD");
    const std::string fits(245, 'x');  // 245 + 10 + the terminating zero = 256
    EXPECT_EQ(ShadingFilePath(fits, parts)->size(), 255u);
    EXPECT_FALSE(ShadingFilePath(fits + "y", parts));
}

TEST(ShadingSlots, TableWithItsNoSlotRows)
{
    // Source 0 is chosen by range: up to 300, up to 600, and above. Source 4 needs exactly 300 or
    // 600 and then goes by side; for side 6 at 300 the gray flag wins over the rear flag. The
    // slots lie end to end from 0x30000 up to 0xF0000, for example 0x70000 + 0x8000 = 0x78000, so
    // enlarging one would run into its neighbour.
    const struct {
        int source, dpi, side;
        bool rear, gray;
        std::optional<FlashSlot> slot;
    } cases[] = {
        {0, 150, 2, false, false, FlashSlot{0x30000, 0x10000}},
        {0, 300, 6, true, true, FlashSlot{0x30000, 0x10000}},
        {0, 301, 2, false, false, FlashSlot{0x40000, 0x10000}},
        {0, 600, 4, false, false, FlashSlot{0x40000, 0x10000}},
        {0, 601, 2, false, false, FlashSlot{0x50000, 0x20000}},
        {0, 4800, 2, false, false, FlashSlot{0x50000, 0x20000}},
        {4, 300, 2, true, true, FlashSlot{0x70000, 0x8000}},
        {4, 300, 4, false, false, FlashSlot{0x78000, 0x8000}},
        {4, 300, 6, false, true, FlashSlot{0xD0000, 0x10000}},
        {4, 300, 6, true, true, FlashSlot{0xD0000, 0x10000}},
        {4, 300, 6, true, false, FlashSlot{0xA8000, 0x8000}},
        {4, 300, 6, false, false, FlashSlot{0xA0000, 0x8000}},
        {4, 600, 2, false, false, FlashSlot{0x80000, 0x10000}},
        {4, 600, 4, false, false, FlashSlot{0x90000, 0x10000}},
        {4, 600, 6, false, true, FlashSlot{0xE0000, 0x10000}},
        {4, 600, 6, true, false, FlashSlot{0xC0000, 0x10000}},
        {4, 600, 6, false, false, FlashSlot{0xB0000, 0x10000}},
        // No slot: the set lives in a file.
        {4, 150, 2, false, false, std::nullopt},
        {4, 1200, 2, false, false, std::nullopt},
        {4, 300, 0, false, false, std::nullopt},
        {1, 300, 2, false, false, std::nullopt},
        {2, 600, 2, false, false, std::nullopt},
        {8, 300, 2, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.dpi << " " << c.side << " " << c.rear << c.gray);
        EXPECT_EQ(SlotFor(c.source, c.dpi, c.side, c.rear, c.gray), c.slot);
    }
}

TEST(ShadingRecords, SlotRecordSizesAndFill)
{
    // The header's 24 bytes are added first and the sum is then rounded up by release. On 0x600
    // and 0x603 it goes to a multiple of 64: 14400 + 24 = 14424 becomes 226 * 64 = 14464, while 40
    // + 24 = 64 is already whole. On 0x602 it goes to an even number: 1 + 24 = 25 becomes 26.
    EXPECT_EQ(SlotRecordBytes(14400, 0x600), 14464u);
    EXPECT_EQ(SlotRecordBytes(14400, 0x602), 14424u);
    EXPECT_EQ(SlotRecordBytes(1, 0x603), 64u);
    EXPECT_EQ(SlotRecordBytes(1, 0x602), 26u);
    EXPECT_EQ(SlotRecordBytes(40, 0x600), 64u);

    // The count starts at 3 although 24 bytes of data hold 6 words. BuildSlotRecord changes the
    // caller's header, which is why h can be compared with the decoded record afterwards.
    ShadingHeader h = Header(300, 1, 3);
    const Bytes data = Words(6);
    const Bytes record = BuildSlotRecord(h, data.data(), 24, 0x600);
    EXPECT_EQ(h.count, 6u) << "raised to the words given";
    ASSERT_EQ(record.size(), 64u);
    EXPECT_EQ(DecodeHeader(record.data()), h);
    EXPECT_EQ(Bytes(record.begin() + 24, record.begin() + 48), data);
    // Header and data end at 24 + 24 = 48, and the 16 bytes up to the rounded size of 64 are
    // filled with 0xFF.
    EXPECT_EQ(Bytes(record.begin() + 48, record.end()), Bytes(16, 0xFF));

    ShadingHeader kept = Header(300, 1, 9);
    BuildSlotRecord(kept, data.data(), 24, 0x600);
    EXPECT_EQ(kept.count, 9u) << "a larger count stays";

    // One plane of 8 bytes, which is 2 words, is written three times behind the header. That
    // agrees with the header's stride of 2 and count of 6, so the three copies read as three
    // planes.
    const Bytes file = BuildFileRecord(Header(300, 2, 6), data.data(), 8, 3);
    ASSERT_EQ(file.size(), 24u + 24u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Bytes(file.begin() + 24 + 8 * i, file.begin() + 32 + 8 * i), Bytes(data.begin(), data.begin() + 8));
}

// Every damaged record is refused, each for its own reason.
TEST(ShadingRecords, DamagedRecordsAreRefused)
{
    // The header and the number of words behind it are set apart from each other, so a record can
    // claim more words than it carries. The 0x11 filler does not matter to the expected answers.
    auto record = [](ShadingHeader h, size_t words) {
        Bytes b(kHeaderBytes + 4 * words, 0x11);
        EncodeHeader(h, b.data());
        return b;
    };
    // Some rows break more than one rule and so fix the order of the checks. The erased record
    // reads as count 0xFFFFFFFF, with a stride and a resolution that are wrong as well, yet it has
    // to answer NoWords. A resolution of 0 also differs from the 600 asked for, but has to answer
    // NoResolution. Stride 1 is interleaved; otherwise the stride has to be a third of the count,
    // 2 for 6 words.
    const RefusalCase cases[] = {
        {"Whole", record(Header(600, 1, 6), 6), Refusal::None},
        {"PlanarWhole", record(Header(600, 2, 6), 6), Refusal::None},
        {"LongerThanNeeded", record(Header(600, 1, 6), 9), Refusal::None},
        {"Empty", Bytes{}, Refusal::Short},
        {"HeaderCut", Bytes(23, 0), Refusal::Short},
        {"NoWords", record(Header(600, 1, 0), 0), Refusal::NoWords},
        {"Erased", Bytes(64, 0xFF), Refusal::NoWords},
        {"CountBeyondAnyBuffer", record(Header(600, 1, kMaxWords + 3), 6), Refusal::NoWords},
        {"CountNotThreePerPixel", record(Header(600, 1, 7), 7), Refusal::NotThreePerPixel},
        {"BlockCut", record(Header(600, 1, 6), 5), Refusal::BeyondBytes},
        {"StrideZero", record(Header(600, 0, 6), 6), Refusal::BadStride},
        {"StrideNeitherOneNorAThird", record(Header(600, 3, 6), 6), Refusal::BadStride},
        {"NoResolution", record(Header(0, 1, 6), 6), Refusal::NoResolution},
        {"OtherResolution", record(Header(300, 1, 6), 6), Refusal::OtherResolution},
        {"BelowTheScan", record(Header(600, 1, 6), 6), Refusal::BelowScan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShadingHeader h = {};
        // A set stored at 600 serves a scan at 400 but not one at 1200. The higher value is kept
        // to the one row that tests this, so the others cannot be refused for it.
        const uint32_t scanDpi = std::string(c.name) == "BelowTheScan" ? 1200 : 400;
        // Comparing the names instead of the enum values makes a failure print the reasons in
        // words.
        EXPECT_STREQ(RefusalName(CheckLoaded(c.bytes.data(), c.bytes.size(), 600, scanDpi, h)), RefusalName(c.refusal));
    }
}

TEST(ShadingPages, NormalizeWriteBufByRelease)
{
    // The source counts from 1 to 1000 and holds no zero, so a zero found in the output below must
    // come from a skipped half-word.
    std::vector<uint16_t> src(1000);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint16_t>(i + 1);

    std::vector<uint16_t> dst(1000, 0xEEEE);
    // On this release a page of 256 half-words carries 252 of data and 4 that are skipped. 600
    // half-words fill two pages and leave 96, so the answer is 600 + 2 * 4 = 608 half-words, or
    // 1216 bytes.
    ASSERT_EQ(NormalizeWriteBytes(600, 0x400), 1216);
    EXPECT_EQ(NormalizeWriteBuf(dst.data(), src.data(), 600, 0x400), 1216);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[251], 252);
    EXPECT_EQ(dst[252], 0) << "the skipped half-words are zero";
    EXPECT_EQ(dst[255], 0);
    EXPECT_EQ(dst[256], 253);
    EXPECT_EQ(dst[507], 504);
    EXPECT_EQ(dst[512], 505);
    EXPECT_EQ(dst[607], 600);
    EXPECT_EQ(dst[608], 0xEEEE) << "nothing past the answer";

    // On 0x300 and 0x3FF a page carries 510 half-words and skips 2, so 1000 becomes 1002, or 2004
    // bytes. The skip is added as soon as a page is full, even with nothing after it: 252 on 0x602
    // gives 512 bytes, while 251 on 0x400 stays at 502. The 0x100 and 0x200 rows have no skips,
    // and a negative count answers -1.
    const struct {
        int halfWords;
        uint16_t release;
        int bytes;
    } sizes[] = {
        {1000, 0x300, 2004}, {1000, 0x3FF, 2004}, {510, 0x300, 1024}, {509, 0x300, 1018}, {252, 0x602, 512},
        {251, 0x400, 502},   {0, 0x600, 0},       {1000, 0x200, 2000}, {7, 0x100, 14},    {-1, 0x600, -1},
        {252 * 65536, 0x600, -1},  // the full-page count would pass 16 bits
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.halfWords << " on " << std::hex << s.release);
        EXPECT_EQ(NormalizeWriteBytes(s.halfWords, s.release), s.bytes);
    }

    std::vector<uint16_t> plain(1000, 0);
    EXPECT_EQ(NormalizeWriteBuf(plain.data(), src.data(), 1000, 0x200), 2000);
    EXPECT_EQ(plain, src);
}

// A planar block of three planes of `stride` words each, word i of plane n holding
// dark = values[n][i], gain = 2 x dark.
Bytes Planes(const std::vector<std::vector<uint16_t>>& values)
{
    Bytes b;
    for (const auto& plane : values)
        for (uint16_t v : plane) {
            // The cast would wrap for a dark value above 0x7FFF; the planes in these tests stay at
            // 100 or below.
            const uint16_t g = static_cast<uint16_t>(2 * v);
            b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(g), uint8_t(g >> 8)});
        }
    return b;
}

// Reads the low half of each 4-byte word and passes over the gain in the high half. The words are
// taken one after another, so a resampled block shows its three shortened planes side by side.
std::vector<uint16_t> Darks(const Bytes& block, size_t words)
{
    std::vector<uint16_t> d;
    for (size_t i = 0; i < words; ++i)
        d.push_back(static_cast<uint16_t>(block[4 * i] | block[4 * i + 1] << 8));
    return d;
}

TEST(ShadingResample, AveragesDownCarryingRemainders)
{
    // Stored at 1200, scanned at 600: pairs averaged.
    Bytes pairs = Planes({{10, 20, 30, 41, 50, 60}, {1, 3, 5, 7, 9, 11}, {100, 100, 0, 2, 7, 7}});
    // The answer is the size of one plane in bytes: 6 words become 3, or 12 bytes. The block is
    // changed in place and the planes are closed up, so the second plane starts at word 3 and no
    // longer at word 6. Fractions are cut off: 30 and 41 give 35.
    EXPECT_EQ(AbstractPlanes(pairs.data(), Header(1200, 6, 18), 0, 6, 600), 12);
    EXPECT_EQ(Darks(pairs, 9), (std::vector<uint16_t>{15, 35, 55, 2, 6, 10, 100, 1, 7}));
    // Bytes 2 and 3 are the gain of the first word, from (20 + 40) / 2.
    EXPECT_EQ(pairs[2] | pairs[3] << 8, 30) << "gain halves averaged too";

    // Stored at three times the scan's: 10, 11, 12 give 11; 1, 1, 2 give 1 and carry 1.
    Bytes thirds = Planes({{10, 11, 12, 1, 1, 2, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 3, 3, 3, 3, 3, 3, 3, 3}});
    EXPECT_EQ(AbstractPlanes(thirds.data(), Header(900, 9, 27), 0, 9, 300), 12);
    EXPECT_EQ(Darks(thirds, 9), (std::vector<uint16_t>{11, 1, 1, 0, 0, 0, 3, 3, 3}));

    // A window from word 1, three words, at 600 of 1200: one pair, the odd word dropped.
    Bytes window = Planes({{9, 2, 4, 6, 9, 9}, {9, 8, 8, 8, 9, 9}, {9, 1, 1, 1, 9, 9}});
    // The window starts one word into each plane, at words 1, 7 and 13 of the block. In the first
    // plane 2 and 4 give 3 and the 6 is left over. The nines around the window would show up in
    // the averages if it were off by a word: 9 and 2 would give 5.
    EXPECT_EQ(AbstractPlanes(window.data(), Header(1200, 6, 18), 1, 3, 600), 4);
    EXPECT_EQ(Darks(window, 3), (std::vector<uint16_t>{3, 8, 1}));
}

TEST(ShadingResample, InterleavedAndOutOfPlaneWindowsAreLeftAlone)
{
    Bytes block = Planes({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    const Bytes before = block;
    // Stride 1 means the words are interleaved and there are no planes to cut, which answers 0 and
    // not an error. The next two calls are errors: a window of words 1 to 3 passes the end of a
    // 3-word plane, and a scan resolution of 0 cannot be divided by.
    EXPECT_EQ(AbstractPlanes(block.data(), Header(600, 1, 9), 0, 3, 600), 0);
    EXPECT_EQ(AbstractPlanes(block.data(), Header(600, 3, 9), 1, 3, 600), -1);
    EXPECT_EQ(AbstractPlanes(block.data(), Header(600, 3, 9), 0, 3, 0), -1);
    EXPECT_EQ(block, before);
    EXPECT_EQ(AbstractPlanes(block.data(), Header(600, 3, 9), 0, 3, 600), 12) << "same resolution: a plain cut";
    EXPECT_EQ(block, before);
}

// ---------------------------------------------------------------------------------------------
// Files

Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Counts whatever entries the folder itself holds, whatever their names, so a temporary left by a
// save is noticed without knowing what it is called.
size_t FilesIn(const std::string& folder)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Failing steps for the tests: write fails after `writeAfter` bytes, or fsync, or rename.
struct FailingSteps {
    static inline long writeBudget = -1;  // bytes that may still be written; -1 no limit
    static inline bool failSync = false;
    static inline bool failRename = false;
    static long Write(int fd, const void* data, size_t length)
    {
        if (writeBudget == 0) {
            errno = ENOSPC;
            return -1;
        }
        // A write longer than what is left is cut short and not refused, as a disk that is filling
        // up does. With a budget of 100 and a record of 144 bytes given at once, 100 bytes reach
        // the file and the call for the remaining 44 fails with ENOSPC.
        if (writeBudget > 0 && static_cast<long>(length) > writeBudget)
            length = static_cast<size_t>(writeBudget);
        const long n = DefaultFileSteps().write(fd, data, length);
        // Counts what was really written. A failed write returns -1 and must not raise the budget,
        // and the value -1 for no limit has to stay as it is.
        if (writeBudget > 0 && n > 0)
            writeBudget -= n;
        return n;
    }
    // The comma expression sets errno before it yields -1, so the caller sees a failure with a
    // cause, as from the real call.
    static int Sync(int fd) { return failSync ? (errno = EIO, -1) : DefaultFileSteps().fsync(fd); }
    static int Rename(const char* a, const char* b) { return failRename ? (errno = EIO, -1) : DefaultFileSteps().rename(a, b); }
};

class ShadingFiles : public testing::Test {
protected:
    // Runs even when an ASSERT ends a test early. Without it, the failing steps and their settings
    // would stay in force for the next test in the same process.
    void TearDown() override
    {
        SetFileSteps(nullptr);
        FailingSteps::writeBudget = -1;
        FailingSteps::failSync = FailingSteps::failRename = false;
    }
    // Tests compare the number of entries in this folder with 1, so a test that does so must not
    // leave other files in it.
    TempDir dir;
};

TEST_F(ShadingFiles, RoundTripOfTheSet)
{
    const ShadingHeader h = Header(600, 1, 30);
    const Bytes block = Words(30, 5);
    const Bytes file = BuildFileRecord(h, block.data(), 120, 1);
    const std::string path = dir.file("RC600.SHD");
    ASSERT_TRUE(ReplaceFile(path, file.data(), file.size()));
    EXPECT_EQ(FileBytes(path), file);
    // The bit for other users is checked because a new file's mode decides whether another account
    // can read the stored set.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);

    ShadingHeader read = {};
    Bytes words;
    // 600 is the resolution the set must have been stored at, and 400 that of the scan, which may
    // not be higher.
    ASSERT_EQ(ReadShadingFile(path, 600, 400, read, words), Refusal::None);
    EXPECT_EQ(read, h);
    EXPECT_EQ(words, block);

    // A line-rate gray plane written three times reads as three planes.
    const Bytes plane = Words(10, 9);
    // Ten words per plane and three copies make the count of 30, with a stride of 10. The block
    // read back is 120 bytes, so the third plane starts at byte 80.
    const Bytes gray = BuildFileRecord(Header(600, 10, 30), plane.data(), 40, 3);
    ASSERT_TRUE(ReplaceFile(path, gray.data(), gray.size()));
    ASSERT_EQ(ReadShadingFile(path, 600, 600, read, words), Refusal::None);
    EXPECT_EQ(Bytes(words.begin() + 80, words.end()), plane);
    EXPECT_EQ(FilesIn(dir.path()), 1u) << "no temporary left behind";
}

TEST_F(ShadingFiles, DamagedFilesAreRefused)
{
    const ShadingHeader h = Header(600, 1, 30);
    const Bytes good = BuildFileRecord(h, Words(30).data(), 120, 1);
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
    auto with = [&](ShadingHeader other) {
        Bytes b = good;
        EncodeHeader(other, b.data());
        return b;
    };
    // The whole file is 24 + 120 = 144 bytes. A count of 33 would need 156, and being a multiple
    // of three it gets as far as the size check. 0xFFFFFFF0 is also a multiple of three, so it is
    // refused for its range and not for its remainder. The header alone is long enough to be read,
    // which makes it BeyondBytes and not Short.
    const RefusalCase cases[] = {
        {"EmptyFile", Bytes{}, Refusal::Short},
        {"HeaderCut", cut(20), Refusal::Short},
        {"HeaderOnly", cut(24), Refusal::BeyondBytes},
        {"BlockCut", cut(good.size() - 1), Refusal::BeyondBytes},
        {"CountBeyondTheFile", with(Header(600, 1, 33)), Refusal::BeyondBytes},
        {"HugeCount", with(Header(600, 1, 0xFFFFFFF0)), Refusal::NoWords},
        {"CountNotThreePerPixel", with(Header(600, 1, 29)), Refusal::NotThreePerPixel},
        {"BadStride", with(Header(600, 9, 30)), Refusal::BadStride},
        {"NoResolution", with(Header(0, 1, 30)), Refusal::NoResolution},
        {"OtherResolution", with(Header(1200, 1, 30)), Refusal::OtherResolution},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("RC600.SHD", std::string(c.bytes.begin(), c.bytes.end()));
        // Both outputs start with recognisable values, so the checks below can tell a refusal that
        // left them alone from one that cleared or partly filled them.
        ShadingHeader read = Header(1, 1, 1);
        Bytes words = {1, 2, 3};
        EXPECT_STREQ(RefusalName(ReadShadingFile(path, 600, 300, read, words)), RefusalName(c.refusal));
        EXPECT_EQ(read, Header(1, 1, 1)) << "left as it was";
        EXPECT_EQ(words, (Bytes{1, 2, 3}));
    }
    ShadingHeader read = {};
    Bytes words;
    EXPECT_EQ(ReadShadingFile(dir.file("missing.SHD"), 600, 300, read, words), Refusal::Short);
}

// A save that fails at any step answers false and leaves the old file whole, with no temporary.
// A FIFO or a folder named like a shading file is refused as a missing file, without waiting for
// a writer.
TEST_F(ShadingFiles, WhatIsNotARegularFileIsRefusedAtOnce)
{
    TempDir dir;
    const std::string fifo = dir.file("RC600.SHD");
    ASSERT_TRUE(MakeFifo(fifo));
    ShadingHeader read = {};
    Bytes words;
    // Starts as None, so Short can come only from the call inside the lambda. Opening a FIFO for
    // reading normally blocks until something opens it for writing, so the read runs under
    // EndsWithoutAWriter.
    Refusal refusal = Refusal::None;
    EXPECT_TRUE(EndsWithoutAWriter(fifo, [&] { refusal = ReadShadingFile(fifo, 600, 300, read, words); }));
    EXPECT_EQ(refusal, Refusal::Short);
    std::filesystem::create_directory(dir.file("RC300.SHD"));
    EXPECT_EQ(ReadShadingFile(dir.file("RC300.SHD"), 300, 300, read, words), Refusal::Short);
    EXPECT_TRUE(words.empty());
}

TEST_F(ShadingFiles, FailedSaveKeepsTheOldFile)
{
    const std::string path = dir.file("AC300.SHD");
    // The old and the new record have the same header and size but differ in each data byte, so a
    // file that mixes the two cannot pass for either.
    const Bytes old = BuildFileRecord(Header(300, 1, 30), Words(30, 1).data(), 120, 1);
    const Bytes fresh = BuildFileRecord(Header(300, 1, 30), Words(30, 2).data(), 120, 1);
    // Static, so the address given to SetFileSteps is still valid when TearDown resets it after
    // the test body has ended.
    static const FileSteps failing = {FailingSteps::Write, FailingSteps::Sync, FailingSteps::Rename};
    const struct {
        const char* name;
        long writeBudget;
        bool failSync, failRename;
    } steps[] = {
        {"NothingWritten", 0, false, false}, {"WriteCutShort", 100, false, false}, {"SyncFails", -1, true, false},
        {"RenameFails", -1, false, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // The old file has to be written with the default steps; otherwise the failure set up in
        // the previous round would hit this save instead of the one under test.
        SetFileSteps(nullptr);
        ASSERT_TRUE(ReplaceFile(path, old.data(), old.size()));
        FailingSteps::writeBudget = s.writeBudget;
        FailingSteps::failSync = s.failSync;
        FailingSteps::failRename = s.failRename;
        SetFileSteps(&failing);
        EXPECT_FALSE(ReplaceFile(path, fresh.data(), fresh.size()));
        EXPECT_EQ(FileBytes(path), old);
        // One entry means that the old file is there and the temporary of the failed save is gone.
        EXPECT_EQ(FilesIn(dir.path()), 1u);
    }
    SetFileSteps(nullptr);
    // With the default steps back, a missing folder is a real failure. The save after it shows
    // that the earlier failures left nothing behind that blocks a good one.
    EXPECT_FALSE(ReplaceFile(dir.file("no-such-folder/AC300.SHD"), fresh.data(), fresh.size()));
    EXPECT_TRUE(ReplaceFile(path, fresh.data(), fresh.size()));
    EXPECT_EQ(FileBytes(path), fresh);
}

}  // namespace
