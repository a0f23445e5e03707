// The simulated scanner's scenario as text: the tray's sheets and the fault schedule parsed by
// table (what each form gives, and the malformed ones refused with the reason), and a scenario
// applied to a model's scanner.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "ModelTable.h"
#include "SimConfig.h"
#include "SimulatedScanner.h"
#include "shell/SimDevice.h"
#include "shell/SimScenario.h"
#include "shell/SimScanner.h"

namespace {

using sim::SimFault;
using sim::SimFaultKind;
using sim::SimFaultTarget;
using sim::SimSheetKind;
using sim::SimTraySheet;
using sim::SimWhen;

// Looks the name up in kModels and builds a new device from the first match, so devices from
// separate calls are separate objects. An unknown name gives a null pointer, which callers have to
// check before they dereference it.
std::shared_ptr<sim::SimDevice> ModelsScanner(const std::string& name)
{
    for (const ModelInfo& m : kModels)
        if (name == m.name)
            return sim::SimDevice::Create(sim::SimConfig::ForModel(SimulatedModel(m)));
    return nullptr;
}

// Runs ParseTray over two tables. Success is an engaged result, which may hold an empty list;
// refusal is a disengaged one, with the reason left in the string passed by reference.
TEST(SimScenario, TrayText)
{
    // Text that is empty or only blanks is a valid, empty tray. Blanks around an item are dropped,
    // and an item without a colon gets length 0, which stands for no length given. That is why an
    // explicit "chart:0" is refused in the table below. 100 is still accepted as a length, while
    // 100.5 is not.
    const struct {
        const char* text;
        std::vector<SimTraySheet> sheets;
    } good[] = {
        {"", {}},
        {"  ", {}},
        {"chart", {{SimSheetKind::Chart, 0}}},
        {"calibration, chart:11 ,sided:5.5", {{SimSheetKind::Calibration, 0}, {SimSheetKind::Chart, 11}, {SimSheetKind::Sided, 5.5}}},
        {"chart:100", {{SimSheetKind::Chart, 100}}},
    };
    for (const auto& c : good) {
        std::string error;
        const auto sheets = sim::ParseTray(c.text, error);
        // Has to be an ASSERT: the next check dereferences the result, which holds nothing when
        // parsing failed.
        ASSERT_TRUE(sheets) << c.text << ": " << error;
        EXPECT_EQ(*sheets, c.sheets) << c.text;
    }
    // A trailing comma counts as one more, empty item, so "chart," fails on "". A number has to
    // use up the whole text after the colon: "11in" is refused and not read as 11, and "nan" is
    // refused although floating-point parsers commonly take it.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"photo", "\"photo\" is no sheet kind"},
        {"chart,", "\"\" is no sheet kind"},
        {"chart:0", "\"0\" is no sheet length"},
        {"chart:-3", "\"-3\" is no sheet length"},
        {"chart:100.5", "\"100.5\" is no sheet length"},
        {"chart:11in", "\"11in\" is no sheet length"},
        {"chart:nan", "\"nan\" is no sheet length"},
        {"chart:", "\"\" is no sheet length"},
    };
    for (const auto& c : bad) {
        std::string error;
        EXPECT_FALSE(sim::ParseTray(c.text, error)) << c.text;
        // Looks for the expected text anywhere in the message, so wording around it can change
        // without touching the table.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

TEST(SimScenario, FaultText)
{
    // Gives the braced designated initializers below their type, so the vector's own braces hold
    // finished SimFault values. Fields a row leaves out keep SimFault's defaults, and the parser
    // must leave those at the same values.
    const auto fault = [](SimFault f) { return f; };
    // Times are written in milliseconds and stored in microseconds: time=2000 becomes 2'000'000.
    // Line and position values are stored as written. dir=in gives 1 and dir=out gives 0, numbers
    // may be hexadecimal, and blanks around a field or after a semicolon are ignored.
    const struct {
        const char* text;
        std::vector<SimFault> faults;
    } good[] = {
        {"", {}},
        {"fail:bulk-in", {fault({.kind = SimFaultKind::Fail, .target = SimFaultTarget::BulkIn})}},
        {"fail:bulk-in,line=40",
         {fault({.kind = SimFaultKind::Fail, .target = SimFaultTarget::BulkIn, .when = SimWhen::Line, .at = 40})}},
        {"short:control, command=0x83 ,index=0x10,dir=in,skip=2,times=-1,length=1",
         {fault({.kind = SimFaultKind::Short, .target = SimFaultTarget::Control, .command = 0x83, .index = 0x10,
                 .direction = 1, .skip = 2, .times = -1, .length = 1})}},
        {"unplug:device,time=2000; jam:device,position=1200;cover-open:device,time=0",
         {fault({.kind = SimFaultKind::Unplug, .target = SimFaultTarget::Device, .when = SimWhen::Time,
                 .at = 2'000'000}),
          fault({.kind = SimFaultKind::Jam, .target = SimFaultTarget::Device, .when = SimWhen::Position, .at = 1200}),
          fault({.kind = SimFaultKind::CoverOpen, .target = SimFaultTarget::Device, .when = SimWhen::Time, .at = 0})}},
        {"unplug:bulk-out,dir=out,times=3",
         {fault({.kind = SimFaultKind::Unplug, .target = SimFaultTarget::BulkOut, .direction = 0, .times = 3})}},
        {"never-lights:lamp,command=1",
         {fault({.kind = SimFaultKind::NeverLights, .target = SimFaultTarget::Lamp, .command = 1})}},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto faults = sim::ParseFaults(c.text, error);
        ASSERT_TRUE(faults) << error;
        // Stops here on a count mismatch, since the loop indexes both lists with the same i.
        ASSERT_EQ(faults->size(), c.faults.size());
        // Compares field by field, so a failure names the field and the fault's place in the list.
        for (size_t i = 0; i < c.faults.size(); ++i) {
            const SimFault& a = (*faults)[i];
            const SimFault& e = c.faults[i];
            EXPECT_EQ(a.kind, e.kind) << i;
            EXPECT_EQ(a.target, e.target) << i;
            EXPECT_EQ(a.command, e.command) << i;
            EXPECT_EQ(a.index, e.index) << i;
            EXPECT_EQ(a.direction, e.direction) << i;
            EXPECT_EQ(a.skip, e.skip) << i;
            EXPECT_EQ(a.times, e.times) << i;
            EXPECT_EQ(a.length, e.length) << i;
            EXPECT_EQ(a.when, e.when) << i;
            EXPECT_EQ(a.at, e.at) << i;
        }
    }
    // Faults are numbered from 1 and an empty one between semicolons counts, so
    // "fail:bulk-in;;jam:device" blames fault 2. A fault takes one moment at most: line=2 followed
    // by time=5 is refused. 0x10000 is the first command past the range.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"fail", "fault 1: \"fail\" is not <kind>:<target>"},
        {"explode:device", "\"explode\" is no fault kind"},
        {"fail:usb", "\"usb\" is no target"},
        {"jam:bulk-in", "jam strikes the device only"},
        {"fail:device", "fail strikes a request, not the device"},
        {"fail:bulk-in,line", "\"line\" is not <field>=<value>"},
        {"fail:bulk-in,line=4x", "line=4x: not a whole number"},
        {"fail:bulk-in,line=-1", "line=-1: 0 or more"},
        {"fail:bulk-in,line=2,time=5", "time=5: a second moment"},
        {"fail:bulk-in,skip=1,skip=2", "skip is given twice"},
        {"fail:bulk-in,times=0", "times=0: -1 (every one) or 1 or more"},
        {"fail:control,dir=up", "dir=up: in or out"},
        {"fail:control,command=0x10000", "command=0x10000: -1 (any) or 0 to 0xFFFF"},
        {"fail:bulk-in,speed=3", "\"speed\" is no field"},
        {"unplug:device,time=99999999999999", "milliseconds from 0 to a year"},
        {"fail:bulk-in;;jam:device", "fault 2: \"\" is not <kind>:<target>"},
    };
    for (const auto& c : bad) {
        std::string error;
        EXPECT_FALSE(sim::ParseFaults(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

// Sheets go into the tray in their order, at the feeder's own length or the one given; a fault
// by time counts from the moment given. A scanner without a feeder takes no sheet and nothing else.
TEST(SimScenario, AppliedToAModelsScanner)
{
    const auto cyra = ModelsScanner("QuenlorCyra");
    // Checks the pointer first, then that this model has a feeder, without which the sheets below
    // would be refused.
    ASSERT_TRUE(cyra && cyra->config().scene.feeder.present);
    std::string error;
    const std::vector<SimTraySheet> sheets = {{SimSheetKind::Calibration, 0}, {SimSheetKind::Chart, 2}};
    // One minute in microseconds, still relative here; ApplyScenario turns it into a clock time.
    const std::vector<SimFault> faults = {
        {.kind = SimFaultKind::CoverOpen, .target = SimFaultTarget::Device, .when = SimWhen::Time, .at = 60'000'000}};
    // Read once and passed in, so the stored moment can be compared exactly, however long the call
    // takes.
    const platform::Micros now = platform::clock().now();
    ASSERT_TRUE(sim::ApplyScenario(*cyra, sheets, faults, now, error)) << error;
    ASSERT_EQ(cyra->faults().waiting().size(), 1u);
    EXPECT_EQ(cyra->faults().waiting()[0].at, static_cast<int64_t>(now) + 60'000'000);
    // The scanner is reached through a callback that returns the count.
    EXPECT_EQ(cyra->withScanner([](sim::SimScanner& s) { return s.mechanics().sheetsInTray(); }), 2u);

    const auto ardo = ModelsScanner("QuenlorArdo");
    ASSERT_TRUE(ardo);
    // The same sheets and fault as above, so the feeder is what makes the difference. The fault
    // would be acceptable alone, yet none may be pending afterwards: a refused scenario leaves
    // nothing half applied.
    EXPECT_FALSE(sim::ApplyScenario(*ardo, sheets, faults, 0, error));
    EXPECT_EQ(error, "the scanner has no feeder to put sheets in");
    EXPECT_EQ(ardo->faults().pending(), 0u);
    // The same device takes the fault once the sheet list is empty, so the earlier refusal has no
    // lasting effect.
    EXPECT_TRUE(sim::ApplyScenario(*ardo, {}, faults, 0, error)) << "faults alone";
}

}  // namespace
