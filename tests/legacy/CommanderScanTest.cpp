// The user command layer's scan set-up and start against a driver entry of the test's own: the
// request's checks, what the driver is sent and in which order, the maps it receives, and the
// start's messages to the host's procedure on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "CommanderBench.h"
#include "legacy/LegacyAttach.h"
#include "legacy/ToneMaps.h"

namespace {

using Driver = FakeCommandDriver;
using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

short SetUpScan(tagSCANINFO request, uint16_t owner)
{
    return User(16, &request, 0, owner);
}

// Each row changes the bed request (or the caps) and gives the set-up's status.
TEST(CommanderSetUp, ChecksTheRequest)
{
    // Positions and sizes count in 300ths of an inch against the bench's lens of 2550 by 3508. A
    // right edge at 2250 + 300 = 2550 passes and 2551 fails. x = 65535 plus 300 is 65835, which
    // cut to 16 bits would be 299 and seem to fit. Width 2 at 100 dpi is 2 * 100 / 300, less than
    // one pixel.
    struct Case {
        const char* name;
        std::function<void(tagSCANINFO&)> change;
        short status;
    } cases[] = {
        {"the request as it is", [](tagSCANINFO&) {}, 0},
        {"lens equal to the count", [](tagSCANINFO& r) { r.idef.wLens = 1; }, -3},
        {"type 4, the highest", [](tagSCANINFO& r) { r.idef.wType = kTypeColor48; }, 0},
        {"type 5", [](tagSCANINFO& r) { r.idef.wType = 5; }, -3},
        {"brightness 127, contrast -127", [](tagSCANINFO& r) { r.nBrightness = 127, r.nContrast = -127; }, 0},
        {"brightness 128", [](tagSCANINFO& r) { r.nBrightness = 128; }, -3},
        {"contrast -128", [](tagSCANINFO& r) { r.nContrast = -128; }, -3},
        {"right edge on the width", [](tagSCANINFO& r) { r.idef.wX = 2550 - 300; }, 0},
        {"right edge past the width", [](tagSCANINFO& r) { r.idef.wX = 2550 - 299; }, -3},
        {"bottom edge past the length", [](tagSCANINFO& r) { r.idef.wY = 3508 - 299; }, -3},
        {"edges whose sum passes 16 bits", [](tagSCANINFO& r) { r.idef.wX = 0xFFFF; }, -3},
        {"x resolution at the maximum", [](tagSCANINFO& r) { r.idef.wXDpi = 4800; }, 0},
        {"x resolution past the maximum", [](tagSCANINFO& r) { r.idef.wXDpi = 4801; }, -3},
        {"y resolution past the maximum", [](tagSCANINFO& r) { r.idef.wYDpi = 4801; }, -3},
        {"no pixel", [](tagSCANINFO& r) { r.idef.wWidth = 2, r.idef.wXDpi = 100; }, -3},
        {"no line", [](tagSCANINFO& r) { r.idef.wHeight = 0; }, -3},
        {"bit code 4", [](tagSCANINFO& r) { r.idef.wBitCode = 4; }, 0},
        {"bit code 3", [](tagSCANINFO& r) { r.idef.wBitCode = 3; }, -3},
        {"bit code 33", [](tagSCANINFO& r) { r.idef.wBitCode = 33; }, -3},
        {"bit code 3 on 1-bit black and white (not checked)",
         [](tagSCANINFO& r) { r.idef.wType = kTypeBw, r.idef.wBitCode = 3; }, 0},
        {"restricted gray", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted; }, 0},
        {"restricted colour 24", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted, r.idef.wType = 3; }, 0},
        {"restricted colour 48", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted, r.idef.wType = 4; }, -3},
        {"restricted 16-bit gray", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted, r.idef.wType = 1; }, -3},
        {"restricted, aligned to 4", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted | kDefAlign4; }, -3},
        {"restricted, red and blue swapped", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted | kDefSwapRB; }, -3},
        {"restricted, bottom-up", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted | kDefBottomUp; }, -3},
        {"restricted, aligned to 2", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted | kDefAlign2; }, -3},
        {"restricted, flag 0x8000", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted | kDefImageFlag8; }, -3},
        {"restricted, feeder", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted | kDefAdf; }, -3},
        {"restricted, bit code 4", [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted, r.idef.wBitCode = 4; }, -3},
        {"restricted at the optical x resolution",
         [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted, r.idef.wXDpi = 1200; }, 0},
        {"restricted above the optical x resolution",
         [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted, r.idef.wXDpi = 1201; }, -3},
        {"restricted above the optical y resolution",
         [](tagSCANINFO& r) { r.idef.dwFlags = kDefRestricted, r.idef.wYDpi = 1201; }, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bench for each row: the set-up flag and the sent list of an accepted row would
        // otherwise carry over into the next.
        CommanderBench bench;
        const uint16_t owner = OpenAndLock();
        // Taken after the lock and before the set-up, so the comparison below shows whether a
        // refused request left even one byte in the layer's current one.
        const tagSCANINFO before = g_commander.sInf;
        tagSCANINFO request = BedRequest();
        c.change(request);
        EXPECT_EQ(SetUpScan(request, owner), c.status);
        EXPECT_EQ((g_commander.dwFlag & kFlagSetUp) != 0, c.status == 0);
        EXPECT_EQ(Driver::Sent(14), c.status == 0);
        if (c.status != 0) {
            EXPECT_EQ(std::memcmp(&g_commander.sInf, &before, sizeof before), 0) << "the current request stays";
        }
    }
}

