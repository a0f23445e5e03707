// The host's event callbacks: the list's rules, the readiness event walked over it, and the button
// task the callbacks start, across unregistration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApiHost.h"
#include "ApiWatch.h"
#include "TestModel.h"
#include "frontend/ScanApi.h"
#include "frontend/ScanApiEntries.h"

namespace {

using test_model::kArdo;

using api_events::g_heard;
using api_events::Listener;
constexpr auto First = &api_events::Record<0>;
constexpr auto Second = &api_events::Record<1>;

// Removes itself while the handler walks the list.
_EVENT_RETID Leaving(_EVENT_ID event, int value, void* user)
{
    EXPECT_EQ(apiScannerEventCallback(&Leaving, nullptr, false), kResultOk);
    return api_events::Hear(event, value, user);
}

// Unregisters the scanner while the handler walks the list.
_EVENT_RETID Unregistering(_EVENT_ID event, int value, void* user)
{
    EXPECT_EQ(apiUnregister(), kResultOk);
    return api_events::Hear(event, value, user);
}

struct Registered {
    Registered() : host(kArdo.model)
    {
        g_heard.clear();
        dev = host.Plug(kArdo.release);
        ok = host.ok() && apiRegister(nullptr) == kResultOk;
    }
    ApiHost host;
    std::shared_ptr<sim::SimDevice> dev;
    bool ok = false;
};

TEST(ScanApiEvents, TheListsRules)
{
    Registered r;
    ASSERT_TRUE(r.ok);
    Listener a{"a"}, b{"b"};
    EXPECT_EQ(apiScannerEventCallback(First, &a, false), kResultNotReady) << "nothing registered";
    EXPECT_EQ(apiScannerEventCallback(nullptr, &a, true), kResultBadArgument);
    EXPECT_FALSE(fSetCallBack.load());

    // The same callback twice: one node, with the second user data, at the head.
    EXPECT_EQ(apiScannerEventCallback(First, &a, true), kResultOk);
    EXPECT_EQ(apiScannerEventCallback(Second, &a, true), kResultOk);
    EXPECT_EQ(apiScannerEventCallback(First, &b, true), kResultOk);
    auto list = CScanApi::Callbacks();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].callback, First);
    EXPECT_EQ(list[0].user, &b);
    EXPECT_EQ(list[1].callback, Second);
    EXPECT_TRUE(fSetCallBack.load());

    // An unknown callback: 0, the list and the flag as they were.
    EXPECT_EQ(apiScannerEventCallback(&Leaving, nullptr, false), kResultOk);
    EXPECT_EQ(CScanApi::Callbacks().size(), 2u);
    EXPECT_TRUE(fSetCallBack.load()) << "a callback is still registered";

    EXPECT_EQ(apiScannerEventCallback(First, nullptr, false), kResultOk);
    EXPECT_TRUE(fSetCallBack.load());
    EXPECT_EQ(apiScannerEventCallback(Second, nullptr, false), kResultOk);
    EXPECT_FALSE(fSetCallBack.load()) << "the last one went";
    EXPECT_TRUE(CScanApi::Callbacks().empty());
    EXPECT_EQ(apiScannerEventCallback(Second, nullptr, false), kResultNotReady);
}

TEST(ScanApiEvents, NewestFirstUntilOneHandlesIt)
{
    Registered r;
    ASSERT_TRUE(r.ok);
    Listener older{"older"}, newer{"newer", kEventHandled};
    ASSERT_EQ(apiScannerEventCallback(First, &older, true), kResultOk);
    ASSERT_EQ(apiScannerEventCallback(Second, &newer, true), kResultOk);
    CScanApi::EventHandler();
    EXPECT_EQ(g_heard, (std::vector<std::string>{"newer 1 1"})) << "the older one is not called";

    g_heard.clear();
    newer.answer = kEventPassOn;
    CScanApi::EventHandler();
    EXPECT_EQ(g_heard, (std::vector<std::string>{"newer 1 1", "older 1 1"}));
}

// A callback that removes itself during the walk: the walk goes on over what it copied (under
// AddressSanitizer a walk over the freed node would stop the run).
TEST(ScanApiEvents, CallbackRemovingItselfDuringTheWalk)
{
    Registered r;
    ASSERT_TRUE(r.ok);
    Listener older{"older"}, leaving{"leaving"};
    ASSERT_EQ(apiScannerEventCallback(First, &older, true), kResultOk);
    ASSERT_EQ(apiScannerEventCallback(&Leaving, &leaving, true), kResultOk);
    CScanApi::EventHandler();
    EXPECT_EQ(g_heard, (std::vector<std::string>{"leaving 1 1", "older 1 1"}));
    const auto list = CScanApi::Callbacks();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].callback, First);
    EXPECT_TRUE(fSetCallBack.load());
}

// A callback that unregisters the last registration: the walk ends with the object.
TEST(ScanApiEvents, CallbackUnregisteringDuringTheWalk)
{
    Registered r;
    ASSERT_TRUE(r.ok);
    Listener older{"older"}, last{"last"};
    ASSERT_EQ(apiScannerEventCallback(First, &older, true), kResultOk);
    ASSERT_EQ(apiScannerEventCallback(&Unregistering, &last, true), kResultOk);
    CScanApi::EventHandler();
    EXPECT_EQ(api, nullptr);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"last 1 1"}));
    EXPECT_EQ(CScanApi::Callbacks().size(), 2u) << "the nodes outlive the object";
}

TEST(ScanApiEvents, WithoutCallbacksOnlyTheReadinessCheck)
{
    Registered r;
    ASSERT_TRUE(r.ok);
    api->m_bDeviceOpen = false;
    CScanApi::EventHandler();
    EXPECT_TRUE(api->m_bDeviceOpen.load());
    EXPECT_TRUE(g_heard.empty());
}

// The callbacks outlive an unregistration; adding one after registering anew starts the button
// task again, so a press reaches g_ButtonID.
TEST(ScanApiEvents, ButtonsAfterRegisteringAgain)
{
    Registered r;  // Ardo: one button, id 1, reported to the host
    ASSERT_TRUE(r.ok);
    Listener a{"a"};
    ASSERT_EQ(apiScannerEventCallback(First, &a, true), kResultOk);
    ASSERT_EQ(apiUnregister(), kResultOk);
    ASSERT_EQ(CScanApi::Callbacks().size(), 1u) << "the node stays";
    ASSERT_EQ(apiRegister(nullptr), kResultOk);
    ASSERT_EQ(apiScannerEventCallback(First, &a, true), kResultOk);

    ApiHost::Press(*r.dev, 0x01);
    platform::SleepMs(500);
    EXPECT_EQ(g_ButtonID.load(), 1);
    EXPECT_EQ(CScanApi::Callbacks().size(), 1u);
}

}  // namespace
