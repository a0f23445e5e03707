// The older interface's lamp and service commands and the commands around a scan, on a model's
// simulated scanner and the virtual clock: the warm-up left, the lamp-off timer on the chip, the
// service block's sub-commands by table (lamp, timer, carriage, device information, static lines,
// origin adjustment, timing generator, the ones without an action), the request's set-up, the
// calibration due and run, the read buffer's size, readiness, the way home and the CIS
// calibration's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "LegacyDriverBench.h"
#include "asic/Asic.h"
#include "controller/SimChip.h"
#include "legacy/LegacyServiceBlock.h"
#include "shell/SimDevice.h"
#include "shell/SimScanner.h"

namespace {

using Keys = TestQuenlor::Keys;

// A service block of this sub-command, every other byte 0xCC.
tagSERVICEBLOCK Block(uint16_t sub, uint8_t flag = 0)
{
    // Filling with 0xCC before setting the two inputs means a reply field the driver leaves alone,
    // or writes only in part, can't pass for a 0 or a small number.
    tagSERVICEBLOCK block;
    std::memset(&block, 0xCC, sizeof block);
    block.wSubCommand = sub;
    block.byFlag = flag;
    return block;
}

// The long-sized field at offset as the host reads it: all its bytes, sign-extended from P.
int64_t Field(const tagSERVICEBLOCK& block, size_t offset)
{
    // Starting from 0 matters where a pointer has 4 bytes: the copy then fills only the low half
    // of v, and the cast carries the sign up. The bytes E8 FF FF FF become 0x00000000FFFFFFE8
    // first and -24 after the cast. With 8-byte pointers the copy fills v whole.
    int64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&block) + offset, sizeof(void*));
    if (sizeof(void*) == 4)
        v = static_cast<int32_t>(v);
    return v;
}

// A scanner already opened through command 0, so a test body can start with the command it is
// about. The settings stay the bench's until a test replaces them.
struct OpenScanner : LegacyBench {
    explicit OpenScanner(test_model::ModelCase model = test_model::kArdo) : LegacyBench(model)
    {
        EXPECT_EQ(q.Command(0), 0);
    }
    // The block carries both the inputs and the reply, so the driver writes into the caller's
    // object; the return value is the command's status alone.
    short Service(tagSERVICEBLOCK& block) { return q.Command(34, 0, &block); }
    // LAMPDOG and LAMPTIM of register 3 as the device holds them.
    int LampTimer() { return dev->registerValue(0x03) & 0x0F; }
    // Bit 7 of the register switches the timer on and the low four bits hold its time, which is
    // why no time above 15 can be programmed.
    bool LampWatchdog() { return (dev->registerValue(0x03) & 0x80) != 0; }
};

// Command 24 and GetLampStatus give the milliseconds of warm-up left, worked out from the global
// start tick and the warm-up setting in seconds.
TEST(LegacyLamp, WarmUpLeftOnTheVirtualClock)
{
    OpenScanner s;  // WarmUpTime 30
    // Taken once, so each start tick below lies at an exact distance from the present; the
    // expected values rely on the virtual clock standing still meanwhile.
    const uint32_t now = platform::TickCount();
    // Ticks run at 60 a second: 600 of them are 10 s, and 30000 - 10000 leaves 20000. A start 120
    // ticks ahead still gives 30000, not 32000, and 100000 ticks, over 27 minutes, stop at 0
    // instead of going negative.
    struct Case {
        const char* what;
        int start;
        uintptr_t left;
    } cases[] = {
        {"no start tick", 0, 30000},
        {"600 ticks ago", static_cast<int>(now - 600), 20000},
        {"a tick ahead of now", static_cast<int>(now + 120), 30000},
        {"long ago", static_cast<int>(now - 100000), 0},
    };
    for (const Case& c : cases) {
        g_iLampStartTicks = c.start;
        // A value that none of the cases expects, so the 0 of the last case has to come from the
        // command.
        uintptr_t left = 0x77;
        EXPECT_EQ(s.q.Command(24, 0, nullptr, &left), 0) << c.what;
        EXPECT_EQ(left, c.left) << c.what;
    }
    ASSERT_TRUE(s.q.Entry({}));
    // With no start tick the full warm-up is reported, so the result shows the default for a
    // missing setting and nothing else.
    g_iLampStartTicks = 0;
    EXPECT_EQ(s.q.GetLampStatus(), 30000) << "WarmUpTime absent";
    ASSERT_TRUE(s.q.Entry({{"WARMUPTIME", "45"}}));
    g_iLampStartTicks = static_cast<int>(now - 60);
    // 60 ticks are one second: 45000 - 1000 = 44000.
    EXPECT_EQ(s.q.GetLampStatus(), 44000);
    // The start tick is a global that outlives this scanner, so it is put back to 0 for whatever
    // test runs next in the process.
    g_iLampStartTicks = 0;
}

