// Faults the simulated scanner brings on at a time, a scanned line, a carriage position or a
// request, each seen through the driver's controller layer as the failure it stands for: an image
// read that times out, comes back short or stalls, the transfer status stuck busy, the device gone
// or come back with its power-on registers, and the jam, cover, transparency unit, lamp and motor
// as their sensors and status bits read.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Clock.h"
#include "SimulatedAsic.h"
#include "controller/SimFields.h"

namespace {

using platform::Micros;
using sim::SimFault;
using sim::SimFaultKind;
using sim::SimFaultTarget;
using sim::SimWhen;

constexpr Micros kReadTimeoutUs = 3'000'000;  // the driver's bulk read time-out
constexpr uint16_t kReleases[] = {0x400, 0x600};

SimFault At(SimFaultKind kind, SimFaultTarget target, SimWhen when, int64_t at)
{
    return SimFault{.kind = kind, .target = target, .when = when, .at = at};
}

// The controller layer on a simulated scanner with the cover switch on GPIO 16 (high while
// closed, as the driver's cover sensor reads it) and the transparency unit's ready signal on
// GPIO 8; the scan of the test pattern (StartPatternScan).
struct ScanBench : AsicBench {
    explicit ScanBench(uint16_t r)
        : AsicBench(r,
                    [](sim::SimConfig& c) {
                        c.gpio.cover = {16, true};
                        c.gpio.transparencyReady = {8, false};
                    }),
          release(r)
    {
    }

    bool StartScan(int lines) { return StartPatternScan(asic, lines); }
    // Lines of the image through the driver's read transaction.
    bool Read(int lines)
    {
        std::vector<uint8_t> buf(static_cast<size_t>(lines) * kPatternLineBytes);
        uint32_t len = static_cast<uint32_t>(buf.size());
        return asic.ReadTransaction(buf.data(), len, DramStart(release));
    }
    void Add(const SimFault& f) { dev->faults().add(f); }
    // The bulk-in transfers on the wire since the transcript was cleared.
    std::vector<sim::SimRequest> BulkIns() const
    {
        std::vector<sim::SimRequest> in;
        for (const sim::SimRequest& r : dev->transcript().requests())
            if (r.kind == sim::SimRequestKind::BulkIn)
                in.push_back(r);
        return in;
    }
    uint8_t Register(const char* field)
    {
        const sim::SimField* f =
            sim::SimFindField(dev->withScanner([](sim::SimScanner& s) { return s.generation().family; }), field);
        return f ? static_cast<uint8_t>(f->last) : 0;
    }
    Micros Now() const { return platform::clock().now(); }

    uint16_t release;
};

// The chip stops producing from line 2: the lines before it read, the next read fails after its
// whole time-out with the scan still on.
TEST(ScheduledFaults, CaptureStopsAndTheReadTimesOut)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        ScanBench b(release);
        b.Add(At(SimFaultKind::StopsProducing, SimFaultTarget::Device, SimWhen::Line, 2));
        ASSERT_TRUE(b.StartScan(6));
        EXPECT_TRUE(b.Read(2));
        const Micros start = b.Now();
        EXPECT_FALSE(b.Read(1));
        EXPECT_GE(b.Now() - start, kReadTimeoutUs);
        EXPECT_EQ(b.BulkIns().back().status, platform::UsbStatus::Timeout);
        EXPECT_EQ(b.asic._SCANCNT(true), 2);
        EXPECT_EQ(b.dev->faults().pending(), 0u);
    }
}

// A short packet at line 2 ends the read in progress with the data sent so far: the driver's read
// fails at once, not after a time-out.
TEST(ScheduledFaults, ShortPacketEndsTheReadInProgress)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        ScanBench b(release);
        b.Add(At(SimFaultKind::Short, SimFaultTarget::BulkIn, SimWhen::Line, 2));
        ASSERT_TRUE(b.StartScan(6));
        b.dev->transcript().clear();
        const Micros start = b.Now();
        EXPECT_FALSE(b.Read(4));
        EXPECT_LT(b.Now() - start, 100'000u);
        const sim::SimRequest first = b.BulkIns().at(0);
        EXPECT_EQ(first.status, platform::UsbStatus::Ok);
        EXPECT_EQ(first.data.size(), 512u) << "the packet the first line filled, then the short one";
        EXPECT_LT(first.data.size(), first.length);
    }
}

