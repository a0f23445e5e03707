// The user maps of a scan built from the system maps or the host's, with brightness and contrast
// and the negative film's reversal, sent to the driver; the system maps copied out to the host;
// the user commands on maps and their geometry; the dither tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "ToneMapBench.h"
#include "legacy/LegacyAttach.h"
#include "legacy/ToneMapMath.h"
#include "legacy/ToneMaps.h"

namespace {

// Either flag alone already makes the set-up hold both film sets, as set 1 and set 2. With film
// the feeder's set is therefore set 3, and without film it is set 1.
constexpr uint32_t kFilm = kCapsPositive | kCapsNegative;
using Entries = std::vector<uint16_t>;

// Copies one map out of a set that holds its channels end to end: channel 1 is the entries from
// kEntries up to, but not including, 2 * kEntries. The set must hold at least channel + 1 maps, as
// nothing checks the range.
Entries Channel(const Entries& set, unsigned channel)
{
    return Entries(set.begin() + channel * kEntries, set.begin() + (channel + 1) * kEntries);
}

// Takes the map by value, so the caller's entries stay as they were. The sums come from the same
// tone_map functions that are declared for the driver code, so a comparison with this result tests
// which map was picked and in what order the steps ran, not the arithmetic itself.
Entries Adjusted(Entries map, int brightness, int contrast)
{
    tone_map::Brightness(map.data(), kEntries, brightness);
    // Contrast works on the entries that brightness has already changed; swapping the two calls
    // can give other values.
    tone_map::Contrast(map.data(), kEntries, contrast);
    return map;
}

// Turns round the order of the entries, not their values: what stood at index 0 ends at index
// 65535. For an identity map this gives a falling map.
Entries Reversed(Entries map)
{
    std::reverse(map.begin(), map.end());
    return map;
}

// Each channel of a set through f, one after another.
Entries EachChannel(const Entries& set, const std::function<Entries(Entries)>& f)
{
    Entries out;
    for (unsigned channel = 0; channel < 3; ++channel) {
        // f gets its own copy of the channel, so it may change it in place; the results are joined
        // in channel order to make a set again.
        Entries map = f(Channel(set, channel));
        out.insert(out.end(), map.begin(), map.end());
    }
    return out;
}

// The system maps of four files in place: normal 1, positive 2, negative 3, feeder 4.
void WriteSystemFiles(const ScopedToneMaps& maps)
{
    // These must be written before SetupMaps, which reads them. With no 0-Nml.MAP in the directory
    // the set-up falls back to these unnumbered names. The seeds differ so that a map taken from
    // the wrong set shows up as a mismatch.
    maps.WriteMaps("NORMAL.MAP", PatternSet(1));
    maps.WriteMaps("POSITIVE.MAP", PatternSet(2));
    maps.WriteMaps("NEGATIVE.MAP", PatternSet(3));
    maps.WriteMaps("ADF.MAP", PatternSet(4));
}

// Each row goes through a whole scan's order: set up, lock both blocks, build the user maps,
// unlock the system maps, send, unlock the work maps. The negative film row, for example, takes
// set 2 (seed 3), adjusts each channel by 10 and 10, reverses it, and expects those three maps
// with command 7.
TEST(ToneMapUser, UserMapsOfAScan)
{
    // The rows' lambdas hold this by reference, so it has to be declared before them and stay
    // unchanged through the loop.
    const Entries host = PatternSet(20);
    struct Case {
        const char* name;
        uint32_t capsFlags;
        uint16_t type;  // 1, 2 gray; 3, 4 colour
        uint32_t defFlags;
        // The kind going in says where the maps come from. After success the request holds 0 for
        // one gray map or 1 for three colour maps instead, which is kindAfter; after a failure it
        // keeps its old value.
        uint16_t mapKind;
        // Only zero or not zero matters here. The pointer leads to a full set of three maps either
        // way, so the rows with a wrong number of host maps are refused for their map kind.
        int hostMaps;  // the request's map pointer: the host's maps, or null for 0
        short brightness, contrast;
        short status;
        uint16_t kindAfter;
        // An empty function marks a row that must fail, and the loop tests for that before it
        // calls it.
        std::function<Entries()> sent;  // what the driver gets with command 7 (none on a failure)
    } cases[] = {
        {"gray, identity flag", kFilm, 2, kDefIdentityMaps, kMapsSystem, 0, 64, 64, 0, 0,
         [] { return Channel(IdentitySet(), 0); }},
        {"gray, system map: the normal set's green with brightness and contrast", kFilm | kCapsAdf, 1, 0, kMapsSystem,
         0, -64, 64, 0, 0, [] { return Adjusted(Channel(PatternSet(1), 1), -64, 64); }},
        {"gray, system map of positive film", kFilm, 2, kDefPositive, kMapsSystem, 0, 30, 0, 0, 0,
         [] { return Adjusted(Channel(PatternSet(2), 1), 30, 0); }},
        {"gray, the host's map as it is", kFilm, 2, 0, kMapsOneCaller, 1, 64, 64, 0, 0,
         [&] { return Channel(host, 0); }},
        {"gray, the host's map reversed for negative film", kFilm, 2, kDefNegative, kMapsOneCaller, 1, 0, 0, 0, 0,
         [&] { return Reversed(Channel(host, 0)); }},
        {"gray, no host map", kFilm, 2, 0, kMapsOneCaller, 0, 0, 0, -3, kMapsOneCaller, nullptr},
        {"gray, three host maps", kFilm, 2, 0, kMapsThreeCaller, 3, 0, 0, -3, kMapsThreeCaller, nullptr},
        {"colour, identity flag", 0, 3, kDefIdentityMaps, kMapsOneCaller, 0, 64, 0, 0, 1,
         [] { return IdentitySet(); }},
        {"colour, system maps with brightness", kFilm, 4, 0, kMapsSystem, 0, 32, -20, 0, 1,
         [] { return EachChannel(PatternSet(1), [](Entries m) { return Adjusted(m, 32, -20); }); }},
        {"colour, negative film: set 2, each map adjusted and reversed", kFilm | kCapsAdf, 3, kDefNegative,
         kMapsSystem, 0, 10, 10, 0, 1,
         [] { return EachChannel(PatternSet(3), [](Entries m) { return Reversed(Adjusted(m, 10, 10)); }); }},
        {"colour, feeder scans use the normal set", kFilm | kCapsAdf, 3, kDefAdf, kMapsSystem, 0, 0, 0, 0, 1,
         [] { return PatternSet(1); }},
        {"colour, three host maps as they are", kFilm, 4, 0, kMapsThreeCaller, 3, 64, 64, 0, 1, [&] { return host; }},
        {"colour, positive film without film sets", kCapsAdf, 3, kDefPositive, kMapsSystem, 0, 0, 0, -3, kMapsSystem,
         nullptr},
        {"colour, negative film without film sets", 0, 3, kDefNegative, kMapsSystem, 0, 0, 0, -3, kMapsSystem, nullptr},
        {"colour, one host map for three channels", kFilm, 3, 0, kMapsOneCaller, 1, 0, 0, -3, kMapsOneCaller, nullptr},
        {"colour, no host maps", kFilm, 3, 0, kMapsThreeCaller, 0, 0, 0, -3, kMapsThreeCaller, nullptr},
        {"colour, another map kind", kFilm, 3, 0, 7, 0, 0, 0, -3, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedToneMaps maps;
        WriteSystemFiles(maps);
        FakeMapDriver::caps.dwFlags = c.capsFlags;
        ASSERT_TRUE(SetupMaps(nullptr));
        // Drops commands 4 and 6 of the set-up, so that the list compared below can be exactly
        // command 7.
        FakeMapDriver::sent.clear();
        // A fresh copy for each row: an adjustment or reversal made in the host's own memory would
        // show against the untouched original.
        Entries hostCopy = host;

        ASSERT_EQ(LockMapBlocks(), 0);
        // Kept now because unlocking resets lpUserMap to null, while the identity rows compare the
        // request's pointer with it afterwards.
        unsigned char* const userMaps = lpUserMap;
        tagSCANINFO request{};
        request.idef.dwFlags = c.defFlags;
        request.idef.wType = c.type;
        request.wMapKind = c.mapKind;
        request.nBrightness = c.brightness;
        request.nContrast = c.contrast;
        request.lpMap = c.hostMaps ? hostCopy.data() : nullptr;
        const short status = c.type >= 3 ? ProcessColorMap(&request) : ProcessGrayMap(&request);
        // The user maps lie in the work block, so the system block can go before the sending; the
        // work block has to stay locked until SendUserMaps has returned.
        UnlockSystemMaps();
        EXPECT_EQ(status, c.status);
        if (status == 0) {
            EXPECT_EQ(SendUserMaps(&request), 0);
        }
        UnlockWorkMaps();

        EXPECT_EQ(request.wMapKind, c.kindAfter);
        EXPECT_TRUE(hostCopy == host) << "the host's maps are not changed";
        // With the identity flag the request ends up pointing at the driver's own user maps, even
        // in the row that names a host map and passes a null pointer.
        if (c.defFlags & kDefIdentityMaps) {
            EXPECT_EQ(request.lpMap, userMaps);
        }
        if (!c.sent) {
            EXPECT_TRUE(FakeMapDriver::sent.empty()) << "nothing is sent after a failure";
            continue;
        }
        ASSERT_EQ(FakeMapDriver::Commands(), (std::vector<uint16_t>{7}));
        // The kind left in the request is also the command's parameter, so it tells the driver
        // whether one map or three follow.
        EXPECT_EQ(FakeMapDriver::sent[0].param, c.kindAfter);
        EXPECT_TRUE(FakeMapDriver::sent[0].maps == c.sent());
    }
}

TEST(ToneMapUser, UserMapsNeedTheBlocksLocked)
{
    // The set-up leaves both blocks unlocked, so there are maps in memory but no map pointers to
    // work with. All three calls must refuse this state.
    ScopedToneMaps maps;
    ASSERT_TRUE(SetupMaps(nullptr));
    tagSCANINFO request{};
    request.wMapKind = kMapsSystem;
    EXPECT_EQ(ProcessGrayMap(&request), kUserFileOrMemory);
    EXPECT_EQ(ProcessColorMap(&request), kUserFileOrMemory);
    EXPECT_EQ(SendUserMaps(&request), kUserFileOrMemory);
    // A null request gives the argument error although the blocks are not locked either, so the
    // argument is tested first.
    EXPECT_EQ(ProcessGrayMap(nullptr), kUserBadArgument);
    EXPECT_EQ(ProcessColorMap(nullptr), kUserBadArgument);
    // Still only the set-up's two commands: the refused SendUserMaps sent no command 7.
    EXPECT_TRUE(FakeMapDriver::Commands() == (std::vector<uint16_t>{4, 6}));
}

// User command 7: the kind in the parameter's low half, the source index in its high half.
TEST(ToneMapUser, SystemMapsCopiedOut)
{
    struct Case {
        uint32_t capsFlags;
        // Kind 0 copies the green map for gray and kind 1 the whole set. Kinds 3 to 5 copy one
        // colour, channel kind - 3, so 5 is channel 2, blue. Kinds 2 and 6 are refused.
        uint16_t kind;
        uint16_t source;
        short status;
        unsigned seed;      // the set's file
        unsigned channel;   // first map copied
        // Zero for a refused call: the comparison of copied entries is then between two empty
        // ranges, and the guard check covers the whole buffer instead.
        uint32_t entries;   // entries copied
    } cases[] = {
        {kFilm | kCapsAdf, 0, 0, 0, 1, 1, kEntries},     // gray: the green map
        {kFilm | kCapsAdf, 1, 1, 0, 2, 0, kSetEntries},  // the whole set
        {kFilm | kCapsAdf, 3, 2, 0, 3, 0, kEntries},     // red
        {kFilm | kCapsAdf, 4, 3, 0, 4, 1, kEntries},     // green of the feeder's set 3
        {kFilm | kCapsAdf, 5, 0, 0, 1, 2, kEntries},     // blue
        {kFilm | kCapsAdf, 2, 0, -3, 0, 0, 0},
        {kFilm | kCapsAdf, 6, 0, -3, 0, 0, 0},
        {kFilm | kCapsAdf, 1, 4, -3, 0, 0, 0},           // no such source
        {kCapsAdf, 1, 3, 0, 4, 0, kSetEntries},          // the feeder's set is set 1
        {kCapsAdf, 1, 1, -3, 0, 0, 0},                   // no film sets
        {kCapsAdf, 0, 2, -3, 0, 0, 0},
        {0, 1, 3, -3, 0, 0, 0},                          // no feeder set, nothing past the block
        {kFilm, 1, 3, -3, 0, 0, 0},
    };
    constexpr uint16_t kGuard = 0xBEEF;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "caps " << c.capsFlags << " kind " << c.kind << " source " << c.source);
        ScopedToneMaps maps;
        WriteSystemFiles(maps);
        FakeMapDriver::caps.dwFlags = c.capsFlags;
        ASSERT_TRUE(SetupMaps(nullptr));
        // The 64 extra entries stand behind even a whole set, so a copy that runs too far changes
        // a guard value.
        Entries out(kSetEntries + 64, kGuard);
        tagSCCB block{};
        block.wCommand = 7;
        // No row expects 99, so a status the call forgot to store would be noticed.
        block.nStatus = 99;
        block.lpData = out.data();
        // The source is widened to 32 bits before the shift, and the shift binds tighter than the
        // or: source 2 with kind 3 gives 0x00020003.
        block.dwParam = uint32_t{c.source} << 16 | c.kind;
        EXPECT_EQ(MapToUser(&block), c.status);
        EXPECT_EQ(block.nStatus, c.status);
        EXPECT_EQ(lpvBaseAddress[0], nullptr) << "block 0 unlocked again";
        const Entries set = PatternSet(c.seed);
        const Entries copied(out.begin(), out.begin() + c.entries);
        EXPECT_TRUE(copied == Entries(set.begin() + c.channel * kEntries, set.begin() + c.channel * kEntries + c.entries));
        EXPECT_TRUE(std::all_of(out.begin() + c.entries, out.end(), [](uint16_t e) { return e == kGuard; }))
            << "copied past " << c.entries << " entries";
    }

