// The simulated scanner seen from the platform's USB interface: which vendor requests each
// controller generation answers, the packets of its bulk transfers, its status registers, the
// image FIFO that holds capture back, the CPU meter of its request handling, the checks every
// backend shares (finite time-outs, no zero-length bulk read), each model's hardware as data, and
// the environment variable that points a model library at it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Clock.h"
#include "ModelTable.h"
#include "PropertyList.h"
#include "SimulatedScanner.h"
#include "SimulatedUsb.h"
#include "TestModel.h"
#include "settings/ModelInfo.h"

namespace {

using platform::UsbSetup;
using platform::UsbStatus;

struct Opened {
    std::shared_ptr<sim::SimDevice> dev;
    std::unique_ptr<platform::UsbHandle> handle;
};

Opened Open(sim::SimBus& bus, sim::SimConfig config)
{
    Opened o;
    o.dev = bus.add(std::move(config));
    UsbStatus status = UsbStatus::Other;
    o.handle = o.dev->listing()->open(status);
    EXPECT_EQ(status, UsbStatus::Ok);
    std::vector<platform::UsbEndpoint> endpoints;
    EXPECT_EQ(o.handle->selectFirstConfiguration(), UsbStatus::Ok);
    EXPECT_EQ(o.handle->claimFirstInterface(endpoints), UsbStatus::Ok);
    return o;
}

UsbStatus Read(platform::UsbHandle& h, uint16_t command, uint16_t index, uint16_t length, std::vector<uint8_t>& reply)
{
    reply.assign(length, 0);
    uint32_t moved = 0;
    const UsbStatus status = h.controlIn(UsbSetup{0xC0, 0xA0, command, index, length}, reply.data(), moved, 100);
    reply.resize(moved);
    return status;
}

UsbStatus Write(platform::UsbHandle& h, uint16_t command, uint16_t index, std::vector<uint8_t> data)
{
    uint32_t moved = 0;
    return h.controlOut(UsbSetup{0x40, 0xA0, command, index, static_cast<uint16_t>(data.size())}, data.data(), moved,
                        100);
}

// A register's value through the read request of the device's generation.
uint8_t ReadRegister(platform::UsbHandle& h, uint16_t release, uint8_t r)
{
    std::vector<uint8_t> reply;
    if (release >= 0x600) {
        EXPECT_EQ(Read(h, 0x8E, static_cast<uint16_t>(r << 8 | 0x22), 2, reply), UsbStatus::Ok);
    } else {
        EXPECT_EQ(Write(h, 0x83, 0, {r}), UsbStatus::Ok);
        EXPECT_EQ(Read(h, 0x84, 0, 1, reply), UsbStatus::Ok);
    }
    return reply.empty() ? 0xEE : reply[0];
}

// Lines whose every byte is the line's number from 1 on.
struct NumberedLines : sim::SimLineSource {
    void formLine(uint64_t index, uint8_t* out, size_t length) override
    {
        std::fill(out, out + length, static_cast<uint8_t>(index + 1));
    }
};

// ---------------------------------------------------------------------------------------------
// Which generation answers which request.

struct RequestCase {
    const char* name;
    bool in;
    uint16_t command;
    uint16_t index;
    std::vector<uint8_t> data;  // sent, or for a read as many zeros as the length
    std::vector<uint16_t> answeredBy;
    std::vector<uint16_t> stalledBy;
};

std::ostream& operator<<(std::ostream& os, const RequestCase& c) { return os << c.name; }

const RequestCase kRequestCases[] = {
    {"ValueOfSelectedRegister", true, 0x84, 0, {0}, {0x105, 0x200, 0x400, 0x500}, {0x600, 0x602}},
    {"ValueForSelectedRegister", false, 0x85, 0, {0x12}, {0x105, 0x150}, {0x200, 0x400, 0x600}},
    {"RegisterPairs", false, 0x83, 0, {0x10, 1, 0x11, 2}, {0x105, 0x200, 0x400, 0x600}, {}},
    {"PairsOverSixtyFourBytes", false, 0x83, 0, std::vector<uint8_t>(66, 1), {}, {0x105, 0x400, 0x600}},
    {"OddPairList", false, 0x83, 0, {0x10, 1, 0x11}, {}, {0x105, 0x400, 0x600}},
    {"SpeedStatus", true, 0x8E, 0x00, {0}, {0x200, 0x400, 0x602}, {0x105}},
    {"TransferStatus", true, 0x8E, 0x18, {0}, {0x200, 0x600}, {0x150}},
    {"InterruptStatus", true, 0x8E, 0x21, {0}, {0x302, 0x306, 0x400, 0x500, 0x600}, {0x105, 0x200, 0x301, 0x3FF}},
    {"RegisterByIndex", true, 0x8E, 0x1022, {0, 0}, {0x600, 0x602}, {0x400, 0x500}},
    {"UsbRegister", false, 0x8C, 0x0F, {2}, {0x105, 0x400, 0x600}, {}},
    {"EndOfBulkTransaction", false, 0x8C, 0, {}, {0x105}, {0x200, 0x600}},
    {"CancelBulk", false, 0x8D, 0, {0}, {0x200, 0x602}, {}},
    {"ShortHeaderIndexZeroOnly", false, 0x82, 1, {1, 0x11, 0, 0, 2, 0, 0, 0}, {0x600}, {0x105, 0x400}},
    {"BusHeaderKinds", false, 0x82, 8, {0, 0, 0, 0x10, 0, 2, 0, 0}, {0x600}, {0x400}},
    {"UnknownCommand", false, 0x99, 0, {0}, {}, {0x105, 0x400, 0x600}},
};

class SimulatedRequests : public testing::TestWithParam<RequestCase> {};

TEST_P(SimulatedRequests, AnsweredOrStalledByGeneration)
{
    const RequestCase& c = GetParam();
    auto attempt = [&](uint16_t release) {
        sim::SimBus bus;
        Opened o = Open(bus, TestScannerConfig(release));
        std::vector<uint8_t> reply;
        return c.in ? Read(*o.handle, c.command, c.index, static_cast<uint16_t>(c.data.size()), reply)
                    : Write(*o.handle, c.command, c.index, c.data);
    };
    for (uint16_t release : c.answeredBy)
        EXPECT_EQ(attempt(release), UsbStatus::Ok) << std::hex << release;
    for (uint16_t release : c.stalledBy)
        EXPECT_EQ(attempt(release), UsbStatus::Stall) << std::hex << release;
}

INSTANTIATE_TEST_SUITE_P(Generations, SimulatedRequests, testing::ValuesIn(kRequestCases),
                         [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(SimulatedScanner, NotAVendorRequest)
{
    sim::SimBus bus;
    Opened o = Open(bus, TestScannerConfig(0x400));
    uint8_t byte = 0;
    uint32_t moved = 0;
    EXPECT_EQ(o.handle->controlIn(UsbSetup{0xC0, 0xA1, 0x84, 0, 1}, &byte, moved, 100),
              UsbStatus::Stall);
    EXPECT_EQ(o.handle->controlIn(UsbSetup{0x40, 0xA0, 0x84, 0, 1}, &byte, moved, 100), UsbStatus::InvalidParam)
        << "direction bit and call must agree";
}

// ---------------------------------------------------------------------------------------------
// Bulk transactions announced by a header.

TEST(SimulatedScanner, BulkReadPacketsAndOverflow)
{
    platform::ScopedVirtualClock clock;
    sim::SimBus bus;
    Opened o = Open(bus, TestScannerConfig(0x400));
    o.dev->withChip([](sim::SimChip& c) {
        for (int r = 0; r < 0x40; ++r)
            c.pokeRegister(static_cast<uint8_t>(r), static_cast<uint8_t>(r + 1));
    });
    std::vector<uint8_t> buf(1024, 0xEE);
    uint32_t got = 0;

    // Nothing announced: the device sends nothing and the read times out.
    EXPECT_EQ(o.handle->bulkRead(0x81, buf.data(), 512, got, 50), UsbStatus::Timeout);

    // 100 register bytes from register 0 on; a 64-byte buffer takes a whole packet's worth.
    ASSERT_EQ(Write(*o.handle, 0x83, 0, {0x00}), UsbStatus::Ok);
    ASSERT_EQ(Write(*o.handle, 0x82, 0, {0, 0x11, 0x82, 0, 100, 0, 0, 0}), UsbStatus::Ok);
    EXPECT_TRUE(o.dev->bulkActive());
    EXPECT_EQ(o.handle->bulkRead(0x81, buf.data(), 40, got, 50), UsbStatus::Overflow) << "a 512-byte packet does not fit 40";
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(o.dev->bulkActive()) << "the packet was sent and lost";

    ASSERT_EQ(Write(*o.handle, 0x82, 0, {0, 0x11, 0x82, 0, 100, 0, 0, 0}), UsbStatus::Ok);
    EXPECT_EQ(o.handle->bulkRead(0x81, buf.data(), 1024, got, 50), UsbStatus::Ok);
    ASSERT_EQ(got, 100u);
    EXPECT_EQ(buf[0], 1);   // register 0
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[98], 50);  // register 49
    EXPECT_EQ(buf[100], 0xEE);
    EXPECT_FALSE(o.dev->bulkActive());
}

TEST(SimulatedScanner, BulkWriteTakesDataUpToTheEndOfTheLastPacket)
{
    platform::ScopedVirtualClock clock;
    sim::SimBus bus;
    Opened o = Open(bus, TestScannerConfig(0x150));
    ASSERT_EQ(Write(*o.handle, 0x82, 0, {1, 0x11, 0, 0, 4, 0, 0, 0}), UsbStatus::Ok);
    std::vector<uint8_t> data(1024, 0);
    data[0] = 0x20;
    data[1] = 0xAB;
    data[2] = 0x21;
    data[3] = 0xCD;
    uint32_t sent = 0;
    EXPECT_EQ(o.handle->bulkWrite(0x02, data.data(), 1024, sent, 50), UsbStatus::Timeout);
    EXPECT_EQ(sent, 512u);  // the padding of the packet that carried the data, nothing after it
    EXPECT_EQ(o.dev->registerValue(0x20), 0xAB);
    EXPECT_EQ(o.dev->registerValue(0x21), 0xCD);
    EXPECT_EQ(o.dev->registerValue(0x00), 0);  // padding is not taken as register pairs
}

TEST(SimulatedScanner, SharedChecksOfEveryBackend)
{
    sim::SimBus bus;
    Opened o = Open(bus, TestScannerConfig(0x400));
    o.dev->transcript().clear();
    uint8_t byte = 0;
    uint32_t got = 7;
    EXPECT_EQ(o.handle->bulkRead(0x81, &byte, 0, got, 50), UsbStatus::Ok);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(o.dev->transcript().lines(true).empty()) << "a zero-length read never reaches the device";
    EXPECT_EQ(o.handle->bulkRead(0x02, &byte, 1, got, 50), UsbStatus::InvalidParam);  // an out endpoint
    EXPECT_EQ(o.handle->bulkWrite(0x81, &byte, 1, got, 50), UsbStatus::InvalidParam);  // an in endpoint
    EXPECT_EQ(o.handle->bulkRead(0x83, &byte, 1, got, 50), UsbStatus::InvalidParam);  // not a bulk endpoint
    EXPECT_EQ(o.handle->controlIn(UsbSetup{0xC0, 0xA0, 0x84, 0, 1}, nullptr, got, 50), UsbStatus::InvalidParam);

    // A time-out of 0 is not "no limit": the request times out after 1 ms of device time.
    platform::ScopedVirtualClock clock;
    const platform::Micros start = platform::clock().now();
    o.dev->faults().add({.kind = sim::SimFaultKind::Timeout});
    EXPECT_EQ(o.handle->controlIn(UsbSetup{0xC0, 0xA0, 0x84, 0, 1}, &byte, got, 0), UsbStatus::Timeout);
    EXPECT_EQ(platform::clock().now() - start, 1000u);
}

TEST(SimulatedScanner, PowerLossEndsTheConnection)
{
    sim::SimBus bus;
    Opened o = Open(bus, TestScannerConfig(0x600));
    std::shared_ptr<platform::UsbDevice> oldListing = o.dev->listing();
    ASSERT_EQ(Write(*o.handle, 0x83, 0, {0x10, 0x5A}), UsbStatus::Ok);
    o.dev->powerLoss();
    EXPECT_EQ(Write(*o.handle, 0x83, 0, {0x10, 0x5A}), UsbStatus::NoDevice);
    UsbStatus status = UsbStatus::Ok;
    EXPECT_EQ(oldListing->open(status), nullptr);
    EXPECT_EQ(status, UsbStatus::NoDevice);
    EXPECT_EQ(o.dev->registerValue(0x10), 0);
    ASSERT_EQ(bus.devices(o.dev->config().vendorId, o.dev->config().productId, status).size(), 1u);
    o.dev->unplug();
    EXPECT_TRUE(bus.devices(o.dev->config().vendorId, o.dev->config().productId, status).empty());
}

// ---------------------------------------------------------------------------------------------
// Status registers and the image FIFO.

// Status registers report the device's state when they are read; a register list written over
// them changes nothing there (the power bit is read back from register 0x06, the front-end value
// from the front end that register 0x50 chooses).
TEST(SimulatedScanner, StatusRegistersReportStateAndIgnoreWrites)
{
    const struct {
        uint16_t release;
        bool status40;      // register 0x40 reports state (below 0x300 it is an ordinary register)
        uint8_t idle40;     // what it reports at rest: from 0x400 paper path clear, cover closed
        uint8_t validLast;  // last register of the FIFO's word count
    } cases[] = {{0x105, false, 0xFF, 0x44}, {0x300, true, 0x00, 0x44}, {0x400, true, 0x60, 0x44},
                 {0x600, true, 0x60, 0x45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.release);
        NumberedLines source;
        platform::ScopedVirtualClock clock;
        sim::SimBus bus;
        Opened o = Open(bus, TestScannerConfig(c.release));
        o.dev->withChip([](sim::SimChip& chip) { chip.frontEnd().write(2, 0xA4); });
        auto reg = [&](uint8_t r) { return ReadRegister(*o.handle, c.release, r); };
        EXPECT_EQ(reg(0x41), 0x48) << "after power-on: carriage at home, FIFO empty";

        std::vector<uint8_t> pairs = {0x06, 0x10, 0x50, 0x02};  // power bit, front-end address 2
        for (uint8_t r = 0x40; r <= 0x4D; ++r) {
            if (r != 0x45 || c.validLast == 0x45) {  // below 0x600, 0x45 is the image read port
                pairs.push_back(r);
                pairs.push_back(0xFF);
            }
        }
        ASSERT_EQ(Write(*o.handle, 0x83, 0, pairs), UsbStatus::Ok);
        EXPECT_EQ(reg(0x40), c.idle40);
        EXPECT_EQ(reg(0x41), 0xC8) << "power bit, home, FIFO empty";
        for (uint8_t r = 0x42; r <= c.validLast; ++r)
            EXPECT_EQ(reg(r), 0x00) << "VALIDWORD byte " << int(r);
        EXPECT_EQ(reg(0x46), c.release >= 0x600 ? 0x01 : 0x00) << "bit 7 and up from 0x600, else the high byte";
        EXPECT_EQ(reg(0x47), 0xA4);
        EXPECT_EQ(reg(0x4D), 0x00) << "no line captured";

        // Two of three lines of 100 bytes are in the FIFO.
        o.dev->withScanner([&](sim::SimScanner& s) { s.engine().start({3, 100, 10'000}, source); });
        platform::SleepMs(25);
        EXPECT_EQ(reg(0x40), c.status40 ? c.idle40 | 0x01 : 0xFF) << "capture running";
        EXPECT_EQ(reg(0x41), 0x88) << "FIFO no longer empty";
        EXPECT_EQ(reg(c.validLast), 100) << "200 bytes in 16-bit words";
        EXPECT_EQ(reg(0x4D), 2) << "lines captured";
    }
}

// A full FIFO holds capture back: a complete line waits in the sensor instead of being dropped,
// and capture goes on, one line period at a time, as a read makes room.
TEST(SimulatedScanner, FullFifoHoldsCaptureBack)
{
    NumberedLines source;
    platform::ScopedVirtualClock clock;
    sim::SimBus bus;
    sim::SimConfig config = TestScannerConfig(0x400);
    config.imageFifoBytes = 1024;  // two lines
    Opened o = Open(bus, config);
    o.dev->withScanner([&](sim::SimScanner& s) { s.engine().start({6, 512, 1'000}, source); });
    platform::SleepMs(100);  // long enough for all six lines
    EXPECT_EQ(o.dev->withScanner([](sim::SimScanner& s) { return s.engine().linesCaptured(); }), 2u);

    ASSERT_EQ(Write(*o.handle, 0x83, 0, {0x45}), UsbStatus::Ok);  // the image read port
    ASSERT_EQ(Write(*o.handle, 0x82, 0, {0, 0x00, 0, 0, 0x00, 0x0C, 0, 0}), UsbStatus::Ok);  // 3072 bytes
    const platform::Micros start = platform::clock().now();
    std::vector<uint8_t> buf(3072);
    uint32_t got = 0;
    EXPECT_EQ(o.handle->bulkRead(0x81, buf.data(), 3072, got, 1000), UsbStatus::Ok);
    ASSERT_EQ(got, 3072u);
    for (size_t line = 0; line < 6; ++line) {
        EXPECT_EQ(buf[line * 512], line + 1) << "line " << line;
        EXPECT_EQ(buf[line * 512 + 511], line + 1) << "line " << line;
    }
    EXPECT_GE(platform::clock().now() - start, 3'000u) << "the last three lines start as room is made";
}

// A line must leave room in the FIFO for one whole packet beside it: a longer one is refused,
// since with it held back less than a packet could sit in the FIFO and a read would stall there.
TEST(SimulatedScanner, CaptureRefusesALineThatLeavesNoRoomForAPacket)
{
    const struct {
        size_t lineBytes;
        bool started;
    } cases[] = {{512, true}, {513, false}, {1024, false}};
    NumberedLines source;
    platform::ScopedVirtualClock clock;
    sim::SimBus bus;
    sim::SimConfig config = TestScannerConfig(0x400);
    config.imageFifoBytes = 1024;  // packets of 512
    Opened o = Open(bus, config);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineBytes);
        const bool active = o.dev->withScanner([&](sim::SimScanner& s) {
            EXPECT_EQ(s.engine().start({2, c.lineBytes, 1'000}, source), c.started);
            const bool started = s.engine().active();
            s.engine().stop();
            return started;
        });
        EXPECT_EQ(active, c.started);
    }
}

// ---------------------------------------------------------------------------------------------
// Each model's simulated hardware is the data file beside its definition.

TEST(SimulatedScanner, EachModelsHardwareReadsFromItsDataFile)
{
    for (const ModelInfo& model : kModels) {
        SCOPED_TRACE(model.name);
        const char* text = sim::SimHardwareText(model.name);
        ASSERT_NE(std::strlen(text), 0u) << "Models/" << model.name << ".sim.plist";
        std::string error;
        const std::optional<platform::PlistValue> plist = platform::ParsePropertyList(text, std::strlen(text), &error);
        ASSERT_TRUE(plist) << error;
        sim::SimConfig config;
        EXPECT_TRUE(sim::ReadSimHardware(*plist, config, &error)) << error;
        EXPECT_EQ(sim::SimConfig::ForModel(SimulatedModel(model)).release, config.release);
    }
}

TEST(SimulatedScanner, HardwareDataOutOfShapeIsRefused)
{
    using platform::PlistValue;
    auto dict = [](std::vector<std::string> keys, std::vector<PlistValue> values) {
        return PlistValue::MakeDictionary(std::move(keys), std::move(values));
    };
    const struct {
        const char* name;
        PlistValue data;
        const char* error;
    } cases[] = {
        {"MisspeltKey", dict({"Sensor"}, {dict({"OpticalDPI"}, {PlistValue::MakeInteger(1200)})}),
         "Sensor.OpticalDPI is not a key of the simulator data"},
        {"ReleaseBeyondSixteenBits", dict({"Release"}, {PlistValue::MakeString("0x10000")}), "Release is out of range"},
        {"ReleaseNotANumber", dict({"Release"}, {PlistValue::MakeString("0x4G0")}), "Release is not a number"},
        {"UnknownFrontEnd", dict({"FrontEnd"}, {dict({"Part"}, {PlistValue::MakeString("WM9999")})}),
         "FrontEnd.Part names no front end"},
        {"SectionNotADictionary", dict({"Flash"}, {PlistValue::MakeInteger(1)}), "Flash is not a dictionary"},
        {"FlagNotABoolean", dict({"HighSpeed"}, {PlistValue::MakeInteger(1)}), "HighSpeed is not a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimConfig config = TestScannerConfig(0x400);
        std::string error;
        EXPECT_FALSE(sim::ReadSimHardware(c.data, config, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(config.release, 0x400) << "left as it was";
    }
}

// ---------------------------------------------------------------------------------------------
// QUENLOR_SIMULATOR=1 points the model's library at its own simulated scanner.

// Sets the variable (value nullptr: removes it) for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_old.empty())
            unsetenv(m_name);
        else
            setenv(m_name, m_old.c_str(), 1);
    }

private:
    const char* m_name;
    std::string m_old;
};

platform::UsbBus& ProvidedBus()
{
    static sim::SimBus bus;
    return bus;
}

constexpr platform::UsbBusProvider kTestProvider{"test bus", "QUENLOR_TEST_BUS", &ProvidedBus};

// The platform's choice: the bus a test installed, else the registered provider's when its
// variable is "1", else the host's devices.
TEST(SimulatedScanner, BusChoiceInstalledThenProviderThenHost)
{
    ASSERT_EQ(platform::installedUsbBus(), nullptr);
    const platform::UsbBusProvider* glue = platform::usbBusProvider();
    ASSERT_NE(glue, nullptr) << "the model glue registers the simulated scanner";
    EXPECT_STREQ(glue->variable, "QUENLOR_SIMULATOR");

    sim::SimBus installed;
    platform::UsbBus* const host = &platform::libusbBus();
    platform::UsbBus* const provided = &ProvidedBus();
    const struct {
        bool install;
        bool registered;
        const char* variable;
        platform::UsbBus* expected;
    } cases[] = {
        {false, true, nullptr, host},     {false, true, "0", host},           {false, true, "11", host},
        {false, true, "1", provided},     {false, false, "1", host},          {true, true, "1", &installed},
        {true, false, nullptr, &installed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "installed " << c.install << ", registered " << c.registered
                                        << ", variable " << (c.variable ? c.variable : "(unset)"));
        ScopedEnvironment variable("QUENLOR_TEST_BUS", c.variable);
        platform::registerUsbBusProvider(c.registered ? &kTestProvider : nullptr);
        platform::installUsbBus(c.install ? &installed : nullptr);
        EXPECT_EQ(&platform::usbBusInUse(), c.expected);
    }
    platform::installUsbBus(nullptr);
    platform::registerUsbBusProvider(glue);
}

TEST(SimulatedScanner, EnvironmentVariableSelectsTheModelsScanner)
{
    ASSERT_EQ(platform::installedUsbBus(), nullptr);
    const std::string previous = ThisModel().name;
    ScopedEnvironment simulator("QUENLOR_SIMULATOR", "1");
    const struct {
        const char* model;
        uint16_t release;
    } models[] = {{"QuenlorArdo", 0x400}, {"QuenlorBexa", 0x500}, {"QuenlorCyra", 0x600}, {"QuenlorDova", 0x602}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.model);
        ASSERT_TRUE(SelectTestModel(m.model));
        TestUsb io;
        uint16_t vid = 0, pid = 0;
        int serial = 0;
        ASSERT_TRUE(io.FindFirst(vid, pid, serial));
        EXPECT_EQ(vid, ThisModel().vendorId);
        EXPECT_EQ(pid, ThisModel().productId);
        EXPECT_EQ(io.Bcd(), m.release);
        EXPECT_EQ(io.DeviceName(), ThisModel().product);
        EXPECT_NE(serial, 0);
        ASSERT_TRUE(io.WriteReg(0x10, 0x5A));
        uint8_t v = 0;
        ASSERT_TRUE(io.ReadReg(0x10, &v));
        EXPECT_EQ(v, 0x5A);
        EXPECT_TRUE(io.CloseUsb());
    }
    ASSERT_TRUE(SelectTestModel(previous.c_str()));
}

}  // namespace
