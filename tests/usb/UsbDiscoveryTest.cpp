// Finding, opening, re-opening and closing the scanner: several simulated devices, devices with
// and without serial numbers, interfaces without usable bulk pipes, power loss and unplugging,
// and the real USB backend with no scanner present.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimulatedUsb.h"
#include "settings/ModelInfo.h"

namespace {

using platform::UsbEndpoint;
using platform::UsbTransferType;
using Lines = std::vector<std::string>;

// The outputs of a search, preset to values that the tests' devices do not have, so that a failed
// search can be shown to have left them unchanged.
struct Found {
    uint16_t vid = 0xDEAD;
    uint16_t pid = 0xBEEF;
    int serial = -7;
};

// Handles and interface claims are counted apart, since a device can be left open after its
// interface was released; both must be back at zero.
bool HoldsNothing(sim::SimDevice& dev) { return dev.openHandles() == 0 && dev.claimedInterfaces() == 0; }

TEST(UsbDiscovery, TwoScannersFirstNextThenNoneLeft)
{
    // Declared before the USB object under test, and so destroyed after it: the simulated bus is
    // still there when that object goes.
    ScopedSimulatedUsb usb;
    auto first = usb.add(0x400, "20100611");
    auto second = usb.add(0x602, "");  // no serial number
    // Same release but a product id 0x100 higher. A search that ignored the product id would
    // return this device third, instead of reporting that none is left.
    sim::SimConfig other = TestScannerConfig(0x400);
    other.productId = static_cast<uint16_t>(ThisModel().productId + 0x100);
    auto otherModel = usb.add(other);
    TestUsb io;
    Found f;

    ASSERT_TRUE(io.FindFirst(f.vid, f.pid, f.serial));
    EXPECT_EQ(f.vid, ThisModel().vendorId);
    EXPECT_EQ(f.pid, ThisModel().productId);
    EXPECT_EQ(f.serial, 20100611);
    EXPECT_EQ(io.Bcd(), 0x400);
    EXPECT_EQ(first->openHandles(), 1);
    EXPECT_EQ(first->claimedInterfaces(), 1);
    EXPECT_EQ(io.DeviceName(), ThisModel().product);

    // Going on to the next device closes the current one first, so one object holds at most one
    // scanner. The release and the serial number must both be replaced by those of the new device.
    ASSERT_TRUE(io.FindNext(f.vid, f.pid, f.serial));
    EXPECT_EQ(io.Bcd(), 0x602);
    EXPECT_EQ(f.serial, 0);  // this device has none: not the previous device's number
    EXPECT_TRUE(HoldsNothing(*first)) << "the first device must be let go before the next is opened";
    EXPECT_EQ(second->openHandles(), 1);

    // Put back to the preset values, as the last successful search filled them in; otherwise the
    // checks for unchanged outputs below could not work.
    f = Found{};
    EXPECT_FALSE(io.FindNext(f.vid, f.pid, f.serial));
    EXPECT_EQ(f.vid, 0xDEAD);  // outputs unchanged
    EXPECT_EQ(f.serial, -7);
    EXPECT_TRUE(HoldsNothing(*second));
    EXPECT_TRUE(HoldsNothing(*otherModel));
    EXPECT_FALSE(io.IsOpen());
    uint8_t v;
    EXPECT_FALSE(io.ReadReg(0x10, &v));
}

// Three devices alike but for their serial text, so the text shows which one is held. Asking for
// it must not move the search, or the next device would be skipped.
TEST(UsbDiscovery, SerialNumberOfTheDeviceHeld)
{
    ScopedSimulatedUsb usb;
    usb.add(0x400, "20100611");
    usb.add(0x400, "42");
    usb.add(0x400, "");
    TestUsb io;
    Found f;

    EXPECT_FALSE(io.GetSerialNumberString());  // nothing found yet
    ASSERT_TRUE(io.FindFirst(f.vid, f.pid, f.serial));
    ASSERT_TRUE(io.GetSerialNumberString());
    EXPECT_STREQ(io.SerialNumberString(), "2010061");  // cut to 7 characters
    ASSERT_TRUE(io.GetSerialNumberString());           // and the search stays where it was
    EXPECT_STREQ(io.SerialNumberString(), "2010061");

    ASSERT_TRUE(io.FindNext(f.vid, f.pid, f.serial));
    EXPECT_EQ(f.serial, 42);
    ASSERT_TRUE(io.GetSerialNumberString());
    EXPECT_STREQ(io.SerialNumberString(), "42");

    ASSERT_TRUE(io.FindNext(f.vid, f.pid, f.serial));
    EXPECT_EQ(f.serial, 0);
    EXPECT_EQ(io.SerialNumber(), 0);
    // Success means that a device is in use, not that it has a number: this one gives an empty
    // text, whereas the call before the first search failed.
    ASSERT_TRUE(io.GetSerialNumberString());
    EXPECT_STREQ(io.SerialNumberString(), "");
}

TEST(UsbDiscovery, SerialNumbersAsIntegers)
{
    // The number is read from the leading decimal digits: 12AB gives 12, and 0042 gives 42, not an
    // octal value. AB12 gives 0, the same as a device without a serial number, so 0 does not tell
    // the two apart.
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"20100611", 20100611}, {"0042", 42}, {"12AB", 12}, {"AB12", 0},
        {"99999999999", 2147483647},  // a device's text beyond an int does not overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new bus for each text, so that the first device found is the one of this case and not
        // one left from an earlier round.
        ScopedSimulatedUsb usb;
        usb.add(0x400, c.text);
        TestUsb io;
        Found f;
        ASSERT_TRUE(io.FindFirst(f.vid, f.pid, f.serial));
        EXPECT_EQ(f.serial, c.value);
    }
}