    ScopedToneMaps maps;
    tagSCCB block{};
    block.dwParam = 1;
    EXPECT_EQ(MapToUser(&block), kUserBadArgument) << "null data";
    Entries out(kSetEntries, kGuard);
    block.lpData = out.data();
    // Nothing has been set up in this part, so MapToUser would have to do it first, and without a
    // driver entry the set-up fails.
    lpfnScandrv = nullptr;
    EXPECT_EQ(MapToUser(&block), kUserFileOrMemory) << "no map set-up possible";
    EXPECT_EQ(block.nStatus, kUserFileOrMemory);
    EXPECT_EQ(MapToUser(nullptr), kUserBadArgument);
}

TEST(ToneMapUser, BrightnessAndContrastOnTheHostsMap)
{
    ScopedToneMaps maps;
    const Entries identity = Channel(IdentitySet(), 0);
    Entries map = identity;
    tagMAPADJUST adjust{map.data(), 64, 0};
    tagSCCB block{};
    block.wCommand = 8;
    block.lpData = &adjust;
    // The call needs the number of entries, which is known only after a set-up; until then it
    // reports the wrong state and leaves the map alone.
    EXPECT_EQ(UserAdjustMap(&block), kUserWrongState) << "before the geometry is known";
    EXPECT_EQ(block.nStatus, kUserWrongState);
    EXPECT_TRUE(map == identity);

    ASSERT_TRUE(SetupMaps(nullptr));
    struct Case {
        short brightness, contrast;
        bool nullMap;
        short status;
    } cases[] = {
        {127, 0, false, 0}, {-64, 127, false, 0}, {0, -30, false, 0}, {0, 0, false, 0},
        {128, 0, false, -3}, {0, -128, false, -3}, {-200, 0, false, -3}, {10, 10, true, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.brightness << " / " << c.contrast);
        map = identity;
        // The block keeps pointing at this same struct, so assigning new values here is enough to
        // change the next call's input.
        adjust = {c.nullMap ? nullptr : map.data(), c.brightness, c.contrast};
        EXPECT_EQ(UserAdjustMap(&block), c.status);
        EXPECT_EQ(block.nStatus, c.status);
        // A refused adjustment must not leave a half-changed map: with 128 or -128 in either field
        // the entries are still the identity. The limits shown are 127 accepted and -128 refused.
        EXPECT_TRUE(map == (c.status == 0 ? Adjusted(identity, c.brightness, c.contrast) : identity));
    }
    block.lpData = nullptr;
    EXPECT_EQ(UserAdjustMap(&block), kUserBadArgument);
    EXPECT_EQ(UserAdjustMap(nullptr), kUserBadArgument);
}

