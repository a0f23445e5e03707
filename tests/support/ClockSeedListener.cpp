// A failed test that ran on a virtual clock names the seed its threads took turns by, so that the
// same interleaving can be run again.
#include <gtest/gtest.h>

#include <cstdio>

#include "Clock.h"

namespace {

class ClockSeedOnFailure : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { m_clocksBefore = platform::VirtualClock::ClocksMade(); }

    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (info.result()->Failed() && platform::VirtualClock::ClocksMade() != m_clocksBefore)
            std::printf("virtual clock of %s.%s: %s\n", info.test_suite_name(), info.name(),
                        platform::VirtualClock::LastSeedDescription().c_str());
    }

    uint64_t m_clocksBefore = 0;
};

// Registered before main runs, beside GoogleTest's own main.
const bool g_registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ClockSeedOnFailure);
    return true;
}();

}  // namespace