TEST(UsbDiscovery, NoScanner)
{
    ScopedSimulatedUsb usb;
    TestUsb io;
    Found f;
    EXPECT_FALSE(io.FindFirst(f.vid, f.pid, f.serial));
    EXPECT_EQ(f.vid, 0xDEAD);
    EXPECT_EQ(f.serial, -7);
    EXPECT_FALSE(io.FindNext(f.vid, f.pid, f.serial));
    EXPECT_FALSE(io.OpenUsb());
    // Closing succeeds with nothing open, so callers may close without asking first.
    EXPECT_TRUE(io.CloseUsb());
    EXPECT_EQ(io.DeviceName(), "");
}

// The real backend on a machine without the scanner: nothing is found, nothing is held, and every
// request fails without reaching a device.
TEST(UsbDiscovery, LibusbWithoutAScanner)
{
    // A precondition: if an earlier test had left its simulated bus installed, the search below
    // would run on that bus and not on the real backend.
    ASSERT_EQ(platform::installedUsbBus(), nullptr);
    platform::UsbStatus status = platform::UsbStatus::Ok;
    const auto none = platform::libusbBus().devices(0x3A7C, 0xFFFE, status);
    EXPECT_TRUE(none.empty());

    TestUsb io;  // searches the host's USB devices: no test installed a bus
    Found f;
    EXPECT_FALSE(io.FindFirst(f.vid, f.pid, f.serial));
    EXPECT_EQ(f.vid, 0xDEAD);
    EXPECT_FALSE(io.IsOpen());
    uint8_t buf[8] = {};
    EXPECT_FALSE(io.ControlRead(0x8E, 1, buf, 0));
    EXPECT_FALSE(io.ControlWrite(0x83, 1, buf, 0));
    uint32_t len = sizeof buf;
    EXPECT_FALSE(io.BulkRead(buf, len));
    EXPECT_FALSE(io.BulkWrite(buf, len));
    EXPECT_FALSE(io.CancelBulkWrite());
    EXPECT_FALSE(io.GetSerialNumberString());
    // Answers true with no device open, so it must not be taken as a sign that a scanner is
    // connected.
    EXPECT_TRUE(io.IsHispeed());
    EXPECT_TRUE(io.CloseUsb());
}

// ---------------------------------------------------------------------------------------------
// Opening: configuration, interface, bulk pipes.

struct PipeCase {
    const char* name;
    std::vector<UsbEndpoint> endpoints;
    // What findPipes() returns: 0 when both pipes are usable, -2 when a bulk pipe is missing in
    // either direction, -3 when both are there but a packet size is not acceptable.
    int result;
    // On failure both pipe addresses must be 0, also for -3, where bulk pipes were found but
    // refused.
    uint8_t in;
    uint8_t out;
    uint32_t inPacket;
};

std::ostream& operator<<(std::ostream& os, const PipeCase& c) { return os << c.name; }