TEST(ToneMapUser, MapInfoAndGeometry)
{
    ScopedToneMaps maps;
    ASSERT_TRUE(SetupMaps(nullptr));
    unsigned char out[32];
    std::memset(out, 0xEE, sizeof out);
    tagSCCB block{};
    block.lpData = out;

    EXPECT_EQ(UserMapInfo(&block), 0);
    // Five 16-bit values: highest entry value, channels, bytes per entry, entries and gray
    // channel. The entries are the 16384 of miDll, not the 65536 of myMi, which would not fit in
    // 16 bits. Byte 10 must stay untouched.
    const uint16_t info[5] = {65535, 3, 2, 16384, 4};
    EXPECT_EQ(std::memcmp(out, info, sizeof info), 0);
    EXPECT_EQ(out[10], 0xEE);

    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(UserMapGeometry(&block), 0);
    // Low byte first: highest value 65535 in four bytes, 3 channels and 2 bytes per entry in two
    // each, 65536 entries in four (0, 0, 1, 0), then gray channel 4 in two. That makes 14 bytes
    // with no padding after them.
    const unsigned char geometry[14] = {0xFF, 0xFF, 0, 0, 3, 0, 2, 0, 0, 0, 1, 0, 4, 0};
    EXPECT_EQ(std::memcmp(out, geometry, sizeof geometry), 0);
    EXPECT_EQ(out[14], 0xEE);

    fMap16Bit = false;
    EXPECT_EQ(UserMapGeometry(&block), kUserNotRecognised);
    EXPECT_EQ(block.nStatus, kUserNotRecognised);

    // fMap16Bit is still false here, so the argument error shows that null data is tested before
    // the map width.
    block.lpData = nullptr;
    EXPECT_EQ(UserMapInfo(&block), kUserBadArgument);
    EXPECT_EQ(UserMapGeometry(&block), kUserBadArgument);
    EXPECT_EQ(block.nStatus, kUserBadArgument);
}

