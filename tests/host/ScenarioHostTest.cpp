// The simulated scanner's scenario from the environment of a host that loads a model library:
// the feeder's paper as Cyra's status reports it without a sheet in the tray, with one and with
// the cover opened by schedule; a malformed scenario named on standard error, and no scanner.
#include <gtest/gtest.h>

#include <string>

#include "ChildHost.h"
#include "HostRecords.h"

namespace {

// Registers, asks for the document feeder's paper and unregisters: "<register> <status> <paper>".
std::string PaperRun(void* const* slots)
{
    const host::Table api(slots);
    const int registered = api.Register();
    host::DeviceStatus status = {};
    status.request = 4;
    status.paper = -1;
    const int answered = registered == 0 ? api.GetDeviceStatus(3, &status) : 0;
    if (registered == 0)
        api.Unregister();
    return std::to_string(registered) + " " + std::to_string(answered) + " " + std::to_string(status.paper);
}

TEST(HostScenario, TheFeedersPaperAsTheEnvironmentSetsItUp)
{
    // Cyra is built for 64-bit x86 only.
    if ((std::string(",") + QUENLOR_MODEL_LIBRARIES + ",").find(",QuenlorCyra,") == std::string::npos)
        GTEST_SKIP() << "no Cyra library in this build";
    const struct {
        const char* tray;
        const char* faults;
        const char* answers;  // registration, status, paper
        const char* message;  // on standard error, or none
    } cases[] = {
        {"", "", "0 0 0", nullptr},
        {"chart:3,chart", "", "0 0 1", nullptr},
        {"chart", "cover-open:device,time=0", "0 0 7", nullptr},
        {"chart:0", "", "-90 0 -1", "QUENLOR_SIM_TRAY=chart:0: \"0\" is no sheet length"},
        {"", "jam:bulk-in", "-90 0 -1", "QUENLOR_SIM_FAULTS=jam:bulk-in: fault 1: jam strikes the device only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tray) + " / " + c.faults);
        const host::ChildRun run = host::RunInChild(
            "QuenlorCyra",
            {{"QUENLOR_SIMULATOR", "1"}, {"QUENLOR_VIRTUAL_CLOCK", "1"}, {"QUENLOR_SIM_TRAY", c.tray},
             {"QUENLOR_SIM_FAULTS", c.faults}},
            &PaperRun);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output, c.answers) << run.errors;
        if (c.message)
            EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        else
            EXPECT_EQ(run.errors, "");
    }
}

}  // namespace