// The top bit of an endpoint address gives the direction: 0x81 is in, 0x02 is out. When two bulk
// pipes share a direction the later one wins together with its packet size, so 0x81 with 64
// followed by 0x85 with 512 gives 0x85 and 512.
const PipeCase kPipeCases[] = {
    {"BulkInAndOut", {{0x81, UsbTransferType::Bulk, 512}, {0x02, UsbTransferType::Bulk, 512}}, 0, 0x81, 0x02, 512},
    {"BulkInListedLastAfterAnInterruptPipe",
     {{0x83, UsbTransferType::Interrupt, 1}, {0x02, UsbTransferType::Bulk, 512}, {0x81, UsbTransferType::Bulk, 64}},
     0, 0x81, 0x02, 64},
    {"LaterBulkPipeReplacesEarlier",
     {{0x81, UsbTransferType::Bulk, 64}, {0x02, UsbTransferType::Bulk, 512}, {0x85, UsbTransferType::Bulk, 512}},
     0, 0x85, 0x02, 512},
    {"InterruptInIsNotABulkPipe", {{0x02, UsbTransferType::Bulk, 512}, {0x83, UsbTransferType::Interrupt, 8}}, -2, 0, 0, 0},
    {"NoBulkOut", {{0x81, UsbTransferType::Bulk, 512}, {0x03, UsbTransferType::Interrupt, 8}}, -2, 0, 0, 0},
    {"NoEndpoints", {}, -2, 0, 0, 0},
    {"InPacketZero", {{0x81, UsbTransferType::Bulk, 0}, {0x02, UsbTransferType::Bulk, 512}}, -3, 0, 0, 0},
    {"InPacketBeyondCarryOver", {{0x81, UsbTransferType::Bulk, 1024}, {0x02, UsbTransferType::Bulk, 512}}, -3, 0, 0, 0},
    {"OutPacketZero", {{0x81, UsbTransferType::Bulk, 512}, {0x02, UsbTransferType::Bulk, 0}}, -3, 0, 0, 0},
};

class UsbPipes : public testing::TestWithParam<PipeCase> {};

TEST_P(UsbPipes, ChoiceOfBulkPipes)
{
    const PipeCase& c = GetParam();
    TestUsb io;
    // Set by hand, together with the endpoint list, so that the choice of pipes can be tested
    // alone, without a device or a bus.
    io.m_intf = true;
    io.m_endpoints = c.endpoints;
    EXPECT_EQ(io.findPipes(), c.result);
    EXPECT_EQ(io.m_byInPipe, c.in);
    EXPECT_EQ(io.m_byOutPipe, c.out);
    if (c.result == 0) {
        EXPECT_EQ(io.m_nInPacket, c.inPacket);
    }

    // Through the whole open: a device without usable pipes is not opened and nothing is held.
    ScopedSimulatedUsb usb;
    sim::SimConfig config = TestScannerConfig(0x400);
    config.endpoints = c.endpoints;
    auto dev = usb.add(config);
    TestUsb opened;
    Found f;
    EXPECT_EQ(opened.FindFirst(f.vid, f.pid, f.serial), c.result == 0);
    EXPECT_EQ(opened.IsOpen(), c.result == 0);
    EXPECT_EQ(opened.GetSerialNumberString(), c.result == 0) << "a serial only of the device in use";
    if (c.result != 0) {
        EXPECT_TRUE(HoldsNothing(*dev));
        EXPECT_EQ(f.vid, 0xDEAD);
    }
}

