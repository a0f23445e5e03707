// The button task: the counter's wrap, which button a status byte belongs to, and the task on the
// simulated scanner (presses queued in the chip's interrupt status): a pending press, the lock,
// scanning, and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "Clock.h"
#include "ScanOnScanner.h"
#include "engine/ButtonRules.h"

namespace {

TEST(ButtonRules, CounterWraps)
{
    struct Case {
        uint8_t count;
        bool up, enLed;
        uint8_t next;
    };
    for (const Case& c : {Case{1, true, false, 2}, Case{8, true, false, 9}, Case{9, true, false, 1},
                          Case{9, true, true, 10}, Case{16, true, true, 1}, Case{0, true, false, 1},
                          Case{255, true, false, 1}, Case{2, false, false, 1}, Case{1, false, false, 9},
                          Case{1, false, true, 16}, Case{0, false, true, 16}, Case{12, false, false, 11}})
        EXPECT_EQ(buttons::StepCounter(c.count, c.up, c.enLed), c.next)
            << int(c.count) << (c.up ? " up" : " down") << (c.enLed ? " 16" : " 9");
}

TEST(ButtonRules, MaskAndFirstMatch)
{
    const int ids[8] = {0x11, 0x12, 0x11, 0x05, 0, 0, 0, 0x40};
    struct Case {
        uint8_t status;
        int count, mask;
        uint8_t b;
        int button;
    };
    for (const Case& c : {Case{0x11, 4, 0, 0x11, 0}, Case{0x12, 4, 0, 0x12, 1}, Case{0xF1, 4, 0x1F, 0x11, 0},
                          Case{0xF1, 4, 0, 0xF1, -1}, Case{0x05, 3, 0, 0x05, -1}, Case{0x05, 4, 0x10F, 0x05, 3},
                          Case{0x40, 8, 0, 0x40, 7}, Case{0x40, 20, 0, 0x40, 7}, Case{0x11, -1, 0, 0x11, -1},
                          Case{0x80, 8, 0x7F, 0x00, 4}}) {
        const buttons::Match m = buttons::FindButton(c.status, c.count, c.mask, ids);
        EXPECT_EQ(m.b, c.b) << std::hex << int(c.status) << " mask " << c.mask;
        EXPECT_EQ(m.button, c.button) << std::hex << int(c.status) << " count " << std::dec << c.count;
    }
}

// A press offered while another waits for the host leaves the waiting one in place, also when the
// other came in after the task looked (another front end's task, whose turns the seeded clock
// never interleaves with this one's); the first press after the host took the last one is taken.
TEST(ButtonRules, AWaitingPressIsNeverReplaced)
{
    std::atomic<int> pending{0};
    EXPECT_TRUE(buttons::OfferPress(pending, 0x11));
    EXPECT_FALSE(buttons::OfferPress(pending, 0x13));
    EXPECT_EQ(pending.load(), 0x11);
    pending = 0;  // the host took it
    EXPECT_TRUE(buttons::OfferPress(pending, 0x13));
    EXPECT_EQ(pending.load(), 0x13);
}

struct Buttons {
    explicit Buttons(uint16_t release = 0x400) : bench(release)
    {
        api = &bench.object;
        g_ButtonID = 0;
        g_Button_UpDown_Count = 1;
        Api_g_lock = false;
        scan().Setting(PropRow::Buttons, {4, 0x1F});
        scan().Setting(PropRow::ButtonID, {0x11, 0x12, 0x13, 0x14});
        scan().Setting(PropRow::ButtonIDMask, {16, 1, 0, 32});
        scan().Setting(PropRow::SheetfedLoadPaperDelayTime, {5000});
        bench.dev->transcript().clear();
    }
    ~Buttons()
    {
        scan().CloseInterruptDetect();
        api = nullptr;
        g_ButtonID = 0;
        Api_g_lock = false;
    }
    TestScanApi& scan() { return bench.object; }
    void Press(uint8_t v)
    {
        bench.dev->withChip([&](sim::SimChip& chip) { chip.raiseInterrupt(v); });
    }
    // Status reads the device answered.
    size_t StatusReads()
    {
        const auto lines = bench.dev->transcript().lines();
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("R8E 0021", 0) == 0; }));
    }
    size_t Requests() { return bench.dev->transcript().lines().size(); }

    ScanApiOnScanner bench;
};

