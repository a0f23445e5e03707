// The notification layer holds its state and delivers nothing: no port opens, the notice and the
// stored callback are process-wide and handed back as stored.
#include "frontend/Notify.h"

#include <gtest/gtest.h>

namespace {

void Hook() {}

TEST(Notify, HoldsStateAndDeliversNothing)
{
    CNotify first;
    CNotify second;
    EXPECT_FALSE(first.OpenNotify(nullptr, "scanner"));
    EXPECT_TRUE(first.CloseNotify(nullptr));

    // Process-wide: what one object stores, the other reads.
    first.Notify(0);
    EXPECT_EQ(second.Notify(), 0);
    const CNotify::NotifyCallBack before = first.SetNotifyCallBack(Hook);
    EXPECT_EQ(second.SetNotifyCallBack(before), &Hook);

    EXPECT_TRUE(first.EnableSuspend(false));
    EXPECT_FALSE(second.SuspendEnabled());
    EXPECT_TRUE(second.EnableSuspend(true));
    EXPECT_EQ(CNotify::MacVer(), 0);
}

}  // namespace