// A halt of the bulk-in endpoint at line 2 stalls the read in progress and every read after it;
// a halt of the bulk-out endpoint lasts until the driver clears it after its failed write.
TEST(ScheduledFaults, HaltedEndpointStallsUntilCleared)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        ScanBench b(release);
        b.Add(At(SimFaultKind::Halt, SimFaultTarget::BulkIn, SimWhen::Line, 2));
        ASSERT_TRUE(b.StartScan(6));
        b.dev->transcript().clear();
        EXPECT_FALSE(b.Read(4));
        EXPECT_FALSE(b.Read(1));
        const std::vector<sim::SimRequest> in = b.BulkIns();
        ASSERT_EQ(in.size(), 2u);
        EXPECT_EQ(in[0].status, platform::UsbStatus::Stall);
        EXPECT_EQ(in[1].status, platform::UsbStatus::Stall);
        EXPECT_TRUE(in[1].data.empty());

        b.Add(At(SimFaultKind::Halt, SimFaultTarget::BulkOut, SimWhen::Time, static_cast<int64_t>(b.Now() + 1)));
        platform::SleepMs(1);
        std::vector<uint8_t> data(512, 0x5A);
        uint32_t len = 512;
        EXPECT_FALSE(b.asic.WriteData(0x100, data.data(), len));
        len = 512;
        EXPECT_TRUE(b.asic.WriteData(0x100, data.data(), len)) << "the driver cleared the halt";
    }
}