// The area check (user command 9) accepts a lens equal to the count, which the set-up refuses.
TEST(CommanderSetUp, AreaCheckAcceptsALensEqualToTheCount)
{
    CommanderBench bench;
    const uint16_t owner = OpenAndLock();
    tagIMGLAYOUT layout{};
    layout.idef = BedRequest().idef;
    layout.idef.wLens = 1;
    EXPECT_EQ(User(9, &layout), 0);
    EXPECT_EQ(Val(layout.dwPixels), 300u) << "the driver filled the record";
    layout.idef.wLens = 2;
    EXPECT_EQ(User(9, &layout), -3);
    layout.idef.wLens = 0;
    layout.idef.wBitCode = 3;
    EXPECT_EQ(User(9, &layout), -3);
    layout.idef.wType = kTypeGray16;
    EXPECT_EQ(User(9, &layout), 0) << "bit codes are checked from type 2 on";

    tagSCANINFO request = BedRequest();
    request.idef.wLens = 1;
    EXPECT_EQ(SetUpScan(request, owner), -3);
}

TEST(CommanderSetUp, WhatTheDriverIsSent)
{
    CommanderBench bench;
    const uint16_t owner = OpenAndLock();
    // Drops what the open and the lock sent, so the lists below hold the set-up alone.
    Driver::sent.clear();
    tagSCANINFO request = BedRequest();
    request.idef.dwFlags = kDefSwapRB;
    ASSERT_EQ(SetUpScan(request, owner), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{5, 20, 7, 14})) << "lens info, lens, maps, set-up";
    EXPECT_EQ(Val(Driver::setUp.idef.dwFlags), 0u) << "red and blue swap in 24-bit colour only";

    Driver::sent.clear();
    request.idef.wType = kTypeColor24;
    ASSERT_EQ(SetUpScan(request, owner), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{5, 7, 14})) << "the lens is sent once";
    EXPECT_EQ(Val(Driver::setUp.idef.dwFlags), uint32_t{kDefSwapRB});

    // Above the optical resolution: the layouts of the target and of the source.
    Driver::sent.clear();
    // 2400 dpi is twice the optical 1200: the driver scans at 1200 and the layer enlarges by two,
    // which takes one layout query for each of the two sizes.
    request.idef.wXDpi = 2400;
    ASSERT_EQ(SetUpScan(request, owner), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{5, 7, 8, 8, 14}));
    EXPECT_EQ(Val(Driver::setUp.idef.wXDpi), 1200) << "scanned at the optical resolution";
    EXPECT_TRUE(g_enlarge.fSwEnlarge);

    // 16-bit gray sends its dither table.
    Driver::sent.clear();
    request = BedRequest();
    request.idef.wType = kTypeGray16;
    unsigned char dither[kDitherBytes] = {};
    request.lpDither = dither;
    ASSERT_EQ(SetUpScan(request, owner), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{5, 19, 7, 14}));
}

