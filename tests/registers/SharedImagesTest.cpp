// The register images and their pending lists are shared by the host, the scan task and the button
// task. A field update and a pending-list send hold the images' lock, which is also the USB lock:
// a send carries every field whole, as it stood when the send began, and an update that comes
// while a send is under way waits for it and stays pending for the next send, instead of being
// dropped with the list it missed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Clock.h"
#include "PendingRegisters.h"
#include "SimulatedUsb.h"
#include "Task.h"
#include "chips/ChipFields.h"
#include "chips/RegisterViews.h"

namespace {

using Bytes = std::vector<uint8_t>;

const RegField& Row(std::span<const RegField> table, std::string_view name) { return *regfield::Find(table, name); }

// The field as the device holds it: its registers composed, most significant first.
uint32_t OnDevice(sim::SimDevice& dev, const RegField& field, bool afe)
{
    uint32_t value = 0;
    for (int r = field.first; r <= field.last; ++r) {
        const auto a = static_cast<uint8_t>(r);
        value = (value << (afe ? 16 : 8)) | (afe ? dev.frontEndValue(a) : dev.registerValue(a));
    }
    return field.Spans() ? value : (value >> field.lo) & field.ValueMask();
}

Bytes Registers(const RegField& field)
{
    Bytes registers;
    for (int r = field.first; r <= field.last; ++r)
        registers.push_back(static_cast<uint8_t>(r));
    return registers;
}

// ---------------------------------------------------------------------------------------------
// One update during one send
//
// The host sends a pending list that holds a field. After the send's first request a second
// thread starts and updates the field, and the host sleeps on the virtual clock, which moves on
// only once every thread waits: the second thread is then either queued at the lock or done. No
// real time passes and every run is the same.

struct HeldCase {
    const char* name;
    uint16_t release;
    bool afe;
    RegField field;
    Bytes before;  // registers marked pending ahead of the field (their values as they are)
    int oldValue;
    int newValue;
};

std::ostream& operator<<(std::ostream& os, const HeldCase& c) { return os << c.name; }

// A front-end gain over a whole 8-bit register.
constexpr RegField kFrontEndGain = {"GAIN", 0x28, 0x28, 7, 0, 8, FieldAccess::SETGET};

Bytes Run(uint8_t first, int count)
{
    Bytes registers;
    for (int i = 0; i < count; ++i)
        registers.push_back(static_cast<uint8_t>(first + i));
    return registers;
}

const HeldCase kHeldCases[] = {
    // Header, then the whole list in one bulk write.
    {"BulkListBelow0x200", 0x150, false, Row(chip_fields::kGL646, "LAMPPWM"), {}, 0x111111, 0x222222},
    // 43 pairs: the field goes in the second request.
    {"ListInTwoRequests", 0x400, false, Row(chip_fields::kGL843, "SCANLEN"), Run(0x10, 40), 0x123456, 0x654321},
    // One request per front-end register.
    {"FrontEndList", 0x400, true, kFrontEndGain, {0x20, 0x21}, 0x11, 0x22},
};

template <class View>
void HeldSend(const HeldCase& c, const View& view, TestUsb& io, sim::SimDevice& dev)
{
    for (uint8_t r : c.before)
        io.SetLink(r, c.afe);
    ASSERT_TRUE(regfield::Set(view, c.field, c.oldValue, false));
    auto send = [&] { return c.afe ? io.WriteAllAfe() : io.WriteAllReg(); };

    platform::Task other;
    std::atomic<bool> started{false};
    dev.setRequestHook([&](const sim::SimRequest& request) {
        if (!request.onWire() || started.exchange(true))
            return;
        EXPECT_TRUE(other.start([&](platform::Task&) { regfield::Set(view, c.field, c.newValue, false); }));
        platform::SleepMs(10);
    });
    const bool sent = send();
    other.join();
    dev.setRequestHook(nullptr);

    ASSERT_TRUE(started) << "the send made no request";
    EXPECT_TRUE(sent);
    EXPECT_EQ(OnDevice(dev, c.field, c.afe), static_cast<uint32_t>(c.oldValue)) << "the send did not carry the field whole";
    EXPECT_EQ(regfield::Get(view, c.field, false), c.newValue);
    EXPECT_EQ(PendingRegisters(io, c.afe), Registers(c.field)) << "the update was dropped with the list it missed";

    EXPECT_TRUE(send());
    EXPECT_EQ(OnDevice(dev, c.field, c.afe), static_cast<uint32_t>(c.newValue));
    EXPECT_TRUE(PendingRegisters(io, c.afe).empty());
}

class SharedImagesHeld : public testing::TestWithParam<HeldCase> {};

TEST_P(SharedImagesHeld, UpdateDuringASendWaitsAndStaysPending)
{
    const HeldCase& c = GetParam();
    UsbBench bench(c.release);
    ASSERT_TRUE(bench.opened);
    if (c.afe)
        HeldSend(c, regfield::FrontEndView(bench.io), bench.io, *bench.dev);
    else
        HeldSend(c, regfield::ControllerView(bench.io), bench.io, *bench.dev);
}

INSTANTIATE_TEST_SUITE_P(Sends, SharedImagesHeld, testing::ValuesIn(kHeldCases),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Updates in a loop against sends in a loop
//
// A task sets a three-register field to k * 0x010101 for k = 1, 2, ... while the host sends the
// pending list over and over. The task starts during the first send, right after its first
// request, while the host waits on the clock: an update that does not wait for the send runs then
// and is dropped with the list. After that the two interleave differently from run to run, but
// what the device holds must not change: after every send the field's three registers agree (no
// half-updated field went out) and never go back, and after the last send they hold the last
// value. Under ThreadSanitizer the same run shows any access to the images outside the lock.

TEST(SharedImages, EverySendCarriesTheFieldWholeAndTheLastUpdateArrives)
{
    UsbBench bench(0x400);
    ASSERT_TRUE(bench.opened);
    const RegField& scanlen = Row(chip_fields::kGL843, "SCANLEN");
    const regfield::ControllerView view(bench.io);
    constexpr int kUpdates = 200;
    ASSERT_TRUE(regfield::Set(view, scanlen, 0, false));

    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    platform::Task updater;
    bench.dev->setRequestHook([&](const sim::SimRequest& request) {
        if (!request.onWire() || started.exchange(true))
            return;
        EXPECT_TRUE(updater.start([&](platform::Task&) {
            for (int k = 1; k <= kUpdates; ++k)
                regfield::Set(view, scanlen, k * 0x010101, false);
            done = true;
        }));
        platform::SleepMs(1);
    });

    uint32_t last = 0;
    auto check = [&] {
        const uint32_t value = OnDevice(*bench.dev, scanlen, false);
        const uint32_t k = value & 0xFF;
        EXPECT_EQ(value, k * 0x010101) << "half an update went out";
        EXPECT_GE(k, last) << "an older value went out after a newer one";
        last = k;
    };
    do {
        ASSERT_TRUE(bench.io.WriteAllReg());
        check();
    } while (!done);
    updater.join();
    bench.dev->setRequestHook(nullptr);
    ASSERT_TRUE(bench.io.WriteAllReg());
    check();
    EXPECT_EQ(last, static_cast<uint32_t>(kUpdates)) << "the last update never reached the device";
    EXPECT_TRUE(PendingRegisters(bench.io).empty());
}

}  // namespace
