// The scanner API's function table and the rules every entry keeps: no front-end object, null
// pointers, the entries that answer by themselves, and the API lock as the entries see it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ApiHost.h"
#include "Task.h"
#include "TestModel.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"

namespace {

const SCANAPI_FUNCTION_TABLE& Table() { return *SCANAPI_GetFunctionTable(); }

// ---- The table ------------------------------------------------------------------------------------

TEST(ScanApiTable, OneConstantTableWithItsEmptySlots)
{
    // The host may keep this pointer, so each call has to give the address of the same global
    // table.
    const SCANAPI_FUNCTION_TABLE* first = SCANAPI_GetFunctionTable();
    EXPECT_EQ(SCANAPI_GetFunctionTable(), first);
    EXPECT_EQ(first, &ScanfnTable);

    // As the host indexes it: slot by slot.
    std::array<void*, kScanApiSlots> slots{};
    // The structure is copied as raw pointers so that positions can be checked apart from member
    // names. The array must be at least as large as the table, so kScanApiSlots has to grow with
    // it.
    std::memcpy(slots.data(), first, sizeof(SCANAPI_FUNCTION_TABLE));
    // The host finds functions by position, so these slots must stay in place and stay null.
    // Removing one would shift each entry behind it.
    for (size_t slot : {28u, 29u, 35u, 36u, 37u, 38u})
        EXPECT_EQ(slots[slot], nullptr) << "slot " << slot;

    const SCANAPI_FUNCTION_TABLE& t = *first;
    // Checks each named member against its own function. Two entries of the same signature that
    // were swapped would still compile, and only a comparison like this shows it.
    EXPECT_EQ(t.apiRegister, &apiRegister);
    EXPECT_EQ(t.apiUnregister, &apiUnregister);
    EXPECT_EQ(t.apiLock, &apiLock);
    EXPECT_EQ(t.apiGetDeviceCapability, &apiGetDeviceCapability);
    EXPECT_EQ(t.apiGetDeviceStatus, &apiGetDeviceStatus);
    EXPECT_EQ(t.apiGetImageLayout, &apiGetImageLayout);
    EXPECT_EQ(t.apiStartScan, &apiStartScan);
    EXPECT_EQ(t.apiRead, &apiRead);
    EXPECT_EQ(t.apiStopScan, &apiStopScan);
    EXPECT_EQ(t.apiGetButtonStatus, &apiGetButtonStatus);
    EXPECT_EQ(t.apiTestUnitReady, &apiTestUnitReady);
    EXPECT_EQ(t.apiPrecalibration, &apiPrecalibration);
    EXPECT_EQ(t.apiLedControl, &apiLedControl);
    EXPECT_EQ(t.apiAdfControl, &apiAdfControl);
    EXPECT_EQ(t.apiLampControl, &apiLampControl);
    EXPECT_EQ(t.apiMotorControl, &apiMotorControl);
    EXPECT_EQ(t.apiModuleControl, &apiModuleControl);
    EXPECT_EQ(t.apiReadCalibration, &apiReadCalibration);
    EXPECT_EQ(t.apiScannerOrigin, &apiScannerOrigin);
    EXPECT_EQ(t.apiWarmUpTime, &apiWarmUpTime);
    EXPECT_EQ(t.apiLampOffTime, &apiLampOffTime);
    EXPECT_EQ(t.apiReadOneImageLine, &apiReadOneImageLine);
    EXPECT_EQ(t.apiReset, &apiReset);
    EXPECT_EQ(t.apiCISCalibration, &apiCISCalibration);
    EXPECT_EQ(t.apiDoCalibration, &apiDoCalibration);
    EXPECT_EQ(t.apiGetCalibrationInfo, &apiGetCalibrationInfo);
    EXPECT_EQ(t.apiGetRegistryPath, &apiGetRegistryPath);
    EXPECT_EQ(t.apiGetExtCapability, &apiGetExtCapability);
    EXPECT_EQ(t.apiScannerEventCallback, &apiScannerEventCallback);
    EXPECT_EQ(t.apiUpgradeFirmware, &apiUpgradeFirmware);
    EXPECT_EQ(t.apiGetDeviceSerialNumber, &apiGetDeviceSerialNumber);
    EXPECT_EQ(t.apiReadDuplex, &apiReadDuplex);
    EXPECT_EQ(t.apiGetNewExtCapability, &apiGetNewExtCapability);
}

// ---- Entries and their arguments -----------------------------------------------------------------

_EVENT_RETID Ignore(_EVENT_ID, int, void*) { return kEventPassOn; }

// Everything an entry could write through, filled with a pattern that must survive.
struct Outputs {
    // Fills the whole object, padding included, after its members have been set up. The members
    // therefore have to stay plain data: one with a constructor of its own would be overwritten
    // here.
    Outputs() { std::memset(static_cast<void*>(this), 0xA5, sizeof *this); }
    // Compares all bytes with a newly filled object, so a member added later is covered without
    // any change here. A write that happened to store 0xA5 would go unseen.
    bool Untouched() const
    {
        Outputs fresh;
        return std::memcmp(static_cast<const void*>(this), static_cast<const void*>(&fresh), sizeof *this) == 0;
    }