INSTANTIATE_TEST_SUITE_P(Endpoints, UsbPipes, testing::ValuesIn(kPipeCases),
                         [](const testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

// A device that cannot be taken into use is not opened, and nothing of it stays held.
TEST(UsbOpen, RefusedOpenHoldsNothing)
{
    const struct {
        const char* name;
        int configurations;
        bool claimedElsewhere;  // another user has the interface
    } cases[] = {{"NoConfiguration", 0, false}, {"InterfaceBusy", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSimulatedUsb usb;
        sim::SimConfig config = TestScannerConfig(0x400);
        config.configurationCount = c.configurations;
        auto dev = usb.add(config);
        // In the busy case this object opens the device first and keeps its interface claimed
        // while the second one tries.
        TestUsb other;
        Found held;
        if (c.claimedElsewhere) {
            ASSERT_TRUE(other.FindFirst(held.vid, held.pid, held.serial));
        }

        TestUsb io;
        Found f;
        EXPECT_FALSE(io.FindFirst(f.vid, f.pid, f.serial));
        EXPECT_FALSE(io.IsOpen());
        EXPECT_EQ(f.vid, 0xDEAD);
        // The refused object must give back its own handle without disturbing the other user: one
        // handle and one claim remain in the busy case, none in the other.
        const int othersHandles = c.claimedElsewhere ? 1 : 0;
        EXPECT_EQ(dev->openHandles(), othersHandles);
        EXPECT_EQ(dev->claimedInterfaces(), othersHandles);
    }
}

TEST(UsbOpen, OpenCloseAndReopen)
{
    ScopedSimulatedUsb usb;
    auto dev = usb.add(0x602);
    TestUsb io;
    Found f;

    // A successful open prints the release number, and the text is compared exactly, so a change
    // to that output fails here.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(io.FindFirst(f.vid, f.pid, f.serial));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "m_Bcd = 0x602\n");
    EXPECT_EQ(dev->transcript().lines(true), (Lines{"open", "set-configuration 1", "claim-interface"}));

    dev->transcript().clear();
    EXPECT_TRUE(io.CloseUsb());
    // The order matters: the read and the reset need the device still held, and the interface must
    // be released before its handle is closed.
    EXPECT_EQ(dev->transcript().lines(true), (Lines{"R8E 0000 #1: 08", "reset", "release-interface", "close"}));
    EXPECT_TRUE(HoldsNothing(*dev));
    EXPECT_TRUE(io.CloseUsb());  // again: nothing to do
    EXPECT_FALSE(io.GetSerialNumberString()) << "closed: no device in use";

    // The configuration is set only when another one is active.
    dev->transcript().clear();
    ASSERT_TRUE(io.OpenUsb());
    EXPECT_EQ(dev->transcript().lines(true), (Lines{"open", "claim-interface"}));

    // Opening again lets the earlier handle go first.
    ASSERT_TRUE(io.OpenUsb());
    // A second open that did not close the first handle would show 2 here.
    EXPECT_EQ(dev->openHandles(), 1);
    EXPECT_EQ(dev->claimedInterfaces(), 1);
}

TEST(UsbOpen, ReleaseNumberAndSpeed)
{
    ScopedSimulatedUsb usb;
    auto dev = usb.add(0x500);
    TestUsb io;
    EXPECT_FALSE(io.Hispeed());
    io.Bcd(0x400);
    EXPECT_EQ(io.Bcd(), 0x400);
    EXPECT_TRUE(dev->transcript().lines(true).empty());  // no traffic
    Found f;
    ASSERT_TRUE(io.FindFirst(f.vid, f.pid, f.serial));
    EXPECT_EQ(io.Bcd(), 0x500);  // the device's own value replaces it
    EXPECT_FALSE(io.Hispeed());
    // Hispeed() returns a stored answer, and IsHispeed() is what finds and stores it: the former
    // is still false after the device is opened and turns true after this call.
    EXPECT_TRUE(io.IsHispeed());
    EXPECT_TRUE(io.Hispeed());
    io.Bcd(0x602);  // a setting may replace it at any time
    EXPECT_EQ(io.Bcd(), 0x602);
}

// The device under test is the second of two of the same model and release. A re-open that simply
// searched again would take the first, with serial number 7, and the check for 8 at the end would
// fail.
TEST(UsbOpen, ReopenAfterPowerLossFindsTheDeviceAgain)
{
    ScopedSimulatedUsb usb;
    usb.add(0x400, "7");
    auto dev = usb.add(0x400, "8");
    TestUsb io;
    Found f;
    ASSERT_TRUE(io.FindFirst(f.vid, f.pid, f.serial));
    ASSERT_TRUE(io.FindNext(f.vid, f.pid, f.serial));
    ASSERT_EQ(f.serial, 8);
    // Any value but 0 will do: reading 0 after the power loss then proves that the register was
    // reset and that the value is not the one written here.
    ASSERT_TRUE(io.WriteReg(0x10, 0x5A));

    dev->powerLoss();
    uint8_t v = 0;
    EXPECT_FALSE(io.ReadReg(0x10, &v)) << "the old handle is stale";
    ASSERT_TRUE(io.OpenUsb(0, 0));
    EXPECT_EQ(dev->openHandles(), 1);
    ASSERT_TRUE(io.ReadReg(0x10, &v));
    EXPECT_EQ(v, 0);  // the registers came back at their power-on values
    ASSERT_TRUE(io.GetSerialNumberString());
    EXPECT_STREQ(io.SerialNumberString(), "8");  // still the same device, not the first one

    // A failed re-open leaves the object closed but does not lose track of the device: once it is
    // plugged in again, the same call opens it without a new search by the caller.
    dev->unplug();
    EXPECT_FALSE(io.OpenUsb(0, 0));
    EXPECT_FALSE(io.IsOpen());
    dev->plug();
    EXPECT_TRUE(io.OpenUsb(0, 0));
}

}  // namespace