// Sub-command 3 programs the timer and sub-command 2 reports it, and the two treat the setting
// differently: a missing one is programmed as 15 but reported as 5, and -2 is programmed as 15 but
// reported unchanged.
TEST(LegacyLamp, LampOffTimerFromTheSettings)
{
    OpenScanner s;  // LampOffTime 10
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> addOn;
        int32_t valueB;    // sub-command 3's value, which the timer does not take
        int timer;         // LAMPTIM programmed
        bool watchdog;
        int32_t reported;  // sub-command 2's value B
    } cases[] = {
        {"the setting's 10", {{"LAMPOFFTIME", "10"}}, 7, 10, true, 10},
        {"absent: 15 programmed, 5 reported", {}, 3, 15, true, 5},
        {"above 15", {{"LAMPOFFTIME", "40"}}, 7, 15, true, 15},
        {"0: the watchdog off", {{"LAMPOFFTIME", "0"}}, 7, 15, false, 0},
        {"negative", {{"LAMPOFFTIME", "-2"}}, 7, 15, false, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(s.q.Entry(c.addOn));
        tagSERVICEBLOCK set = Block(3);
        // The value differs from the expected timer in each case, so a driver that took it from
        // the block would show.
        legacy_service::SetValueB(set, c.valueB);
        EXPECT_EQ(s.Service(set), 0);
        // The low four bits of 40 are 8 and those of -2 are 14, so the 15 expected for both shows
        // that out-of-range settings are replaced, not cut to the field's width.
        EXPECT_EQ(s.LampTimer(), c.timer);
        EXPECT_EQ(s.LampWatchdog(), c.watchdog);
        tagSERVICEBLOCK get = Block(2);
        EXPECT_EQ(s.Service(get), 0);
        EXPECT_EQ(Field(get, 42), c.reported) << "over the whole field";
        EXPECT_EQ(get.byFlag, s.q.IsLampOn() ? 1 : 0);
    }
}

// The flag selects the transparency lamp on the flatbed model; the film scanner uses that lamp
// even with flag 0.
TEST(LegacyService, LampOnAndOff)
{
    struct Case {
        test_model::ModelCase model;
        uint8_t flag;
        bool transparency;
    } cases[] = {{test_model::kCyra, 0, false}, {test_model::kCyra, 1, true}, {test_model::kArdo, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model.model << " flag " << int(c.flag));
        OpenScanner s(c.model);
        tagSERVICEBLOCK on = Block(0, c.flag);
        EXPECT_EQ(s.Service(on), 0);
        // A start tick other than 0 marks the warm-up as running. Switching off sets it back to 0,
        // so the next warm-up counts from its full length.
        EXPECT_NE(g_iLampStartTicks.load(), 0);
        EXPECT_EQ(g_fTALampEnable.load(), c.transparency);
        tagSERVICEBLOCK off = Block(1);
        EXPECT_EQ(s.Service(off), 0);
        EXPECT_EQ(g_iLampStartTicks.load(), 0);
    }
}