    tagSCANAPI_DEVICE_STATUS status;
    // The pointer members hold the fill pattern and must not be followed. Entries receive their
    // addresses, and the test looks only at whether the pointers themselves changed.
    tagSCANAPI_DEVICE_CAPABILITY* cap;
    tagSCANAPI_CALIBRATE_INFO* info;
    unsigned char button, count;
    unsigned int ms, offTime, lines;
    _SCANAPI_EXT_CAP ext;
    unsigned char* serial;
    unsigned char serialLength;
    unsigned char line[64];
    char path[16];
    tagSCANAPI_SCAN_PROPERTY property;
    tagSCANAPI_STARTSCAN start;
};

// One call with its expected answer. The call takes its Outputs as an argument, so the loop can
// give each row a fresh one and a stray write is blamed on the right entry.
struct Row {
    std::string entry;
    std::function<int(Outputs&)> call;
    int expected;
};

// Every entry but apiRegister, with the answer it gives when no front-end object exists; all
// pointers valid.
std::vector<Row> WithoutObject()
{
    // The rows run after this function has returned. What they capture through t is the global
    // table, not a local object.
    const SCANAPI_FUNCTION_TABLE& t = Table();
    // Most entries report not ready. Unregistering, the ready test and the registry path answer
    // OK, the firmware and serial number entries answer not supported, and the image layout
    // rejects its null second argument before the missing object matters.
    return {
        {"apiUnregister", [&](Outputs&) { return t.apiUnregister(); }, kResultOk},
        {"apiLock take", [&](Outputs&) { return t.apiLock(true); }, kResultNotReady},
        {"apiLock release", [&](Outputs&) { return t.apiLock(false); }, kResultNotReady},
        {"apiGetDeviceCapability", [&](Outputs& o) { return t.apiGetDeviceCapability(&o.cap); }, kResultNotReady},
        {"apiGetDeviceStatus", [&](Outputs& o) { return t.apiGetDeviceStatus(kApiReflective, &o.status); },
         kResultNotReady},
        {"apiGetImageLayout", [&](Outputs& o) { return t.apiGetImageLayout(&o.property, nullptr); },
         kResultBadArgument},
        {"apiStartScan", [&](Outputs& o) { return t.apiStartScan(&o.start); }, kResultNotReady},
        {"apiRead", [&](Outputs& o) { return t.apiRead(o.line, sizeof o.line, &o.lines); }, kResultNotReady},
        {"apiStopScan", [&](Outputs&) { return t.apiStopScan(); }, kResultNotReady},
        {"apiGetButtonStatus", [&](Outputs& o) { return t.apiGetButtonStatus(&o.button, &o.count); },
         kResultNotReady},
        {"apiTestUnitReady", [&](Outputs&) { return t.apiTestUnitReady(); }, kResultOk},
        {"apiPrecalibration", [&](Outputs& o) { return t.apiPrecalibration(nullptr, &o.property); }, kResultNotReady},
        {"apiLedControl", [&](Outputs&) { return t.apiLedControl(255, kLedOn); }, kResultNotReady},
        {"apiAdfControl", [&](Outputs&) { return t.apiAdfControl(0); }, kResultNotReady},
        {"apiLampControl", [&](Outputs&) { return t.apiLampControl(kApiReflective, kLampOn); }, kResultNotReady},
        {"apiMotorControl", [&](Outputs&) { return t.apiMotorControl(kApiReflective, true); }, kResultNotReady},
        {"apiModuleControl", [&](Outputs&) { return t.apiModuleControl(nullptr); }, kResultNotReady},
        {"apiReadCalibration", [&](Outputs&) { return t.apiReadCalibration(nullptr); }, kResultNotReady},
        {"apiScannerOrigin", [&](Outputs&) { return t.apiScannerOrigin(kApiReflective, kUnitInch, nullptr, nullptr, 0); },
         kResultNotReady},
        {"apiWarmUpTime", [&](Outputs& o) { return t.apiWarmUpTime(kApiReflective, &o.ms, false); }, kResultNotReady},
        {"apiLampOffTime", [&](Outputs& o) { return t.apiLampOffTime(&o.offTime, false); }, kResultNotReady},
        {"apiReadOneImageLine", [&](Outputs&) { return t.apiReadOneImageLine(nullptr); }, kResultNotReady},
        {"apiReset", [&](Outputs&) { return t.apiReset(); }, kResultNotReady},
        {"apiCISCalibration", [&](Outputs&) { return t.apiCISCalibration(kApiReflective); }, kResultNotReady},
        {"apiDoCalibration", [&](Outputs&) { return t.apiDoCalibration(kApiReflective); }, kResultNotReady},
        {"apiGetCalibrationInfo", [&](Outputs& o) { return t.apiGetCalibrationInfo(true, &o.info); }, kResultNotReady},
        {"apiGetRegistryPath", [&](Outputs& o) { return t.apiGetRegistryPath(o.path); }, kResultOk},
        {"apiScannerEventCallback add", [&](Outputs&) { return t.apiScannerEventCallback(&Ignore, nullptr, true); },
         kResultNotReady},
        {"apiScannerEventCallback remove",
         [&](Outputs&) { return t.apiScannerEventCallback(&Ignore, nullptr, false); }, kResultNotReady},
        {"apiUpgradeFirmware", [&](Outputs& o) { return t.apiUpgradeFirmware(o.line, sizeof o.line, 0, true); },
         kResultNotSupported},
        {"apiGetDeviceSerialNumber", [&](Outputs& o) { return t.apiGetDeviceSerialNumber(&o.serial, &o.serialLength); },
         kResultNotSupported},
        {"apiReadDuplex", [&](Outputs& o) { return t.apiReadDuplex(o.line, o.line, sizeof o.line, &o.lines); },
         kResultNotReady},
        {"apiGetNewExtCapability", [&](Outputs& o) { return t.apiGetNewExtCapability(&o.ext, kApiAdf); },
         kResultNotReady},
    };
}

void ExpectWithoutObject(sim::SimDevice& dev)
{
    // The expected answers hold only without an object. A failed ASSERT leaves just this helper,
    // and the calling test goes on.
    ASSERT_EQ(api, nullptr);
    // Drops earlier traffic, such as that of the registration before the second run, so the final
    // count belongs to the rows alone.
    dev.transcript().clear();
    for (const Row& row : WithoutObject()) {
        SCOPED_TRACE(row.entry);
        Outputs out;
        EXPECT_EQ(row.call(out), row.expected);
        EXPECT_TRUE(out.Untouched());
    }
    // The rows include an apiUnregister with nothing registered, which must not take the share
    // count below zero.
    EXPECT_EQ(ShareCount.load(), 0);
    EXPECT_EQ(api, nullptr);
    EXPECT_EQ(dev.transcript().count(), 0u) << "nothing reached the scanner";
    // One row tried to add a callback and was answered not ready, so the list must not have kept
    // it.
    EXPECT_TRUE(CScanApi::Callbacks().empty());
}

TEST(ScanApiEntries, WithoutFrontEndObject)
{
    ApiHost host("QuenlorDova");
    ASSERT_TRUE(host.ok());
    // A scanner is present throughout, so the not-ready answers come from the missing object and
    // not from an empty bus.
    const auto dev = host.Plug(test_model::kDova.release);
    {
        SCOPED_TRACE("before the first registration");
        ExpectWithoutObject(*dev);
    }
    // One registration and its release must bring the library back to where it began, so the same
    // rows with the same answers are run a second time.
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    ASSERT_EQ(apiUnregister(), kResultOk);
    {
        SCOPED_TRACE("after the last unregistration");
        ExpectWithoutObject(*dev);
    }
}

// Registered: each null pointer an entry would read or write answers -95 and touches nothing, on
// the host's side or the scanner's; null where nothing is read through it is accepted.
TEST(ScanApiEntries, NullArguments)
{
    ApiHost host("QuenlorDova");
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(test_model::kDova.release);
    // With an object in place the entries get past the not-ready check, and the bad-argument
    // answers below are really about the pointers.
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    const SCANAPI_FUNCTION_TABLE& t = Table();
    // The warm-up and lamp-off times appear twice because their flag turns the direction round:
    // getting writes through the pointer and setting reads through it, and null is refused both
    // ways.
    const std::vector<Row> rows = {
        {"apiGetDeviceCapability", [&](Outputs&) { return t.apiGetDeviceCapability(nullptr); }, kResultBadArgument},
        {"apiGetDeviceStatus", [&](Outputs&) { return t.apiGetDeviceStatus(kApiReflective, nullptr); },
         kResultBadArgument},
        {"apiGetButtonStatus button", [&](Outputs& o) { return t.apiGetButtonStatus(nullptr, &o.count); },
         kResultBadArgument},
        {"apiGetButtonStatus count", [&](Outputs& o) { return t.apiGetButtonStatus(&o.button, nullptr); },
         kResultBadArgument},
        {"apiWarmUpTime get", [&](Outputs&) { return t.apiWarmUpTime(kApiPositive, nullptr, false); },
         kResultBadArgument},
        {"apiWarmUpTime set", [&](Outputs&) { return t.apiWarmUpTime(kApiPositive, nullptr, true); },
         kResultBadArgument},
        {"apiLampOffTime get", [&](Outputs&) { return t.apiLampOffTime(nullptr, false); }, kResultBadArgument},
        {"apiLampOffTime set", [&](Outputs&) { return t.apiLampOffTime(nullptr, true); }, kResultBadArgument},
        {"apiGetCalibrationInfo", [&](Outputs&) { return t.apiGetCalibrationInfo(false, nullptr); },
         kResultBadArgument},
        {"apiGetExtCapability", [&](Outputs&) { return t.apiGetExtCapability(nullptr); }, kResultBadArgument},
        {"apiGetNewExtCapability", [&](Outputs&) { return t.apiGetNewExtCapability(nullptr, kApiAdf); },
         kResultBadArgument},
        {"apiScannerEventCallback add", [&](Outputs& o) { return t.apiScannerEventCallback(nullptr, &o, true); },
         kResultBadArgument},
        // Nothing is read through these.
        {"apiPrecalibration", [&](Outputs&) { return t.apiPrecalibration(nullptr, nullptr); }, kResultOk},
        {"apiReadCalibration", [&](Outputs&) { return t.apiReadCalibration(nullptr); }, kResultOk},
        {"apiGetRegistryPath", [&](Outputs&) { return t.apiGetRegistryPath(nullptr); }, kResultOk},
        {"apiGetDeviceSerialNumber", [&](Outputs&) { return t.apiGetDeviceSerialNumber(nullptr, nullptr); },
         kResultNotSupported},
    };
    // Cleared after registration, whose own requests would otherwise be counted against the rows.
    dev->transcript().clear();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        Outputs out;
        EXPECT_EQ(row.call(out), row.expected);
        EXPECT_TRUE(out.Untouched());
    }
    EXPECT_EQ(dev->transcript().count(), 0u) << "nothing reached the scanner";
    // The refused null callback must leave no trace, neither an entry in the list nor the flag
    // that says a callback is set.
    EXPECT_TRUE(CScanApi::Callbacks().empty());
    EXPECT_FALSE(fSetCallBack.load());
}