TEST(CommanderSetUp, NegativeFilmMapsReachTheDriverReversed)
{
    CommanderBench bench;
    // Set before the open, because the open is when the layer fetches its copy of the
    // capabilities.
    FakeMapDriver::caps.dwFlags |= kCapsPositive | kCapsNegative;
    const uint16_t owner = OpenAndLock();
    tagSCANINFO request = BedRequest();
    request.idef.wType = kTypeColor24;
    for (uint32_t flags : {uint32_t{kDefPositive}, uint32_t{kDefNegative}}) {
        SCOPED_TRACE(flags);
        FakeMapDriver::sent.clear();
        request.idef.dwFlags = flags;
        ASSERT_EQ(SetUpScan(request, owner), 0);
        ASSERT_EQ(FakeMapDriver::sent.size(), 1u);
        const auto& maps = FakeMapDriver::sent[0].maps;
        ASSERT_EQ(maps.size(), kSetEntries);
        const bool reversed = flags == kDefNegative;
        for (uint32_t channel = 0; channel < 3; ++channel) {
            // The three channels lie one after another, kEntries values each. Only the ends are
            // compared: 0 to 65535 for positive film, 65535 to 0 for negative.
            EXPECT_EQ(maps[channel * kEntries], reversed ? 65535 : 0);
            EXPECT_EQ(maps[channel * kEntries + kEntries - 1], reversed ? 0 : 65535);
        }
    }
}

// The map set-up failing when the blocks are needed: -4, and nothing set up.
TEST(CommanderSetUp, NoMapBlocks)
{
    CommanderBench bench;
    const uint16_t owner = OpenAndLock();
    // The open made the map blocks; they are freed so that the set-up needs new ones. The map info
    // fails only from here on, since set earlier it would make the open itself answer -4.
    _GlobalFree(0);
    _GlobalFree(1);
    FakeMapDriver::infoStatus = -13;
    Driver::sent.clear();
    EXPECT_EQ(SetUpScan(BedRequest(), owner), -4);
    EXPECT_FALSE(Driver::Sent(14));
    EXPECT_EQ(Val(g_commander.dwFlag & kFlagSetUp), 0u);
    EXPECT_EQ(lpvBaseAddress[0], nullptr);
    EXPECT_EQ(lpvBaseAddress[1], nullptr);
}

// With enlargement the read size is at least four target lines.
TEST(CommanderSetUp, ReadSizeWithEnlargement)
{
    CommanderBench bench;
    const uint16_t owner = OpenAndLock();
    tagSCANINFO request = BedRequest();
    request.idef.wXDpi = 2400;
    ASSERT_EQ(SetUpScan(request, owner), 0);
    // The driver's own size, 100 bytes, is below the floor: a line of one inch at 2400 dpi in
    // 8-bit gray is 2400 bytes, so four lines make 9600 and win.
    Driver::returns[28] = 100;
    tagSCCB block = UserBlock(23, nullptr, 0, owner);
    ScannerCommander(&block);
    EXPECT_EQ(Val(block.nStatus), 0);
    EXPECT_EQ(Val(block.dwResult), uintptr_t{4 * g_enlarge.crInfEn.dwBytesPerLine});
    EXPECT_EQ(Val(g_enlarge.crInfEn.dwBytesPerLine), 2400u);
}

