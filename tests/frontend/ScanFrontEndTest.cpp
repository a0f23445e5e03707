// Which scanner object the engine takes the scanner API's request and state from: only the one
// `api` names. Another object in the same process (the older command interface's) reads none of it.
#include <gtest/gtest.h>

#include "ScanOnScanner.h"
#include "frontend/FrontEndShared.h"

namespace {

TEST(ScanFrontEnd, OnlyTheApisOwnObjectReadsItsRequest)
{
    platform::ScopedVirtualClock clock;
    const tagSCANAPI_STARTSCAN kept = start_scan;
    TestScan other;
    TestScanApi front;
    start_scan.wFlags = kStartMirror | kStartContinuous;
    start_scan.dwGrayChannel = 3;
    start_scan.dwQuality = 2;
    front.m_bInterpY = true;
    front.m_nCurSide = 1;

    struct Case {
        CScanApi* registered;
        bool frontReads;
    };
    for (const Case& c : {Case{nullptr, false}, Case{&front, true}}) {
        api = c.registered;
        EXPECT_FALSE(other.IsApiObject());
        EXPECT_EQ(other.RequestFlags(), 0);
        EXPECT_EQ(other.RequestGrayChannel(), 0);
        EXPECT_FALSE(other.ApiInterpY());
        EXPECT_EQ(other.ApiCurSide(), 0);
        EXPECT_EQ(front.IsApiObject(), c.frontReads);
        EXPECT_EQ(front.RequestFlags(), c.frontReads ? kStartMirror | kStartContinuous : 0);
        EXPECT_EQ(front.RequestGrayChannel(), c.frontReads ? 3 : 0);
        EXPECT_EQ(front.ApiInterpY(), c.frontReads);
        EXPECT_EQ(front.ApiCurSide(), c.frontReads ? 1 : 0);
    }
    // The other object's lock is no lock: the scanner API's flag stays as it is.
    api = &front;
    EXPECT_TRUE(other.ApiLock(true, 0));
    EXPECT_FALSE(Api_g_lock);
    api = nullptr;
    start_scan = kept;
}

}  // namespace