TEST(ToneMapUser, ResizeMapToTheDriversEntries)
{
    ScopedToneMaps maps;
    ASSERT_TRUE(SetupMaps(nullptr));
    Entries three = IdentitySet();
    // Reduces three maps in place from 65536 to 16384 entries. Four neighbours make one new entry,
    // and their sum is divided by 16: by 4 for the mean and by 4 again for the smaller value
    // range. The last sum is 262134, which gives 16383.
    ResizeMap(1, three.data());
    EXPECT_EQ(three[0], (0 + 1 + 2 + 3) / 16);
    EXPECT_EQ(three[16383], (65532 + 65533 + 65534 + 65535) / 16);
    EXPECT_EQ(three[16384], 0) << "the second map follows the first";
    // The reduced maps take up 3 * 16384 = 49152 entries, so this is the first one after them and
    // still holds its old identity value.
    EXPECT_EQ(three[49152], 49152) << "untouched past the three reduced maps";

    // 65536 is not a multiple of 3000, so there is no whole number of entries to join, and the map
    // stays as it was.
    miDll.wEntries = 3000;
    Entries one = IdentitySet();
    ResizeMap(0, one.data());
    EXPECT_TRUE(one == IdentitySet());
}

TEST(ToneMapUser, DitherTables)
{
    // The spare bytes behind the table catch a copy that is too long.
    unsigned char out[kDitherBytes + 8];
    tagSCCB block{};
    block.lpData = out;
    const unsigned char* const builtIn[] = {dtCoarseFatting, dtFineFatting, dtBayer, dtVerticalLine};
    for (uint16_t index = 0; index < 4; ++index) {
        std::memset(out, 0xEE, sizeof out);
        block.dwParam = 0xFFFF0000u | index;  // the high half is not read
        EXPECT_EQ(UserDitherTable(&block), 0);
        EXPECT_EQ(std::memcmp(out, builtIn[index], kDitherBytes), 0);
        EXPECT_EQ(out[kDitherBytes], 0xEE);
    }
    const unsigned char bayerRow0[8] = {208, 98, 19, 16, 72, 90, 20, 17};
    block.dwParam = 2;
    ASSERT_EQ(UserDitherTable(&block), 0);
    EXPECT_EQ(std::memcmp(out, bayerRow0, 8), 0);
    EXPECT_EQ(out[63], 28);
    EXPECT_EQ(dtCoarseFatting[0], 165);
    EXPECT_EQ(dtFineFatting[9], 208);
    EXPECT_EQ(dtVerticalLine[63], 11);

    // Index 4 is the user-defined table in Dithers, but this command gives out only the four
    // built-in ones.
    block.dwParam = 4;
    EXPECT_EQ(UserDitherTable(&block), kUserBadArgument);
    EXPECT_EQ(block.nStatus, kUserBadArgument);
    block.dwParam = 0;
    block.lpData = nullptr;
    EXPECT_EQ(UserDitherTable(&block), kUserBadArgument);

    // The scan's table.
    tagSCANINFO request{};
    request.wDither = 2;
    // The chosen table is copied into dtUserDefine and the request is pointed at that copy, not at
    // the built-in table.
    ProcessDither(&request);
    EXPECT_EQ(request.lpDither, dtUserDefine);
    EXPECT_EQ(std::memcmp(dtUserDefine, dtBayer, kDitherBytes), 0);
    EXPECT_EQ(Dithers[4], dtUserDefine);

    unsigned char own[kDitherBytes];
    for (unsigned i = 0; i < kDitherBytes; ++i)
        own[i] = static_cast<unsigned char>(3 * i);
    // Index 4 takes the table from the request's own pointer. Its bytes differ from the Bayer
    // table left by the call before, so the comparison proves a new copy was made.
    request = {};
    request.wDither = 4;
    request.lpDither = own;
    ProcessDither(&request);
    EXPECT_EQ(request.lpDither, dtUserDefine);
    EXPECT_EQ(std::memcmp(dtUserDefine, own, kDitherBytes), 0);
    // Source and destination are now the same memory, and the table must come through unchanged.
    ProcessDither(&request);  // its own table is now dtUserDefine itself
    EXPECT_EQ(std::memcmp(dtUserDefine, own, kDitherBytes), 0);

    for (uint16_t index : {4, 5, 0xFFFF}) {
        request = {};
        request.wDither = index;  // 4 with a null table, or beyond the tables
        // No usable table means no copy: the request's pointer stays null and dtUserDefine keeps
        // the bytes of the last good call.
        ProcessDither(&request);
        EXPECT_EQ(request.lpDither, nullptr);
        EXPECT_EQ(std::memcmp(dtUserDefine, own, kDitherBytes), 0);
    }
    // There is nothing to compare here; the call only has to return when given no request.
    ProcessDither(nullptr);
}

}  // namespace