TEST(ButtonTask, PendingPressBlocksFurtherReads)
{
    Buttons t;
    ASSERT_TRUE(t.bench.opened);
    t.Press(0xF1);  // masked to 0x11: button 0 reports its id
    t.Press(0x13);  // button 2 has no action: the byte itself
    ASSERT_TRUE(t.scan().OpenInterruptDetect());
    EXPECT_FALSE(t.scan().OpenInterruptDetect()) << "one task at most";
    platform::SleepMs(500);
    EXPECT_EQ(g_ButtonID.load(), 0x11);
    const size_t reads = t.StatusReads();
    platform::SleepMs(2000);
    EXPECT_EQ(t.StatusReads(), reads) << "no read while a press waits for the host";
    EXPECT_EQ(g_ButtonID.load(), 0x11);

    g_ButtonID = 0;  // the host fetched it
    platform::SleepMs(500);
    EXPECT_EQ(g_ButtonID.load(), 0x13);
    EXPECT_FALSE(Api_g_lock.load()) << "the lock is held only around a read";
}

TEST(ButtonTask, CounterPressConsumed)
{
    Buttons t;
    ASSERT_TRUE(t.bench.opened);
    g_Button_UpDown_Count = 9;
    t.Press(0x12);
    ASSERT_TRUE(t.scan().OpenInterruptDetect());
    platform::SleepMs(500);
    EXPECT_EQ(g_Button_UpDown_Count.load(), 1);
    EXPECT_EQ(g_ButtonID.load(), 0) << "a counter press never reaches the host";
}

TEST(ButtonTask, NoDeviceRequestWhileScanning)
{
    Buttons t;
    ASSERT_TRUE(t.bench.opened);
    t.scan().Scanning(true);
    t.Press(0x11);
    ASSERT_TRUE(t.scan().OpenInterruptDetect());
    platform::SleepMs(3000);
    EXPECT_EQ(t.Requests(), 0u);
    EXPECT_EQ(g_ButtonID.load(), 0);
    t.scan().Scanning(false);
    platform::SleepMs(500);
    EXPECT_EQ(g_ButtonID.load(), 0x11);
}

// A sheet load holds the lock through its delay; closing then ends the turn at once, the lock
// free and nothing moved.
TEST(ButtonTask, CloseWhileTheTaskHoldsTheLock)
{
    Buttons t(0x600);  // the carriage home: the feeder reads as empty from release 0x600
    ASSERT_TRUE(t.bench.opened);
    ASSERT_FALSE(t.scan().IsADFPaperReady());
    t.Press(0x14);
    ASSERT_TRUE(t.scan().OpenInterruptDetect());
    platform::SleepMs(1000);
    ASSERT_TRUE(Api_g_lock.load()) << "the load waits its delay under the lock";
    const platform::Micros start = platform::clock().now();
    t.scan().CloseInterruptDetect();
    EXPECT_LT(platform::clock().now() - start, platform::Micros{1000000}) << "joined promptly";
    EXPECT_FALSE(Api_g_lock.load());
    EXPECT_FALSE(t.scan().m_taskInterrupt);
    EXPECT_EQ(g_ButtonID.load(), 0) << "the load consumed the press";
    EXPECT_TRUE(t.scan().OpenInterruptDetect()) << "a new task can start";
}

TEST(ButtonTask, CloseWithoutTaskIsHarmless)
{
    Buttons t;
    t.scan().CloseInterruptDetect();
    EXPECT_FALSE(t.scan().m_taskInterrupt);
}

}  // namespace