// Sub-command 4 answers in the flag: 0 at home, 1 while moving home, 2 when away and still.
// Command 22 and sub-command 5 both send the carriage home and return before it arrives.
TEST(LegacyService, CarriageStateAndWayHome)
{
    OpenScanner s(test_model::kCyra);
    tagSERVICEBLOCK state = Block(4);
    EXPECT_EQ(s.Service(state), 0);
    EXPECT_EQ(state.byFlag, 0) << "home";
    const std::vector<std::string> lines = s.dev->transcript().lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "W83 0000: 45") << "the data port addressed last";

    // This moves the simulated carriage behind the driver's back, so the next answer has to come
    // from the device and not from a remembered position.
    s.dev->withScanner([](sim::SimScanner& d) { d.mechanics().placeCarriage(4000); });
    state = Block(4);
    EXPECT_EQ(s.Service(state), 0);
    EXPECT_EQ(state.byFlag, 2) << "away, the motor still";

    // Command 22 both starts the way home and reports on it: 5 when it sets the carriage moving, 0
    // once the carriage is there, as the second call below checks.
    EXPECT_EQ(s.q.Command(22), 5) << "the way home started";
    // This has to be asked before the wait below, while the carriage is still moving.
    state = Block(4);
    EXPECT_EQ(s.Service(state), 0);
    EXPECT_EQ(state.byFlag, 1) << "on its way";
    s.q.WaitHomeStop(30000);
    EXPECT_EQ(s.q.Command(22), 0);

    // Away again, since from home sub-command 5 would have nothing to show.
    s.dev->withScanner([](sim::SimScanner& d) { d.mechanics().placeCarriage(4000); });
    tagSERVICEBLOCK home = Block(5);
    EXPECT_EQ(s.Service(home), 0);
    s.q.WaitHomeStop(30000);
    EXPECT_TRUE(s.q.IsHome());
}

TEST(LegacyService, DeviceInformation)
{
    struct Case {
        test_model::ModelCase model;
        uint16_t features;
        uint8_t buttons, release;
    } cases[] = {{test_model::kArdo, 0x8301, 1, 0x04}, {test_model::kCyra, 0x8301, 2, 0x06}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.model);
        OpenScanner s(c.model);
        // The flag goes in as 0x55, so the 2 expected afterwards must have been written by the
        // driver.
        tagSERVICEBLOCK info = Block(10, 0x55);
        EXPECT_EQ(s.Service(info), 0);
        EXPECT_EQ(info.byFlag, 2);
        EXPECT_EQ(info.wFeatures, c.features);
        EXPECT_EQ(info.byButtons, c.buttons);
        EXPECT_EQ(info.byReleaseHigh, c.release);
        // Both long values must be cleared over their full width; any byte left from the 0xCC
        // filling makes the number differ from 0.
        EXPECT_EQ(Field(info, 2), 0);
        EXPECT_EQ(Field(info, 42), 0);
    }
}

// Sub-command 19 reports the setting less 24 on each axis, with a missing number counted as 0:
// "30, 50" gives 6 and 26, and "100" alone gives 76 and -24.
TEST(LegacyService, OriginAdjustment)
{
    OpenScanner s;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> addOn;
        int64_t x, y;
    } cases[] = {
        {"absent", {}, -24, -24},
        {"given", {{"ADJUSTORIGIN", "30, 50"}}, 6, 26},
        {"one value", {{"ADJUSTORIGIN", "100"}}, 76, -24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(s.q.Entry(c.addOn));
        tagSERVICEBLOCK get = Block(19);
        EXPECT_EQ(s.Service(get), 0);
        EXPECT_EQ(Field(get, 2), c.x) << "value A over the whole field";
        EXPECT_EQ(Field(get, 42), c.y);
        tagSERVICEBLOCK refused = Block(19, 1);
        // Copied before the call, so the comparison covers the whole block, including bytes no
        // named field is checked for.
        const tagSERVICEBLOCK before = refused;
        EXPECT_EQ(s.Service(refused), -13);
        EXPECT_EQ(std::memcmp(&refused, &before, sizeof refused), 0) << "nothing changed";
    }
    // The adjustment is not stored, whatever the values.
    for (int32_t v : {0, INT32_MAX, INT32_MIN}) {
        tagSERVICEBLOCK set = Block(20);
        legacy_service::SetValueA(set, v);
        legacy_service::SetValueB(set, -v - 1);
        EXPECT_EQ(s.Service(set), 0);
    }
    tagSERVICEBLOCK refused = Block(20, 1);
    EXPECT_EQ(s.Service(refused), -13);
    // The last entry, "100", is still in force, so 100 - 24 = 76 shows that neither the accepted
    // nor the refused calls of sub-command 20 touched it.
    tagSERVICEBLOCK get = Block(19);
    EXPECT_EQ(s.Service(get), 0);
    EXPECT_EQ(Field(get, 2), 76) << "the settings as they were";
}