TEST(ScanApiEntries, EntriesThatAnswerByThemselves)
{
    // The entry keeps the upper four bits of the byte and sets the lower four to 0xD. So 0x32
    // becomes 0x3D, and 0xFF becomes 0xFD, which shows that bit 1 is cleared and not merely left
    // alone.
    const struct {
        uint8_t before, after;
    } bytes[] = {{0xF2, 0xFD}, {0x00, 0x0D}, {0xFF, 0xFD}, {0x0D, 0x0D}, {0x32, 0x3D}};
    for (const auto& b : bytes) {
        _SCANAPI_EXT_CAP cap{b.before};
        EXPECT_EQ(apiGetExtCapability(&cap), kResultOk);
        // The cast to int makes the message show a number, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(cap.byCaps, b.after) << std::hex << int(b.before);
    }

    // A made-up address that is only compared and never followed. Together with the length 77 it
    // shows that the refused call writes to neither output.
    unsigned char* serial = reinterpret_cast<unsigned char*>(0x1234);
    unsigned char length = 77;
    EXPECT_EQ(apiGetDeviceSerialNumber(&serial, &length), kResultNotSupported);
    EXPECT_EQ(serial, reinterpret_cast<unsigned char*>(0x1234));
    EXPECT_EQ(length, 77);
    std::array<uint8_t, 16> firmware{};
    firmware.fill(0x5A);
    EXPECT_EQ(apiUpgradeFirmware(firmware.data(), firmware.size(), 0x1000, true), kResultNotSupported);
    EXPECT_EQ(firmware[0], 0x5A);
    // An array and not a string literal, because the entry takes a writable pointer. The call
    // reports OK and still leaves the text as it was.
    char path[] = "unchanged";
    EXPECT_EQ(apiGetRegistryPath(path), kResultOk);
    EXPECT_STREQ(path, "unchanged");
    EXPECT_EQ(apiTestUnitReady(), kResultOk);
}

