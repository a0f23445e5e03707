// The driver object's connection on a model's simulated scanner, checked on the wire: open and
// close with the process's connection count, the engine's capability records, the driver lock
// with its owner ids, the panel buttons and the feeder's paper; and the command table's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LegacyDriverBench.h"
#include "Bundle.h"
#include "TempDir.h"
#include "controller/SimChip.h"
#include "frontend/FrontEndShared.h"
#include "shell/SimScanner.h"

namespace {

constexpr const char* kSystemClock = "W8C 0010:";  // the bring-up's system clock
// The close check looks for this line and then expects the off line directly after it. Its absence
// shows that a close sent no reset at all.
constexpr const char* kResetOn = "W83 0000: 03 10";
constexpr const char* kResetOff = "W83 0000: 03 00";
// Counting this line tells whether command 9 asked the chip. The answer 0 can't tell, as it also
// stands for no press.
constexpr const char* kInterruptRead = "R8E 0021";

TEST(LegacyConnection, OpensCountAndTheChipComesUpOnce)
{
    LegacyBench b;
    ASSERT_EQ(b.q.Command(0), 0);
    EXPECT_TRUE(b.q.m_bOpened);
    EXPECT_TRUE(b.q.m_bInitialized);
    EXPECT_EQ(g_RefCount.load(), 1);
    EXPECT_EQ(b.Lines(kSystemClock), 1u) << "the first connection brings the chip up";
    EXPECT_EQ(b.dev->openHandles(), 1);

    // Clearing the transcript before a command limits the checks after it to that command's own
    // traffic.
    b.dev->transcript().clear();
    ASSERT_EQ(b.q.Command(0), 0);
    EXPECT_EQ(g_RefCount.load(), 2);
    EXPECT_TRUE(b.dev->transcript().lines().empty()) << "a second open only counts";
    EXPECT_EQ(b.dev->openHandles(), 1) << "no second device handle";

    b.dev->transcript().clear();
    // The count goes from 2 to 1 here, so the close must leave both the chip and the device handle
    // alone. Only the next close, from 1 to 0, runs the closing steps.
    ASSERT_EQ(b.q.Command(1), 0);
    EXPECT_EQ(g_RefCount.load(), 1);
    EXPECT_TRUE(b.q.m_bOpened) << "the other connection still uses the device";
    EXPECT_TRUE(b.dev->transcript().lines().empty());

    ASSERT_EQ(b.q.Command(1), 0);
    EXPECT_EQ(g_RefCount.load(), 0);
    EXPECT_FALSE(b.q.m_bOpened);
    EXPECT_FALSE(b.q.m_bInitialized);
    EXPECT_EQ(b.dev->openHandles(), 0);
    // Both asserts below must come before the dereference: with the on line missing or last in the
    // list, on + 1 could not be read.
    const auto lines = b.dev->transcript().lines();
    const auto on = std::find(lines.begin(), lines.end(), kResetOn);
    ASSERT_NE(on, lines.end()) << "the register reset pair";
    ASSERT_NE(on + 1, lines.end());
    EXPECT_EQ(*(on + 1), kResetOff);

    b.dev->transcript().clear();
    ASSERT_EQ(b.q.Command(1), 0);
    EXPECT_EQ(g_RefCount.load(), 0) << "never below 0";
    EXPECT_EQ(b.Lines(kResetOn), 0u) << "no reset pair without a brought-up connection";
}

TEST(LegacyConnection, AConnectionCountedElsewhereSkipsTheBringUp)
{
    LegacyBench b;
    // Setting the count by hand stands for a connection held by another user of the process, while
    // this object itself is not open yet. The open must still get its own access to the scanner,
    // but may not bring up a chip that is already in use.
    g_RefCount = 1;
    ASSERT_EQ(b.q.Command(0), 0);
    EXPECT_EQ(g_RefCount.load(), 2);
    EXPECT_EQ(b.Lines(kSystemClock), 0u);
    // The bus speed and the chip reset, nothing of the bring-up.
    EXPECT_EQ(b.dev->transcript().lines(), (std::vector<std::string>{"R8E 0000 #1: 08", "W83 0000: 0E FF"}));
    ASSERT_EQ(b.q.Command(1), 0);
    // The close takes back only its own count, from 2 to 1, and leaves the other user's in place.
    EXPECT_EQ(g_RefCount.load(), 1);
}

TEST(LegacyConnection, NoScannerOrNoSettingsEntry)
{
    {
        LegacyBench b(test_model::kArdo, false);
        EXPECT_EQ(b.q.Command(0), -13);
        EXPECT_FALSE(b.q.m_bOpened);
        EXPECT_FALSE(b.q.m_bInitialized);
        EXPECT_EQ(g_RefCount.load(), 0);
    }
    {
        LegacyBench b;
        TempDir empty;  // no settings list
        // The directory has to change before the open, which then finds a scanner but no settings
        // for it. The answer is the same -13 as without a scanner, so the handle count below is
        // what shows that the found device was closed again.
        platform::SetResourceDirectory(empty.path());
        EXPECT_EQ(b.q.Command(0), -13);
        EXPECT_FALSE(b.q.m_bOpened);
        EXPECT_FALSE(b.q.m_bInitialized);
        EXPECT_EQ(g_RefCount.load(), 0);
        EXPECT_EQ(b.dev->openHandles(), 0) << "the scanner without a settings entry is let go";
        EXPECT_EQ(b.Lines(kSystemClock), 0u);
    }
}

TEST(LegacyConnection, EngineRecordsRegisteredWhileOpen)
{
    LegacyBench b(test_model::kCyra);
    ASSERT_EQ(api, nullptr);
    ASSERT_EQ(b.q.Command(0), 0);
    EXPECT_EQ(DeviceCap.pSource[kApiAdf], &AdfCap) << "the feeder's record, for the memory plan and calibration";
    EXPECT_EQ(DeviceCap.pSource[kApiReflective], nullptr) << "the reflective slot stays empty";
    EXPECT_TRUE(b.q.HasFlatbed());
    ASSERT_EQ(b.q.Command(1), 0);
    // The close has to empty the slot again, or the engine would still see a feeder after the
    // connection ended.
    EXPECT_EQ(DeviceCap.pSource[kApiAdf], nullptr);
    EXPECT_EQ(DeviceCap.pSource[kApiReflective], nullptr);
}

TEST(LegacyConnection, LockHandsOutNewOwnerIds)
{
    LegacyBench b;
    uintptr_t first = 0;
    uintptr_t refused = 0xABCD;
    uintptr_t second = 0;
    ASSERT_EQ(b.q.Command(2, 0, nullptr, &first), 0);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(b.q.Command(2, 0, nullptr, &refused), -9);
    EXPECT_EQ(b.q.Command(3), 0);
    EXPECT_FALSE(g_lock.load());
    ASSERT_EQ(b.q.Command(2, 0, nullptr, &second), 0);
    EXPECT_NE(second, 0u);
    // A fresh id for each successful lock keeps an earlier holder's id from matching the present
    // one.
    EXPECT_NE(second, first);
    EXPECT_EQ(b.q.Command(3), 0);
}

TEST(LegacyConnection, UnlockStopsAStartedStaticScan)
{
    LegacyBench b;
    ASSERT_EQ(b.q.Command(0), 0);
    b.q.Setting(PropRow::StaticLines, {0});  // whatever the setting holds
    tagIMG& img = b.q.m_imgOut;
    img = {};
    // One channel of 64 pixels at 16 bits makes 128 bytes, which is the line size set here and the
    // size of the buffer passed to the read. Change them together.
    img.nBits = 16;
    img.nXDpi = img.nYDpi = 300;
    img.nX = 100;
    img.nPixels = 64;
    img.nBytesPerLine = 128;
    img.nLines = 1;
    b.q.m_nSource = b.q.m_nScanSource = 0;
    ASSERT_EQ(b.q.Command(2), 0);
    ASSERT_TRUE(b.q.StartStaticScan());
    std::vector<uint8_t> line(128);
    ASSERT_TRUE(b.q.ReadStaticLine(line.data(), 128, -1)) << "a read kept open";
    // The chip must be seen scanning before the unlock. Otherwise the same check after it would
    // pass without the unlock having stopped anything.
    ASSERT_TRUE(b.dev->withChip([](sim::SimChip& chip) { return chip.scanning(); }));

    EXPECT_EQ(b.q.Command(3), 0);
    EXPECT_FALSE(g_lock.load());
    EXPECT_EQ(b.q.m_pStaticLine, nullptr) << "the static scan stopped";
    EXPECT_EQ(b.q.m_nStaticLines, 0);
    EXPECT_FALSE(b.dev->withChip([](sim::SimChip& chip) { return chip.scanning(); }));
}

// Opens the connection and sets up four buttons with status mask 0x1F. The place of an id in the
// ButtonID list gives the button number, so 0x12, the second id, answers 2. The constructor uses
// EXPECT because gtest's ASSERT macros return from the function and can't be used in a
// constructor. The transcript is cleared last, so that reads made by the open don't count as
// polls.
struct ButtonBench : LegacyBench {
    ButtonBench()
    {
        EXPECT_EQ(q.Command(0), 0);
        q.Setting(PropRow::Buttons, {4, 0x1F});
        q.Setting(PropRow::ButtonID, {0x11, 0x12, 0x13, 0x14});
        dev->transcript().clear();
    }
    // The raised status stays pending on the simulated chip until a poll reads it, so a press made
    // while the lock is held is found later.
    void Press(uint8_t v)
    {
        dev->withChip([&](sim::SimChip& chip) { chip.raiseInterrupt(v); });
    }
};

TEST(LegacyConnection, ButtonsWhileLockedAnswerZeroAndKeepTheLock)
{
    ButtonBench b;
    ASSERT_EQ(b.q.Command(2), 0);
    b.Press(0x12);
    EXPECT_EQ(b.q.Command(9), 0);
    EXPECT_TRUE(g_lock.load()) << "the lock stays with its holder";
    EXPECT_EQ(b.Lines(kInterruptRead), 0u) << "no poll while the lock is held";
    ASSERT_EQ(b.q.Command(3), 0);
    EXPECT_EQ(b.q.Command(9), 2) << "the press is still there once the lock is free";
}

TEST(LegacyConnection, ButtonMapping)
{
    ButtonBench b;
    struct Case {
        uint8_t status;
        short button;
    };
    // 0xF1 masked by 0x1F is 0x11: button 1; 0x05 matches none; no press reads 0.
    for (const Case& c : {Case{0xF1, 1}, Case{0x13, 3}, Case{0x14, 4}, Case{0x05, 0}}) {
        b.Press(c.status);
        EXPECT_EQ(b.q.Command(9), c.button) << std::hex << int(c.status);
        EXPECT_FALSE(g_lock.load()) << "the poll releases the lock";
    }
    // The 0x05 press matched no button but was still used up by its poll, so nothing is pending
    // here.
    EXPECT_EQ(b.q.Command(9), 0) << "no press";
    // Four presses and the one call without a press make five polls, one read each.
    EXPECT_EQ(b.Lines(kInterruptRead), 5u);

    b.q.Setting(PropRow::Buttons, {0, 0});
    // A press is pending here, so the 0 below comes from the button count of 0 and not from an
    // idle chip.
    b.Press(0x11);
    b.dev->transcript().clear();
    EXPECT_EQ(b.q.Command(9), 0);
    EXPECT_EQ(b.Lines(kInterruptRead), 0u) << "a model without buttons is not polled";
}

TEST(LegacyConnection, FeederPaperAfterAPage)
{
    LegacyBench b;
    ASSERT_EQ(b.q.Command(0), 0);
    b.dev->transcript().clear();
    b.q.m_nAdfPages = 0;
    EXPECT_EQ(b.q.Command(12), 0) << "before any feeder page";
    EXPECT_TRUE(b.dev->transcript().lines().empty()) << "the sensors are not even read";

    // The carriage away from home: the home input reports a document.
    b.dev->withScanner([](sim::SimScanner& s) { s.mechanics().placeCarriage(5000); });
    // With pages counted the sensors do get read. A reported document means the run goes on, so
    // the answer is 0 and the count stays at 2.
    b.q.m_nAdfPages = 2;
    EXPECT_EQ(b.q.Command(12), 0);
    EXPECT_EQ(b.q.m_nAdfPages, 2);

    b.dev->withScanner([](sim::SimScanner& s) { s.mechanics().placeCarriage(0); });
    EXPECT_EQ(b.q.Command(12), 4) << "no document, the paper path clear";
    EXPECT_EQ(b.q.m_nAdfPages, 0) << "the page count reset";
    // The reset count makes the 4 a one-time answer: the next call is back in the state before any
    // feeder page.
    EXPECT_EQ(b.q.Command(12), 0);
}

TEST(LegacyCommands, TableAnswers)
{
    // Declared before the driver object, so it is built first and destroyed last, and the object
    // lives wholly within the fresh globals.
    FreshDriverGlobals globals;
    TestQuenlor q;
    struct Case {
        uint16_t command;
        short status;
    };
    // Without a connection the answers fall into three groups: 0 for commands with nothing to do
    // or report, -13 for those that can't be carried out, and -2 for numbers the table doesn't
    // take, such as 41 and up to 0xFFFF.
    for (const Case& c : {Case{10, 0}, Case{11, 0}, Case{13, 0}, Case{20, 0}, Case{12, 0}, Case{9, 0},
                          Case{18, -13}, Case{19, -13}, Case{21, -13}, Case{23, -13}, Case{27, -13},
                          Case{31, -13}, Case{32, -13}, Case{33, -13}, Case{35, -13}, Case{40, -13},
                          Case{14, -13}, Case{34, -13}, Case{41, -2}, Case{42, -2}, Case{44, -2}, Case{45, -2},
                          Case{0x8000, -2}, Case{0xFFFF, -2}}) {
        // The odd start value makes a stray write visible, even a write of 0.
        uintptr_t ret = 0x5A5A;
        EXPECT_EQ(q.Command(c.command, 0, nullptr, &ret), c.status) << c.command;
        EXPECT_EQ(ret, 0x5A5Au) << "command " << c.command << " writes no return value";
    }
    // A read without a scan: no lines.
    uintptr_t lines = 0x5A5A;
    // Unlike the commands above, the read does write its return value when it fails: the line
    // count becomes 0, so a caller that looks only at the count sees no lines.
    EXPECT_EQ(q.Command(16, 4096, nullptr, &lines), -13);
    EXPECT_EQ(lines, 0u);
    EXPECT_FALSE(g_lock.load());
}

}  // namespace