// A scanner with a 16-bit gray request already set up, because the static line reads take their
// line size from the output image that command 14 lays out.
struct StaticScanner : OpenScanner {
    StaticScanner()
    {
        tagSCANINFO info = LegacyRequest(kDefPositive, kTypeGray16, 300, 30, 30, 3, 300, 300);
        EXPECT_EQ(q.Command(14, 0, &info), 0);
    }
};

TEST(LegacyService, StaticLines)
{
    StaticScanner s;
    const int bytes = s.q.m_imgOut.nBytesPerLine;
    // Eight bytes more than a line, filled with 0xEE, so a read that runs past the line's end
    // shows in the first of them.
    std::vector<uint8_t> line(size_t(bytes) + 8, 0xEE);
    {
        SCOPED_TRACE("StaticLines 0: the start answers at once, a read starts, reads and stops");
        s.q.Setting(PropRow::StaticLines, {0});
        s.dev->transcript().clear();
        tagSERVICEBLOCK start = Block(16);
        EXPECT_EQ(s.Service(start), 0);
        EXPECT_TRUE(s.dev->transcript().lines().empty());
        tagSERVICEBLOCK read = Block(17);
        // For sub-command 17, value B is the address of the caller's line buffer and value A its
        // size in bytes.
        read.lpValueB = line.data();
        legacy_service::SetValueA(read, bytes);
        EXPECT_EQ(s.Service(read), 0);
        EXPECT_EQ(s.q.m_pStaticLine, nullptr) << "stopped";
        EXPECT_EQ(line[size_t(bytes)], 0xEE) << "nothing past the line";
        // Each refused read names one bad input: no buffer, one byte more than a line, or a
        // negative count. With StaticLines 0 a read must leave no static scan open even when it
        // fails.
        for (const auto& [what, pointer, count] :
             {std::tuple{"no line", static_cast<void*>(nullptr), bytes}, std::tuple{"too long", static_cast<void*>(line.data()), bytes + 1},
              std::tuple{"negative", static_cast<void*>(line.data()), -1}}) {
            tagSERVICEBLOCK bad = Block(17);
            bad.lpValueB = pointer;
            legacy_service::SetValueA(bad, count);
            EXPECT_EQ(s.Service(bad), -13) << what;
            EXPECT_EQ(s.q.m_pStaticLine, nullptr) << what << ": stopped all the same";
        }
    }
    {
        SCOPED_TRACE("StaticLines 4: the start holds the scan until the unlock");
        s.q.Setting(PropRow::StaticLines, {4});
        tagSERVICEBLOCK start = Block(16);
        EXPECT_EQ(s.Service(start), 0);
        // The pointer doubles as the sign of a running static scan: set here by the start, null
        // after a stop.
        EXPECT_NE(s.q.m_pStaticLine, nullptr);
        tagSERVICEBLOCK read = Block(17);
        read.lpValueB = line.data();
        legacy_service::SetValueA(read, bytes);
        EXPECT_EQ(s.Service(read), 0);
        tagSERVICEBLOCK bad = Block(17);
        bad.lpValueB = nullptr;
        legacy_service::SetValueA(bad, bytes);
        EXPECT_EQ(s.Service(bad), -13);
        // Command 2 takes the lock that command 3 gives back; giving it back is what ends the held
        // static scan.
        ASSERT_EQ(s.q.Command(2), 0);
        EXPECT_EQ(s.q.Command(3), 0);
        EXPECT_EQ(s.q.m_pStaticLine, nullptr) << "the unlock stopped it";
        // The null pointer shows only the driver's side, so the chip is asked as well whether it
        // still scans.
        EXPECT_FALSE(s.dev->withChip([](sim::SimChip& chip) { return chip.scanning(); }));
    }
}