// Each test begins with the layer open, locked, set up for the bed request and holding a message
// procedure. The fixture is built anew for every test, and the bench member is constructed before
// SetUp runs, so the open reaches the fake entry.
class CommanderStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = OpenAndLock();
        ASSERT_EQ(User(16, &request, 0, owner), 0);
        // Comes after the lock, since without one this command answers -8.
        ASSERT_EQ(User(22, reinterpret_cast<void*>(&ScriptedMessages::Proc), 0, owner), 0);
        Driver::sent.clear();
    }
    // User command 17; the codes the tests expect are the driver's, a separate numbering in which
    // the start begins with 15.
    short Start() { return User(17, nullptr, 0, owner); }

    CommanderBench bench;
    tagSCANINFO request = BedRequest();
    uint16_t owner = 0;
};

TEST_F(CommanderStart, MessagesOnTheWay)
{
    Driver::answers[22] = {5, 5, 0};
    Driver::returns[24] = 350;
    // A failing 25 does not fail the start: message 3 goes out and command 26 is sent, neither of
    // which happens when 25 answers 0.
    Driver::answers[25] = {-13};
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(Start(), 0);
    // The first message 2 carries the whole 350 ms, the next ones each pass: 100 + 100 + 100 + 50.
    // The last pass still takes its full 100 ms, which is 6 ticks of 1/60 s, so the warm-up costs
    // 24 ticks and the home wait 12.
    EXPECT_EQ(ScriptedMessages::calls, (Calls{{0, 0}, {2, 350}, {2, 100}, {2, 100}, {2, 100}, {2, 50}, {3, 0}, {4, 0}}));
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{15, 22, 22, 22, 22, 24, 25, 26}));
    EXPECT_EQ(platform::TickCount() - start, 6u * 6) << "two home passes and four warm-up passes of 100 ms";
    EXPECT_TRUE(g_commander.dwFlag & kFlagScanning);
    EXPECT_EQ(Start(), -8) << "a start while the scan runs";
}

TEST_F(CommanderStart, TheProcedureEndsTheWarmUp)
{
    Driver::returns[24] = 30000;
    // The procedure answers 0 to the first message and 1 to the second. The 1 cuts the 30 s short
    // after one pass, and the start still succeeds and goes on to message 4.
    ScriptedMessages::Reset({0, 1});
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(ScriptedMessages::calls, (Calls{{2, 30000}, {2, 100}, {4, 0}}));
}

TEST_F(CommanderStart, WarmUpWithoutAProcedure)
{
    // The capabilities without the message procedure: the start forgets it.
    g_commander.sCaps.dwFlags &= ~uint32_t{kCapsMessageProc};
    // 1000 ms are ten passes of 6 ticks, 60 in all: the wait runs in full although nobody is told
    // of it.
    Driver::returns[24] = 1000;
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(ScriptedMessages::calls.empty());
    EXPECT_EQ(Val(g_commander.lpfnMsgProc), nullptr);
    EXPECT_EQ(platform::TickCount() - start, 60u);
}

TEST_F(CommanderStart, CarriageNeverHome)
{
    // The single answer repeats without end, so only the time limit stops the wait, and the start
    // returns the driver's 5.
    Driver::answers[22] = {5};
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(Start(), 5);
    EXPECT_EQ(Val(g_commander.dwFlag & kFlagScanning), 0u);
    EXPECT_GE(platform::TickCount() - start, kHomeWaitTicks);
    EXPECT_LE(platform::TickCount() - start, kHomeWaitTicks + 6);
    EXPECT_EQ(ScriptedMessages::calls, (Calls{{0, 0}}));
    EXPECT_FALSE(Driver::Sent(24));
}

TEST_F(CommanderStart, HomeGivenUpThenTrusted)
{
    // -20 ends the wait without becoming the start's status: home is asked once more, and that 0
    // lets the warm-up question, 24, follow.
    Driver::answers[22] = {5, -20, 0};
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{15, 22, 22, 22, 24, 25}));
}