// ---- The API lock as the entries see it ------------------------------------------------------------

TEST(ScanApiEntries, LockHeldFromAnotherThread)
{
    ApiHost host("QuenlorDova");
    ASSERT_TRUE(host.ok());
    const auto dev = host.Plug(test_model::kDova.release);
    ASSERT_EQ(apiRegister(nullptr), kResultOk);

    // Both flags are shared between the two threads and have to be atomic: the holder reports
    // through held, and the test thread ends the hold through release.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    platform::Task holder("holder");
    ASSERT_TRUE(holder.start([&](platform::Task& self) {
        // The flag becomes true only if the lock was really taken. Taking and releasing both
        // happen on the holder's thread, so the calls below come from a thread that does not own
        // the lock.
        held = apiLock(true) == kResultOk;
        // Waits in short sleeps and also watches for a stop request, so stopping the task ends the
        // loop even if release was never set.
        while (!release && !self.stopRequested())
            self.sleepMs(10);
        apiLock(false);
    }));
    // Without this wait the status call could run before the holder has the lock, and would then
    // succeed instead of reporting busy.
    while (!held)
        platform::SleepMs(1);

    dev->transcript().clear();
    Outputs out;
    // Asks for three parts of the status, so an untouched record proves that the call was turned
    // away and not that nothing was requested.
    out.status.byRequest = kStatusLamp | kStatusModule | kStatusPaper;
    const Outputs before = out;
    // A status call that cannot get the lock answers busy, whereas apiLock itself answers with the
    // lock-refused code below.
    EXPECT_EQ(apiGetDeviceStatus(kApiReflective, &out.status), kResultBusy);
    EXPECT_EQ(std::memcmp(&out.status, &before.status, sizeof out.status), 0) << "record untouched";
    EXPECT_EQ(dev->transcript().count(), 0u) << "no device request";

    // Read directly before the attempt, so the difference measures only the time apiLock waits
    // before it gives up.
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(apiLock(true), kResultLockRefused);
    EXPECT_EQ(platform::TickCount() - start, 10u) << "refused after 10 ticks";
    // A refused attempt must not clear the flag, or a third caller could enter while the holder is
    // still at work.
    EXPECT_TRUE(Api_g_lock.load()) << "still the holder's";

    release = true;
    // Joining makes sure that the holder's apiLock(false) has run. Checking the flag right after
    // setting release could still find it true.
    holder.join();
    EXPECT_FALSE(Api_g_lock.load());
    // Releasing a lock that nobody holds is accepted and leaves it free.
    EXPECT_EQ(apiLock(false), kResultOk) << "no holder";
    EXPECT_FALSE(Api_g_lock.load());

    tagSCANAPI_DEVICE_STATUS status;
    std::memset(&status, 0xA5, sizeof status);
    // Set after the fill, which would otherwise leave 0xA5 as the request mask and ask for several
    // parts.
    status.byRequest = 0;
    // The copy is taken with the mask already at 0, so the comparison covers the whole record,
    // request byte included.
    const tagSCANAPI_DEVICE_STATUS asked = status;
    EXPECT_EQ(apiGetDeviceStatus(kApiReflective, &status), kResultOk);
    EXPECT_EQ(std::memcmp(&status, &asked, sizeof status), 0) << "mask 0 fills nothing";
    EXPECT_FALSE(Api_g_lock.load()) << "and frees the lock";
    // The lock can be taken again after the status call, and it is given back so that it does not
    // stay held after this test.
    EXPECT_EQ(apiLock(true), kResultOk);
    EXPECT_EQ(apiLock(false), kResultOk);
}

}  // namespace