TEST(LegacyService, TimingGeneratorAndSubCommandsWithoutAnAction)
{
    OpenScanner s;
    tagSERVICEBLOCK tg = Block(29);
    legacy_service::SetValueA(tg, 3);
    EXPECT_EQ(s.Service(tg), 0);
    EXPECT_TRUE(s.q.m_bMultiTG);
    legacy_service::SetValueA(tg, 2);
    EXPECT_EQ(s.Service(tg), 0);
    EXPECT_FALSE(s.q.m_bMultiTG);

    // Cleared once and checked after the loop and the null block, so a single request from any of
    // these calls would fail the test.
    s.dev->transcript().clear();
    for (uint16_t sub : {6, 7, 8, 9, 11, 15, 18, 21, 28, 30, 100, 0xFFFF}) {
        tagSERVICEBLOCK block = Block(sub);
        const tagSERVICEBLOCK before = block;
        EXPECT_EQ(s.Service(block), -13) << sub;
        EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0) << sub;
    }
    EXPECT_EQ(s.q.Command(34, 0, nullptr), -13) << "no block";
    EXPECT_TRUE(s.dev->transcript().lines().empty());
}

// Command 14 turns the request into the driver's own state: source, flags, user and output images.
// Later commands such as 28 work from that state.
TEST(LegacyCommands, SetUpTakesTheRequest)
{
    OpenScanner s;
    tagSCANINFO info = LegacyRequest(kDefNegative | kDefInfrared | kDefMultiSampling | kDefBottomUp, kTypeGray16, 300, 60,
                                     150, 90, 600, 300);
    info.nBrightness = 28;
    info.byMultiExposure = 3;
    ASSERT_EQ(s.q.Command(14, 0, &info), 0);
    EXPECT_EQ(s.q.m_nSource, 2);
    EXPECT_EQ(s.q.m_nScanSource, 2);
    EXPECT_TRUE(s.q.m_bInfrared);
    EXPECT_TRUE(s.q.m_bMultiSamplingReq);
    EXPECT_FALSE(s.q.m_bMultiSampling) << "set by the first read";
    // The area is given in 1/300 inch: 150 at 600 dpi makes 300 pixels, and 90 at 300 dpi makes 90
    // lines.
    EXPECT_EQ(s.q.m_imgUser.nPixels, 300);
    EXPECT_EQ(s.q.m_imgUser.nLines, 90);
    EXPECT_EQ(s.q.m_imgOut.nThreshold, 100);
    EXPECT_EQ(s.q.m_imgOut.nFlags & kImgBottomUp, kImgBottomUp);
    EXPECT_EQ(s.q.m_imgOut.legacy.nSensorDpi, s.q.SensorDpi());
    EXPECT_EQ(s.q.m_imgOut.legacy.nMotorDpi, s.q.MotorDpi()[0]);
    // These come to 1.4 and 9 whatever the size of the requested area.
    EXPECT_DOUBLE_EQ(s.q.m_imgOut.legacy.dPageWidth, 1680.0 / 1200);
    EXPECT_DOUBLE_EQ(s.q.m_imgOut.legacy.dPageLength, 10800.0 / 1200);
    // The request's exposure count is taken only when the setting allows multi-exposure, so the
    // expectation follows the model's setting.
    EXPECT_EQ(s.q.m_byMultiExposure, s.q.MultiExposure() != 0 ? 3 : 0);
    EXPECT_NE(s.q.m_nGrayFilter, 0) << "a gray scan's channel";

    uintptr_t bytes = 0;
    EXPECT_EQ(s.q.Command(28, 0, nullptr, &bytes), 0);
    // A line of 300 pixels at 16 bits is 600 bytes, so the answer is 4800.
    EXPECT_EQ(bytes, 8u * 600) << "8 user lines";

    // ForceAdf puts the request on the feeder, in the caller's record too.
    s.q.Setting(PropRow::ForceAdf, {1});
    tagSCANINFO film = LegacyRequest(kDefPositive, kTypeColor24, 0, 0, 30, 30, 300, 300);
    ASSERT_EQ(s.q.Command(14, 0, &film), 0);
    // Command 14 writes the feeder flag into the record it was handed, so a caller that reuses the
    // record sends the flag again.
    EXPECT_EQ(film.idef.dwFlags & kDefAdf, kDefAdf);
    EXPECT_EQ(s.q.m_nSource, 1) << "positive film comes first";
    tagSCANINFO bed = LegacyRequest(0, kTypeColor24, 0, 0, 30, 30, 300, 300);
    ASSERT_EQ(s.q.Command(14, 0, &bed), 0);
    EXPECT_EQ(s.q.m_nSource, 4);
    EXPECT_EQ(s.q.m_nScanSource, 4);
}