// From its time on, the transfer status keeps its busy bits: the driver's end of a read
// transaction polls it to its limit.
TEST(ScheduledFaults, TransferStatusStuckBusy)
{
    ScanBench b(0x400);
    auto polls = [&] {
        b.dev->transcript().clear();
        std::vector<uint8_t> buf(512);
        uint32_t len = 512;
        EXPECT_TRUE(b.asic.ReadData(0, buf.data(), len));
        int busy = 0;  // status reads that found the busy bits
        int all = 0;
        for (const sim::SimRequest& r : b.dev->transcript().requests())
            if (r.kind == sim::SimRequestKind::Control && r.setup.value == 0x8E && r.setup.index == 0x18) {
                ++all;
                busy += r.data == std::vector<uint8_t>{0x0C};
            }
        return std::pair(all, busy);
    };
    b.Add(At(SimFaultKind::TransferBusy, SimFaultTarget::Device, SimWhen::Time,
             static_cast<int64_t>(b.Now() + 500'000)));
    EXPECT_EQ(polls(), std::pair(1, 0));
    platform::SleepMs(500);
    EXPECT_EQ(polls(), std::pair(CIOUSB::kTransferStatusPolls, CIOUSB::kTransferStatusPolls));
    b.dev->powerLoss();
    TestUsb fresh;
    ASSERT_TRUE(OpenFirst(fresh));
    uint8_t status = 0xFF;
    ASSERT_TRUE(fresh.ControlRead(0x8E, 1, &status, 0x18));
    EXPECT_EQ(status, 0) << "power-on ends it";
}

// Unplugged at line 2: the read in progress and every request after it answer no device, and the
// bus lists no scanner to open. Power lost at line 2: the old connection is gone; the device
// enumerates anew with its registers at their power-on values and the power bit clear.
TEST(ScheduledFaults, UnplugAndPowerLossMidScan)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        {
            ScanBench b(release);
            b.Add(At(SimFaultKind::Unplug, SimFaultTarget::Device, SimWhen::Line, 2));
            ASSERT_TRUE(b.StartScan(6));
            b.dev->transcript().clear();
            EXPECT_FALSE(b.Read(4));
            EXPECT_EQ(b.BulkIns().at(0).status, platform::UsbStatus::NoDevice);
            uint8_t v = 0;
            EXPECT_FALSE(b.asic.ReadReg(0x41, &v));
            EXPECT_FALSE(b.dev->present());
            TestUsb other;
            EXPECT_FALSE(OpenFirst(other));
        }
        {
            ScanBench b(release);
            ASSERT_TRUE(b.asic._PWRBIT(1, true));
            b.Add(At(SimFaultKind::PowerLoss, SimFaultTarget::Device, SimWhen::Line, 2));
            ASSERT_TRUE(b.StartScan(6));
            const uint8_t start = b.Register("STRPIXEL");
            uint8_t v = 0;
            ASSERT_TRUE(b.asic.ReadReg(start, &v));
            EXPECT_EQ(v, 16);
            EXPECT_FALSE(b.Read(4));
            EXPECT_FALSE(b.asic.ReadReg(start, &v)) << "the old connection is gone";
            TestUsb fresh;
            ASSERT_TRUE(OpenFirst(fresh));
            ASSERT_TRUE(fresh.ReadReg(start, &v));
            EXPECT_EQ(v, 0);
            ASSERT_TRUE(fresh.ReadReg(0x41, &v));
            EXPECT_EQ(v & 0x80, 0) << "power bit clear";
            ASSERT_TRUE(fresh.ReadReg(0x40, &v));
            EXPECT_EQ(v & 0x01, 0) << "no scan";
        }
    }
}

// The feeder jams and the cover opens at line 2: DOCJAM, COVERSNR and the cover's pin (GPIO 16)
// read them from then on; the transparency unit's ready input and a lamp fail at their time.
TEST(ScheduledFaults, SensorsReadTheFaultFromItsMoment)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        ScanBench b(release);
        TestAsic& a = b.asic;
        const Micros start = b.Now();
        b.Add(At(SimFaultKind::Jam, SimFaultTarget::Device, SimWhen::Line, 2));
        b.Add(At(SimFaultKind::CoverOpen, SimFaultTarget::Device, SimWhen::Line, 2));
        b.Add(At(SimFaultKind::TransparencyNotReady, SimFaultTarget::Device, SimWhen::Time,
                 static_cast<int64_t>(start + 100'000)));
        b.Add(At(SimFaultKind::LampFails, SimFaultTarget::Device, SimWhen::Time, static_cast<int64_t>(start + 100'000)));
        ASSERT_TRUE(a.LampOn(true, 0));
        uint8_t ready = 0;
        auto transparencyReady = [&] {
            EXPECT_TRUE(a.ReadReg(0x6D, &ready));
            return (ready & 0x80) != 0;
        };
        ASSERT_TRUE(b.StartScan(100));

        platform::SleepMs(15);  // one line
        EXPECT_FALSE(a.DocumentJam());
        EXPECT_TRUE(a.CoverSensor()) << "closed";
        EXPECT_EQ(a._COVERSNR(true), 1);
        EXPECT_TRUE(transparencyReady());
        EXPECT_EQ(a._LAMPSTS(true), 1);

        platform::SleepMs(10);  // the second line
        EXPECT_TRUE(a.DocumentJam());
        EXPECT_FALSE(a.CoverSensor());
        EXPECT_EQ(a._COVERSNR(true), 0);
        EXPECT_TRUE(transparencyReady());

        platform::SleepMs(100);
        EXPECT_FALSE(transparencyReady());
        EXPECT_EQ(a._LAMPSTS(true), 0);
        EXPECT_FALSE(b.dev->withScanner([](sim::SimScanner& s) { return s.lamps().lit(); })) << "no light";
        ASSERT_TRUE(a.LampOn(false, 0));
        ASSERT_TRUE(a.LampOn(true, 0));
        EXPECT_EQ(a._LAMPSTS(true), 0) << "a failed lamp stays dark";
        EXPECT_EQ(b.dev->faults().pending(), 0u);
    }
}

// The motor stalls where the carriage reaches step 20: it moves no further and MOTORENB stays set,
// so the driver's wait for the motor runs out.
TEST(ScheduledFaults, MotorStallsAtAPosition)
{
    for (uint16_t release : kReleases) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        ScanBench b(release);
        TestAsic& a = b.asic;
        b.Add(At(SimFaultKind::MotorStalls, SimFaultTarget::Device, SimWhen::Position, 20));
        // A long move at the speed of the empty motor tables.
        ASSERT_TRUE(a._FEEDL(2'000, false) && a._MTRPWR(1, false) && a.WriteAllReg() && a._MOVE(1, true));
        const Micros start = b.Now();
        a.WaitMotorStop(600);
        EXPECT_GE(b.Now() - start, 600u * 1'000'000 / 60 - 1);
        EXPECT_EQ(a._MOTORENB(true), 1);
        EXPECT_EQ(b.dev->withScanner([](sim::SimScanner& s) { return s.mechanics().position(); }), 20);
    }
}

// A device fault scheduled by request strikes with the request after the ones it lets pass.
TEST(ScheduledFaults, DeviceFaultByRequest)
{
    ScanBench b(0x600);  // one request for each register read
    b.Add(SimFault{.kind = SimFaultKind::Jam, .target = SimFaultTarget::Device, .skip = 2});
    EXPECT_FALSE(b.asic.DocumentJam());
    EXPECT_FALSE(b.asic.DocumentJam());
    EXPECT_TRUE(b.asic.DocumentJam());
}

}  // namespace