TEST_F(CommanderStart, PrepareRefused)
{
    Driver::answers[15] = {2};
    EXPECT_EQ(Start(), 2);
    EXPECT_EQ(Val(g_commander.dwFlag & kFlagScanning), 0u);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{15}));
}

TEST_F(CommanderStart, LensChangeAndEnlargedLines)
{
    // Written into the layer's own copy after the open. With one lens the start does not ask 23;
    // with two it does, and the answer 1 makes it announce message 1 and send the lens again.
    g_commander.sCaps.wLenses = 2;
    Driver::answers[23] = {1};
    tagSCANINFO enlarged = BedRequest();
    // Enlarged in y alone: one inch at the optical 1200 dpi gives 1200 source lines, the number
    // that message 4 carries. A scan without enlargement sends 0 there.
    enlarged.idef.wYDpi = 2400;
    ASSERT_EQ(User(16, &enlarged, 0, owner), 0);
    Driver::sent.clear();
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(Driver::Codes(), (std::vector<uint16_t>{15, 22, 23, 20, 24, 25}));
    EXPECT_EQ(ScriptedMessages::calls, (Calls{{1, 0}, {4, 1200}})) << "the source lines to spool";
}

TEST_F(CommanderStart, EndAndStartAgain)
{
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(User(19, nullptr, 0, owner), 0);
    // The end takes away the scanning flag alone; lock and set-up remain, which is why a read
    // answers -8 while a new start is accepted.
    EXPECT_EQ(Val(g_commander.dwFlag), uint32_t{kFlagLocked | kFlagSetUp});
    EXPECT_EQ(User(18, nullptr, 0, owner), -8) << "no read after the end";
    EXPECT_EQ(Start(), 0) << "the set-up stays";
}

}  // namespace

namespace {

// Whatever ends an enlarged scan that has spooled closes its spool: the end, an unlock during the
// scan, the last close and the detach.
TEST(CommanderSpool, EveryEndClosesIt)
{
    // Each way out is handed the owner id, though close and detach have no use for it. OpenAndLock
    // opens once, so a single close is the last one.
    struct Case {
        const char* name;
        std::function<void(uint16_t owner)> end;
    } cases[] = {
        {"end", [](uint16_t owner) { EXPECT_EQ(User(19, nullptr, 0, owner), 0); }},
        {"unlock", [](uint16_t owner) { EXPECT_EQ(User(20, nullptr, 0, owner), 0); }},
        {"last close", [](uint16_t) { EXPECT_EQ(User(1), 0); }},
        {"detach", [](uint16_t) { DllMain_dettach(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The detach clears lpfnScandrv, so a case that follows it needs a bench that sets the
        // entry again.
        CommanderBench bench;
        const uint16_t owner = OpenAndLock();
        tagSCANINFO request = BedRequest();
        request.idef.wXDpi = request.idef.wYDpi = 2400;
        ASSERT_EQ(User(16, &request, 0, owner), 0);
        ASSERT_EQ(User(17, nullptr, 0, owner), 0);
        // Four target lines of 2400 bytes, 9600 in all; the read answers in lines, hence the 4
        // below.
        std::vector<uint8_t> buffer(4 * g_enlarge.crInfEn.dwBytesPerLine);
        tagSCCB read = UserBlock(18, buffer.data(), static_cast<uint32_t>(buffer.size()), owner);
        ScannerCommander(&read);
        ASSERT_EQ(Val(read.nStatus), 0);
        ASSERT_EQ(Val(read.dwResult), uintptr_t{4});
        // Asserted before the end, since the checks after it would also pass if the scan had never
        // spooled.
        ASSERT_TRUE(g_enlarge.spooled);
        ASSERT_TRUE(g_enlarge.hMem);
        ASSERT_TRUE(g_enlarge.hFile.IsOpen());
        c.end(owner);
        EXPECT_FALSE(g_enlarge.spooled);
        EXPECT_FALSE(g_enlarge.hFile.IsOpen());
        EXPECT_FALSE(g_enlarge.hMem);
    }
}

}  // namespace