// Command 15 marks a calibration as due, command 25 answers -13 while one is due and 0 otherwise,
// and command 26 runs it and clears the mark.
TEST(LegacyCommands, CalibrationDueAndRun)
{
    OpenScanner s;
    ASSERT_TRUE(s.q.ModelSettingsWith({{"SkipAutoAfe", "1, 1, 1"}}, {{"CALIBRATIONMESSAGE", "1"}}));
    tagSCANINFO info = LegacyRequest(kDefPositive, kTypeColor24, 300, 30, 60, 30, 300, 300);
    ASSERT_EQ(s.q.Command(14, 0, &info), 0);
    ASSERT_EQ(s.q.Command(15), 0);
    EXPECT_EQ(s.q.Command(25), -13) << "due";
    EXPECT_EQ(s.q.Command(26), 0);
    EXPECT_EQ(s.q.Command(25), 0);
    ASSERT_EQ(s.q.Command(15), 0);
    EXPECT_EQ(s.q.Command(25), -13) << "a prepare asks for the next";

    // No calibration has run since the last prepare; only the message setting differs, so the 0
    // comes from that.
    ASSERT_TRUE(s.q.ModelSettingsWith({{"SkipAutoAfe", "1, 1, 1"}}, {{"CALIBRATIONMESSAGE", "0"}}));
    EXPECT_EQ(s.q.Command(25), 0) << "no message asked for";

    // A calibration that fails: the settings keep shading, none is stored.
    ASSERT_TRUE(s.q.ModelSettingsWith({{"ShadingFile", "900, 0, 0, 0"}}));
    EXPECT_EQ(s.q.Command(26), -13);
}

// Built on the plain bench because the scanner must start closed. Command 29 answers 6 before the
// open and after the close, and 0 in between.
TEST(LegacyCommands, Readiness)
{
    LegacyBench b;
    EXPECT_EQ(b.q.Command(29), 6);
    ASSERT_EQ(b.q.Command(0), 0);
    EXPECT_EQ(b.q.Command(29), 0);
    ASSERT_EQ(b.q.Command(1), 0);
    EXPECT_EQ(b.q.Command(29), 6);
}

TEST(LegacyCommands, CisCalibrationAnnouncesItsSteps)
{
    OpenScanner s;
    // Away from home at the start, so the check at the end proves a movement.
    s.dev->withScanner([](sim::SimScanner& d) { d.mechanics().placeCarriage(2000); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.q.Command(43), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared character by character, so the order of the two steps counts as
    // much as their wording.
    EXPECT_EQ(out,
              "MessageBox(NULL, \"Reflection\", \"Calibration\", MB_OK\n"
              "(MessageBox(NULL, \"Transparency\", \"Calibration\", MB_OK\n");
    // The carriage may still be moving when the command returns, so the position is checked only
    // after this wait.
    s.q.WaitHomeStop(30000);
    EXPECT_TRUE(s.q.IsHome()) << "the carriage sent home";
}

}  // namespace
